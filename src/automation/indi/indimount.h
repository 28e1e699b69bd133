#pragma once
// The mount of an INDI session: connects it (unparked at the start), reads its place, slews it to
// an azimuth and altitude and watches the slew, syncs it on the last solved image, and stops,
// parks and unparks it for the run's safety waits. Every request whose answer matters waits for
// it on the link (Link::selectAndAwait, sendAndAwait, awaitAnswer), and a refusal is the step's
// error with the driver's words (Link::refusal). Another mount-side class works the same way
// through link() and device(); the link tells it of every property when it is attached as a Part.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "automation/indi/indilink.h"
#include "automation/indi/mountmodel.h"
#include "automation/indi/mountself.h"
#include "automation/sky/skycoords.h"

namespace sl::automation::indi {

class MountPart final : public Part {
public:
    explicit MountPart(Link& link);
    Link& link() { return link_; }
    const QString& device() const { return link_.config().mount; }

    void connect();
    // A parked mount is unparked (said in the status pane); throws when the driver refuses.
    void unparkAtStart();
    // The end of the run: the mount's own model is built (a 10micron) and its size and file said.
    void disconnect();
    bool isUp() const { return up_; }
    sky::Horizontal azAlt();
    sky::Equatorial raDec();  // apparent place of date, as the mount reports it
    // Where the mount last said it stands (apparent), without asking; none when it is not
    // connected or has not said.
    std::optional<sky::Equatorial> reportedPlace() const;
    sky::Site site() const;
    void slewToAzAlt(double az, double alt);
    bool isSlewComplete();
    void abortSlew();
    std::int32_t lastSlewError() const { return slewResult_; }
    // The chip centre (ICRS) of the image solved since the last slew: what the next sync uses.
    void noteSolvedCentre(std::optional<sky::Equatorial> centre) { lastSolvedCentre_ = centre; }
    // An exposure starts with the mount at this (apparent) place: a 10micron's point keeps it.
    void noteImage(const sky::Equatorial& place) const
    {
        if (model_)
            model_->noteImage(place);
    }
    // Syncs the mount on the chip centre of the last solved image, then sets it back to track.
    void syncOnLastSolution();
    // The mount's pier side and kind as its driver says them now (mountself.cpp).
    MountSelf self();

    // For the run's safety waits: each is said done when the mount says so, whatever the dome
    // and the weather station do (only the link and the mount are sought again first).
    void stopTracking();
    void park();
    void unpark();

    void noteProperty(const Property& p) override;
    void linkOpened() override { trackingSet_ = false; }
    void forget(const QString& device, std::int32_t number, const QString& why) override;
    bool needsRelink() const override;
    void relink() override;

private:
    Link& link_;
    bool up_ = false, trackingSet_ = false;
    sky::Horizontal azAlt_;  // the mount's last azimuth and altitude, of its report azAltSerial_
    quint64 azAltSerial_ = 0;
    Stopwatch azAltAge_;

    // The slew under way.
    bool slewing_ = false, sawBusy_ = false;
    Stopwatch stoppedAway_;  // since the mount stood still away from the target
    Stopwatch slewClock_;    // since the slew command
    quint64 slewSent_ = 0;
    sky::Equatorial slewTarget_;
    std::int32_t slewResult_ = 0;
    // The sync under way: its request's counter, the place asked for, and whether an update of
    // the mount's place has answered it (seen as each update comes, not only the last).
    quint64 syncSent_ = 0;
    bool syncing_ = false, syncAnswered_ = false, syncRefused_ = false;
    sky::Equatorial syncPlace_;
    std::optional<sky::Equatorial> lastSolvedCentre_;
    // The mount's own pointing model (mountmodel.h), found when the mount is first connected.
    std::unique_ptr<MountModel> model_;
};

} // namespace sl::automation::indi
