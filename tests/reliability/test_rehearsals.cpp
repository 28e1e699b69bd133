// Failure rehearsals: every fault the simulated observatory can inject, one headless run each over
// a 50-point list with two passes. Whatever fails, the program must end by itself with its
// documented exit status and leave journal files that agree with each other: a lost record, a
// torn CSV line or a log that drifts from the status output is a fault here.
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "automation/sim/astro.h"
#include "automation/sky/skycoords.h"
#include "points/pointline.h"
#include "rig.h"

using namespace sl;
using namespace sl::test;

class TestRehearsals : public QObject {
    Q_OBJECT
private slots:
    void faults_data()
    {
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<int>("exitCode");      // 0 every position done, 4 the passes ended with some pending,
                                                // 2 it could not start
        QTest::addColumn<bool>("someMapped");   // at least one position mapped
        QTest::addColumn<QByteArray>("stderrHas");
        QTest::addColumn<QByteArray>("settings");  // stored settings beside the rehearsal's own, key=value lines

        QTest::newRow("no fault") << QByteArray() << 0 << true << QByteArray() << QByteArray();
        QTest::newRow("planetarium unavailable") << QByteArray("unavailable=planetarium") << 2 << false
                                                 << QByteArray("ERROR #429") << QByteArray();
        QTest::newRow("telescope unavailable") << QByteArray("unavailable=telescope") << 2 << false
                                               << QByteArray("ERROR #429") << QByteArray();
        QTest::newRow("camera unavailable") << QByteArray("unavailable=camera") << 4 << false
                                            << QByteArray("An error occured while trying to create an object") << QByteArray();
        QTest::newRow("image unavailable") << QByteArray("unavailable=image") << 4 << false
                                           << QByteArray("Error getting image number.") << QByteArray();
        QTest::newRow("planetarium connect fails") << QByteArray("connectFail=planetarium") << 4 << false
                                                   << QByteArray("Connecting to TheSky.") << QByteArray();
        QTest::newRow("telescope connect fails") << QByteArray("connectFail=telescope") << 4 << false
                                                 << QByteArray("Slew failure Position #") << QByteArray();
        QTest::newRow("camera connect fails") << QByteArray("connectFail=camera") << 4 << false
                                              << QByteArray("Connecting to camera.") << QByteArray();
        QTest::newRow("every third slew fails") << QByteArray("failSlewEvery=3") << 4 << true << QByteArray() << QByteArray();
        QTest::newRow("slews below the horizon code") << QByteArray("slewErrorCode=218\nfailSlewEvery=2") << 4 << false
                                                      << QByteArray() << QByteArray();
        QTest::newRow("takeImage fails") << QByteArray("takeImageFailEvery=4") << 4 << true
                                         << QByteArray("Take image method") << QByteArray();
        QTest::newRow("solves fail") << QByteArray("solveFailEvery=3") << 4 << true
                                     << QByteArray("Unable to generate an astrometric solution.") << QByteArray();
        QTest::newRow("AutoMap fails") << QByteArray("autoMapFailEvery=4") << 4 << true
                                       << QByteArray("Mapping failure Position #") << QByteArray();
        QTest::newRow("camera lost mid-run") << QByteArray("cameraLostAfter=10") << 4 << true
                                             << QByteArray("ERROR #1003: The camera is not responding.") << QByteArray();
        QTest::newRow("everything at once")
            << QByteArray("failSlewEvery=5\ntakeImageFailEvery=7\nsolveFailEvery=6\nautoMapFailEvery=9\ncameraLostAfter=60")
            << 4 << true << QByteArray() << QByteArray();
        // Hung devices: the guard's limits are short, the exposure's too (a hung one costs its
        // length plus the margin in real time); brighter stars keep 1 s images solvable.
        QTest::newRow("slews hang") << QByteArray("slewHangEvery=23") << 0 << true
                                    << QByteArray("ERROR #1460: The slew did not complete within 1 s; it was aborted.")
                                    << QByteArray("mySlewTimeout=1");
        QTest::newRow("exposures hang")
            << QByteArray("exposureHangEvery=17\nlimitingMagnitude=15") << 4 << true
            << QByteArray("ERROR #1460: The exposure did not complete within 2 s (1 s exposure + 1 s margin); it was aborted.")
            << QByteArray("myExposureMargin=1\nmyExposure=1\nchkAutoDark=0");
        // The dome and the weather: a slow dome is waited for, a stuck one fails its position's
        // slew (pending, retried), showers hold the run without a failure.
        QTest::newRow("slow dome") << QByteArray("dome=true\ndomeRate=1.5") << 0 << true << QByteArray() << QByteArray();
        QTest::newRow("dome sticks") << QByteArray("dome=true\ndomeTimeoutEvery=6") << 4 << true
                                     << QByteArray("ERROR #1460: The dome did not reach the slit azimuth within 180 s")
                                     << QByteArray();
        QTest::newRow("showers") << QByteArray("unsafeAt=300\nunsafeFor=600\nunsafeEvery=2400") << 0 << true << QByteArray()
                                 << QByteArray("mySafeFor=60");
    }

    void faults()
    {
        QFETCH(QByteArray, faults);
        QFETCH(int, exitCode);
        QFETCH(bool, someMapped);
        QFETCH(QByteArray, stderrHas);
        QFETCH(QByteArray, settings);
        QList<std::pair<QString, QString>> stored;
        QByteArray storedIni;
        for (const QByteArray& line : settings.split('\n')) {
            if (line.isEmpty())
                continue;
            stored << std::pair{QString::fromLatin1(line.left(line.indexOf('='))), QString::fromLatin1(line.mid(line.indexOf('=') + 1))};
            storedIni += line + "\r\n";
        }

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString home = dir.filePath(QStringLiteral("home"));
        const QStringList list = reliabilityPoints(50);
        QVERIFY(writeFile(home + QStringLiteral("/points.txt"), pointsBytes(list)));
        QVERIFY(writeFile(home + QStringLiteral("/config/Velmont Starloom II.ini"), settingsIni(2, storedIni)));
        QVERIFY(writeFile(home + QStringLiteral("/sim.ini"), simIni(home + QStringLiteral("/images"), faults)));

        const ChildRun r = runStarloom(home, {QStringLiteral("run"), QStringLiteral("points.txt"),
                                              QStringLiteral("--sim-config"), QStringLiteral("sim.ini")});
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.describe()));
        if (!stderrHas.isEmpty())
            QVERIFY2(r.err.contains(stderrHas), qPrintable(r.describe()));
        if (exitCode != 2) {
            const QByteArray summary = "Mapped " + QByteArray::number(countMappedLines(r.out)) + " of 50 positions; ";
            QVERIFY2(r.err.contains(summary + (exitCode == 0 ? "0 pending; ended by: complete\n" : "")), qPrintable(r.describe()));
            QVERIFY2(r.err.endsWith(exitCode == 0 ? QByteArray("ended by: complete\n") : QByteArray("ended by: passes used up\n")),
                     qPrintable(r.describe()));
        }

        const QString folder = journalFolder(home);
        const QByteArray log = readFile(folder + QStringLiteral("starloom2.log"));
        const QByteArray csv = readFile(folder + QStringLiteral("starloom2.csv"));
        const QByteArray unmapped = readFile(folder + QStringLiteral("starloom_unmapped.dat"));
        const QString problem = journalProblems(r.out, log, csv, unmapped, list);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(countMappedLines(r.out) > 0, someMapped);

        if (exitCode == 0 || exitCode == 4) {
            // Both passes ran (the second one may have nothing left to do).
            QVERIFY(r.out.contains("Pass #2\r\n"));
            QVERIFY(r.out.contains("Mapping complete.\r\n"));
        }

        // The same night inside the test process: the simulator's own pointing model holds as
        // many positions as the program reported mapped.
        QTemporaryDir twinDir;
        SimRun twin(twinDir.path(), faults, 2, stored);
        twin.view.msPerYield = 1000;  // the guard's clock; without a hang no wait takes a cycle
        twin.load(list);
        twin.run();
        QCOMPARE(int(twin.observatory().pointingModel().size()), countTrueRecords(twin.csv()));
        QCOMPARE(int(twin.observatory().pointingModel().size()), countMappedLines(r.out));
    }

    // The north-angle check against the mount's real geometry: a German equatorial mount shows
    // north 180 degrees round east of the meridian (west side of the pier), an alt-azimuth one
    // turns the field by the parallactic angle. With the check on (0, limit 3: 0 +- 1.5) exactly the
    // positions whose geometry says so are rejected, and tried again in the second pass.
    void northAngleCheckMeetsTheMountsGeometry_data()
    {
        QTest::addColumn<QByteArray>("mount");
        QTest::newRow("equatorial") << QByteArray("mount=equatorial");
        QTest::newRow("alt-azimuth") << QByteArray("mount=altaz");
    }
    void northAngleCheckMeetsTheMountsGeometry()
    {
        QFETCH(QByteArray, mount);
        QTemporaryDir dir;
        // Both halves of the sky, and a few positions close to the meridian where an alt-azimuth
        // field stands nearly upright.
        QStringList list = reliabilityPoints(30);
        int k = static_cast<int>(list.size());
        for (const auto& [az, alt] : {std::pair{179.5, 30.0}, std::pair{180.5, 50.0}, std::pair{179.8, 70.0},
                                      std::pair{0.5, 20.0}, std::pair{184.0, 40.0}, std::pair{176.0, 25.0}})
            list << makePointLine(k++, az, alt);
        SimRun run(dir.path(), mount + "\nminSolveStars=1", 2,
                   {{QStringLiteral("myNAActive"), QStringLiteral("1")}, {QStringLiteral("myNorthAngle"), QStringLiteral("0")},
                    {QStringLiteral("myNorthAngleLimit"), QStringLiteral("3")}});
        QVERIFY(run.startProblems.isEmpty());
        run.load(list);
        run.run();
        // Each position's block in the log: its place, the north angle read, the outcome.
        QMap<int, int> tries;
        int rejected = 0, mapped = 0;
        const QString log = QString::fromLatin1(run.log());
        static const QRegularExpression block(QStringLiteral(
            "Position #(\\d+): Az=([-\\d.]+)  Alt=([-\\d.]+)\r\n  Img #\\d+:\r\n    North angle=([-\\d.]+)\r\n(?:.*\r\n)*?"
            "( OK - mapped point #| {2}NORTH ANGLE ERROR - not mapped)"));
        for (auto it = block.globalMatch(log); it.hasNext();) {
            const auto m = it.next();
            const int n = m.captured(1).toInt();
            const double az = m.captured(2).toDouble(), alt = m.captured(3).toDouble(), north = m.captured(4).toDouble();
            const bool isMapped = m.captured(5).contains(QStringLiteral("OK"));
            ++tries[n];
            // What the geometry says: the pier side, or the parallactic angle of the position.
            double expected = 0;
            if (mount == "mount=equatorial") {
                expected = az < 180.0 ? 180.0 : 0.0;
            } else {
                const automation::sim::HaDec h = automation::sim::horizontalToHaDec({az, alt}, 40.0);
                expected = automation::sky::parallacticAngle({0.0, h.dec}, 40.0, h.ha / 15.0);
            }
            const double off = std::abs(std::remainder(north - expected, 360.0));
            // Within the pointing terms' turn of the field and the turn from the frame of date to ICRS.
            QVERIFY2(off < 1.0, qPrintable(QStringLiteral("#%1 az %2 alt %3: north %4, expected %5").arg(n).arg(az).arg(alt).arg(north).arg(expected)));
            const double fromZero = std::abs(std::remainder(north, 360.0));
            // The limit is the window's whole width: 0 +- 1.5 degrees.
            if (std::abs(fromZero - 1.5) > 0.01)
                QVERIFY2(isMapped == (fromZero <= 1.5), qPrintable(m.captured(0)));
            (isMapped ? mapped : rejected)++;
        }
        QVERIFY(mapped > 0 && rejected > 0);
        // A rejected position is tried again in the second pass; a mapped one is done.
        const QString pass2 = log.mid(log.indexOf(QStringLiteral("Pass #2\r\n")));
        for (auto it = tries.cbegin(); it != tries.cend(); ++it) {
            const bool again = pass2.contains(QStringLiteral("Position #%1: ").arg(it.key()));
            QCOMPARE(it.value(), again ? 2 : 1);
        }
        QCOMPARE(countTrueRecords(run.csv()), int(run.observatory().pointingModel().size()));
        QVERIFY(run.log().contains("Pass #2\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestRehearsals)
#include "test_rehearsals.moc"
