// The run driver and its pass loop. Faults guarded against: a row visited in the wrong order of
// steps or past row 4999, a done row slewed again, a failing slew that ends the run instead of
// leaving the row pending, an out-of-bounds position slewed or waited for, the cancel time
// compared the wrong way round midnight, a Stop that does not end the settle wait, output after
// Exit, a paused run that reacts to Stop before Resume, a failure region that leaves the wrong
// things behind (GO state, objects, end stamp), a failure outside the run that keeps half-made
// objects or leaves GO disabled, an unmapped file that is not replaced per run, and a hung
// slew or exposure that stalls the run, ends it, or leaves files that disagree.
#include <QtTest>

#include "engine/engine.h"
#include "engine/mapping.h"
#include "engine/rundriver.h"
#include "model/modelfile.h"
#include "enginerig.h"
#include "points/pointline.h"
#include "settings/keys.h"

using namespace sl;
using namespace sl::test;

namespace {

const QString kBanner31 = QString(31, u'-') + QStringLiteral("\r\n");
const QString kDash84 = QString(84, u'-') + QStringLiteral("\r\n");
const QString kUnmappedHeader = QStringLiteral("mapNum,Alt,Az,imgNumber,numStars,northAngle,RA,Dec,isMapped\r\n");
const QString kCancelled = QStringLiteral("\r\nMapping cancelled.\r\n");
const QString kPaused = QString(36, u'-') + QStringLiteral("\r\n    PAUSED\r\n") + QString(36, u'-') + QStringLiteral("\r\n");

QString banner(int pass) { return kBanner31 + QStringLiteral("Pass #") + QString::number(pass) + QStringLiteral("\r\n") + kBanner31; }
QString passHeader(int pass) { return kDash84 + QStringLiteral("Unmapped Points, Pass #") + QString::number(pass) + QStringLiteral("\r\n") + kDash84; }

// The status text of one position that point mapping maps (north angle check off).
QString mappedText(int mappedSoFar)
{
    return QStringLiteral("  Img #37:\r\n    Img ctr: RA=5.5123 Dec=30.2568\r\n    57 stars\r\n OK - mapped point #")
           + QString::number(mappedSoFar) + QStringLiteral("\r\n");
}

struct DriverRig : EngineRig {
    PointList points;
    LimitTable limits;
    Engine engine{env, points, limits, fake};

    DriverRig()
    {
        // The owner's settle timer tick: stops the timer and ends the wait.
        view.onSettleTick = [this] { st.settleWait = false; };
        env.live.binMode = QStringLiteral("1x1");
        env.live.imageScale = QStringLiteral("2");
        env.live.passes = QStringLiteral("1");
        env.live.settleTime = QStringLiteral("0");
        env.live.cancelTime = QStringLiteral("0600");
        view.goEnabled = false;  // the GO handler disabled it
    }
    void add(int row, double az, double alt, int number)
    {
        points.line(row) = makePointLine(number, az, alt);
        points.done(row) = false;
    }
    void at(int h, int m) { view.clock = QDateTime(QDate(2026, 12, 15), QTime(h, m)); }
    RunEnd run() { return runMapping(engine); }
    QString stamp() const { return generalDateTime(view.clock); }
    QString start() const { return QStringLiteral("Start: ") + stamp() + QStringLiteral("\r\nCancel time is set at ") + env.live.cancelTime + QStringLiteral("\r\n"); }
    QString end(bool complete = true) const
    {
        return (complete ? QStringLiteral("Mapping complete.\r\n") : QString()) + QStringLiteral("End: ") + stamp() + QStringLiteral("\r\n");
    }
    bool released() const
    {
        return !st.objTheSky && !st.objTele && !st.objCamera && fake.count("Telescope.Disconnect()") == 1
               && fake.count("Camera.AutoSavePrefix=") == 1;
    }
    int slews() const { return fake.callsStartingWith("Telescope.SlewToAzAlt").size(); }
    QStringList reportBoxes() const { return view.boxes.filter(QStringLiteral("An error occured. Details: ")); }
    void pressExit()
    {
        st.cancelFlag = true;
        st.closingFlag = true;
    }
};

// A point line whose azimuth field is no number.
QString badLine(int number)
{
    return QStringLiteral("Map #  ") + QString::number(number).leftJustified(15) + QStringLiteral("abc").rightJustified(11) + QString(6, u' ')
           + QStringLiteral("30.0000000").rightJustified(11);
}

} // namespace

class TestRunDriver : public QObject {
    Q_OBJECT
private slots:
    // One position in full: step order, caption by row counter, position number from the line,
    // the settle wait on the timer, the confirm prompt, the mapping and the pass summary.
    void onePosition()
    {
        DriverRig rig;
        rig.add(2, 90, 30, 17);
        rig.env.live.settleTime = QStringLiteral("3");
        rig.env.live.confirmOn = 1;
        bool inProgressSeen = false;
        rig.view.everyYield = [&] { inProgressSeen = inProgressSeen || rig.st.runInProgress; };

        QCOMPARE(rig.run(), RunEnd::Finished);

        QCOMPARE(rig.view.status, rig.start() + banner(1) + QStringLiteral("Position #17: Az=90  Alt=30") + mappedText(1)
                                      + QStringLiteral("End mapping pass 1.\r\nMapped 1 points.\r\n\r\n") + rig.end());
        QVERIFY(rig.file(kLogFile).endsWith(rig.view.status));
        QCOMPARE(rig.view.caption, QStringLiteral("Pt 3 - Starloom II"));
        QCOMPARE(rig.view.statusHeading, QStringLiteral("Status: Pass #1, 1 points mapped"));
        QCOMPARE(rig.view.lastSettleMs, 3000);
        QVERIFY(rig.view.messages.contains("Waiting 3 seconds for mount to settle."));
        QCOMPARE(rig.view.message, QString());
        QCOMPARE(rig.view.boxes, QStringList{"Click OK to take image at this location."});
        QVERIFY(rig.points.done(2));
        QVERIFY(rig.view.goEnabled);
        QVERIFY(rig.released());
        QVERIFY(inProgressSeen);
        QVERIFY(!rig.st.runInProgress);
        // RA/Dec read before and after the slew, then the camera.
        const QStringList tele = rig.fake.callsStartingWith("Telescope.");
        const int first = tele.indexOf("Telescope.GetRaDec()");
        QCOMPARE(tele.mid(first, 4), (QStringList{"Telescope.GetRaDec()", "Telescope.dRA", "Telescope.dDec", "Telescope.GetAzAlt()"}));
        const int slew = rig.fake.calls.lastIndexOf("Telescope.GetLastSlewError()");
        QCOMPARE(rig.fake.calls.mid(slew + 1, 4),
                 (QStringList{"Telescope.GetRaDec()", "Telescope.dRA", "Telescope.dDec", "Camera.BinX=1"}));
    }

    // All rows done: banners and pass headers only; row 5000 is never visited.
    void allDone()
    {
        DriverRig rig;
        rig.env.live.passes = QStringLiteral("2");
        rig.add(5000, 90, 30, 5000);
        QCOMPARE(rig.run(), RunEnd::Finished);
        QCOMPARE(rig.view.status, rig.start() + banner(1) + banner(2) + rig.end());
        QCOMPARE(rig.file(kUnmappedFile), kUnmappedHeader + passHeader(1) + passHeader(2));
        QCOMPARE(rig.slews(), 0);
        QVERIFY(!rig.points.done(5000));
        QCOMPARE(rig.view.statusHeading, QStringLiteral("Status"));
        QVERIFY(rig.view.goEnabled);
        QVERIFY(rig.released());
    }

    // A slew that always fails: reported in every pass, the row stays pending, nothing mapped,
    // no unmapped line (point mapping never ran).
    void slewAlwaysFails()
    {
        DriverRig rig;
        rig.env.live.passes = QStringLiteral("3");
        rig.add(0, 90, 30, 0);
        rig.fake.fail("Telescope.SlewToAzAlt", 5, "Slew failed");
        QCOMPARE(rig.run(), RunEnd::Finished);
        const QString entry = paneEntry(QStringLiteral("Slew failure Position #1"));
        QCOMPARE(rig.view.errors, entry + entry + entry);
        QCOMPARE(rig.view.errorHeading, QStringLiteral("Errors: 3"));
        QCOMPARE(rig.slews(), 3);
        QCOMPARE(rig.view.status.count("Position #0: Az=90  Alt=30"), 3);
        QVERIFY(!rig.view.status.contains("End mapping pass"));
        QVERIFY(rig.view.status.endsWith(rig.end()));
        QCOMPARE(rig.fake.count("Camera.takeImage()"), 0);
        QCOMPARE(rig.file(kUnmappedFile), kUnmappedHeader + passHeader(1) + passHeader(2) + passHeader(3));
        QVERIFY(!rig.points.done(0));
    }

    // A hung slew (position 0) and a hung exposure (position 1) in one run: each is aborted by
    // the guard at the limits stored for the run, reported as that position's slew or imaging
    // failure with the reason, and the run goes on; the next pass maps both. The CSV holds one
    // True record per mapped position and the unmapped file the position whose image failed.
    void hungDevicesSurvived()
    {
        DriverRig rig;
        rig.env.live.passes = QStringLiteral("2");
        rig.add(0, 90, 30, 0);
        rig.add(1, 100, 30, 1);
        rig.add(2, 110, 30, 2);
        keys::write(rig.store, keys::mySlewTimeout, QStringLiteral("60"));
        keys::write(rig.store, keys::myExposureMargin, QStringLiteral("30"));
        rig.env.live.exposure = QStringLiteral("5");
        rig.env.live.autoDark = 0;
        rig.view.msPerYield = 1000;
        rig.fake.hangingSlews = {1};      // position 0's first slew
        rig.fake.hangingExposures = {1};  // position 1's exposure

        QCOMPARE(rig.run(), RunEnd::Finished);

        QCOMPARE(rig.view.errors,
                 paneEntry(QStringLiteral("Slew failure Position #1\r\nError occurredWaiting for slew to complete.\r\nDetails: \r\n"
                                          "  ERROR #1460: The slew did not complete within 60 s; it was aborted."))
                     + paneEntry(QStringLiteral("Error taking image.\r\nError occurredWaiting for exposure to complete.\r\n"
                                                "Details: \r\n  ERROR #1460: The exposure did not complete within 35 s "
                                                "(5 s exposure + 30 s margin); it was aborted.")));
        QCOMPARE(rig.view.errorHeading, QStringLiteral("Errors: 2"));
        QCOMPARE(rig.fake.count("Telescope.Abort()"), 1);
        QCOMPARE(rig.fake.count("Camera.Abort()"), 1);
        QVERIFY(rig.view.status.startsWith(
            rig.start() + banner(1) + QStringLiteral("Position #0: Az=90  Alt=30Slewing error: timed out after 60 s; aborted.\r\n")
            + QStringLiteral("Position #1: Az=100  Alt=30  Exposure timed out after 35 s; aborted.\r\n  Img #37:  ERROR - not mapped\r\n")
            + QStringLiteral("Position #2: Az=110  Alt=30") + mappedText(1) + QStringLiteral("End mapping pass 1.\r\n")));
        QVERIFY(rig.view.status.endsWith(QStringLiteral("Mapped 3 points.\r\n\r\n") + rig.end()));
        QVERIFY(rig.file(kLogFile).endsWith(rig.view.status));
        QVERIFY(rig.points.done(0) && rig.points.done(1) && rig.points.done(2));

        QStringList mapNums;
        for (const QString& rec : rig.file(kCsvFile).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            QVERIFY(rec.endsWith(QStringLiteral(",True")));
            mapNums << rec.section(u',', 0, 0);
        }
        QCOMPARE(mapNums, (QStringList{"2", "0", "1"}));
        QCOMPARE(rig.file(kUnmappedFile), kUnmappedHeader + passHeader(1) + rig.points.line(1) + QStringLiteral("\r\n") + passHeader(2));
        QVERIFY(rig.view.goEnabled);
        QVERIFY(rig.released());
    }

    // A backend that can no longer work (the INDI server away for longer than ReconnectFor) ends
    // the run with its reason and the end stamp; every object is dropped, the dome and weather
    // object too, and GO is enabled: the next run starts with objects of its own.
    void backendEndingEndsTheRun()
    {
        DriverRig rig;
        rig.add(0, 90, 30, 0);
        rig.add(1, 100, 30, 1);
        struct Calm : automation::Conditions {
            void Connect() override {}
            void Disconnect() override {}
            automation::DomeState dome() override { return {}; }
            void followMount() override {}
            std::string unsafeReason() override { return {}; }
            double seconds() override { return 0; }
            void idleUntil(double) override {}
            void stopTracking() override {}
            void park() override {}
            void unpark() override {}
        };
        std::weak_ptr<automation::Conditions> made;
        rig.fake.makeConditions = [&] {
            auto c = std::make_shared<Calm>();
            made = c;
            return c;
        };
        const std::string why = "The INDI server h:1 has been away for more than 20 s (refused); the run cannot go on.";
        rig.view.everyYield = [&] {
            if (rig.fake.count("Telescope.GetLastSlewError()") > 0)
                rig.fake.ending = why;
        };
        QCOMPARE(rig.run(), RunEnd::Failed);
        QCOMPARE(rig.reportBoxes().size(), 1);
        QVERIFY2(rig.view.status.endsWith(QStringLiteral("\r\n") + QString::fromStdString(why) + QStringLiteral("\r\n") + rig.end(false)),
                 qPrintable(rig.view.status));
        QVERIFY(rig.file(kLogFile).endsWith(rig.view.status));
        QVERIFY(rig.view.goEnabled);
        QVERIFY(!rig.st.objTheSky && !rig.st.objTele && !rig.st.objCamera && !rig.st.objConditions);
        QVERIFY(made.expired());

        // The next GO starts and works with new objects.
        rig.fake.ending.clear();
        rig.view.everyYield = nullptr;
        rig.view.goEnabled = false;
        QCOMPARE(rig.run(), RunEnd::Finished);
        QVERIFY(rig.points.done(0) && rig.points.done(1));
        QVERIFY(rig.view.goEnabled);
    }

    // Out of bounds: " - SKIP", no slew, no wait, no mapping, the prompt still shown, done.
    // The position in bounds gets its status line ended by the bounds check.
    void outOfBounds()
    {
        DriverRig rig;
        rig.limits.limitsActive = true;
        rig.limits.azLowLimit = 10;
        rig.limits.azHighLimit = 350;
        rig.add(0, 5, 45, 0);
        rig.add(1, 90, 45, 1);
        rig.env.live.settleTime = QStringLiteral("4");
        rig.env.live.confirmOn = 1;
        QCOMPARE(rig.run(), RunEnd::Finished);
        QVERIFY(rig.view.status.contains("Position #0: Az=5  Alt=45 - SKIP\r\nPosition #1: Az=90  Alt=45\r\n  Img #37:"));
        QCOMPARE(rig.slews(), 2);  // position 1 only: a slew and its settling slew
        QCOMPARE(rig.fake.callsStartingWith("Telescope.SlewToAzAlt(90,").size(), 2);
        QCOMPARE(rig.fake.count("Camera.takeImage()"), 1);
        QCOMPARE(rig.view.messages.count("Waiting 4 seconds for mount to settle."), 1);
        QCOMPARE(rig.view.boxes.count("Click OK to take image at this location."), 2);
        // 2 + 2 around the slews, 1 before AutoMap (whose answer the pointing-model record reads too)
        QCOMPARE(rig.fake.count("Telescope.GetRaDec()"), 5);
        QVERIFY(rig.points.done(0));
        QVERIFY(rig.points.done(1));
    }

    // The settle time text: row 0 in bounds, row 1 out of bounds.
    void settleTime_data()
    {
        QTest::addColumn<QString>("settle");
        QTest::addColumn<bool>("slewFails");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("times");
        QTest::addColumn<int>("timerMs");
        QTest::newRow("0") << "0" << false << "Settling time invalid; zero used." << 1 << -1;
        QTest::newRow("-3") << "-3" << false << "Settling time invalid; zero used." << 1 << -1;
        QTest::newRow("0.4 rounds to 0") << "0.4" << false << "Settling time invalid; zero used." << 1 << -1;
        QTest::newRow("not a number") << "soon" << false << "Non-numeric settling time; zero will be used." << 2 << -1;
        QTest::newRow("2.5: 2 whole, timer on the text") << "2.5" << false << "Waiting 2 seconds for mount to settle." << 1 << 2500;
        QTest::newRow("failed slew still waits") << "3" << true << "Waiting 3 seconds for mount to settle." << 1 << 3000;
    }
    void settleTime()
    {
        QFETCH(QString, settle);
        QFETCH(bool, slewFails);
        QFETCH(QString, message);
        QFETCH(int, times);
        QFETCH(int, timerMs);
        DriverRig rig;
        rig.limits.limitsActive = true;
        rig.limits.azLowLimit = 10;
        rig.limits.azHighLimit = 350;
        rig.add(0, 90, 45, 0);
        rig.add(1, 5, 45, 1);
        rig.env.live.settleTime = settle;
        if (slewFails)
            rig.fake.fail("Telescope.SlewToAzAlt", 5, "Slew failed");
        QCOMPARE(rig.run(), RunEnd::Finished);
        QCOMPARE(rig.view.messages.count(message), times);
        QCOMPARE(rig.view.lastSettleMs, timerMs);
        QVERIFY(!rig.st.settleWait);
        QCOMPARE(rig.points.done(0), !slewFails);
    }

    // The cancel time rule, tested at every row (done or not) after the position.
    void cancelTime_data()
    {
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<bool>("stops");
        QTest::newRow("0600 at 05:59") << "0600" << 5 << 59 << false;
        QTest::newRow("0600 at 06:01") << "0600" << 6 << 1 << true;
        QTest::newRow("0600 at 23:30 (evening before)") << "0600" << 23 << 30 << false;
        QTest::newRow("2300 at 23:01") << "2300" << 23 << 1 << true;
        QTest::newRow("2300 at 01:00 (after midnight)") << "2300" << 1 << 0 << true;
        QTest::newRow("2300 at 22:00") << "2300" << 22 << 0 << false;
        QTest::newRow("1000 started at 22:00") << "1000" << 22 << 0 << true;
        QTest::newRow("0600 at 06:00 (not later)") << "0600" << 6 << 0 << false;
        // Not plain digits: read by the regional number rules.
        QTest::newRow("2300 and a blank at 23:01") << "2300 " << 23 << 1 << true;
        QTest::newRow("2300 and a blank at 22:59") << "2300 " << 22 << 59 << false;
    }
    void cancelTime()
    {
        QFETCH(QString, cancel);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(bool, stops);
        DriverRig rig;
        rig.at(hour, minute);
        rig.env.live.cancelTime = cancel;
        rig.add(0, 90, 30, 0);
        rig.add(1, 100, 30, 1);
        QCOMPARE(rig.run(), RunEnd::Finished);
        const QString now = QStringLiteral("%1%2").arg(hour, 2, 10, QChar(u'0')).arg(minute, 2, 10, QChar(u'0'));
        if (stops) {
            QVERIFY(rig.view.status.endsWith(QStringLiteral(" OK - mapped point #1\r\nCurrent time (") + now
                                             + QStringLiteral(") is later than cancel time (") + cancel + QStringLiteral(")\r\n")
                                             + kCancelled + rig.end(false)));
            QVERIFY(!rig.view.status.contains("Position #1:"));
            QVERIFY(rig.st.cancelFlag);
        } else {
            QVERIFY(rig.view.status.endsWith(QStringLiteral("Mapped 2 points.\r\n\r\n") + rig.end()));
        }
        QVERIFY(rig.points.done(0));
        QVERIFY(rig.view.goEnabled);
        QVERIFY(rig.released());
    }

    // A stored cancel time that is a number but names no hour of the day would end a morning's run
    // at its first position ("later than cancel time (2599)" at 09:00): no run starts, and the box
    // says why. (A minute past 59, "0999", orders after its hour's minutes and runs.)
    void cancelTimeNoTimeOfDay_data()
    {
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("why");
        QTest::newRow("2599") << "2599" << "\"2599\" has no hour 25.";
        QTest::newRow("2400") << "2400" << "\"2400\" has no hour 24.";
        QTest::newRow("600") << "600" << "\"600\" is not four digits.";
    }
    void cancelTimeNoTimeOfDay()
    {
        QFETCH(QString, cancel);
        QFETCH(QString, why);
        DriverRig rig;
        rig.at(9, 0);
        rig.env.live.cancelTime = cancel;
        rig.add(0, 90, 30, 0);
        QCOMPARE(rig.run(), RunEnd::NotStarted);
        QCOMPARE(rig.view.boxes.size(), 1);
        QVERIFY2(rig.view.boxes[0].contains(why) && rig.view.boxes[0].contains("No run was started"),
                 qPrintable(rig.view.boxes[0]));
        QCOMPARE(rig.slews(), 0);
        QVERIFY(!rig.points.done(0));
        QVERIFY(rig.view.goEnabled);
        QVERIFY(!rig.view.status.contains("later than cancel time"));
    }

    // Stop in the settle wait: cancelled, the timer stopped, end stamp without "Mapping complete."
    void stopInSettleWait()
    {
        DriverRig rig;
        rig.add(0, 90, 30, 0);
        rig.env.live.settleTime = QStringLiteral("30");
        rig.view.autoTickSettle = false;  // the timer never ticks by itself
        int waitYields = 0;
        rig.view.everyYield = [&] {
            if (rig.st.settleWait && ++waitYields == 3)
                rig.st.cancelFlag = true;  // Stop
        };
        QCOMPARE(rig.run(), RunEnd::Finished);
        QVERIFY(rig.view.status.endsWith(QStringLiteral("Position #0: Az=90  Alt=30") + kCancelled + rig.end(false)));
        QVERIFY(!rig.view.settleTimerRunning);
        QVERIFY(!rig.st.settleWait);
        QCOMPARE(rig.fake.count("Camera.takeImage()"), 0);
        QVERIFY(!rig.points.done(0));
        QVERIFY(rig.view.goEnabled);
        QVERIFY(rig.released());
    }

    // Exit during a run or while paused: no further output of any kind, GO untouched; the
    // session is still closed.
    void exitPressed_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("in the settle wait") << false;
        QTest::newRow("while paused") << true;
    }
    void exitPressed()
    {
        QFETCH(bool, paused);
        DriverRig rig;
        rig.add(0, 90, 30, 0);
        rig.add(1, 100, 30, 1);
        rig.env.live.settleTime = QStringLiteral("30");
        rig.view.autoTickSettle = false;
        rig.st.pauseFlag = paused;  // a run started while paused pauses at its first row
        QString status, log, caption, heading, message;
        bool exited = false;
        int pauseYields = 0;  // the first one is inside the banner's own status call
        rig.view.everyYield = [&] {
            if (exited || !(paused ? rig.view.status.endsWith(kPaused) && ++pauseYields == 2 : rig.st.settleWait))
                return;
            exited = true;
            rig.pressExit();
            status = rig.view.status;
            log = rig.file(kLogFile);
            caption = rig.view.caption;
            heading = rig.view.statusHeading;
            message = rig.view.message;
        };
        QCOMPARE(rig.run(), RunEnd::Finished);
        QVERIFY(exited);
        QCOMPARE(rig.view.status, status);
        QCOMPARE(rig.file(kLogFile), log);
        QCOMPARE(rig.view.caption, caption);
        QCOMPARE(rig.view.statusHeading, heading);
        QCOMPARE(rig.view.message, message);
        QVERIFY(!rig.view.goEnabled);
        QCOMPARE(rig.slews(), paused ? 0 : 2);
        QVERIFY(rig.released());
    }

    // Pause takes effect at the next row; Stop while paused acts only after Resume, and the run
    // goes on with the row at which it paused.
    void pauseStopResume()
    {
        DriverRig rig;
        rig.add(0, 90, 30, 0);
        rig.add(1, 100, 30, 1);
        int pausedYields = 0;
        rig.view.everyYield = [&] {
            if (!rig.st.pauseFlag && rig.st.mappedCount == 1 && pausedYields == 0)
                rig.st.pauseFlag = true;  // Pause, during position 0
            if (rig.st.pauseFlag && rig.view.status.endsWith(kPaused)) {
                ++pausedYields;
                if (pausedYields == 2)
                    rig.st.cancelFlag = true;  // Stop while paused
                if (pausedYields == 5)
                    rig.st.pauseFlag = false;  // Resume
            }
        };
        QCOMPARE(rig.run(), RunEnd::Finished);
        QCOMPARE(pausedYields, 5);
        QVERIFY(rig.view.messages.contains("Paused; click Resume button to continue."));
        QVERIFY(rig.view.status.endsWith(QStringLiteral(" OK - mapped point #1\r\n") + kPaused + QStringLiteral("Position #1: ")
                                         + kCancelled + rig.end(false)));
        QCOMPARE(rig.view.caption, QStringLiteral("Pt 2 - Starloom II"));
        QCOMPARE(rig.slews(), 2);
        QVERIFY(rig.points.done(0));
        QVERIFY(!rig.points.done(1));
    }

    // A paused run that is resumed maps the row at which it paused.
    void resumeGoesOn()
    {
        DriverRig rig;
        rig.add(0, 90, 30, 0);
        rig.st.pauseFlag = true;
        int pausedYields = 0;
        rig.view.everyYield = [&] {
            if (rig.st.pauseFlag && rig.view.status.endsWith(kPaused) && ++pausedYields == 3)
                rig.st.pauseFlag = false;
        };
        QCOMPARE(rig.run(), RunEnd::Finished);
        QVERIFY(rig.view.status.startsWith(rig.start() + banner(1) + kPaused + QStringLiteral("Position #0: ")));
        QVERIFY(rig.view.status.endsWith(rig.end()));
        QVERIFY(rig.points.done(0));
    }

    // Stop seen after point mapping: a position the planetarium has mapped is done (mapping it
    // again would add it to the model twice); one whose mapping the Stop cut short stays pending.
    void stopAfterMapping_data()
    {
        QTest::addColumn<bool>("whileExposing");
        QTest::addColumn<bool>("done");
        QTest::newRow("mapped, then Stop") << false << true;
        QTest::newRow("Stop while exposing") << true << false;
    }
    void stopAfterMapping()
    {
        QFETCH(bool, whileExposing);
        QFETCH(bool, done);
        DriverRig rig;
        rig.add(0, 90, 30, 0);
        rig.add(1, 100, 30, 1);
        if (whileExposing)
            rig.fake.exposureComplete = {0, 0, 0, 0};
        rig.view.everyYield = [&] {
            if (whileExposing ? rig.fake.calls.contains("Camera.takeImage()") : rig.st.mappedCount > 0)
                rig.st.cancelFlag = true;
        };
        QCOMPARE(rig.run(), RunEnd::Finished);
        QCOMPARE(rig.points.done(0), done);
        QCOMPARE(rig.st.mappedCount, done ? 1.0 : 0.0);
        QVERIFY(!rig.view.status.contains("Position #1:"));
        QVERIFY(rig.view.status.endsWith(kCancelled + rig.end(false)));
    }

    // Stop while the image is being solved: the solve gives up, and that is the Stop, not a
    // failed position (no error, no "insufficient stars"); the position stays pending.
    void stopDuringSolve()
    {
        DriverRig rig;
        rig.add(0, 90, 30, 0);
        rig.fake.onCall = [&](const QString& call) {
            if (call.startsWith(QStringLiteral("Image.InsertWCS")))
                rig.st.cancel(CancelCause::Stop);
        };
        rig.fake.fail(QStringLiteral("Image.InsertWCS"), -2147204115, QStringLiteral("No astrometric solution found: stopped."));
        QCOMPARE(rig.run(), RunEnd::Finished);
        QCOMPARE(rig.view.errors, QString());
        QVERIFY(!rig.points.done(0));
        QCOMPARE(rig.st.mappedCount, 0.0);
        QVERIFY2(rig.view.status.endsWith(kCancelled + rig.end(false)), qPrintable(rig.view.status));
    }

    // Ending on a known model with a pointing-model file that cannot be read: said in the
    // status pane, and the run maps its list.
    void unreadableModelFileSaid()
    {
        DriverRig rig;
        rig.add(0, 90, 30, 0);
        rig.env.live.modelKnownActive = 1;
        rig.env.live.modelKnownArcsec = QStringLiteral("5");
        QVERIFY(QDir().mkpath(rig.dir.path() + QStringLiteral("/") + QString::fromLatin1(model::kModelFile)));  // no file to read
        QCOMPARE(rig.run(), RunEnd::Finished);
        QVERIFY2(rig.view.status.contains(QStringLiteral("cannot be read (ERROR #53")), qPrintable(rig.view.status));
        QVERIFY(rig.points.done(0));
    }

    // The failure regions and what each leaves behind.
    void failureRegions_data()
    {
        QTest::addColumn<int>("scenario");
        QTest::addColumn<QString>("errorPane");  // the whole error pane
        QTest::addColumn<QString>("box");        // text the one report box contains; empty: no box
        QTest::addColumn<bool>("goEnabled");
        QTest::addColumn<bool>("released");
        QTest::addColumn<bool>("endStamp");
        QTest::addColumn<int>("result");
        const int finished = int(RunEnd::Finished), failed = int(RunEnd::Failed);
        const QString slew = paneEntry(QStringLiteral("Slew failure Position #1"));
        QTest::newRow("run start: unmapped file cannot be replaced")
            << 0 << QString() << "ERROR #70: Permission denied" << false << true << false << failed;
        QTest::newRow("run start: cancel time at a done row")
            << 1 << QString() << "ERROR #13: Type mismatch\r\nContext: Checking cancel time." << false << true << false << failed;
        QTest::newRow("coordinates") << 2 << paneEntry(QStringLiteral("Bad coordinates Position #1")) << QString() << true << true
                                     << true << finished;
        QTest::newRow("coordinates, limits active")
            << 3 << paneEntry(QStringLiteral("Bad coordinates Position #1")) << QString() << true << true << true << finished;
        QTest::newRow("mount: six reads fail") << 4 << slew + slew + slew + slew + slew + slew << QString() << true << true << true
                                               << finished;
        QTest::newRow("everywhere else: settle wait")
            << 5 << QString() << "ERROR #57: Device I/O error\r\nContext: Waiting for mount to settle." << false << false << false << failed;
        QTest::newRow("everywhere else: cancel time after a position")
            << 6 << QString() << "ERROR #13: Type mismatch\r\nContext: Checking cancel time." << false << false << false << failed;
        QTest::newRow("everywhere else: empty cancel time after a position")
            << 7 << QString() << "ERROR #13: Type mismatch\r\nContext: Checking cancel time." << false << false << false << failed;
    }
    void failureRegions()
    {
        QFETCH(int, scenario);
        QFETCH(QString, errorPane);
        QFETCH(QString, box);
        QFETCH(bool, goEnabled);
        QFETCH(bool, released);
        QFETCH(bool, endStamp);
        QFETCH(int, result);
        DriverRig rig;
        rig.at(22, 0);
        switch (scenario) {
        case 0:
            rig.add(0, 90, 30, 0);
            QVERIFY(QDir(rig.dir.path()).mkdir(kUnmappedFile));  // a folder in the file's place
            break;
        case 1:
            rig.env.live.cancelTime = QStringLiteral("late");
            break;
        case 2:
        case 3:
            rig.points.line(0) = badLine(0);
            rig.points.done(0) = false;
            rig.limits.limitsActive = scenario == 3;
            break;
        case 4:
            rig.add(0, 90, 30, 0);
            rig.fake.fail("Telescope.GetRaDec", 91, "Telescope not connected");
            rig.fake.fail("Telescope.dRA", 91, "Telescope not connected");
            rig.fake.fail("Telescope.dDec", 91, "Telescope not connected");
            break;
        case 5:
            rig.add(0, 90, 30, 0);
            rig.env.live.settleTime = QStringLiteral("5");
            rig.view.autoTickSettle = false;
            rig.view.everyYield = [&] {
                if (rig.st.settleWait)
                    err::raise(err::DeviceIOError);
            };
            break;
        case 6:
        case 7:
            rig.add(0, 90, 30, 0);
            rig.env.live.cancelTime = scenario == 6 ? QStringLiteral("late") : QString();
            break;
        }

        QCOMPARE(int(rig.run()), result);

        QCOMPARE(rig.view.errors, errorPane);
        const QStringList boxes = rig.reportBoxes();
        QCOMPARE(boxes.size(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty())
            QVERIFY2(boxes[0].contains(box), qPrintable(boxes[0]));
        QCOMPARE(rig.view.goEnabled, goEnabled);
        QCOMPARE(rig.released(), released);
        if (!released)
            QVERIFY(rig.st.objTheSky && rig.st.objTele && rig.st.objCamera);
        QCOMPARE(rig.view.status.contains("End: "), endStamp);
        QVERIFY(!rig.st.runInProgress);
        if (scenario >= 2 && scenario <= 4) {
            // The position is neither slewed nor mapped and stays pending.
            QCOMPARE(rig.slews(), 0);
            QCOMPARE(rig.fake.count("Camera.takeImage()"), 0);
            QVERIFY(!rig.points.done(0));
            QVERIFY(rig.view.status.contains(scenario == 3 ? QStringLiteral("Position #0: \r\n") : QStringLiteral("Position #0: ")));
        }
    }

    // Failures outside the trapped part: reported once, GO enabled again, no object kept (also
    // none left from an earlier run), and the run never calls a missing object.
    void outsideFailures_data()
    {
        QTest::addColumn<QString>("passes");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("result");
        const int notStarted = int(RunEnd::NotStarted);
        QTest::newRow("Passes not a number")
            << "three" << QString() << "  ERROR #13: Type mismatch\r\nContext: Attempting to read number of passes." << notStarted;
        QTest::newRow("planetarium not created")
            << "1" << "create TheSky.RASCOMTheSky"
            << "  ERROR #429: ActiveX component can't create object\r\nContext: Creating automation objects." << notStarted;
        QTest::newRow("telescope not created")
            << "1" << "create TheSky.RASCOMTele"
            << "  ERROR #429: ActiveX component can't create object\r\nContext: Creating automation objects." << notStarted;
        QTest::newRow("camera not created: the release fails")
            << "1" << "create CCDSoft.Camera"
            << "  ERROR #91: Object variable or With block variable not set\r\nContext: Releasing automation objects."
            << int(RunEnd::Finished);
    }
    void outsideFailures()
    {
        QFETCH(QString, passes);
        QFETCH(QString, failing);
        QFETCH(QString, box);
        QFETCH(int, result);
        DriverRig rig;
        rig.add(0, 90, 30, 0);
        rig.holdObjects();  // objects an earlier failed run left behind
        rig.env.live.passes = passes;
        if (!failing.isEmpty())
            rig.fake.fail(failing, 429, "ActiveX component can't create object");
        QCOMPARE(int(rig.run()), result);
        const QStringList boxes = rig.reportBoxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].endsWith(box), qPrintable(boxes[0]));
        QVERIFY(rig.view.goEnabled);
        QVERIFY(!rig.st.objTheSky && !rig.st.objTele && !rig.st.objCamera);
        QVERIFY(!rig.st.runInProgress);
        if (result == int(RunEnd::Finished)) {
            // The missing camera shows up as a failure of the position, not as a crash.
            QVERIFY2(rig.view.errors.startsWith("Error taking image.") && rig.view.errors.contains("ERROR #91"), qPrintable(rig.view.errors));
            QVERIFY(!rig.points.done(0));
            QVERIFY(rig.view.status.endsWith(rig.end()));
        } else {
            QCOMPARE(rig.slews(), 0);
        }
    }

    // The unmapped file: replaced at every run, one header per pass, the refused positions'
    // lines under the pass in which they failed; without its folder nothing is written.
    void unmappedFile()
    {
        DriverRig rig;
        rig.add(0, 90, 30, 0);
        rig.add(1, 100, 30, 1);
        rig.env.live.passes = QStringLiteral("2");
        rig.fake.fail("Image.InsertWCS", kNoSolutionError, "No solution", 1);  // position 0, pass 1
        QCOMPARE(rig.run(), RunEnd::Finished);
        const QString line0 = rig.points.line(0) + QStringLiteral("\r\n");
        QCOMPARE(rig.file(kUnmappedFile), kUnmappedHeader + passHeader(1) + line0 + passHeader(2));
        QVERIFY(rig.points.done(0));
        QCOMPARE(rig.view.statusHeading, QStringLiteral("Status: Pass #2, 2 points mapped"));
        QVERIFY(rig.view.status.contains("End mapping pass 1.\r\nMapped 1 points.\r\n\r\n"));
        QVERIFY(rig.view.status.contains("End mapping pass 2.\r\nMapped 2 points.\r\n\r\n"));

        // A second run over the same list: only pending rows (none), the file started afresh.
        rig.env.live.passes = QStringLiteral("1");
        rig.view.goEnabled = false;
        QCOMPARE(rig.run(), RunEnd::Finished);
        QCOMPARE(rig.file(kUnmappedFile), kUnmappedHeader + passHeader(1));
        QCOMPARE(rig.fake.count("Camera.takeImage()"), 3);

        // No unmapped folder: no file, no headers; the failed position reports its own message.
        rig.points.done(1) = false;
        rig.fake.fail("Image.InsertWCS", kNoSolutionError, "No solution", 1);
        rig.st.unmappedFolder = rig.dir.path() + QStringLiteral("/missing/");
        QVERIFY(QFile::remove(rig.dir.path() + QStringLiteral("/") + kUnmappedFile));
        QCOMPARE(rig.run(), RunEnd::Finished);
        QVERIFY(!rig.fileExists(kUnmappedFile));
        QVERIFY(!QFile::exists(rig.st.unmappedFolder + kUnmappedFile));
        QVERIFY(rig.view.messages.contains("Path for saving unmapped points log file is invalid."));
        QVERIFY(rig.view.status.endsWith(rig.end()));
    }
};

QTEST_GUILESS_MAIN(TestRunDriver)
#include "test_rundriver.moc"
