#pragma once
// The simulated observatory's configuration: group [Simulator] of an INI file. Every key has a
// default, so an absent file or key gives a working observatory.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace sl::automation::sim {

struct SimConfig {
    // clock
    double timeScale = 1.0;           // 1 real time, 0 every wait completes at the first poll
    std::uint64_t seed = 1;           // the same seed (and start time) gives the same run
    QDateTime startTime;              // UTC start instant; invalid: the clock's time at start

    // site and mount
    double latitude = 40.0;           // degrees, north positive
    double longitude = -105.0;        // degrees, east positive
    double elevation = 1600.0;        // metres above sea level
    bool refraction = true;           // the atmosphere lifts what the mount sees
    enum class Mount { Equatorial, AltAz };
    Mount mount = Mount::Equatorial;  // German equatorial or alt-azimuth
    double flipHourAngle = 0.0;       // degrees: a slew to a smaller hour angle goes to the west side of the pier
    double slewRate = 4.0;            // degrees per second on each axis
    double horizon = 0.0;             // lowest altitude a slew may go to, degrees
    bool tracking = true;             // after a slew the mount follows the sky
    // pointing terms, arcminutes, with the conventions of telescope pointing analysis (README).
    // Alt-azimuth: index errors in azimuth and altitude, collimation, non-perpendicularity of
    // the axes, tilt of the azimuth axis to the north and to the west.
    double errIA = 4.0, errIE = -2.5, errCA = 1.5, errNPAE = 0.8, errAN = 1.2, errAW = -0.9;
    // German equatorial: index errors in hour angle and declination, collimation,
    // non-perpendicularity of the axes, polar axis misaligned in azimuth and in elevation, the
    // tube's flexure (it droops by TF sin of its zenith distance).
    double errIH = 3.0, errID = -2.0, errCH = 1.5, errNP = 0.8, errMA = 1.2, errME = -0.9, errTF = 0.0;

    // camera and optics
    int chipWidth = 1530;
    int chipHeight = 1020;
    double pixelScale = 1.77;         // arcseconds per unbinned pixel, along x
    double pixelAspect = 1.0;         // pixel height / pixel width (an ST-6 has 27/23)
    double northAngle = 0.0;          // camera angle: the north angle with the mount's second axis pointing north
    double limitingMagnitude = 12.0;  // faintest star detected in 1 s at the zenith
    double seeing = 3.0;              // star images' full width at half maximum, arcseconds
    double skyBackground = 50.0;      // electrons per unbinned pixel and second
    double readNoise = 10.0;          // electrons
    QString catalog = QStringLiteral("auto");  // auto, synthetic, or an astrometry.net index file
    enum class Solver { Truth, Astrometry, SolveField };
    Solver solver = Solver::Truth;    // the simulation's own answer, astrometry.net's solver in this process, or its solve-field
    QString solverConfig;             // astrometry.net configuration file (index folders); empty: its default
    int solverCpuLimit = 20;          // seconds of processor time for one solve
    int minSolveStars = 8;            // fewer stars in the field: no solution
    double scaleTolerance = 5.0;      // percent: the scale set for a solve must be this close
    QStringList filters;              // filter wheel; empty: no wheel
    QString imageFolder;              // empty: appDataPath()/Starloom/sim-images

    // faults
    QStringList unavailable;          // planetarium, telescope, camera, image: creation fails
    QStringList connectFail;          // planetarium, telescope, camera: Connect fails
    std::int32_t slewErrorCode = 5;
    int failSlewEvery = 0;            // every Nth slew ends with slewErrorCode (0: never)
    int takeImageFailEvery = 0;
    int solveFailEvery = 0;
    int autoMapFailEvery = 0;
    int cameraLostAfter = 0;          // every camera call fails after N images (0: never)
    int slewHangEvery = 0;            // every Nth slew never completes until aborted (0: never)
    int exposureHangEvery = 0;        // every Nth exposure never completes until aborted

    // the dome and the weather (the conditions object exists when either is set)
    bool dome = false;                // a dome slaved to the mount, its slit on the mount's azimuth
    double domeRate = 5.0;            // degrees per second
    int domeTimeoutEvery = 0;         // every Nth move of the dome sticks: it stays Busy where it is
    double unsafeAt = -1;             // unsafe from this many seconds after the run's start (-1: never)
    double unsafeFor = 600;           // for this many seconds
    double unsafeEvery = 0;           // and again every this many seconds from unsafeAt (0: once)
    bool shutterClosed = false;       // the shutter is reported closed: not ready, all night
    bool hasConditions() const { return dome || unsafeAt >= 0 || shutterClosed; }
};

// Reads group [Simulator] of an INI text; source names it in messages. Throws sl::Error with a
// message naming the source, the line and the key for a bad line, an unknown key or a bad value.
SimConfig parseSimConfig(const QString& text, const QString& source);

// Reads the file; throws sl::Error 53 when it is missing, as parseSimConfig for a bad content.
SimConfig loadSimConfig(const QString& path);

// The configuration file to use: path when not empty, else the variable STARLOOM_SIM_CONFIG,
// else none (the defaults).
SimConfig resolveSimConfig(const QString& path);

// The image folder in force: imageFolder, or the default under the user's data folder.
QString effectiveImageFolder(const SimConfig& cfg);

} // namespace sl::automation::sim
