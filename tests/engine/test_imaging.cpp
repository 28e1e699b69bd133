// Imaging. Faults guarded against: a subframe rectangle off by one pixel (halves not to even),
// a rectangle in binned pixels, binning not restored, a subframe on a camera whose stored
// switch is off, an exposure not aborted (or aborted twice) on Stop, a failure text naming the
// wrong step, a hung exposure waited for for ever or a long one (autodark doubles it) aborted by
// the guard.
#include <QtTest>
#include <cmath>

#include "engine/imaging.h"
#include "enginerig.h"
#include "settings/keys.h"

using namespace sl;
using namespace sl::test;

class TestImaging : public QObject {
    Q_OBJECT
private slots:
    void subframe_data()
    {
        QTest::addColumn<QString>("allow");  // stored "myAllowSubFrames"
        QTest::addColumn<QString>("size");   // Half, Qtr, Cust
        QTest::addColumn<int>("bin");
        QTest::addColumn<QStringList>("subframeCalls");
        const QStringList half{"Camera.Subframe=True", "Camera.SubframeLeft=382", "Camera.SubframeTop=255", "Camera.SubframeLeft",
                               "Camera.SubframeRight=1147", "Camera.SubframeTop", "Camera.SubframeBottom=765"};
        const QStringList qtr{"Camera.Subframe=True", "Camera.SubframeLeft=574", "Camera.SubframeTop=382", "Camera.SubframeLeft",
                              "Camera.SubframeRight=956", "Camera.SubframeTop", "Camera.SubframeBottom=637"};
        QTest::newRow("Half") << "1" << "Half" << 1 << half;
        QTest::newRow("Qtr") << "1" << "Qtr" << 1 << qtr;
        QTest::newRow("Half at 2x2 is unbinned") << "1" << "Half" << 2 << half;
        QTest::newRow("Qtr at 3x3 is unbinned") << "-1" << "Qtr" << 3 << qtr;
        QTest::newRow("Cust") << "1" << "Cust" << 2 << QStringList{"Camera.Subframe=True"};
        QTest::newRow("allow 0") << "0" << "Half" << 1 << QStringList{"Camera.Subframe=False"};
        QTest::newRow("allow 0, Cust") << "0" << "Cust" << 1 << QStringList{"Camera.Subframe=False"};
    }
    void subframe()
    {
        QFETCH(QString, allow);
        QFETCH(QString, size);
        QFETCH(int, bin);
        QFETCH(QStringList, subframeCalls);
        EngineRig rig;
        rig.holdObjects();
        keys::write(rig.store, keys::myAllowSubFrames, allow);
        rig.env.live.optHalf = size == "Half";
        rig.env.live.optQtr = size == "Qtr";
        rig.env.live.optCust = size == "Cust";
        rig.st.binning = static_cast<std::int16_t>(bin);
        captureImage(rig.env, rig.fake);
        QVERIFY(!rig.st.errorFlag);
        QCOMPARE(rig.fake.callsStartingWith("Camera.Subframe"), subframeCalls);
        // The binning of the exposure is the one captureImage set, on both axes.
        QCOMPARE(rig.fake.binX, bin);
        QCOMPARE(rig.fake.binY, bin);
        if (size == "Cust" || allow == "0")
            QCOMPARE(rig.fake.callsStartingWith("Camera.BinX=").size(), 1);
    }

    void fullSequence()
    {
        EngineRig rig;
        rig.holdObjects();
        rig.st.binning = 2;
        rig.st.exposureTime = 12.5;
        rig.fake.exposureComplete = {0, 0, 1};
        captureImage(rig.env, rig.fake);
        QCOMPARE(rig.fake.calls, (QStringList{"Camera.BinX=2", "Camera.BinY=2", "Camera.ExposureTime=12.5", "Camera.Subframe=False",
                                              "Camera.takeImage()", "Camera.IsExposureComplete", "Camera.ExposureStatus",
                                              "Camera.IsExposureComplete", "Camera.ExposureStatus", "Camera.IsExposureComplete"}));
        QCOMPARE(rig.view.messages, (QStringList{"Imaging...", "Exposing: 3 s left", "Exposing: 3 s left"}));
        QCOMPARE(rig.view.yieldsSoFar, 2);
        QVERIFY(!rig.st.errorFlag);
        QVERIFY(rig.view.status.isEmpty());
    }

    void st6Resize()
    {
        EngineRig rig;
        rig.holdObjects();
        rig.env.live.st6Resize = 1;
        captureImage(rig.env, rig.fake);
        QCOMPARE(rig.fake.calls.mid(rig.fake.calls.indexOf("Camera.IsExposureComplete") + 1),
                 (QStringList{"create CCDSoft.Image", "Image.AttachToActiveImager()", "Image.Resize(319,242)", "Image.Save()"}));
    }

    // Stop during the wait: "Image cancelled.", one Abort, errorFlag unchanged, no resampling.
    void stopDuringExposure()
    {
        EngineRig rig;
        rig.holdObjects();
        rig.env.live.st6Resize = 1;
        rig.fake.exposureComplete = {0, 0, 0, 0};
        rig.view.atYield(2, [&] { rig.st.cancelFlag = true; });
        captureImage(rig.env, rig.fake);
        QCOMPARE(rig.view.status, QStringLiteral("\r\nImage cancelled.\r\n"));
        QCOMPARE(rig.fake.count("Camera.Abort()"), 1);
        QCOMPARE(rig.fake.calls.last(), QStringLiteral("Camera.Abort()"));
        QVERIFY(rig.fake.callsStartingWith("Image.").isEmpty());
        QVERIFY(rig.st.cancelFlag);
        QVERIFY(!rig.st.errorFlag);
    }

    // One failure text, naming the step under way; an exposure already started is not aborted.
    void failure_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("storedAllow");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("error");
        QTest::newRow("takeImage") << "Camera.takeImage" << "0" << "Take image method" << "-2147418113: Camera not ready";
        QTest::newRow("binning") << "Camera.BinX=" << "0" << "Taking an image." << "-2147418113: Camera not ready";
        QTest::newRow("subframe") << "Camera.WidthInPixels" << "1" << "Taking an image." << "-2147418113: Camera not ready";
        QTest::newRow("stored switch not a number") << "" << "yes" << "Taking an image." << "13: Type mismatch";
        QTest::newRow("wait") << "Camera.IsExposureComplete" << "0" << "Waiting for exposure to complete."
                              << "-2147418113: Camera not ready";
        QTest::newRow("attach") << "create CCDSoft.Image" << "0" << "Attaching to active image, ST-6 resize."
                                << "-2147418113: Camera not ready";
        QTest::newRow("resize") << "Image.Save" << "0" << "Resizing active image, ST-6 resize." << "-2147418113: Camera not ready";
    }
    void failure()
    {
        QFETCH(QString, member);
        QFETCH(QString, storedAllow);
        QFETCH(QString, context);
        QFETCH(QString, error);
        EngineRig rig;
        rig.holdObjects();
        rig.env.live.st6Resize = 1;
        keys::write(rig.store, keys::myAllowSubFrames, storedAllow);
        if (!member.isEmpty())
            rig.fake.fail(member, -2147418113, "Camera not ready");
        captureImage(rig.env, rig.fake);
        QVERIFY(rig.st.errorFlag);
        QCOMPARE(rig.view.errors, paneEntry(QStringLiteral("Error taking image.\r\nError occurred") + context
                                            + QStringLiteral("\r\nDetails: \r\n  ERROR #") + error));
        QCOMPARE(rig.fake.count("Camera.Abort()"), 0);
        QCOMPARE(rig.view.errorHeading, QStringLiteral("Errors: 1"));
    }

    // The guard: an exposure still running its length (twice with autodark) plus the margin
    // after it began is aborted once and reported as an imaging failure with the reason; an
    // exposure that ends before that is left alone.
    void guard_data()
    {
        QTest::addColumn<double>("exposure");
        QTest::addColumn<int>("autoDark");  // 2: asked for, but the camera takes no dark frame (INDI)
        QTest::addColumn<double>("margin");
        QTest::addColumn<int>("cycles");  // 1 s wait cycles until complete; -1 hangs
        QTest::addColumn<QString>("reason");  // empty: no timeout
        QTest::newRow("hung, no autodark") << 10.0 << 0 << 120.0 << -1
                                           << "within 130 s (10 s exposure + 120 s margin)";
        QTest::newRow("hung, autodark") << 10.0 << 1 << 120.0 << -1
                                        << "within 140 s (10 s exposure and 10 s autodark frame + 120 s margin)";
        QTest::newRow("hung, autodark asked of a camera that takes none")
            << 2.0 << 2 << 120.0 << -1 << "within 122 s (2 s exposure + 120 s margin)";
        QTest::newRow("hung, fractions") << 2.5 << 0 << 0.5 << -1 << "within 3 s (2.5 s exposure + 0.5 s margin)";
        QTest::newRow("long autodark exposure within its limit") << 300.0 << 1 << 120.0 << 700 << "";
        QTest::newRow("ends one cycle before the limit") << 10.0 << 0 << 120.0 << 129 << "";
    }
    void guard()
    {
        QFETCH(double, exposure);
        QFETCH(int, autoDark);
        QFETCH(double, margin);
        QFETCH(int, cycles);
        QFETCH(QString, reason);
        EngineRig rig;
        rig.holdObjects();
        rig.st.exposureTime = exposure;
        rig.st.exposureMargin = margin;
        rig.env.live.autoDark = autoDark ? 1 : 0;
        rig.fake.darkFrames = autoDark != 2;
        rig.env.live.st6Resize = 1;
        rig.view.msPerYield = 1000;
        if (cycles < 0)
            rig.fake.hangingExposures = {1};
        else
            rig.fake.exposureComplete.assign(std::size_t(cycles), 0);
        captureImage(rig.env, rig.fake);

        if (reason.isEmpty()) {
            QVERIFY(!rig.st.errorFlag);
            QCOMPARE(rig.fake.count("Camera.Abort()"), 0);
            QCOMPARE(rig.view.monotonic, std::int64_t(1000 * cycles));
            QCOMPARE(rig.fake.count("Image.Resize(319,242)"), 1);
            return;
        }
        QVERIFY(rig.st.errorFlag);
        QCOMPARE(rig.fake.count("Camera.Abort()"), 1);
        QVERIFY(rig.fake.callsStartingWith("Image.").isEmpty());
        const double limit = exposure * (autoDark == 1 ? 2 : 1) + margin;
        const QString line = QStringLiteral("Exposure timed out after ") + QString::number(limit) + QStringLiteral(" s; aborted.");
        QCOMPARE(rig.view.status, QStringLiteral("  ") + line + QStringLiteral("\r\n"));
        QVERIFY(rig.view.messages.contains(line));
        QCOMPARE(rig.view.errors, paneEntry(QStringLiteral("Error taking image.\r\nError occurredWaiting for exposure to complete."
                                                           "\r\nDetails: \r\n  ERROR #1460: The exposure did not complete ")
                                            + reason + QStringLiteral("; it was aborted.")));
        // Aborted at the first poll at or past the limit (plus the status line's yield).
        QCOMPARE(rig.view.monotonic, std::int64_t(1000 * (std::ceil(limit) + 1)));
    }

    void guardAbortFails()
    {
        EngineRig rig;
        rig.holdObjects();
        rig.st.exposureTime = 1;
        rig.st.exposureMargin = 1;
        rig.env.live.autoDark = 0;
        rig.view.msPerYield = 1000;
        rig.fake.hangingExposures = {1};
        rig.fake.fail("Camera.Abort", 1003, "The camera is not responding.");
        captureImage(rig.env, rig.fake);
        QVERIFY(rig.st.errorFlag);
        QVERIFY2(rig.view.errors.contains(QStringLiteral("  ERROR #1460: The exposure did not complete within 2 s (1 s exposure + "
                                                         "1 s margin); aborting it failed too (ERROR #1003: The camera is not "
                                                         "responding.).\r\n")),
                 qPrintable(rig.view.errors));
        QCOMPARE(rig.view.errorHeading, QStringLiteral("Errors: 1"));
    }

    void missingCamera()
    {
        EngineRig rig;
        captureImage(rig.env, rig.fake);
        QVERIFY(rig.st.errorFlag);
        QVERIFY(rig.view.errors.contains(QStringLiteral("  ERROR #91: Object variable or With block variable not set")));
    }
};

QTEST_GUILESS_MAIN(TestImaging)
#include "test_imaging.moc"
