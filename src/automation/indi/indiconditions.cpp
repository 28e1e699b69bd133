// The INDI backend's dome and weather station (Session, indisession.h).
#include <cmath>

#include "automation/indi/indiproperties.h"
#include "automation/indi/indisession.h"
#include "core/error.h"

namespace sl::automation::indi {

using namespace props;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;
// A weather station heard from within its update period and this much more is still there.
constexpr double kWeatherGraceSeconds = 10;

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
                client_.selectSwitch(cfg_.dome, kDomeAutosync, QStringLiteral("DOME_AUTOSYNC_ENABLE"));
                const quint64 sent = client_.serial();
                client_.waitFor(
                    [&] {
                        const Property* p = client_.property(cfg_.dome, kDomeAutosync);
                        return p && p->updatedSince(sent);
                    },
                    cfg_.commandTimeout * 1000);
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
    return r;
}

void Session::domeFollowMount()
{
    if (cfg_.dome.isEmpty() || !cfg_.domeFollows || domeSlaved_)
        return;
    if (!domeUp_)
        fail(code::NotConnected, QStringLiteral("The dome '%1' is not connected.").arg(cfg_.dome));
    const DomeReading d = domeState();
    client_.sendNumbers(cfg_.dome, kDomePosition, {{QStringLiteral("DOME_ABSOLUTE_POSITION"), d.target}});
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
            const Element* closed = s->element(QStringLiteral("SHUTTER_CLOSE"));
            if (closed && closed->on())
                return QStringLiteral("shutter closed");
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

void Session::stopTracking()
{
    ready();
    if (client_.property(cfg_.mount, kTrack))
        client_.selectSwitch(cfg_.mount, kTrack, QStringLiteral("TRACK_OFF"));
    trackingSet_ = false;  // the next slew turns it on again
}

void Session::park()
{
    ready();
    if (!client_.property(cfg_.mount, kPark))
        fail(code::DeviceFailed, QStringLiteral("The mount '%1' cannot park.").arg(cfg_.mount));
    client_.selectSwitch(cfg_.mount, kPark, QStringLiteral("PARK"));
    trackingSet_ = false;
}

void Session::unpark()
{
    ready();
    if (client_.property(cfg_.mount, kPark))
        client_.selectSwitch(cfg_.mount, kPark, QStringLiteral("UNPARK"));
    trackingSet_ = false;
}

} // namespace sl::automation::indi
