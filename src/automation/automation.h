#pragma once
// What the engine calls on the observatory, whatever drives it. Six interfaces: Planetarium,
// Telescope, Camera and Image, the objects of the planetarium program (TheSky) and the camera
// program (CCDSoft); Conditions, the dome and safety monitor beside the mount; and Factory, which
// makes them by class name. Three backends implement them: com/ (TheSky and CCDSoft over
// IDispatch, Windows), sim/ (the simulated observatory) and indi/ (an INDI server's devices,
// Linux: a link to the server shared by a part per device role, mount, camera, images, dome and
// weather; indi/indisession.h). Two services serve the backends and are no backend themselves:
// sky/ (places and times, ERFA) and solver/ (plate solving, astrometry.net). waiting.h is how a
// backend's own slow call keeps the window live, hears Stop and says what happens: the run hands
// its hooks to the factory (Factory::setWaitHooks), which gives them to the objects it makes. The
// run's waits on the dome and the weather are the engine's (engine/waiting.h).
//
// The first four keep the outside program's own names: methods by their name, properties as
// get_Name / put_Name, the way an IDispatch property get and put are addressed. Qt-free: the
// Windows backend implements these over IDispatch without Qt.
//
// Every member may throw sl::Error (number and description of the outside program's failure).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "automation/waiting.h"
#include "core/error.h"

namespace sl::automation {

// Class names, as the outside programs register them.
inline constexpr const char* kTheSky5 = "TheSky.RASCOMTheSky";
inline constexpr const char* kTele5 = "TheSky.RASCOMTele";
inline constexpr const char* kTheSky6 = "TheSky6.RASCOMTheSky";
inline constexpr const char* kTele6 = "TheSky6.RASCOMTele";
inline constexpr const char* kCamera = "CCDSoft.Camera";
inline constexpr const char* kImage = "CCDSoft.Image";

// "5" picks TheSky 5's classes, any other version text TheSky 6's.
inline const char* planetariumClass(const std::string& skyVersion)
{
    return skyVersion == "5" ? kTheSky5 : kTheSky6;
}
inline const char* telescopeClass(const std::string& skyVersion)
{
    return skyVersion == "5" ? kTele5 : kTele6;
}

// A list the outside program returns (WCSArray): the entries of its first dimension.
struct Array2D {
    std::int32_t lowerBound = 0;               // lower bound of the first dimension
    std::vector<std::vector<double>> entries;  // one entry per index of the first dimension
    std::int32_t upperBound() const { return lowerBound + static_cast<std::int32_t>(entries.size()) - 1; }
};

class Planetarium {
public:
    virtual ~Planetarium() = default;
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual void AutoMap() = 0;
};

class Telescope {
public:
    virtual ~Telescope() = default;
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual void put_Asynchronous(std::int32_t value) = 0;
    virtual void GetAzAlt() = 0;
    virtual double get_dAz() = 0;
    virtual double get_dAlt() = 0;
    virtual void SlewToAzAlt(double az, double alt, const std::string& name) = 0;
    virtual std::int32_t IsSlewComplete() = 0;
    virtual void Abort() = 0;
    virtual std::int32_t GetLastSlewError() = 0;
    virtual void GetRaDec() = 0;
    virtual double get_dRA() = 0;
    virtual double get_dDec() = 0;
    // What the mount says of itself, where its driver tells it (the planetarium programs do not:
    // empty there). The side of the pier the telescope stands on now, "East" (looking west) or
    // "West" (looking east, beyond the pole); empty when the mount does not say.
    virtual std::string pierSide() { return {}; }
    // The kind of mount the driver shows: "equatorial" or "altaz"; empty when it does not say.
    virtual std::string mountType() { return {}; }
};

class Camera {
public:
    virtual ~Camera() = default;
    virtual void Connect() = 0;
    virtual void put_lAsynchronous(std::int32_t value) = 0;
    virtual void put_Frame(std::int32_t value) = 0;
    virtual void put_Series(std::int32_t value) = 0;
    virtual void put_AutoSaveOn(std::int32_t value) = 0;
    virtual void put_AutoSavePrefix(const std::string& prefix) = 0;
    virtual void put_ImageReduction(std::int32_t value) = 0;
    virtual void put_FilterIndexZeroBased(std::int32_t index) = 0;
    virtual std::int32_t get_lNumberFilters() = 0;
    virtual std::string szFilterName(std::int32_t index) = 0;
    virtual void put_Subframe(bool on) = 0;
    virtual std::int32_t get_BinX() = 0;
    virtual void put_BinX(std::int32_t bin) = 0;
    virtual std::int32_t get_BinY() = 0;
    virtual void put_BinY(std::int32_t bin) = 0;
    virtual std::int32_t get_WidthInPixels() = 0;
    virtual std::int32_t get_HeightInPixels() = 0;
    virtual std::int32_t get_SubframeLeft() = 0;
    virtual void put_SubframeLeft(std::int32_t v) = 0;
    virtual std::int32_t get_SubframeTop() = 0;
    virtual void put_SubframeTop(std::int32_t v) = 0;
    virtual void put_SubframeRight(std::int32_t v) = 0;
    virtual void put_SubframeBottom(std::int32_t v) = 0;
    virtual void put_ExposureTime(double seconds) = 0;  // the property "ExposureTime"
    virtual void takeImage() = 0;
    virtual std::int32_t get_IsExposureComplete() = 0;
    virtual std::string get_ExposureStatus() = 0;
    virtual void Abort() = 0;
};

class Image {
public:
    virtual ~Image() = default;
    virtual void AttachToActive() = 0;
    virtual void AttachToActiveImager() = 0;
    virtual std::string get_Path() = 0;
    virtual void put_ScaleInArcsecondsPerPixel(double scale) = 0;
    virtual void InsertWCS(bool all) = 0;
    virtual double get_NorthAngle() = 0;
    virtual std::vector<double> XYToRADec(double x, double y) = 0;
    virtual Array2D WCSArray(std::int32_t which) = 0;
    virtual void Resize(std::int32_t width, std::int32_t height) = 0;
    virtual void Save() = 0;
};

// What a real observatory adds beside the mount: a dome whose slit must stand in front of the
// tube, and a safety monitor (weather station, shutter) that says when the sky may be used. The
// planetarium programs slave their dome themselves; the INDI backend and the simulated
// observatory give this object, and the engine waits on it.
struct DomeState {
    bool present = false;  // there is a dome
    bool moving = false;   // it is turning (its azimuth command is Busy)
    double azimuth = 0;    // where the slit stands, degrees
    double target = 0;     // where the slit must stand for the mount's present pointing, degrees
};

class Conditions {
public:
    virtual ~Conditions() = default;
    // The start of a run: the devices are reached, a dome that can slave itself to the mount is
    // told to.
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual DomeState dome() = 0;
    // Turns the slit to where the mount points now (nothing when the dome follows by itself).
    virtual void followMount() = 0;
    // Empty while it is safe to open and observe; else what makes it unsafe, in the device's
    // own words ("WEATHER_RAIN_HOUR", "shutter closed").
    virtual std::string unsafeReason() = 0;
    // The clock the dome timeout and the safe period count on, in seconds (the simulation's own
    // time on the simulated observatory).
    virtual double seconds() = 0;
    // The caller has nothing to do before seconds() reaches t unless the conditions change. A
    // simulated clock that does not run by itself jumps there (or to the next change).
    virtual void idleUntil(double t) = 0;
    // While unsafe: the mount stops tracking, or parks; unpark when safe again.
    virtual void stopTracking() = 0;
    virtual void park() = 0;
    virtual void unpark() = 0;
};

// Creates the outside programs' objects by class name. A class that cannot be created
// raises sl::Error (429 "ActiveX component can't create object", or the backend's own
// number and a text naming the class).
class Factory {
public:
    virtual ~Factory() = default;
    virtual std::shared_ptr<Planetarium> createPlanetarium(const std::string& className) = 0;
    virtual std::shared_ptr<Telescope> createTelescope(const std::string& className) = 0;
    virtual std::shared_ptr<Camera> createCamera(const std::string& className) = 0;
    virtual std::shared_ptr<Image> createImage(const std::string& className) = 0;
    // The dome and safety monitor, or none where the backend has neither (the planetarium
    // programs slave their own dome).
    virtual std::shared_ptr<Conditions> createConditions() { return nullptr; }
    // Why the objects of this backend can no longer work (the INDI server away for longer than
    // its reconnect limit): the run ends as a failure. Empty while they can.
    virtual std::string runEnding() { return {}; }
    // Whether the camera takes a dark frame after each exposure when ImageReduction asks for it
    // (the camera program does; an INDI camera never does).
    virtual bool takesDarkFrames() { return true; }
    // What the status pane calls the session's planetarium and telescope when a backend drives
    // something else (an INDI server and its mount); empty: the planetarium program's own texts.
    virtual std::string planetariumName() { return {}; }
    virtual std::string telescopeName() { return {}; }
    // What the objects of this factory do while one of their calls waits on something slow: set
    // by a run for its duration (empty hooks afterwards). A backend without such waits ignores it.
    virtual void setWaitHooks(WaitHooks hooks) { (void)hooks; }
};

} // namespace sl::automation
