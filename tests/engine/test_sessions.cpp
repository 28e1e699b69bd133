// Automation sessions. Faults guarded against: the wrong TheSky classes for a version, a failed
// connect step that stops the camera set-up instead of going on, a filter index forced on a
// camera with one filter, a filter list left half-filled after a camera failure.
#include <QtTest>

#include "engine/sessions.h"
#include "enginerig.h"
#include "settings/keys.h"

using namespace sl;
using namespace sl::test;

namespace {
const QString kCrLf2 = QStringLiteral("\r\n\r\n");

QString connectBox(const QString& step, int number, const QString& description)
{
    return QStringLiteral("An error occured while trying to connect to an object: ") + step + kCrLf2 + QStringLiteral("ERROR #")
           + QString::number(number) + QStringLiteral(": ") + description + QStringLiteral("\r\n");
}
} // namespace

class TestSessions : public QObject {
    Q_OBJECT
private slots:
    void createObjects_classesByVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("created");
        QTest::newRow("5") << "5" << QStringList{"create TheSky.RASCOMTheSky", "create TheSky.RASCOMTele", "create CCDSoft.Camera"};
        QTest::newRow("6") << "6" << QStringList{"create TheSky6.RASCOMTheSky", "create TheSky6.RASCOMTele", "create CCDSoft.Camera"};
        QTest::newRow("other") << "7" << QStringList{"create TheSky6.RASCOMTheSky", "create TheSky6.RASCOMTele", "create CCDSoft.Camera"};
    }
    void createObjects_classesByVersion()
    {
        QFETCH(QString, version);
        QFETCH(QStringList, created);
        EngineRig rig;
        rig.st.skyVersion = version;
        rig.view.status = QStringLiteral("text of the last run\r\n");
        createObjects(rig.env, rig.fake);
        QCOMPARE(rig.fake.calls, created);
        QVERIFY(rig.st.objTheSky && rig.st.objTele && rig.st.objCamera);
        // The first line replaces the pane and stays out of the log.
        QCOMPARE(rig.view.status, QStringLiteral("TheSky object created. (TheSky)\r\nTelescope object created. (TheSky)\r\n"
                                                 "Camera object created.\r\n"));
        QCOMPARE(rig.file(kLogFile), QStringLiteral("Telescope object created. (TheSky)\r\nCamera object created.\r\n"));
    }

    // A backend that drives something else than the planetarium program (an INDI server) is
    // named in the status pane instead of TheSky.
    void sessionNamedByTheBackend()
    {
        EngineRig rig;
        rig.fake.skyName = "INDI server localhost:7624";
        rig.fake.teleName = "INDI mount 'Telescope Simulator'";
        createObjects(rig.env, rig.fake);
        connectObjects(rig.env);
        QVERIFY2(rig.view.status.startsWith(QStringLiteral("Session object created. (INDI server localhost:7624)\r\n"
                                                           "Telescope object created. (INDI mount 'Telescope Simulator')\r\n")),
                 qPrintable(rig.view.status));
        QVERIFY(rig.view.status.contains(QStringLiteral("Connected to the INDI server localhost:7624.\r\nConnected to telescope.")));
        QVERIFY(!rig.view.status.contains(QStringLiteral("TheSky")));
    }

    void createObjects_firstLineEvenWhileClosing()
    {
        EngineRig rig;
        rig.st.closingFlag = true;
        createObjects(rig.env, rig.fake);
        QCOMPARE(rig.view.status, QStringLiteral("TheSky object created. (TheSky)\r\n"));
    }

    void createObjects_planetariumFailurePassesToCaller()
    {
        EngineRig rig;
        rig.fake.fail("create TheSky.RASCOMTheSky", 429, "ActiveX component can't create object");
        QVERIFY_THROWS_EXCEPTION(Error, createObjects(rig.env, rig.fake));
        QVERIFY(rig.view.boxes.isEmpty());
    }

    // Camera program missing: one create box, no errorFlag; then every camera step that runs
    // fails with a box of its own, the status lines still appear and errorFlag ends true.
    void cameraUnavailable()
    {
        EngineRig rig;
        rig.fake.fail("create CCDSoft.Camera", 429, "ActiveX component can't create object");
        createObjects(rig.env, rig.fake);
        QCOMPARE(rig.view.boxes, QStringList{QStringLiteral("An error occured while trying to create an object: Creating CCDSoft.Camera")
                                             + kCrLf2 + QStringLiteral("ERROR #429: ActiveX component can't create object\r\n")});
        QVERIFY(!rig.st.errorFlag);
        QVERIFY(!rig.st.objCamera);
        QVERIFY(!rig.view.status.contains(QStringLiteral("Camera object created.")));

        rig.view.boxes.clear();
        connectObjects(rig.env);  // defaults: no filter list, subframes off, autodark on
        const QString d = QStringLiteral("Object variable or With block variable not set");
        QCOMPARE(rig.view.boxes, (QStringList{
                                     connectBox("Connecting to camera.", 91, d),
                                     connectBox("Setting 'lAsynchronous' property of Camera to 1.", 91, d),
                                     connectBox("Setting 'Frame' property of Camera to 1 (cdLight).", 91, d),
                                     connectBox("Setting 'Series' property of Camera to 1.", 91, d),
                                     connectBox("Setting 'Series' property of Camera to 1.", 91, d),  // Subframe = false
                                     connectBox("Setting 'AutoSaveOn' property of Camera to 1.", 91, d),
                                     connectBox("Setting 'AutoSavePrefix' property of Camera to 'MAP'", 91, d),
                                     connectBox("Setting 'AutoSavePrefix' property of Camera to 'MAP'", 91, d),  // ImageReduction
                                 }));
        QVERIFY(rig.st.errorFlag);
        QVERIFY(rig.view.status.endsWith(QStringLiteral("Connected to TheSky.\r\nConnected to telescope.\r\nConnected to camera.\r\n"
                                                        "Connections completed.\r\n")));
    }

    void connectObjects_fullSequence()
    {
        EngineRig rig;
        rig.holdObjects();
        rig.env.live.filters = QStringList{"R", "G", "B"};
        rig.env.live.filterIndex = 1;
        rig.env.live.allowSubFrames = 0;
        rig.env.live.autoDark = 1;
        connectObjects(rig.env);
        QCOMPARE(rig.fake.calls, (QStringList{"TheSky.Connect()", "Telescope.Connect()", "Telescope.Asynchronous=1", "Camera.Connect()",
                                              "Camera.lAsynchronous=1", "Camera.Frame=1", "Camera.Series=1",
                                              "Camera.FilterIndexZeroBased=1", "Camera.Subframe=False", "Camera.AutoSaveOn=1",
                                              "Camera.AutoSavePrefix=MAP", "Camera.ImageReduction=1"}));
        QCOMPARE(rig.view.status, QStringLiteral("Connected to TheSky.\r\nConnected to telescope.\r\nConnected to camera.\r\n"
                                                 "Connections completed.\r\n"));
        QVERIFY(!rig.st.errorFlag);
        QVERIFY(rig.view.boxes.isEmpty());
    }

    // Only a list of two or more filters sets the index; the two check boxes switch their steps.
    void connectObjects_optionalSteps_data()
    {
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("allowSubFrames");
        QTest::addColumn<int>("autoDark");
        QTest::addColumn<QStringList>("optional");
        QTest::newRow("Default") << QStringList{"Default"} << 0 << 0 << 1 << QStringList{"Camera.Subframe=False", "Camera.ImageReduction=1"};
        QTest::newRow("Error") << QStringList{"Error"} << 0 << 0 << 1 << QStringList{"Camera.Subframe=False", "Camera.ImageReduction=1"};
        QTest::newRow("one filter") << QStringList{"Clear"} << 0 << 0 << 1 << QStringList{"Camera.Subframe=False", "Camera.ImageReduction=1"};
        QTest::newRow("two filters") << QStringList{"Clear", "Red"} << 0 << 0 << 1
                                     << QStringList{"Camera.FilterIndexZeroBased=0", "Camera.Subframe=False", "Camera.ImageReduction=1"};
        QTest::newRow("subframes, no autodark") << QStringList{"Clear", "Red"} << 1 << 1 << 0 << QStringList{"Camera.FilterIndexZeroBased=1"};
    }
    void connectObjects_optionalSteps()
    {
        QFETCH(QStringList, filters);
        QFETCH(int, index);
        QFETCH(int, allowSubFrames);
        QFETCH(int, autoDark);
        QFETCH(QStringList, optional);
        EngineRig rig;
        rig.holdObjects();
        rig.env.live.filters = filters;
        rig.env.live.filterIndex = index;
        rig.env.live.allowSubFrames = allowSubFrames;
        rig.env.live.autoDark = autoDark;
        connectObjects(rig.env);
        QStringList got;
        for (const QString& c : rig.fake.calls)
            if (c.startsWith("Camera.FilterIndexZeroBased") || c.startsWith("Camera.Subframe") || c.startsWith("Camera.ImageReduction"))
                got << c;
        QCOMPARE(got, optional);
    }

    // A failing step shows its box and the set-up goes on with the next action.
    void connectObjects_goesOnAfterFailure_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("step");
        QTest::newRow("TheSky connect") << "TheSky.Connect" << "Connecting to TheSky.";
        QTest::newRow("telescope connect") << "Telescope.Connect" << "Connecting to telescope.";
        QTest::newRow("asynchronous") << "Telescope.Asynchronous=" << "Setting 'Asynchronous' property of telescope.";
        QTest::newRow("camera connect") << "Camera.Connect" << "Connecting to camera.";
        QTest::newRow("filter index keeps the step before") << "Camera.FilterIndexZeroBased=" << "Setting 'Series' property of Camera to 1.";
        QTest::newRow("prefix") << "Camera.AutoSavePrefix=" << "Setting 'AutoSavePrefix' property of Camera to 'MAP'";
    }
    void connectObjects_goesOnAfterFailure()
    {
        QFETCH(QString, member);
        QFETCH(QString, step);
        EngineRig rig;
        rig.holdObjects();
        rig.env.live.filters = QStringList{"R", "G"};
        rig.env.live.filterIndex = 1;
        rig.fake.fail(member, -2147221503, "Not connected");
        connectObjects(rig.env);
        QCOMPARE(rig.view.boxes, QStringList{connectBox(step, -2147221503, "Not connected")});
        QVERIFY(rig.st.errorFlag);
        QCOMPARE(rig.fake.calls.size(), 12);  // every action was tried
        QCOMPARE(rig.fake.calls.last(), QStringLiteral("Camera.ImageReduction=1"));
        QVERIFY(rig.view.status.contains(QStringLiteral("Connected to TheSky.\r\nConnected to telescope.\r\nConnected to camera.\r\n")));
    }

    void connectObjects_untrappedFailurePassesToCaller()
    {
        EngineRig rig;
        rig.holdObjects();
        rig.st.trapErrors = false;
        rig.fake.fail("Telescope.Connect", 5, "Invalid procedure call or argument");
        QVERIFY_THROWS_EXCEPTION(Error, connectObjects(rig.env));
        QVERIFY(rig.view.boxes.isEmpty());
        QCOMPARE(rig.fake.calls, (QStringList{"TheSky.Connect()", "Telescope.Connect()"}));
    }

    void disconnectObjects_camera_untouched()
    {
        EngineRig rig;
        rig.holdObjects();
        disconnectObjects(rig.env);
        QCOMPARE(rig.fake.calls, (QStringList{"TheSky.Disconnect()", "Telescope.Disconnect()"}));
    }

    // A failed planetarium disconnect ends the procedure: the telescope stays connected.
    void disconnectObjects_failureEnds()
    {
        EngineRig rig;
        rig.holdObjects();
        rig.fake.fail("TheSky.Disconnect", 424, "Object required");
        disconnectObjects(rig.env);
        QCOMPARE(rig.fake.calls, QStringList{"TheSky.Disconnect()"});
        QCOMPARE(rig.view.boxes, QStringList{kDisconnectFailureLeadIn + QStringLiteral("Disconnecting from TheSky.") + kCrLf2
                                             + QStringLiteral("ERROR #424: Object required\r\n")});
        QVERIFY(!rig.st.errorFlag);
    }

    void releaseObjects_clearsPrefixAndEmptiesObjects()
    {
        EngineRig rig;
        rig.holdObjects();
        releaseObjects(rig.env);
        QCOMPARE(rig.fake.calls, QStringList{"Camera.AutoSavePrefix="});
        QVERIFY(!rig.st.objTheSky && !rig.st.objTele && !rig.st.objCamera);
    }

    void releaseObjects_missingCameraPassesToCaller()
    {
        EngineRig rig;
        rig.holdObjects();
        rig.st.objCamera.reset();
        QVERIFY_THROWS_EXCEPTION(Error, releaseObjects(rig.env));
        QVERIFY(!rig.st.objTheSky && !rig.st.objTele);
    }

    void loadFilters_data()
    {
        QTest::addColumn<QStringList>("cameraFilters");
        QTest::addColumn<QString>("storedFilter");  // empty: not stored
        QTest::addColumn<bool>("createFails");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("box");
        const QString lead = QStringLiteral("Error loading camera filter list. Currently selected filter will be used for exposures.\r\n");
        QTest::newRow("no filters") << QStringList{} << "2" << false << QStringList{"Default"} << 0 << "";
        QTest::newRow("three, stored default") << QStringList{"R", "G", "B"} << "" << false << QStringList{"R", "G", "B"} << 0 << "";
        QTest::newRow("three, stored 2") << QStringList{"R", "G", "B"} << "2" << false << QStringList{"R", "G", "B"} << 2 << "";
        QTest::newRow("three, stored 5") << QStringList{"R", "G", "B"} << "5" << false << QStringList{"Error"} << 0
                                         << lead + "Error #380 - Invalid property value";
        QTest::newRow("stored not a number") << QStringList{"R", "G"} << "red" << false << QStringList{"Error"} << 0
                                             << lead + "Error #13 - Type mismatch";
        QTest::newRow("camera program missing") << QStringList{"R"} << "" << true << QStringList{"Error"} << 0
                                                << lead + "Error #429 - ActiveX component can't create object";
    }
    void loadFilters()
    {
        QFETCH(QStringList, cameraFilters);
        QFETCH(QString, storedFilter);
        QFETCH(bool, createFails);
        QFETCH(QStringList, list);
        QFETCH(int, index);
        QFETCH(QString, box);
        EngineRig rig;
        rig.fake.filterNames = cameraFilters;
        if (!storedFilter.isEmpty())
            keys::write(rig.store, keys::myFilter, storedFilter);
        if (createFails)
            rig.fake.fail("create CCDSoft.Camera", 429, "ActiveX component can't create object");
        rig.env.live.filters = QStringList{"old 1", "old 2", "old 3", "old 4"};
        rig.env.live.filterIndex = 3;
        sl::loadFilters(rig.env, rig.fake);
        QCOMPARE(rig.env.live.filters, list);
        QCOMPARE(rig.env.live.filterIndex, index);
        QCOMPARE(rig.view.boxes, box.isEmpty() ? QStringList{} : QStringList{box});
        QVERIFY(!rig.st.objCamera);  // the list uses a camera object of its own
    }
};

QTEST_GUILESS_MAIN(TestSessions)
#include "test_sessions.moc"
