#pragma once
// The simulated observatory: one site, one mount, one camera with its saved images, and the
// planetarium's pointing model, shared by every automation object of one program run. The
// automation objects (simfactory.h) are thin views on it that keep the outside programs' names.
//
// Nothing here waits: each call reads the clock and brings the model up to "now" (a slew has
// arrived, an exposure has ended and its image has been saved).
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "automation/sim/astro.h"
#include "automation/sim/simclock.h"
#include "automation/sim/simconfig.h"
#include "automation/sim/starcatalog.h"
#include "automation/solver/wcs.h"
#include "automation/waiting.h"

namespace sl::automation::solver {
class LocalSolver;
}

namespace sl::automation::sim {

// The simulator's error numbers, as its automation objects raise them or its mount reports them.
namespace code {
inline constexpr std::int32_t SlewAborted = 212;
inline constexpr std::int32_t BelowHorizon = 218;  // slew result: target below the horizon
inline constexpr std::int32_t NoSolution = -2147204115;  // 0x800443ED
inline constexpr std::int32_t CantCreate = 429;
inline constexpr std::int32_t ConnectFailed = 1001;
inline constexpr std::int32_t NotConnected = 1002;
inline constexpr std::int32_t CameraLost = 1003;
inline constexpr std::int32_t ExposureFailed = 1004;
inline constexpr std::int32_t CameraBusy = 1005;
inline constexpr std::int32_t BadArgument = 1006;
inline constexpr std::int32_t NoImage = 1007;
inline constexpr std::int32_t NoWcs = 1008;
inline constexpr std::int32_t NothingSolved = 1009;
inline constexpr std::int32_t AutoMapFailed = 1010;
inline constexpr std::int32_t FileError = 1011;
inline constexpr std::int32_t Parked = 1012;  // a slew asked of a parked mount
} // namespace code

enum class Device { Planetarium, Telescope, Camera, Image };

struct Star {
    double x = 0, y = 0;  // image coordinates, pixels from the first pixel's corner
    double mag = 0;
};

// An astrometric solution: where the optical axis points (ICRS) and how the image is turned.
struct Solution {
    RaDec axis;
    double northAngle = 0;  // degrees from the image's +y axis to north, toward +x
};

// One image of the camera, with what the simulator knows to be true about it.
struct SimImage {
    QString path;  // empty when it was not saved
    int width = 0, height = 0;
    std::vector<std::uint16_t> pixels;  // row by row, row 0 first

    // Image coordinates (x, y) fall on the chip at (offX + ax * x, offY + ay * y) in unbinned
    // pixels; the optical axis meets the chip at its centre.
    double offX = 0, offY = 0, ax = 1, ay = 1;
    int chipWidth = 0, chipHeight = 0;
    double pixelScale = 1;   // arcseconds per unbinned pixel along x
    double pixelAspect = 1;  // along y the pixel is this much longer

    int binX = 1, binY = 1;
    int subLeft = 0, subTop = 0;  // subframe origin, unbinned
    double exposure = 0;
    int frame = 1;
    QString filter;
    QDateTime obsDate;       // UTC start of the exposure
    AzAlt mountAzAlt;        // where the mount believed it pointed (start of the exposure)
    RaDec mountRaDec;        // the same, apparent place of date
    bool equatorial = false;
    bool pierWest = false;   // German equatorial on the west side of the pier (pointing east)
    double lst = 0;          // local apparent sidereal time at the start, hours
    Solution truth;          // where it really pointed (middle of the exposure), ICRS
    double trueAltitude = 0;
    double limitMagnitude = 0;  // faintest star detected in this image
    std::vector<Star> stars;  // the stars detected, where they are in the middle of the exposure
    std::uint64_t slewSerial = 0;
    int index = 0;           // 1 for the run's first image

    bool solved = false;
    Solution solution;
    std::shared_ptr<const solver::Wcs> solverWcs;  // astrometry.net's solution, when it solved the image
    int solverStars = -1;                            // the sources it found
    std::vector<Star> solvedStars;                   // the stars of the solution
    bool resized = false;

    // The sky position of image point (x, y) as solved: astrometry.net's own projection when it
    // solved the image, else the solution's tangent plane.
    RaDec solvedSkyAt(double x, double y) const;

    // The geometric-mean scale of one image pixel, arcseconds.
    double scale() const;
    // The sky position of image point (x, y) under solution s.
    RaDec skyAt(const Solution& s, double x, double y) const;
};

// One position added to the planetarium's pointing model by AutoMap.
struct MapRecord {
    AzAlt mountAzAlt;
    RaDec mountRaDec;      // apparent place of date
    RaDec solvedCentre;    // ICRS, as the solver gave it
    RaDec solvedApparent;  // the same, apparent place of date
    QDateTime utc;
};

class SimObservatory {
public:
    SimObservatory(SimConfig cfg, std::shared_ptr<SimClock> clock);

    const SimConfig& config() const { return cfg_; }
    QString imageFolder() const { return imageFolder_; }

    // clock
    double now() const;  // simulation seconds since the start
    QDateTime utcAt(double t) const;
    double siderealTime(double t) const;  // local apparent sidereal time, hours
    sky::Site site() const;

    // objects and connections
    void create(Device d) const;  // throws 429 when the configuration makes it unavailable
    void connect(Device d);
    void disconnect(Device d);
    bool isConnected(Device d) const;
    void requireConnected(Device d) const;
    // What a slow call (an in-process solve) does while it waits: the run's, for its duration.
    void setWaitHooks(WaitHooks hooks) { waitHooks_ = std::move(hooks); }

    // mount
    void setAsynchronousSlews(bool on) { asyncSlew_ = on; }
    void slewTo(double az, double alt);
    bool isSlewComplete();
    void abortSlew();
    std::int32_t lastSlewError();
    AzAlt mountAzAlt();
    RaDec mountRaDec();
    bool pierWest();  // a German equatorial mount on the west side of its pier
    std::uint64_t slewCount() const { return slewCount_; }

    // camera (every camera call goes through cameraCall first)
    void cameraCall();
    struct CameraSettings {
        bool async = false;
        int frame = 1, series = 1;
        bool autoSave = false;
        QString prefix = QStringLiteral("Image");
        bool reduction = false;
        int filterIndex = 0;
        bool subframe = false;
        int binX = 1, binY = 1;
        int subLeft = 0, subTop = 0, subRight = 0, subBottom = 0;  // unbinned
        double exposureTime = 1.0;
    };
    CameraSettings& camera() { return cam_; }
    void setBin(int& axis, int bin);
    void setFilterIndex(int index);
    void takeImage();
    bool isExposureComplete();
    QString exposureStatus();
    void abortExposure();
    int imagesCompleted() const { return imagesCompleted_; }

    // images
    std::shared_ptr<SimImage> activeImage();  // throws NoImage when none was taken
    void solve(SimImage& img, double scaleSet, bool scaleWasSet);
    void resize(SimImage& img, int width, int height);
    void save(SimImage& img);

    // dome and weather (config().hasConditions()): a dome slaved to the mount, turning at
    // domeRate toward the mount's azimuth; the weather unsafe in the configured periods, counted
    // from conditionsStart (a run's start)
    void conditionsStart();
    double conditionsStartTime() const { return conditions0_; }
    struct DomeReading {
        double azimuth = 0;  // the slit
        double target = 0;   // the mount's azimuth
        bool moving = false;
    };
    DomeReading dome();
    void domeFollow();  // the engine's "follow the mount": each one is a move (domeTimeoutEvery)
    QString unsafeReason();  // empty while safe
    // At time scale 0 the clock jumps to t, or to the next change of the weather before it.
    void idleUntil(double t);
    void stopTracking();
    void park();
    void unpark();
    bool parked() const { return parked_; }
    // Every exposure started, with where the dome stood and the weather at its start.
    struct ExposureRecord {
        double start = 0;
        double domeAz = 0, slitAz = 0;
        bool domeMoving = false;
        QString unsafe;        // the weather at the start; empty when safe
        bool aborted = false;  // aborted before it completed
        double end = -1;       // when it completed or was aborted
        QString unsafeAtEnd;   // the weather then
    };
    const std::vector<ExposureRecord>& exposures() const { return exposures_; }
    // The weather's safe and unsafe periods: unsafe at t, and the next change after t (infinity
    // when none), both in simulation seconds.
    bool unsafeAtTime(double t) const;
    double nextWeatherChange(double t) const;

    // planetarium
    void autoMap();
    const std::vector<MapRecord>& pointingModel() const { return model_; }

    // Where the mount's axes are: azimuth and altitude, or the mechanical hour angle and
    // declination of a German equatorial mount (astro.h), degrees.
    struct Axes {
        double a1 = 0, a2 = 0;
    };
    // The direction the mount believes it points at (horizon coordinates as seen, refracted).
    AzAlt believedDirection(const Axes& a) const;
    // Where it really points (the pointing terms applied).
    AzAlt trueDirection(const Axes& a) const;
    // The true pointing of the axes at time t as an ICRS solution: the optical axis and the
    // north angle of the camera.
    Solution truePointing(const Axes& a, double t) const;

private:
    void skipTo(double t);
    void updateMount(double t);
    Axes mountAt(double t) const;
    double poleDec() const { return cfg_.latitude < 0 ? -90.0 : 90.0; }
    void restAt(const Axes& p, double t, bool tracking = true);
    void updateDome(double t);
    RaDec observedToIcrs(const AzAlt& h, const QDateTime& utc) const;
    void updateCamera(double t);
    void finishExposure();
    std::shared_ptr<SimImage> makeImage();
    void renderImage(SimImage& img, const CameraSettings& c);
    void solveWithAstrometry(SimImage& img, double scaleSet);
    void solveWithTruth(SimImage& img);
    std::shared_ptr<const IndexCatalogue> catalogue_;
    bool catalogueLoaded_ = false;
    QString nextImagePath();

    SimConfig cfg_;
    std::shared_ptr<SimClock> clock_;
    double real0_ = 0;
    double skipped_ = 0;
    QDateTime utc0_;
    QString imageFolder_;
    AltAzTerms altAzTerms_;
    EquatorialTerms eqTerms_;
    bool equatorial_ = true;

    bool connected_[4] = {false, false, false, false};

    // mount
    bool asyncSlew_ = false;
    bool slewing_ = false;
    double slewStart_ = 0, slewDuration_ = 0;
    double slewD1_ = 0, slewD2_ = 0;
    std::int32_t slewResult_ = 0;
    std::int32_t lastSlewError_ = 0;
    // The mount's recent motions, latest last: a slew from axes, or a rest there (following
    // the sky when tracking; an alt-azimuth mount follows the apparent place track).
    struct Segment {
        double start = 0;
        bool slew = false;
        Axes axes;
        double d1 = 0, d2 = 0;
        bool tracking = false;
        RaDec track;
    };
    std::vector<Segment> history_;
    void pushMotion(const Segment& m);
    std::uint64_t slewSerial_ = 0;
    std::uint64_t slewCount_ = 0;
    bool slewHangs_ = false;  // this slew never completes until aborted (slewHangEvery)

    // camera
    CameraSettings cam_;
    bool exposing_ = false;
    double expStart_ = 0, expDuration_ = 0;
    CameraSettings expSettings_;
    Axes expAxes_;
    std::uint64_t expSerial_ = 0;
    bool expHangs_ = false;   // this exposure never completes until aborted (exposureHangEvery)
    int takeCount_ = 0;
    int imagesCompleted_ = 0;
    std::shared_ptr<SimImage> active_;

    // dome and weather
    double conditions0_ = 0;
    double domeAz_ = 180.0, domeT_ = 0;
    bool domeStuck_ = false;
    std::uint64_t domeMoves_ = 0;
    bool parked_ = false;
    std::vector<ExposureRecord> exposures_;

    // solves and the pointing model
    int solveCount_ = 0;
    // astrometry.net's solver in this process: its index files are opened at the first solve and
    // kept while the observatory lives.
    std::shared_ptr<solver::LocalSolver> localSolver_;
    WaitHooks waitHooks_;  // the run's, while a run uses the observatory
    bool solvedSinceSlew_ = false;
    std::uint64_t solvedSerial_ = 0;
    RaDec solvedCentre_;
    int autoMapCount_ = 0;
    std::vector<MapRecord> model_;
};

// Writes the image as a FITS file (replacing one there), with the solution's WCS when solved.
// Throws sl::Error code::FileError naming the file when it cannot be written.
void writeFitsImage(const QString& path, const SimImage& img, const SimConfig& cfg);
// Adds a solved image's WCS keywords to its file.
void writeFitsSolution(const QString& path, const SimImage& img, const SimConfig& cfg);

} // namespace sl::automation::sim
