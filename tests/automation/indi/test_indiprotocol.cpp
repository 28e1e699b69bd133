// The INDI client's reading of the server's stream, from recorded messages of Debian's INDI
// simulators: definitions, updates, repeated definitions, BLOBs, messages, deletions, and every
// stream also cut into pieces of 1 and of 13 bytes (messages split mid-element); a server whose filter
// names come after its slots.
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <functional>

#include "automation/indi/indiclient.h"
#include "automation/indi/indifactory.h"
#include "automation/indi/indiconfig.h"

using namespace sl::automation::indi;

namespace {

const QByteArray kEqDef =
    "<defNumberVector device=\"Telescope Simulator\" name=\"EQUATORIAL_EOD_COORD\" label=\"Eq. Coordinates\" "
    "group=\"Main Control\" state=\"Idle\" perm=\"rw\" timeout=\"60\" timestamp=\"2026-12-15T07:39:01\">\n"
    "    <defNumber name=\"RA\" label=\"RA (hh:mm:ss)\" format=\"%010.6m\" min=\"0\" max=\"24\" step=\"0\">\n"
    "7.2492871859765459774\n    </defNumber>\n"
    "    <defNumber name=\"DEC\" label=\"DEC (dd:mm:ss)\" format=\"%010.6m\" min=\"-90\" max=\"90\" step=\"0\">\n"
    "90\n    </defNumber>\n</defNumberVector>\n";
const QByteArray kEqBusy =
    "<setNumberVector device=\"Telescope Simulator\" name=\"EQUATORIAL_EOD_COORD\" state=\"Busy\" timeout=\"60\" "
    "timestamp=\"2026-12-15T07:39:02\">\n    <oneNumber name=\"RA\">\n8.5\n    </oneNumber>\n"
    "    <oneNumber name=\"DEC\">\n-12:30:00\n    </oneNumber>\n</setNumberVector>\n";
const QByteArray kEqAlert =
    "<setNumberVector device=\"Telescope Simulator\" name=\"EQUATORIAL_EOD_COORD\" state=\"Alert\" "
    "message=\"Slew failed: below the horizon &lt;limit&gt;\">\n</setNumberVector>\n";
const QByteArray kConnDef =
    "<defSwitchVector device=\"CCD Simulator\" name=\"CONNECTION\" label=\"Connection\" group=\"Main Control\" "
    "state=\"Idle\" perm=\"rw\" rule=\"OneOfMany\" timeout=\"60\">\n"
    "    <defSwitch name=\"CONNECT\" label=\"Connect\">\nOff\n    </defSwitch>\n"
    "    <defSwitch name=\"DISCONNECT\" label=\"Disconnect\">\nOn\n    </defSwitch>\n</defSwitchVector>\n";
const QByteArray kConnOk =
    "<setSwitchVector device=\"CCD Simulator\" name=\"CONNECTION\" state=\"Ok\" timeout=\"60\">\n"
    "    <oneSwitch name=\"CONNECT\">\nOn\n    </oneSwitch>\n    <oneSwitch name=\"DISCONNECT\">\nOff\n    </oneSwitch>\n"
    "</setSwitchVector>\n";
const QByteArray kFilterNames =
    "<defTextVector device=\"Filter Simulator\" name=\"FILTER_NAME\" label=\"Filter\" group=\"Filter Wheel\" "
    "state=\"Idle\" perm=\"rw\" timeout=\"0\">\n    <defText name=\"FILTER_SLOT_NAME_1\" label=\"Filter#1\">\nRed\n"
    "    </defText>\n    <defText name=\"FILTER_SLOT_NAME_2\" label=\"Filter#2\">\nH &amp; &#945; &lt;6nm&gt;\n"
    "    </defText>\n</defTextVector>\n";
const QByteArray kBlobDef =
    "<defBLOBVector device=\"CCD Simulator\" name=\"CCD1\" label=\"Image Data\" group=\"Image Info\" state=\"Idle\" "
    "perm=\"ro\" timeout=\"60\">\n    <defBLOB name=\"CCD1\" label=\"Image\"/>\n</defBLOBVector>\n";

QByteArray blobSet(const QByteArray& content, const QByteArray& format, qint64 size)
{
    QByteArray b64 = content.toBase64();
    // The server breaks the text into lines of 72 characters.
    QByteArray lines;
    for (int i = 0; i < b64.size(); i += 72)
        lines += b64.mid(i, 72) + '\n';
    return "<setBLOBVector device=\"CCD Simulator\" name=\"CCD1\" state=\"Ok\" timeout=\"60\">\n"
           "    <oneBLOB name=\"CCD1\" size=\"" + QByteArray::number(size) + "\" enclen=\"" +
           QByteArray::number(b64.size()) + "\" format=\"" + format + "\">\n" + lines + "    </oneBLOB>\n</setBLOBVector>\n";
}

const QByteArray kImage = QByteArray("SIMPLE  =                    T") + QByteArray(2850, ' ') + QByteArray(200, '\x7f');

struct Seen {
    int properties = 0;
    QList<QByteArray> blobs;
    QStringList formats;
};

// Checks: "DEVICE|NAME|ELEMENT=text", "DEVICE|NAME|ELEMENT#=number", "DEVICE|NAME state=S",
// "DEVICE|NAME message=T", "DEVICE|NAME absent", "DEVICE count=N", "message=T", "blob=N", "lost",
// "open" (the stream is still good).
void check(const Client& c, const Seen& seen, const QString& what)
{
    const auto prop = [&](const QString& path) {
        const QStringList p = path.split(u'|');
        return c.property(p.value(0), p.value(1));
    };
    if (what == u"lost" || what.startsWith(u"lost=")) {
        QCOMPARE(int(c.link()), int(Client::Link::Lost));
        const QString why = what == u"lost" ? QStringLiteral("not INDI XML") : what.mid(5);
        QVERIFY2(c.lostReason().contains(why), qPrintable(c.lostReason()));
    } else if (what == u"open") {
        QCOMPARE(int(c.link()), int(Client::Link::Closed));  // a client never opened: fed by hand
    } else if (what.startsWith(u"message=")) {
        QVERIFY(!c.messages().empty());
        QCOMPARE(c.messages().back().text, what.mid(8));
    } else if (what.startsWith(u"blob=")) {
        QCOMPARE(seen.blobs.size(), what.mid(5).toInt());
        for (const QByteArray& b : seen.blobs)
            QCOMPARE(b, kImage);
        for (const QString& f : seen.formats)
            QCOMPARE(f, QStringLiteral(".fits"));
    } else if (what.contains(u" count=")) {
        const QString device = what.left(what.indexOf(u" count="));
        QCOMPARE(int(c.properties(device).size()), what.mid(what.indexOf(u'=') + 1).toInt());
    } else if (what.endsWith(u" absent")) {
        QVERIFY(!prop(what.chopped(7)));
    } else if (what.contains(u" state=")) {
        const Property* p = prop(what.left(what.indexOf(u" state=")));
        QVERIFY(p);
        QCOMPARE(stateText(p->state), what.mid(what.indexOf(u" state=") + 7));
    } else if (what.contains(u" message=")) {
        const Property* p = prop(what.left(what.indexOf(u" message=")));
        QVERIFY(p);
        QCOMPARE(p->message, what.mid(what.indexOf(u" message=") + 9));
    } else {
        const int eq = what.indexOf(u'=');
        const bool isNumber = what[eq - 1] == u'#';
        const QStringList path = what.left(isNumber ? eq - 1 : eq).split(u'|');
        const Property* p = c.property(path[0], path[1]);
        QVERIFY2(p, qPrintable(what));
        const Element* e = p->element(path[2]);
        QVERIFY2(e, qPrintable(what));
        if (isNumber)
            QCOMPARE(e->number, what.mid(eq + 1).toDouble());
        else
            QCOMPARE(e->text, what.mid(eq + 1));
    }
}

} // namespace

class TestIndiProtocol : public QObject {
    Q_OBJECT
private slots:
    void stream_data();
    void stream();
    void numbers_data();
    void numbers();
    void filterNamesAfterSlots();
    void repeatedDefinitionIsNoAnswer();
    void solverSetting_data();
    void solverSetting();
    void reconnectForSetting_data();
    void reconnectForSetting();
    void loopbackHost_data();
    void loopbackHost();
    void deletionsReported();
    void blankDeviceNotListed();
};

void TestIndiProtocol::loopbackHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("localhost") << "LocalHost" << true;
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("127.1.2.3") << "127.1.2.3" << true;
    QTest::newRow("::1") << "::1" << true;
    QTest::newRow("a name") << "observatory.local" << false;
    QTest::newRow("a LAN address") << "192.168.1.20" << false;
    QTest::newRow("localhost.evil.example") << "localhost.evil.example" << false;
}

// Images are written by the camera only when the server is on this machine.
void TestIndiProtocol::loopbackHost()
{
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QCOMPARE(isLoopbackHost(host), loopback);
}

// A deleted property or device is reported (a driver that stops deletes its device).
void TestIndiProtocol::deletionsReported()
{
    Client c;
    QStringList seen;
    c.onDelete = [&](const QString& device, const QString& name) { seen << device + u'|' + name; };
    c.feed(kEqDef + kConnDef + "<delProperty device=\"CCD Simulator\" name=\"CONNECTION\"/>\n"
           "<delProperty device=\"Telescope Simulator\"/>\n");
    QCOMPARE(seen, (QStringList{"CCD Simulator|CONNECTION", "Telescope Simulator|"}));
    QCOMPARE(c.devices(), QStringList());
}

// AstroTrac (INDI 1.9.9) defines vectors with a blank device and name once connected: they name
// no device of the server's list.
void TestIndiProtocol::blankDeviceNotListed()
{
    Client c;
    c.feed(kEqDef + kConnDef + "<defTextVector device=\"\" name=\"\" state=\"Idle\" perm=\"ro\"></defTextVector>\n");
    QCOMPARE(c.devices(), (QStringList{"CCD Simulator", "Telescope Simulator"}));
}

void TestIndiProtocol::stream_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("checks");
    QTest::newRow("definition") << kEqDef
                                << QStringList{"Telescope Simulator|EQUATORIAL_EOD_COORD|RA#=7.2492871859765459774",
                                               "Telescope Simulator|EQUATORIAL_EOD_COORD|DEC#=90",
                                               "Telescope Simulator|EQUATORIAL_EOD_COORD state=Idle",
                                               "Telescope Simulator count=1"};
    QTest::newRow("update, sexagesimal") << kEqDef + kEqBusy
                                         << QStringList{"Telescope Simulator|EQUATORIAL_EOD_COORD|RA#=8.5",
                                                        "Telescope Simulator|EQUATORIAL_EOD_COORD|DEC#=-12.5",
                                                        "Telescope Simulator|EQUATORIAL_EOD_COORD state=Busy"};
    QTest::newRow("alert with a message") << kEqDef + kEqBusy + kEqAlert
                                          << QStringList{"Telescope Simulator|EQUATORIAL_EOD_COORD state=Alert",
                                                         "Telescope Simulator|EQUATORIAL_EOD_COORD|RA#=8.5",
                                                         "Telescope Simulator|EQUATORIAL_EOD_COORD message=Slew "
                                                         "failed: below the horizon <limit>",
                                                         "message=Slew failed: below the horizon <limit>"};
    QTest::newRow("repeated definition is an update")
        << kEqDef + kEqBusy + kEqDef
        << QStringList{"Telescope Simulator|EQUATORIAL_EOD_COORD|RA#=7.2492871859765459774",
                       "Telescope Simulator|EQUATORIAL_EOD_COORD state=Idle", "Telescope Simulator count=1"};
    QTest::newRow("switches") << kConnDef + kConnOk
                              << QStringList{"CCD Simulator|CONNECTION|CONNECT=On", "CCD Simulator|CONNECTION|DISCONNECT=Off",
                                             "CCD Simulator|CONNECTION state=Ok"};
    QTest::newRow("texts with entities") << kFilterNames
                                         << QStringList{"Filter Simulator|FILTER_NAME|FILTER_SLOT_NAME_1=Red",
                                                        QStringLiteral("Filter Simulator|FILTER_NAME|FILTER_SLOT_NAME_2=H & ")
                                                            + QChar(0x3b1) + QStringLiteral(" <6nm>")};
    QTest::newRow("update of an undefined property is ignored")
        << kConnOk + kEqBusy << QStringList{"CCD Simulator|CONNECTION absent", "Telescope Simulator count=0"};
    QTest::newRow("BLOB") << kBlobDef + blobSet(kImage, ".fits", kImage.size()) + blobSet(kImage, ".fits", kImage.size())
                          << QStringList{"blob=2", "CCD Simulator|CCD1 state=Ok"};
    QTest::newRow("zlib BLOB") << kBlobDef + blobSet(qCompress(kImage).mid(4), ".fits.z", kImage.size())
                               << QStringList{"blob=1"};
    QTest::newRow("zlib BLOB damaged") << kBlobDef + blobSet(qCompress(kImage).mid(4, 12), ".fits.z", kImage.size())
                                       << QStringList{"blob=0", "message=The BLOB CCD1 was dropped: its compressed data is "
                                                                "damaged or cut short.", "open"};
    QTest::newRow("base64 without line breaks, padded")
        << kBlobDef + "<setBLOBVector device=\"CCD Simulator\" name=\"CCD1\" state=\"Ok\"><oneBLOB name=\"CCD1\" size=\"3080\" "
                      "format=\".fits\">" + kImage.toBase64() + "</oneBLOB></setBLOBVector>"
        << QStringList{"blob=1"};
    QTest::newRow("not base64") << kBlobDef + blobSet(kImage, ".fits", kImage.size()).replace("SIMPLE", "SIM*LE").replace("U0lNUExF", "U0l*UExF")
                                << QStringList{"blob=0", "lost=not base64"};
    QTest::newRow("base64 cut short")
        << kBlobDef + "<setBLOBVector device=\"CCD Simulator\" name=\"CCD1\" state=\"Ok\"><oneBLOB name=\"CCD1\" size=\"3\" "
                      "format=\".fits\">QUJ</oneBLOB></setBLOBVector>"
        << QStringList{"blob=0", "lost=not base64"};
    QTest::newRow("empty BLOB, then an update that ends the stream")
        << kBlobDef + "<setBLOBVector device=\"CCD Simulator\" name=\"CCD1\" state=\"Busy\"><oneBLOB name=\"CCD1\" "
                      "size=\"0\" format=\".fits\"/></setBLOBVector>" + kEqDef + kEqBusy.trimmed()
        << QStringList{"blob=0", "CCD Simulator|CCD1 state=Busy", "Telescope Simulator|EQUATORIAL_EOD_COORD state=Busy"};
    QTest::newRow("BLOB of a vector never defined") << blobSet(kImage, ".fits", kImage.size()) << QStringList{"blob=0"};
    QTest::newRow("message") << kEqDef + "<message device=\"Telescope Simulator\" timestamp=\"2026-12-15T07:39:03\" "
                                         "message=\"[INFO] Slew complete, tracking...\"/>\n"
                             << QStringList{"message=[INFO] Slew complete, tracking...",
                                            "Telescope Simulator|EQUATORIAL_EOD_COORD|DEC#=90"};
    QTest::newRow("delete one property") << kEqDef + kConnDef +
                                                "<delProperty device=\"CCD Simulator\" name=\"CONNECTION\"/>\n"
                                         << QStringList{"CCD Simulator|CONNECTION absent", "Telescope Simulator count=1"};
    QTest::newRow("delete a device") << kEqDef + kConnDef + kFilterNames + "<delProperty device=\"Telescope Simulator\"/>\n"
                                     << QStringList{"Telescope Simulator count=0", "CCD Simulator count=1",
                                                    "Filter Simulator count=1"};
    QTest::newRow("unknown elements are skipped")
        << "<getProperties version=\"1.7\"/>\n<newNumberVector device=\"X\" name=\"Y\"><oneNumber name=\"Z\">1</oneNumber>"
           "</newNumberVector>\n<pingReply uid=\"1\"/>\n" + kEqDef
        << QStringList{"Telescope Simulator count=1", "X count=0"};
    QTest::newRow("not XML") << kEqDef + "<setNumberVector device=\"a\" <<>" << QStringList{"lost"};
    QTest::newRow("mismatched end") << kEqDef + "<setNumberVector device=\"a\"></setTextVector>" << QStringList{"lost"};
}

void TestIndiProtocol::stream()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, checks);
    for (const int piece : {0, 1, 13}) {
        Client c;
        Seen seen;
        c.onProperty = [&](const Property&) { ++seen.properties; };
        c.onBlob = [&](const Property&, const Element& e) {
            seen.blobs << e.blob;
            seen.formats << e.format;
        };
        if (piece == 0)
            c.feed(data);
        else
            for (int i = 0; i < data.size(); i += piece)
                c.feed(data.mid(i, piece));
        for (const QString& what : checks) {
            check(c, seen, what);
            if (QTest::currentTestFailed()) {
                qWarning("in pieces of %d bytes", piece);
                return;
            }
        }
    }
}

void TestIndiProtocol::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("decimal") << " 7.25 " << true << 7.25;
    QTest::newRow("exponent") << "1.5e2" << true << 150.0;
    QTest::newRow("sexagesimal") << "12:30:36" << true << 12.51;
    QTest::newRow("negative sexagesimal") << "-0:30" << true << -0.5;
    QTest::newRow("blank separated") << "5 15" << true << 5.25;
    QTest::newRow("minutes of 60") << "1:60" << false << 0.0;
    QTest::newRow("four parts") << "1:2:3:4" << false << 0.0;
    QTest::newRow("not a number") << "abc" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("infinite") << "inf" << false << 0.0;
}

void TestIndiProtocol::numbers()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    double v = 0;
    QCOMPARE(parseIndiNumber(text, v), ok);
    if (ok)
        QVERIFY(std::abs(v - value) < 1e-12);
}

namespace {

// A server of its own thread for one client, which run() talks to: accept() gives its connection.
class OneClientServer : public QThread {
public:
    quint16 port = 0;
    OneClientServer()
    {
        server_.listen(QHostAddress::LocalHost);
        port = server_.serverPort();
        server_.moveToThread(this);
    }
    ~OneClientServer() override { wait(30000); }

protected:
    QTcpSocket* accept() { return server_.waitForNewConnection(30000) ? server_.nextPendingConnection() : nullptr; }
    // The definition of a property of device.
    static QByteArray def(const char* dev, const char* kind, const char* name, const QByteArray& body)
    {
        return QByteArray("<def") + kind + "Vector device='" + dev + "' name='" + name + "' state='Ok' perm='rw' timeout='60'>" +
               body + "</def" + kind + "Vector>\n";
    }

private:
    QTcpServer server_;
};

// The backend's settings for the camera "Cam" of a server of this machine.
IndiConfig camOn(quint16 port, const QString& imageFolder)
{
    IndiConfig c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = port;
    c.camera = QStringLiteral("Cam");
    c.imageFolder = imageFolder;
    c.connectTimeout = 10;
    return c;
}

// A server of its own thread that defines a connected camera and a filter wheel whose names come
// a while after its slots, as on a slow link.
class LateNamesServer : public OneClientServer {
protected:
    void run() override
    {
        QTcpSocket* s = accept();
        if (!s)
            return;
        const QByteArray conn = "<defSwitch name='CONNECT'>On</defSwitch><defSwitch name='DISCONNECT'>Off</defSwitch>";
        QByteArray first = def("Cam", "Switch", "CONNECTION", conn) +
                           def("Cam", "Number", "CCD_EXPOSURE", "<defNumber name='CCD_EXPOSURE_VALUE' min='0' max='3600'>1</defNumber>") +
                           def("Cam", "Number", "CCD_INFO",
                               "<defNumber name='CCD_MAX_X'>640</defNumber><defNumber name='CCD_MAX_Y'>480</defNumber>") +
                           def("Wheel", "Switch", "CONNECTION", conn) +
                           def("Wheel", "Number", "FILTER_SLOT", "<defNumber name='FILTER_SLOT_VALUE' min='1' max='3'>1</defNumber>");
        s->waitForReadyRead(30000);
        s->write(first);
        s->waitForBytesWritten(5000);
        QThread::msleep(1500);
        s->write(def("Wheel", "Text", "FILTER_NAME",
                     "<defText name='F1'>Red</defText><defText name='F2'>Green</defText><defText name='F3'>Blue</defText>"));
        s->waitForBytesWritten(5000);
        // Until the client goes.
        while (s->state() == QAbstractSocket::ConnectedState)
            s->waitForReadyRead(200);
        delete s;
    }
};

} // namespace

void TestIndiProtocol::filterNamesAfterSlots()
{
    // The wheel's names arrive 1.5 s after its slots: the backend gives the server's names, never
    // made-up ones while they are on their way.
    LateNamesServer server;
    server.start();
    QTemporaryDir images;
    IndiConfig c = camOn(server.port, images.path());
    c.filterWheel = QStringLiteral("Wheel");
    {
        IndiFactory f(c);
        auto cam = f.createCamera(sl::automation::kCamera);
        cam->Connect();
        QCOMPARE(cam->get_lNumberFilters(), 3);
        QCOMPARE(QString::fromStdString(cam->szFilterName(0)), QStringLiteral("Red"));
        QCOMPARE(QString::fromStdString(cam->szFilterName(2)), QStringLiteral("Blue"));
    }
    QVERIFY(server.wait(30000));
}

namespace {

// A camera whose answer to a getProperties is still coming when the client selects the upload
// mode (a busy link, a driver just restarted): its definition of UPLOAD_MODE, with the state it
// had (images as BLOBs), arrives after the request and before the camera's answer to it (images
// written here). Records what the client asked for BLOBs.
class LateDefinitionServer : public OneClientServer {
public:
    QByteArray blobMode;  // the last enableBLOB the client sent
    ~LateDefinitionServer() override { wait(30000); }  // run() writes blobMode

protected:
    void run() override
    {
        QTcpSocket* s = accept();
        if (!s)
            return;
        const auto def = [](const char* kind, const char* name, const QByteArray& body) {
            return OneClientServer::def("Cam", kind, name, body);
        };
        const QByteArray connection =
            def("Switch", "CONNECTION", "<defSwitch name='CONNECT'>On</defSwitch><defSwitch name='DISCONNECT'>Off</defSwitch>");
        const QByteArray blobs = def("Switch", "UPLOAD_MODE",
                                     "<defSwitch name='UPLOAD_CLIENT'>On</defSwitch><defSwitch name='UPLOAD_LOCAL'>Off</defSwitch>"
                                     "<defSwitch name='UPLOAD_BOTH'>Off</defSwitch>");
        const QByteArray all = connection +
                               def("Number", "CCD_EXPOSURE", "<defNumber name='CCD_EXPOSURE_VALUE' min='0' max='3600'>1</defNumber>") +
                               def("Number", "CCD_INFO", "<defNumber name='CCD_MAX_X'>640</defNumber><defNumber name='CCD_MAX_Y'>480</defNumber>") +
                               blobs +
                               def("Text", "UPLOAD_SETTINGS", "<defText name='UPLOAD_DIR'>/tmp</defText><defText name='UPLOAD_PREFIX'>x</defText>");
        // The client's requests, one element each, answered in the order they come.
        QByteArray in;
        bool tailOwed = false;
        const QRegularExpression request(QStringLiteral("^\\s*(<(\\w+)[^>]*/>|<(\\w+)[^>]*>.*?</\\3>)"),
                                         QRegularExpression::DotMatchesEverythingOption);
        while (s->state() == QAbstractSocket::ConnectedState) {
            if (!s->waitForReadyRead(200) && s->bytesAvailable() == 0)
                continue;
            in += s->readAll();
            for (QRegularExpressionMatch m; (m = request.match(QString::fromLatin1(in))).hasMatch();) {
                const QByteArray r = m.captured(1).toLatin1();
                in.remove(0, m.capturedEnd(0));
                if (r.startsWith("<getProperties") && !r.contains("device=")) {
                    s->write(all);
                } else if (r.startsWith("<getProperties")) {
                    s->write(connection);  // the rest of this answer is on its way
                    tailOwed = true;
                } else if (r.startsWith("<newSwitchVector") && r.contains("UPLOAD_MODE")) {
                    if (tailOwed) {
                        s->write(blobs);
                        s->waitForBytesWritten(5000);
                        QThread::msleep(300);  // the answer comes a while later
                    }
                    tailOwed = false;
                    s->write("<setSwitchVector device='Cam' name='UPLOAD_MODE' state='Ok'><oneSwitch name='UPLOAD_CLIENT'>Off"
                             "</oneSwitch><oneSwitch name='UPLOAD_LOCAL'>On</oneSwitch><oneSwitch name='UPLOAD_BOTH'>Off"
                             "</oneSwitch></setSwitchVector>\n");
                } else if (r.startsWith("<enableBLOB")) {
                    blobMode = r.mid(r.indexOf('>') + 1, r.indexOf("</") - r.indexOf('>') - 1);
                }
                s->flush();
            }
        }
        delete s;
    }
};

} // namespace

void TestIndiProtocol::repeatedDefinitionIsNoAnswer()
{
    // The repeated definition of UPLOAD_MODE that comes between the request and the answer shows
    // the camera still sending BLOBs: taken for the answer, the client would wait for BLOBs while
    // the camera writes files, and every exposure would time out.
    LateDefinitionServer server;
    server.start();
    QTemporaryDir images;
    IndiConfig c = camOn(server.port, images.path());
    c.commandTimeout = 10;
    {
        IndiFactory f(c);
        auto cam = f.createCamera(sl::automation::kCamera);
        cam->Connect();
    }
    QVERIFY(server.wait(30000));
    QCOMPARE(server.blobMode, QByteArray("Never"));  // images as files, as the camera said
}

// [INDI] Solver: the solver in this process unless solve-field is asked for; anything else is
// reported and the default used.
void TestIndiProtocol::solverSetting_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("solveField");
    QTest::addColumn<bool>("problem");
    QTest::newRow("not set") << QString() << false << false;
    QTest::newRow("astrometry") << "astrometry" << false << false;
    QTest::newRow("solve-field") << " Solve-Field " << true << false;
    QTest::newRow("unknown") << "tetra3" << false << true;
}

void TestIndiProtocol::solverSetting()
{
    QFETCH(QString, stored);
    QFETCH(bool, solveField);
    QFETCH(bool, problem);
    QStringList problems;
    const IndiConfig c = readIndiConfig(
        [&](const QString& key, const QString& def) { return key == u"Solver" && !stored.isNull() ? stored : def; }, &problems);
    QCOMPARE(c.solver == sl::automation::solver::SolverKind::SolveField, solveField);
    QCOMPARE(problems.join(u' ').contains(u"Solver"), problem);
}

// [INDI] ReconnectFor: seconds from 0 to a day; anything else is reported and the default
// (10 minutes) used, never a run that gives up at once or seeks for ever.
void TestIndiProtocol::reconnectForSetting_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("seconds");
    QTest::newRow("not set") << QString() << 600;
    QTest::newRow("two minutes") << " 120 " << 120;
    QTest::newRow("never seek") << "0" << 0;
    QTest::newRow("negative") << "-5" << 600;
    QTest::newRow("more than a day") << "86401" << 600;
    QTest::newRow("a word") << "forever" << 600;
    QTest::newRow("a decimal comma") << "1,5" << 600;
}

void TestIndiProtocol::reconnectForSetting()
{
    QFETCH(QString, stored);
    QFETCH(int, seconds);
    QStringList problems;
    const IndiConfig c = readIndiConfig(
        [&](const QString& key, const QString& def) { return key == u"ReconnectFor" && !stored.isNull() ? stored : def; },
        &problems);
    QCOMPARE(c.reconnectFor, seconds);
    const bool unusable = !stored.isNull() && stored.trimmed() != QString::number(seconds);
    QCOMPARE(problems.join(u' ').contains(QStringLiteral("ReconnectFor '") + stored.trimmed() + u'\''), unusable);
}

QTEST_GUILESS_MAIN(TestIndiProtocol)
#include "test_indiprotocol.moc"
