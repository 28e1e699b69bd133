// The INDI backend's link, mount, camera, dome and weather parts on a scripted server (no
// indiserver, no socket, the server's own clock: each case takes milliseconds, timeouts included).
// Faults guarded against: a refused tracking switch counted as tracking; park and unpark said
// before the mount did them, or a missing park switch passed over in silence; an image taken
// while the mount moved used as if it had stood still; a shutter still opening counted as open;
// the mount not stopped because the weather station is away; a server that sends nothing taken
// for one without the devices; a sync answer missed when a report follows it at once; a session
// failed for good reused by every later run; a BLOB announced larger than the limit read anyway;
// a lost server not sought again, or sought without back-off; a camera restarted mid-exposure not
// set up again; the run's wait hooks not reaching the session; a solve left running that uses
// what its session owned after the session went (the one case that solves for real, where
// astrometry.net's index files are installed).
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "automation/indi/indifactory.h"
#include "automation/indi/indisession.h"
#include "automation/waiting.h"
#include "scriptedserver.h"
#include "../solverframes.h"
#if defined(STARLOOM_HAVE_LOCAL_SOLVER)
#include "automation/solver/localsolver.h"
#endif

using namespace sl;
using namespace sl::automation::indi;
using namespace sl::test;

namespace {

IndiConfig scriptedConfig(const QString& images)
{
    IndiConfig c;
    c.host = QStringLiteral("scripted");
    c.port = 1;
    c.mount = QStringLiteral("Mount");
    c.camera = QStringLiteral("Cam");
    c.imageFolder = images;
    c.connectTimeout = 15;
    c.commandTimeout = 10;
    c.pollWaitMs = 2;
    c.reconnectFor = 0;
    c.filesWhenLocal = false;
    return c;
}

struct Rig {
    QTemporaryDir images;
    ScriptedServer server;
    IndiConfig cfg = scriptedConfig(images.path());
    QStringList said;  // the lines the session said in the status pane
    std::function<void()> yield;  // called while the session waits with the window live
    std::function<bool()> stopped;  // whether the run was stopped
    std::unique_ptr<Session> session;

    Session& start(const QByteArray& definitions)
    {
        server.definitions = definitions;
        SessionWiring w;
        w.transport = server.maker();
        w.clock = &server.clock;
        auto hooks = std::make_shared<sl::automation::WaitHooks>();
        hooks->say = [this](const std::string& line) { said << QString::fromStdString(line); };
        hooks->yield = [this] {
            if (yield)
                yield();
        };
        hooks->stopped = [this] { return stopped && stopped(); };
        w.hooks = hooks;
        session = std::make_unique<Session>(cfg, std::move(w));
        return *session;
    }
};

// The camera's answer to an exposure: Busy, the image as a BLOB, then Ok.
QByteArray exposureWithImage(const IndiRequest& q)
{
    return ScriptedServer::echo(q, "Busy")
           + "<setBLOBVector device='Cam' name='CCD1' state='Ok'><oneBLOB name='CCD1' size='5760' format='.fits'>"
           + tinyFitsBase64() + "</oneBLOB></setBLOBVector>\n" + indiSet("Cam", "Number", "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", "0"}});
}

} // namespace

class TestIndiSession : public QObject {
    Q_OBJECT
private slots:
    // TRACK_ON answered with Alert, not at all, or with tracking still off: the slew fails with
    // the driver's words, and no slew is sent.
    void refusedTracking_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("said");
        QTest::newRow("alert") << indiSet("Mount", "Switch", "TELESCOPE_TRACK_STATE", {{"TRACK_ON", "Off"}, {"TRACK_OFF", "On"}},
                                          "Alert", "Tracking is not possible")
                               << QStringLiteral("did not start tracking: Tracking is not possible");
        QTest::newRow("no answer") << QByteArray() << QStringLiteral("did not start tracking: no answer within 10 s");
        QTest::newRow("still off") << indiSet("Mount", "Switch", "TELESCOPE_TRACK_STATE", {{"TRACK_ON", "Off"}, {"TRACK_OFF", "On"}})
                                   << QStringLiteral("did not start tracking: the driver refused (Ok)");
    }
    void refusedTracking()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, said);
        Rig rig;
        Session& s = rig.start(mountDefinitions());
        rig.server.answer = [&](const IndiRequest& q) {
            return q.name == u"TELESCOPE_TRACK_STATE" ? answer : ScriptedServer::echo(q);
        };
        s.mount().connect();
        const Error e = thrown([&] { s.mount().slewToAzAlt(180, 45); });
        QCOMPARE(e.number(), code::DeviceFailed);
        QVERIFY2(QString::fromStdString(e.description()).contains(said), e.description().c_str());
        QCOMPARE(rig.server.count("Mount", "EQUATORIAL_EOD_COORD"), 0);
    }

    // Park and unpark return once the mount says it is parked (unparked); an Alert, or a mount
    // without a park switch, is an error with its reason.
    void parkWhenTheMountSaysSo()
    {
        Rig rig;
        Session& s = rig.start(mountDefinitions());
        int waits = 0;
        QByteArray later;
        rig.server.answer = [&](const IndiRequest& q) {
            if (q.name != u"TELESCOPE_PARK")
                return ScriptedServer::echo(q);
            // Busy first (moving to the park position), done a few polls later.
            later = ScriptedServer::echo(q);
            waits = 0;
            return ScriptedServer::echo(q, "Busy");
        };
        rig.server.everyWait = [&] {
            if (!later.isEmpty() && ++waits == 5)
                rig.server.send(std::exchange(later, {}));
        };
        s.mount().connect();
        s.mount().park();
        QVERIFY(later.isEmpty());  // returned only after the mount said Ok
        s.mount().unpark();
        QVERIFY(later.isEmpty());

        rig.server.answer = [&](const IndiRequest& q) {
            return q.name == u"TELESCOPE_PARK"
                       ? indiSet("Mount", "Switch", "TELESCOPE_PARK", {{"PARK", "Off"}, {"UNPARK", "On"}}, "Alert", "Limit switch")
                       : ScriptedServer::echo(q);
        };
        Error e = thrown([&] { s.mount().park(); });
        QCOMPARE(e.number(), code::DeviceFailed);
        QCOMPARE(QString::fromStdString(e.description()), QStringLiteral("The mount 'Mount' did not park: Limit switch"));

        Rig bare;
        QByteArray noPark = mountDefinitions();
        noPark.replace("name='TELESCOPE_PARK'", "name='SOMETHING_ELSE'");
        Session& b = bare.start(noPark);
        b.mount().connect();
        e = thrown([&] { b.mount().unpark(); });
        QCOMPARE(e.number(), code::DeviceFailed);
        QVERIFY(QString::fromStdString(e.description()).contains(QStringLiteral("cannot be unparked")));
    }

    // Answers to a park that are none: a repeated definition (someone's getProperties), nothing,
    // or the property deleted meanwhile; each is a failure with its reason, none waits longer
    // than it must.
    void parkAnswersThatAreNone_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("said");
        QTest::addColumn<qint64>("atMostMs");
        QTest::newRow("definition only")
            << indiDef("Mount", "Switch", "TELESCOPE_PARK", {{"PARK", "On"}, {"UNPARK", "Off"}})
            << QStringLiteral("did not park: no answer within 300 s") << qint64(301000);
        QTest::newRow("nothing") << QByteArray() << QStringLiteral("did not park: no answer within 300 s") << qint64(301000);
        QTest::newRow("property deleted") << QByteArray("<delProperty device='Mount' name='TELESCOPE_PARK'/>\n")
                                          << QStringLiteral("did not park") << qint64(1000);
    }
    void parkAnswersThatAreNone()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, said);
        QFETCH(qint64, atMostMs);
        Rig rig;
        Session& s = rig.start(mountDefinitions());
        rig.server.answer = [&](const IndiRequest& q) { return q.name == u"TELESCOPE_PARK" ? answer : ScriptedServer::echo(q); };
        s.mount().connect();
        const qint64 before = rig.server.clock.now;
        const Error e = thrown([&] { s.mount().park(); });
        QCOMPARE(e.number(), code::DeviceFailed);
        QVERIFY2(QString::fromStdString(e.description()).contains(said), e.description().c_str());
        QVERIFY(rig.server.clock.now - before <= atMostMs);
    }

    // The mount's place at the exposure's start and end: moved (another client slewed it), the
    // exposure fails and leaves no image to solve or sync on; standing still, the image is taken.
    void mountMovedDuringExposure_data()
    {
        QTest::addColumn<double>("raAfter");
        QTest::addColumn<double>("decAfter");
        QTest::addColumn<bool>("used");
        QTest::newRow("slewed 1 h and 5 degrees") << 4.0 << 45.0 << false;
        QTest::newRow("moved 2 arcminutes") << 3.0 << 40.0333 << false;
        QTest::newRow("stood still") << 3.0 << 40.0 << true;
        QTest::newRow("a few arcseconds") << 3.0 << 40.001 << true;
    }
    void mountMovedDuringExposure()
    {
        QFETCH(double, raAfter);
        QFETCH(double, decAfter);
        QFETCH(bool, used);
        Rig rig;
        Session& s = rig.start(mountDefinitions() + cameraDefinitions());
        rig.server.answer = [&](const IndiRequest& q) {
            if (q.name != u"CCD_EXPOSURE")
                return ScriptedServer::echo(q);
            // The mount moves while the camera exposes; then the image comes.
            return ScriptedServer::echo(q, "Busy")
                   + indiSet("Mount", "Number", "EQUATORIAL_EOD_COORD",
                             {{"RA", QByteArray::number(raAfter, 'f', 6)}, {"DEC", QByteArray::number(decAfter, 'f', 6)}})
                   + "<setBLOBVector device='Cam' name='CCD1' state='Ok'><oneBLOB name='CCD1' size='5760' format='.fits'>"
                   + tinyFitsBase64() + "</oneBLOB></setBLOBVector>\n"
                   + indiSet("Cam", "Number", "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", "0"}});
        };
        s.mount().connect();
        s.camera().connect();
        s.camera().takeImage();
        bool done = false;
        const Error e = thrown([&] {
            for (int i = 0; i < 100 && !done; ++i)
                done = s.camera().isExposureComplete();
        });
        if (used) {
            QCOMPARE(e.number(), 0);
            QVERIFY(done);
            QVERIFY(!s.camera().activeImage()->path.isEmpty());
        } else {
            QCOMPARE(e.number(), code::MountMoved);
            QVERIFY2(QString::fromStdString(e.description()).contains(QStringLiteral("moved")), e.description().c_str());
            QCOMPARE(thrown([&] { s.camera().activeImage(); }).number(), code::NoImage);
        }
    }

    // How a slew ended, said: aborted by another program (212, "Slewing aborted."), stopped
    // short of the target (2018), or failed in Alert (2013), each with what the mount said.
    void slewEndings_data()
    {
        QTest::addColumn<QByteArray>("after");  // what the server sends once the mount moves
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("said");
        QTest::newRow("aborted by another program")
            << indiSet("Mount", "Switch", "TELESCOPE_ABORT_MOTION", {{"ABORT", "Off"}}) << int(code::SlewAborted)
            << QStringLiteral("aborted by another program");
        QTest::newRow("stopped short") << indiSet("Mount", "Number", "EQUATORIAL_EOD_COORD", {{"RA", "3"}, {"DEC", "40"}}, "Idle")
                                       << int(code::SlewStoppedShort) << QStringLiteral("short of the target (its slew ended Idle)");
        QTest::newRow("alert") << indiSet("Mount", "Number", "EQUATORIAL_EOD_COORD", {{"RA", "3"}, {"DEC", "40"}}, "Alert", "Slew limit")
                               << int(code::SlewFailed) << QStringLiteral("failed the slew: Slew limit");
    }
    void slewEndings()
    {
        QFETCH(QByteArray, after);
        QFETCH(int, result);
        QFETCH(QString, said);
        Rig rig;
        Session& s = rig.start(mountDefinitions());
        rig.server.answer = [&](const IndiRequest& q) {
            if (q.name == u"EQUATORIAL_EOD_COORD")
                return ScriptedServer::echo(q, "Busy").replace(q.member("RA").toLatin1(), "3.1") + after;
            return ScriptedServer::echo(q);
        };
        const QStringList& lines = rig.said;
        s.mount().connect();
        s.mount().slewToAzAlt(90, 30);
        bool done = false;
        for (int i = 0; i < 100000 && !done; ++i)
            done = s.mount().isSlewComplete();
        QVERIFY(done);
        QCOMPARE(int(s.mount().lastSlewError()), result);
        QVERIFY2(lines.filter(said).size() == 1, qPrintable(lines.join(u'|')));
    }

    // The shutter counts as open only when it says open and Ok.
    void shutterOpenMeansSettled_data()
    {
        QTest::addColumn<QByteArray>("open");
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QString>("reason");
        QTest::newRow("open") << QByteArray("On") << QByteArray("Ok") << QString();
        QTest::newRow("opening") << QByteArray("On") << QByteArray("Busy") << QStringLiteral("shutter moving");
        QTest::newRow("closed") << QByteArray("Off") << QByteArray("Ok") << QStringLiteral("shutter closed");
        QTest::newRow("failed") << QByteArray("On") << QByteArray("Alert") << QStringLiteral("shutter failed");
    }
    void shutterOpenMeansSettled()
    {
        QFETCH(QByteArray, open);
        QFETCH(QByteArray, state);
        QFETCH(QString, reason);
        Rig rig;
        rig.cfg.dome = QStringLiteral("Dome");
        const QByteArray closed = open == "On" ? "Off" : "On";
        Session& s = rig.start(mountDefinitions()
                               + indiDef("Dome", "Switch", "CONNECTION", {{"CONNECT", "On"}, {"DISCONNECT", "Off"}})
                               + indiDef("Dome", "Number", "ABS_DOME_POSITION", {{"DOME_ABSOLUTE_POSITION", "180"}})
                               + indiDef("Dome", "Switch", "DOME_SHUTTER", {{"SHUTTER_OPEN", open}, {"SHUTTER_CLOSE", closed}},
                                         state.constData()));
        s.mount().connect();
        s.conditions().connect();
        QVERIFY2(s.conditions().unsafeReason().startsWith(reason) && (reason.isEmpty() == s.conditions().unsafeReason().isEmpty()),
                 qPrintable(s.conditions().unsafeReason()));
    }

    // A dome that slaves itself but does not move (Debian's simulator with its geometry unset):
    // after a few seconds the session turns it to the slit azimuth itself, and says why once.
    // A dome that refuses to move fails at once with its reason.
    void domeWhoseSlavingDoesNothing_data()
    {
        QTest::addColumn<bool>("refuses");
        QTest::addColumn<bool>("wanders");  // its slaving turns it to an azimuth of its own first
        QTest::newRow("moved by the session") << false << false;
        QTest::newRow("cannot move") << true << false;
        QTest::newRow("turned elsewhere, then moved by the session") << false << true;
    }
    void domeWhoseSlavingDoesNothing()
    {
        QFETCH(bool, refuses);
        QFETCH(bool, wanders);
        Rig rig;
        rig.cfg.dome = QStringLiteral("Dome");
        Session& s = rig.start(mountDefinitions()
                               + indiDef("Dome", "Switch", "CONNECTION", {{"CONNECT", "On"}, {"DISCONNECT", "Off"}})
                               + indiDef("Dome", "Number", "ABS_DOME_POSITION", {{"DOME_ABSOLUTE_POSITION", "270"}})
                               + indiDef("Dome", "Switch", "DOME_AUTOSYNC", {{"DOME_AUTOSYNC_ENABLE", "On"}, {"DOME_AUTOSYNC_DISABLE", "Off"}})
                               + indiDef("Dome", "Text", "ACTIVE_DEVICES", {{"ACTIVE_TELESCOPE", "Mount"}}));
        rig.server.answer = [&](const IndiRequest& q) {
            if (q.name == u"ABS_DOME_POSITION")
                return refuses ? ScriptedServer::echo(q, "Alert").replace("state='Alert'", "state='Alert' message='Dome is parked'")
                               : ScriptedServer::echo(q, "Busy");
            return ScriptedServer::echo(q);
        };
        const QStringList& said = rig.said;
        s.mount().connect();
        s.conditions().connect();
        int waits = 0;  // outlives the block: the server counts the waits for the rest of the case
        if (wanders) {
            // Busy towards 250 degrees at once, standing there a second later.
            rig.server.send(indiSet("Dome", "Number", "ABS_DOME_POSITION", {{"DOME_ABSOLUTE_POSITION", "260"}}, "Busy"));
            rig.server.everyWait = [&] {
                if (++waits == 20)
                    rig.server.send(indiSet("Dome", "Number", "ABS_DOME_POSITION", {{"DOME_ABSOLUTE_POSITION", "250"}}));
            };
        }
        const qint64 before = rig.server.clock.now;
        Error e = thrown([&] { s.conditions().followMount(); });
        if (wanders) {
            QCOMPARE(rig.server.count("Dome", "ABS_DOME_POSITION"), 0);  // it moved: the slaving is trusted
            // The engine's wait reads the dome until it stands at the slit azimuth.
            e = thrown([&] {
                for (int i = 0; i < 10000 && rig.server.count("Dome", "ABS_DOME_POSITION") == 0; ++i)
                    s.conditions().domeState();
            });
        }
        QVERIFY(rig.server.clock.now - before >= 5000);
        const IndiRequest* move = rig.server.last("Dome", "ABS_DOME_POSITION");
        QVERIFY(move);
        QVERIFY(std::abs(move->member("DOME_ABSOLUTE_POSITION").toDouble() - s.conditions().domeState().target) < 0.5);
        QVERIFY2(said.filter(QStringLiteral("slaving does not move it")).size() == 1, qPrintable(said.join(u'|')));
        if (refuses) {
            QCOMPARE(e.number(), code::DeviceFailed);
            QVERIFY2(QString::fromStdString(e.description()).endsWith(QStringLiteral(": Dome is parked")), e.description().c_str());
        } else {
            QCOMPARE(e.number(), 0);
            // From then on the session moves it at once.
            const qint64 next = rig.server.clock.now;
            s.conditions().followMount();
            QVERIFY(rig.server.clock.now - next < 1000);
            QCOMPARE(rig.server.count("Dome", "ABS_DOME_POSITION"), 2);
        }
    }

    // The weather station gone for good: stopping (and parking) the mount still works.
    void mountStopsWithoutTheWeatherStation()
    {
        Rig rig;
        rig.cfg.weather = QStringLiteral("Weather");
        rig.cfg.reconnectFor = 600;
        Session& s = rig.start(mountDefinitions()
                               + indiDef("Weather", "Switch", "CONNECTION", {{"CONNECT", "On"}, {"DISCONNECT", "Off"}})
                               + indiDef("Weather", "Light", "WEATHER_STATUS", {{"WEATHER_RAIN_HOUR", "Ok"}}));
        s.mount().connect();
        s.conditions().connect();
        QCOMPARE(s.conditions().unsafeReason(), QString());
        // Its driver stops: the server deletes the device, and it never comes back.
        rig.server.definitions = mountDefinitions();
        rig.server.send("<delProperty device='Weather'/>\n");
        QVERIFY(!s.conditions().unsafeReason().isEmpty());
        s.mount().stopTracking();
        const IndiRequest* off = rig.server.last("Mount", "TELESCOPE_TRACK_STATE");
        QVERIFY(off);
        QCOMPARE(off->member("TRACK_OFF"), QStringLiteral("On"));
        s.mount().park();
        QCOMPARE(rig.server.last("Mount", "TELESCOPE_PARK")->member("PARK"), QStringLiteral("On"));
    }

    // A server that accepts the connection and sends nothing is said to be silent, not to lack
    // the devices.
    void silentServer()
    {
        Rig rig;
        rig.start(mountDefinitions());
        rig.server.silent = true;
        const Error e = thrown([&] { rig.session->checkDevices(); });
        QCOMPARE(e.number(), code::ServerUnreachable);
        QVERIFY2(QString::fromStdString(e.description()).contains(QStringLiteral("did not answer")), e.description().c_str());
    }

    // A sync answered at the synced place and followed at once by another report (the mount's
    // own next position) is done without waiting for the fallback.
    void syncAnswerFollowedByAReport()
    {
        Rig rig;
        Session& s = rig.start(mountDefinitions() + cameraDefinitions());
        bool syncing = false;
        rig.server.answer = [&](const IndiRequest& q) {
            if (q.name == u"ON_COORD_SET")
                syncing = q.member("SYNC") == u"On";
            if (q.name == u"EQUATORIAL_EOD_COORD" && syncing) {
                // The synced place, then a report 20 arcseconds off.
                const double dec = q.member("DEC").toDouble();
                return ScriptedServer::echo(q)
                       + indiSet("Mount", "Number", "EQUATORIAL_EOD_COORD",
                                 {{"RA", q.member("RA").toLatin1()}, {"DEC", QByteArray::number(dec + 20.0 / 3600, 'f', 8)}});
            }
            if (q.name == u"CCD_EXPOSURE")
                return ScriptedServer::echo(q, "Busy")
                       + "<setBLOBVector device='Cam' name='CCD1' state='Ok'><oneBLOB name='CCD1' size='5760' format='.fits'>"
                       + tinyFitsBase64() + "</oneBLOB></setBLOBVector>\n";
            return ScriptedServer::echo(q);
        };
        s.mount().connect();
        s.camera().connect();
        s.camera().takeImage();
        while (!s.camera().isExposureComplete()) {
        }
        // A solution as the solver would give it: the field centred on the mount's place.
        ImageRecord& img = *s.camera().activeImage();
        sl::automation::solver::Wcs w;
        w.crval1 = 45.0;
        w.crval2 = 40.0;
        w.crpix1 = 320.5;
        w.crpix2 = 240.5;
        w.cd = {-1.0 / 3600, 0, 0, 1.0 / 3600};
        img.wcs = w;
        s.images().noteSolved(img);
        const qint64 before = rig.server.clock.now;
        s.mount().syncOnLastSolution();
        QVERIFY2(rig.server.clock.now - before < 1000, qPrintable(QString::number(rig.server.clock.now - before)));
    }

    // A session that failed for good (the server away longer than ReconnectFor) is not given
    // to the objects of a later run, even while an object of the old one is still held: they get
    // a new session, which works once the server is back.
    void failedSessionNotReused()
    {
        QTemporaryDir images;
        ScriptedServer server;
        server.definitions = mountDefinitions() + cameraDefinitions();
        SessionWiring w;
        w.transport = server.maker();
        w.clock = &server.clock;
        IndiFactory f(scriptedConfig(images.path()), w);
        auto sky = f.createPlanetarium(sl::automation::kTheSky6);
        auto tele = f.createTelescope(sl::automation::kTele6);
        auto kept = f.createImage(sl::automation::kImage);  // an object still held by someone
        server.drop();
        server.refuse = true;
        QCOMPARE(thrown([&] { tele->GetAzAlt(); }).number(), code::ServerGone);
        QVERIFY(!f.runEnding().empty());
        sky.reset();
        tele.reset();

        server.refuse = false;
        auto sky2 = f.createPlanetarium(sl::automation::kTheSky6);
        auto tele2 = f.createTelescope(sl::automation::kTele6);
        tele2->GetAzAlt();
        QVERIFY(f.runEnding().empty());
    }

    // The link alone: a server that went away is sought again with back-off (1 s, then 2 s),
    // every attempt said; once it is back the mount is set up again and answers.
    void reconnectsWithBackOff()
    {
        Rig rig;
        rig.cfg.reconnectFor = 600;
        Session& s = rig.start(mountDefinitions());
        s.mount().connect();
        s.mount().raDec();
        rig.server.drop();
        rig.server.refuse = true;
        const qint64 gone = rig.server.clock.now;
        rig.yield = [&] {
            if (rig.server.clock.now - gone > 2500)
                rig.server.refuse = false;
        };
        const sl::automation::sky::Equatorial e = s.mount().raDec();
        QCOMPARE(e.ra, 3.0);
        QCOMPARE(rig.server.connections, 2);
        const QString lines = rig.said.join(u'|');
        QVERIFY2(lines.contains(QStringLiteral("(attempt 1)...|Attempt 1 failed: Connection refused; the next in 1 s."
                                               "|Reconnecting to the INDI server scripted:1 (attempt 2)...|Attempt 2 failed: "
                                               "Connection refused; the next in 2 s.|Reconnecting to the INDI server "
                                               "scripted:1 (attempt 3)...|Reconnected")),
                 qPrintable(lines));
        QVERIFY2(lines.endsWith(QStringLiteral("The mount 'Mount' is connected again.")), qPrintable(lines));
        QVERIFY(s.runEnding().isEmpty());
    }

    // Past ReconnectFor the session fails for good with its reason; Stop during the wait between
    // attempts ends the wait at once.
    void reconnectGivesUp()
    {
        Rig rig;
        rig.cfg.reconnectFor = 20;
        Session& s = rig.start(mountDefinitions());
        s.mount().connect();
        rig.server.drop();
        rig.server.refuse = true;
        const qint64 gone = rig.server.clock.now;
        Error e = thrown([&] { s.mount().raDec(); });
        QCOMPARE(e.number(), code::ServerGone);
        QVERIFY2(QString::fromStdString(e.description()).contains(QStringLiteral("away for more than 20 s (Connection refused)")),
                 e.description().c_str());
        QVERIFY(rig.server.clock.now - gone >= 20000 && rig.server.clock.now - gone < 25000);
        QCOMPARE(s.runEnding(), QString::fromStdString(e.description()));
        // Every later request fails at once with the same reason.
        QCOMPARE(thrown([&] { s.camera().connect(); }).number(), code::ServerGone);
    }

    // The camera alone (no mount): images kept under the next free number; an exposure the
    // camera fails is the error with its words, and the next one works.
    void cameraAlone()
    {
        Rig rig;
        Session& s = rig.start(cameraDefinitions());
        bool failNext = false;
        rig.server.answer = [&](const IndiRequest& q) {
            if (q.name != u"CCD_EXPOSURE")
                return ScriptedServer::echo(q);
            if (std::exchange(failNext, false))
                return ScriptedServer::echo(q, "Busy") + indiSet("Cam", "Number", "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", "0"}}, "Alert", "Shutter stuck");
            return exposureWithImage(q);
        };
        QFile(QDir(rig.images.path()).filePath(QStringLiteral("MAP.00041.fit"))).open(QIODevice::WriteOnly);
        s.camera().connect();
        s.camera().settings().prefix = QStringLiteral("MAP");
        const auto expose = [&] {
            s.camera().takeImage();
            for (int i = 0; i < 1000; ++i)
                if (s.camera().isExposureComplete())
                    return;
            QFAIL("the exposure did not end");
        };
        expose();
        QCOMPARE(QFileInfo(s.camera().activeImage()->path).fileName(), QStringLiteral("MAP.00042.FIT"));
        QCOMPARE(s.camera().activeImage()->width, 4);
        failNext = true;
        const Error e = thrown(expose);
        QCOMPARE(e.number(), code::DeviceFailed);
        QCOMPARE(QString::fromStdString(e.description()), QStringLiteral("The camera failed the exposure: Shutter stuck"));
        expose();
        QCOMPARE(QFileInfo(s.camera().activeImage()->path).fileName(), QStringLiteral("MAP.00043.FIT"));
    }

    // A camera whose driver restarts during the exposure: the exposure fails with that reason,
    // and the next one sets the camera up again first (said) and works.
    void cameraGoneDuringExposure()
    {
        Rig rig;
        Session& s = rig.start(cameraDefinitions());
        bool answerExposure = false;
        rig.server.answer = [&](const IndiRequest& q) {
            if (q.name == u"CCD_EXPOSURE")
                return answerExposure ? exposureWithImage(q) : ScriptedServer::echo(q, "Busy");
            return ScriptedServer::echo(q);
        };
        s.camera().connect();
        s.camera().takeImage();
        QVERIFY(!s.camera().isExposureComplete());
        rig.server.send("<delProperty device='Cam'/>\n");
        const Error e = thrown([&] {
            for (int i = 0; i < 100; ++i)
                s.camera().isExposureComplete();
        });
        QCOMPARE(e.number(), code::DeviceLost);
        QVERIFY2(QString::fromStdString(e.description()).contains(QStringLiteral("went away during the exposure")), e.description().c_str());
        // The restarted driver defines the camera again.
        rig.server.send(cameraDefinitions());
        answerExposure = true;
        s.camera().takeImage();
        bool done = false;
        for (int i = 0; i < 1000 && !done; ++i)
            done = s.camera().isExposureComplete();
        QVERIFY(done);
        QVERIFY2(rig.said.contains(QStringLiteral("The camera 'Cam' is connected again.")), qPrintable(rig.said.join(u'|')));
    }

    // The run's wait hooks reach the sessions through the factory: a parked mount's unparking is
    // said while the run has set them, and nothing once it has taken them back.
    void waitHooksThroughTheFactory()
    {
        QTemporaryDir images;
        ScriptedServer server;
        QByteArray parked = mountDefinitions();
        parked.replace("<defSwitch name='PARK'>Off</defSwitch><defSwitch name='UNPARK'>On</defSwitch>",
                       "<defSwitch name='PARK'>On</defSwitch><defSwitch name='UNPARK'>Off</defSwitch>");
        server.definitions = parked + cameraDefinitions();
        SessionWiring w;
        w.transport = server.maker();
        w.clock = &server.clock;
        IndiFactory f(scriptedConfig(images.path()), w);
        QStringList said;
        f.setWaitHooks({{}, {}, [&](const std::string& line) { said << QString::fromStdString(line); }});
        auto sky = f.createPlanetarium(sl::automation::kTheSky6);
        auto tele = f.createTelescope(sl::automation::kTele6);
        // (the mount's own model is said first: the scripted mount keeps none)
        QCOMPARE(said.size(), 3);
        QVERIFY2(said[0].contains(QStringLiteral("keeps no pointing model")), qPrintable(said[0]));
        QCOMPARE(said.mid(1), (QStringList{QStringLiteral("The mount 'Mount' is parked; unparking it."), QStringLiteral("Mount unparked.")}));
        f.setWaitHooks({});
        server.send(indiSet("Mount", "Switch", "TELESCOPE_ABORT_MOTION", {{"ABORT", "Off"}}));
        tele->SlewToAzAlt(90, 30, "");
        server.send(indiSet("Mount", "Switch", "TELESCOPE_ABORT_MOTION", {{"ABORT", "Off"}}));
        QCOMPARE(tele->IsSlewComplete(), 1);  // aborted by another program, said to no one
        QCOMPARE(said.size(), 3);
    }

    // A solve that Stop left running when the session goes (the run ended, the window closed):
    // the solve's thread ends by itself without touching what the session owned, and the next
    // session solves again. Run under the sanitizer build, a thread that used a freed object fails.
    void solveLeftRunningWhenTheSessionGoes()
    {
#if !defined(STARLOOM_HAVE_LOCAL_SOLVER)
        QSKIP("no solver in the program's own process in this build");
#else
        if (!haveAstrometry())
            QSKIP("astrometry.net's Tycho-2 indexes are not installed");
        Rig rig;
        rig.cfg.solver = sl::automation::solver::SolverKind::InProcess;
        rig.cfg.solve.cpuLimit = 60;
        rig.cfg.solve.maxSources = 300;
        // A field of random stars, nowhere on the sky, without hints: a slow blind solve.
        std::mt19937 rng(98);
        std::uniform_real_distribution<double> u(-0.6, 0.6), m(0, 1);
        std::vector<Star> stars;
        for (int i = 0; i < 400; ++i)
            stars.push_back({80 + u(rng) / std::cos(40 * kDeg), 40 + u(rng), 6.0 + 6.5 * std::pow(m(rng), 0.4)});
        ImageRecord img;
        img.path = QDir(rig.images.path()).filePath(QStringLiteral("slow.fits"));
        drawFrame(img.path, stars, 81, 40, 2.5, 0, 1530, 1020);
        img.width = 1530;
        img.height = 1020;
        QElapsedTimer clock;
        rig.stopped = [&] { return clock.elapsed() > 300; };
        Session& s = rig.start(mountDefinitions());
        clock.start();
        const Error e = thrown([&] { s.images().solve(img, 0); });
        QCOMPARE(e.number(), code::Stopped);
        qInfo("solves running when the session goes: %d", sl::automation::solver::LocalSolver::solvesRunning());
        rig.session.reset();
        QTRY_COMPARE_WITH_TIMEOUT(sl::automation::solver::LocalSolver::solvesRunning(), 0, 60000);
        // The next session's solver opens the index files again and works.
        rig.stopped = {};
        Session& next = rig.start(mountDefinitions());
        const QString missing = QDir(rig.images.path()).filePath(QStringLiteral("missing.fits"));
        ImageRecord none;
        none.path = missing;
        QCOMPARE(thrown([&] { next.images().solve(none, 0); }).number(), code::NoSolution);
#endif
    }

    // A BLOB announced larger than the client takes (its size, or its base64 length) ends the
    // link at once, before its data is read.
    void blobAnnouncedTooLarge_data()
    {
        QTest::addColumn<QByteArray>("attributes");
        QTest::newRow("size") << QByteArray("size='2000000000'");
        QTest::newRow("length") << QByteArray("size='10' len='2666666668'");
    }
    void blobAnnouncedTooLarge()
    {
        QFETCH(QByteArray, attributes);
        Client c;
        c.feed(indiDef("Cam", "BLOB", "CCD1", {{"CCD1", ""}}, "Idle"));
        c.feed("<setBLOBVector device='Cam' name='CCD1' state='Ok'><oneBLOB name='CCD1' " + attributes + " format='.fits'>QUFB");
        QCOMPARE(c.link(), Client::Link::Lost);
        QVERIFY2(c.lostReason().contains(QStringLiteral("announced a BLOB")), qPrintable(c.lostReason()));
    }
};

QTEST_GUILESS_MAIN(TestIndiSession)
#include "test_indisession.moc"
