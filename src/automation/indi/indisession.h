#pragma once
// One session with an INDI server: the link (indilink.h) and the device parts that share it, the
// mount (indimount.h), the camera and its images' names (indicamera.h), plate solving
// (indiimages.h), and the dome and weather station (indiconditions.h). The automation objects of
// one run share one session (indifactory.h). Nothing here waits without a bound: the engine polls
// slews and exposures; a poll with nothing new waits for the server at most pollWaitMs.
#include "automation/indi/indicamera.h"
#include "automation/indi/indiconditions.h"
#include "automation/indi/indiimages.h"
#include "automation/indi/indilink.h"
#include "automation/indi/indimount.h"

namespace sl::automation::indi {

class Session {
public:
    explicit Session(IndiConfig cfg, SessionWiring wiring = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const IndiConfig& config() const { return link_.config(); }
    Link& link() { return link_; }
    Client& client() { return link_.client(); }
    // The start of a session (Link::checkDevices) and why it failed for good (Link::runEnding).
    void checkDevices() { link_.checkDevices(); }
    QString runEnding() const { return link_.runEnding(); }

    MountPart& mount() { return mount_; }
    CameraPart& camera() { return camera_; }
    ImagePart& images() { return images_; }
    ConditionsPart& conditions() { return conditions_; }

private:
    Link link_;  // before the parts, which it tells in this order: mount, camera, dome and weather
    MountPart mount_{link_};
    CameraPart camera_{link_, mount_};
    ImagePart images_{link_, camera_, mount_};
    ConditionsPart conditions_{link_, mount_};
};

} // namespace sl::automation::indi
