// The equipment probe on the INDI bench: devices listed by their drivers' interface flags, a name
// without an address told apart from a refused connection, unknown device names answered with the
// server's list, and a test exposure solved to the bench's known scale. Cancelling a test
// mid-exposure must leave the camera usable (a camera left exposing fails every later image).
#include <QTcpServer>
#include <QtTest>

#include "automation/indi/indiprobe.h"
#include "benchclient.h"
#include "richpointing.h"

using namespace sl::automation::indi;

namespace {

struct Watch {
    std::optional<Probe::Outcome> outcome;
    QStringList progress;
    explicit Watch(Probe& p)
    {
        p.onFinished = [this](const Probe::Outcome& o) { outcome = o; };
        p.onProgress = [this](const QString& s) { progress << s; };
    }
};

quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();  // free again once s goes
}

} // namespace

class TestIndiProbe : public QObject {
    Q_OBJECT
    QString host_;
    quint16 port_ = 0;
    QTemporaryDir images_;

    IndiConfig config() const
    {
        IndiConfig c = benchsupport::configFor(benchsupport::benchDir(), images_.path());
        c.connectTimeout = 10;
        return c;
    }

private slots:
    void initTestCase()
    {
        if (benchsupport::benchDir().isEmpty() || !benchsupport::readServer(benchsupport::benchDir(), host_, port_))
            QSKIP("no INDI bench (indiserver not installed)");
    }

    void listsDevicesByRole()
    {
        Probe p;
        Watch w(p);
        p.connectServer(host_, port_, 10);
        QTRY_VERIFY_WITH_TIMEOUT(w.outcome.has_value(), 20000);
        QVERIFY2(w.outcome->ok, qPrintable(w.outcome->text));
        QVERIFY(p.connected());
        QCOMPARE(p.namesFor(Role::Mount), QStringList{QStringLiteral("Telescope Simulator")});
        QCOMPARE(p.namesFor(Role::Camera), QStringList{QStringLiteral("CCD Simulator")});
        QCOMPARE(p.namesFor(Role::Dome), QStringList{QStringLiteral("Dome Simulator")});
        QCOMPARE(p.namesFor(Role::Weather), QStringList{QStringLiteral("Weather Simulator")});
        // The CCD simulator has a wheel of its own (its flags say so).
        QStringList wheels = p.namesFor(Role::FilterWheel);
        wheels.sort();
        QCOMPARE(wheels, (QStringList{QStringLiteral("CCD Simulator"), QStringLiteral("Filter Simulator")}));
        for (const ProbedDevice& d : p.devices()) {
            QVERIFY2(d.interfaces.has_value(), qPrintable(d.name));
            QVERIFY(!d.stateText().isEmpty());
        }
        const auto dome = std::find_if(p.devices().begin(), p.devices().end(),
                                       [](const ProbedDevice& d) { return d.name == u"Dome Simulator"; });
        QCOMPARE(dome->stateText(), QStringLiteral("connected"));  // the bench connects it
        QVERIFY(w.outcome->text.contains(QStringLiteral("5 devices")));
    }

    void failuresToldApart_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("says");
        QTest::newRow("unknown host") << "no-such-observatory.invalid" << 7624 << int(Probe::Failure::UnknownHost)
                                      << "'no-such-observatory.invalid' is not known";
        QTest::newRow("refused") << "127.0.0.1" << int(closedPort()) << int(Probe::Failure::Refused)
                                 << "refused the connection on port";
    }
    void failuresToldApart()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, failure);
        QFETCH(QString, says);
        Probe p;
        Watch w(p);
        p.connectServer(host, quint16(port), 2);
        QTRY_VERIFY_WITH_TIMEOUT(w.outcome.has_value(), 10000);
        QVERIFY(!w.outcome->ok);
        QVERIFY2(w.outcome->text.contains(says), qPrintable(w.outcome->text));
        QCOMPARE(int(w.outcome->failure), failure);
        QVERIFY(!p.busy());
        QVERIFY(!p.connected());
    }

    void unknownNamesListTheServersDevices()
    {
        Probe p;
        Watch w(p);
        IndiConfig c = config();
        c.camera = QStringLiteral("No Such Camera");
        c.dome = QStringLiteral("No Such Dome");
        p.test(c);
        QTRY_VERIFY_WITH_TIMEOUT(w.outcome.has_value(), 20000);
        QCOMPARE(w.outcome->failure, Probe::Failure::UnknownDevice);
        const QString& t = w.outcome->text;
        QVERIFY2(t.contains(QStringLiteral("'No Such Camera' (the camera)")) && t.contains(QStringLiteral("'No Such Dome' (the dome)"))
                     && t.contains(QStringLiteral("'CCD Simulator'")) && t.contains(QStringLiteral("'Telescope Simulator'")),
                 qPrintable(t));
    }

    // The test, then a test cancelled mid-exposure, then a test again: the camera must be free.
    void testSolvesAndCancelLeavesTheCameraFree()
    {
        QVERIFY(benchsupport::pointAtRichField(benchsupport::benchDir(), images_.path()));
        Probe p;
        Watch w(p);
        p.test(config());
        QTRY_VERIFY_WITH_TIMEOUT(w.outcome.has_value(), 120000);
        QVERIFY2(w.outcome->ok, qPrintable(w.outcome->text));
        QVERIFY(w.outcome->scale.has_value() && w.outcome->northAngle.has_value());
        QVERIFY2(std::abs(*w.outcome->scale - 1.77) < 0.03, qPrintable(w.outcome->text));
        QVERIFY(w.outcome->text.contains(QStringLiteral("The mount 'Telescope Simulator' points at RA ")));
        QVERIFY(w.outcome->text.contains(QStringLiteral("Image scale: ")));
        QVERIFY2(w.outcome->text.contains(QStringLiteral("Also given: the filter wheel 'Filter Simulator' (")),
                 qPrintable(w.outcome->text));
        QVERIFY(w.progress.contains(QStringLiteral("Taking a one-second image with the camera 'CCD Simulator'...")));

        w.outcome.reset();
        w.progress.clear();
        p.test(config());
        QTRY_VERIFY_WITH_TIMEOUT(w.progress.size() && w.progress.last().startsWith(QStringLiteral("Taking")), 20000);
        p.cancel();
        QVERIFY(!p.busy());
        QTest::qWait(1500);  // the cancelled exposure's image, should it come, changes nothing
        QVERIFY(!w.outcome.has_value());
        QVERIFY(p.connected());

        p.test(config());
        QTRY_VERIFY_WITH_TIMEOUT(w.outcome.has_value(), 120000);
        QVERIFY2(w.outcome->ok, qPrintable(w.outcome->text));
    }
};

QTEST_GUILESS_MAIN(TestIndiProbe)
#include "test_indiprobe.moc"
