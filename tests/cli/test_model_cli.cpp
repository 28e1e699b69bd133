// starloom model: a simulated night of 50 positions with known pointing errors, run headless,
// then fitted from its pointing-model results file. Faults guarded against: a results file
// that misses solved positions or touches the CSV results file, terms that come back with the
// wrong sign or size, a refusal reported as success, a picture not written.
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <map>

#include "../model/forwardmodel.h"
#include "model/modelfile.h"
#include "model/tpoint.h"
#include "support/cliuser.h"

namespace {

using Result = sl::test::CliResult;

// A fresh user whose stored cancel time (0959) is never past, whatever the hour the test runs at.
struct User : sl::test::CliUser {
    User() { write(QStringLiteral("config/Velmont Starloom II.ini"), "[Resume]\nCancelTime=0959\n"); }
};

// A points file of 50 positions: altitudes 20 to 68 degrees, azimuths every 36 degrees.
QByteArray fiftyPositions()
{
    QByteArray t;
    int n = 0;
    for (int alt = 20; alt <= 68; alt += 12)
        for (int az = 9; az < 360; az += 36) {
            ++n;
            t += (QStringLiteral("Map #  ") + QString::number(n).leftJustified(15) + QString::number(az, 'f', 7).rightJustified(11)
                  + QString(6, u' ') + QString::number(alt, 'f', 7).rightJustified(11) + QStringLiteral("\r\n"))
                     .toLatin1();
        }
    return t;
}

// A night of a mount with known terms written as a results file; line numbers start at 2. The
// night has no atmosphere and its solutions are places of date: the commands say so.
QString writeNight(User& user, const QString& name, const forward::Terms& t, bool equatorial, const QString& run,
                   bool append = false)
{
    forward::Night n;
    n.equatorial = equatorial;
    n.noise = 1;
    const QString path = user.path(name);
    if (!append)
        QFile::remove(path);
    for (sl::model::ModelRecord r : forward::night(t, n)) {
        r.run = run;
        sl::model::appendRecord(path, r);
    }
    return path;
}

QJsonObject jsonOf(const Result& r) { return QJsonDocument::fromJson(r.out).object(); }
double termOf(const QJsonObject& o, const char* name)
{
    return o[QStringLiteral("terms")].toObject()[QString::fromLatin1(name)].toObject()[QStringLiteral("value")].toDouble();
}

} // namespace

using Expected = std::map<QString, double>;
Q_DECLARE_METATYPE(Expected)

class TestModelCli : public QObject {
    Q_OBJECT
private slots:
    // The simulator's terms (arcminutes in its configuration, the standard conventions) come back
    // within 0.3' on both mounts, with the simulator's atmosphere on (the fit's refraction is the
    // simulator's), and what is left is the simulated solver's scatter.
    void simulatedNight_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("mount");
        QTest::addColumn<Expected>("expected");  // arcseconds
        QTest::addColumn<double>("rmsAllowance");
        QTest::newRow("alt-azimuth") << QByteArray("mount=altaz\nerrIA=4\nerrIE=-2.5\nerrCA=1.5\nerrNPAE=0.8\nerrAN=1.2\nerrAW=-0.9\n")
                                     << QStringLiteral("altaz")
                                     << Expected{{"IA", 4 * 60}, {"IE", -2.5 * 60}, {"CA", 1.5 * 60},
                                                 {"NPAE", 0.8 * 60}, {"AN", 1.2 * 60}, {"AW", -0.9 * 60}}
                                     << 0.0;
        QTest::newRow("German equatorial") << QByteArray("mount=equatorial\nerrIH=4\nerrID=-2.5\nerrCH=1.5\nerrNP=0.8\nerrMA=1.2\nerrME=-0.9\nerrTF=0.7\n")
                                           << QStringLiteral("equatorial")
                                           << Expected{{"IH", 4 * 60}, {"ID", -2.5 * 60}, {"CH", 1.5 * 60},
                                                       {"NP", 0.8 * 60}, {"MA", 1.2 * 60}, {"ME", -0.9 * 60}, {"TF", 0.7 * 60}}
                                           << 0.0;
    }
    void simulatedNight()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, mount);
        QFETCH(Expected, expected);
        QFETCH(double, rmsAllowance);
        User user;
        user.write(QStringLiteral("night.dat"), fiftyPositions());
        user.write(QStringLiteral("sim.ini"), "[Simulator]\ntimeScale=0\nseed=11\nchipWidth=300\nchipHeight=200\nlimitingMagnitude=15\n" + config);
        const Result run = user.run({QStringLiteral("run"), user.path(QStringLiteral("night.dat")), QStringLiteral("--sim-config"),
                                     user.path(QStringLiteral("sim.ini"))});
        QVERIFY2(run.status == 0, run.err.constData());

        const QString results = user.data() + QStringLiteral("csv/starloom2-model.csv");
        QString file = results;
        if (!QFile::exists(file))
            file = user.data() + QStringLiteral("starloom2-model.csv");
        const QByteArray model = user.read(file);
        QVERIFY2(!model.isEmpty(), qPrintable(file));
        const QByteArray csv = user.read(QFileInfo(file).path() + QStringLiteral("/starloom2.csv"));
        const int mapped = static_cast<int>(csv.count(",True\r\n"));
        QVERIFY(mapped >= 45);
        QVERIFY(!csv.startsWith("utc"));  // the CSV results file stays as specified
        QCOMPARE(static_cast<int>(model.count("\r\n")) - 1, static_cast<int>(csv.count("\r\n")));
        QCOMPARE(static_cast<int>(model.count(",True,")), mapped);

        const Result fit = user.run({QStringLiteral("model"), file, QStringLiteral("--json"), QStringLiteral("--png"),
                                     user.path(QStringLiteral("model.png"))});
        QVERIFY2(fit.status == 0, fit.err.constData());
        const QJsonObject o = QJsonDocument::fromJson(fit.out).object();
        QCOMPARE(o[QStringLiteral("mount")].toString(), mount);
        QCOMPARE(o[QStringLiteral("count")].toInt(), static_cast<int>(model.count("\r\n")) - 1);
        QVERIFY(std::fabs(o[QStringLiteral("latitude")].toDouble() - 40) < 0.01);
        const QJsonObject terms = o[QStringLiteral("terms")].toObject();
        QCOMPARE(terms.size(), int(expected.size()));
        for (const auto& [name, value] : expected) {
            // Within 4 sigma: the fit's frame is the simulator's, refraction and all.
            const double got = terms[name].toObject()[QStringLiteral("value")].toDouble();
            const double sigma = terms[name].toObject()[QStringLiteral("sigma")].toDouble();
            QVERIFY2(std::fabs(got - value) <= 4 * sigma, qPrintable(QStringLiteral("%1: %2\" +- %4 against %3\"").arg(name).arg(got).arg(value).arg(sigma)));
            QVERIFY(sigma > 0);
        }
        // The simulated solver errs by half an arcsecond on each axis.
        const double solverNoise = 0.5 * std::sqrt(2.0);
        QVERIFY2(o[QStringLiteral("rmsAfter")].toDouble() <= 2 * solverNoise + rmsAllowance, qPrintable(QString::number(o[QStringLiteral("rmsAfter")].toDouble())));
        QVERIFY(o[QStringLiteral("rmsBefore")].toDouble() > 60);
        const QImage png(user.path(QStringLiteral("model.png")));
        QCOMPARE(png.size(), QSize(1400, 800));

        const Result table = user.run({QStringLiteral("model"), file});
        QCOMPARE(table.status, 0);
        QVERIFY2(table.out.contains(" mount: ") && table.out.contains(mount == u"altaz" ? "  NPAE " : "  NP ") && table.out.contains("sky RMS"),
                 table.out.constData());
    }

    // Too few positions: exit status 3 and the reason; an unreadable file 2; a bad option 64.
    void refusals()
    {
        User user;
        QByteArray t = "utc,mapNum,imgNumber,mountAz,mountAlt,mountRA,mountDec,solvedRA,solvedDec,northAngle,pierSide,isMapped,siteLatitude,siteLongitude,siteElevation\r\n";
        t += ",1,1,100,40,5,20,5.001,20.01,0,,True,,,\r\n,2,2,200,50,7,10,7.001,10.01,0,,True,,,\r\nbroken line\r\n";
        user.write(QStringLiteral("few.csv"), t);
        Result r = user.run({QStringLiteral("model"), user.path(QStringLiteral("few.csv"))});
        QCOMPARE(r.status, 3);
        QVERIFY2(r.err.contains("Too few positions") && r.err.contains("need at least 4"), r.err.constData());
        QVERIFY(r.err.contains("line 4: 1 fields"));
        r = user.run({QStringLiteral("model"), user.path(QStringLiteral("few.csv")), QStringLiteral("--json")});
        QCOMPARE(r.status, 3);
        QCOMPARE(QJsonDocument::fromJson(r.out).object()[QStringLiteral("ok")].toBool(true), false);
        // The line refused is in the JSON too, with the reason standard error gives.
        const QJsonArray leftOut = jsonOf(r)[QStringLiteral("leftOut")].toArray();
        QCOMPARE(leftOut.size(), 1);
        QCOMPARE(leftOut[0].toObject()[QStringLiteral("line")].toInt(), 4);
        QVERIFY(r.err.contains(leftOut[0].toObject()[QStringLiteral("reason")].toString().toLatin1()));
        r = user.run({QStringLiteral("model"), user.path(QStringLiteral("missing.csv"))});
        QCOMPARE(r.status, 2);
        r = user.run({QStringLiteral("model"), user.path(QStringLiteral("few.csv")), QStringLiteral("--mount"), QStringLiteral("fork")});
        QCOMPARE(r.status, 64);
        // --json answers every status with an object.
        for (const QStringList& args : {QStringList{QStringLiteral("missing.csv")}, QStringList{QStringLiteral("few.csv"), QStringLiteral("--clip"), QStringLiteral("x")}}) {
            QStringList a{QStringLiteral("model"), user.path(args[0]), QStringLiteral("--json")};
            a += args.mid(1);
            r = user.run(a);
            const QJsonObject o = jsonOf(r);
            QVERIFY2(!o.isEmpty() && !o[QStringLiteral("ok")].toBool(true), r.out.constData());
            QCOMPARE(o[QStringLiteral("status")].toInt(), r.status);
        }
    }

    // Two nights in one file, IH +5' and -5': the last is fitted unless told, and said.
    void nightsToldApart()
    {
        User user;
        writeNight(user, QStringLiteral("two.csv"), {{"IH", 300}}, true, QStringLiteral("20260101T200000Z"));
        const QString file = writeNight(user, QStringLiteral("two.csv"), {{"IH", -300}}, true, QStringLiteral("20260102T200000Z"), true);
        Result r = user.run({QStringLiteral("model"), file, QStringLiteral("--no-refraction"), QStringLiteral("--solved-of-date"), QStringLiteral("--json")});
        QVERIFY2(r.status == 0, r.err.constData());
        QJsonObject o = jsonOf(r);
        QVERIFY2(std::fabs(termOf(o, "IH") + 300) < 10, r.out.constData());
        QVERIFY(QJsonDocument(o[QStringLiteral("warnings")].toArray()).toJson().contains("holds 2 runs"));
        r = user.run({QStringLiteral("model"), file, QStringLiteral("--no-refraction"), QStringLiteral("--solved-of-date"), QStringLiteral("--json"), QStringLiteral("--run"), QStringLiteral("20260101T200000Z")});
        QVERIFY(std::fabs(termOf(jsonOf(r), "IH") - 300) < 10);
        r = user.run({QStringLiteral("model"), file, QStringLiteral("--no-refraction"), QStringLiteral("--solved-of-date"), QStringLiteral("--all")});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("fitted as one night"), r.out.constData());
        r = user.run({QStringLiteral("model"), file, QStringLiteral("--no-refraction"), QStringLiteral("--solved-of-date"), QStringLiteral("--run"), QStringLiteral("nope")});
        QCOMPARE(r.status, 3);
        QVERIFY(r.err.contains("20260102T200000Z"));
    }

    // The mount the file names is fitted, also without pier sides: the sides are then guessed
    // from the hour angle and the rule is said, in the text and the JSON. A file naming none
    // (an earlier version's) is fitted as alt-azimuth when no record has a pier side, and said.
    void mountFromTheFile_data()
    {
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("fitted");
        QTest::addColumn<QString>("said");
        QTest::newRow("equatorial without pier sides") << QStringLiteral("equatorial") << QStringLiteral("equatorial")
                                                       << QStringLiteral("west of the pier (looking east) where the mount's hour angle is negative");
        QTest::newRow("alt-azimuth") << QStringLiteral("altaz") << QStringLiteral("altaz") << QString();
        QTest::newRow("file naming no mount") << QString() << QStringLiteral("altaz") << QStringLiteral("No record names its mount");
    }
    void mountFromTheFile()
    {
        QFETCH(QString, named);
        QFETCH(QString, fitted);
        QFETCH(QString, said);
        User user;
        forward::Night n;
        n.equatorial = true;
        n.writePierSide = false;
        n.noise = 1;
        const QString file = user.path(QStringLiteral("side.csv"));
        for (sl::model::ModelRecord r : forward::night({{"IH", 300}, {"ID", -120}}, n)) {
            r.mount = named;
            sl::model::appendRecord(file, r);
        }
        const QStringList args{QStringLiteral("model"), file, QStringLiteral("--no-refraction"), QStringLiteral("--solved-of-date")};
        Result r = user.run(args + QStringList{QStringLiteral("--json")});
        QVERIFY2(r.status == 0, r.err.constData());
        const QJsonObject o = jsonOf(r);
        QCOMPARE(o[QStringLiteral("mount")].toString(), fitted);
        const QString warnings = QString::fromUtf8(QJsonDocument(o[QStringLiteral("warnings")].toArray()).toJson());
        if (fitted == u"equatorial") {
            QVERIFY2(std::fabs(termOf(o, "IH") - 300) < 5 && std::fabs(termOf(o, "ID") + 120) < 5, r.out.constData());
            QVERIFY(warnings.contains(QStringLiteral("have no pier side")));
        }
        if (said.isEmpty()) {
            QVERIFY2(!warnings.contains(QStringLiteral("pier side")) && !warnings.contains(QStringLiteral("names its mount")),
                     qPrintable(warnings));
        } else {
            QVERIFY2(warnings.contains(said), qPrintable(warnings));
            r = user.run(args);
            QVERIFY2(r.status == 0 && QString::fromUtf8(r.out).simplified().contains(said), r.out.constData());
        }
    }

    // Outliers by line: --clip names the wild record and leaves it out, --exclude leaves lines
    // out; an unwritable picture is a failure with its own status, in the JSON too; a latitude
    // given but not used is said.
    void outliersAndOutputs()
    {
        User user;
        const QString file = writeNight(user, QStringLiteral("wild.csv"), {{"IA", 240}, {"AN", 60}}, false, QString());
        QStringList lines = QString::fromLatin1(user.read(file)).split(QStringLiteral("\r\n"));
        QStringList f = lines[7].split(u',');
        f[8] = QString::number(f[8].toDouble() + 1.0, 'g', 15);  // line 8: the declination a degree off
        lines[7] = f.join(u',');
        user.write(QStringLiteral("wild.csv"), lines.join(QStringLiteral("\r\n")).toLatin1());
        Result r = user.run({QStringLiteral("model"), file, QStringLiteral("--no-refraction"), QStringLiteral("--solved-of-date"), QStringLiteral("--clip"), QStringLiteral("3")});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY2(r.out.contains("line 8 (point 7") && r.out.contains("clipped"), r.out.constData());
        r = user.run({QStringLiteral("model"), file, QStringLiteral("--no-refraction"), QStringLiteral("--solved-of-date"), QStringLiteral("--exclude"), QStringLiteral("8"), QStringLiteral("--json"),
                      QStringLiteral("--latitude"), QStringLiteral("12")});
        QJsonObject o = jsonOf(r);
        QVERIFY(std::fabs(termOf(o, "IA") - 240) < 10);
        QCOMPARE(o[QStringLiteral("leftOut")].toArray()[0].toObject()[QStringLiteral("line")].toInt(), 8);
        QVERIFY2(QJsonDocument(o[QStringLiteral("warnings")].toArray()).toJson().contains("--latitude 12 is not used"), r.out.constData());

        r = user.run({QStringLiteral("model"), file, QStringLiteral("--no-refraction"), QStringLiteral("--solved-of-date"), QStringLiteral("--json"), QStringLiteral("--png"),
                      user.path(QStringLiteral("no/such/folder/x.png"))});
        QCOMPARE(r.status, 1);
        o = jsonOf(r);
        QCOMPARE(o[QStringLiteral("ok")].toBool(true), false);
        QVERIFY(o[QStringLiteral("error")].toString().contains(QStringLiteral("x.png")));
        QVERIFY(o.contains(QStringLiteral("terms")));  // the model itself is still there
    }

    // The TPOINT export, read back by a reader written from the README's description of the
    // layout, on both mounts: every record, its solved place, the mount's, the sidereal time.
    void tpointExport_data()
    {
        QTest::addColumn<bool>("equatorial");
        QTest::newRow("alt-azimuth") << false;
        QTest::newRow("German equatorial") << true;
    }
    void tpointExport()
    {
        QFETCH(bool, equatorial);
        User user;
        const QString file = writeNight(user, QStringLiteral("night.csv"), {{equatorial ? "IH" : "IA", 120}}, equatorial, QString());
        const Result r = user.run({QStringLiteral("model"), file, QStringLiteral("--tpoint"), user.path(QStringLiteral("night.dat")),
                                   QStringLiteral("--no-refraction"), QStringLiteral("--solved-of-date")});
        QVERIFY2(r.status == 0, r.err.constData());
        const QByteArray bytes = user.read(user.path(QStringLiteral("night.dat")));
        QVERIFY(bytes.endsWith("END\r\n"));
        const QStringList lines = QString::fromLatin1(bytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // The reader: a caption, option lines, the site line, records, END.
        int i = 1;
        QStringList options;
        while (lines[i].startsWith(u':'))
            options << lines[i++];
        QCOMPARE(options, (QStringList{":NODA", equatorial ? ":EQUAT" : ":ALTAZ"}));
        auto sexa = [](const QStringList& p, int at) {
            const double v = std::fabs(p[at].toDouble()) + p[at + 1].toDouble() / 60 + p[at + 2].toDouble() / 3600;
            return p[at].startsWith(u'-') ? -v : v;
        };
        const QStringList site = lines[i++].split(u' ', Qt::SkipEmptyParts);
        QCOMPARE(site.size(), 11);  // latitude (3), date (3), temperature, pressure, height, humidity, wavelength
        QVERIFY(std::fabs(sexa(site, 0) - 40) < 0.01);
        QCOMPARE(site[3], QStringLiteral("2024"));
        const auto records = sl::model::readModelFile(file).records;
        int k = 0;
        for (; lines[i] != u"END"; ++i, ++k) {
            const QStringList p = lines[i].split(u' ', Qt::SkipEmptyParts);
            QCOMPARE(p.size(), 14);  // star (6), mount (6), sidereal time in hours and minutes (2)
            const auto& rec = records[k];
            // The solved places of date (--solved-of-date) are written as J2000 places.
            double ra = 0, dec = 0;
            sl::model::apparentToJ2000(rec.solvedRA, rec.solvedDec, rec.utc, ra, dec);
            QVERIFY(std::fabs(sexa(p, 0) - ra) * 54000 < 0.01);  // seconds of time
            QVERIFY(std::fabs(sexa(p, 3) - dec) * 3600 < 0.02);
            const double lst = std::fabs(p[12].toDouble()) + p[13].toDouble() / 60;
            if (equatorial) {
                const bool west = rec.pierSide == u"West";
                QVERIFY(west == (sexa(p, 9) > 90));  // beyond the pole the axis stands past 90
                const double ra = west ? std::fmod(rec.mountRA + 12, 24) : rec.mountRA;
                QVERIFY(std::fabs(std::remainder(sexa(p, 6) - ra, 24.0)) * 54000 < 0.01);
                QVERIFY(std::fabs(sexa(p, 9) - (west ? 180 - rec.mountDec : rec.mountDec)) * 3600 < 0.02);
                // The sidereal time gives the mount's hour angle: the same as its alt/az say.
                double ha = 0, dec = 0;
                sl::model::horizontalToEquatorial(*rec.mountAz, *rec.mountAlt, 40, ha, dec);
                QVERIFY(std::fabs(std::remainder((lst - rec.mountRA) * 15 - ha, 360.0)) * 3600 < 1);
            } else {
                QVERIFY(std::fabs(sexa(p, 6) - *rec.mountAz) * 3600 < 0.5);
                QVERIFY(std::fabs(sexa(p, 9) - *rec.mountAlt) * 3600 < 0.5);
            }
        }
        QCOMPARE(k, static_cast<int>(records.size()));
    }
};

QTEST_GUILESS_MAIN(TestModelCli)
#include "test_model_cli.moc"
