#pragma once
// The dome and weather station of an INDI session. A dome that follows the mount is slaved to it
// (DOME_AUTOSYNC with the mount as ACTIVE_TELESCOPE) where it can be, and watched: one whose own
// slaving leaves it still off the slit azimuth is turned there by this program from then on. The
// weather station's lights, its silence and the shutter say whether it is safe. A device that
// cannot be reached counts as not ready; one that went away is sought again.
#include <QString>
#include <cstdint>

#include "automation/indi/indilink.h"

namespace sl::automation::indi {

class MountPart;

// The azimuth (degrees) where a dome of the given radius must turn its slit for a tube pointing at
// az/alt (degrees) whose axes meet north/east/up metres from the dome's centre: where the tube's
// line leaves the dome's sphere. A radius of 0 (or a pivot outside the dome) gives az itself.
double slitAzimuth(double az, double alt, double radius, double north, double east, double up);

class ConditionsPart final : public Part {
public:
    // mount: where the slit must stand.
    ConditionsPart(Link& link, MountPart& mount);
    const QString& dome() const { return link_.config().dome; }
    const QString& weather() const { return link_.config().weather; }
    bool wanted() const { return !dome().isEmpty() || !weather().isEmpty(); }

    // Reaches the dome and the weather station; a dome that follows the mount is slaved to it
    // where it can be. A device that cannot be reached throws; it then counts as not ready.
    void connect();
    struct DomeReading {
        bool present = false, moving = false;
        double azimuth = 0, target = 0;
    };
    DomeReading domeState();
    // Moves the dome to the slit azimuth of the mount's pointing, unless it slaves itself.
    void followMount();
    // Empty while safe: a WEATHER_STATUS light in Alert gives its name; a closed shutter, a weather
    // station silent for longer than its update period, or one not reached give their reason.
    QString unsafeReason();
    double seconds() const;

    void noteProperty(const Property& p) override;
    void forget(const QString&, std::int32_t, const QString&) override {}
    bool needsRelink() const override;
    void relink() override { connect(); }

private:
    void watchSlaving(const DomeReading& r);
    void moveDome(double azimuth);

    Link& link_;
    MountPart& mount_;
    bool wantedUp_ = false;  // connect() was called: a device that went away is sought again
    bool domeUp_ = false, weatherUp_ = false, domeSlaved_ = false;
    // The dome's own slaving is watched after a follow request: since when it has stood still
    // away from the slit azimuth.
    bool slaveWatch_ = false;
    Stopwatch slaveIdle_;
    QString domeError_, weatherError_;  // why a device could not be reached
    Stopwatch clock_, weatherHeard_;
};

} // namespace sl::automation::indi
