#pragma once
// A scriptable stand-in for the planetarium, telescope, camera and image objects. Every call
// is recorded in order as text ("Telescope.SlewToAzAlt(90,30,)", "Camera.BinX=2" for a put,
// "Camera.BinX" for a get, "create CCDSoft.Camera" for a creation); any member can be made to
// fail with a chosen number and description; slews, exposures and solutions follow scripts.
// All objects of one FakeAutomation share its state, as one camera program serves every
// camera object.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "automation/automation.h"

namespace sl::test {

class FakeAutomation : public automation::Factory {
public:
    std::shared_ptr<automation::Planetarium> createPlanetarium(const std::string& className) override;
    std::shared_ptr<automation::Telescope> createTelescope(const std::string& className) override;
    std::shared_ptr<automation::Camera> createCamera(const std::string& className) override;
    std::shared_ptr<automation::Image> createImage(const std::string& className) override;
    std::shared_ptr<automation::Conditions> createConditions() override { return makeConditions ? makeConditions() : nullptr; }
    std::string runEnding() override { return ending; }
    bool takesDarkFrames() override { return darkFrames; }
    std::string planetariumName() override { return skyName; }
    std::string telescopeName() override { return teleName; }

    // The dome and weather object of each session (none without it), and why the backend can no
    // longer work (empty while it can).
    std::function<std::shared_ptr<automation::Conditions>()> makeConditions;
    std::string ending;
    // A backend whose camera takes no dark frame, and whose session is named (an INDI server).
    bool darkFrames = true;
    std::string skyName, teleName;

    // Makes a member fail with sl::Error(number, description). member is the call text up to
    // its "(" ("Camera.Connect"), or up to and including its "=" for a put ("Camera.BinX="), or
    // the whole text of a get ("Image.NorthAngle") or a creation ("create CCDSoft.Camera").
    // The first `skip` calls succeed; then `times` calls fail (-1: every call from then on).
    void fail(const QString& member, std::int32_t number, const QString& description, int times = -1, int skip = 0);

    // Called with every call's text as it is made, before any failure set for it.
    std::function<void(const QString&)> onCall;
    // Every call so far, in order.
    QStringList calls;
    // The calls that begin with prefix, in order.
    QStringList callsStartingWith(const QString& prefix) const;
    int count(const QString& call) const { return static_cast<int>(calls.count(call)); }

    // Telescope. GetAzAlt takes the next position of azAlt; the last one stays.
    std::deque<std::pair<double, double>> azAlt{{180, 45}};
    std::pair<double, double> position{0, 0};  // what dAz and dAlt read: the last GetAzAlt
    std::deque<std::int32_t> slewComplete;  // successive IsSlewComplete results; 1 once empty
    std::deque<std::int32_t> slewErrors;    // successive GetLastSlewError results; 0 once empty
    bool slewAborted = false;               // Abort ends the slew: complete, then 212 once
    // Hung slews: the SlewToAzAlt calls with these numbers (1 = the first) never complete;
    // IsSlewComplete says 0 until Abort.
    std::set<int> hangingSlews;
    int slewsIssued = 0;
    bool slewHanging = false;
    double ra = 5.5;
    double dec = 30.25;
    // AutoMap syncs the mount on the solved image: with a value, dRA and dDec read it afterwards.
    std::optional<std::pair<double, double>> syncTo;
    // What the mount says of itself (pierSide(), mountType()); mountSelfFails: both throw.
    std::string pierSide, mountType;
    bool mountSelfFails = false;

    // Camera. The chip size is unbinned; WidthInPixels and HeightInPixels divide by the binning.
    std::int32_t chipWidth = 1530;
    std::int32_t chipHeight = 1020;
    std::int32_t binX = 1;
    std::int32_t binY = 1;
    std::int32_t subframeLeft = 0;
    std::int32_t subframeTop = 0;
    QStringList filterNames;
    std::deque<std::int32_t> exposureComplete;  // successive IsExposureComplete results; 1 once empty
    // Hung exposures: the takeImage calls with these numbers never complete; IsExposureComplete
    // says 0 until Abort.
    std::set<int> hangingExposures;
    int exposuresTaken = 0;
    bool exposureHanging = false;
    QString exposureStatus = QStringLiteral("Exposing: 3 s left");

    // Image.
    QString path = QStringLiteral("C:/images/MAP.00037.FIT");
    double northAngle = 0.5;
    std::vector<double> centre{5.51234, 30.25678};
    std::int32_t stars = 57;

    // Records a call and throws when a failure is set for its member.
    void enter(const QString& call);

private:
    struct Failure {
        QString member;
        std::int32_t number;
        QString description;
        int times;
        int skip;
    };
    std::vector<Failure> failures_;
};

// Argument text of a recorded call: numbers in the general form with a ".", booleans True/False.
QString callArg(double value);

} // namespace sl::test
