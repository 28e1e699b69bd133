#include <cmath>

#include "automation/indi/indiconditions.h"

#include "automation/indi/indimount.h"
#include "automation/indi/indiproperties.h"
#include "automation/sky/skycoords.h"
#include "core/error.h"

namespace sl::automation::indi {

using namespace props;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;
// A weather station heard from within its update period and this much more is still there.
constexpr double kWeatherGraceSeconds = 10;
// A dome that slaves itself starts towards the slit within this long of the mount's arrival,
// unless its slit is already this near.
constexpr qint64 kSlavingGraceMs = 5000;
constexpr double kSlitNearDeg = 3;

double turnBetween(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

QString errorText(const Error& e) { return QString::fromStdString(e.description()); }

} // namespace

double slitAzimuth(double az, double alt, double radius, double north, double east, double up)
{
    if (!(radius > 0) || !std::isfinite(az) || !std::isfinite(alt))
        return az;
    const double dx = std::sin(az * kDeg) * std::cos(alt * kDeg);  // east
    const double dy = std::cos(az * kDeg) * std::cos(alt * kDeg);  // north
    const double dz = std::sin(alt * kDeg);
    const double b = east * dx + north * dy + up * dz;
    const double c = east * east + north * north + up * up - radius * radius;
    if (c >= 0)
        return az;  // the pivot is not inside the dome
    const double t = -b + std::sqrt(b * b - c);
    const double x = east + t * dx, y = north + t * dy;
    if (std::hypot(x, y) < 1e-9)
        return az;
    double a = std::atan2(x, y) / kDeg;
    if (a < 0)
        a += 360;
    return a;
}

ConditionsPart::ConditionsPart(Link& link, MountPart& mount)
    : link_(link), mount_(mount), slaveIdle_(link.clock()), clock_(link.clock()), weatherHeard_(link.clock())
{
    clock_.start();
}

void ConditionsPart::noteProperty(const Property& p)
{
    if (!weather().isEmpty() && p.device == weather())
        weatherHeard_.start();
}

bool ConditionsPart::needsRelink() const
{
    return wantedUp_ && ((!dome().isEmpty() && link_.lost(dome())) || (!weather().isEmpty() && link_.lost(weather())));
}

double ConditionsPart::seconds() const { return static_cast<double>(clock_.elapsed()) / 1000.0; }

void ConditionsPart::connect()
{
    Client& client = link_.client();
    const IndiConfig& cfg = link_.config();
    wantedUp_ = true;
    if (client.link() == Client::Link::Lost)
        link_.reconnect();
    link_.ensureServer();
    QString failed;
    if (!dome().isEmpty()) {
        try {
            link_.ensureDevice(dome(), {kDomePosition});
            domeUp_ = true;
            domeError_.clear();
            domeSlaved_ = false;
            // A parked dome cannot follow: it is unparked for the run.
            if (const Property* park = client.property(dome(), QStringLiteral("DOME_PARK")); cfg.domeFollows && park) {
                const Element* parked = park->element(QStringLiteral("PARK"));
                if (parked && parked->on())
                    client.selectSwitch(dome(), QStringLiteral("DOME_PARK"), QStringLiteral("UNPARK"));
            }
            if (cfg.domeFollows && client.property(dome(), kDomeAutosync)) {
                // The dome's own slaving, to the mount this program drives.
                if (const Property* a = client.property(dome(), kActiveDevices);
                    a && a->element(QStringLiteral("ACTIVE_TELESCOPE")))
                    client.sendTexts(dome(), kActiveDevices, {{QStringLiteral("ACTIVE_TELESCOPE"), cfg.mount}});
                link_.selectAndAwait(dome(), kDomeAutosync, QStringLiteral("DOME_AUTOSYNC_ENABLE"), Link::Patience::Command, true);
                const Property* p = client.property(dome(), kDomeAutosync);
                const Element* on = p ? p->element(QStringLiteral("DOME_AUTOSYNC_ENABLE")) : nullptr;
                domeSlaved_ = on && on->on() && p->state != State::Alert;
            }
        } catch (const Error& e) {
            domeUp_ = false;
            domeError_ = errorText(e);
            failed = domeError_;
        }
    }
    if (!weather().isEmpty()) {
        try {
            link_.ensureDevice(weather(), {kWeatherStatus});
            weatherUp_ = true;
            weatherError_.clear();
            weatherHeard_.start();
        } catch (const Error& e) {
            weatherUp_ = false;
            weatherError_ = errorText(e);
            failed += (failed.isEmpty() ? QString() : QStringLiteral(" ")) + weatherError_;
        }
    }
    if (!failed.isEmpty())
        Link::fail(code::NoDevice, failed);
}

ConditionsPart::DomeReading ConditionsPart::domeState()
{
    Client& client = link_.client();
    DomeReading r;
    if (dome().isEmpty())
        return r;
    r.present = true;
    link_.ready();
    if (!domeUp_)
        Link::fail(code::NotConnected, QStringLiteral("The dome '%1' is not connected.").arg(dome()));
    link_.poll();
    const Property& p = link_.need(dome(), kDomePosition);
    r.azimuth = numberOf(p, QStringLiteral("DOME_ABSOLUTE_POSITION"));
    r.moving = p.state == State::Busy;
    double north = 0, east = 0, up = 0, radius = 0;
    if (const Property* m = client.property(dome(), kDomeMeasurements)) {
        radius = numberOf(*m, QStringLiteral("DM_DOME_RADIUS"));
        north = numberOf(*m, QStringLiteral("DM_NORTH_DISPLACEMENT"));
        east = numberOf(*m, QStringLiteral("DM_EAST_DISPLACEMENT"));
        up = numberOf(*m, QStringLiteral("DM_UP_DISPLACEMENT"));
    }
    const sky::Horizontal h = mount_.azAlt();
    r.target = slitAzimuth(h.az, h.alt, radius, north, east, up);
    watchSlaving(r);
    return r;
}

// A dome that slaves itself must stand at the slit azimuth once it has stopped. One that stands
// still away from it for a few seconds after the mount's arrival (with its geometry unset its
// driver's slaving does nothing, or turns it to an azimuth of its own) is turned there by this
// session from then on, said once.
void ConditionsPart::watchSlaving(const DomeReading& r)
{
    Client& client = link_.client();
    if (!domeSlaved_ || !slaveWatch_)
        return;
    if (r.moving || turnBetween(r.azimuth, r.target) <= kSlitNearDeg) {
        slaveIdle_.invalidate();
        return;
    }
    if (!slaveIdle_.isValid()) {
        slaveIdle_.start();
        return;
    }
    if (slaveIdle_.elapsed() < kSlavingGraceMs)
        return;
    domeSlaved_ = slaveWatch_ = false;
    // Its slaving off, so that it does not turn the dome against this session's moves.
    if (client.property(dome(), kDomeAutosync))
        client.selectSwitch(dome(), kDomeAutosync, QStringLiteral("DOME_AUTOSYNC_DISABLE"));
    link_.say(QStringLiteral("The dome's own slaving does not move it: its geometry may be unset. The dome '%1' is turned "
                       "to the slit azimuth by this program from now on.")
            .arg(dome()));
    moveDome(r.target);
}

void ConditionsPart::moveDome(double azimuth)
{
    // Any answer but an Alert: it is turning (Busy), or already there.
    const Property* p = link_.sendAndAwait(dome(), kDomePosition, {{QStringLiteral("DOME_ABSOLUTE_POSITION"), azimuth}},
                                           Link::Patience::Command, true);
    if (!p || p->state == State::Alert) {
        const QString why = QStringLiteral("The dome '%1' did not move to %2 degrees: %3")
                                .arg(dome())
                                .arg(azimuth, 0, 'f', 1)
                                .arg(link_.refusal(dome(), p));
        link_.say(why);
        Link::fail(code::DeviceFailed, why);
    }
}

void ConditionsPart::followMount()
{
    Client& client = link_.client();
    if (dome().isEmpty() || !link_.config().domeFollows)
        return;
    if (!domeUp_)
        Link::fail(code::NotConnected, QStringLiteral("The dome '%1' is not connected.").arg(dome()));
    if (!domeSlaved_) {
        moveDome(domeState().target);
        return;
    }
    // The slaving is watched at every reading of the dome; the first few seconds here, so that a
    // dome that does not move at all is taken over, or fails with its reason, at once.
    slaveWatch_ = true;
    slaveIdle_.invalidate();
    const WaitHooks& hooks = link_.hooks();
    Stopwatch t(link_.clock());
    t.start();
    while (domeSlaved_ && t.elapsed() <= kSlavingGraceMs + 1000) {
        const DomeReading d = domeState();
        if (d.moving || turnBetween(d.azimuth, d.target) <= kSlitNearDeg)
            return;
        client.pump(50);
        if (hooks.yield)
            hooks.yield();
        if (hooks.stopped && hooks.stopped())
            return;
    }
}

QString ConditionsPart::unsafeReason()
{
    Client& client = link_.client();
    // A lost server is sought again here (the wait for safe conditions holds the run meanwhile).
    try {
        link_.ready();
    } catch (const Error& e) {
        return QStringLiteral("the INDI server or a device cannot be reached (%1)").arg(errorText(e));
    }
    if (client.link() == Client::Link::Open)
        client.pump(0);
    if (client.link() != Client::Link::Open)
        return client.link() == Client::Link::Lost ? QStringLiteral("lost the INDI server") : QStringLiteral("not connected");
    if (!dome().isEmpty()) {
        if (!domeUp_)
            return QStringLiteral("dome not ready (%1)").arg(domeError_);
        if (const Property* s = client.property(dome(), kDomeShutter)) {
            // Open means open and settled: a shutter still opening (Busy) lets no light in yet.
            const Element* closed = s->element(QStringLiteral("SHUTTER_CLOSE"));
            const Element* open = s->element(QStringLiteral("SHUTTER_OPEN"));
            if (closed && closed->on())
                return QStringLiteral("shutter closed");
            if (s->state == State::Busy)
                return QStringLiteral("shutter moving");
            if (s->state == State::Alert)
                return QStringLiteral("shutter failed (%1)").arg(s->message.isEmpty() ? link_.lastMessage(dome()) : s->message);
            if (open && !open->on())
                return QStringLiteral("shutter not open");
        }
    }
    if (!weather().isEmpty()) {
        if (!weatherUp_)
            return QStringLiteral("weather station not ready (%1)").arg(weatherError_);
        const Property* c = client.property(weather(), kConnection);
        const Element* on = c ? c->element(QStringLiteral("CONNECT")) : nullptr;
        if (!on || !on->on())
            return QStringLiteral("weather station disconnected");
        const Property* st = client.property(weather(), kWeatherStatus);
        if (!st)
            return QStringLiteral("weather station lost");
        QStringList alerts;
        for (const Element& e : st->elements)
            if (e.text == u"Alert")
                alerts << e.name;
        if (!alerts.isEmpty())
            return alerts.join(QStringLiteral(", "));
        if (const Property* u = client.property(weather(), kWeatherUpdate)) {
            const double period = numberOf(*u, QStringLiteral("PERIOD"));
            if (period > 0 && weatherHeard_.isValid()
                && weatherHeard_.elapsed() > (period + kWeatherGraceSeconds) * 1000.0)
                return QStringLiteral("weather station silent for %1 s").arg(weatherHeard_.elapsed() / 1000);
        }
    }
    return QString();
}

} // namespace sl::automation::indi
