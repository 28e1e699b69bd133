// starloom run --backend indi over five close positions on the INDI simulators: every position
// is mapped with a solution from astrometry.net, and a pointing error injected into the sky the
// camera sees is found in every solution and in the pointing-model record (the mount read before
// AutoMap syncs it).
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>
#include <cmath>
#include <functional>

#include "automation/solver/wcs.h"
#include "benchclient.h"
#include "core/skyplace.h"
#include "model/modelfile.h"
#include "richfield.h"
#include "support/processwait.h"

using namespace sl::automation::solver;

namespace {

double headerNumber(const std::vector<HeaderCard>& cards, const char* key, bool& ok)
{
    for (const HeaderCard& c : cards)
        if (c.keyword == QLatin1String(key))
            return c.value.toDouble(&ok);
    ok = false;
    return 0;
}

// A home of the program's own: its settings file with the given text, the five positions of the
// bench's rich field as points.txt, and p set to run there.
bool prepareHome(const QTemporaryDir& home, const QByteArray& settings, QProcess& p)
{
    QDir().mkpath(home.filePath(QStringLiteral("config")));
    QFile ini(home.filePath(QStringLiteral("config/Velmont Starloom II.ini")));
    if (!ini.open(QIODevice::WriteOnly) || ini.write(settings) != settings.size())
        return false;
    QFile points(home.filePath(QStringLiteral("points.txt")));
    if (!points.open(QIODevice::WriteOnly))
        return false;
    const std::vector<benchsupport::AzAlt> pos = benchsupport::fivePositionsInARichField();
    for (int i = 0; i < 5; ++i)
        points.write(
            QStringLiteral("Map #  %1%2      %3\r\n").arg(i, -15).arg(pos[i].az, 11, 'f', 7).arg(pos[i].alt, 11, 'f', 7).toLatin1());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    p.setProcessEnvironment(env);
    return true;
}

} // namespace

class TestIndiRun : public QObject {
    Q_OBJECT
private slots:
    void fivePositionsWithAnInjectedOffset();
    void waitsForTheDomeAndTheWeather_data();
    void waitsForTheDomeAndTheWeather();
    void serverRestartedMidRun();
    void cameraDriverKilledMidExposure();
    void doesNotStart_data();
    void doesNotStart();
};

void TestIndiRun::fivePositionsWithAnInjectedOffset()
{
    const QString bench = benchsupport::benchDir();
    QString host;
    quint16 port = 0;
    if (bench.isEmpty() || !benchsupport::readServer(bench, host, port))
        QSKIP("no INDI bench (indiserver and the simulators from indi-bin are needed)");

    QTemporaryDir home;
    const QString images = home.filePath(QStringLiteral("images"));
    QProcess p;
    // The server comes from the command line; the stored one is never used.
    QVERIFY(prepareHome(home,
                        "[Resume]\nCancelTime=0959\nmyExposure=1\nmyScale=1.77\nmyBin=1x1\nmySettleTime=0\n\n"
                        "[INDI]\nFilterWheel=Filter Simulator\nCpuLimit=20\nImageFolder=" + images.toUtf8() + "\nHost=192.0.2.1\nPort=1\n",
                        p));
    // The camera sees the sky 120" east and 90" south of where the mount points.
    const double east = 120, north = -90;
    benchsupport::setOffset(bench, east, north);

    p.start(qEnvironmentVariable("STARLOOM_BINARY"),
            {QStringLiteral("run"), home.filePath(QStringLiteral("points.txt")), QStringLiteral("--backend"),
             QStringLiteral("indi"), QStringLiteral("--indi"), host + u':' + QString::number(port)});
    const bool finished = sl::test::ended(p, 240000);
    benchsupport::setOffset(bench, 0, 0);
    QVERIFY(finished);
    const QByteArray out = p.readAllStandardOutput();
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QCOMPARE(out.count(" OK - mapped point #"), 5);
    QVERIFY(out.contains("Mapping complete."));

    // One image a position, numbered from 1; a position whose image did not pass (a solve that
    // failed on a busy machine, say) is taken again in the next pass, with an image of its own.
    const QStringList files = QDir(images).entryList(QDir::Files, QDir::Name);
    QVERIFY2(files.size() >= 5 && files.first() == QStringLiteral("MAP.00001.FIT")
                 && files.last() == QStringLiteral("MAP.%1.FIT").arg(files.size(), 5, 10, QChar(u'0')),
             qPrintable(files.join(u' ') + u'\n' + QString::fromUtf8(out.right(3000))));
    if (files.size() > 5)
        qInfo("%s", qPrintable(QStringLiteral("%1 images for 5 positions:\n").arg(files.size()) + QString::fromUtf8(out.right(3000))));
    // Each solution finds the offset within a few arcseconds (one image of a field with few
    // Tycho-2 stars may be 3" off), and together they find it within 2".
    double sumEast = 0, sumNorth = 0;
    int solved = 0;
    for (const QString& name : files) {
        // The solution written into the image against where the camera simulator says the
        // mount pointed (J2000 degrees in its RA and DEC cards).
        QString why;
        const std::vector<HeaderCard> cards = readPrimaryHeader(QDir(images).filePath(name), &why);
        const auto wcs = Wcs::fromCards(cards, &why);
        if (!wcs && files.size() > 5) {
            qInfo("%s: not solved (%s)", qPrintable(name), qPrintable(why));
            continue;
        }
        QVERIFY2(wcs, qPrintable(name + u' ' + why));
        ++solved;
        bool ok1 = false, ok2 = false;
        const double ra = headerNumber(cards, "RA", ok1), dec = headerNumber(cards, "DEC", ok2);
        QVERIFY(ok1 && ok2);
        const SkyPosition c = wcs->pixelToSky(765.5, 510.5);  // the chip centre, FITS pixels
        double dra = c.raDeg - ra;
        dra -= 360.0 * std::round(dra / 360.0);
        const double foundEast = dra * std::cos(dec * M_PI / 180) * 3600, foundNorth = (c.decDeg - dec) * 3600;
        qInfo("%s: offset found %.2f\" east, %.2f\" north", qPrintable(name), foundEast, foundNorth);
        QVERIFY2(std::hypot(foundEast - east, foundNorth - north) < 5.0, qPrintable(name));
        sumEast += foundEast;
        sumNorth += foundNorth;
    }
    QVERIFY(solved >= 5);
    const double n = double(solved);
    QVERIFY2(std::hypot(sumEast / n - east, sumNorth / n - north) < 2.0,
             qPrintable(QStringLiteral("mean offset %1\" east, %2\" north").arg(sumEast / n).arg(sumNorth / n)));

    // The pointing-model record holds where the mount said it pointed before AutoMap synced it:
    // the model of the night sees the offset (before the fit, and as the mean of solved - mount).
    QDirIterator found(home.path(), {QStringLiteral("starloom2-model.csv")}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(found.hasNext());
    const QString modelFile = found.next();
    const auto records = sl::model::readModelFile(modelFile).records;
    QCOMPARE(records.size(), size_t(5));
    double meanEast = 0, meanNorth = 0;
    for (const auto& r : records) {
        double ra = 0, dec = 0;
        sl::skyplace::icrsToApparent(r.solvedRA, r.solvedDec, r.utc, ra, dec);  // the mount reads places of date
        meanEast += std::remainder((ra - r.mountRA) * 15, 360.0) * std::cos(dec * M_PI / 180) * 3600 / 5;
        meanNorth += (dec - r.mountDec) * 3600 / 5;
    }
    // The INDI simulators place their J2000 stars with libnova's place of date, which differs
    // from the IAU's (ERFA, used here and by the model) by up to 17" depending on the field and
    // the date (measured: the difference of INDI's J2000toObserved and ERFA's apparent place at
    // 24 places on 2026-12-17). A record read after the sync shows no offset at all, 150" away.
    constexpr double kSimulatorFrame = 21.0;
    QVERIFY2(std::hypot(meanEast - east, meanNorth - north) < 5.0 + kSimulatorFrame,
             qPrintable(QStringLiteral("records: mean offset %1\" east, %2\" north").arg(meanEast).arg(meanNorth)));
    QProcess fit;
    fit.setProcessEnvironment(p.processEnvironment());
    fit.start(qEnvironmentVariable("STARLOOM_BINARY"), {QStringLiteral("model"), modelFile, QStringLiteral("--json")});
    QVERIFY(sl::test::ended(fit, 60000));
    // Five positions round one field may not tell every term apart (the fit is then refused); the
    // RMS before the fit is said either way.
    const QByteArray report = fit.readAllStandardOutput();
    const QJsonObject o = QJsonDocument::fromJson(report).object();
    QVERIFY2(std::fabs(o[QStringLiteral("rmsBefore")].toDouble() - std::hypot(east, north)) < 5.0 + kSimulatorFrame,
             (report + fit.readAllStandardError()).constData());
}

namespace {

// indi_setprop against the bench: "Device.PROPERTY.ELEMENT=value".
bool setProp(const QString& host, quint16 port, const QString& what)
{
    QProcess p;
    p.start(QStringLiteral("indi_setprop"), {QStringLiteral("-h"), host, QStringLiteral("-p"), QString::number(port), what});
    return sl::test::ended(p, 15000) && p.exitCode() == 0;
}

QString getProp(const QString& host, quint16 port, const QString& what)
{
    QProcess p;
    p.start(QStringLiteral("indi_getprop"), {QStringLiteral("-h"), host, QStringLiteral("-p"), QString::number(port), QStringLiteral("-1"), what});
    sl::test::ended(p, 15000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

} // namespace

// The run with Debian's dome and weather simulators: the dome starts with its shutter closed (the
// run waits until the test opens it), follows the mount (the run waits for it before every
// exposure), and a rain alert in the middle of the run holds it until the rain is set back. The
// dome with its geometry set (the bench's), and as Debian's simulator comes: radius 0, whose own
// slaving does not move it, so the run turns it itself.
void TestIndiRun::waitsForTheDomeAndTheWeather_data()
{
    QTest::addColumn<bool>("asItComes");
    QTest::newRow("geometry set") << false;
    QTest::newRow("as it comes") << true;
}

void TestIndiRun::waitsForTheDomeAndTheWeather()
{
    QFETCH(bool, asItComes);
    const QString bench = benchsupport::benchDir();
    QString host;
    quint16 port = 0;
    if (bench.isEmpty() || !benchsupport::readServer(bench, host, port))
        QSKIP("no INDI bench (indiserver and the simulators from indi-bin are needed)");
    if (QStandardPaths::findExecutable(QStringLiteral("indi_setprop")).isEmpty())
        QSKIP("indi_setprop (indi-bin) is needed to change the simulators during the run");
    const QString server = host + u':' + QString::number(port);
    QVERIFY(setProp(host, port, QStringLiteral("Weather Simulator.WEATHER_CONTROL.Precip=0")));
    QVERIFY(setProp(host, port, QStringLiteral("Weather Simulator.WEATHER_REFRESH.REFRESH=On")));
    QVERIFY(setProp(host, port, QStringLiteral("Dome Simulator.DOME_SHUTTER.SHUTTER_CLOSE=On")));
    // The bench's geometry, or the simulator's own start values; set back afterwards.
    const auto geometry = [&](bool set) {
        return setProp(host, port, QStringLiteral("Dome Simulator.DOME_MEASUREMENTS.DM_DOME_RADIUS=%1").arg(set ? 2 : 0))
               && setProp(host, port, QStringLiteral("Dome Simulator.DOME_PARAMS.AUTOSYNC_THRESHOLD=%1").arg(set ? 1 : 5));
    };
    QVERIFY(geometry(!asItComes));
    const auto restore = qScopeGuard([&] { geometry(true); });

    QTemporaryDir home;
    const QString images = home.filePath(QStringLiteral("images"));
    QProcess p;
    QVERIFY(prepareHome(home,
                        "[Resume]\nCancelTime=0959\nmyExposure=1\nmyScale=1.77\nmyBin=1x1\nmySettleTime=0\nmySafeFor=3\n"
                        "myRetries=3\n\n[INDI]\nFilterWheel=Filter Simulator\nCpuLimit=20\nDome=Dome Simulator\n"
                        "Weather=Weather Simulator\nImageFolder=" + images.toUtf8() + "\n",
                        p));
    p.start(qEnvironmentVariable("STARLOOM_BINARY"),
            {QStringLiteral("run"), home.filePath(QStringLiteral("points.txt")), QStringLiteral("--backend"), QStringLiteral("indi"),
             QStringLiteral("--indi"), server});
    QByteArray out;
    bool opened = false, rained = false, cleared = false;
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < 280000) {
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
        if (!opened && out.contains("Unsafe: shutter closed")) {
            opened = setProp(host, port, QStringLiteral("Dome Simulator.DOME_SHUTTER.SHUTTER_OPEN=On"));
            QVERIFY(opened);
        }
        if (opened && !rained && out.contains(" OK - mapped point #")) {
            rained = setProp(host, port, QStringLiteral("Weather Simulator.WEATHER_CONTROL.Precip=5"))
                     && setProp(host, port, QStringLiteral("Weather Simulator.WEATHER_REFRESH.REFRESH=On"));
            QVERIFY(rained);
        }
        if (rained && !cleared && out.contains("Unsafe: WEATHER_RAIN_HOUR")) {
            cleared = setProp(host, port, QStringLiteral("Weather Simulator.WEATHER_CONTROL.Precip=0"))
                      && setProp(host, port, QStringLiteral("Weather Simulator.WEATHER_REFRESH.REFRESH=On"));
            QVERIFY(cleared);
        }
    }
    sl::test::waitForEnd(p, 0);  // a program still running is killed
    out += p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(cleared, (err + "\n--- the run's output, its end:\n" + out.right(1500)).constData());
    QVERIFY2(p.exitCode() == 0, (err + "\n--- the run's output, its end:\n" + out.right(1500)).constData());
    QCOMPARE(out.count(" OK - mapped point #"), 5);
    QVERIFY(out.contains("Safe for 3 s; going on."));
    QVERIFY2(!out.contains("Dome error"), out.constData());
    QVERIFY2(out.count("slaving does not move it") == (asItComes ? 1 : 0), out.constData());
    // The dome stands where the last position put the slit.
    const QString value = getProp(host, port, QStringLiteral("Dome Simulator.ABS_DOME_POSITION.DOME_ABSOLUTE_POSITION"));
    bool ok = false;
    const double domeAz = value.section(u'=', -1).toDouble(&ok);
    QVERIFY2(ok, qPrintable(value));
    QRegularExpressionMatch m;
    for (auto it = QRegularExpression(QStringLiteral("Position #\\d+: Az=([\\d.]+)")).globalMatch(QString::fromLatin1(out)); it.hasNext();)
        m = it.next();  // the last position slewed to
    QVERIFY(m.hasMatch());
    const double off = std::abs(std::remainder(domeAz - m.captured(1).toDouble(), 360.0));
    QVERIFY2(off < 5.0, qPrintable(QStringLiteral("dome at %1, last position at azimuth %2").arg(domeAz).arg(m.captured(1))));
}

namespace {

struct Watched {
    int code = -1;
    bool ended = false;  // by itself, before the test's deadline
    QByteArray out, err;
};

// starloom run --verbose over the five positions against server with the given settings;
// act(out, err) is called as the program writes, until it ends. A run still going after 280 s is
// killed, before the test framework's own limit (600 s here) would end the test without a word.
Watched runWatched(const QTemporaryDir& home, const QByteArray& settings, const QString& server,
                   const std::function<void(const QByteArray&, const QByteArray&)>& act)
{
    Watched w;
    QProcess p;
    if (!prepareHome(home, settings, p))
        return w;
    p.start(qEnvironmentVariable("STARLOOM_BINARY"),
            {QStringLiteral("run"), home.filePath(QStringLiteral("points.txt")), QStringLiteral("--backend"),
             QStringLiteral("indi"), QStringLiteral("--indi"), server, QStringLiteral("--verbose")});
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < 280000) {
        p.waitForReadyRead(200);
        w.out += p.readAllStandardOutput();
        w.err += p.readAllStandardError();
        act(w.out, w.err);
    }
    w.ended = p.state() == QProcess::NotRunning;
    sl::test::waitForEnd(p, 0);  // a program still running is killed
    w.out += p.readAllStandardOutput();
    w.err += p.readAllStandardError();
    w.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return w;
}

// A failed run's output, whole (a failure's own message is cut short), with how it ended.
void showFailedRun(const Watched& w)
{
    qInfo("the run %s; its output:\n%s\n-- its log lines:\n%s",
          w.ended ? qPrintable(QStringLiteral("exited %1").arg(w.code)) : "was still going after 280 s and was killed",
          w.out.constData(), w.err.constData());
}

QByteArray runSettings(const QString& images, const QByteArray& more = {})
{
    return "[Resume]\nCancelTime=0959\nmyExposure=1\nmyScale=1.77\nmyBin=1x1\nmySettleTime=0\n\n"
           "[INDI]\nFilterWheel=Filter Simulator\nCpuLimit=20\nImageFolder=" + images.toUtf8() + "\n" + more;
}

} // namespace

// The server killed after the first position and started again 10 s later: the position under
// way fails, the program reconnects on its own and maps every position.
void TestIndiRun::serverRestartedMidRun()
{
    if (benchsupport::benchScript().isEmpty())
        QSKIP("no INDI bench (indiserver and the simulators from indi-bin are needed)");
    benchsupport::PrivateBench own;
    if (!own.ok())
        QSKIP("cannot start a second INDI bench");
    QString host;
    quint16 port = 0;
    QVERIFY(benchsupport::readServer(own.dir(), host, port));
    QTemporaryDir home;
    bool killed = false, restarted = false;
    const Watched w = runWatched(home, runSettings(home.filePath(QStringLiteral("images"))), host + u':' + QString::number(port),
                                 [&](const QByteArray& out, const QByteArray&) {
                                     if (!killed && out.contains(" OK - mapped point #")) {
                                         own.stop();
                                         killed = true;
                                         QTest::qWait(10000);
                                         restarted = own.restart();
                                     }
                                 });
    const QByteArray said = w.out.right(3000) + w.err.right(2000);
    if (!(killed && restarted) || w.code != 0)
        showFailedRun(w);
    QVERIFY2(killed && restarted, said.constData());
    QVERIFY2(w.code == 0, said.constData());
    QCOMPARE(w.out.count(" OK - mapped point #"), 5);
    QVERIFY2(w.out.contains("Reconnecting to the INDI server") && w.out.contains("Reconnected to the INDI server"), said.constData());
}

// The camera driver killed in the middle of an exposure (the server starts it again at once): that
// position fails, the camera is set up again and the run maps every position, never "already
// exposing". The restarted simulator starts with its default chip: the bench gives it its own
// again before the program connects it (as a driver reading its configuration would).
void TestIndiRun::cameraDriverKilledMidExposure()
{
    // The restarted driver defines its properties anew while the old ones are still known: the
    // camera is set up again from the new definitions only (its upload mode among them), so the
    // images go on coming.
    if (benchsupport::benchScript().isEmpty())
        QSKIP("no INDI bench (indiserver and the simulators from indi-bin are needed)");
    benchsupport::PrivateBench own(3);
    if (!own.ok())
        QSKIP("cannot start a second INDI bench");
    QString host;
    quint16 port = 0;
    QVERIFY(benchsupport::readServer(own.dir(), host, port));
    QTemporaryDir home;
    bool killed = false;
    qsizetype mappedAt = -1;
    const Watched w = runWatched(home,
                                 "[Resume]\nCancelTime=0959\nmyExposure=3\nmyScale=1.77\nmyBin=1x1\nmySettleTime=0\n\n"
                                 "[INDI]\nFilterWheel=Filter Simulator\nCpuLimit=20\nImageFolder="
                                     + home.filePath(QStringLiteral("images")).toUtf8() + "\n",
                                 host + u':' + QString::number(port), [&](const QByteArray& out, const QByteArray& err) {
                                     if (mappedAt < 0 && out.contains(" OK - mapped point #"))
                                         mappedAt = err.size();
                                     // The next exposure under way: the driver goes.
                                     if (!killed && mappedAt >= 0 && err.indexOf("[Imaging...]", mappedAt) >= 0) {
                                         QTest::qWait(1000);
                                         killed = own.killDriver(QStringLiteral("indi_simulator_ccd")) && own.ccdSettings();
                                     }
                                 });
    const QByteArray said = w.out.right(3000) + w.err.right(2000);
    if (!killed || w.code != 0)
        showFailedRun(w);
    QVERIFY2(killed, said.constData());
    QVERIFY2(w.code == 0, said.constData());
    QCOMPARE(w.out.count(" OK - mapped point #"), 5);
    QVERIFY2(!(w.out + w.err).contains("already exposing"), said.constData());
    QVERIFY2(w.out.contains("went away"), said.constData());
}

void TestIndiRun::doesNotStart_data()
{
    QTest::addColumn<QByteArray>("more");
    QTest::addColumn<bool>("noServer");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("camera and wheel misnamed")
        << QByteArray("Camera=CCD Simulatr\nFilterWheel=Wheel\n") << false
        << QStringList{"has no camera 'CCD Simulatr', no filter wheel 'Wheel'.",
                       "Its devices: CCD Simulator, Dome Simulator, Filter Simulator, Telescope Simulator, Weather Simulator."};
    QTest::newRow("no server") << QByteArray() << true << QStringList{"Cannot connect to the INDI server"};
}

// Devices the server does not have, or no server at all: the run does not start (exit 2), says
// why, and claims no connection.
void TestIndiRun::doesNotStart()
{
    QFETCH(QByteArray, more);
    QFETCH(bool, noServer);
    QFETCH(QStringList, said);
    const QString bench = benchsupport::benchDir();
    QString host;
    quint16 port = 0;
    if (bench.isEmpty() || !benchsupport::readServer(bench, host, port))
        QSKIP("no INDI bench (indiserver and the simulators from indi-bin are needed)");
    if (noServer) {
        QTcpServer probe;  // a port nobody listens on once it is closed
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    QTemporaryDir home;
    QByteArray settings = runSettings(home.filePath(QStringLiteral("images")));
    if (!more.isEmpty())
        settings.replace("FilterWheel=Filter Simulator\n", more);
    QElapsedTimer t;
    t.start();
    const Watched w = runWatched(home, settings, host + u':' + QString::number(port), [](const QByteArray&, const QByteArray&) {});
    const QByteArray all = w.out + w.err;
    QCOMPARE(w.code, 2);
    for (const QString& s : said)
        QVERIFY2(all.contains(s.toUtf8()), all.constData());
    QVERIFY(all.contains("ended by: could not start"));
    QVERIFY(!all.contains("Connected to telescope."));
    QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
}

QTEST_GUILESS_MAIN(TestIndiRun)
#include "test_indirun.moc"
