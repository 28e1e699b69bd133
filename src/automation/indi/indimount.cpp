#include "automation/indi/indimount.h"

#include <algorithm>
#include <cmath>

#include "automation/indi/indiproperties.h"
#include "core/error.h"

namespace sl::automation::indi {

using namespace props;

namespace {

// A slew has arrived when the mount reports a place this close to the target.
constexpr double kArrivedArcsec = 300;
constexpr double kAtTargetArcsec = 10;  // without having moved
constexpr qint64 kStoppedAwayMs = 3000;

// Angular distance in arcseconds between two places, right ascension in hours.
double arcsecBetween(const sky::Equatorial& a, const sky::Equatorial& b) { return sky::separation(a, b) * 3600.0; }

} // namespace

MountPart::MountPart(Link& link)
    : link_(link), azAltAge_(link.clock()), stoppedAway_(link.clock()), slewClock_(link.clock())
{
}

void MountPart::connect()
{
    link_.ready();
    link_.ensureServer();
    // The site too: azimuth and altitude mean nothing without it.
    link_.ensureDevice(device(), {kEqCoord, kGeo});
    up_ = true;
    // The mount's own pointing model: found and said once a run (a mount set up again in the
    // night keeps its model object, so that new mode never empties it mid-run; a session that
    // serves another run after one ended starts a new one).
    if (!model_ || model_->finished()) {
        const IndiConfig& cfg = link_.config();
        MountModel::Hooks hooks;
        hooks.awaitAnswer = [this](const QString& name, quint64 sent) { return link_.awaitAnswer(device(), name, sent); };
        hooks.say = [this](const QString& line) { link_.say(line); };
        model_ = std::make_unique<MountModel>(link_.client(), device(), cfg.mountModel, link_.clock(), std::move(hooks),
                                              cfg.commandTimeout * 1000, isLoopbackHost(cfg.host));
        model_->start(cfg.mountModelProblem);
    }
}

void MountPart::disconnect()
{
    if (model_ && up_)
        model_->finish();
    up_ = false;
}

void MountPart::unparkAtStart()
{
    Client& client = link_.client();
    const Property* park = client.property(device(), kPark);
    const Element* parked = park ? park->element(QStringLiteral("PARK")) : nullptr;
    if (!parked || !parked->on())
        return;
    link_.say(QStringLiteral("The mount '%1' is parked; unparking it.").arg(device()));
    const Property* p = link_.selectAndAwait(device(), kPark, QStringLiteral("UNPARK"), Link::Patience::Park);
    const Element* still = p ? p->element(QStringLiteral("PARK")) : nullptr;
    if (!p || p->state == State::Alert || (still && still->on()))
        Link::fail(code::DeviceFailed, QStringLiteral("The mount '%1' is parked and did not unpark: %2")
                                     .arg(device(), link_.refusal(device(), p, Link::Patience::Park)));
    link_.say(QStringLiteral("Mount unparked."));
}

sky::Site MountPart::site() const
{
    return siteOf(link_.need(device(), kGeo));
}

sky::Equatorial MountPart::raDec()
{
    Client& client = link_.client();
    if (!up_)
        Link::fail(code::NotConnected, QStringLiteral("The telescope is not connected."));
    link_.ready();
    client.pump(0);
    const Property& p = link_.need(device(), kEqCoord);
    return {numberOf(p, QStringLiteral("RA")), numberOf(p, QStringLiteral("DEC"))};
}

sky::Horizontal MountPart::azAlt()
{
    const IndiConfig& cfg = link_.config();
    const sky::Equatorial e = raDec();
    // The engine asks at every poll of a wait: the full conversion (nutation and all) again only
    // when the mount has reported or a quarter of a second has passed.
    const quint64 serial = link_.need(device(), kEqCoord).serial;
    if (azAltSerial_ == serial && azAltAge_.isValid() && azAltAge_.elapsed() < 250)
        return azAlt_;
    azAlt_ = sky::apparentToHorizontal(e, site(), link_.clock()->utc(), cfg.refraction);
    azAltSerial_ = serial;
    azAltAge_.start();
    return azAlt_;
}

void MountPart::slewToAzAlt(double az, double alt)
{
    Client& client = link_.client();
    const IndiConfig& cfg = link_.config();
    if (!up_)
        Link::fail(code::NotConnected, QStringLiteral("The telescope is not connected."));
    if (!std::isfinite(az) || !std::isfinite(alt) || alt < -90 || alt > 90)
        Link::fail(code::BadArgument, QStringLiteral("Invalid azimuth or altitude."));
    link_.ready();
    link_.need(device(), kEqCoord);
    // Tracking first: a mount that does not track drifts off the target after the slew.
    if (!trackingSet_) {
        if (const Property* t = client.property(device(), kTrack)) {
            const Element* on = t->element(QStringLiteral("TRACK_ON"));
            if (!(on && on->on())) {
                // Its answer first, so that it is not taken for the slew's (a tracking mount
                // may show Busy for as long as it tracks). A refusal is the slew's failure.
                const Property* p =
                    link_.selectAndAwait(device(), kTrack, QStringLiteral("TRACK_ON"), Link::Patience::Command, true);
                const Element* tracking = p ? p->element(QStringLiteral("TRACK_ON")) : nullptr;
                if (!p || p->state == State::Alert || !tracking || !tracking->on())
                    Link::fail(code::DeviceFailed, QStringLiteral("The mount '%1' did not start tracking: %2")
                                                 .arg(device(), link_.refusal(device(), p)));
            }
        }
        trackingSet_ = true;
    }
    if (const Property* s = client.property(device(), kCoordSet)) {
        const Element* track = s->element(QStringLiteral("TRACK"));
        const QString mode = track ? QStringLiteral("TRACK") : QStringLiteral("SLEW");
        const Element* cur = s->element(mode);
        if (!(cur && cur->on()))
            client.selectSwitch(device(), kCoordSet, mode);
    }
    const sky::Equatorial target =
        sky::horizontalToApparent({sky::normalizeDegrees(az), alt}, site(), link_.clock()->utc(), cfg.refraction);
    slewSent_ = client.serial();
    client.sendNumbers(device(), kEqCoord, {{QStringLiteral("RA"), target.ra}, {QStringLiteral("DEC"), target.dec}});
    slewTarget_ = target;
    lastSolvedCentre_.reset();
    slewing_ = true;
    sawBusy_ = false;
    stoppedAway_.invalidate();
    slewClock_.start();
    slewResult_ = 0;
}

bool MountPart::isSlewComplete()
{
    Client& client = link_.client();
    const IndiConfig& cfg = link_.config();
    if (!slewing_)
        return true;
    link_.poll();
    const Property& p = link_.need(device(), kEqCoord);
    // A mount that has not taken the request (not moving, not at the target) within the command
    // timeout will not: a parked mount, for one, answers Idle where it stands.
    const auto notMoving = [&] {
        if (sawBusy_ || slewClock_.elapsed() < qint64(cfg.commandTimeout) * 1000)
            return false;
        slewing_ = false;
        const QString said = p.message.isEmpty() ? link_.lastMessage(device()) : p.message;
        Link::fail(code::Timeout, QStringLiteral("The mount '%1' did not start moving within %2 s of the slew command%3")
                                .arg(device())
                                .arg(cfg.commandTimeout)
                                .arg(said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + said));
    };
    // Another program aborted the slew (the mount's abort switch answered after the slew
    // command, not to this session's own abort, which ends the slew before it is sent).
    if (const Property* a = client.property(device(), kAbortMotion); a && a->updatedSince(slewSent_) && a->state != State::Busy) {
        slewing_ = false;
        slewResult_ = code::SlewAborted;
        link_.say(QStringLiteral("The slew was aborted by another program (the mount's abort switch)."));
        return true;
    }
    if (p.serial <= slewSent_)
        return notMoving();
    switch (p.state) {
    case State::Busy:
        sawBusy_ = true;
        stoppedAway_.invalidate();
        return false;
    case State::Alert: {
        slewing_ = false;
        slewResult_ = code::SlewFailed;
        const QString said = p.message.isEmpty() ? link_.lastMessage(device()) : p.message;
        link_.say(QStringLiteral("The mount failed the slew%1").arg(said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + said));
        return true;
    }
    case State::Ok:
    case State::Idle: {
        // Done at the target, after the mount has shown it took the request (Busy); a mount
        // that never moved must stand on the target itself. A report away from the target is
        // one sent before the mount took the request, or a mount that stopped short: given a
        // few seconds, the latter is a failure.
        const sky::Equatorial at{numberOf(p, QStringLiteral("RA")), numberOf(p, QStringLiteral("DEC"))};
        const double off = arcsecBetween(at, slewTarget_);
        if (off <= kAtTargetArcsec || (sawBusy_ && off <= kArrivedArcsec)) {
            slewing_ = false;
            slewResult_ = 0;
            return true;
        }
        if (sawBusy_) {
            if (!stoppedAway_.isValid())
                stoppedAway_.start();
            else if (stoppedAway_.elapsed() > kStoppedAwayMs) {
                slewing_ = false;
                slewResult_ = code::SlewStoppedShort;
                link_.say(QStringLiteral("The mount stopped %1 degrees short of the target (its slew ended %2%3).")
                        .arg(off / 3600.0, 0, 'f', 2)
                        .arg(stateText(p.state))
                        .arg(p.message.isEmpty() ? QString() : QStringLiteral(": ") + p.message));
                return true;
            }
        }
        return notMoving();
    }
    }
    return false;
}

void MountPart::abortSlew()
{
    Client& client = link_.client();
    link_.checkLink();
    client.sendSwitches(device(), kAbortMotion, {{QStringLiteral("ABORT"), true}});
    if (slewing_) {
        slewing_ = false;
        slewResult_ = code::SlewAborted;
    }
}

void MountPart::syncOnLastSolution()
{
    Client& client = link_.client();
    const IndiConfig& cfg = link_.config();
    if (!up_)
        Link::fail(code::NotConnected, QStringLiteral("The telescope is not connected."));
    if (!lastSolvedCentre_)
        Link::fail(code::NothingSolved, QStringLiteral("No image has been solved since the last slew: nothing to sync on."));
    link_.ready();
    const bool canTrack = link_.need(device(), kCoordSet).element(QStringLiteral("TRACK")) != nullptr;
    if (!link_.need(device(), kCoordSet).element(QStringLiteral("SYNC")))
        Link::fail(code::DeviceFailed, QStringLiteral("The mount '%1' cannot sync.").arg(device()));
    const sky::Equatorial apparent = sky::icrsToApparent(*lastSolvedCentre_, link_.clock()->utc());
    // A mount that builds its model from the night's points at the end of the run keeps the
    // point instead of a sync (mountmodel.h).
    if (model_ && model_->collectsInsteadOfSync()) {
        model_->collect(apparent);
        lastSolvedCentre_.reset();
        return;
    }
    if (model_)
        model_->beforeSync();  // the count of the mount's model before this point
    client.selectSwitch(device(), kCoordSet, QStringLiteral("SYNC"));
    // The answer is a report at the synced place (a report under way when the request went out
    // still shows the old one), or an Alert. Each report is looked at as it comes (noteProperty):
    // a report at the synced place followed at once by another one still answers. A mount that
    // reports another place after a sync (its own model) has still taken it: after a few
    // seconds any settled report will do.
    syncSent_ = client.serial();
    syncPlace_ = apparent;
    syncing_ = true;
    syncAnswered_ = syncRefused_ = false;
    client.sendNumbers(device(), kEqCoord, {{QStringLiteral("RA"), apparent.ra}, {QStringLiteral("DEC"), apparent.dec}});
    const quint64 sent = syncSent_;
    const auto settled = [&] {
        const Property* p = client.property(device(), kEqCoord);
        return p && p->updatedSince(sent) && p->state != State::Busy;
    };
    if (!client.waitFor([&] { return syncAnswered_ || syncRefused_; }, std::min(3, cfg.commandTimeout) * 1000))
        client.waitFor([&] { return syncAnswered_ || syncRefused_ || settled(); }, cfg.commandTimeout * 1000);
    syncing_ = false;
    link_.checkLink();
    const Property* p = client.property(device(), kEqCoord);
    QString why;
    bool ok = true;
    if (syncRefused_) {
        ok = false;
        why = link_.refusal(device(), p);
    } else if (!syncAnswered_ && !settled()) {
        ok = false;
        why = QStringLiteral("no answer within %1 seconds").arg(cfg.commandTimeout);
    }
    // A mount that reports another place after the sync (its own model) has still taken it.
    // A sync leaves the mount on SYNC: every later slew would only sync. Back to tracking.
    client.selectSwitch(device(), kCoordSet, canTrack ? QStringLiteral("TRACK") : QStringLiteral("SLEW"));
    // The mount's own model must have taken the point (and saved it); a point it refused as a
    // near-duplicate of one it holds is no failure of the position.
    if (model_) {
        const MountModel::Verdict v = model_->afterSync(ok, syncRefused_, sent);
        if (v.what == MountModel::Verdict::Failed)
            Link::fail(code::DeviceFailed, v.text);
        if (v.what == MountModel::Verdict::Excused)
            ok = true;
    }
    if (!ok)
        Link::fail(code::DeviceFailed, QStringLiteral("The mount did not sync: %1.").arg(why));
    lastSolvedCentre_.reset();
}

bool MountPart::needsRelink() const { return up_ && !link_.linked(device()); }

void MountPart::relink()
{
    link_.ensureDevice(device(), {kEqCoord, kGeo});
    link_.say(QStringLiteral("The mount '%1' is connected again.").arg(device()));
    unparkAtStart();
}

void MountPart::forget(const QString& device, std::int32_t number, const QString&)
{
    if (!device.isEmpty() && device != this->device())
        return;
    if (slewing_) {
        slewing_ = false;
        slewResult_ = number;
    }
    trackingSet_ = false;
}

void MountPart::noteProperty(const Property& p)
{
    if (p.device != device() || p.name != kEqCoord)
        return;
    // A mount that took the slew (Busy) is seen so even when its next report comes in the same
    // read.
    if (slewing_ && p.updatedSince(slewSent_) && p.state == State::Busy)
        sawBusy_ = true;
    if (syncing_ && p.updatedSince(syncSent_)) {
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

std::optional<sky::Equatorial> MountPart::reportedPlace() const
{
    if (!up_)
        return std::nullopt;
    const Property* m = link_.client().property(device(), kEqCoord);
    if (!m)
        return std::nullopt;
    return sky::Equatorial{numberOf(*m, QStringLiteral("RA")), numberOf(*m, QStringLiteral("DEC"))};
}

// The mount is stopped, parked or unparked whatever the dome and the weather station do: only
// the link and the mount are sought again first. Each is said done when the mount says so.
void MountPart::stopTracking()
{
    Client& client = link_.client();
    link_.ready(this);
    if (client.property(device(), kTrack)) {
        const Property* p =
            link_.selectAndAwait(device(), kTrack, QStringLiteral("TRACK_OFF"), Link::Patience::Command, true);
        const Element* off = p ? p->element(QStringLiteral("TRACK_OFF")) : nullptr;
        trackingSet_ = false;  // the next slew turns it on again
        if (!p || p->state == State::Alert || !off || !off->on())
            Link::fail(code::DeviceFailed,
                       QStringLiteral("The mount '%1' did not stop tracking: %2").arg(device(), link_.refusal(device(), p)));
    }
    trackingSet_ = false;
}

void MountPart::park()
{
    Client& client = link_.client();
    link_.ready(this);
    if (!client.property(device(), kPark))
        Link::fail(code::DeviceFailed, QStringLiteral("The mount '%1' cannot park.").arg(device()));
    trackingSet_ = false;
    const Property* p = link_.selectAndAwait(device(), kPark, QStringLiteral("PARK"), Link::Patience::Park);
    const Element* parked = p ? p->element(QStringLiteral("PARK")) : nullptr;
    if (!p || p->state == State::Alert || !parked || !parked->on())
        Link::fail(code::DeviceFailed, QStringLiteral("The mount '%1' did not park: %2")
                                           .arg(device(), link_.refusal(device(), p, Link::Patience::Park)));
}

void MountPart::unpark()
{
    Client& client = link_.client();
    link_.ready(this);
    if (!client.property(device(), kPark))
        Link::fail(code::DeviceFailed,
                   QStringLiteral("The mount '%1' has no park switch: it cannot be unparked.").arg(device()));
    trackingSet_ = false;
    const Property* p = link_.selectAndAwait(device(), kPark, QStringLiteral("UNPARK"), Link::Patience::Park);
    const Element* parked = p ? p->element(QStringLiteral("PARK")) : nullptr;
    if (!p || p->state == State::Alert || !parked || parked->on())
        Link::fail(code::DeviceFailed, QStringLiteral("The mount '%1' did not unpark: %2")
                                           .arg(device(), link_.refusal(device(), p, Link::Patience::Park)));
}

} // namespace sl::automation::indi
