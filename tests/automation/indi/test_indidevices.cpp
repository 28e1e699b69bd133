// The INDI backend against Debian's INDI simulators: the mount's slews, abort and sync, the
// camera's exposures with binning, subframe and filters, the solver on its images, and a server
// that dies in the middle of a slew.
#include <fitsio.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "automation/indi/fitsfiles.h"
#include "automation/indi/indifactory.h"
#include "automation/indi/indisession.h"
#include "automation/sky/skycoords.h"
#include "benchclient.h"
#include "richfield.h"
#include "core/error.h"

using namespace sl::automation;
using namespace sl::automation::indi;
using namespace benchsupport;

namespace {

// Polls the way the engine does, with a bound: true when cond held in time.
template <class F>
bool pollUntil(F&& cond, int timeoutMs, int* polls = nullptr)
{
    QElapsedTimer t;
    t.start();
    int n = 0;
    while (t.elapsed() < timeoutMs) {
        ++n;
        if (cond()) {
            if (polls)
                *polls = n;
            return true;
        }
        QCoreApplication::processEvents();
    }
    if (polls)
        *polls = n;
    return false;
}

// An az/alt high in the bench's sky now: 60 degrees up in the south-east.
constexpr double kAz = 150, kAlt = 60;
const sky::Site kSite{40.0, -105.0, 1600.0};  // the bench's site

} // namespace

class TestIndiDevices : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void slewAndAbort();
    void imagesSolvedAndSynced();
    void binningSubframeFilterAbort();
    void serverKilledMidSlew();
    void serverRestartedMidSlew();
    void wrongDeviceAndServer();
    void parkedMount();
    void imagesByFileAndByBlob();

private:
    QString bench_;
    QTemporaryDir images_;
};

void TestIndiDevices::initTestCase()
{
    bench_ = benchDir();
    QString h;
    quint16 p = 0;
    if (bench_.isEmpty() || !readServer(bench_, h, p))
        QSKIP("no INDI bench (indiserver and the simulators from indi-bin are needed)");
    setOffset(bench_, 0, 0);
}

void TestIndiDevices::slewAndAbort()
{
    IndiFactory f(configFor(bench_, images_.path()));
    auto sky = f.createPlanetarium(kTheSky6);
    auto tele = f.createTelescope(kTele6);
    sky->Connect();
    tele->Connect();
    tele->put_Asynchronous(1);

    // A slew goes Busy and then Ok, and ends where it was sent.
    const sky::Equatorial target = sky::horizontalToApparent({kAz, kAlt}, kSite, QDateTime::currentDateTimeUtc(), true);
    tele->SlewToAzAlt(kAz, kAlt, "");
    QCOMPARE(tele->IsSlewComplete(), 0);
    int polls = 0;
    QVERIFY(pollUntil([&] { return tele->IsSlewComplete() != 0; }, 60000, &polls));
    QCOMPARE(tele->GetLastSlewError(), 0);
    // At the place of date of the azimuth and altitude at the moment of the slew (the sky has
    // turned on since: the azimuth and altitude drift as the mount tracks).
    tele->GetRaDec();
    const double off = sky::separation(target, {tele->get_dRA(), tele->get_dDec()}) * 3600;
    QVERIFY2(off < 10, qPrintable(QString::number(off)));
    // Its azimuth and altitude are the target's now (the slew may have taken a minute on a busy
    // machine, and the sky has turned by then).
    tele->GetAzAlt();
    const sky::Horizontal now = sky::apparentToHorizontal(target, kSite, QDateTime::currentDateTimeUtc(), true);
    QVERIFY2(std::abs(std::remainder(tele->get_dAz() - now.az, 360.0)) < 0.2 && std::abs(tele->get_dAlt() - now.alt) < 0.2,
             qPrintable(QStringLiteral("%1 %2 for %3 %4").arg(tele->get_dAz()).arg(tele->get_dAlt()).arg(now.az).arg(now.alt)));
    qInfo("slew: %d polls", polls);
    // Tracking is on: a while later the mount still points at the same place of the sky.
    tele->GetRaDec();
    const sky::Equatorial before{tele->get_dRA(), tele->get_dDec()};
    QTest::qWait(1500);
    tele->GetRaDec();
    QVERIFY(sky::separation(before, {tele->get_dRA(), tele->get_dDec()}) * 3600 < 2);

    // Abort: the slew ends at once with 212 and the mount stops short of the target.
    tele->SlewToAzAlt(kAz + 40, kAlt - 20, "");
    QTest::qWait(300);
    QCOMPARE(tele->IsSlewComplete(), 0);
    tele->Abort();
    QVERIFY(tele->IsSlewComplete() != 0);
    QCOMPARE(tele->GetLastSlewError(), 212);
    QTest::qWait(500);
    tele->GetAzAlt();
    QVERIFY(std::abs(tele->get_dAz() - (kAz + 40)) > 1);

    // Sync without a solved image is refused.
    QVERIFY_THROWS_EXCEPTION(sl::Error, sky->AutoMap());
}

void TestIndiDevices::imagesSolvedAndSynced()
{
    IndiFactory f(configFor(bench_, images_.path()));
    auto sky = f.createPlanetarium(kTheSky6);
    auto tele = f.createTelescope(kTele6);
    auto cam = f.createCamera(kCamera);
    sky->Connect();
    tele->Connect();
    cam->Connect();
    cam->put_AutoSavePrefix("MAP");
    // A field rich in stars, whatever the hour (a fixed azimuth and altitude is too thin at some).
    double az = 0, alt = 0;
    richFieldNow(az, alt);
    tele->SlewToAzAlt(az, alt, "");
    QVERIFY(pollUntil([&] { return tele->IsSlewComplete() != 0; }, 60000));
    QCOMPARE(tele->GetLastSlewError(), 0);

    // The whole chip at 1 x 1, saved as MAP.00001.FIT in the image folder and solved.
    QCOMPARE(cam->get_WidthInPixels(), 1530);
    QCOMPARE(cam->get_HeightInPixels(), 1020);
    cam->put_BinX(1);
    cam->put_BinY(1);
    cam->put_Subframe(false);
    cam->put_ExposureTime(1);
    cam->takeImage();
    QCOMPARE(cam->get_IsExposureComplete(), 0);
    QVERIFY(pollUntil([&] { return cam->get_IsExposureComplete() != 0; }, 30000));
    auto img = f.createImage(kImage);
    img->AttachToActive();
    const QString path = QString::fromStdString(img->get_Path());
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("MAP.00001.FIT"));
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(images_.path()).absolutePath());
    int w = 0, h = 0;
    QVERIFY(fitsImageSize(path, w, h));
    QCOMPARE(w, 1530);
    QCOMPARE(h, 1020);
    QVERIFY_THROWS_EXCEPTION(sl::Error, img->get_NorthAngle());  // not solved yet
    img->put_ScaleInArcsecondsPerPixel(1.77);
    try {
        img->InsertWCS(true);
    } catch (const sl::Error& e) {
        QFAIL(qPrintable(QStringLiteral("the rich field did not solve: ") + QString::fromStdString(e.description())));
    }
    QVERIFY(img->WCSArray(0).upperBound() + 1 >= 4);  // a quad at least

    // The solution agrees with where the mount points (its place of date taken back to ICRS).
    const std::vector<double> c = img->XYToRADec(765, 510);
    tele->GetRaDec();
    const sky::Equatorial solved{c[0], c[1]};
    const sky::Equatorial mount = sky::apparentToIcrs({tele->get_dRA(), tele->get_dDec()}, QDateTime::currentDateTimeUtc());
    QVERIFY2(sky::separation(solved, mount) * 3600 < 20, qPrintable(QString::number(sky::separation(solved, mount) * 3600)));

    // AutoMap syncs the mount on the solution and leaves it tracking, not syncing.
    sky->AutoMap();
    tele->GetRaDec();
    const sky::Equatorial synced =
        sky::apparentToIcrs({tele->get_dRA(), tele->get_dDec()}, QDateTime::currentDateTimeUtc());
    // The simulator reports its place once a second while the sky turns 15" a second: a few
    // arcseconds of that reach the comparison on a loaded machine.
    QVERIFY2(sky::separation(solved, synced) * 3600 < 5, qPrintable(QString::number(sky::separation(solved, synced) * 3600)));
    const Property* mode = f.session()->client().property(QStringLiteral("Telescope Simulator"), QStringLiteral("ON_COORD_SET"));
    QVERIFY(f.session()->client().waitFor([&] { return mode->element(QStringLiteral("TRACK"))->on(); }, 5000));
    // Once used, the solution is not synced on again.
    QVERIFY_THROWS_EXCEPTION(sl::Error, sky->AutoMap());
}

void TestIndiDevices::binningSubframeFilterAbort()
{
    QTemporaryDir images;
    IndiFactory f(configFor(bench_, images.path()));
    auto cam = f.createCamera(kCamera);
    cam->Connect();
    cam->put_AutoSavePrefix("MAP");

    // The filter wheel's names; a change of filter is waited for before the exposure.
    QCOMPARE(cam->get_lNumberFilters(), 8);
    QCOMPARE(QString::fromStdString(cam->szFilterName(0)), QStringLiteral("Red"));
    QVERIFY_THROWS_EXCEPTION(sl::Error, cam->szFilterName(8));
    QVERIFY_THROWS_EXCEPTION(sl::Error, cam->put_FilterIndexZeroBased(8));
    cam->put_FilterIndexZeroBased(2);

    // The centred half-size box (in unbinned pixels) read out at 2 x 2.
    cam->put_Subframe(true);
    cam->put_BinX(1);
    cam->put_BinY(1);
    cam->put_SubframeLeft(382);
    cam->put_SubframeTop(255);
    cam->put_SubframeRight(cam->get_SubframeLeft() + 765);
    cam->put_SubframeBottom(cam->get_SubframeTop() + 510);
    cam->put_BinX(2);
    cam->put_BinY(2);
    QCOMPARE(cam->get_WidthInPixels(), 765);
    QCOMPARE(cam->get_SubframeLeft(), 191);
    cam->put_ExposureTime(0.5);
    cam->takeImage();
    QVERIFY_THROWS_EXCEPTION(sl::Error, cam->takeImage());  // one exposure at a time
    QVERIFY(pollUntil([&] { return cam->get_IsExposureComplete() != 0; }, 30000));
    const Property* slot = f.session()->client().property(QStringLiteral("Filter Simulator"), QStringLiteral("FILTER_SLOT"));
    QCOMPARE(slot->element(QStringLiteral("FILTER_SLOT_VALUE"))->number, 3.0);
    auto img = f.createImage(kImage);
    img->AttachToActive();
    const QString path = QString::fromStdString(img->get_Path());
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("MAP.00001.FIT"));
    int w = 0, h = 0;
    QVERIFY(fitsImageSize(path, w, h));
    QCOMPARE(w, 382);
    QCOMPARE(h, 255);

    // An aborted exposure saves nothing; the next one is numbered on.
    cam->put_Subframe(false);
    cam->put_ExposureTime(5);
    cam->takeImage();
    QTest::qWait(300);
    QCOMPARE(cam->get_IsExposureComplete(), 0);
    const QString status = QString::fromStdString(cam->get_ExposureStatus());
    QVERIFY2(status.startsWith(u"Exposing"), qPrintable(status));
    cam->Abort();
    cam->put_ExposureTime(0.1);
    cam->put_BinX(1);
    cam->put_BinY(1);
    cam->takeImage();
    QVERIFY(pollUntil([&] { return cam->get_IsExposureComplete() != 0; }, 30000));
    QCOMPARE(QDir(images.path()).entryList(QDir::Files, QDir::Name), (QStringList{"MAP.00001.FIT", "MAP.00002.FIT"}));
    QVERIFY(fitsImageSize(QDir(images.path()).filePath(QStringLiteral("MAP.00002.FIT")), w, h));
    QCOMPARE(w, 1530);

    // A subframe off the chip is refused before anything is sent.
    cam->put_Subframe(true);
    cam->put_SubframeLeft(1500);
    cam->put_SubframeRight(1600);
    QVERIFY_THROWS_EXCEPTION(sl::Error, cam->takeImage());
}

void TestIndiDevices::serverKilledMidSlew()
{
    PrivateBench own;
    if (!own.ok())
        QSKIP("cannot start a second INDI bench");
    IndiConfig cfg = configFor(own.dir(), images_.path());
    cfg.reconnectFor = 3;
    cfg.connectTimeout = 2;
    IndiFactory f(cfg);
    auto tele = f.createTelescope(kTele6);
    tele->Connect();
    tele->SlewToAzAlt(60, 25, "");  // far from the park position: a slew of many seconds
    QVERIFY(pollUntil([&] { return tele->IsSlewComplete() == 0; }, 1000));
    QTest::qWait(300);
    QCOMPARE(tele->IsSlewComplete(), 0);
    own.stop();
    // The next polls report the lost connection as an error, within a bounded time.
    QElapsedTimer t;
    t.start();
    sl::Error caught(0, "");
    bool thrown = false;
    while (!thrown && t.elapsed() < 10000) {
        try {
            tele->IsSlewComplete();
        } catch (const sl::Error& e) {
            caught = e;
            thrown = true;
        }
    }
    QVERIFY(thrown);
    QCOMPARE(caught.number(), code::ConnectionLost);
    QVERIFY(QString::fromStdString(caught.description()).contains(u"Lost the connection"));
    // The next request seeks the server again, for ReconnectFor seconds, and then fails for good.
    t.restart();
    try {
        tele->GetAzAlt();
        QFAIL("reached a server that is not there");
    } catch (const sl::Error& e) {
        QCOMPARE(e.number(), code::ServerGone);
        QVERIFY(QString::fromStdString(e.description()).contains(u"away for more than 3 s"));
    }
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(!f.runEnding().empty());
    QVERIFY_THROWS_EXCEPTION(sl::Error, tele->SlewToAzAlt(60, 25, ""));
}

// The server killed during a slew and started again 3 s later: the slew's poll fails, the next
// request reconnects (the mount set up again) and the mount slews again.
void TestIndiDevices::serverRestartedMidSlew()
{
    PrivateBench own;
    if (!own.ok())
        QSKIP("cannot start a second INDI bench");
    IndiFactory f(configFor(own.dir(), images_.path()));
    auto tele = f.createTelescope(kTele6);
    tele->Connect();
    tele->SlewToAzAlt(60, 25, "");
    QTest::qWait(300);
    QCOMPARE(tele->IsSlewComplete(), 0);
    own.stop();
    QVERIFY_THROWS_EXCEPTION(sl::Error, pollUntil([&] { return tele->IsSlewComplete() != 0; }, 10000));
    QProcess later;  // the server back while the next request is seeking it
    later.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 3; exec /usr/bin/python3 \"$0\" restart \"$1\""),
                                            benchScript(), own.dir()});
    QElapsedTimer t;
    t.start();
    tele->GetAzAlt();  // blocks until reconnected
    QVERIFY(t.elapsed() >= 2500);
    QVERIFY(sl::test::ended(later, 30000));
    QCOMPARE(later.exitCode(), 0);
    QVERIFY(f.runEnding().empty());
    tele->SlewToAzAlt(kAz, kAlt, "");
    QVERIFY(pollUntil([&] { return tele->IsSlewComplete() != 0; }, 60000));
    QCOMPARE(tele->GetLastSlewError(), 0);
}

// A parked mount is unparked when the telescope is made; a mount that does not move when told to
// (parked again) fails the slew within the command timeout.
void TestIndiDevices::parkedMount()
{
    IndiConfig cfg = configFor(bench_, images_.path());
    cfg.commandTimeout = 3;
    const QString mount = QStringLiteral("Telescope Simulator");
    const auto parked = [](Client& c) {
        const Property* p = c.property(QStringLiteral("Telescope Simulator"), QStringLiteral("TELESCOPE_PARK"));
        return p && p->element(QStringLiteral("PARK"))->on() && p->state != State::Busy;
    };
    {
        IndiFactory f(cfg);
        auto tele = f.createTelescope(kTele6);
        Client& c = f.session()->client();
        c.selectSwitch(mount, QStringLiteral("TELESCOPE_PARK"), QStringLiteral("PARK"));
        QVERIFY(c.waitFor([&] { return parked(c); }, 90000));
        // The parked mount refuses to track: the slew fails at once with the driver's words.
        QElapsedTimer t;
        t.start();
        try {
            tele->SlewToAzAlt(kAz, kAlt, "");
            pollUntil([&] { return tele->IsSlewComplete() != 0; }, 30000);
            QFAIL("a parked mount slewed");
        } catch (const sl::Error& e) {
            QCOMPARE(e.number(), code::DeviceFailed);
            QVERIFY2(QString::fromStdString(e.description()).contains(u"did not start tracking")
                         && QString::fromStdString(e.description()).contains(u"Parked"),
                     e.what());
        }
        QVERIFY2(t.elapsed() < 6000, qPrintable(QString::number(t.elapsed())));
    }
    // A new session unparks it, even when the park switch comes after the properties a mount
    // needs among the driver's definitions.
    IndiFactory f(cfg);
    auto tele = f.createTelescope(kTele6);
    const Property* park = f.session()->client().property(mount, QStringLiteral("TELESCOPE_PARK"));
    QVERIFY(park && !park->element(QStringLiteral("PARK"))->on());
    tele->SlewToAzAlt(kAz, kAlt, "");
    QVERIFY(pollUntil([&] { return tele->IsSlewComplete() != 0; }, 90000));
    QCOMPARE(tele->GetLastSlewError(), 0);
}

namespace {

std::vector<unsigned short> pixels(const QString& path)
{
    fitsfile* f = nullptr;
    int status = 0;
    std::vector<unsigned short> v;
    if (fits_open_diskfile(&f, QFile::encodeName(path).constData(), READONLY, &status))
        return v;
    long axes[2] = {0, 0};
    fits_get_img_size(f, 2, axes, &status);
    v.resize(static_cast<size_t>(axes[0] * axes[1]));
    fits_read_img(f, TUSHORT, 1, static_cast<LONGLONG>(v.size()), nullptr, v.data(), nullptr, &status);
    fits_close_file(f, &status);
    if (status)
        v.clear();
    return v;
}

} // namespace

// With the server on this machine the camera writes the image into the image folder and the
// program takes it under its own name; with BLOBs the image comes over the wire. One exposure
// both ways (the camera's "both") gives the same pixels.
void TestIndiDevices::imagesByFileAndByBlob()
{
    QTemporaryDir images;
    IndiConfig cfg = configFor(bench_, images.path());
    const QString ccd = QStringLiteral("CCD Simulator");
    for (const bool files : {true, false}) {
        cfg.filesWhenLocal = files;
        IndiFactory f(cfg);
        auto cam = f.createCamera(kCamera);
        cam->Connect();
        cam->put_AutoSavePrefix("MAP");
        const Property* mode = f.session()->client().property(ccd, QStringLiteral("UPLOAD_MODE"));
        QVERIFY(mode);
        QVERIFY2(mode->element(files ? QStringLiteral("UPLOAD_LOCAL") : QStringLiteral("UPLOAD_CLIENT"))->on(),
                 qPrintable(QStringLiteral("files %1: %2 %3 %4").arg(files).arg(stateText(mode->state),
                     mode->element(QStringLiteral("UPLOAD_LOCAL"))->text, mode->element(QStringLiteral("UPLOAD_CLIENT"))->text)));
        cam->put_ExposureTime(0.1);
        cam->takeImage();
        const qint64 before = f.session()->client().bytesReceived();
        QVERIFY(pollUntil([&] { return cam->get_IsExposureComplete() != 0; }, 30000));
        // No image on the wire when the camera writes the file.
        const qint64 wire = f.session()->client().bytesReceived() - before;
        QVERIFY2(files ? wire < 100000 : wire > 3000000, qPrintable(QString::number(wire)));
    }
    QCOMPARE(QDir(images.path()).entryList(QDir::Files, QDir::Name), (QStringList{"MAP.00001.FIT", "MAP.00002.FIT"}));

    // One exposure, written by the camera and sent as a BLOB.
    Client c;
    QString host;
    quint16 port = 0;
    QVERIFY(readServer(bench_, host, port));
    c.open(host, port);
    QVERIFY(c.waitFor([&] { return c.link() == Client::Link::Open; }, 5000));
    c.getProperties(ccd);
    QVERIFY(c.waitFor([&] { return c.property(ccd, QStringLiteral("UPLOAD_SETTINGS")) != nullptr; }, 10000));
    QTemporaryDir both;
    c.sendTexts(ccd, QStringLiteral("UPLOAD_SETTINGS"), {{QStringLiteral("UPLOAD_DIR"), both.path()}, {QStringLiteral("UPLOAD_PREFIX"), QStringLiteral("indi-upload_XXX")}});
    c.selectSwitch(ccd, QStringLiteral("UPLOAD_MODE"), QStringLiteral("UPLOAD_BOTH"));
    c.enableBlob(ccd);
    QByteArray blob;
    QString format;
    c.onBlob = [&](const Property&, const Element& e) {
        blob = e.blob;
        format = e.format;
    };
    const quint64 sent = c.serial();
    c.sendNumbers(ccd, QStringLiteral("CCD_EXPOSURE"), {{QStringLiteral("CCD_EXPOSURE_VALUE"), 0.1}});
    QVERIFY(c.waitFor(
        [&] {
            const Property* p = c.property(ccd, QStringLiteral("CCD_FILE_PATH"));
            return !blob.isEmpty() && p && p->serial > sent;
        },
        30000));
    const QString written = c.property(ccd, QStringLiteral("CCD_FILE_PATH"))->element(QStringLiteral("FILE_PATH"))->text;
    QString why;
    QVERIFY2(acceptedUploadPath(written, both.path(), &why), qPrintable(why));
    QVERIFY(saveFitsBlob(blob, format, both.filePath(QStringLiteral("blob.FIT")), &why));
    const std::vector<unsigned short> a = pixels(written), b = pixels(both.filePath(QStringLiteral("blob.FIT")));
    QVERIFY(!a.empty());
    QVERIFY(a == b);
    c.selectSwitch(ccd, QStringLiteral("UPLOAD_MODE"), QStringLiteral("UPLOAD_CLIENT"));
    c.waitFor([] { return false; }, 300);
    // A path the server gives outside the folder, or of another file there, is not taken.
    QVERIFY(!acceptedUploadPath(QStringLiteral("/etc/passwd"), both.path(), &why));
    QVERIFY(!acceptedUploadPath(both.filePath(QStringLiteral("blob.FIT")), both.path(), &why));
    QVERIFY(!acceptedUploadPath(both.path() + QStringLiteral("/../indi-upload_001.fits"), both.path(), &why));
}

void TestIndiDevices::wrongDeviceAndServer()
{
    // Nobody listens on the port: a clear error, soon.
    IndiConfig nobody = configFor(bench_, images_.path());
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        nobody.port = probe.serverPort();
    }
    nobody.host = QStringLiteral("127.0.0.1");
    nobody.connectTimeout = 3;
    IndiFactory a(nobody);
    try {
        a.createTelescope(kTele6)->Connect();
        QFAIL("connected to nobody");
    } catch (const sl::Error& e) {
        QCOMPARE(e.number(), code::ServerUnreachable);
    }
    // A device the server does not have.
    IndiConfig wrong = configFor(bench_, images_.path());
    wrong.camera = QStringLiteral("No Such Camera");
    wrong.connectTimeout = 2;
    IndiFactory b(wrong);
    try {
        b.createCamera(kCamera)->Connect();
        QFAIL("connected to a missing camera");
    } catch (const sl::Error& e) {
        QCOMPARE(e.number(), code::NoDevice);
        QVERIFY(QString::fromStdString(e.description()).contains(u"No Such Camera"));
    }
    // The start of a session names every missing device and lists the server's.
    wrong.filterWheel = QStringLiteral("Wheel");
    IndiFactory d(wrong);
    try {
        d.createPlanetarium(kTheSky6);
        QFAIL("a session started with missing devices");
    } catch (const sl::Error& e) {
        QCOMPARE(e.number(), code::NoDevice);
        const QString said = QString::fromStdString(e.description());
        QVERIFY2(said.contains(u"no camera 'No Such Camera', no filter wheel 'Wheel'.") && said.contains(u"Its devices: CCD Simulator, "),
                 qPrintable(said));
    }
    // Class names other than the planetarium's and the camera program's are not made.
    QVERIFY_THROWS_EXCEPTION(sl::Error, b.createCamera("Other.Camera"));
}

QTEST_GUILESS_MAIN(TestIndiDevices)
#include "test_indidevices.moc"
