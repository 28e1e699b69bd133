// The fit of the pointing terms. A sign turned round or a term mixed up with another gives a
// model that makes the mount point worse; the forward model here builds the errors from the
// geometry (a tilted axis, a turned polar axis, offset encoders), so the fit's formulas and sign
// conventions are checked against the physics, not against themselves.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <cmath>
#include <numbers>

#include "forwardmodel.h"
#include "core/skyplace.h"
#include "model/pointingfit.h"

using namespace sl::model;
using forward::Terms;

Q_DECLARE_METATYPE(Terms)

class TestPointingFit : public QObject {
    Q_OBJECT
private slots:
    void recoversInjectedTerms_data()
    {
        QTest::addColumn<bool>("equatorial");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<bool>("pierSide");
        QTest::addColumn<double>("noise");
        QTest::addColumn<Terms>("terms");
        QTest::newRow("alt-az, the simulator's defaults") << false << 40.0 << true << 2.0
            << Terms{{"IA", 240}, {"IE", -150}, {"CA", 90}, {"NPAE", 48}, {"AN", 72}, {"AW", -54}};
        QTest::newRow("alt-az, tilt only") << false << 52.0 << true << 1.0 << Terms{{"AN", 300}, {"AW", 200}};
        QTest::newRow("alt-az, large, other signs") << false << 30.0 << true << 5.0
            << Terms{{"IA", -900}, {"IE", 400}, {"CA", -300}, {"NPAE", -120}, {"AN", -200}, {"AW", 150}};
        QTest::newRow("alt-az, southern site") << false << -33.0 << true << 2.0
            << Terms{{"IA", 60}, {"IE", 30}, {"CA", -45}, {"NPAE", 20}, {"AN", -90}, {"AW", 120}};
        QTest::newRow("alt-az, no errors") << false << 40.0 << true << 2.0 << Terms{};
        QTest::newRow("German equatorial, pier side reported") << true << 40.0 << true << 2.0
            << Terms{{"IH", 120}, {"ID", -90}, {"CH", 60}, {"NP", -30}, {"MA", 150}, {"ME", -80}};
        QTest::newRow("German equatorial, pier side from the hour angle") << true << 40.0 << false << 2.0
            << Terms{{"IH", -200}, {"ID", 45}, {"CH", -75}, {"NP", 50}, {"MA", -60}, {"ME", 240}};
        QTest::newRow("German equatorial, tube flexure") << true << 45.0 << true << 1.5
            << Terms{{"IH", 30}, {"ID", 20}, {"CH", 40}, {"NP", 10}, {"MA", 90}, {"ME", 60}, {"TF", 80}};
        QTest::newRow("German equatorial, southern site") << true << -30.0 << true << 3.0
            << Terms{{"IH", 100}, {"ID", 100}, {"CH", -100}, {"NP", 40}, {"MA", -120}, {"ME", 90}};
    }
    // Every injected term comes back within 0.3' (18"), every other term near 0, and what is
    // left after the fit is the solver's noise.
    void recoversInjectedTerms()
    {
        QFETCH(bool, equatorial);
        QFETCH(double, latitude);
        QFETCH(bool, pierSide);
        QFETCH(double, noise);
        QFETCH(Terms, terms);
        forward::Night n;
        n.latitude = latitude;
        n.noise = noise;
        n.equatorial = equatorial;
        n.writePierSide = pierSide;
        const auto records = forward::night(terms, n);
        QVERIFY(records.size() >= 30);
        FitOptions o;
        o.mount = equatorial ? Mount::Equatorial : Mount::AltAz;
        const FitResult r = fitRecords(records, o);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.count, static_cast<int>(records.size()));
        QVERIFY(std::fabs(r.latitude - latitude) < 1e-6);  // from the mount's own alt/az and RA/Dec
        for (const TermValue& v : r.terms) {
            const double injected = terms.count(v.name) ? terms.at(v.name) : 0.0;
            QVERIFY2(std::fabs(v.value - injected) <= 18.0,
                     qPrintable(QStringLiteral("%1 = %2\" +- %3, injected %4\"").arg(v.name).arg(v.value).arg(v.sigma).arg(injected)));
            QVERIFY(v.sigma > 0 && v.sigma < 18.0);
        }
        for (const auto& [name, value] : terms) {
            (void)value;
            QVERIFY2(std::any_of(r.terms.begin(), r.terms.end(), [&](const TermValue& v) { return v.name == name; }),
                     qPrintable(name + QStringLiteral(" was not fitted")));
        }
        const double radialNoise = std::sqrt(2.0) * noise;
        QVERIFY2(r.rmsAfter <= 2 * radialNoise, qPrintable(QString::number(r.rmsAfter)));
        QVERIFY2(r.skyRms <= 2 * radialNoise, qPrintable(QString::number(r.skyRms)));
        QVERIFY(r.skyRms >= r.rmsAfter);
        if (!terms.empty())
            QVERIFY(r.rmsBefore > 5 * r.rmsAfter);
    }

    // The term list: alt-az has its six; a German mount adds TF only over a wide enough range
    // of altitudes.
    void termsFollowTheMountAndTheAltitudes()
    {
        std::vector<Observation> wide(10), narrow(10);
        for (int i = 0; i < 10; ++i) {
            wide[i].alt = 20 + 6 * i;
            narrow[i].alt = 50 + i;
        }
        QCOMPARE(termNames(Mount::AltAz, wide).size(), size_t(6));
        QCOMPARE(termNames(Mount::Equatorial, wide).back(), QStringLiteral("TF"));
        QCOMPARE(termNames(Mount::Equatorial, narrow).size(), size_t(6));
        FitOptions noTf;
        noTf.allowTF = false;
        QCOMPARE(termNames(Mount::Equatorial, wide, noTf).size(), size_t(6));
    }

    // Below the number of positions the terms need, the fit refuses with a message that says so.
    void refusesTooFewPositions_data()
    {
        QTest::addColumn<bool>("equatorial");
        QTest::addColumn<int>("positions");
        QTest::addColumn<bool>("ok");
        QTest::newRow("alt-az, 3 of 4") << false << 3 << false;
        QTest::newRow("alt-az, 4") << false << 4 << true;
        QTest::newRow("equatorial, 3 of 4") << true << 3 << false;
        QTest::newRow("none") << false << 0 << false;
    }
    void refusesTooFewPositions()
    {
        QFETCH(bool, equatorial);
        QFETCH(int, positions);
        QFETCH(bool, ok);
        forward::Night n;
        n.equatorial = equatorial;
        const std::vector<std::pair<double, double>> grid{{30, 30}, {150, 60}, {250, 40}, {330, 70}};
        auto records = forward::night(Terms{{"IA", 60}}, n, grid);
        records.resize(std::min<size_t>(records.size(), positions));
        FitOptions o;
        o.mount = equatorial ? Mount::Equatorial : Mount::AltAz;
        const FitResult r = fitRecords(records, o);
        QCOMPARE(r.ok, ok);
        if (!ok) {
            QVERIFY2(r.message.contains(QStringLiteral("need at least 4 solved positions")), qPrintable(r.message));
            QVERIFY2(r.message.contains(QStringLiteral("the records fitted are %1").arg(positions)), qPrintable(r.message));
            for (ModelRecord& rec : records)
                rec.run = QStringLiteral("20240115T030012.345Z");
            if (positions > 0) {
                const QString run = fitRecords(records, o).message;
                QVERIFY2(run.contains(QStringLiteral("run 20240115T030012.345Z has %1").arg(positions)), qPrintable(run));
            }
            QVERIFY(reportText(r).startsWith(QStringLiteral("Too few positions")));
        }
    }

    // Results files as they come: a model, or a refusal with its reason, in bounded time; and
    // the lines not read are listed for the reports (text and JSON) with their reasons.
    void badFilesGiveAModelOrAReason_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("equatorial");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("said");  // in the refusal, or among the lines not read
        forward::Night eq;
        eq.equatorial = true;
        const QString header = QString::fromLatin1(kModelHeader);
        auto text = [&](const std::vector<ModelRecord>& records, const QString& eol) {
            QString t = header + eol;
            for (const ModelRecord& r : records)
                t += recordLine(r) + eol;
            return t;
        };
        const auto night = forward::night(Terms{{"IH", 60}, {"ME", -40}}, eq);
        QTest::newRow("BOM") << QChar(0xFEFF) + text(night, QStringLiteral("\r\n")) << true << true << QString();
        QTest::newRow("CR only") << text(night, QStringLiteral("\r")) << true << true << QString();
        QString mixed;
        for (size_t k = 0; k < night.size(); ++k)
            mixed += recordLine(night[k]) + (k % 3 == 0 ? QStringLiteral("\r\n") : k % 3 == 1 ? QStringLiteral("\n") : QStringLiteral("\r"));
        QTest::newRow("mixed line ends") << header + u'\n' + mixed << true << true << QString();
        QTest::newRow("one position") << text({night.front()}, QStringLiteral("\n")) << true << false
                                      << QStringLiteral("need at least 4 solved positions");
        std::vector<std::pair<double, double>> row;
        for (double az = 0; az < 360; az += 20)
            row.emplace_back(az, 45);
        QTest::newRow("one altitude row") << text(forward::night(Terms{{"IA", 60}}, forward::Night{}, row), QStringLiteral("\n")) << false
                                          << false << QStringLiteral("do not tell the terms apart");
        QString withNan = text(night, QStringLiteral("\n"));
        withNan += recordLine(night.front()).replace(QStringLiteral(",%1,").arg(fileNumber(night.front().solvedDec)), QStringLiteral(",nan,")) + u'\n';
        withNan += recordLine(night.front()).replace(QStringLiteral(",%1,").arg(fileNumber(night.front().mountRA)), QStringLiteral(",25.5,")) + u'\n';
        QTest::newRow("NaN and out of range") << withNan << true << true << QStringLiteral("is no number");
        std::vector<ModelRecord> many;
        const auto big = forward::randomSky(100000, 11);
        many = forward::night(Terms{{"IH", 60}, {"ME", -40}}, eq, big);
        QTest::newRow("100,000 records") << text(many, QStringLiteral("\r\n")) << true << true << QString();
    }
    void badFilesGiveAModelOrAReason()
    {
        QFETCH(QString, text);
        QFETCH(bool, equatorial);
        QFETCH(bool, ok);
        QFETCH(QString, said);
        const ReadResult read = parseModelText(text);
        FitOptions o;
        o.mount = equatorial ? Mount::Equatorial : Mount::AltAz;
        FitResult r = fitRecords(read.records, o);
        r.unread = read.lines;
        QCOMPARE(r.ok, ok);
        QVERIFY(ok || !r.message.isEmpty());
        const QByteArray json = reportJson(r, &read.records);
        const QJsonArray leftOut = QJsonDocument::fromJson(json).object().value(QStringLiteral("leftOut")).toArray();
        QCOMPARE(leftOut.size(), static_cast<qsizetype>(r.leftOut.size() + read.lines.size()));
        if (!said.isEmpty())
            QVERIFY2(r.message.contains(said) || QString::fromUtf8(json).contains(said), json.constData());
        if (ok && r.count > 1000) {  // the terms come back from a large night too
            for (const TermValue& t : r.terms)
                QVERIFY2(std::fabs(t.value - (t.name == u"IH" ? 60 : t.name == u"ME" ? -40 : 0)) < 0.2, qPrintable(t.name));
        }
    }

    // What to turn, in both hemispheres. North, +ME is the axis below the pole (raise it) and
    // +MA its pole east of north (move it west); south, the mirror: +ME the axis's south end
    // above the south pole (lower it), -MA its south end turned east (move it west). The azimuth
    // knob's move is MA / cos latitude; a move below twice its sigma is left alone.
    void polarAlignmentWords_data()
    {
        QTest::addColumn<bool>("equatorial");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<Terms>("terms");
        QTest::addColumn<QStringList>("words");  // each in the text of its step, in order
        QTest::addColumn<QList<double>>("moves");  // arcminutes, each step's move
        const double c52 = std::cos(52 * M_PI / 180), c30 = std::cos(30 * M_PI / 180);
        QTest::newRow("52 N, below and east") << true << 52.0 << Terms{{"ME", 120}, {"MA", 90}, {"IH", 30}}
                                              << QStringList{"Raise the polar axis by 2.00'", "west"} << QList<double>{2.0, 1.5 / c52};
        QTest::newRow("52 N, above and west") << true << 52.0 << Terms{{"ME", -90}, {"MA", -60}}
                                              << QStringList{"Lower the polar axis by 1.50'", "east"} << QList<double>{1.5, 1.0 / c52};
        QTest::newRow("30 S, raised toward the south pole and turned east") << true << -30.0 << Terms{{"ME", 60}, {"MA", -60}}
                                              << QStringList{"Lower the polar axis by 1.00'", "west"} << QList<double>{1.0, 1.0 / c30};
        QTest::newRow("30 S, low and turned west") << true << -30.0 << Terms{{"ME", -120}, {"MA", 60}}
                                              << QStringList{"Raise the polar axis by 2.00'", "east"} << QList<double>{2.0, 1.0 / c30};
        QTest::newRow("52 N, aligned") << true << 52.0 << Terms{{"IH", 100}}
                                       << QStringList{"within the noise: leave it", "within the noise: leave it"} << QList<double>{0, 0};
        QTest::newRow("alt-az, leaning north") << false << 40.0 << Terms{{"AN", 40}}
                                               << QStringList{"toward azimuth 0 degrees: raise that side"} << QList<double>{40.0 / 60};
        QTest::newRow("alt-az, leaning south-east") << false << -30.0 << Terms{{"AN", -30}, {"AW", -30}}
                                                    << QStringList{"toward azimuth 135 degrees: raise that side"} << QList<double>{std::hypot(30.0, 30.0) / 60};
        QTest::newRow("alt-az, leaning west") << false << 40.0 << Terms{{"AW", 30}}
                                              << QStringList{"toward azimuth 270 degrees"} << QList<double>{0.5};
    }
    void polarAlignmentWords()
    {
        QFETCH(bool, equatorial);
        QFETCH(double, latitude);
        QFETCH(Terms, terms);
        QFETCH(QStringList, words);
        QFETCH(QList<double>, moves);
        forward::Night n;
        n.equatorial = equatorial;
        n.latitude = latitude;
        n.noise = 0.5;
        FitOptions o;
        o.mount = equatorial ? Mount::Equatorial : Mount::AltAz;
        const FitResult r = fitRecords(forward::night(terms, n), o);
        QVERIFY2(r.ok, qPrintable(r.message));
        const PolarAlignment a = polarAlignment(r);
        QVERIFY(a.available);
        QCOMPARE(a.steps.size(), size_t(words.size()));
        for (int k = 0; k < words.size(); ++k) {
            const AlignmentStep& s = a.steps[k];
            QVERIFY2(s.text.contains(words[k]), qPrintable(s.text));
            QVERIFY2(std::fabs(s.arcmin - moves[k]) < 3 * s.sigma + 0.01, qPrintable(QStringLiteral("%1 +- %2").arg(s.arcmin).arg(s.sigma)));
            QVERIFY(s.sigma > 0 && s.sigma < 0.1);
        }
        // The same in the text report and the JSON.
        const QString text = reportText(r);
        QVERIFY2(text.contains(a.steps.front().text), qPrintable(text));
        const QJsonObject pa = QJsonDocument::fromJson(reportJson(r)).object().value(QStringLiteral("polarAlignment")).toObject();
        QCOMPARE(pa.value(QStringLiteral("steps")).toArray().size(), words.size());
        QCOMPARE(pa.value(QStringLiteral("steps")).toArray()[0].toObject().value(QStringLiteral("text")).toString(), a.steps.front().text);
    }

    // Positions all in one spot cannot tell the index errors from collimation.
    void refusesPositionsThatCannotSeparateTheTerms()
    {
        forward::Night n;
        const std::vector<std::pair<double, double>> grid(12, {100.0, 45.0});
        auto records = forward::night(Terms{{"IA", 60}}, n, grid);
        for (auto& rec : records)
            rec.siteLatitude = n.latitude;  // one spot cannot give the latitude either
        const FitResult r = fitRecords(records, FitOptions{});
        QVERIFY(!r.ok);
        QVERIFY2(r.message.contains(QStringLiteral("do not tell the terms apart")), qPrintable(r.message));
        // What the mount missed by is known without a fit: IA 60" on the sky at altitude 45.
        const double before = QJsonDocument::fromJson(reportJson(r)).object().value(QStringLiteral("rmsBefore")).toDouble();
        QVERIFY2(std::abs(before - 60 * std::cos(45 * M_PI / 180)) < 1, qPrintable(QString::number(before)));
    }

    // J2000 places to apparent places of date, against astropy's TETE frame (geocentric, IAU
    // 2006/2000A) for 2024-01-15 03:00 UTC: Vega, Sirius, Polaris, two others.
    void j2000ToApparentMatchesAstropy_data()
    {
        QTest::addColumn<double>("ra");
        QTest::addColumn<double>("dec");
        QTest::addColumn<double>("appRa");
        QTest::addColumn<double>("appDec");
        QTest::newRow("Vega") << 279.23473479 << 38.78368896 << 279.4283727425532 << 38.801493694962794;
        QTest::newRow("Sirius") << 101.28715533 << -16.71611586 << 101.56041391438391 << -16.741474586423546;
        QTest::newRow("Polaris") << 37.95456067 << 89.26410897 << 45.747334958059454 << 89.37054483455101;
        QTest::newRow("equator") << 10.0 << 0.0 << 10.305634332694721 << 0.13069443724385824;
        QTest::newRow("south") << 200.0 << -60.0 << 200.38338241484263 << -60.121437384658265;
    }
    void j2000ToApparentMatchesAstropy()
    {
        QFETCH(double, ra);
        QFETCH(double, dec);
        QFETCH(double, appRa);
        QFETCH(double, appDec);
        double r = 0, d = 0;
        j2000ToApparent(ra / 15.0, dec, QDateTime(QDate(2024, 1, 15), QTime(3, 0), Qt::UTC), r, d);
        const double k = std::numbers::pi / 180;
        const double cosSep = std::sin(d * k) * std::sin(appDec * k) + std::cos(d * k) * std::cos(appDec * k) * std::cos((r * 15 - appRa) * k);
        const double sep = std::acos(std::min(1.0, cosSep)) / k * 3600;
        QVERIFY2(sep < 1.5, qPrintable(QStringLiteral("%1\"").arg(sep)));
    }

    // Solutions given as J2000 places: with the switch the fit carries them to the mount's
    // apparent places and finds the terms.
    void solvedJ2000Places()
    {
        forward::Night n;
        const Terms t{{"IA", 240}, {"IE", -150}, {"CA", 90}, {"NPAE", 48}, {"AN", 72}, {"AW", -54}};
        auto records = forward::night(t, n);
        for (auto& r : records) {
            // The J2000 place whose apparent place is the solution.
            double ra = r.solvedRA, dec = r.solvedDec;
            for (int i = 0; i < 4; ++i) {
                double ar = 0, ad = 0;
                j2000ToApparent(ra, dec, r.utc, ar, ad);
                ra -= ar - r.solvedRA;
                dec -= ad - r.solvedDec;
            }
            r.solvedRA = ra;
            r.solvedDec = dec;
        }
        SiteInputs j2000;
        j2000.solvedJ2000 = true;
        const FitResult good = fitRecords(records, FitOptions{}, j2000);
        QVERIFY(good.ok);
        for (const TermValue& v : good.terms)
            QVERIFY2(std::fabs(v.value - t.at(v.name)) <= 18.0, qPrintable(v.name));
        QVERIFY(good.rmsAfter < 2 * std::sqrt(2.0) * n.noise);
        // Without it the night's precession (a turn about the pole) passes for an index error
        // and a tilted axis.
        const FitResult bad = fitRecords(records, FitOptions{});
        QVERIFY(bad.ok);
        double worst = 0;
        for (const TermValue& v : bad.terms)
            worst = std::max(worst, std::fabs(v.value - t.at(v.name)));
        QVERIFY2(worst > 300, qPrintable(QString::number(worst)));
    }

    // Two positions whose solutions are 5' off are flagged, and only they.
    void flagsOutliers()
    {
        forward::Night n;
        auto records = forward::night(Terms{{"IA", 240}, {"AN", 60}}, n);
        records[5].solvedDec += 300.0 / 3600.0;
        records[17].solvedRA += 240.0 / 3600.0 / 15.0;
        const FitResult r = fitRecords(records, FitOptions{});
        QVERIFY(r.ok);
        QCOMPARE(r.outliers, (std::vector<int>{5, 17}));
        QVERIFY(r.residuals[5].outlier && r.residuals[17].outlier);
        const QString text = reportText(r, &records);
        QVERIFY2(text.contains(QStringLiteral("outliers (> 3 sky RMS): 2")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("record 6 (point 6, 2024-01-15 03:06:00)")), qPrintable(text));
        const QJsonObject json = QJsonDocument::fromJson(reportJson(r, &records)).object();
        QCOMPARE(json[QStringLiteral("outliers")].toArray().size(), 2);
        QCOMPARE(json[QStringLiteral("outliers")].toArray()[0].toObject()[QStringLiteral("mapNum")].toString(), QStringLiteral("6"));
    }

    // Positions that cannot tell terms apart are fitted, with a warning naming the terms; a
    // night spread over the sky gets none.
    void warnsOfDegenerateGeometry_data()
    {
        QTest::addColumn<bool>("equatorial");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("warning");  // empty: none
        QTest::newRow("a spread night, alt-az") << false << "grid" << "";
        QTest::newRow("a spread night, equatorial") << true << "grid" << "";
        QTest::newRow("near the pole") << true << "pole" << "tell CH from NP";
        QTest::newRow("above 80 degrees") << false << "zenith" << "tell CA from NPAE";
        QTest::newRow("four positions") << false << "four" << "degrees of freedom";
    }
    void warnsOfDegenerateGeometry()
    {
        QFETCH(bool, equatorial);
        QFETCH(QString, where);
        QFETCH(QString, warning);
        forward::Night n;
        n.equatorial = equatorial;
        n.noise = 1;
        std::vector<std::pair<double, double>> grid = forward::skyGrid();
        if (where == u"pole") {  // declinations 75 to 80 around the pole of a 40 degree site
            grid.clear();
            for (double az = 0; az < 360; az += 30)
                for (double d : {-1.0, 2.0}) {
                    double a = 0, e = 0;
                    equatorialToHorizontal(az, 77.5 + d, n.latitude, a, e);
                    grid.push_back({a, e});
                }
        } else if (where == u"zenith") {
            grid.clear();
            for (double az = 0; az < 360; az += 30)
                for (double alt : {81.0, 83.0, 85.0, 87.0})
                    grid.push_back({az, alt});
        } else if (where == u"four") {
            grid = {{10, 30}, {100, 50}, {200, 70}, {300, 40}};
        }
        const Terms t = equatorial ? Terms{{"IH", 100}, {"CH", 369}, {"MA", 50}} : Terms{{"IA", 100}, {"CA", -66}, {"AN", 50}};
        auto records = forward::night(t, n, grid);
        for (auto& r : records)
            r.siteLatitude = n.latitude;
        FitOptions o;
        o.mount = equatorial ? Mount::Equatorial : Mount::AltAz;
        const FitResult r = fitRecords(records, o);
        QVERIFY2(r.ok, qPrintable(r.message));
        if (warning.isEmpty()) {
            QVERIFY2(r.warnings.isEmpty(), qPrintable(r.warnings.join(u'\n')));
        } else {
            QVERIFY2(r.warnings.join(u' ').contains(warning), qPrintable(r.warnings.join(u'\n')));
            QVERIFY(QJsonDocument::fromJson(reportJson(r)).object()[QStringLiteral("warnings")].toArray().size() >= 1);
            QVERIFY(reportText(r).contains(QStringLiteral("warning: ")));
        }
    }

    // One wild record (its declination moved by a degree): --clip takes it out and names it,
    // and so does excluding its line; the terms come back.
    void clipsAndExcludesWildRecords()
    {
        forward::Night n;
        const Terms t{{"IA", 240}, {"IE", -150}, {"AN", 60}};
        auto records = forward::night(t, n);
        for (int k = 0; k < static_cast<int>(records.size()); ++k)
            records[k].line = k + 2;
        records[9].solvedDec += 1.0;
        auto worst = [&](const FitResult& r) {
            double w = 0;
            for (const TermValue& v : r.terms)
                w = std::max(w, std::fabs(v.value - (t.count(v.name) ? t.at(v.name) : 0.0)));
            return w;
        };
        FitOptions o;
        QVERIFY(worst(fitRecords(records, o)) > 30);
        o.clipSigma = 3;
        const FitResult clipped = fitRecords(records, o);
        QVERIFY2(clipped.ok, qPrintable(clipped.message));
        QCOMPARE(clipped.clipped, std::vector<int>{9});
        QVERIFY2(worst(clipped) < 18, qPrintable(QString::number(worst(clipped))));
        QCOMPARE(clipped.count, static_cast<int>(records.size()) - 1);
        const QString text = reportText(clipped, &records);
        QVERIFY2(text.contains(QStringLiteral("line 11 (point 10, image")) || text.contains(QStringLiteral("line 11 (point 10, 2024")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("clipped")));
        const QJsonArray left = QJsonDocument::fromJson(reportJson(clipped, &records)).object()[QStringLiteral("leftOut")].toArray();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0].toObject()[QStringLiteral("line")].toInt(), 11);

        FitOptions ex;
        ex.excludeLines = {11};
        const FitResult excluded = fitRecords(records, ex);
        QCOMPARE(excluded.excluded, std::vector<int>{9});
        QVERIFY(worst(excluded) < 18);
        // The residuals keep their records, in spite of the gap.
        QCOMPARE(excluded.residuals[9].record, 10);
    }

    // A German mount's records without a pier side: the guess is said, with its rule.
    void guessedPierSideIsSaid()
    {
        forward::Night n;
        n.equatorial = true;
        n.writePierSide = false;
        const auto records = forward::night(Terms{{"IH", 100}}, n);
        FitOptions o;
        o.mount = Mount::Equatorial;
        const FitResult r = fitRecords(records, o);
        QVERIFY(r.ok);
        QVERIFY2(r.warnings.join(u' ').contains(QStringLiteral("no pier side")), qPrintable(r.warnings.join(u'\n')));
    }

    // The mount the records name wins over the pier-side rule of files that name none; records
    // that name two mounts are fitted as the last one's, and that is said.
    void mountOfTheRecords()
    {
        forward::Night n;
        n.equatorial = true;
        n.writePierSide = false;
        std::vector<ModelRecord> records = forward::night(Terms{{"IH", 100}}, n);
        MountChoice c = mountOfRecords(records);
        QCOMPARE(c.mount, Mount::AltAz);
        QVERIFY(c.note.contains(QStringLiteral("No record names its mount")));
        for (ModelRecord& r : records)
            r.mount = QStringLiteral("equatorial");
        c = mountOfRecords(records);
        QCOMPARE(c.mount, Mount::Equatorial);
        QVERIFY(c.note.isEmpty());
        records.front().mount = QStringLiteral("altaz");
        c = mountOfRecords(records);
        QCOMPARE(c.mount, Mount::Equatorial);
        QVERIFY2(c.note.contains(QStringLiteral("1 alt-azimuth")), qPrintable(c.note));
    }

    // Without the mount's alt/az the site comes from the records, then from the setting, with
    // the sidereal time from each record's UTC time; without any the fit says what is missing.
    void siteFromRecordsThenSetting()
    {
        forward::Night n;
        n.latitude = 40;
        const Terms t{{"IA", 120}, {"IE", -60}, {"AN", 45}};
        auto records = forward::night(t, n);
        // Put the night at a longitude whose sidereal time matches the records' hour angles.
        for (auto& r : records) {
            r.mountAz.reset();
            r.mountAlt.reset();
        }
        const double lon = n.lst - sl::skyplace::apparentSiderealDegrees(records[0].utc, 0);
        for (auto& r : records) {
            const double shift = std::remainder(sl::skyplace::apparentSiderealDegrees(r.utc, lon) - n.lst, 360.0);  // the sky turns between records
            r.mountRA += shift / 15.0;
            r.solvedRA += shift / 15.0;
        }
        FitResult r = fitRecords(records, FitOptions{});
        QVERIFY(!r.ok);
        QVERIFY2(r.message.contains(QStringLiteral("--latitude")), qPrintable(r.message));

        SiteInputs setting{40.0, lon};
        r = fitRecords(records, FitOptions{}, setting);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(prepare(records, setting).latitudeSource, QStringLiteral("setting"));
        for (const TermValue& v : r.terms)
            QVERIFY2(std::fabs(v.value - (t.count(v.name) ? t.at(v.name) : 0.0)) <= 18.0, qPrintable(v.name));

        for (auto& rec : records) {
            rec.siteLatitude = 40.0;
            rec.siteLongitude = lon;
        }
        const Prepared p = prepare(records, SiteInputs{10.0, 0.0});
        QCOMPARE(p.latitudeSource, QStringLiteral("image"));
        QVERIFY(fitRecords(records, FitOptions{}).ok);
    }
};

QTEST_GUILESS_MAIN(TestPointingFit)
#include "test_pointingfit.moc"
