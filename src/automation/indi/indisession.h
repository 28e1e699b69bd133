#pragma once
// One connection to an INDI server and the state of the mount, camera and images behind the
// automation objects of one session. Nothing here waits without a bound: the engine polls
// slews and exposures; a poll with nothing new waits for the server at most pollWaitMs.
// A lost connection, or a device that goes away (its driver stopped or restarted), fails the call
// under way; what the device was doing then (a slew, an exposure) is forgotten. The next call
// connects again (back-off from 1 to 30 s, every attempt said in the status pane) and sets the
// devices up again; after ReconnectFor seconds without the server or a device the session
// fails for good (runEnding()).
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "automation/indi/indiclient.h"
#include "automation/indi/indiconfig.h"
#include "automation/indi/mountself.h"
#include "automation/sky/skycoords.h"
#include "automation/solver/platesolver.h"

namespace sl::automation::solver {
class LocalSolver;
}

namespace sl::automation::indi {

// The backend's error numbers.
namespace code {
inline constexpr std::int32_t SlewAborted = 212;
inline constexpr std::int32_t NoSolution = -2147204115;  // 0x800443ED
inline constexpr std::int32_t ServerUnreachable = 2001;
inline constexpr std::int32_t ConnectionLost = 2002;
inline constexpr std::int32_t NoDevice = 2003;
inline constexpr std::int32_t DeviceFailed = 2004;  // the device refused or failed a request
inline constexpr std::int32_t NotConnected = 2005;
inline constexpr std::int32_t BadArgument = 2006;
inline constexpr std::int32_t NoImage = 2007;
inline constexpr std::int32_t NoWcs = 2008;
inline constexpr std::int32_t NothingSolved = 2009;
inline constexpr std::int32_t CameraBusy = 2010;
inline constexpr std::int32_t FileError = 2011;
inline constexpr std::int32_t Timeout = 2012;
inline constexpr std::int32_t SlewFailed = 2013;  // slew result: the mount ended the slew in Alert
inline constexpr std::int32_t DeviceLost = 2014;  // the device went away (its driver stopped) during a request
inline constexpr std::int32_t ServerGone = 2015;  // the server stayed away longer than ReconnectFor
inline constexpr std::int32_t MountMoved = 2016;  // the mount moved during the exposure
inline constexpr std::int32_t Stopped = 2017;     // the user stopped the run during the call
inline constexpr std::int32_t SlewStoppedShort = 2018;  // slew result: the mount stood still away from the target
} // namespace code

// An image this session saved, with its solution once solved.
struct ImageRecord {
    QString path;
    int width = 0, height = 0;          // pixels of the image (binned)
    int binX = 1, binY = 1;
    int frameX = 0, frameY = 0;         // the frame's corner on the chip, unbinned pixels
    int chipWidth = 0, chipHeight = 0;  // unbinned
    std::optional<sky::Equatorial> pointing;  // the mount's ICRS position at the exposure
    std::optional<solver::Wcs> wcs;
    std::vector<solver::Source> sources;
    // The sky (ICRS) at the chip centre, from the solution.
    std::optional<sky::Equatorial> chipCentre() const;
    // The sky at image pixel (x, y), x and y from the image's corner (the first pixel covers
    // 0 to 1): FITS pixel x + 0.5.
    sky::Equatorial skyAt(double x, double y) const;
};

// The azimuth (degrees) where a dome of the given radius must turn its slit for a tube pointing at
// az/alt (degrees) whose axes meet north/east/up metres from the dome's centre: where the tube's
// line leaves the dome's sphere. A radius of 0 (or a pivot outside the dome) gives az itself.
double slitAzimuth(double az, double alt, double radius, double north, double east, double up);

// The file name stem the camera is given for the images it writes into the image folder.
inline constexpr const char* kUploadStem = "indi-upload_";

// Whether a path the server gave for an image the camera wrote may be taken: an absolute path
// of a plain file (no link) directly in folder, named with kUploadStem, that starts as a FITS
// file does. Otherwise false, with the reason in *why.
bool acceptedUploadPath(const QString& given, const QString& folder, QString* why);

// What a session is given besides its settings: how it reaches the server (a TCP socket unless
// told; a scripted stream in tests) and the clock its waits count on.
struct SessionWiring {
    std::function<std::unique_ptr<Transport>()> transport;
    Clock* clock = nullptr;  // null: the machine's
};

class Session {
public:
    explicit Session(IndiConfig cfg, SessionWiring wiring = {});
    ~Session();
    const IndiConfig& config() const { return cfg_; }
    Client& client() { return client_; }

    // The start of a session: reaches the server and finds every device the settings name. Throws
    // ServerUnreachable, or NoDevice naming the missing devices and listing the server's own.
    void checkDevices();
    // Why the session has failed for good (the server or a device away for longer than
    // ReconnectFor); empty while it has not.
    QString runEnding() const { return fatal_; }

    // ---- mount
    void connectMount();
    // A parked mount is unparked (said in the status pane); throws when the driver refuses.
    void unparkAtStart();
    void disconnectMount();
    sky::Horizontal mountAzAlt();
    sky::Equatorial mountRaDec();  // apparent place of date, as the mount reports it
    void slewToAzAlt(double az, double alt);
    bool isSlewComplete();
    void abortSlew();
    std::int32_t lastSlewError() const { return slewResult_; }
    // Syncs the mount on the chip centre of the last solved image, then sets it back to track.
    void syncOnLastSolution();
    // The mount's pier side and kind as its driver says them now (mountself.cpp).
    MountSelf mountSelf();

    // ---- camera
    void connectCamera();
    struct CameraSettings {
        int binX = 1, binY = 1;
        bool subframe = false;
        int left = 0, top = 0, right = 0, bottom = 0;  // unbinned; right and bottom exclusive
        double exposure = 1;
        int frameType = 1;  // 1 light, 2 bias, 3 dark, 4 flat
        QString prefix;
        bool reduction = false;
    };
    CameraSettings& camera() { return cam_; }
    int chipWidth();   // unbinned
    int chipHeight();
    int filterCount();
    QString filterName(int index);
    void selectFilter(int index);
    void takeImage();
    bool isExposureComplete();
    QString exposureStatus();
    void abortExposure();

    // ---- images
    std::shared_ptr<ImageRecord> activeImage() const;
    void solve(ImageRecord& img, double scaleHint);
    // A solution given to img: the active image's chip centre is what the next sync uses.
    void noteSolved(const ImageRecord& img);
    void resize(ImageRecord& img, int width, int height);

    // The file the next image is saved to: prefix.nnnnn.FIT in the image folder, numbered after
    // the highest such number there.
    QString nextImagePath(const QString& prefix) const;

    // ---- dome and weather (indiconditions.cpp)
    bool hasConditions() const { return !cfg_.dome.isEmpty() || !cfg_.weather.isEmpty(); }
    // Reaches the dome and the weather station; a dome that follows the mount is slaved to it
    // (DOME_AUTOSYNC with the mount as ACTIVE_TELESCOPE) where it can be. A device that cannot be
    // reached throws; it then counts as not ready.
    void connectConditions();
    struct DomeReading {
        bool present = false, moving = false;
        double azimuth = 0, target = 0;
    };
    DomeReading domeState();
    // Moves the dome to the slit azimuth of the mount's pointing, unless it slaves itself.
    void domeFollowMount();
    // Empty while safe: a WEATHER_STATUS light in Alert gives its name; a closed shutter, a weather
    // station silent for longer than its update period, or one not reached give their reason.
    QString unsafeReason();
    void stopTracking();
    void park();
    void unpark();
    double conditionsSeconds() const;

private:
    [[noreturn]] void fail(std::int32_t number, const QString& text) const;
    void ensureServer();
    void opened();  // a new connection: the devices are asked for and set up again before use
    void ensureDevice(const QString& device, const QStringList& needed);
    void awaitDefinitions(const std::function<bool()>& there);
    // How long a device may take over a request: a switch or a sync (CommandTimeout), a
    // connection (ConnectTimeout), or a park (a slew of its own), waited for with the window
    // kept live.
    enum class Patience { Command, Connect, Park };
    // The one wait for a device's answer: until it has answered a request sent when the client's
    // counter stood at sent with an update after it that is not Busy (or, with busyAnswers, any
    // update). The property when it answered; null when it did not within the wait, or its
    // property went away. A lost link throws.
    const Property* awaitAnswer(const QString& device, const QString& name, quint64 sent,
                                Patience patience = Patience::Command, bool busyAnswers = false);
    // Why a request answered by p (null: not answered) was refused: the driver's message, or
    // that no answer came.
    QString refusal(const QString& device, const Property* p, Patience patience = Patience::Command) const;
    void settleDefinitions(const QString& device);
    void checkLink() const;
    const Property& need(const QString& device, const QString& name) const;
    void poll();
    sky::Site site() const;
    QString lastMessage(const QString& device) const;
    void onBlob(const Property& p, const Element& e);
    void startExposure();
    // Before a request: a lost server is reached again and devices that went away are set up
    // again; blocking, bounded by ReconnectFor.
    void ready(bool mountOnly = false);
    void reconnect();
    void relink(bool mountOnly = false);
    void setUpCamera();
    void forgetWork(const QString& device, std::int32_t number, const QString& why);
    void onDelete(const QString& device, const QString& name);
    void takeFile(const Property& p);
    void say(const QString& text) const;
    [[noreturn]] void giveUp(const QString& why);

    IndiConfig cfg_;
    Clock* clock_;  // before every Stopwatch below
    // astrometry.net's solver in this process: its index files are opened at the first solve
    // and kept for the session.
    std::shared_ptr<solver::LocalSolver> localSolver_;
    Client client_;
    bool mountUp_ = false, cameraUp_ = false, trackingSet_ = false;
    quint64 lastSeenSerial_ = 0;
    sky::Horizontal azAlt_;  // the mount's last azimuth and altitude, of its report azAltSerial_
    quint64 azAltSerial_ = 0;
    Stopwatch azAltAge_{clock_};

    // The slew under way.
    bool slewing_ = false, sawBusy_ = false;
    Stopwatch stoppedAway_{clock_};  // since the mount stood still away from the target
    Stopwatch slewClock_{clock_};    // since the slew command
    quint64 slewSent_ = 0;
    sky::Equatorial slewTarget_;
    std::int32_t slewResult_ = 0;
    // The sync under way: its request's counter, the place asked for, and whether an update of
    // the mount's place has answered it (seen as each update comes, not only the last).
    quint64 syncSent_ = 0;
    bool syncing_ = false, syncAnswered_ = false, syncRefused_ = false;
    sky::Equatorial syncPlace_;

    // The exposure under way.
    CameraSettings cam_;
    enum class Exposure { None, WaitingFilter, Exposing, Done, Failed } exposure_ = Exposure::None;
    quint64 exposureSent_ = 0, filterSent_ = 0;
    bool filterMoving_ = false, exposureSawBusy_ = false;
    QString exposureError_;
    std::int32_t exposureErrorNumber_ = 0;
    std::shared_ptr<ImageRecord> pending_, active_;
    // Where the mount stood (apparent, as it reported) when the exposure started: a mount that
    // has moved by its end spoils the image.
    std::optional<sky::Equatorial> exposureFrom_;
    Stopwatch exposureClock_{clock_};
    std::optional<sky::Equatorial> lastSolvedCentre_;

    // Dome and weather.
    bool domeUp_ = false, weatherUp_ = false, domeSlaved_ = false;
    // The dome's own slaving is watched after a follow request: since when it has stood still
    // away from the slit azimuth.
    bool slaveWatch_ = false;
    Stopwatch slaveIdle_{clock_};
    void watchSlaving(const DomeReading& r);
    void moveDome(double azimuth);
    QString domeError_, weatherError_;  // why a device could not be reached
    Stopwatch conditionsClock_{clock_}, weatherHeard_{clock_};
    void noteProperty(const Property& p);

    // Restarts and lost links.
    QString fatal_;
    Stopwatch away_{clock_};    // since the server or a device went away
    QStringList linked_;        // devices set up on the present connection and driver
    QStringList lost_;          // devices set up once that went away since
    QStringList toSay_;         // lines for the status pane, said at the next request
    bool conditionsWanted_ = false;
    // Images written by the camera into the image folder (a server on this machine), not BLOBs.
    bool localFiles_ = false;
    bool uploadLocal_ = false;  // the camera has taken it
};

} // namespace sl::automation::indi
