// The fit checked against nights made independently of it: the mount's errors built from the
// geometry (forwardmodel.h), the sky and the mount placed by ERFA as the simulator places them
// (refraction with the site's height, the apparent sidereal time, ICRS solutions), the mount read
// a while after the image as the engine reads it. The fitted terms must match the injected ones
// within their sigmas, and the sigmas must be honest: over seeds, (fitted - injected) / sigma has
// an RMS near 1.
#include <QtTest>
#include <map>
#include <random>

#include "automation/sky/skycoords.h"
#include "core/skyplace.h"
#include "forwardmodel.h"
#include "model/planner.h"
#include "model/pointingfit.h"
#include "model/tpoint.h"

using namespace sl;
namespace sky = sl::automation::sky;

namespace {

struct Case {
    bool equatorial = false;
    double latitude = 40;
    bool refraction = true;
};

const QDateTime kStart(QDate(2026, 3, 10), QTime(20, 0), Qt::UTC);
constexpr double kLongitude = 10.5, kHeight = 600, kNoise = 0.5;  // arcseconds per axis
constexpr double kReadLater = 45;  // seconds from the image's start to the mount's reading

// The terms as they are defined: each one's correction added to the mount's own coordinates
// (as the simulator applies them), so that terms of 600" carry no second-order differences of
// geometry into the comparison.
double term(const forward::Terms& t, const char* name)
{
    const auto it = t.find(QString::fromLatin1(name));
    return it == t.end() ? 0.0 : it->second / 3600.0;
}
void altazSky(const forward::Terms& t, double az, double alt, double& skyAz, double& skyAlt)
{
    const double a = az * forward::kDeg, e = alt * forward::kDeg;
    skyAz = az - term(t, "IA") - term(t, "CA") / std::cos(e) - term(t, "NPAE") * std::tan(e)
            - term(t, "AN") * std::sin(a) * std::tan(e) - term(t, "AW") * std::cos(a) * std::tan(e);
    skyAlt = alt + term(t, "IE") - term(t, "AN") * std::cos(a) + term(t, "AW") * std::sin(a);
}
void equatorialSky(const forward::Terms& t, double latitude, double ha, double dec, bool beyond, double& skyHa,
                   double& skyDec)
{
    // The axes' own coordinates; beyond the pole h + 180 and 180 - d.
    const double hm = beyond ? ha + 180 : ha, dm = beyond ? 180 - dec : dec;
    const double h = hm * forward::kDeg, d = dm * forward::kDeg, phi = latitude * forward::kDeg;
    const double dh = -term(t, "IH") - term(t, "CH") / std::cos(d) - term(t, "NP") * std::tan(d)
                      - term(t, "MA") * std::cos(h) * std::tan(d) + term(t, "ME") * std::sin(h) * std::tan(d)
                      + term(t, "TF") * std::cos(phi) * std::sin(h) / std::cos(d);
    const double dd = -term(t, "ID") + term(t, "MA") * std::sin(h) + term(t, "ME") * std::cos(h)
                      + term(t, "TF") * (std::cos(phi) * std::cos(h) * std::sin(d) - std::sin(phi) * std::cos(d));
    const double h2 = hm + dh, d2 = dm + dd;
    skyHa = beyond ? h2 - 180 : h2;
    skyDec = beyond ? 180 - d2 : d2;
}

// The grid of positions of a night (observed az, alt).
std::vector<std::pair<double, double>> grid()
{
    std::vector<std::pair<double, double>> g;
    for (double alt : {22.0, 35.0, 50.0, 65.0, 78.0})
        for (double az = 0; az < 360; az += alt > 70 ? 60 : 30)
            g.emplace_back(az, alt);
    return g;
}

// A night of records: the positions a minute apart.
std::vector<model::ModelRecord> night(const forward::Terms& terms, const Case& c, unsigned seed,
                                      const std::vector<std::pair<double, double>>& positions = grid())
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, kNoise / 3600.0);
    sky::Site site;
    site.latitude = c.latitude;
    site.longitude = kLongitude;
    site.height = kHeight;
    std::vector<model::ModelRecord> out;
    int k = 0;
    for (const auto& [az, alt] : positions) {
            const QDateTime utc = kStart.addSecs(60 * k);
            // The mount's place of date where it believes it points.
            const sky::Equatorial mount = sky::horizontalToApparent({az, alt}, site, utc, c.refraction);
            model::ModelRecord r;
            sky::Equatorial seen;
            if (c.equatorial) {
                // The axes turn in the sky as it is seen: the terms act on the observed hour
                // angle and declination (those of the mount's observed alt/az), and the place
                // the tube then points at is seen through the air, as the simulator has it.
                double ha = 0, dec = 0;
                model::horizontalToEquatorial(az, alt, c.latitude, ha, dec);
                if (std::fabs(dec) > 80)
                    continue;
                const bool beyond = ha < 0;
                double skyHa = 0, skyDec = 0, skyAz = 0, skyAlt = 0;
                equatorialSky(terms, c.latitude, ha, dec, beyond, skyHa, skyDec);
                model::equatorialToHorizontal(skyHa, skyDec, c.latitude, skyAz, skyAlt);
                seen = sky::horizontalToApparent({skyAz, skyAlt}, site, utc, c.refraction);
                r.pierSide = beyond ? QStringLiteral("West") : QStringLiteral("East");
            } else {
                double skyAz = 0, skyAlt = 0;
                altazSky(terms, az, alt, skyAz, skyAlt);
                seen = sky::horizontalToApparent({skyAz, skyAlt}, site, utc, c.refraction);
            }
            seen.dec += gauss(rng);
            seen.ra += gauss(rng) / std::cos(seen.dec * forward::kDeg) / 15.0;
            const sky::Equatorial solved = sky::apparentToIcrs(seen, utc);
            const sky::Horizontal read = sky::apparentToHorizontal(mount, site, utc.addMSecs(kReadLater * 1000), c.refraction);
            r.utc = utc;
            r.mapNum = QString::number(++k);
            r.mountAz = read.az;
            r.mountAlt = read.alt;
            r.mountRA = mount.ra;
            r.mountDec = mount.dec;
            r.solvedRA = solved.ra;
            r.solvedDec = solved.dec;
            r.siteLatitude = c.latitude;
            r.siteLongitude = kLongitude;
            r.siteElevation = kHeight;
            r.line = k + 1;
            out.push_back(r);
        }
    return out;
}

model::FitResult fitNight(const std::vector<model::ModelRecord>& records, const Case& c)
{
    model::FitOptions o;
    o.mount = c.equatorial ? model::Mount::Equatorial : model::Mount::AltAz;
    model::SiteInputs site;
    site.solvedJ2000 = true;
    site.refraction = c.refraction;
    return model::fitRecords(records, o, site);
}

} // namespace

class TestModelCheck : public QObject {
    Q_OBJECT
private slots:
    // The refraction the fit uses is the simulator's and the INDI backend's (ERFA's, with the
    // site's height): the same lift at every altitude, both ways.
    void refractionIsTheSimulators()
    {
        sky::Site site;
        site.latitude = 90;  // at the pole of the sky declination is altitude
        site.height = 1500;
        skyplace::Air air;
        air.height = 1500;
        const QDateTime t(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        for (double alt : {5.0, 12.0, 25.0, 45.0, 70.0, 88.0}) {
            // A true place lifted, as the simulator sees the sky ...
            const sky::Horizontal seen = sky::apparentToHorizontal({3.0, alt}, site, t, true);
            const sky::Horizontal airless = sky::apparentToHorizontal({3.0, alt}, site, t, false);
            QVERIFY2(std::fabs(skyplace::refractionOfTrue(airless.alt, air) - (seen.alt - airless.alt)) * 3600 < 0.01,
                     qPrintable(QString::number(alt)));
            // ... and an observed one lowered, as it turns the mount's alt/az into RA/Dec.
            const sky::Equatorial below = sky::horizontalToApparent({0.0, alt}, site, t, true);
            QVERIFY2(std::fabs(skyplace::refractionOfObserved(alt, air) - (alt - below.dec)) * 3600 < 0.01,
                     qPrintable(QString::number(alt)));
        }
        QCOMPARE(skyplace::refractionOfTrue(45, skyplace::Air{0, 10, 0.5, 0, 0.55}), 0.0);  // no air, no lift
        QVERIFY(std::fabs(skyplace::apparentSiderealDegrees(t, kLongitude) / 15.0 - sky::localApparentSiderealTime(t, kLongitude)) * 3600 * 15 < 0.01);
    }

    // Injected terms (six or seven random ones up to 600" each) against the fitted ones over
    // 100 seeded nights a case: the sigmas honest for every term, z = (fitted - injected) / sigma
    // with an RMS of 0.8 to 1.25 for each term and over all, and no |z| above 4.
    void fitMatchesInjectedTerms_data()
    {
        QTest::addColumn<bool>("equatorial");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<bool>("refraction");
        QTest::newRow("altaz 40 N, air") << false << 40.0 << true;
        QTest::newRow("altaz 40 N, no air") << false << 40.0 << false;
        QTest::newRow("altaz 30 S, air") << false << -30.0 << true;
        QTest::newRow("equatorial 52 N, air") << true << 52.0 << true;
        QTest::newRow("equatorial 52 N, no air") << true << 52.0 << false;
        QTest::newRow("equatorial 30 S, air") << true << -30.0 << true;
    }
    void fitMatchesInjectedTerms()
    {
        QFETCH(bool, equatorial);
        QFETCH(double, latitude);
        QFETCH(bool, refraction);
        const Case c{equatorial, latitude, refraction};
        constexpr int kNights = 100;
        std::map<QString, std::pair<double, int>> perTerm;  // sum of z squared, count
        double sumZ2 = 0, worstZ = 0;
        int count = 0;
        for (unsigned seed = 1; seed <= kNights; ++seed) {
            std::mt19937 rng(1000 + seed);
            std::uniform_real_distribution<double> size(-600, 600);
            forward::Terms injected;
            const QStringList names = equatorial ? QStringList{"IH", "ID", "CH", "NP", "MA", "ME", "TF"}
                                                 : QStringList{"IA", "IE", "CA", "NPAE", "AN", "AW"};
            for (const QString& n : names)
                injected[n] = size(rng);
            const model::FitResult r = fitNight(night(injected, c, seed), c);
            QVERIFY2(r.ok, qPrintable(r.message));
            QCOMPARE(r.terms.size(), size_t(names.size()));
            for (const model::TermValue& t : r.terms) {
                const double z = (t.value - injected[t.name]) / t.sigma;
                QVERIFY2(std::fabs(z) < 4, qPrintable(QStringLiteral("seed %1 %2: %3 +- %4 for %5")
                                                        .arg(seed)
                                                        .arg(t.name)
                                                        .arg(t.value)
                                                        .arg(t.sigma)
                                                        .arg(injected[t.name])));
                perTerm[t.name].first += z * z;
                perTerm[t.name].second += 1;
                sumZ2 += z * z;
                worstZ = std::max(worstZ, std::fabs(z));
                ++count;
            }
        }
        QString line;
        for (const auto& [name, sum] : perTerm) {
            const double rms = std::sqrt(sum.first / sum.second);
            line += QStringLiteral(" %1 %2").arg(name).arg(rms, 0, 'f', 2);
            QVERIFY2(rms > 0.8 && rms < 1.25, qPrintable(QStringLiteral("RMS of z for %1: %2").arg(name).arg(rms)));
        }
        const double rmsZ = std::sqrt(sumZ2 / count);
        qInfo("z RMS over %d nights: all %.2f (largest |z| %.2f);%s", kNights, rmsZ, worstZ, qPrintable(line));
        QVERIFY2(rmsZ > 0.8 && rmsZ < 1.25, qPrintable(QStringLiteral("RMS of (fitted - injected) / sigma: %1").arg(rmsZ)));
    }

    // "Model known" is said only when it holds: over 40 planned nights a mount (terms up to 10'),
    // the positions fitted one after another until every term's sigma times the Student-t 95 %
    // factor is within S; of the terms of the nights that end so, at most 5 % are off by more
    // than S.
    void modelKnownHolds_data()
    {
        QTest::addColumn<bool>("equatorial");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("limit");
        QTest::newRow("equatorial 52 N, 1\"") << true << 52.0 << 1.0;
        QTest::newRow("equatorial 30 S, 0.5\"") << true << -30.0 << 0.5;
        QTest::newRow("altaz 40 N, 3\"") << false << 40.0 << 3.0;
    }
    void modelKnownHolds()
    {
        QFETCH(bool, equatorial);
        QFETCH(double, latitude);
        QFETCH(double, limit);
        const Case c{equatorial, latitude, true};
        model::PlanInput in;
        in.mount = equatorial ? model::Mount::Equatorial : model::Mount::AltAz;
        in.latitude = latitude;
        in.count = 40;
        for (double alt = 21; alt < 88; alt += 3)
            for (double az = 0; az < 360; az += 3 / std::cos(alt * forward::kDeg))
                in.candidates.push_back({az, alt});
        const model::Plan plan = model::planPositions(in);
        QVERIFY2(plan.ok, qPrintable(plan.message));
        std::vector<std::pair<double, double>> positions;
        for (const model::PlannedPosition& p : plan.positions)
            positions.emplace_back(p.az, p.alt);
        int nights = 0, terms = 0, off = 0;
        int bareNights = 0, bareTerms = 0, bareOff = 0;  // the bare rule sigma <= S, for the record
        double positionsUsed = 0;
        for (unsigned seed = 1; seed <= 40; ++seed) {
            std::mt19937 rng(5000 + seed);
            std::uniform_real_distribution<double> size(-600, 600);
            forward::Terms injected;
            for (const QString& n : equatorial ? QStringList{"IH", "ID", "CH", "NP", "MA", "ME", "TF"}
                                               : QStringList{"IA", "IE", "CA", "NPAE", "AN", "AW"})
                injected[n] = size(rng);
            const auto all = night(injected, c, seed, positions);
            for (size_t k = 4; k <= all.size(); ++k) {
                const model::FitResult r = fitNight({all.begin(), all.begin() + k}, c);
                const model::Knowledge bare = model::termsKnown(r, 1e300);
                if (!bare.known || bare.worstSigma > limit)
                    continue;
                ++bareNights;
                for (const model::TermValue& t : r.terms) {
                    ++bareTerms;
                    bareOff += std::fabs(t.value - injected[t.name]) > limit;
                }
                break;
            }
            for (size_t k = 4; k <= all.size(); ++k) {
                const model::FitResult r = fitNight({all.begin(), all.begin() + k}, c);
                if (!model::termsKnown(r, limit).known)
                    continue;
                ++nights;
                positionsUsed += k;
                for (const model::TermValue& t : r.terms) {
                    ++terms;
                    off += std::fabs(t.value - injected[t.name]) > limit;
                }
                break;
            }
        }
        qInfo("%d of 40 nights end \"model known\" after %.1f positions on average; %d of %d terms off by more than %.1f\"",
              nights, positionsUsed / std::max(1, nights), off, terms, limit);
        qInfo("(with sigma <= S alone: %d nights, %d of %d terms off)", bareNights, bareOff, bareTerms);
        QVERIFY2(nights >= 30, qPrintable(QString::number(nights)));
        QVERIFY2(off <= 0.05 * terms, qPrintable(QStringLiteral("%1 of %2 terms off").arg(off).arg(terms)));
    }

    // The TPOINT file read back as the format's manual has it (caption, options, the site line,
    // records of 14 fields, END) by a reader that refracts the stars as that program does (their
    // J2000 places to apparent ones at the site line's date, then lifted with its pressure,
    // temperature, humidity and wavelength) fits to the program's own terms within 0.5".
    void tpointFileFitsBack_data()
    {
        QTest::addColumn<bool>("equatorial");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<bool>("refraction");
        QTest::addColumn<bool>("ofDate");
        QTest::newRow("equatorial 52 N, air") << true << 52.0 << true << false;
        QTest::newRow("equatorial 30 S, air") << true << -30.0 << true << false;
        QTest::newRow("equatorial 52 N, air, solved of date") << true << 52.0 << true << true;
        QTest::newRow("equatorial 52 N, no air") << true << 52.0 << false << false;
        QTest::newRow("altaz 40 N, air") << false << 40.0 << true << false;
    }
    void tpointFileFitsBack()
    {
        QFETCH(bool, equatorial);
        QFETCH(double, latitude);
        QFETCH(bool, refraction);
        QFETCH(bool, ofDate);
        const Case c{equatorial, latitude, refraction};
        std::mt19937 rng(77);
        std::uniform_real_distribution<double> size(-600, 600);
        forward::Terms injected;
        for (const QString& n : equatorial ? QStringList{"IH", "ID", "CH", "NP", "MA", "ME", "TF"}
                                           : QStringList{"IA", "IE", "CA", "NPAE", "AN", "AW"})
            injected[n] = size(rng);
        auto records = night(injected, c, 7);
        model::SiteInputs site;
        site.solvedJ2000 = !ofDate;
        site.refraction = refraction;
        if (ofDate)
            for (model::ModelRecord& r : records)
                model::j2000ToApparent(r.solvedRA, r.solvedDec, r.utc, r.solvedRA, r.solvedDec);
        model::FitOptions o;
        o.mount = equatorial ? model::Mount::Equatorial : model::Mount::AltAz;
        const model::FitResult own = model::fitRecords(records, o, site);
        QVERIFY2(own.ok, qPrintable(own.message));
        const model::Prepared p = model::prepare(records, site);
        const QString text = model::tpointText(records, p, o.mount, site, QStringLiteral("a night"));

        // The reader.
        QStringList lines = text.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.takeLast(), QString());  // every line ends in CR LF
        QCOMPARE(lines.takeFirst(), QStringLiteral("a night"));
        QStringList options;
        while (!lines.isEmpty() && lines.front().startsWith(u':'))
            options << lines.takeFirst();
        QCOMPARE(options, (QStringList{":NODA", equatorial ? ":EQUAT" : ":ALTAZ"}));
        auto sexa = [](const QStringList& f, int at, int parts) {
            double v = 0, unit = 1;
            for (int k = 0; k < parts; ++k, unit /= 60)
                v += std::fabs(f[at + k].toDouble()) * unit;
            return f[at].startsWith(u'-') ? -v : v;
        };
        const QStringList s = lines.takeFirst().split(u' ', Qt::SkipEmptyParts);
        QCOMPARE(s.size(), 11);  // latitude (3), date (3), temperature, pressure, height, humidity, wavelength
        const double lat = sexa(s, 0, 3);
        const QDateTime date(QDate(s[3].toInt(), s[4].toInt(), s[5].toInt()), QTime(0, 0), Qt::UTC);
        skyplace::Air air;
        air.temperature = s[6].toDouble();
        air.pressure = s[7].toDouble();
        air.height = s[8].toDouble();
        air.humidity = s[9].toDouble();
        air.wavelength = s[10].toDouble();
        QCOMPARE(air.pressure > 0, refraction);
        QCOMPARE(lines.takeLast(), QStringLiteral("END"));
        std::vector<model::Observation> obs;
        for (const QString& line : lines) {
            const QStringList f = line.split(u' ', Qt::SkipEmptyParts);
            QCOMPARE(f.size(), 14);
            const double st = sexa(f, 12, 2) * 15;  // degrees
            double ra = 0, dec = 0, az = 0, alt = 0;
            model::j2000ToApparent(sexa(f, 0, 3), sexa(f, 3, 3), date, ra, dec);
            model::equatorialToHorizontal(st - ra * 15, dec, lat, az, alt);
            if (air.pressure > 0)
                alt += skyplace::refractionOfTrue(alt, air);
            model::Observation o;
            o.skyAz = az;
            o.skyAlt = alt;
            if (equatorial) {
                double skyHa = 0, skyDec = 0;
                model::horizontalToEquatorial(az, alt, lat, skyHa, skyDec);
                const double tDec = sexa(f, 9, 3);
                o.beyondPole = std::fabs(tDec) > 90;
                o.ha = model::wrap180(st - sexa(f, 6, 3) * 15 + (o.beyondPole ? 180 : 0));
                o.dec = !o.beyondPole ? tDec : tDec > 0 ? 180 - tDec : -180 - tDec;
                o.skyHa = o.ha + model::wrap180(skyHa - o.ha);
                o.skyDec = skyDec;
                model::equatorialToHorizontal(o.ha, o.dec, lat, o.az, o.alt);
            } else {
                o.az = sexa(f, 6, 3);
                o.alt = sexa(f, 9, 3);
            }
            o.record = static_cast<int>(obs.size());
            obs.push_back(o);
        }
        QCOMPARE(obs.size(), records.size());
        const model::FitResult back = model::fit(obs, lat, o);
        QVERIFY2(back.ok, qPrintable(back.message));
        QCOMPARE(back.terms.size(), own.terms.size());
        QString line;
        double worst = 0;
        for (size_t k = 0; k < own.terms.size(); ++k) {
            QCOMPARE(back.terms[k].name, own.terms[k].name);
            const double d = back.terms[k].value - own.terms[k].value;
            worst = std::max(worst, std::fabs(d));
            line += QStringLiteral(" %1 %2").arg(own.terms[k].name).arg(d, 0, 'f', 3);
        }
        qInfo("read back - own:%s", qPrintable(line));
        QVERIFY2(worst < 0.5, qPrintable(line));
    }

    // The factor of Student's t: the table and the expansion beyond it.
    void studentFactor()
    {
        QCOMPARE(model::studentT95(1), 12.706);
        QCOMPARE(model::studentT95(10), 2.228);
        QVERIFY(std::fabs(model::studentT95(40) - 2.0211) < 0.0005);
        QVERIFY(std::fabs(model::studentT95(120) - 1.9799) < 0.0005);
        QVERIFY(std::isinf(model::studentT95(0)));
    }

    // A longitude written with its sign turned round (west positive) puts the sidereal time of
    // the images far from the mount's own: that is said, and the mount's is used.
    void wrongLongitudeIsSaid()
    {
        const Case c{true, 40, true};
        const forward::Terms injected{{"IH", 100}, {"ME", -60}};
        auto records = night(injected, c, 3);
        for (auto& r : records)
            r.siteLongitude = -*r.siteLongitude;
        const model::FitResult r = fitNight(records, c);
        QVERIFY2(r.ok, qPrintable(r.message));
        QVERIFY2(r.warnings.join(u' ').contains(QStringLiteral("clock or longitude is taken as wrong")), qPrintable(r.warnings.join(u'\n')));
        for (const model::TermValue& t : r.terms)
            QVERIFY2(std::fabs(t.value - (injected.count(t.name) ? injected.at(t.name) : 0.0)) < 3, qPrintable(t.name));
    }

    // No errors at all: every term within 0.3" and the RMS left the solver's own scatter.
    void perfectMountGivesZeroTerms_data()
    {
        QTest::addColumn<bool>("equatorial");
        QTest::newRow("altaz") << false;
        QTest::newRow("equatorial") << true;
    }
    void perfectMountGivesZeroTerms()
    {
        QFETCH(bool, equatorial);
        const Case c{equatorial, 40, true};
        const model::FitResult r = fitNight(night({}, c, 5), c);
        QVERIFY2(r.ok, qPrintable(r.message));
        for (const model::TermValue& t : r.terms)
            QVERIFY2(std::fabs(t.value) < 0.3, qPrintable(QStringLiteral("%1 %2").arg(t.name).arg(t.value)));
        // Two axes of kNoise each: a residual's length has an RMS of sqrt(2) kNoise.
        QVERIFY2(r.rmsAfter < 1.3 * std::sqrt(2.0) * kNoise, qPrintable(QString::number(r.rmsAfter)));
    }
};

QTEST_GUILESS_MAIN(TestModelCheck)
#include "test_modelcheck.moc"
