// The INDI backend's dome and weather station (Session, indisession.h).
#include <cmath>

#include "automation/indi/indiproperties.h"
#include "automation/waiting.h"
#include "automation/indi/indisession.h"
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

double numberOf(const Property& p, const QString& element, double def = 0)
{
    const Element* e = p.element(element);
    return e ? e->number : def;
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

void Session::noteProperty(const Property& p)
{
    if (!cfg_.weather.isEmpty() && p.device == cfg_.weather)
        weatherHeard_.start();
    if (p.name == kConnection && p.state != State::Busy && linked_.contains(p.device)) {
        // A device that says it is disconnected (a driver restarted defines itself so) has lost
        // what it was doing, and is set up again before its next use.
        const Element* on = p.element(QStringLiteral("CONNECT"));
        if (!on || !on->on())
            onDelete(p.device, QString());
    }
    if (p.device == cfg_.camera && p.name == QLatin1String("CCD_FILE_PATH"))
        takeFile(p);
    // A mount that took the slew (Busy) is seen so even when its next report comes in the same
    // read.
    if (slewing_ && p.device == cfg_.mount && p.name == kEqCoord && p.updatedSince(slewSent_) && p.state == State::Busy)
        sawBusy_ = true;
    if (syncing_ && p.device == cfg_.mount && p.name == kEqCoord && p.updatedSince(syncSent_)) {
        if (p.state == State::Alert) {
            syncRefused_ = true;
        } else if (p.state != State::Busy) {
            const Element* ra = p.element(QStringLiteral("RA"));
            const Element* dec = p.element(QStringLiteral("DEC"));
            if (ra && dec && sky::separation({ra->number, dec->number}, syncPlace_) * 3600.0 <= 1.0)
                syncAnswered_ = true;
        }
    }
}

double Session::conditionsSeconds() const { return static_cast<double>(conditionsClock_.elapsed()) / 1000.0; }

void Session::connectConditions()
{
    conditionsWanted_ = true;
    if (client_.link() == Client::Link::Lost)
        reconnect();
    ensureServer();
    QString failed;
    if (!cfg_.dome.isEmpty()) {
        try {
            ensureDevice(cfg_.dome, {kDomePosition});
            domeUp_ = true;
            domeError_.clear();
            domeSlaved_ = false;
            // A parked dome cannot follow: it is unparked for the run.
            if (const Property* park = client_.property(cfg_.dome, QStringLiteral("DOME_PARK")); cfg_.domeFollows && park) {
                const Element* parked = park->element(QStringLiteral("PARK"));
                if (parked && parked->on())
                    client_.selectSwitch(cfg_.dome, QStringLiteral("DOME_PARK"), QStringLiteral("UNPARK"));
            }
            if (cfg_.domeFollows && client_.property(cfg_.dome, kDomeAutosync)) {
                // The dome's own slaving, to the mount this program drives.
                if (const Property* a = client_.property(cfg_.dome, kActiveDevices);
                    a && a->element(QStringLiteral("ACTIVE_TELESCOPE")))
                    client_.sendTexts(cfg_.dome, kActiveDevices, {{QStringLiteral("ACTIVE_TELESCOPE"), cfg_.mount}});
                const quint64 sent = client_.serial();
                client_.selectSwitch(cfg_.dome, kDomeAutosync, QStringLiteral("DOME_AUTOSYNC_ENABLE"));
                awaitAnswer(cfg_.dome, kDomeAutosync, sent, Patience::Command, true);
                const Property* p = client_.property(cfg_.dome, kDomeAutosync);
                const Element* on = p ? p->element(QStringLiteral("DOME_AUTOSYNC_ENABLE")) : nullptr;
                domeSlaved_ = on && on->on() && p->state != State::Alert;
            }
        } catch (const Error& e) {
            domeUp_ = false;
            domeError_ = errorText(e);
            failed = domeError_;
        }
    }
    if (!cfg_.weather.isEmpty()) {
        try {
            ensureDevice(cfg_.weather, {kWeatherStatus});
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
        fail(code::NoDevice, failed);
}

Session::DomeReading Session::domeState()
{
    DomeReading r;
    if (cfg_.dome.isEmpty())
        return r;
    r.present = true;
    ready();
    if (!domeUp_)
        fail(code::NotConnected, QStringLiteral("The dome '%1' is not connected.").arg(cfg_.dome));
    poll();
    const Property& p = need(cfg_.dome, kDomePosition);
    r.azimuth = numberOf(p, QStringLiteral("DOME_ABSOLUTE_POSITION"));
    r.moving = p.state == State::Busy;
    double north = 0, east = 0, up = 0, radius = 0;
    if (const Property* m = client_.property(cfg_.dome, kDomeMeasurements)) {
        radius = numberOf(*m, QStringLiteral("DM_DOME_RADIUS"));
        north = numberOf(*m, QStringLiteral("DM_NORTH_DISPLACEMENT"));
        east = numberOf(*m, QStringLiteral("DM_EAST_DISPLACEMENT"));
        up = numberOf(*m, QStringLiteral("DM_UP_DISPLACEMENT"));
    }
    const sky::Horizontal h = mountAzAlt();
    r.target = slitAzimuth(h.az, h.alt, radius, north, east, up);
    watchSlaving(r);
    return r;
}

// A dome that slaves itself must stand at the slit azimuth once it has stopped. One that stands
// still away from it for a few seconds after the mount's arrival (with its geometry unset its
// driver's slaving does nothing, or turns it to an azimuth of its own) is turned there by this
// session from then on, said once.
void Session::watchSlaving(const DomeReading& r)
{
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
    if (client_.property(cfg_.dome, kDomeAutosync))
        client_.selectSwitch(cfg_.dome, kDomeAutosync, QStringLiteral("DOME_AUTOSYNC_DISABLE"));
    say(QStringLiteral("The dome's own slaving does not move it: its geometry may be unset. The dome '%1' is turned "
                       "to the slit azimuth by this program from now on.")
            .arg(cfg_.dome));
    moveDome(r.target);
}

void Session::moveDome(double azimuth)
{
    const quint64 sent = client_.serial();
    client_.sendNumbers(cfg_.dome, kDomePosition, {{QStringLiteral("DOME_ABSOLUTE_POSITION"), azimuth}});
    // Any answer but an Alert: it is turning (Busy), or already there.
    const Property* p = awaitAnswer(cfg_.dome, kDomePosition, sent, Patience::Command, true);
    if (!p || p->state == State::Alert) {
        const QString why = QStringLiteral("The dome '%1' did not move to %2 degrees: %3")
                                .arg(cfg_.dome)
                                .arg(azimuth, 0, 'f', 1)
                                .arg(refusal(cfg_.dome, p));
        say(why);
        fail(code::DeviceFailed, why);
    }
}

void Session::domeFollowMount()
{
    if (cfg_.dome.isEmpty() || !cfg_.domeFollows)
        return;
    if (!domeUp_)
        fail(code::NotConnected, QStringLiteral("The dome '%1' is not connected.").arg(cfg_.dome));
    if (!domeSlaved_) {
        moveDome(domeState().target);
        return;
    }
    // The slaving is watched at every reading of the dome; the first few seconds here, so that a
    // dome that does not move at all is taken over, or fails with its reason, at once.
    slaveWatch_ = true;
    slaveIdle_.invalidate();
    const WaitHooks& hooks = waitHooks();
    Stopwatch t(clock_);
    t.start();
    while (domeSlaved_ && t.elapsed() <= kSlavingGraceMs + 1000) {
        const DomeReading d = domeState();
        if (d.moving || turnBetween(d.azimuth, d.target) <= kSlitNearDeg)
            return;
        client_.pump(50);
        if (hooks.yield)
            hooks.yield();
        if (hooks.stopped && hooks.stopped())
            return;
    }
}

QString Session::unsafeReason()
{
    // A lost server is sought again here (the wait for safe conditions holds the run meanwhile).
    try {
        ready();
    } catch (const Error& e) {
        return QStringLiteral("the INDI server or a device cannot be reached (%1)").arg(errorText(e));
    }
    if (client_.link() == Client::Link::Open)
        client_.pump(0);
    if (client_.link() != Client::Link::Open)
        return client_.link() == Client::Link::Lost ? QStringLiteral("lost the INDI server") : QStringLiteral("not connected");
    if (!cfg_.dome.isEmpty()) {
        if (!domeUp_)
            return QStringLiteral("dome not ready (%1)").arg(domeError_);
        if (const Property* s = client_.property(cfg_.dome, kDomeShutter)) {
            // Open means open and settled: a shutter still opening (Busy) lets no light in yet.
            const Element* closed = s->element(QStringLiteral("SHUTTER_CLOSE"));
            const Element* open = s->element(QStringLiteral("SHUTTER_OPEN"));
            if (closed && closed->on())
                return QStringLiteral("shutter closed");
            if (s->state == State::Busy)
                return QStringLiteral("shutter moving");
            if (s->state == State::Alert)
                return QStringLiteral("shutter failed (%1)").arg(s->message.isEmpty() ? lastMessage(cfg_.dome) : s->message);
            if (open && !open->on())
                return QStringLiteral("shutter not open");
        }
    }
    if (!cfg_.weather.isEmpty()) {
        if (!weatherUp_)
            return QStringLiteral("weather station not ready (%1)").arg(weatherError_);
        const Property* c = client_.property(cfg_.weather, kConnection);
        const Element* on = c ? c->element(QStringLiteral("CONNECT")) : nullptr;
        if (!on || !on->on())
            return QStringLiteral("weather station disconnected");
        const Property* st = client_.property(cfg_.weather, kWeatherStatus);
        if (!st)
            return QStringLiteral("weather station lost");
        QStringList alerts;
        for (const Element& e : st->elements)
            if (e.text == u"Alert")
                alerts << e.name;
        if (!alerts.isEmpty())
            return alerts.join(QStringLiteral(", "));
        if (const Property* u = client_.property(cfg_.weather, kWeatherUpdate)) {
            const double period = numberOf(*u, QStringLiteral("PERIOD"));
            if (period > 0 && weatherHeard_.isValid()
                && weatherHeard_.elapsed() > (period + kWeatherGraceSeconds) * 1000.0)
                return QStringLiteral("weather station silent for %1 s").arg(weatherHeard_.elapsed() / 1000);
        }
    }
    return QString();
}

// The mount is stopped, parked or unparked whatever the dome and the weather station do: only
// the link and the mount are sought again first. Each is said done when the mount says so.
void Session::stopTracking()
{
    ready(true);
    if (client_.property(cfg_.mount, kTrack)) {
        const quint64 sent = client_.serial();
        client_.selectSwitch(cfg_.mount, kTrack, QStringLiteral("TRACK_OFF"));
        const Property* p = awaitAnswer(cfg_.mount, kTrack, sent, Patience::Command, true);
        const Element* off = p ? p->element(QStringLiteral("TRACK_OFF")) : nullptr;
        trackingSet_ = false;  // the next slew turns it on again
        if (!p || p->state == State::Alert || !off || !off->on())
            fail(code::DeviceFailed, QStringLiteral("The mount '%1' did not stop tracking: %2").arg(cfg_.mount, refusal(cfg_.mount, p)));
    }
    trackingSet_ = false;
}

void Session::park()
{
    ready(true);
    if (!client_.property(cfg_.mount, kPark))
        fail(code::DeviceFailed, QStringLiteral("The mount '%1' cannot park.").arg(cfg_.mount));
    trackingSet_ = false;
    const quint64 sent = client_.serial();
    client_.selectSwitch(cfg_.mount, kPark, QStringLiteral("PARK"));
    const Property* p = awaitAnswer(cfg_.mount, kPark, sent, Patience::Park);
    const Element* parked = p ? p->element(QStringLiteral("PARK")) : nullptr;
    if (!p || p->state == State::Alert || !parked || !parked->on())
        fail(code::DeviceFailed, QStringLiteral("The mount '%1' did not park: %2").arg(cfg_.mount, refusal(cfg_.mount, p, Patience::Park)));
}

void Session::unpark()
{
    ready(true);
    if (!client_.property(cfg_.mount, kPark))
        fail(code::DeviceFailed, QStringLiteral("The mount '%1' has no park switch: it cannot be unparked.").arg(cfg_.mount));
    trackingSet_ = false;
    const quint64 sent = client_.serial();
    client_.selectSwitch(cfg_.mount, kPark, QStringLiteral("UNPARK"));
    const Property* p = awaitAnswer(cfg_.mount, kPark, sent, Patience::Park);
    const Element* parked = p ? p->element(QStringLiteral("PARK")) : nullptr;
    if (!p || p->state == State::Alert || !parked || parked->on())
        fail(code::DeviceFailed,
             QStringLiteral("The mount '%1' did not unpark: %2").arg(cfg_.mount, refusal(cfg_.mount, p, Patience::Park)));
}

} // namespace sl::automation::indi
