// The mount's own pointing model on scripted mounts that speak as INDI 1.9.9's drivers do (EQMod's
// alignment, the Alignment Subsystem of AstroTrac and others, a 10micron): each case takes
// milliseconds. Faults guarded against: a sync whose point never reached the mount's model counted
// as mapped; the model not written to the driver's file, so that a driver restart loses the night;
// a near-duplicate the subsystem refuses counted as a failed position; new mode emptying the model
// again when the driver comes back mid-night; a 10micron batch that is not sent, sent with fewer
// than 3 points, or with more than the mount takes; the end's refusal ("E") reported as a model.
#include <QTemporaryDir>
#include <QtTest>

#include "automation/indi/indisession.h"
#include "automation/indi/mountmodel.h"
#include "automation/waiting.h"
#include "core/error.h"
#include "scriptedserver.h"

using namespace sl;
using namespace sl::automation::indi;
using namespace sl::test;

namespace {

QByteArray message(const QByteArray& text) { return "<message device='Mount' message='" + text + "'/>\n"; }

QByteArray eqmodDefinitions(int count, bool append = true)
{
    return mountDefinitions()
           + indiDef("Mount", "Switch", "ALIGN_METHOD", {{"ALIGN_METHOD_EQMOD", "On"}, {"ALIGN_METHOD_SUBSYSTEM", "Off"}})
           // EQMod defines the subsystem's properties as well, unused while its own method is chosen.
           + indiDef("Mount", "Number", "ALIGNMENT_POINTSET_SIZE", {{"ALIGNMENT_POINTSET_SIZE", "0"}})
           + indiDef("Mount", "Switch", "ALIGNMENT_POINTSET_ACTION", {{"APPEND", "On"}, {"SAVE DATABASE", "Off"}})
           + indiDef("Mount", "Switch", "ALIGNMENT_POINTSET_COMMIT", {{"ALIGNMENT_POINTSET_COMMIT", "Off"}}, "Idle", "AtMostOne")
           + indiDef("Mount", "Switch", "ALIGNSYNCMODE",
                     {{"ALIGNSTANDARDSYNC", append ? "Off" : "On"}, {"ALIGNAPPENDSYNC", append ? "On" : "Off"}})
           + indiDef("Mount", "Text", "ALIGNDATAFILE", {{"ALIGNDATAFILENAME", "~/.indi/AlignData.xml"}})
           + indiDef("Mount", "Switch", "ALIGNLIST",
                     {{"ALIGNLISTADD", "Off"}, {"ALIGNLISTCLEAR", "Off"}, {"ALIGNWRITEFILE", "Off"}, {"ALIGNLOADFILE", "Off"}})
           + indiDef("Mount", "Number", "ALIGNCOUNT", {{"ALIGNCOUNT_POINTS", QByteArray::number(count)}, {"ALIGNCOUNT_TRIANGLES", "0"}},
                     "Idle")
           + indiDef("Mount", "Switch", "ALIGNMODE", {{"NOALIGN", "Off"}, {"ALIGNNEAREST", "On"}, {"ALIGNNSTAR", "Off"}});
}

QByteArray subsystemDefinitions(int count)
{
    return mountDefinitions() + indiDef("Mount", "Number", "ALIGNMENT_POINTSET_SIZE", {{"ALIGNMENT_POINTSET_SIZE", QByteArray::number(count)}})
           + indiDef("Mount", "Switch", "ALIGNMENT_POINTSET_ACTION",
                     {{"APPEND", "On"}, {"CLEAR", "Off"}, {"LOAD DATABASE", "Off"}, {"SAVE DATABASE", "Off"}})
           + indiDef("Mount", "Switch", "ALIGNMENT_POINTSET_COMMIT", {{"ALIGNMENT_POINTSET_COMMIT", "Off"}}, "Idle", "AtMostOne")
           + indiDef("Mount", "Switch", "ALIGNMENT_SUBSYSTEM_ACTIVE", {{"ALIGNMENT SUBSYSTEM ACTIVE", "On"}}, "Ok", "AnyOfMany");
}

QByteArray tenMicronDefinitions()
{
    return mountDefinitions()
           + indiDef("Mount", "Switch", "TELESCOPE_PIER_SIDE", {{"PIER_WEST", "On"}, {"PIER_EAST", "Off"}})
           + indiDef("Mount", "Switch", "Alignment", {{"Idle", "On"}, {"Start", "Off"}, {"End", "Off"}, {"Del", "Off"}})
           + indiDef("Mount", "Number", "NEW_ALIGNMENT_POINT",
                     {{"MRA", "0"}, {"MDEC", "0"}, {"MSIDE", "0"}, {"SIDTIME", "0"}, {"PRA", "0"}, {"PDEC", "0"}})
           + indiDef("Mount", "Number", "NEW_ALIGNMENT_POINTS", {{"COUNT", "0"}});
}

// A mount driver played by the test: a sync adds a point as the mount's model does (EQMod in append
// mode, the subsystem unless the place is already in it), and its list is written on request.
struct Driver {
    enum Kind { EqMod, Subsystem, TenMicron } kind = EqMod;
    int count = 0;
    bool append = true;
    bool appendRefused = false;  // ALIGNSYNCMODE answered with Alert
    bool writeRefused = false;   // ALIGNWRITEFILE answered with Alert
    QByteArray endAnswer;        // the 10micron's answer to End (empty: Ok)
    std::vector<std::pair<double, double>> held;  // the subsystem's points
    int writes = 0, clears = 0, saves = 0;
    bool syncing = false, started = false;
    int newPoints = 0;
    QString action;

    QByteArray countUpdate() const
    {
        if (kind == EqMod)
            return indiSet("Mount", "Number", "ALIGNCOUNT", {{"ALIGNCOUNT_POINTS", QByteArray::number(count)}, {"ALIGNCOUNT_TRIANGLES", "0"}},
                           "Idle");
        return indiSet("Mount", "Number", "ALIGNMENT_POINTSET_SIZE", {{"ALIGNMENT_POINTSET_SIZE", QByteArray::number(count)}});
    }

    QByteArray answer(const IndiRequest& q)
    {
        if (q.name == u"ON_COORD_SET")
            syncing = q.member("SYNC") == u"On";
        if (q.name == u"EQUATORIAL_EOD_COORD" && syncing) {
            const double ra = q.member("RA").toDouble(), dec = q.member("DEC").toDouble();
            if (kind == EqMod) {
                if (!append)
                    return message("[INFO] Align Sync: standard sync, no point added") + ScriptedServer::echo(q);
                ++count;
                return message("[INFO] Align Sync: point added") + countUpdate() + ScriptedServer::echo(q);
            }
            for (const auto& [r, d] : held)
                if (std::abs(r - ra) < 0.024 && std::abs(d - dec) < 0.18)
                    return ScriptedServer::echo(q, "Alert");  // the subsystem's refusal: no words
            held.emplace_back(ra, dec);
            ++count;
            return countUpdate() + ScriptedServer::echo(q);
        }
        if (q.name == u"ALIGNSYNCMODE") {
            if (appendRefused)
                return ScriptedServer::echo(q, "Alert");
            append = q.member("ALIGNAPPENDSYNC") == u"On";
            return ScriptedServer::echo(q);
        }
        if (q.name == u"ALIGNLIST") {
            QByteArray x;
            if (q.member("ALIGNWRITEFILE") == u"On") {
                if (writeRefused)
                    return message("Align: cannot write ~/.indi/AlignData.xml")
                           + indiSet("Mount", "Switch", "ALIGNLIST", {{"ALIGNWRITEFILE", "Off"}}, "Alert");
                ++writes;
            }
            if (q.member("ALIGNLISTCLEAR") == u"On") {
                ++clears;
                count = 0;
                x += countUpdate();
            }
            return x + indiSet("Mount", "Switch", "ALIGNLIST", {{"ALIGNLISTCLEAR", "Off"}, {"ALIGNWRITEFILE", "Off"}});
        }
        if (q.name == u"ALIGNMENT_POINTSET_ACTION") {
            for (const auto& [n, v] : q.members)
                if (v == u"On")
                    action = n;
            return ScriptedServer::echo(q);
        }
        if (q.name == u"ALIGNMENT_POINTSET_COMMIT") {
            QByteArray x;
            if (action == u"SAVE DATABASE")
                ++saves;
            if (action == u"CLEAR") {
                ++clears;
                count = 0;
                held.clear();
                x += countUpdate();
            }
            return x + indiSet("Mount", "Switch", "ALIGNMENT_POINTSET_COMMIT", {{"ALIGNMENT_POINTSET_COMMIT", "Off"}});
        }
        if (q.name == u"Alignment") {
            if (q.member("Start") == u"On") {
                started = true;
                newPoints = 0;
            }
            if (q.member("End") == u"On" && !endAnswer.isEmpty())
                return endAnswer;
            return ScriptedServer::echo(q);
        }
        if (q.name == u"NEW_ALIGNMENT_POINT") {
            if (!started)
                return message("Cannot add alignment points yet, need to start a new alignment first")
                       + ScriptedServer::echo(q, "Alert");
            ++newPoints;
            return indiSet("Mount", "Number", "NEW_ALIGNMENT_POINTS", {{"COUNT", QByteArray::number(newPoints)}})
                   + ScriptedServer::echo(q);
        }
        if (q.name == u"CCD_EXPOSURE")
            return ScriptedServer::echo(q, "Busy")
                   + "<setBLOBVector device='Cam' name='CCD1' state='Ok'><oneBLOB name='CCD1' size='5760' format='.fits'>"
                   + tinyFitsBase64() + "</oneBLOB></setBLOBVector>\n";
        return ScriptedServer::echo(q);
    }
};

struct Rig {
    QTemporaryDir images;
    ScriptedServer server;
    Driver driver;
    QStringList said;
    // The run's say hook, as the factory hands it to a session: every line the session says.
    std::shared_ptr<sl::automation::WaitHooks> hooks = [this] {
        auto h = std::make_shared<sl::automation::WaitHooks>();
        h->say = [this](const std::string& line) { said << QString::fromStdString(line); };
        return h;
    }();
    std::unique_ptr<Session> session;
    int before = 0;  // the count the definitions show

    Session& start(const QByteArray& definitions, MountModelMode mode = MountModelMode::Add,
                   const QString& host = QStringLiteral("scripted"))
    {
        IndiConfig c;
        c.host = host;
        c.mount = QStringLiteral("Mount");
        c.camera = QStringLiteral("Cam");
        c.imageFolder = images.path();
        c.pollWaitMs = 2;
        c.reconnectFor = 60;
        c.filesWhenLocal = false;
        c.mountModel = mode;
        server.definitions = definitions + cameraDefinitions();
        server.answer = [this](const IndiRequest& q) {
            const QByteArray a = driver.answer(q);
            // A driver's definitions show its present count.
            server.definitions.replace(QByteArray("<defNumber name='ALIGNCOUNT_POINTS'>") + QByteArray::number(before),
                                       QByteArray("<defNumber name='ALIGNCOUNT_POINTS'>") + QByteArray::number(driver.count));
            server.definitions.replace(QByteArray("<defNumber name='ALIGNMENT_POINTSET_SIZE'>") + QByteArray::number(before),
                                       QByteArray("<defNumber name='ALIGNMENT_POINTSET_SIZE'>") + QByteArray::number(driver.count));
            before = driver.count;
            return a;
        };
        before = driver.count;
        SessionWiring w;
        w.transport = server.maker();
        w.clock = &server.clock;
        w.hooks = hooks;
        session = std::make_unique<Session>(c, std::move(w));
        session->mount().connect();
        session->camera().connect();
        return *session;
    }

    // One position: an image, its solution (the field at RA raDeg, Dec decDeg) and the AutoMap's sync.
    void map(double raDeg = 45.0, double decDeg = 40.0)
    {
        Session& s = *session;
        s.camera().takeImage();
        while (!s.camera().isExposureComplete()) {
        }
        ImageRecord& img = *s.camera().activeImage();
        sl::automation::solver::Wcs w;
        w.crval1 = raDeg;
        w.crval2 = decDeg;
        w.crpix1 = 320.5;
        w.crpix2 = 240.5;
        w.cd = {-1.0 / 3600, 0, 0, 1.0 / 3600};
        img.wcs = w;
        s.images().noteSolved(img);
        s.mount().syncOnLastSolution();
    }

    bool saidLine(const QString& text) const { return said.contains(text); }
    bool saidPart(const QString& part) const
    {
        for (const QString& l : said)
            if (l.contains(part))
                return true;
        return false;
    }
    QString all() const { return said.join(u'\n'); }
};

} // namespace

class TestMountModel : public QObject {
    Q_OBJECT
private slots:
    // EQMod in standard sync mode: set to append (said); every mapped position adds a point and
    // the list is written at once; the end says the model's size and file.
    void eqmodAddsEachPointAndWritesItsFile()
    {
        Rig rig;
        rig.driver.count = 12;
        rig.driver.append = false;
        rig.start(eqmodDefinitions(12, false));
        QVERIFY2(rig.saidLine(QStringLiteral("The mount 'Mount' keeps a pointing model (EQMod alignment, 12 points); "
                                             "tonight's positions are added to it.")),
                 qPrintable(rig.all()));
        QVERIFY(rig.saidPart(QStringLiteral("sync mode was standard")));
        QVERIFY(rig.driver.append);
        rig.map(45.0, 40.0);
        rig.map(60.0, 30.0);
        QCOMPARE(rig.driver.count, 14);
        QCOMPARE(rig.driver.writes, 2);
        rig.session->mount().disconnect();
        QVERIFY2(rig.saidLine(QStringLiteral("The mount's model: 14 points (EQMod alignment), saved to "
                                             "~/.indi/AlignData.xml on the INDI server's machine.")),
                 qPrintable(rig.all()));
    }

    // A server on this machine: the driver's "~" is this program's home folder only when the file
    // written tonight is there (the server may run as another user, with another home).
    void eqmodFileOnThisMachine_data()
    {
        QTest::addColumn<bool>("written");
        QTest::newRow("written in this home tonight") << true;
        QTest::newRow("not in this home") << false;
    }
    void eqmodFileOnThisMachine()
    {
        QFETCH(bool, written);
        QTemporaryDir home;
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        const auto restore = qScopeGuard([&] { qputenv("HOME", savedHome); });
        Rig rig;
        rig.driver.count = 0;
        rig.start(eqmodDefinitions(0, true), MountModelMode::Add, QStringLiteral("localhost"));
        rig.map(45.0, 40.0);
        if (written) {
            QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".indi")));
            QFile f(home.filePath(QStringLiteral(".indi/AlignData.xml")));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        rig.session->mount().disconnect();
        const QString where = written ? QDir::toNativeSeparators(home.filePath(QStringLiteral(".indi/AlignData.xml")))
                                      : QStringLiteral("~/.indi/AlignData.xml (in the home folder of the user the INDI server runs as)");
        QVERIFY2(rig.saidLine(QStringLiteral("The mount's model: 1 point (EQMod alignment), saved to ") + where + u'.'),
                 qPrintable(rig.all()));
    }

    // A sync the model did not take (the driver kept to standard mode) fails the position with
    // the driver's words; a file that cannot be written is said once, and the end says so.
    void eqmodPointNotTakenOrNotSaved()
    {
        Rig rig;
        rig.driver.append = false;
        rig.driver.appendRefused = true;
        rig.start(eqmodDefinitions(3, false));
        QVERIFY(rig.saidPart(QStringLiteral("could not be set to append")));
        const Error e = thrown([&] { rig.map(); });
        QCOMPARE(e.number(), code::DeviceFailed);
        QVERIFY2(QString::fromStdString(e.description())
                     .contains(QStringLiteral("did not take the point (ALIGNCOUNT stayed at 3): Align Sync: standard sync, no point added")),
                 e.description().c_str());

        Rig rig2;
        rig2.driver.writeRefused = true;
        rig2.start(eqmodDefinitions(0));
        rig2.map(45.0, 40.0);
        rig2.map(60.0, 30.0);
        QCOMPARE(rig2.driver.count, 2);
        int told = 0;
        for (const QString& l : rig2.said)
            told += l.contains(QStringLiteral("could not be saved")) ? 1 : 0;
        QCOMPARE(told, 1);
        rig2.session->mount().disconnect();
        QVERIFY2(rig2.saidPart(QStringLiteral("The mount's model: 2 points (EQMod alignment), not saved to")), qPrintable(rig2.all()));
    }

    // The count's property gone mid-night: the positions still map (plain syncs), said once.
    void countPropertyGone()
    {
        Rig rig;
        rig.start(eqmodDefinitions(5));
        rig.server.send("<delProperty device='Mount' name='ALIGNCOUNT'/>\n");
        rig.map(45.0, 40.0);
        rig.map(60.0, 30.0);
        QCOMPARE(rig.said.filter(QStringLiteral("ALIGNCOUNT is not there")).size(), 1);
    }

    // New mode empties the model at the start (and writes the empty list); the driver restarted
    // mid-night reloads its file (the count before the restart) and is not emptied again.
    void newModeEmptiesOnlyAtTheStart()
    {
        Rig rig;
        rig.driver.count = 50;
        rig.start(eqmodDefinitions(50), MountModelMode::New);
        QCOMPARE(rig.driver.clears, 1);
        QCOMPARE(rig.driver.writes, 1);
        QVERIFY(rig.saidPart(QStringLiteral("The mount's model was emptied (0 points now).")));
        rig.map(45.0, 40.0);
        rig.map(60.0, 30.0);
        QCOMPARE(rig.driver.count, 2);
        // The driver restarts: its devices go, and come back with the file's 2 points.
        rig.server.send("<delProperty device='Mount'/>\n" + rig.server.definitions);
        rig.session->mount().raDec();  // reads that it went away
        rig.session->mount().raDec();  // sets it up again
        QVERIFY(rig.saidPart(QStringLiteral("The mount 'Mount' is connected again.")));
        rig.map(75.0, 20.0);
        QCOMPARE(rig.driver.clears, 1);
        QCOMPARE(rig.driver.count, 3);
        rig.session->mount().disconnect();
        QVERIFY2(rig.saidPart(QStringLiteral("The mount's model: 3 points (EQMod alignment), saved to")), qPrintable(rig.all()));
        // The same session serving the next run: that run starts from an empty model too.
        rig.session->mount().connect();
        QCOMPARE(rig.driver.clears, 2);
    }

    // The subsystem: a point it already holds is refused with an Alert and no words: said, not a
    // failed position; a refusal with words stays the sync's failure. The database is saved
    // (SAVE DATABASE, then commit) after each point taken.
    void subsystemNearDuplicateIsNoFailure()
    {
        Rig rig;
        rig.driver.kind = Driver::Subsystem;
        rig.driver.count = 4;
        rig.driver.held = {{10.0, -10.0}, {11.0, 0.0}, {12.0, 10.0}, {13.0, 20.0}};
        rig.start(subsystemDefinitions(4));
        QVERIFY2(rig.saidLine(QStringLiteral("The mount 'Mount' keeps a pointing model (INDI Alignment Subsystem, 4 points); "
                                             "tonight's positions are added to it.")),
                 qPrintable(rig.all()));
        rig.map(45.0, 40.0);
        QCOMPARE(rig.driver.count, 5);
        QCOMPARE(rig.driver.saves, 1);
        rig.map(45.05, 40.05);  // the same place again
        QCOMPARE(rig.driver.count, 5);
        QCOMPARE(rig.driver.saves, 1);
        QVERIFY(rig.saidPart(QStringLiteral("the mount's model already has a point here")));
        // A parked mount refuses with words: the sync failed.
        rig.server.answer = [&](const IndiRequest& q) {
            if (q.name == u"EQUATORIAL_EOD_COORD" && rig.driver.syncing)
                return message("[WARNING] Please unpark the mount before issuing any motion/sync commands.")
                       + ScriptedServer::echo(q, "Alert");
            return rig.driver.answer(q);
        };
        const Error e = thrown([&] { rig.map(90.0, 10.0); });
        QCOMPARE(e.number(), code::DeviceFailed);
        QVERIFY2(QString::fromStdString(e.description()).contains(QStringLiteral("Please unpark")), e.description().c_str());
        rig.session->mount().disconnect();
        QVERIFY2(rig.saidLine(QStringLiteral("The mount's model: 5 points (INDI Alignment Subsystem), saved to "
                                             "~/.indi/Mount_alignment_database.xml on the INDI server's machine.")),
                 qPrintable(rig.all()));
    }

    // New mode on the subsystem: CLEAR and commit, then the empty database saved; a subsystem
    // that is not active (its points kept, not used for pointing) is said.
    void subsystemNewMode()
    {
        Rig rig;
        rig.driver.kind = Driver::Subsystem;
        rig.driver.count = 1;
        rig.driver.held = {{3.0, 40.0}};
        rig.start(subsystemDefinitions(1).replace("ACTIVE'>On", "ACTIVE'>Off"), MountModelMode::New);
        QVERIFY(rig.saidPart(QStringLiteral("Its alignment subsystem is not active")));
        QCOMPARE(rig.driver.clears, 1);
        QCOMPARE(rig.driver.saves, 1);
        rig.map(45.0, 40.0);  // where the old point was: taken now
        QCOMPARE(rig.driver.count, 1);
        QCOMPARE(rig.driver.saves, 2);
    }

    // A 10micron: no sync in the night; at the end Start, each point (the mount's place and side
    // at the image, the sidereal time, the solved place), End, and the count it answers. An End
    // answered "E" (Alert) keeps the old model, said.
    void tenMicronBatch_data()
    {
        QTest::addColumn<int>("positions");
        QTest::addColumn<QByteArray>("endAnswer");
        QTest::addColumn<QString>("said");
        QTest::newRow("built") << 4 << QByteArray()
                               << QStringLiteral("The mount's model: 4 points (10micron model), built from tonight's positions.");
        QTest::newRow("end refused") << 3
                                     << indiSet("Mount", "Switch", "Alignment", {{"Idle", "On"}, {"End", "Off"}}, "Alert",
                                                "New alignment end error")
                                     << QStringLiteral("The mount refused the new model (New alignment end error); it keeps its "
                                                       "old one (tonight's points are in the results file).");
        QTest::newRow("too few") << 2 << QByteArray()
                                 << QStringLiteral("The mount's model is not built: 2 positions were mapped tonight, and a "
                                                   "10micron builds a model from at least 3; it keeps its model.");
    }
    void tenMicronBatch()
    {
        QFETCH(int, positions);
        QFETCH(QByteArray, endAnswer);
        QFETCH(QString, said);
        Rig rig;
        rig.driver.kind = Driver::TenMicron;
        rig.driver.endAnswer = endAnswer;
        rig.start(tenMicronDefinitions());
        QVERIFY2(rig.saidPart(QStringLiteral("keeps a pointing model (10micron model); tonight's positions are collected")),
                 qPrintable(rig.all()));
        for (int i = 0; i < positions; ++i)
            rig.map(45.0 + 15 * i, 40.0 - 10 * i);
        QCOMPARE(rig.server.count("Mount", "EQUATORIAL_EOD_COORD"), 0);  // no sync
        QCOMPARE(rig.server.count("Mount", "Alignment"), 0);
        rig.session->mount().disconnect();
        QVERIFY2(rig.saidLine(said), qPrintable(rig.all()));
        if (positions < MountModel::kFewestPoints) {
            QCOMPARE(rig.server.count("Mount", "Alignment"), 0);
            return;
        }
        QCOMPARE(rig.server.count("Mount", "NEW_ALIGNMENT_POINT"), positions);
        QCOMPARE(rig.server.count("Mount", "Alignment"), 2);
        const IndiRequest* first = nullptr;
        for (const IndiRequest& q : rig.server.requests)
            if (q.is("Mount", "NEW_ALIGNMENT_POINT")) {
                first = &q;
                break;
            }
        QVERIFY(first);
        // The mount stood at RA 3 h Dec 40 (its definitions) with its tube west of the pier; the
        // field was solved at RA 45 deg Dec 40 (ICRS), of date a little east.
        QCOMPARE(first->member("MRA").toDouble(), 3.0);
        QCOMPARE(first->member("MDEC").toDouble(), 40.0);
        QCOMPARE(first->member("MSIDE").toDouble(), 1.0);
        QVERIFY(first->member("PRA").toDouble() > 3.0 && first->member("PRA").toDouble() < 3.05);  // precession since 2000
        QVERIFY(std::abs(first->member("PDEC").toDouble() - 40.0) < 0.2);
        const double lst = first->member("SIDTIME").toDouble();
        QVERIFY(lst >= 0 && lst < 24);
        // 2026-12-18 22:00 UT at 10 deg east: local sidereal time about 4.5 h.
        QVERIFY2(std::abs(lst - 4.5) < 0.2, qPrintable(QString::number(lst)));
    }

    // More points than the mount takes: 100 are sent, spread over the night; the rest is said.
    void tenMicronAtMostHundred()
    {
        Rig rig;
        rig.driver.kind = Driver::TenMicron;
        rig.start(tenMicronDefinitions());
        Client& client = rig.session->client();
        MountModel::Hooks hooks;
        hooks.awaitAnswer = [&](const QString& name, quint64 sent) -> const Property* {
            client.waitFor([&] { const Property* p = client.property("Mount", name); return p && p->updatedSince(sent); }, 1000);
            const Property* p = client.property("Mount", name);
            return p && p->updatedSince(sent) ? p : nullptr;
        };
        hooks.say = [&](const QString& l) { rig.said << l; };
        MountModel m(client, QStringLiteral("Mount"), MountModelMode::Add, &rig.server.clock, hooks, 10000, false);
        m.start();
        QCOMPARE(m.kind(), MountModel::Kind::TenMicron);
        for (int i = 0; i < 130; ++i) {
            m.noteImage({i * 0.1, 10.0});
            m.collect({i * 0.1, 10.01});
        }
        QCOMPARE(m.collected(), 130);
        m.finish();
        QCOMPARE(rig.server.count("Mount", "NEW_ALIGNMENT_POINT"), 100);
        QVERIFY2(rig.saidPart(QStringLiteral("100 of tonight's 130 are sent, spread over the night; the other 30 are in the results file")),
                 qPrintable(rig.all()));
        QVERIFY(rig.saidLine(QStringLiteral("The mount's model: 100 points (10micron model), built from tonight's positions.")));
        // The last point sent is from the night's end, not the 100th.
        QVERIFY(rig.server.last("Mount", "NEW_ALIGNMENT_POINT")->member("MRA").toDouble() > 12.0);
    }

    // A mount without a model says so and syncs plainly; off on a mount with one: plain syncs,
    // nothing asked of its model.
    void noModelAndOff()
    {
        Rig rig;
        rig.start(mountDefinitions());
        QVERIFY2(rig.saidLine(QStringLiteral("The mount 'Mount' keeps no pointing model: each sync replaces the last; the "
                                             "night's map is in the results file (starloom model, --tpoint).")),
                 qPrintable(rig.all()));
        rig.map();
        rig.session->mount().disconnect();

        Rig off;
        off.driver.append = false;
        off.start(eqmodDefinitions(7, false), MountModelMode::Off);
        QVERIFY(off.saidPart(QStringLiteral("MountModel is off")));
        off.map();
        off.session->mount().disconnect();
        QCOMPARE(off.server.count("Mount", "ALIGNSYNCMODE"), 0);
        QCOMPARE(off.server.count("Mount", "ALIGNLIST"), 0);
        QVERIFY(!off.saidPart(QStringLiteral("The mount's model:")));
    }

    // The stored setting: add, new, off in any case; anything else is add, with its reason said at
    // the start of a run.
    void setting_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("problem");
        QTest::newRow("default") << QString() << int(MountModelMode::Add) << false;
        QTest::newRow("new") << QStringLiteral(" NEW ") << int(MountModelMode::New) << false;
        QTest::newRow("off") << QStringLiteral("off") << int(MountModelMode::Off) << false;
        QTest::newRow("bad") << QStringLiteral("sometimes") << int(MountModelMode::Add) << true;
    }
    void setting()
    {
        QFETCH(QString, stored);
        QFETCH(int, mode);
        QFETCH(bool, problem);
        QStringList problems;
        const IndiConfig c = readIndiConfig(
            [&](const QString& key, const QString& def) { return key == u"MountModel" && !stored.isNull() ? stored : def; },
            &problems);
        QCOMPARE(int(c.mountModel), mode);
        QCOMPARE(!c.mountModelProblem.isEmpty(), problem);
        QCOMPARE(problems.filter(QStringLiteral("MountModel")).size(), problem ? 1 : 0);
        if (problem) {
            ScriptedServer server;
            Client client(server.maker(), &server.clock);
            QStringList said;
            MountModel m(client, QStringLiteral("Mount"), c.mountModel, &server.clock, {{}, [&](const QString& l) { said << l; }},
                         1000, true);
            m.start(c.mountModelProblem);
            QCOMPARE(said.value(0), QStringLiteral("INDI setting MountModel 'sometimes' is none of add, new and off; add is used."));
        }
    }
};

QTEST_GUILESS_MAIN(TestMountModel)
#include "test_mountmodel.moc"
