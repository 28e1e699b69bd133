#pragma once
// What the equipment dialog asks of an INDI server, without a window: reach it, list its devices
// by what they are (from each driver's DRIVER_INFO interface flags), keep their states, and test
// a chosen mount and camera (connect, read the mount's place, take a one-second image and solve
// it). Everything runs on the event loop: the probe never waits itself, so a window stays live,
// and cancel() stops whatever is under way.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "automation/indi/indiclient.h"
#include "automation/indi/indiconfig.h"

class QTcpSocket;
class QTemporaryDir;
class QTimer;

namespace sl::automation::solver {
class LocalSolver;
}

namespace sl::automation::indi {

// The parts an observatory's devices play in a run.
enum class Role { Mount, Camera, FilterWheel, Dome, Weather };
inline constexpr Role kRoles[] = {Role::Mount, Role::Camera, Role::FilterWheel, Role::Dome, Role::Weather};
QString roleName(Role r);  // "mount", "camera", "filter wheel", "dome", "weather station"

// The DRIVER_INTERFACE flags of the INDI protocol that name a role.
namespace interface {
inline constexpr unsigned Telescope = 1u << 0;
inline constexpr unsigned Ccd = 1u << 1;
inline constexpr unsigned Filter = 1u << 4;
inline constexpr unsigned Dome = 1u << 5;
inline constexpr unsigned Weather = 1u << 7;
} // namespace interface

// The roles of a driver's interface flags.
std::vector<Role> rolesOfInterface(unsigned flags);

struct ProbedDevice {
    QString name;
    QString driver;                      // DRIVER_EXEC, else DRIVER_NAME
    std::optional<unsigned> interfaces;  // DRIVER_INTERFACE, when the driver says
    std::vector<Role> roles;             // from the flags; without them, from the properties seen
    bool connected = false;              // CONNECTION's CONNECT is on and Ok
    State connectionState = State::Idle;
    QString message;                     // the device's latest message
    bool has(Role r) const;
    // "connected", "not connected", "connecting", "failed: why" ...
    QString stateText() const;
    // "mount, camera" or "other"
    QString rolesText() const;
};

class Probe : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        None,
        UnknownHost,    // the host name has no address
        Unreachable,    // no answer, or no route to the computer
        Refused,        // the computer answers but nothing listens on the port
        Lost,           // the server closed the connection
        UnknownDevice,  // a named device is not on the server
        NoDevice,       // no mount or no camera chosen
        DeviceFailed,   // a device refused a request or did not answer in time
        NoImage,        // the camera gave no image, or it could not be kept
        NoSolution,     // the image could not be solved
    };
    struct Outcome {
        bool ok = false;
        Failure failure = Failure::None;
        QString text;                      // in words, lines ended by "\n"
        std::optional<double> scale;       // the test's image scale, arcseconds per unbinned pixel
        std::optional<double> northAngle;  // degrees
    };

    explicit Probe(QObject* parent = nullptr);
    ~Probe() override;

    // Connect: reaches host:port and lists its devices. onFinished follows once the listing has
    // settled (or with the failure); the connection stays open afterwards and onDevices tells of
    // every change of a device's state.
    void connectServer(const QString& host, quint16 port, int timeoutSeconds = 15);
    // Test: cfg's server (reached first when this probe is not connected to it), its mount and
    // camera (required) and its other named devices. scaleHint (arcseconds per unbinned pixel,
    // 0: none) helps the solve when the optics do not tell the scale. Progress goes to
    // onProgress, the outcome to onFinished.
    void test(const IndiConfig& cfg, double scaleHint = 0);
    // Stops what is under way (an exposure is aborted); onFinished is not called for it. A
    // listing that was complete stays.
    void cancel();
    // Closes the connection.
    void disconnectServer();

    bool busy() const { return step_ != Step::Idle; }
    bool connected() const;
    QString server() const;  // "host:port" of the connection
    const std::vector<ProbedDevice>& devices() const { return devices_; }
    QStringList names() const;
    QStringList namesFor(Role r) const;

    // Do not delete the probe from inside a callback (deleteLater is fine).
    std::function<void(const QString& step)> onProgress;
    std::function<void()> onDevices;
    std::function<void(const Outcome& outcome)> onFinished;

    // Milliseconds without a new device or property before a listing counts as complete.
    static constexpr int kSettleMs = 600;
    // The longest a one-second test exposure may take to arrive, seconds.
    static constexpr int kExposureAllowance = 60;

private:
    enum class Step { Idle, Reaching, Opening, Listing, Connecting, Place, Exposing, Solving };

    void tick();
    void reached();
    void reachFailed();
    void listingDone();
    void startTest();
    void startExposure();
    void solve();
    void finish(Outcome o);
    void fail(Failure f, const QString& text);
    void refreshDevices();
    void noteBlob(const Property& p, const Element& e);
    bool deviceConnected(const QString& device) const;
    QString devicesList() const;
    qint64 now() const;

    std::unique_ptr<Client> client_;
    QTcpSocket* reach_ = nullptr;  // the first contact, which tells the kinds of failure apart
    QTimer* tick_ = nullptr;
    QString host_;
    quint16 port_ = 0;
    int timeoutMs_ = 15000;
    QElapsedTimer clock_;
    qint64 deadline_ = 0;      // of the step under way, on clock_
    qint64 lastChange_ = 0;    // the latest definition or deletion, on clock_
    QStringList seen_;         // device names in the order the server told of them
    std::vector<ProbedDevice> devices_;
    // "\nAlso given: no filter wheel, the dome 'Dome Simulator' (connected), ..."
    QString givenText() const;
    bool listed_ = false;
    bool dirty_ = false;
    Step step_ = Step::Idle;
    bool testing_ = false;     // the reach and listing under way are the test's first steps
    quint64 generation_ = 0;   // counts the requests: a solve of an earlier one is dropped

    // The test.
    IndiConfig cfg_;
    double scaleHint_ = 0;
    QStringList toConnect_;
    quint64 sent_ = 0;
    QString placeText_;
    bool belowHorizon_ = false;
    std::optional<double> raHours_, decDeg_;
    int binX_ = 1;
    std::unique_ptr<QTemporaryDir> imageDir_;
    QString imagePath_;
    QString imageError_;
    int imageWidth_ = 0, imageHeight_ = 0;
    double opticsScale_ = 0;  // from the camera's pixel size and the mount's focal length
    std::shared_ptr<solver::LocalSolver> localSolver_;  // its index files stay open between tests
};

} // namespace sl::automation::indi
