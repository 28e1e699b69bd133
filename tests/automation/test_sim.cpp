// The simulated observatory stands in for the planetarium and camera programs on every machine
// without them, so the engine's whole run is only as honest as this model: slews that take time
// and can be aborted, files named and numbered the way the image-number parser expects, images
// of the size the subframe and binning ask for, solves that fail for the right reasons, and
// faults injected exactly where the configuration says. Every test runs on a manual clock.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <fitsio.h>

#include "automation/backends.h"
#include "automation/sim/astro.h"
#include "automation/sim/simfactory.h"
#include "automation/sky/skycoords.h"
#include "core/error.h"

using namespace sl;
using namespace sl::automation;
using namespace sl::automation::sim;

namespace {

// One observatory on a manual clock, its images in a temporary folder.
struct Rig {
    // Declared first so that it is destroyed last, after the factory and the devices that may
    // still have files in it.
    QTemporaryDir dir;
    // Shared with the factory. Simulated time moves only when a test calls advance, so a wait of
    // hours costs nothing and timing checks don't depend on the machine's speed.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<SimFactory> factory;
    // These three stay null until connectAll fills them; a test that needs a device to fail while
    // connecting creates them itself.
    std::shared_ptr<Planetarium> sky;
    std::shared_ptr<Telescope> tele;
    std::shared_ptr<Camera> cam;

    // The lines in extra follow the defaults, and a repeated key takes its last value: timeScale=1
    // in extra replaces the 0 above it, and equatorialCoordinates replaces startTime the same way.
    // A folder, when given, is used for the images in place of the Rig's own.
    explicit Rig(const QString& extra = {}, const QString& folder = {})
    {
        const QString text = QStringLiteral("[Simulator]\ntimeScale=0\nstartTime=2024-01-15T03:00:00Z\nimageFolder=") +
                             (folder.isEmpty() ? dir.path() : folder) + u'\n' + extra;
        factory = std::make_unique<SimFactory>(parseSimConfig(text, QStringLiteral("test")), clock);
    }
    SimObservatory& obs() { return factory->observatory(); }

    // What the engine's session does before a run.
    void connectAll()
    {
        // Leaves the devices in the state the other helpers rely on. Asynchronous mode makes slews
        // and exposures return at once so they can be polled, and autosave with the prefix MAP
        // gives each image the file whose path expose returns. An injected connection failure
        // leaves this method as an exception.
        sky = factory->createPlanetarium(kTheSky6);
        tele = factory->createTelescope(kTele6);
        cam = factory->createCamera(kCamera);
        sky->Connect();
        tele->Connect();
        tele->put_Asynchronous(1);
        cam->Connect();
        cam->put_lAsynchronous(1);
        cam->put_Frame(1);
        cam->put_Series(1);
        cam->put_AutoSaveOn(1);
        cam->put_AutoSavePrefix("MAP");
    }
    // Starts a slew, polls it to its end and returns the mount's error code, 0 for success and 212
    // after an abort. A refused slew, as from a parked mount, throws instead of returning a code.
    std::int32_t slew(double az, double alt)
    {
        tele->SlewToAzAlt(az, alt, "");
        // At time scale 0 the first poll already succeeds and the clock does not move. A hung slew
        // would keep this loop going for ever, so hangsUntilAborted starts that one directly.
        while (!tele->IsSlewComplete())
            clock->advance(0.25);
        return tele->GetLastSlewError();
    }
    // Takes one image with the same binning on both axes and returns the path of its saved file.
    // Like slew, it must not be used for an exposure that is set to hang.
    QString expose(double seconds = 5, int bin = 1)
    {
        cam->put_BinX(bin);
        cam->put_BinY(bin);
        cam->put_ExposureTime(seconds);
        cam->takeImage();
        while (!cam->get_IsExposureComplete())
            clock->advance(0.25);
        // The path is read from the image object attached to the imager, not built from the prefix
        // here, so the tests see the name the simulator chose.
        auto img = factory->createImage(kImage);
        img->AttachToActiveImager();
        return QString::fromStdString(img->get_Path());
    }
    // Solves the newest image at the given scale, in arcseconds per pixel as binned: 1.77
    // unbinned, 3.54 at 2x2. A failed solve throws, so an image that is returned carries a
    // solution. Calling it again solves the same image again, which everyNthFaults uses.
    std::shared_ptr<Image> solved(double scale)
    {
        auto img = factory->createImage(kImage);
        img->AttachToActive();
        img->put_ScaleInArcsecondsPerPixel(scale);
        img->InsertWCS(true);
        return img;
    }
};

// Turns an expected failure into a number that QCOMPARE can check; 0 means that nothing was
// thrown. Exceptions of other types pass through and fail the test.
template <typename F>
std::int32_t errorOf(F&& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.number();
    }
    return 0;
}

// What the tests check of a saved file. With ok false the other values are not to be relied on; a
// file that cannot be opened leaves them at these defaults.
struct FitsInfo {
    long width = 0, height = 0;
    int xbin = 0, ybin = 0;
    double exptime = 0;
    double northAngle = -1;   // NORTHANG of a solved image, -1 when absent
    double pixelSum = 0;
    bool ok = false;
};

// Reads the header and the sum of the pixels through CFITSIO. Its calls do nothing once status
// holds an error, so the single check behind ok covers the whole chain of required keywords before
// it.
FitsInfo readFits(const QString& path)
{
    FitsInfo info;
    fitsfile* f = nullptr;
    int status = 0;
    // The diskfile variant takes the name literally. The ordinary open gives brackets and
    // parentheses a special meaning, which a temporary folder's path could trip over.
    if (fits_open_diskfile(&f, QFile::encodeName(path).constData(), READONLY, &status))
        return info;
    // FITS puts the fastest-varying axis first, so axes[0] is the width and axes[1] the height.
    long axes[2] = {0, 0};
    int naxis = 0;
    fits_get_img_dim(f, &naxis, &status);
    fits_get_img_size(f, 2, axes, &status);
    fits_read_key(f, TINT, "XBINNING", &info.xbin, nullptr, &status);
    fits_read_key(f, TINT, "YBINNING", &info.ybin, nullptr, &status);
    fits_read_key(f, TDOUBLE, "EXPTIME", &info.exptime, nullptr, &status);
    // The values of DATE-OBS and RA are not kept: they are read because a file without either
    // keyword must not count as ok.
    char date[FLEN_VALUE] = {};
    fits_read_key(f, TSTRING, "DATE-OBS", date, nullptr, &status);
    double ra = 0;
    fits_read_key(f, TDOUBLE, "RA", &ra, nullptr, &status);
    info.ok = status == 0 && naxis == 2;
    // A separate status, because an unsolved image rightly lacks NORTHANG; sharing status would
    // carry that expected miss into the pixel read below.
    int keyStatus = 0;
    fits_read_key(f, TDOUBLE, "NORTHANG", &info.northAngle, nullptr, &keyStatus);
    if (info.ok) {
        // Sized from the header, so it is done only after the header has proved readable and
        // two-dimensional.
        std::vector<double> pixels(static_cast<size_t>(axes[0] * axes[1]));
        int anyNull = 0;
        // CFITSIO counts pixels from 1, hence the first element of 1.
        fits_read_img(f, TDOUBLE, 1, static_cast<LONGLONG>(pixels.size()), nullptr, pixels.data(), &anyNull, &status);
        // The sum serves as a cheap fingerprint: solve compares it before and after to show that
        // writing the solution left the pixels alone.
        for (double v : pixels)
            info.pixelSum += v;
    }
    info.width = axes[0];
    info.height = axes[1];
    int closeStatus = 0;
    fits_close_file(f, &closeStatus);
    return info;
}

// Returns an empty array for a file that cannot be opened, so a caller comparing two files must
// first check that one is not empty, as sameSeedSameRun does.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test calls each private slot as a test, and one with a matching _data function once per row.
// Tests that need an observatory build their own Rig, so fault counters, file numbers and the
// clock start afresh each time.
class TestSim : public QObject {
    Q_OBJECT
private slots:
    // ------------------------------------------------------------ configuration and backends

    void badConfigIsAClearError_data()
    {
        QTest::addColumn<QString>("text");
        // Text the message must contain so that a user can find the mistake: the key, the refused
        // value, or the line number where there is no key to name.
        QTest::addColumn<QString>("mentions");
        QTest::newRow("not a number") << "[Simulator]\nslewRate=fast\n" << "slewRate";
        QTest::newRow("zero rate") << "[Simulator]\nslewRate=0\n" << "slewRate";
        QTest::newRow("latitude range") << "[Simulator]\nlatitude=95\n" << "latitude";
        QTest::newRow("unknown key") << "[Simulator]\nslewRat=3\n" << "slewRat";
        QTest::newRow("no equals") << "[Simulator]\nseed\n" << "line 2";
        // The first item in the list is good; the message has to pick out the one that is not.
        QTest::newRow("bad device") << "[Simulator]\nunavailable=camera,dome\n" << "dome";
        // GetLastSlewError reports success as 0, so an injected failure with the code 0 could not
        // be told from a good slew.
        QTest::newRow("zero slew code") << "[Simulator]\nslewErrorCode=0\n" << "slewErrorCode";
        QTest::newRow("negative every") << "[Simulator]\nfailSlewEvery=-1\n" << "failSlewEvery";
        // The fault counts select whole operations, so a fraction is refused, not rounded.
        QTest::newRow("hang every not whole") << "[Simulator]\nexposureHangEvery=2.5\n" << "exposureHangEvery";
        QTest::newRow("bad start") << "[Simulator]\nstartTime=yesterday\n" << "startTime";
        // A key ahead of any group heading belongs to no group; the message names the heading that
        // is needed.
        QTest::newRow("no group") << "slewRate=3\n" << "[Simulator]";
        QTest::newRow("open group") << "[Simulator\n" << "line 1";
        QTest::newRow("unknown mount") << "[Simulator]\nmount=dobsonian\n" << "mount";
        QTest::newRow("unknown solver") << "[Simulator]\nsolver=guess\n" << "solver";
        QTest::newRow("flip far past the meridian") << "[Simulator]\nflipHourAngle=120\n" << "flipHourAngle";
        QTest::newRow("no seeing") << "[Simulator]\nseeing=0\n" << "seeing";
    }
    void badConfigIsAClearError()
    {
        QFETCH(QString, text);
        QFETCH(QString, mentions);
        try {
            // The second argument is the name under which the text is reported, here standing in
            // for a file's path.
            parseSimConfig(text, QStringLiteral("my.ini"));
            // QFAIL records the failure and returns from the test, so a configuration that is
            // wrongly accepted does not pass silently.
            QFAIL("accepted");
        } catch (const Error& e) {
            const QString msg = QString::fromStdString(e.description());
            QVERIFY2(msg.contains(u"my.ini") && msg.contains(mentions), qPrintable(msg));
        }
    }

    void configKeysAreRead()
    {
        // Mixes cases and spacing on purpose: [simulator] and TimeScale show that group and key
        // names ignore case, the filter list has stray spaces, and Camera is expected back in
        // lower case.
        const SimConfig c = parseSimConfig(
            "; comment\n[Other]\nslewRate=9\n[simulator]\nTimeScale=2.5\nseed=42\nfilters=Red, Green ,Blue\n"
            "unavailable=Camera\nconnectFail=telescope,planetarium\nchipWidth=375\npixelScale=2\n"
            "mount=AltAz\nflipHourAngle=-7.5\nerrME=2.5\nsolver=astrometry\ncatalog=synthetic\nrefraction=no\n",
            "t");
        QVERIFY(c.mount == SimConfig::Mount::AltAz && c.solver == SimConfig::Solver::Astrometry && !c.refraction);
        QCOMPARE(c.flipHourAngle, -7.5);
        QCOMPARE(c.errME, 2.5);
        QCOMPARE(c.catalog, QStringLiteral("synthetic"));
        // Equatorial is the default, so tests that reckon slew times from azimuth and altitude
        // have to ask for mount=altaz.
        QVERIFY(parseSimConfig("[Simulator]\n", "t").mount == SimConfig::Mount::Equatorial);
        QVERIFY(parseSimConfig("[Simulator]\nsolver=Solve-Field\n", "t").solver == SimConfig::Solver::SolveField);
        QCOMPARE(c.timeScale, 2.5);
        QCOMPARE(c.seed, 42u);
        // 4 is the default rate, which the slew tests use for their arithmetic; had the other
        // group been read, this would be 9.
        QCOMPARE(c.slewRate, 4.0);  // [Other] is not ours
        QCOMPARE(c.filters, (QStringList{"Red", "Green", "Blue"}));
        QCOMPARE(c.unavailable, QStringList{"camera"});
        QCOMPARE(c.connectFail, (QStringList{"telescope", "planetarium"}));
        QCOMPARE(c.chipWidth, 375);
        QCOMPARE(c.pixelScale, 2.0);
    }

    void backends()
    {
#ifdef _WIN32
        QCOMPARE(defaultBackendName(), QStringLiteral("com"));  // the real programs
#else
        QCOMPARE(defaultBackendName(), QStringLiteral("sim"));
#endif
        // Without --backend, naming the simulator's configuration or an INDI server chooses
        // that backend; a named backend is kept whatever else is given.
        QCOMPARE(chosenBackendName({}, {}, {}), defaultBackendName());
        // The arguments are the named backend, the simulator's configuration, the INDI server and
        // then the stored choice.
        QCOMPARE(chosenBackendName({}, QStringLiteral("sim.ini"), {}), QStringLiteral("sim"));
        QCOMPARE(chosenBackendName({}, {}, QStringLiteral("localhost:7624")), QStringLiteral("indi"));
        QCOMPARE(chosenBackendName(QStringLiteral("com"), QStringLiteral("sim.ini"), {}), QStringLiteral("com"));
        // The equipment dialog's stored choice counts only where no option names a backend.
        QCOMPARE(chosenBackendName({}, {}, {}, QStringLiteral(" INDI ")), QStringLiteral("indi"));
        // The stored text is trimmed and its case ignored before it is used, so one that is only
        // blanks counts as no choice.
        QCOMPARE(chosenBackendName({}, {}, {}, QStringLiteral(" ")), defaultBackendName());
        // The stored choice names another backend here, so the result shows that a configuration
        // given for this run outranks it.
        QCOMPARE(chosenBackendName({}, QStringLiteral("sim.ini"), {}, QStringLiteral("indi")), QStringLiteral("sim"));
        QCOMPARE(chosenBackendName(QStringLiteral("sim"), {}, {}, QStringLiteral("indi")), QStringLiteral("sim"));
        QCOMPARE(backendHeading(QStringLiteral("sim"), nullptr), QStringLiteral("Starloom II - simulated observatory"));
        QCOMPARE(backendHeading(QStringLiteral("com"), nullptr), QString());  // the planetarium's version
        QTemporaryDir dir;
        QFile f(dir.filePath("sim.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Without a camera this configuration differs from the defaults in a way a test can see,
        // so it is plain below which of the two was used.
        f.write("[Simulator]\nunavailable=camera\nimageFolder=imgs\n");
        f.close();
        // A relative image folder lies beside the configuration file.
        QCOMPARE(QDir::fromNativeSeparators(effectiveImageFolder(loadSimConfig(f.fileName()))), dir.filePath("imgs"));
        // The configuration named by the variable is used when none is given.
        qputenv("STARLOOM_SIM_CONFIG", QFile::encodeName(f.fileName()));
        // Made while the variable is set, with no configuration passed in.
        auto fromEnv = makeBackend("sim", {});
        // Cleared before the camera is asked for, so the 429 on the next line shows that the
        // configuration was read when the backend was made. It also keeps the variable from
        // reaching the backends made further down.
        qputenv("STARLOOM_SIM_CONFIG", "");
        QCOMPARE(errorOf([&] { fromEnv->createCamera(kCamera); }), 429);
        QVERIFY(makeBackend("sim", {})->createCamera(kCamera));
        // A configuration that was named but does not exist is an error; falling back to the
        // defaults would hide a mistyped path.
        QCOMPARE(errorOf([&] { makeBackend("sim", dir.filePath("missing.ini")); }), 53);
        // Files the simulator reads are looked for when the configuration is read.
        QFile g(dir.filePath("sky.ini"));
        QVERIFY(g.open(QIODevice::WriteOnly));
        // The missing catalogue has to be reported by loadSimConfig itself and under its key, not
        // in the middle of a run when stars are first needed.
        g.write("[Simulator]\ncatalog=no-such-index.fits\n");
        g.close();
        try {
            loadSimConfig(g.fileName());
            QFAIL("accepted");
        } catch (const Error& e) {
            QVERIFY2(QString::fromStdString(e.description()).contains(u"'catalog'"), e.description().c_str());
        }
        QVERIFY(errorOf([] { makeBackend("nonesuch", {}); }) != 0);
#if !defined(_WIN32)
        // Outside Windows the name is known but cannot be served, so the message must say why and
        // not merely that the backend is unknown.
        try {
            makeBackend("com", {});
            QFAIL("com made on a build without it");
        } catch (const Error& e) {
            QVERIFY(QString::fromStdString(e.description()).contains("Windows"));
        }
#endif
    }

    void classNames_data()
    {
        // Selects the create method in classNames: 0 planetarium, 1 telescope, 2 camera, 3 image.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::newRow("TheSky 5") << 0 << kTheSky5 << 0;
        QTest::newRow("TheSky 6") << 0 << kTheSky6 << 0;
        QTest::newRow("any case") << 0 << "thesky6.rascomthesky" << 0;
        QTest::newRow("tele 5") << 1 << kTele5 << 0;
        QTest::newRow("tele 6") << 1 << kTele6 << 0;
        QTest::newRow("camera") << 2 << kCamera << 0;
        QTest::newRow("image") << 3 << kImage << 0;
        // A name that is valid for one kind of object must be refused by the others, with the same
        // number as an unknown name.
        QTest::newRow("camera as planetarium") << 0 << kCamera << 429;
        QTest::newRow("planetarium as telescope") << 1 << kTheSky6 << 429;
        QTest::newRow("unknown") << 2 << "Maxim.CCDCamera" << 429;
        QTest::newRow("empty") << 3 << "" << 429;
    }
    void classNames()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(int, error);
        Rig rig;
        const std::string n = name.toStdString();
        QCOMPARE(errorOf([&] {
                     switch (kind) {
                     case 0: rig.factory->createPlanetarium(n); break;
                     case 1: rig.factory->createTelescope(n); break;
                     case 2: rig.factory->createCamera(n); break;
                     default: rig.factory->createImage(n); break;
                     }
                 }),
                 error);
    }

    // ------------------------------------------------------------ sky and mount

    // At J2000.0 (2000-01-01 12:00 UT) the mean sidereal time at Greenwich is 18h 41m 50.55s.
    void equatorialCoordinates_data()
    {
        QTest::addColumn<double>("az");
        QTest::addColumn<double>("alt");
        // In hours, negative east of the meridian and positive west of it. Azimuth runs from north
        // through east, so 90 is the eastern horizon.
        QTest::addColumn<double>("hourAngle");
        QTest::addColumn<double>("dec");
        // At latitude 40 the celestial equator crosses the meridian at altitude 90 - 40 = 50.
        QTest::newRow("meridian, equator") << 180.0 << 50.0 << 0.0 << 0.0;
        QTest::newRow("west horizon") << 270.0 << 0.0 << 6.0 << 0.0;
        QTest::newRow("east horizon") << 90.0 << 0.0 << -6.0 << 0.0;
        // The pole stands at altitude 40 in the north. A point 20 degrees under it has declination
        // 90 - 20 = 70 and is at its lower crossing of the meridian, hour angle 12.
        QTest::newRow("below the pole") << 0.0 << 20.0 << 12.0 << 70.0;
    }
    void equatorialCoordinates()
    {
        QFETCH(double, az);
        QFETCH(double, alt);
        QFETCH(double, hourAngle);
        QFETCH(double, dec);
        // Longitude 0 makes local sidereal time equal to Greenwich's, refraction is off because
        // the expected values are purely geometric, and the start time is the epoch for which the
        // sidereal time is given above.
        Rig rig("startTime=2000-01-01T12:00:00Z\nlatitude=40\nlongitude=0\nslewRate=100000\nmount=altaz\nrefraction=false\n");
        rig.connectAll();
        QCOMPARE(rig.slew(az, alt), 0);
        rig.tele->GetAzAlt();
        // An azimuth of 0 may come back as 359.995, a difference of 359.995 that is really 0.005
        // degrees; the second condition accepts it.
        QVERIFY(std::abs(rig.tele->get_dAz() - az) < 0.01 || std::abs(rig.tele->get_dAz() - az) > 359.99);
        QVERIFY(std::abs(rig.tele->get_dAlt() - alt) < 0.01);
        rig.tele->GetRaDec();
        const double lst = (18.0 + 41.0 / 60.0 + 50.55 / 3600.0);
        // Right ascension is sidereal time less hour angle. Adding 48 keeps fmod's argument
        // positive, and the fold below brings the result near zero: a true difference of -0.001
        // hours becomes 47.999, then 23.999, then -0.001 again.
        double dRA = std::fmod(rig.tele->get_dRA() - (lst - hourAngle) + 48.0, 24.0);
        if (dRA > 12)
            dRA -= 24;
        // Times 15 turns hours into degrees, so both coordinates are held to 0.01 degrees.
        QVERIFY2(std::abs(dRA) * 15.0 < 0.01, qPrintable(QString::number(rig.tele->get_dRA(), 'f', 6)));
        QVERIFY2(std::abs(rig.tele->get_dDec() - dec) < 0.01, qPrintable(QString::number(rig.tele->get_dDec(), 'f', 6)));
    }

    // An alt-azimuth mount from its park position (az 180, alt 45) at 4 degrees a second on each axis.
    void slewTimeGrowsWithDistance_data()
    {
        QTest::addColumn<double>("az");
        QTest::addColumn<double>("alt");
        QTest::addColumn<double>("seconds");
        QTest::newRow("8 degrees in azimuth") << 188.0 << 45.0 << 2.0;
        QTest::newRow("40 degrees in azimuth") << 140.0 << 45.0 << 10.0;
        // 10 degrees in azimuth and 20 in altitude run at the same time, so the time is 20 / 4 = 5
        // seconds and not the sum.
        QTest::newRow("both axes: the longer counts") << 190.0 << 65.0 << 5.0;
        // From 180 to 350 is 170 degrees one way and 190 the other; 170 / 4 = 42.5 seconds.
        QTest::newRow("the short way round") << 350.0 << 45.0 << 42.5;
    }
    void slewTimeGrowsWithDistance()
    {
        QFETCH(double, az);
        QFETCH(double, alt);
        QFETCH(double, seconds);
        // Tracking is off so that the mount stays exactly where the slew ended and the final
        // position can be compared with the target.
        Rig rig("timeScale=1\ntracking=false\nmount=altaz\n");
        rig.connectAll();
        rig.tele->SlewToAzAlt(az, alt, "");
        // The two steps bracket the expected end: still moving 0.05 seconds before it, finished
        // 0.05 seconds after.
        rig.clock->advance(seconds - 0.05);
        QCOMPARE(rig.tele->IsSlewComplete(), 0);
        rig.clock->advance(0.1);
        QVERIFY(rig.tele->IsSlewComplete() != 0);
        QCOMPARE(rig.tele->GetLastSlewError(), 0);
        rig.tele->GetAzAlt();
        QCOMPARE(rig.tele->get_dAz(), az);
        QCOMPARE(rig.tele->get_dAlt(), alt);
    }

    // A German equatorial mount flips through the pole its polar axis points at: the flip from
    // an hour east of the meridian to an hour west at declination 60 degrees toward that pole
    // turns the hour angle axis 150 degrees and the declination axis 60, in either hemisphere.
    void meridianFlip_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::newRow("north") << 45.0;
        QTest::newRow("south") << -30.0;
    }
    void meridianFlip()
    {
        QFETCH(double, latitude);
        // The sign follows the hemisphere, so the target lies toward the pole that is above the
        // horizon.
        const double dec = latitude < 0 ? -60.0 : 60.0;
        Rig rig(QStringLiteral("timeScale=1\ntracking=false\nmount=equatorial\nrefraction=no\nlatitude=%1\n").arg(latitude));
        rig.connectAll();
        // Takes the hour angle in degrees and returns the time the slew took. Polling every half
        // second means the result can exceed the true time by up to 0.5.
        const auto slewTo = [&](double ha) {
            const AzAlt h = haDecToHorizontal({ha, dec}, latitude);
            rig.tele->SlewToAzAlt(h.az, h.alt, "");
            double waited = 0;
            // The limit turns a slew that never ends into a failed comparison instead of a test
            // that hangs.
            while (rig.tele->IsSlewComplete() == 0 && waited < 400) {
                rig.clock->advance(0.5);
                waited += 0.5;
            }
            return waited;
        };
        // Brings the mount from its park position to the starting side; its duration depends on
        // where it was parked and is not checked.
        slewTo(-15);
        QCOMPARE(rig.tele->GetLastSlewError(), 0);
        QVERIFY(rig.obs().pierWest());
        const double flip = slewTo(15);
        QCOMPARE(rig.tele->GetLastSlewError(), 0);
        QVERIFY(!rig.obs().pierWest());
        // The hour angle axis turns 180 - 30 = 150 degrees, which takes 37.5 seconds at 4 degrees
        // a second. The declination axis needs 60 degrees, or 15 seconds, so it does not set the
        // time. The tolerance is one polling step.
        QVERIFY2(std::abs(flip - 150.0 / 4.0) <= 0.5, qPrintable(QString::number(flip)));
    }

    void abortGives212()
    {
        Rig rig("timeScale=1\ntracking=false\nmount=altaz\n");
        rig.connectAll();
        rig.tele->SlewToAzAlt(100, 45, "");
        rig.clock->advance(2);
        rig.tele->Abort();
        // An aborted slew counts as complete, or a caller waiting for its end would never leave
        // its loop; the code below tells it from a success.
        QVERIFY(rig.tele->IsSlewComplete() != 0);
        QCOMPARE(rig.tele->GetLastSlewError(), 212);
        rig.tele->GetAzAlt();
        QVERIFY(std::abs(rig.tele->get_dAz() - 172.0) < 1e-9);  // 2 s at 4 degrees a second
        // The next slew starts from there and succeeds.
        QCOMPARE(rig.slew(170, 45), 0);
    }

    void belowHorizonFails()
    {
        Rig rig("timeScale=1\nhorizon=10\nmount=altaz\n");
        rig.connectAll();
        rig.tele->SlewToAzAlt(90, 5, "");
        // The clock has not moved since the call although the time scale is 1: a target below the
        // horizon limit is refused at once.
        QVERIFY(rig.tele->IsSlewComplete() != 0);
        const std::int32_t code = rig.tele->GetLastSlewError();
        // The exact number is left open, but it must not be the one for an abort, which would look
        // like a stop that was asked for.
        QVERIFY(code != 0 && code != 212);
        rig.tele->GetAzAlt();
        // The refused target left the mount at its park altitude.
        QVERIFY(std::abs(rig.tele->get_dAlt() - 45.0) < 1e-6);
    }

    void timeScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("realSeconds");
        QTest::addColumn<bool>("complete");
        QTest::newRow("0: done at the first poll") << 0.0 << 0.0 << true;
        // Simulated time is clock time multiplied by the scale. At scale 1 the 8 seconds are
        // bracketed by 7.9 and 8.1; at scale 4 by 1.9 and 2.1, which are 7.6 and 8.4 simulated
        // seconds.
        QTest::newRow("1: not yet") << 1.0 << 7.9 << false;
        QTest::newRow("1: done") << 1.0 << 8.1 << true;
        QTest::newRow("4: not yet") << 4.0 << 1.9 << false;
        QTest::newRow("4: done") << 4.0 << 2.1 << true;
    }
    // An 8-second exposure and a slew of 32 degrees (8 seconds) on the simulation clock.
    void timeScale()
    {
        QFETCH(double, scale);
        QFETCH(double, realSeconds);
        QFETCH(bool, complete);
        Rig rig(QStringLiteral("timeScale=%1\nmount=altaz\n").arg(scale));
        rig.connectAll();
        // From 180 to 212 at 4 degrees a second is 8 seconds, the same as the exposure, so one
        // expected value serves both devices.
        rig.tele->SlewToAzAlt(212, 45, "");
        rig.cam->put_ExposureTime(8);
        rig.cam->takeImage();
        // This holds at time scale 0 too: the exposure still shows as running until it is polled
        // for completion.
        QVERIFY(QString::fromStdString(rig.cam->get_ExposureStatus()).contains("Exposing"));
        rig.clock->advance(realSeconds);
        QCOMPARE(rig.tele->IsSlewComplete() != 0, complete);
        QCOMPARE(rig.cam->get_IsExposureComplete() != 0, complete);
    }

    // ------------------------------------------------------------ camera and files

    void savedFileSequence()
    {
        Rig rig;
        // Earlier runs' files are never overwritten: numbering goes on after the highest.
        QFile old(rig.dir.filePath("MAP.00036.FIT"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        // Another prefix with a higher number; numbering goes by prefix, so it must not push the
        // MAP files to 91.
        QFile(rig.dir.filePath("OTHER.00090.FIT")).open(QIODevice::WriteOnly);
        rig.connectAll();
        const QString first = rig.expose();
        const QString second = rig.expose();
        QCOMPARE(first, QDir::toNativeSeparators(rig.dir.filePath("MAP.00037.FIT")));
        QCOMPARE(second, QDir::toNativeSeparators(rig.dir.filePath("MAP.00038.FIT")));
        QVERIFY(readFits(first).ok);
        // Still empty, so the older image was not written over.
        QCOMPARE(old.size(), 0);

        // A prefix with a path in it still names a file in the image folder.
        rig.cam->put_AutoSavePrefix("../escape");
        const QString third = rig.expose();
        // The parts of the prefix that lead out of the folder are dropped. The rest of the name is
        // left open except for its number, which starts at 1 because the prefix is new.
        QCOMPARE(QFileInfo(third).absolutePath(), QFileInfo(rig.dir.path()).absoluteFilePath());
        QVERIFY(QFileInfo(third).fileName().endsWith(".00001.FIT"));
    }

    void savedFileGeometry_data()
    {
        QTest::addColumn<int>("bin");
        QTest::addColumn<QString>("frame");  // "full", "half", "qtr"
        QTest::addColumn<bool>("st6");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("full 1x1") << 1 << "full" << false << 1530 << 1020;
        QTest::newRow("full 2x2") << 2 << "full" << false << 765 << 510;
        QTest::newRow("full 3x3") << 3 << "full" << false << 510 << 340;
        QTest::newRow("half 1x1") << 1 << "half" << false << 765 << 510;
        // Sizes are cut down to whole pixels: 765 / 2 gives 382.
        QTest::newRow("half 2x2") << 2 << "half" << false << 382 << 255;
        QTest::newRow("qtr 1x1") << 1 << "qtr" << false << 382 << 255;
        // The quarter frame is 382 x 255 unbinned; 382 / 3 is cut to 127 and 255 / 3 is 85.
        QTest::newRow("qtr 3x3") << 3 << "qtr" << false << 127 << 85;
        QTest::newRow("ST-6 resize") << 1 << "full" << true << 319 << 242;
    }
    void savedFileGeometry()
    {
        QFETCH(int, bin);
        QFETCH(QString, frame);
        QFETCH(bool, st6);
        QFETCH(int, width);
        QFETCH(int, height);
        Rig rig;
        rig.connectAll();
        rig.cam->put_BinX(bin);
        rig.cam->put_BinY(bin);
        if (frame == "full") {
            rig.cam->put_Subframe(false);
        } else {
            // The engine's subframe steps: rectangle at 1x1, then the binning back.
            rig.cam->put_Subframe(true);
            // The reported width shrinks with the binning, while the rectangle is given in
            // unbinned pixels. Reading it at 2x2 would halve the subframe a second time.
            rig.cam->put_BinX(1);
            rig.cam->put_BinY(1);
            const int w = rig.cam->get_WidthInPixels(), h = rig.cam->get_HeightInPixels();
            const bool half = frame == "half";
            // These corners centre the rectangle on a 1530 x 1020 chip: (1530 - 765) / 2 is cut to
            // 382 for the half frame, and (1530 - 382) / 2 = 574 for the quarter.
            rig.cam->put_SubframeLeft(half ? 382 : 574);
            rig.cam->put_SubframeTop(half ? 255 : 382);
            // Right less left is the width that is saved: the half frame runs from 382 to 1147,
            // which gives 765 columns.
            rig.cam->put_SubframeRight(rig.cam->get_SubframeLeft() + (half ? w / 2 : 382));
            rig.cam->put_SubframeBottom(rig.cam->get_SubframeTop() + (half ? h / 2 : 255));
            rig.cam->put_BinX(bin);
            rig.cam->put_BinY(bin);
        }
        // This is the size of the whole chip at the current binning, even with a subframe set.
        QCOMPARE(rig.cam->get_WidthInPixels(), 1530 / bin);
        const QString path = rig.expose(3, bin);
        if (st6) {
            auto img = rig.factory->createImage(kImage);
            img->AttachToActiveImager();
            // Save after Resize replaces the file at the same path, so the checks below read the
            // resized image. Its binning and exposure keywords must have survived.
            img->Resize(319, 242);
            img->Save();
        }
        const FitsInfo info = readFits(path);
        QVERIFY(info.ok);
        // QCOMPARE wants both sides of one type, and CFITSIO gives the axes as long.
        QCOMPARE(info.width, long(width));
        QCOMPARE(info.height, long(height));
        QCOMPARE(info.xbin, bin);
        QCOMPARE(info.ybin, bin);
        QCOMPARE(info.exptime, 3.0);
    }

    // An image folder that cannot be made is a clear error of the exposure, and the camera goes on.
    void unwritableImageFolder()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("file"));
        // An ordinary file sits where the folder's parent would have to be, so creating the folder
        // fails whatever rights the test runs with.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Rig rig({}, dir.filePath("file/images"));
        rig.connectAll();
        rig.cam->takeImage();
        try {
            // Starting the exposure succeeds; the failure appears at the poll that finds it
            // finished, when the file has to be written.
            rig.cam->get_IsExposureComplete();
            QFAIL("no error");
        } catch (const Error& e) {
            QCOMPARE(e.number(), code::FileError);
            QVERIFY(QString::fromStdString(e.description()).contains("images"));
        }
        // The error is raised once. After that the exposure counts as over, so the caller can go
        // on to the next one.
        QVERIFY(rig.cam->get_IsExposureComplete() != 0);
        auto img = rig.factory->createImage(kImage);
        img->AttachToActiveImager();
        // The image exists but was never stored, so it has no path, and saving it by hand runs
        // into the same folder.
        QCOMPARE(img->get_Path(), std::string());
        QCOMPARE(errorOf([&] { img->Save(); }), code::FileError);
    }

    void exposureAbortAndStatus()
    {
        Rig rig("timeScale=1\n");
        rig.connectAll();
        rig.cam->put_ExposureTime(10);
        rig.cam->takeImage();
        rig.clock->advance(4);
        QCOMPARE(rig.cam->get_IsExposureComplete(), 0);
        QVERIFY(QString::fromStdString(rig.cam->get_ExposureStatus()).contains("6"));  // seconds left
        // Asking for the status must not have ended the exposure.
        QVERIFY(rig.cam->get_IsExposureComplete() == 0);
        rig.cam->Abort();
        QVERIFY(rig.cam->get_IsExposureComplete() != 0);
        // Runs well past the original 10 seconds: an aborted exposure must not finish later and
        // leave a file or be counted.
        rig.clock->advance(20);
        QCOMPARE(rig.obs().imagesCompleted(), 0);
        QVERIFY(QDir(rig.dir.path()).entryList(QDir::Files).isEmpty());
    }

    void filters()
    {
        Rig none;
        none.connectAll();
        QCOMPARE(none.cam->get_lNumberFilters(), 0);
        Rig three("filters=L,R,G\n");
        three.connectAll();
        QCOMPARE(three.cam->get_lNumberFilters(), 3);
        // Filters are numbered from 0, so with three of them 2 is the last and 3 is refused, both
        // when asking for a name and when selecting.
        QCOMPARE(three.cam->szFilterName(2), std::string("G"));
        QVERIFY(errorOf([&] { three.cam->szFilterName(3); }) != 0);
        QVERIFY(errorOf([&] { three.cam->put_FilterIndexZeroBased(3); }) != 0);
        // Has no check of its own: an exception thrown here would fail the test.
        three.cam->put_FilterIndexZeroBased(1);
    }

    // ------------------------------------------------------------ solving and mapping

    void solve_data()
    {
        QTest::addColumn<double>("scaleFactor");  // scale set / true scale
        QTest::addColumn<double>("exposure");
        QTest::addColumn<int>("bin");
        QTest::addColumn<bool>("solves");
        QTest::newRow("true scale") << 1.0 << 5.0 << 1 << true;
        QTest::newRow("3% off") << 1.03 << 5.0 << 1 << true;
        QTest::newRow("binned, binned scale") << 1.0 << 5.0 << 2 << true;
        QTest::newRow("10% off") << 1.10 << 5.0 << 1 << false;
        // 1.77 x 2 x 0.5 = 1.77, the unbinned scale, while the image's true scale is 3.54.
        QTest::newRow("unbinned scale on a binned image") << 0.5 << 5.0 << 2 << false;
        QTest::newRow("too short for stars") << 1.0 << 0.001 << 1 << false;
    }
    void solve()
    {
        QFETCH(double, scaleFactor);
        QFETCH(double, exposure);
        QFETCH(int, bin);
        QFETCH(bool, solves);
        Rig rig("northAngle=90\nmount=altaz\n");
        rig.connectAll();
        QCOMPARE(rig.slew(120, 50), 0);
        // An alt-azimuth camera turned by 90 degrees: its north angle is 90 degrees plus the
        // parallactic angle (the position angle of the zenith).
        rig.tele->GetRaDec();
        const double lst = rig.obs().siderealTime(rig.obs().now());
        // The 40.0 has to match the simulator's latitude. This Rig does not set one, so a change
        // of the default there must be made here too.
        const double q = sl::automation::sky::parallacticAngle({rig.tele->get_dRA(), rig.tele->get_dDec()}, 40.0, lst);
        const QString path = rig.expose(exposure, bin);
        // Read before solving, to compare the size and the pixels afterwards.
        const FitsInfo before = readFits(path);
        const double scale = 1.77 * bin * scaleFactor;
        if (!solves) {
            // The cast gives both sides of QCOMPARE the same type.
            QCOMPARE(errorOf([&] { rig.solved(scale); }), std::int32_t(-2147204115));
            return;
        }
        auto img = rig.solved(scale);
        // Taking the remainder brings the difference into -180 to 180 degrees, so 359.8 against
        // 0.1 counts as 0.3 apart.
        QVERIFY2(std::abs(std::remainder(img->get_NorthAngle() - (90.0 + q), 360.0)) < 0.5,
                 qPrintable(QStringLiteral("%1 %2").arg(img->get_NorthAngle()).arg(q)));
        // The solution is written into the saved file; the image itself stays as it was.
        const FitsInfo after = readFits(path);
        QVERIFY(after.ok);
        QCOMPARE(after.northAngle, img->get_NorthAngle());
        QCOMPARE(after.width, before.width);
        QCOMPARE(after.pixelSum, before.pixelSum);
        const Array2D stars = img->WCSArray(0);
        // The upper bound is the index of the last star, so one more than it is the number of
        // stars.
        QVERIFY2(stars.upperBound() + 1 >= 8, qPrintable(QString::number(stars.upperBound())));
        QCOMPARE(stars.lowerBound, 0);
        const auto centre = img->XYToRADec(256, 256);
        QCOMPARE(centre.size(), size_t(2));
        rig.tele->GetRaDec();
        // (256, 256) lies within a degree of where the mount points.
        QVERIFY(separation({centre[0], centre[1]}, {rig.tele->get_dRA(), rig.tele->get_dDec()}) < 1.0);
    }

    // Star counts follow the field's area, the exposure and the altitude.
    void starCountModel()
    {
        const auto count = [](double exposure, double alt, bool quarter) {
            // The zeroed error terms keep the camera on the place asked for, and a minimum of one
            // star lets sparse fields solve, since a failed solve would give no count to compare.
            Rig rig("errIA=0\nerrIE=0\nerrCA=0\nerrNPAE=0\nerrAN=0\nerrAW=0\nminSolveStars=1\n");
            rig.connectAll();
            rig.slew(180, alt);
            if (quarter) {
                // The same centred quarter frame as in savedFileGeometry: 382 x 255 pixels, about
                // a sixteenth of the chip's area.
                rig.cam->put_Subframe(true);
                rig.cam->put_SubframeLeft(574);
                rig.cam->put_SubframeTop(382);
                rig.cam->put_SubframeRight(956);
                rig.cam->put_SubframeBottom(637);
            }
            rig.expose(exposure);
            return rig.solved(1.77)->WCSArray(0).entries.size();
        };
        const size_t base = count(10, 70, false);
        // The limits are deliberately loose, to test the direction and rough size of each effect
        // and not the formula. The small field should hold about a sixteenth of the stars, and
        // under an eighth is enough.
        QVERIFY(count(60, 70, false) > base * 2);
        QVERIFY(count(10, 12, false) < base * 0.9);
        QVERIFY(count(10, 70, true) < base / 8);
    }

    void pointingErrorModel_data()
    {
        QTest::addColumn<QString>("errors");
        QTest::addColumn<double>("minArcmin");
        QTest::addColumn<double>("maxArcmin");
        QTest::newRow("none") << "errIA=0\nerrIE=0\nerrCA=0\nerrNPAE=0\nerrAN=0\nerrAW=0\n" << 0.0 << 0.05;
        // 20' of altitude index error moves the axis 20' on the sky.
        QTest::newRow("altitude index") << "errIA=0\nerrIE=20\nerrCA=0\nerrNPAE=0\nerrAN=0\nerrAW=0\n" << 19.9 << 20.1;
        // 20' of azimuth index error at altitude 60 is 10' on the sky.
        QTest::newRow("azimuth index") << "errIA=20\nerrIE=0\nerrCA=0\nerrNPAE=0\nerrAN=0\nerrAW=0\n" << 9.9 << 10.1;
        QTest::newRow("defaults") << "" << 1.0 << 30.0;
    }
    // The solved axis differs from where the mount believes it points by the error model.
    void pointingErrorModel()
    {
        QFETCH(QString, errors);
        QFETCH(double, minArcmin);
        QFETCH(double, maxArcmin);
        // The square chip puts its centre at (256, 256), the point converted below. The target
        // altitude of 60 is the one the azimuth row counts on, where the cosine of 0.5 halves the
        // 20'.
        Rig rig(errors + "chipWidth=512\nchipHeight=512\nmount=altaz\n");
        rig.connectAll();
        rig.slew(200, 60);
        rig.expose(10);
        auto img = rig.solved(1.77);
        const auto axis = img->XYToRADec(256, 256);  // the chip centre of a 512 x 512 chip
        rig.tele->GetRaDec();
        // The solution is ICRS, the mount's place apparent of date: the planetarium converts.
        const auto app = sl::automation::sky::icrsToApparent({axis[0], axis[1]}, rig.obs().utcAt(rig.obs().now()));
        // Separations come in degrees; times 60 gives arcminutes. Without the conversion above,
        // precession since 2000, up to some 20', would swamp the limit of 0.05' in the first row.
        const double off = separation({app.ra, app.dec}, {rig.tele->get_dRA(), rig.tele->get_dDec()}) * 60.0;
        QVERIFY2(off >= minArcmin && off <= maxArcmin, qPrintable(QString::number(off)));
    }

    void autoMapNeedsASolveSinceTheLastSlew()
    {
        Rig rig;
        rig.connectAll();
        rig.slew(150, 50);
        QCOMPARE(errorOf([&] { rig.sky->AutoMap(); }), code::NothingSolved);
        rig.expose();
        // An exposure alone is not enough; the image has to be solved as well.
        QCOMPARE(errorOf([&] { rig.sky->AutoMap(); }), code::NothingSolved);
        rig.solved(1.77);
        rig.sky->AutoMap();
        QCOMPARE(rig.obs().pointingModel().size(), size_t(1));
        const MapRecord& rec = rig.obs().pointingModel().front();
        // The record keeps both where the mount believed it was and what the solve found. Their
        // difference is the purpose of the map, so they must not be copies of one position.
        QVERIFY(separation(rec.mountRaDec, rec.solvedCentre) > 1.0 / 60.0);  // default error terms
        // A new slew needs a new solve; an image taken before it does not count.
        rig.slew(160, 50);
        QCOMPARE(errorOf([&] { rig.sky->AutoMap(); }), code::NothingSolved);
        // The refused call added nothing to the model.
        QCOMPARE(rig.obs().pointingModel().size(), size_t(1));
    }

    // ------------------------------------------------------------ faults

    void connectFaults()
    {
        Rig rig("connectFail=telescope,camera\n");
        // The devices are made one by one because connectAll would stop at the telescope's failed
        // connection.
        rig.sky = rig.factory->createPlanetarium(kTheSky5);
        rig.tele = rig.factory->createTelescope(kTele5);
        rig.cam = rig.factory->createCamera(kCamera);
        rig.sky->Connect();
        QCOMPARE(errorOf([&] { rig.tele->Connect(); }), code::ConnectFailed);
        QCOMPARE(errorOf([&] { rig.cam->Connect(); }), code::ConnectFailed);
        // A failed Connect leaves the device unconnected, so later calls report that and not the
        // connection failure again.
        QCOMPARE(errorOf([&] { rig.tele->GetAzAlt(); }), code::NotConnected);
        QCOMPARE(errorOf([&] { rig.cam->takeImage(); }), code::NotConnected);
    }

    void unavailableObjects_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QList<int>>("errors");  // planetarium, telescope, camera, image
        QTest::newRow("camera") << "camera" << QList<int>{0, 0, 429, 0};
        QTest::newRow("planetarium, telescope") << "planetarium,telescope" << QList<int>{429, 429, 0, 0};
        QTest::newRow("image") << "image" << QList<int>{0, 0, 0, 429};
    }
    void unavailableObjects()
    {
        QFETCH(QString, list);
        QFETCH(QList<int>, errors);
        // Only creation is tried here, so nothing needs to be connected.
        Rig rig("unavailable=" + list + "\n");
        QCOMPARE(errorOf([&] { rig.factory->createPlanetarium(kTheSky6); }), errors[0]);
        QCOMPARE(errorOf([&] { rig.factory->createTelescope(kTele6); }), errors[1]);
        QCOMPARE(errorOf([&] { rig.factory->createCamera(kCamera); }), errors[2]);
        QCOMPARE(errorOf([&] { rig.factory->createImage(kImage); }), errors[3]);
        try {
            rig.factory->createCamera("Nope.Camera");
        } catch (const Error& e) {
            QCOMPARE(e.description(), std::string("ActiveX component can't create object"));
        }
    }

    void everyNthFaults()
    {
        Rig rig("failSlewEvery=2\nslewErrorCode=7\ntakeImageFailEvery=3\nsolveFailEvery=2\nautoMapFailEvery=2\n");
        rig.connectAll();
        QCOMPARE(rig.slew(150, 50), 0);
        // The second slew goes to where the mount already is and still counts, so the fault falls
        // by number of calls and not by movement.
        QCOMPARE(rig.slew(150, 50), 7);
        QCOMPARE(rig.slew(160, 50), 0);
        QCOMPARE(rig.slew(160, 50), 7);

        rig.expose();
        rig.expose();
        // The third exposure fails when it is started, not when it is polled. The failed start is
        // counted too, so the fourth goes through.
        QCOMPARE(errorOf([&] { rig.cam->takeImage(); }), code::ExposureFailed);
        rig.expose();

        rig.solved(1.77);
        QCOMPARE(errorOf([&] { rig.solved(1.77); }), code::NoSolution);
        // The second solve failed, but the first solution of the same image still stands and can
        // be mapped.
        rig.sky->AutoMap();
        QCOMPARE(errorOf([&] { rig.sky->AutoMap(); }), code::AutoMapFailed);
        // A failed mapping leaves no record behind.
        QCOMPARE(rig.obs().pointingModel().size(), size_t(1));
    }

    // A hung slew or exposure never completes, however long the clock runs, at every time
    // scale, until it is aborted; then the device works again and the counting goes on.
    void hangsUntilAborted_data()
    {
        QTest::addColumn<QString>("timeScale");
        QTest::newRow("time scale 0") << "0";
        QTest::newRow("time scale 1") << "1";
    }
    void hangsUntilAborted()
    {
        QFETCH(QString, timeScale);
        Rig rig("slewHangEvery=2\nexposureHangEvery=2\ntimeScale=" + timeScale + "\n");
        rig.connectAll();
        QCOMPARE(rig.slew(150, 50), 0);
        // Started directly, because Rig::slew would wait for ever on a hung one.
        rig.tele->SlewToAzAlt(160, 50, "");
        for (int i = 0; i < 5; ++i) {
            // More than a day of clock time in each round, so a hang that was merely a long delay
            // would show.
            rig.clock->advance(1e5);
            QCOMPARE(rig.tele->IsSlewComplete(), 0);
        }
        rig.tele->Abort();
        QVERIFY(rig.tele->IsSlewComplete() != 0);
        QCOMPARE(rig.tele->GetLastSlewError(), 212);
        // The third slew works again: the hung one used up its turn in the count, and the next
        // would fall on the fourth.
        QCOMPARE(rig.slew(170, 50), 0);

        const QString first = rig.expose();
        rig.cam->put_ExposureTime(5);
        rig.cam->takeImage();
        for (int i = 0; i < 5; ++i) {
            rig.clock->advance(1e5);
            QCOMPARE(rig.cam->get_IsExposureComplete(), 0);
        }
        rig.cam->Abort();
        QVERIFY(rig.cam->get_IsExposureComplete() != 0);
        // The aborted exposure is not counted as an image.
        QCOMPARE(rig.obs().imagesCompleted(), 1);
        const QString third = rig.expose();
        QVERIFY(third != first);
        QCOMPARE(rig.obs().imagesCompleted(), 2);
    }

    void cameraLostAfterImages()
    {
        Rig rig("cameraLostAfter=2\n");
        rig.connectAll();
        rig.expose();
        rig.expose();
        // Unlike a failed connection, a lost camera stays lost: neither connecting again nor a
        // newly created camera object brings it back.
        QCOMPARE(errorOf([&] { rig.cam->get_BinX(); }), code::CameraLost);
        QCOMPARE(errorOf([&] { rig.cam->Connect(); }), code::CameraLost);
        QCOMPARE(errorOf([&] { rig.factory->createCamera(kCamera)->get_lNumberFilters(); }), code::CameraLost);
        // The last image is still there to solve.
        rig.solved(1.77);
    }

    // ------------------------------------------------------------ dome and weather

    // The weather's periods: unsafe from unsafeAt after the run's start, for unsafeFor, again
    // every unsafeEvery; the next change is where a waiting run's clock jumps at time scale 0.
    void weatherPeriods_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<double>("t");  // seconds after the run's start
        QTest::addColumn<bool>("unsafe");
        QTest::addColumn<double>("next");  // the next change after t, from the run's start; -1 none
        QTest::newRow("before the first") << "unsafeAt=100\nunsafeFor=50" << 99.0 << false << 100.0;
        // A period includes its first moment and excludes its last, so 100 is unsafe while 150 in
        // the next row is not.
        QTest::newRow("at its start") << "unsafeAt=100\nunsafeFor=50" << 100.0 << true << 150.0;
        QTest::newRow("at its end") << "unsafeAt=100\nunsafeFor=50" << 150.0 << false << -1.0;
        // The second period starts at 100 + 200 = 300 and lasts to 350, so 320 lies inside it.
        QTest::newRow("repeated, second period") << "unsafeAt=100\nunsafeFor=50\nunsafeEvery=200" << 320.0 << true << 350.0;
        QTest::newRow("repeated, between") << "unsafeAt=100\nunsafeFor=50\nunsafeEvery=200" << 360.0 << false << 500.0;
        // Each period of 300 seconds outlasts the 200 to the next one, so they overlap: 10 to 310,
        // 210 to 510 and so on. It never clears, and there is no further change to wait for.
        QTest::newRow("for good") << "unsafeAt=10\nunsafeFor=300\nunsafeEvery=200" << 1e6 << true << -1.0;
        // Some key of this group is needed for a conditions object to exist at all; the dome
        // supplies it without bringing bad weather.
        QTest::newRow("never") << "dome=true" << 1e6 << false << -1.0;
    }
    void weatherPeriods()
    {
        QFETCH(QString, keys);
        QFETCH(double, t);
        QFETCH(bool, unsafe);
        QFETCH(double, next);
        Rig rig(keys + "\ntimeScale=1\n");
        rig.clock->advance(7);  // the run starts a while after the program
        auto c = rig.factory->createConditions();
        QVERIFY(c);
        c->Connect();
        const double t0 = rig.obs().conditionsStartTime();
        // The periods count from when the conditions come into use, not from the clock's zero, so
        // the 7 seconds before are not part of them.
        QCOMPARE(t0, 7.0);
        QCOMPARE(rig.obs().unsafeAtTime(t0 + t), unsafe);
        const double n = rig.obs().nextWeatherChange(t0 + t);
        // A time that is not finite stands for no further change; the table writes it as -1.
        QCOMPARE(std::isfinite(n) ? n - t0 : -1.0, next);
        rig.clock->advance(t);
        // The same question asked through the engine's interface, which goes by the current clock
        // and not by a time passed in.
        QCOMPARE(c->unsafeReason(), std::string(unsafe ? "rain" : ""));
    }

    // The dome turns at its own rate toward the mount's azimuth; a stuck move stays Busy; a
    // closed shutter is not ready; a parked mount refuses slews. No key: no conditions object.
    void domeAndPark()
    {
        QVERIFY(!Rig().factory->createConditions());
        // Every second dome move sticks, so the first and third work and the second does not.
        Rig rig("timeScale=1\nmount=altaz\ndome=true\ndomeRate=2\ndomeTimeoutEvery=2\nshutterClosed=true\n");
        rig.connectAll();
        auto c = rig.factory->createConditions();
        c->Connect();
        QCOMPARE(c->unsafeReason(), std::string("shutter closed"));
        DomeState d = c->dome();
        QVERIFY(d.present && !d.moving);
        QCOMPARE(d.azimuth, 180.0);
        // 60 degrees: 15 s for the mount at 4 degrees a second, 30 s for the dome at 2.
        QCOMPARE(rig.slew(120, 45), 0);
        c->followMount();
        d = c->dome();
        QVERIFY(d.moving);
        // The dome turned while the mount was slewing: 15 seconds at 2 degrees a second bring it
        // from 180 to about 150. The remaining 30 degrees need 15 more, which the 16 below cover.
        // The target has a degree of slack because the mount tracks.
        QVERIFY2(std::abs(d.target - 120) < 1 && d.azimuth < 155 && d.azimuth > 140, qPrintable(QString::number(d.azimuth)));
        rig.clock->advance(16);
        d = c->dome();
        QVERIFY(!d.moving);
        QVERIFY(std::abs(d.azimuth - d.target) < 1e-6);
        // The second move sticks where it is.
        QCOMPARE(rig.slew(150, 45), 0);
        c->followMount();
        const double stuckAt = c->dome().azimuth;
        rig.clock->advance(1000);
        d = c->dome();
        // A stuck dome goes on reporting that it moves and raises no error, so a caller must set
        // its own time limit.
        QVERIFY(d.moving);
        QCOMPARE(d.azimuth, stuckAt);
        c->followMount();  // the third moves again
        // The 30 degrees from about 120 to 150 take 15 seconds at the dome's rate.
        rig.clock->advance(20);
        QVERIFY(!c->dome().moving);

        c->park();
        QVERIFY(rig.obs().parked());
        // The refusal is thrown by the call itself, so a caller that only polls GetLastSlewError
        // would not see it.
        QCOMPARE(errorOf([&] { rig.tele->SlewToAzAlt(100, 40, ""); }), code::Parked);
        c->unpark();
        QCOMPARE(rig.slew(100, 40), 0);
    }

    // ------------------------------------------------------------ determinism

    void sameSeedSameRun()
    {
        // The caller owns the folder, and each run gets its own, so numbering starts alike. The
        // path is left out of the result because it differs between folders. The file is read
        // after the solve, so the bytes compared include the written solution.
        const auto run = [](const QString& seed, QTemporaryDir& dir) {
            Rig rig("seed=" + seed + "\n", dir.path());
            rig.connectAll();
            rig.slew(100, 40);
            const QString path = rig.expose(5);
            auto img = rig.solved(1.77);
            const auto c = img->XYToRADec(256, 256);
            return std::make_tuple(fileBytes(path), c[0], c[1], img->get_NorthAngle(), img->WCSArray(0).entries.size());
        };
        QTemporaryDir a, b, c;
        const auto first = run("17", a);
        const auto second = run("17", b);
        const auto other = run("18", c);
        // fileBytes returns nothing for an unreadable file, and two such results would compare
        // equal.
        QVERIFY(!std::get<0>(first).isEmpty());
        // Compares every byte and every number exactly. A time taken from the computer's clock, or
        // a random source not started from the seed, would break this.
        QVERIFY(first == second);
        QVERIFY(std::get<0>(first) != std::get<0>(other));
        // The seed must show in the measured centre or the number of stars as well, not just
        // somewhere in the file.
        QVERIFY(std::get<1>(first) != std::get<1>(other) || std::get<4>(first) != std::get<4>(other));
    }
};

// Needs no display, so it runs on a build server. The moc include after it is required because a
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSim)
#include "test_sim.moc"
