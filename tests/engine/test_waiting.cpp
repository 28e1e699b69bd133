// The run waiting on the dome and the weather, on the simulated observatory. Faults guarded
// against: an exposure that starts while the dome still turns or stands off the slit azimuth, a
// dome that never arrives stalling the run or ending it, an exposure that runs on through a
// weather alert or is counted as a failure when aborted, a position skipped or done twice after
// the alert, an alert that outlives the cancel time and keeps the run alive, and a Stop or Pause
// that the wait does not hear.
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "automation/automation.h"
#include "engine/waiting.h"
#include "enginerig.h"
#include "rig.h"

using namespace sl;
using namespace sl::test;

namespace {

using Settings = QList<std::pair<QString, QString>>;

double turn(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

int pendingRows(const SimRun& r)
{
    int n = 0;
    for (int i = 0; i < r.points.pointCount; ++i)
        n += r.points[i].done ? 0 : 1;
    return n;
}

// Ten-second exposures without a dark frame, every position mapped in the end.
const Settings kShort{{QStringLiteral("myExposure"), QStringLiteral("10")}, {QStringLiteral("chkAutoDark"), QStringLiteral("0")},
                      {QStringLiteral("mySafeFor"), QStringLiteral("120")}};

// A dome-less monitor whose reasons follow a script on its own clock, which jumps to the next
// change (or the time asked for) when the wait idles.
struct ScriptedConditions : automation::Conditions {
    std::vector<std::pair<double, std::string>> script;  // from each time on, this reason
    double now = 0;
    QStringList calls;
    void Connect() override {}
    void Disconnect() override {}
    automation::DomeState dome() override { return {}; }
    void followMount() override {}
    std::string unsafeReason() override
    {
        std::string r;
        for (const auto& [t, why] : script)
            if (now >= t)
                r = why;
        return r;
    }
    double seconds() override { return now; }
    void idleUntil(double t) override
    {
        double next = t;
        for (const auto& entry : script)
            if (entry.first > now)
                next = std::min(next, entry.first);
        if (std::isfinite(next))
            now = next;
    }
    void stopTracking() override { calls << QStringLiteral("stopTracking"); }
    void park() override { calls << QStringLiteral("park"); }
    void unpark() override { calls << QStringLiteral("unpark"); }
};

} // namespace

class TestWaiting : public QObject {
    Q_OBJECT
private slots:
    // Every position ends mapped; the simulator's own record of each exposure's start says where
    // the dome stood and what the weather was.
    void runsThrough_data()
    {
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<QString>("statusHas");  // a text the status pane shows
        QTest::addColumn<QString>("errorsHas");  // a text the error pane shows; empty: the pane stays empty
        QTest::addColumn<QString>("messageHas"); // a text of the message line at some time

        QTest::newRow("dome slower than the mount") << QByteArray("dome=true\ndomeRate=1.5") << QString()
                                                    << QString() << QStringLiteral("Waiting for the dome");
        QTest::newRow("dome sticks: slew failure, retried")
            << QByteArray("dome=true\ndomeRate=2\ndomeTimeoutEvery=3") << QStringLiteral("Dome error: not at the slit azimuth after 180 s.")
            << QStringLiteral("ERROR #1460: The dome did not reach the slit azimuth within 180 s") << QStringLiteral("Waiting for the dome");
        QTest::newRow("rain now and then") << QByteArray("unsafeAt=100\nunsafeFor=400\nunsafeEvery=1000")
                                           << QStringLiteral("Unsafe: rain (") << QString() << QStringLiteral("Unsafe for 0:0");
        QTest::newRow("rain with a dome") << QByteArray("dome=true\ndomeRate=2\nunsafeAt=50\nunsafeFor=300\nunsafeEvery=700")
                                          << QStringLiteral("Safe for 120 s; going on.") << QString()
                                          << QStringLiteral("Safe again; going on in ");
    }
    void runsThrough()
    {
        QFETCH(QByteArray, faults);
        QFETCH(QString, statusHas);
        QFETCH(QString, errorsHas);
        QFETCH(QString, messageHas);
        QTemporaryDir dir;
        // The waits are under test, not the sky: a field of the synthetic sky (Windows, or no
        // Tycho-2 index installed) may hold fewer stars than a solve needs, which would add a
        // plate-solve error that the next pass mends.
        SimRun r(dir.path(), faults + "\nminSolveStars=1", 4, kShort);
        QVERIFY(r.startProblems.isEmpty());
        const QStringList list = reliabilityPoints(12);
        r.load(list);
        QCOMPARE(r.run(), RunEnd::Finished);

        QCOMPARE(pendingRows(r), 0);
        QCOMPARE(int(r.observatory().pointingModel().size()), 12);
        QCOMPARE(countTrueRecords(r.csv()), 12);
        if (errorsHas.isEmpty())
            QCOMPARE(r.view.errors, QString());
        else
            QVERIFY2(r.view.errors.contains(errorsHas), qPrintable(r.view.errors));
        if (!statusHas.isEmpty())
            QVERIFY2(r.view.status.contains(statusHas), qPrintable(r.view.status));
        QVERIFY2(!r.view.messages.filter(messageHas).isEmpty(), qPrintable(r.view.messages.join(u'\n')));

        const bool dome = faults.contains("dome=true");
        int completed = 0;
        for (const auto& x : r.observatory().exposures()) {
            QVERIFY2(x.unsafe.isEmpty(), qPrintable(QStringLiteral("an exposure started at %1 s while unsafe").arg(x.start)));
            if (dome) {
                QVERIFY2(!x.domeMoving && turn(x.domeAz, x.slitAz) <= 3.0,
                         qPrintable(QStringLiteral("an exposure started at %1 s with the dome at %2, slit azimuth %3%4")
                                        .arg(x.start).arg(x.domeAz).arg(x.slitAz).arg(x.domeMoving ? " (moving)" : "")));
            }
            if (!x.aborted) {
                ++completed;
                QVERIFY2(x.unsafeAtEnd.isEmpty(), qPrintable(QStringLiteral("an exposure ran on into the rain to %1 s").arg(x.end)));
            }
        }
        QCOMPARE(completed, 12);
        QVERIFY(!r.observatory().parked());
        // The journal files agree with each other whatever the waits did.
        const QString problem = journalProblems(r.log(), r.log(), r.csv(), r.unmapped(), list);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // An alert that begins in the middle of an exposure: the exposure is aborted, nothing is
    // counted, the run waits the safe period and takes the same position again.
    void alertMidExposure()
    {
        const QStringList list = reliabilityPoints(6);
        // Where the third exposure begins, from the same night without rain.
        double third = 0;
        {
            QTemporaryDir dir;
            SimRun dry(dir.path(), "unsafeAt=100000000", 2, kShort);
            dry.load(list);
            dry.run();
            QVERIFY(dry.observatory().exposures().size() >= 3);
            third = dry.observatory().exposures()[2].start - dry.observatory().conditionsStartTime();
        }
        QTemporaryDir dir;
        SimRun r(dir.path(), "unsafeAt=" + QByteArray::number(third + 4, 'f', 3) + "\nunsafeFor=900", 2, kShort);
        r.load(list);
        QCOMPARE(r.run(), RunEnd::Finished);
        const auto& xs = r.observatory().exposures();
        QVERIFY(xs.size() >= 7);
        QVERIFY(xs[2].aborted);
        QCOMPARE(xs[2].unsafeAtEnd, QStringLiteral("rain"));
        QVERIFY2(xs[3].start >= xs[2].end + 900 - 4 + 120 - 1e-6, "the run went on before the safe period had passed");
        QCOMPARE(r.env.st.errorCount, std::int16_t(0));
        QCOMPARE(r.view.errors, QString());
        QCOMPARE(pendingRows(r), 0);
        QCOMPARE(countTrueRecords(r.csv()), 6);
        QVERIFY(!r.csv().contains(",False\r\n"));
        // The third position is mapped by its second exposure: one "Position #2" line, no retry pass.
        const QString status = r.view.status;
        QCOMPARE(status.count(QStringLiteral("Position #2: ")), 1);
        QVERIFY(status.contains(QStringLiteral("\r\nImage aborted: unsafe conditions.\r\n")));
        QVERIFY(status.contains(QStringLiteral("Unsafe: rain (")));
    }

    // The wait's decisions alone: unsafe holds, safe holds until it has been safe for the
    // period, a new reason in between starts the period again.
    void safeWaitSteps()
    {
        SafeWait w(0, QStringLiteral("rain"), 60);
        QCOMPARE(w.step(10), SafeWait::Step::Hold);
        QCOMPARE(w.line(65), QStringLiteral("Unsafe for 0:01:05: rain"));
        QCOMPARE(w.look(100, QString()), SafeWait::Change::Safe);
        QCOMPARE(w.line(112), QStringLiteral("Safe again; going on in 48 s"));
        QCOMPARE(w.step(159), SafeWait::Step::Hold);
        QCOMPARE(w.look(130, QStringLiteral("wind")), SafeWait::Change::Unsafe);
        QCOMPARE(w.look(140, QStringLiteral("wind")), SafeWait::Change::None);
        QVERIFY(std::isinf(w.goOnAt()));
        QCOMPARE(w.look(150, QString()), SafeWait::Change::Safe);
        QCOMPARE(w.step(209), SafeWait::Step::Hold);
        QCOMPARE(w.goOnAt(), 210.0);
        QCOMPARE(w.step(210), SafeWait::Step::GoOn);
    }

    // The whole wait on a scripted monitor: parked once, each change said, unparked and going on
    // once it has been safe for the period after the last reason.
    void waitUntilSafeOnAScript()
    {
        EngineRig rig;
        auto c = std::make_shared<ScriptedConditions>();
        c->script = {{0, "rain"}, {100, ""}, {130, "wind"}, {150, ""}};
        rig.st.objConditions = c;
        rig.st.safeFor = 60;
        rig.st.parkWhenUnsafe = true;
        int ticks = 0;
        QVERIFY(waitUntilSafe(rig.env, [&] { ++ticks; }));
        QCOMPARE(c->now, 210.0);
        QCOMPARE(c->calls, (QStringList{"park", "unpark"}));
        const QStringList lines = rig.view.status.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 7);
        QVERIFY(lines[0].startsWith(QStringLiteral("Unsafe: rain (")));
        QCOMPARE(lines[1], QStringLiteral("Mount parked."));
        QVERIFY(lines[2].startsWith(QStringLiteral("Safe (")) && lines[2].endsWith(QStringLiteral("going on after 60 s of safe conditions.")));
        QVERIFY(lines[3].startsWith(QStringLiteral("Unsafe: wind (")));
        QVERIFY(lines[4].startsWith(QStringLiteral("Safe (")));
        QCOMPARE(lines[5], QStringLiteral("Mount unparked."));
        QCOMPARE(lines[6], QStringLiteral("Safe for 60 s; going on."));
        QVERIFY(ticks >= 4);
        QVERIFY(!waitUntilSafe(rig.env, [] {}));  // safe now: no wait
    }

    // Parking while unsafe: the mount is parked during the wait and unparked before the slew.
    void parksWhenAsked()
    {
        QTemporaryDir dir;
        Settings s = kShort;
        s << std::pair{QStringLiteral("myParkWhenUnsafe"), QStringLiteral("1")};
        SimRun r(dir.path(), "unsafeAt=30\nunsafeFor=300", 1, s);
        r.load(reliabilityPoints(4));
        bool sawParked = false;
        r.view.everyYield = [&] { sawParked = sawParked || r.observatory().parked(); };
        QCOMPARE(r.run(), RunEnd::Finished);
        QVERIFY(sawParked);
        QVERIFY(!r.observatory().parked());
        QVERIFY(r.view.status.contains(QStringLiteral("Mount parked.\r\n")));
        QVERIFY(r.view.status.contains(QStringLiteral("Mount unparked.\r\n")));
        QCOMPARE(pendingRows(r), 0);
    }

    // Stop, Pause and the cancel time while the run waits on unsafe conditions (the shutter is
    // closed all night): each is heard within a cycle of the wait.
    void controlsWhileWaiting_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Stop") << QStringLiteral("stop");
        QTest::newRow("Pause then Stop") << QStringLiteral("pause");
        QTest::newRow("cancel time") << QStringLiteral("cancel time");
    }
    void controlsWhileWaiting()
    {
        QFETCH(QString, action);
        QTemporaryDir dir;
        SimRun r(dir.path(), "shutterClosed=true", 2, kShort);
        r.load(reliabilityPoints(3));
        RunState& st = r.env.st;
        int waitingYields = 0, yieldsAfter = 0;
        bool acted = false;
        r.view.everyYield = [&] {
            if (acted) {
                ++yieldsAfter;
                if (action == u"pause" && yieldsAfter == 5) {
                    QVERIFY(st.pauseFlag);
                    st.pauseFlag = false;  // Resume, then Stop
                    st.cancel(CancelCause::Stop);
                }
                if (yieldsAfter > 1000)
                    st.closingFlag = true, st.cancel(CancelCause::Stop);  // a wait that never ends: fail, not hang
                return;
            }
            if (!r.view.message.startsWith(QStringLiteral("Unsafe for ")) || ++waitingYields < 20)
                return;
            acted = true;
            if (action == u"stop")
                st.cancel(CancelCause::Stop);
            else if (action == u"pause")
                st.pauseFlag = true;
            else
                r.env.live.cancelTime = QStringLiteral("1000"), r.view.clock = QDateTime(QDate(2026, 12, 16), QTime(2, 0));
        };
        QCOMPARE(r.run(), RunEnd::Finished);
        QVERIFY(acted);
        // The wait ends at the cycle after the action; the run end's own texts yield a few times.
        QVERIFY2(yieldsAfter <= (action == u"pause" ? 12 : 6), qPrintable(QString::number(yieldsAfter)));
        QCOMPARE(pendingRows(r), 3);
        QVERIFY(r.observatory().exposures().empty());
        QVERIFY(r.view.status.contains(QStringLiteral("Unsafe: shutter closed (")));
        QVERIFY(r.view.status.contains(QStringLiteral("\r\nMapping cancelled.\r\n")));
        QCOMPARE(st.errorCount, std::int16_t(0));
        if (action == u"pause")
            QVERIFY(r.view.status.contains(QStringLiteral("    PAUSED\r\n")));
        if (action == u"cancel time") {
            QCOMPARE(st.cancelCause, CancelCause::CancelTime);
            QVERIFY(r.view.status.contains(QStringLiteral("Current time (0200) is later than cancel time (1000)\r\n")));
        }
    }

    // The headless program under an alert that lasts past the cancel time: the run ends by the
    // cancel time with its positions pending, exit status 4.
    void alertUntilCancelTimeHeadless()
    {
        if (QTime::currentTime().toString(QStringLiteral("HHmm")) == QStringLiteral("1000"))
            QSKIP("at 10:00 the cancel time 1000 is not yet past");
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home"));
        const QStringList list = reliabilityPoints(5);
        QVERIFY(writeFile(home + QStringLiteral("/points.txt"), pointsBytes(list)));
        QVERIFY(writeFile(home + QStringLiteral("/config/Velmont Starloom II.ini"),
                          "[Resume]\r\nmyRetries=2\r\nCancelTime=1000\r\nmyMaxErrors=0\r\nmyScale=8\r\n"));
        QVERIFY(writeFile(home + QStringLiteral("/sim.ini"),
                          simIni(home + QStringLiteral("/images"), "unsafeAt=0\nunsafeFor=100000000")));
        const ChildRun c = runStarloom(home, {QStringLiteral("run"), QStringLiteral("points.txt"), QStringLiteral("--sim-config"),
                                              QStringLiteral("sim.ini")});
        QVERIFY2(c.finished && !c.crashed, qPrintable(c.describe()));
        QCOMPARE(c.exitCode, 4);
        QVERIFY2(c.err.endsWith("Mapped 0 of 5 positions; 5 pending; ended by: cancel time\n"), qPrintable(c.describe()));
        QVERIFY(c.out.contains("Unsafe: rain ("));
        QVERIFY(c.out.contains("is later than cancel time (1000)\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestWaiting)
#include "test_waiting.moc"
