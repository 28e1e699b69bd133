// starloom run: a whole mapping run of a generated list against the simulated observatory, with
// the three journal files checked against each other and against standard output. Faults
// guarded against: standard output that differs from the log, a mapped point without its one
// "True" record (or with two), a refused point missing from its pass's part of the unmapped
// file, a points file that cannot be loaded reported as success, a Ctrl+C that does not stop the
// run at its next check point.
#include <QtTest>
#include <csignal>

#include "support/cliuser.h"
#include "support/processwait.h"

namespace {

using Result = sl::test::CliResult;

// A fresh user whose stored cancel time (0959) is never past, whatever the hour the test runs at.
struct User : sl::test::CliUser {
    User() { write(QStringLiteral("config/Velmont Starloom II.ini"), "[Resume]\nCancelTime=0959\n"); }
};

// What the log says of each pass: the point numbers of its positions by outcome, in order.
struct PassLog {
    QList<int> mapped;    // " OK - mapped point #"
    QList<int> refused;   // "... - not mapped": point mapping refused or failed it
    QList<int> mapError;  // "MAP ERROR - could not map": the planetarium failed
};

QList<PassLog> passesOf(const QString& log)
{
    QList<PassLog> passes;
    const QStringList parts = log.split(QString(31, u'-') + QStringLiteral("\r\nPass #"));
    for (int p = 1; p < parts.size(); ++p) {
        PassLog pass;
        const QStringList positions = parts[p].split(QStringLiteral("Position #"));
        for (int i = 1; i < positions.size(); ++i) {
            const QString& t = positions[i];
            const int k = t.left(t.indexOf(u':')).toInt();
            if (t.contains(QStringLiteral(" OK - mapped point #")))
                pass.mapped << k;
            else if (t.contains(QStringLiteral("MAP ERROR - could not map")))
                pass.mapError << k;
            else if (t.contains(QStringLiteral(" - not mapped")))
                pass.refused << k;
        }
        passes << pass;
    }
    return passes;
}

// The point numbers under each pass header of the unmapped file.
QList<QList<int>> unmappedByPass(const QString& text)
{
    QList<QList<int>> passes;
    const QStringList parts = text.split(QString(84, u'-') + QStringLiteral("\r\nUnmapped Points, Pass #"));
    for (int p = 1; p < parts.size(); ++p) {
        QList<int> points;
        for (const QString& line : parts[p].split(QStringLiteral("\r\n")))
            if (line.startsWith(QStringLiteral("Map #  ")))
                points << line.mid(7, 15).trimmed().toInt();
        passes << points;
    }
    return passes;
}

} // namespace

class TestRunCli : public QObject {
    Q_OBJECT
private slots:
    void wholeRunAgainstSimulator()
    {
        User user;
        const QString points = user.path(QStringLiteral("points.txt"));
        const Result gen = user.run({QStringLiteral("generate"), QStringLiteral("--output"), points});
        QCOMPARE(gen.status, 0);
        QCOMPARE(user.read(points).count("\r\n"), 194);

        // Small images; every 5th solve, 7th slew and 11th map fails.
        user.write(QStringLiteral("sim.ini"), "[Simulator]\ntimeScale=0\nseed=7\nchipWidth=300\nchipHeight=200\nlimitingMagnitude=14\n"
                                              "solveFailEvery=5\nfailSlewEvery=7\nautoMapFailEvery=11\n");
        const Result r = user.run({QStringLiteral("run"), points, QStringLiteral("--sim-config"), user.path(QStringLiteral("sim.ini"))});
        // The passes end with positions still pending (the failures of the last pass).
        QVERIFY2(r.status == 4, r.err.constData());

        const QByteArray log = user.read(user.data() + QStringLiteral("starloom2.log"));
        QCOMPARE(r.out, log);
        const QString text = QString::fromLatin1(log);
        QVERIFY(text.endsWith(QStringLiteral("Mapping complete.\r\nEnd: ") + text.mid(text.lastIndexOf(QStringLiteral("End: ")) + 5)));
        QVERIFY(text.contains(QStringLiteral("Slewing error: 5\r\n")));

        const QList<PassLog> passes = passesOf(text);
        QCOMPARE(passes.size(), 3);
        QList<int> mapped, mapErrors;
        for (const PassLog& p : passes) {
            mapped += p.mapped;
            mapErrors += p.mapError;
        }
        QVERIFY(!mapped.isEmpty() && !mapErrors.isEmpty() && !passes[0].refused.isEmpty());
        QVERIFY(text.contains(QStringLiteral("Mapped ") + QString::number(mapped.size()) + QStringLiteral(" points.\r\n\r\nMapping complete.")));
        const QString summary = QString::fromLatin1(r.err).split(u'\n', Qt::SkipEmptyParts).last();
        QVERIFY2(summary.startsWith(QStringLiteral("Mapped %1 of 194 positions; ").arg(mapped.size()))
                     && summary.endsWith(QStringLiteral(" pending; ended by: passes used up")),
                 qPrintable(summary));

        // One record per map attempt that reached the planetarium: "True" exactly once for every
        // mapped point, "False" for every planetarium failure, in visiting order.
        QList<int> trueRecords, falseRecords;
        for (const QString& rec : QString::fromLatin1(user.read(user.data() + QStringLiteral("starloom2.csv"))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            const QStringList f = rec.split(u',');
            QCOMPARE(f.size(), 9);
            (f[8] == QStringLiteral("True") ? trueRecords : falseRecords) << f[0].toInt();
        }
        QCOMPARE(trueRecords, mapped);
        QCOMPARE(QSet<int>(mapped.begin(), mapped.end()).size(), mapped.size());
        QCOMPARE(falseRecords, mapErrors);

        // Every refused point under the header of the pass it was refused in, in order.
        const QString unmapped = QString::fromLatin1(user.read(user.data() + QStringLiteral("starloom_unmapped.dat")));
        QVERIFY(unmapped.startsWith(QStringLiteral("mapNum,Alt,Az,imgNumber,numStars,northAngle,RA,Dec,isMapped\r\n")));
        const QList<QList<int>> byPass = unmappedByPass(unmapped);
        QCOMPARE(byPass.size(), 3);
        for (int p = 0; p < 3; ++p)
            QCOMPARE(byPass[p], passes[p].refused);
    }

    void missingPointsFile()
    {
        User user;
        const Result r = user.run({QStringLiteral("run"), user.path(QStringLiteral("nothing.txt"))});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("File not opened. Error: There was an error opening file with OpenTextFile."), r.err.constData());
        QVERIFY(r.err.contains("the points file was not loaded"));
        QVERIFY(r.out.isEmpty());
    }

    // Every way a run ends, with its exit status and the one summary line that ends standard
    // error: 0 only when every position of the list is done, 4 when positions remain pending,
    // 3 when a failure ended the run early, 2 when it could not start.
    void exitStatuses_data()
    {
        QTest::addColumn<QByteArray>("settings");  // the settings file; "FOLDER": a folder in its place
        QTest::addColumn<QByteArray>("sim");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("summary");      // last line of standard error
        QTest::addColumn<QByteArray>("stderrHas");
        // A horizon line at 70 degrees: every position of the list (altitude 40) is below it.
        const QByteArray horizon70("[limits]\nindex-0=0\nalt-0=70\naz-0=0\nindex-359=1\nalt-359=70\naz-359=359\n");
        QTest::newRow("every position mapped") << QByteArray("[Resume]\nCancelTime=0959\n") << QByteArray() << 0
                                               << "Mapped 3 of 3 positions; 0 pending; ended by: complete" << QByteArray();
        QTest::newRow("passes used up, nothing mapped")
            << QByteArray("[Resume]\nCancelTime=0959\nmyRetries=2\n") << QByteArray("unavailable=camera\n") << 4
            << "Mapped 0 of 3 positions; 3 pending; ended by: passes used up" << QByteArray();
        QTest::newRow("error budget") << QByteArray("[Resume]\nCancelTime=0959\nmyMaxErrors=1\n")
                                      << QByteArray("unavailable=camera\n") << 4
                                      << "Mapped 0 of 3 positions; 3 pending; ended by: error budget"
                                      << QByteArray("Maximum number of errors reached.");
        // PAST_NOW: 1000 from 10:00 on, 0000 before (the rule compares times on the same side of
        // 10:00 as numbers): past at the first check.
        QTest::newRow("cancel time") << QByteArray("[Resume]\nCancelTime=PAST_NOW\n") << QByteArray() << 4
                                     << "Mapped 1 of 3 positions; 2 pending; ended by: cancel time" << QByteArray();
        // 999 names no hour: it would be past at every time of day, so no run starts.
        QTest::newRow("a cancel time that is no time of day") << QByteArray("[Resume]\nCancelTime=999\n") << QByteArray() << 2
                                     << "Mapped 0 of 3 positions; 3 pending; ended by: could not start"
                                     << QByteArray("\"999\" is not four digits.");
        QTest::newRow("a failure ends it") << QByteArray("[Resume]\nCancelTime=NOT_A_TIME\n") << QByteArray() << 3
                                           << "Mapped 1 of 3 positions; 2 pending; ended by: failure"
                                           << QByteArray("Context: Checking cancel time.");
        QTest::newRow("could not start") << QByteArray("[Resume]\nCancelTime=0959\n")
                                         << QByteArray("unavailable=planetarium\n") << 2
                                         << "Mapped 0 of 3 positions; 3 pending; ended by: could not start"
                                         << QByteArray("ERROR #429");
        QTest::newRow("every position below the horizon: done, skipped")
            << QByteArray("[Resume]\nCancelTime=0959\n") + horizon70 << QByteArray() << 0
            << "Mapped 0 of 3 positions; 0 pending; ended by: complete" << QByteArray();
        QTest::newRow("a note in the settings file keeps the horizon")
            << QByteArray("[Resume]\nCancelTime=0959\nmy horizon is the barn roof\n") + horizon70 << QByteArray() << 0
            << "Mapped 0 of 3 positions; 0 pending; ended by: complete" << QByteArray("(line 3)");
        QTest::newRow("settings that cannot be read: unknown limits, no run")
            << QByteArray("FOLDER") << QByteArray() << 2
            << "starloom run: the stored settings cannot be read, so the horizon limits are unknown; no run was "
               "started. Repair or remove the settings file."
            << QByteArray("cannot be read");
    }
    void exitStatuses()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, sim);
        QFETCH(int, status);
        QFETCH(QString, summary);
        QFETCH(QByteArray, stderrHas);
        User user;
        const QString ini = user.path(QStringLiteral("config/Velmont Starloom II.ini"));
        if (settings == "FOLDER") {
            QFile::remove(ini);
            QVERIFY(QDir().mkpath(ini));
        } else {
            // A cancel time that is no number: its first digit decides whether the check compares
            // numbers, so the text starts like the clock's hour.
            if (settings.contains("PAST_NOW")) {
                const QTime t = QTime::currentTime();
                if ((t.hour() == 10 || t.hour() == 0) && t.minute() == 0)
                    QSKIP("the minute of 10:00 or 00:00: no cancel time is past yet");
                settings.replace("PAST_NOW", t.hour() >= 10 ? "1000" : "0000");
            }
            if (settings.contains("NOT_A_TIME"))
                settings.replace("NOT_A_TIME", QTime::currentTime().hour() < 10 ? "0ab" : "abc");
            user.write(QStringLiteral("config/Velmont Starloom II.ini"), settings);
        }
        QByteArray lines;
        for (int k = 1; k <= 3; ++k)
            lines += (QStringLiteral("Map #  ") + QString::number(k).leftJustified(15)
                      + QString::number(60 + 40 * k).append(".0000000").rightJustified(11) + QString(6, u' ')
                      + QStringLiteral("40.0000000").rightJustified(11) + QStringLiteral("\r\n"))
                         .toLatin1();
        user.write(QStringLiteral("points.txt"), lines);
        user.write(QStringLiteral("sim.ini"), "[Simulator]\ntimeScale=0\n" + sim);
        const Result r = user.run({QStringLiteral("run"), user.path(QStringLiteral("points.txt")),
                                   QStringLiteral("--sim-config"), user.path(QStringLiteral("sim.ini"))});
        QVERIFY2(r.status == status, r.err.constData());
        const QStringList errLines = QString::fromLocal8Bit(r.err).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(!errLines.isEmpty());
        QCOMPARE(errLines.last(), summary);
        QVERIFY2(r.err.contains(stderrHas), r.err.constData());
        if (settings.contains("alt-0=70"))
            QCOMPARE(r.out.count(" - SKIP\r\n"), 3);
    }

    // A backend stored by the equipment dialog that this build does not have: no run, a message
    // naming it and where it came from; the stored choice is left for the user to change.
    void unknownStoredBackend()
    {
        User user;
        const QByteArray settings("[Resume]\nCancelTime=0959\nmyBackend=Tetra\n");
        user.write(QStringLiteral("config/Velmont Starloom II.ini"), settings);
        user.write(QStringLiteral("points.txt"), "Map #  1                  100.0000000      40.0000000\r\n");
        const Result r = user.run({QStringLiteral("run"), user.path(QStringLiteral("points.txt"))});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("Unknown automation backend 'tetra'") && r.err.contains("Options > Equipment"),
                 r.err.constData());
        QFile f(user.path(QStringLiteral("config/Velmont Starloom II.ini")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("myBackend=Tetra"));
    }

    // "End when every term is known": on, the run refits after each solved position and ends
    // once every term's standard error is within the limit, with status 0 and the positions left
    // in the unmapped file; off, the same list is mapped to its end.
    void endsWhenModelKnown_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<bool>("ends");
        QTest::newRow("on") << QByteArray("chkModelKnown=1\ntxtModelKnown=5\n") << true;
        QTest::newRow("off") << QByteArray("chkModelKnown=0\ntxtModelKnown=5\n") << false;
        QTest::newRow("on, a limit no model reaches") << QByteArray("chkModelKnown=1\ntxtModelKnown=0.0001\n") << false;
    }
    void endsWhenModelKnown()
    {
        QFETCH(QByteArray, setting);
        QFETCH(bool, ends);
        User user;
        user.write(QStringLiteral("config/Velmont Starloom II.ini"), "[Resume]\nCancelTime=0959\n" + setting);
        const QString points = user.path(QStringLiteral("points.txt"));
        // The simulator's site is at 40 degrees north.
        const Result gen = user.run({"generate", "--plan", "model", "--count", "24", "--latitude", "40", "--output", points});
        QVERIFY2(gen.status == 0, gen.err.constData());
        // Faint stars: every position of the list has enough of them to be solved.
        user.write(QStringLiteral("sim.ini"), "[Simulator]\ntimeScale=0\nseed=3\nchipWidth=300\nchipHeight=200\nlimitingMagnitude=16\n");
        const Result r = user.run({QStringLiteral("run"), points, QStringLiteral("--sim-config"), user.path(QStringLiteral("sim.ini"))});
        QVERIFY2(r.status == 0, r.err.constData());
        const QString summary = QString::fromLatin1(r.err).split(u'\n', Qt::SkipEmptyParts).last();
        const QString log = QString::fromLatin1(user.read(user.data() + QStringLiteral("starloom2.log")));
        const QList<PassLog> passes = passesOf(log);
        QVERIFY(!passes.isEmpty());
        int mapped = 0;
        for (const PassLog& p : passes)
            mapped += p.mapped.size();
        const QList<QList<int>> unmapped =
            unmappedByPass(QString::fromLatin1(user.read(user.data() + QStringLiteral("starloom_unmapped.dat"))));
        if (ends) {
            // Seven terms: at least seven positions before the model counts as known.
            QVERIFY2(mapped >= 7 && mapped < 24, qPrintable(log));
            QCOMPARE(summary, QStringLiteral("Mapped %1 of 24 positions; %2 pending; ended by: model known").arg(mapped).arg(24 - mapped));
            QVERIFY(log.contains(QStringLiteral("\r\nended by: model known\r\n")));
            QVERIFY(!log.contains(QStringLiteral("Mapping cancelled.")));
            QCOMPARE(passes.size(), 1);
            // Every position not mapped is listed under the pass's header.
            QCOMPARE(unmapped.size(), 1);
            for (int k = 0; k < 24; ++k)
                QVERIFY(passes[0].mapped.contains(k) || unmapped[0].contains(k));
        } else {
            QCOMPARE(mapped, 24);
            QCOMPARE(summary, QStringLiteral("Mapped 24 of 24 positions; 0 pending; ended by: complete"));
            QVERIFY(!log.contains(QStringLiteral("model known")));
        }
    }

    // Ctrl+C acts as Stop: the run ends at its next check point with the end stamp, status 4
    // (a position is still pending).
    void interrupt()
    {
#ifdef _WIN32
        QSKIP("Ctrl+C reaches a Windows program as a console event for its whole console, which a test "
              "cannot send to one child alone");
#else
        User user;
        QByteArray lines;
        for (int k : {0, 1})
            lines += (QStringLiteral("Map #  ") + QString::number(k).leftJustified(15) + QString::number(174 - 10 * k).append(".0000000").rightJustified(11)
                      + QString(6, u' ') + QStringLiteral("20.0000000").rightJustified(11) + QStringLiteral("\r\n")).toLatin1();
        user.write(QStringLiteral("points.txt"), lines);
        user.write(QStringLiteral("config/Velmont Starloom II.ini"), "[Resume]\nCancelTime=0959\nmySettleTime=600\n");
        user.write(QStringLiteral("sim.ini"), "[Simulator]\ntimeScale=1\nslewRate=1000\nchipWidth=300\nchipHeight=200\n");
        QProcess p;
        user.setUp(p);
        p.setArguments({QStringLiteral("run"), user.path(QStringLiteral("points.txt")), QStringLiteral("--sim-config"),
                        user.path(QStringLiteral("sim.ini"))});
        p.start();
        QByteArray out;
        while (!out.contains("Position #0: ") && p.waitForReadyRead(30000))
            out += p.readAllStandardOutput();
        QVERIFY2(out.contains("Position #0: "), out.constData());
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        QVERIFY(sl::test::ended(p, 30000));
        out += p.readAllStandardOutput();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 4);
        const QString text = QString::fromLatin1(out);
        QVERIFY2(text.contains(QStringLiteral("\r\nMapping cancelled.\r\nEnd: ")), out.constData());
        QVERIFY(!text.contains(QStringLiteral("Mapping complete.")));
        QVERIFY(!text.contains(QStringLiteral("Position #1: ")));
        const QByteArray err = p.readAllStandardError();
        QVERIFY(err.contains("Stop requested"));
        QVERIFY2(err.endsWith("; 2 pending; ended by: stop\n"), err.constData());
#endif
    }
};

QTEST_GUILESS_MAIN(TestRunCli)
#include "test_run.moc"
