#include "automation/indi/indisession.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <utility>

#include "automation/indi/fitsfiles.h"
#include "automation/indi/indiproperties.h"
#include "automation/waiting.h"
#if defined(STARLOOM_HAVE_LOCAL_SOLVER)
#include "automation/solver/localsolver.h"
#endif
#include "core/error.h"

namespace sl::automation::indi {

using namespace props;

namespace {

// The name the camera gives the files it writes into the image folder (XXX: its own number).
const QString kUploadPrefix = QLatin1String(kUploadStem) + QStringLiteral("XXX");
// The wait between attempts to reach a lost server doubles from the first to the last.
constexpr int kFirstRetrySeconds = 1, kLastRetrySeconds = 30;
// A server that has defined nothing new for this long has sent all its devices.
constexpr qint64 kQuietMs = 1500;

double numberOf(const Property& p, const QString& element, double def = 0)
{
    const Element* e = p.element(element);
    return e ? e->number : def;
}

// A slew has arrived when the mount reports a place this close to the target.
constexpr double kArrivedArcsec = 300;
constexpr double kAtTargetArcsec = 10;  // without having moved
constexpr qint64 kStoppedAwayMs = 3000;
// The longest a park may take.
constexpr int kParkSeconds = 300;
// A mount that stood still (tracking) during an exposure reports the same place at its end, give
// or take this; a mount that does not track drifts by the sky's turn as well.
constexpr double kStillArcsec = 10;
constexpr double kSiderealArcsecPerSecond = 15.0411;

// Angular distance in arcseconds between two places, right ascension in hours.
double arcsecBetween(const sky::Equatorial& a, const sky::Equatorial& b) { return sky::separation(a, b) * 3600.0; }

} // namespace

std::optional<sky::Equatorial> ImageRecord::chipCentre() const
{
    if (!wcs)
        return std::nullopt;
    // The chip centre in image pixels, measured from the image's corner.
    const double x = (chipWidth / 2.0 - frameX) / binX, y = (chipHeight / 2.0 - frameY) / binY;
    return skyAt(x, y);
}

sky::Equatorial ImageRecord::skyAt(double x, double y) const
{
    const solver::SkyPosition p = wcs->pixelToSky(x + 0.5, y + 0.5);
    return {p.raDeg / 15.0, p.decDeg};
}

Session::Session(IndiConfig cfg, SessionWiring wiring)
    : cfg_(std::move(cfg)), clock_(wiring.clock ? wiring.clock : &Clock::system()), client_(std::move(wiring.transport), clock_)
{
    client_.onBlob = [this](const Property& p, const Element& e) { onBlob(p, e); };
    client_.onProperty = [this](const Property& p) { noteProperty(p); };
    client_.onDelete = [this](const QString& device, const QString& name) { onDelete(device, name); };
    localFiles_ = cfg_.filesWhenLocal && isLoopbackHost(cfg_.host);
    conditionsClock_.start();
}

Session::~Session() { client_.close(); }

void Session::fail(std::int32_t number, const QString& text) const { throw Error(number, text.toStdString()); }

void Session::checkLink() const
{
    if (client_.link() == Client::Link::Lost)
        fail(code::ConnectionLost,
             QStringLiteral("Lost the connection to the INDI server %1: %2.").arg(client_.server(), client_.lostReason()));
    if (client_.link() != Client::Link::Open)
        fail(code::NotConnected, QStringLiteral("Not connected to the INDI server."));
}

void Session::ensureServer()
{
    if (client_.link() == Client::Link::Open)
        return;
    client_.open(cfg_.host, cfg_.port);
    client_.waitFor([this] { return client_.link() == Client::Link::Open; }, cfg_.connectTimeout * 1000);
    if (client_.link() != Client::Link::Open) {
        const QString why = client_.link() == Client::Link::Lost ? client_.lostReason() : QStringLiteral("no answer");
        client_.close();
        fail(code::ServerUnreachable,
             QStringLiteral("Cannot connect to the INDI server %1:%2: %3.").arg(cfg_.host).arg(cfg_.port).arg(why));
    }
    opened();
}

void Session::opened()
{
    trackingSet_ = false;
    linked_.clear();
    client_.getProperties();
}

void Session::say(const QString& text) const
{
    if (const WaitHooks& h = waitHooks(); h.say)
        h.say(text.toStdString());
}

void Session::checkDevices()
{
    ready();
    ensureServer();
    struct Named {
        QString what, device;
    };
    std::vector<Named> named{{QStringLiteral("mount"), cfg_.mount}, {QStringLiteral("camera"), cfg_.camera}};
    if (!cfg_.filterWheel.isEmpty())
        named.push_back({QStringLiteral("filter wheel"), cfg_.filterWheel});
    if (!cfg_.dome.isEmpty())
        named.push_back({QStringLiteral("dome"), cfg_.dome});
    if (!cfg_.weather.isEmpty())
        named.push_back({QStringLiteral("weather station"), cfg_.weather});
    const auto allThere = [&] {
        for (const Named& n : named)
            if (!client_.property(n.device, kConnection))
                return false;
        return true;
    };
    awaitDefinitions(allThere);
    if (client_.definitions() == 0)
        fail(code::ServerUnreachable, QStringLiteral("The INDI server %1 did not answer: it defined no device within %2 s.")
                                          .arg(client_.server())
                                          .arg(cfg_.connectTimeout));
    QStringList missing;
    for (const Named& n : named)
        if (n.device.isEmpty())
            missing << QStringLiteral("no %1 is named in the settings").arg(n.what);
        else if (!client_.property(n.device, kConnection))
            missing << QStringLiteral("no %1 '%2'").arg(n.what, n.device);
    if (missing.isEmpty())
        return;
    const QStringList devices = client_.devices();
    fail(code::NoDevice, QStringLiteral("The INDI server %1 has %2. Its devices: %3.")
                             .arg(client_.server(), missing.join(QStringLiteral(", ")),
                                  devices.isEmpty() ? QStringLiteral("none") : devices.join(QStringLiteral(", "))));
}

void Session::giveUp(const QString& why)
{
    fatal_ = why;
    fail(code::ServerGone, why);
}

void Session::ready(bool mountOnly)
{
    for (const QString& line : std::exchange(toSay_, {}))
        say(line);
    if (!fatal_.isEmpty())
        fail(code::ServerGone, fatal_);
    if (client_.link() == Client::Link::Lost)
        reconnect();
    relink(mountOnly);
}

void Session::forgetWork(const QString& device, std::int32_t number, const QString& why)
{
    const bool all = device.isEmpty();
    if ((all || device == cfg_.mount) && slewing_) {
        slewing_ = false;
        slewResult_ = number;
    }
    if ((all || device == cfg_.camera || device == cfg_.filterWheel)
        && (exposure_ == Exposure::WaitingFilter || exposure_ == Exposure::Exposing)) {
        exposure_ = Exposure::Failed;
        exposureErrorNumber_ = number;
        exposureError_ = why;
        pending_.reset();
        filterMoving_ = false;
    }
    if (all || device == cfg_.mount)
        trackingSet_ = false;
    for (const QString& d : all ? linked_ : QStringList{device})
        if (linked_.contains(d) && !lost_.contains(d))
            lost_ << d;
    if (all)
        linked_.clear();
    else
        linked_.removeAll(device);
}

void Session::onDelete(const QString& device, const QString& name)
{
    if (!linked_.contains(device) || !(name.isEmpty() || name == kConnection))
        return;
    forgetWork(device, code::DeviceLost,
               QStringLiteral("The INDI device '%1' went away during the exposure (its driver stopped or restarted).")
                   .arg(device));
    // Said at the next request: saying it yields to the window, which must not read the stream
    // while the stream's parser is calling here.
    toSay_ << QStringLiteral("The INDI device '%1' went away (its driver stopped or restarted).").arg(device);
    if (!away_.isValid())
        away_.start();
}

void Session::reconnect()
{
    const QString server = client_.server();
    QString why = client_.lostReason();
    client_.close();
    forgetWork({}, code::ConnectionLost,
               QStringLiteral("Lost the connection to the INDI server %1 during the exposure: %2.").arg(server, why));
    if (!away_.isValid())
        away_.start();
    const WaitHooks& hooks = waitHooks();
    int delay = kFirstRetrySeconds;
    for (int attempt = 1;; ++attempt) {
        say(QStringLiteral("Reconnecting to the INDI server %1 (attempt %2)...").arg(server).arg(attempt));
        client_.open(cfg_.host, cfg_.port);
        client_.waitFor([this] { return client_.link() == Client::Link::Open; }, cfg_.connectTimeout * 1000);
        if (client_.link() == Client::Link::Open) {
            opened();
            say(QStringLiteral("Reconnected to the INDI server %1 after %2 s.").arg(server).arg(away_.elapsed() / 1000));
            return;
        }
        why = client_.link() == Client::Link::Lost ? client_.lostReason() : QStringLiteral("no answer");
        client_.close();
        const qint64 left = qint64(cfg_.reconnectFor) * 1000 - away_.elapsed();
        if (left <= 0)
            giveUp(QStringLiteral("The INDI server %1 has been away for more than %2 s (%3); the run cannot go on.")
                       .arg(server)
                       .arg(cfg_.reconnectFor)
                       .arg(why));
        const int wait = static_cast<int>(std::min<qint64>(delay * 1000LL, left));
        say(QStringLiteral("Attempt %1 failed: %2; the next in %3 s.").arg(attempt).arg(why).arg((wait + 999) / 1000));
        Stopwatch t(clock_);
        t.start();
        while (t.elapsed() < wait) {
            if (hooks.yield)
                hooks.yield();
            if (hooks.stopped && hooks.stopped())
                fail(code::ConnectionLost, QStringLiteral("Lost the connection to the INDI server %1 (%2); the run was "
                                                          "stopped while reconnecting.")
                                               .arg(server, why));
            clock_->sleepMs(static_cast<int>(std::clamp<qint64>(wait - t.elapsed(), 1, 50)));
        }
        delay = std::min(delay * 2, kLastRetrySeconds);
    }
}

void Session::relink(bool mountOnly)
{
    const bool mount = mountUp_ && !linked_.contains(cfg_.mount);
    const bool camera = !mountOnly && cameraUp_ && (!linked_.contains(cfg_.camera)
                                      || (!cfg_.filterWheel.isEmpty() && !linked_.contains(cfg_.filterWheel)));
    // A dome or weather station that could not be reached at the start stays not ready; one that
    // went away is sought again.
    const bool conditions = !mountOnly && conditionsWanted_ && ((!cfg_.dome.isEmpty() && lost_.contains(cfg_.dome))
                                                  || (!cfg_.weather.isEmpty() && lost_.contains(cfg_.weather)));
    if (!mount && !camera && !conditions) {
        if (!mountOnly)
            away_.invalidate();
        return;
    }
    if (!away_.isValid())
        away_.start();
    try {
        if (mount) {
            ensureDevice(cfg_.mount, {kEqCoord, kGeo});
            say(QStringLiteral("The mount '%1' is connected again.").arg(cfg_.mount));
            unparkAtStart();
        }
        if (camera) {
            setUpCamera();
            say(QStringLiteral("The camera '%1' is connected again.").arg(cfg_.camera));
        }
        if (conditions)
            connectConditions();
    } catch (const Error& e) {
        if (client_.link() == Client::Link::Open && away_.elapsed() > qint64(cfg_.reconnectFor) * 1000)
            giveUp(QStringLiteral("An INDI device has been away for more than %1 s: %2").arg(cfg_.reconnectFor).arg(
                QString::fromStdString(e.description())));
        throw;
    }
    away_.invalidate();
}

// The server sends every device's definitions at once: until there holds, or the server has
// defined nothing new for a while (what is not there then is not coming), within ConnectTimeout.
void Session::awaitDefinitions(const std::function<bool()>& there)
{
    Stopwatch quiet(clock_);
    quiet.start();
    quint64 seen = client_.definitions();
    client_.waitFor(
        [&] {
            if (client_.definitions() != seen) {
                seen = client_.definitions();
                quiet.start();
            }
            return there() || (seen > 0 && quiet.elapsed() > kQuietMs);
        },
        cfg_.connectTimeout * 1000);
    checkLink();
}

void Session::ensureDevice(const QString& device, const QStringList& needed)
{
    if (device.isEmpty())
        fail(code::NoDevice, QStringLiteral("No INDI device is named in the settings."));
    const int timeout = cfg_.connectTimeout * 1000;
    awaitDefinitions([&] { return client_.property(device, kConnection) != nullptr; });
    const Property* c = client_.property(device, kConnection);
    if (!c) {
        fail(code::NoDevice, QStringLiteral("The INDI server %1 has no device '%2'.").arg(client_.server(), device));
    }
    const Element* on = c->element(QStringLiteral("CONNECT"));
    if (!(on && on->on() && c->state == State::Ok)) {
        const quint64 sent = client_.serial();
        client_.selectSwitch(device, kConnection, QStringLiteral("CONNECT"));
        awaitAnswer(device, kConnection, sent, Patience::Connect);
        const Property* p = client_.property(device, kConnection);
        const Element* e = p ? p->element(QStringLiteral("CONNECT")) : nullptr;
        if (!p || p->state != State::Ok || !e || !e->on())
            fail(code::DeviceFailed, QStringLiteral("The INDI device '%1' did not connect%2")
                                         .arg(device, lastMessage(device).isEmpty()
                                                          ? QStringLiteral(".")
                                                          : QStringLiteral(": ") + lastMessage(device)));
    }
    // A device defines its working properties once connected.
    client_.waitFor(
        [&] {
            for (const QString& n : needed)
                if (!client_.property(device, n))
                    return false;
            return true;
        },
        timeout);
    checkLink();
    for (const QString& n : needed)
        if (!client_.property(device, n))
            fail(code::NoDevice, QStringLiteral("The INDI device '%1' has no property %2.").arg(device, n));
    // A device already set up has settled; a new or returning one (its driver restarted) not yet.
    if (!linked_.contains(device)) {
        settleDefinitions(device);
        linked_ << device;
    }
    lost_.removeAll(device);
}

// A driver sends its definitions in order, and the server passes them on in that order: once the
// device has answered a request for its definitions sent now, every property it had defined before
// is here too (the park switch, the upload mode, the filter names), however slow the link. A
// driver that does not answer costs a bounded wait, and what has come is used.
void Session::settleDefinitions(const QString& device)
{
    const quint64 sent = client_.serial();
    client_.getProperties(device, kConnection);
    client_.waitFor(
        [&] {
            const Property* p = client_.property(device, kConnection);
            return p && p->defined > sent;
        },
        std::min(cfg_.commandTimeout, 5) * 1000);
    checkLink();
}

const Property* Session::awaitAnswer(const QString& device, const QString& name, quint64 sent, Patience patience,
                                     bool busyAnswers)
{
    const auto answered = [&] {
        const Property* p = client_.property(device, name);
        return p && p->updatedSince(sent) && (busyAnswers || p->state != State::Busy);
    };
    // A property that goes away (its driver stopped) will not answer.
    const auto over = [&] { return answered() || !client_.property(device, name); };
    if (patience != Patience::Park) {
        client_.waitFor(over, (patience == Patience::Connect ? cfg_.connectTimeout : cfg_.commandTimeout) * 1000);
    } else {
        // A park is a slew: it may take minutes. The window stays live, and Stop ends the wait.
        const WaitHooks& hooks = waitHooks();
        Stopwatch t(clock_);
        t.start();
        while (!over() && client_.link() == Client::Link::Open && t.elapsed() < kParkSeconds * 1000) {
            client_.pump(50);
            if (hooks.yield)
                hooks.yield();
            if (hooks.stopped && hooks.stopped())
                break;
        }
    }
    checkLink();
    return answered() ? client_.property(device, name) : nullptr;
}

QString Session::refusal(const QString& device, const Property* p, Patience patience) const
{
    if (!p)
        return QStringLiteral("no answer within %1 s")
            .arg(patience == Patience::Park ? kParkSeconds : patience == Patience::Connect ? cfg_.connectTimeout : cfg_.commandTimeout);
    QString why = p->message.isEmpty() ? lastMessage(device) : p->message;
    return why.isEmpty() ? QStringLiteral("the driver refused (%1)").arg(stateText(p->state)) : why;
}

const Property& Session::need(const QString& device, const QString& name) const
{
    checkLink();
    const Property* p = client_.property(device, name);
    if (!p)
        fail(code::NoDevice, QStringLiteral("The INDI device '%1' has no property %2.").arg(device, name));
    return *p;
}

QString Session::lastMessage(const QString& device) const
{
    const auto& m = client_.messages();
    for (auto it = m.rbegin(); it != m.rend(); ++it)
        if (it->device == device)
            return it->text;
    return {};
}

void Session::poll()
{
    // Reads what has come; when nothing has, waits briefly for the server so that a caller
    // polling in a loop does not spin.
    client_.pump(0);
    if (client_.serial() == lastSeenSerial_ && client_.link() == Client::Link::Open)
        client_.pump(cfg_.pollWaitMs);
    lastSeenSerial_ = client_.serial();
    checkLink();
}

// ---------------------------------------------------------------- mount

void Session::connectMount()
{
    ready();
    ensureServer();
    // The site too: azimuth and altitude mean nothing without it.
    ensureDevice(cfg_.mount, {kEqCoord, kGeo});
    mountUp_ = true;
    // The mount's own pointing model: found and said once a run (a mount set up again in the
    // night keeps its model object, so that new mode never empties it mid-run; a session that
    // serves another run after one ended starts a new one).
    if (!model_ || model_->finished()) {
        MountModel::Hooks hooks;
        hooks.awaitAnswer = [this](const QString& name, quint64 sent) { return awaitAnswer(cfg_.mount, name, sent); };
        hooks.say = [this](const QString& line) { say(line); };
        model_ = std::make_unique<MountModel>(client_, cfg_.mount, cfg_.mountModel, clock_, std::move(hooks),
                                              cfg_.commandTimeout * 1000, isLoopbackHost(cfg_.host));
        model_->start(cfg_.mountModelProblem);
    }
}

void Session::unparkAtStart()
{
    const Property* park = client_.property(cfg_.mount, kPark);
    const Element* parked = park ? park->element(QStringLiteral("PARK")) : nullptr;
    if (!parked || !parked->on())
        return;
    say(QStringLiteral("The mount '%1' is parked; unparking it.").arg(cfg_.mount));
    const quint64 sent = client_.serial();
    client_.selectSwitch(cfg_.mount, kPark, QStringLiteral("UNPARK"));
    const Property* p = awaitAnswer(cfg_.mount, kPark, sent, Patience::Park);
    const Element* still = p ? p->element(QStringLiteral("PARK")) : nullptr;
    if (!p || p->state == State::Alert || (still && still->on()))
        fail(code::DeviceFailed, QStringLiteral("The mount '%1' is parked and did not unpark: %2")
                                     .arg(cfg_.mount, refusal(cfg_.mount, p, Patience::Park)));
    say(QStringLiteral("Mount unparked."));
}

void Session::disconnectMount()
{
    // The end of the run: the mount's model is built (a 10micron) and its size and file said.
    if (model_ && mountUp_)
        model_->finish();
    mountUp_ = false;
}

sky::Site Session::site() const
{
    sky::Site s;
    if (const Property* g = &need(cfg_.mount, kGeo)) {
        s.latitude = numberOf(*g, QStringLiteral("LAT"));
        double lon = numberOf(*g, QStringLiteral("LONG"));
        if (lon > 180)
            lon -= 360;  // INDI gives 0 to 360 east
        s.longitude = lon;
        s.height = numberOf(*g, QStringLiteral("ELEV"));
    }
    return s;
}

sky::Equatorial Session::mountRaDec()
{
    if (!mountUp_)
        fail(code::NotConnected, QStringLiteral("The telescope is not connected."));
    ready();
    client_.pump(0);
    const Property& p = need(cfg_.mount, kEqCoord);
    return {numberOf(p, QStringLiteral("RA")), numberOf(p, QStringLiteral("DEC"))};
}

sky::Horizontal Session::mountAzAlt()
{
    const sky::Equatorial e = mountRaDec();
    // The engine asks at every poll of a wait: the full conversion (nutation and all) again only
    // when the mount has reported or a quarter of a second has passed.
    const quint64 serial = need(cfg_.mount, kEqCoord).serial;
    if (azAltSerial_ == serial && azAltAge_.isValid() && azAltAge_.elapsed() < 250)
        return azAlt_;
    azAlt_ = sky::apparentToHorizontal(e, site(), clock_->utc(), cfg_.refraction);
    azAltSerial_ = serial;
    azAltAge_.start();
    return azAlt_;
}

void Session::slewToAzAlt(double az, double alt)
{
    if (!mountUp_)
        fail(code::NotConnected, QStringLiteral("The telescope is not connected."));
    if (!std::isfinite(az) || !std::isfinite(alt) || alt < -90 || alt > 90)
        fail(code::BadArgument, QStringLiteral("Invalid azimuth or altitude."));
    ready();
    need(cfg_.mount, kEqCoord);
    // Tracking first: a mount that does not track drifts off the target after the slew.
    if (!trackingSet_) {
        if (const Property* t = client_.property(cfg_.mount, kTrack)) {
            const Element* on = t->element(QStringLiteral("TRACK_ON"));
            if (!(on && on->on())) {
                const quint64 sent = client_.serial();
                client_.selectSwitch(cfg_.mount, kTrack, QStringLiteral("TRACK_ON"));
                // Its answer first, so that it is not taken for the slew's (a tracking mount
                // may show Busy for as long as it tracks). A refusal is the slew's failure.
                const Property* p = awaitAnswer(cfg_.mount, kTrack, sent, Patience::Command, true);
                const Element* tracking = p ? p->element(QStringLiteral("TRACK_ON")) : nullptr;
                if (!p || p->state == State::Alert || !tracking || !tracking->on())
                    fail(code::DeviceFailed, QStringLiteral("The mount '%1' did not start tracking: %2")
                                                 .arg(cfg_.mount, refusal(cfg_.mount, p)));
            }
        }
        trackingSet_ = true;
    }
    if (const Property* s = client_.property(cfg_.mount, kCoordSet)) {
        const Element* track = s->element(QStringLiteral("TRACK"));
        const QString mode = track ? QStringLiteral("TRACK") : QStringLiteral("SLEW");
        const Element* cur = s->element(mode);
        if (!(cur && cur->on()))
            client_.selectSwitch(cfg_.mount, kCoordSet, mode);
    }
    const sky::Equatorial target =
        sky::horizontalToApparent({sky::normalizeDegrees(az), alt}, site(), clock_->utc(), cfg_.refraction);
    slewSent_ = client_.serial();
    client_.sendNumbers(cfg_.mount, kEqCoord, {{QStringLiteral("RA"), target.ra}, {QStringLiteral("DEC"), target.dec}});
    slewTarget_ = target;
    lastSolvedCentre_.reset();
    slewing_ = true;
    sawBusy_ = false;
    stoppedAway_.invalidate();
    slewClock_.start();
    slewResult_ = 0;
}

bool Session::isSlewComplete()
{
    if (!slewing_)
        return true;
    poll();
    const Property& p = need(cfg_.mount, kEqCoord);
    // A mount that has not taken the request (not moving, not at the target) within the command
    // timeout will not: a parked mount, for one, answers Idle where it stands.
    const auto notMoving = [&] {
        if (sawBusy_ || slewClock_.elapsed() < qint64(cfg_.commandTimeout) * 1000)
            return false;
        slewing_ = false;
        const QString said = p.message.isEmpty() ? lastMessage(cfg_.mount) : p.message;
        fail(code::Timeout, QStringLiteral("The mount '%1' did not start moving within %2 s of the slew command%3")
                                .arg(cfg_.mount)
                                .arg(cfg_.commandTimeout)
                                .arg(said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + said));
    };
    // Another program aborted the slew (the mount's abort switch answered after the slew
    // command, not to this session's own abort, which ends the slew before it is sent).
    if (const Property* a = client_.property(cfg_.mount, kAbortMotion); a && a->updatedSince(slewSent_) && a->state != State::Busy) {
        slewing_ = false;
        slewResult_ = code::SlewAborted;
        say(QStringLiteral("The slew was aborted by another program (the mount's abort switch)."));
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
        const QString said = p.message.isEmpty() ? lastMessage(cfg_.mount) : p.message;
        say(QStringLiteral("The mount failed the slew%1").arg(said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + said));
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
                say(QStringLiteral("The mount stopped %1 degrees short of the target (its slew ended %2%3).")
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

void Session::abortSlew()
{
    checkLink();
    client_.sendSwitches(cfg_.mount, kAbortMotion, {{QStringLiteral("ABORT"), true}});
    if (slewing_) {
        slewing_ = false;
        slewResult_ = code::SlewAborted;
    }
}

void Session::syncOnLastSolution()
{
    if (!mountUp_)
        fail(code::NotConnected, QStringLiteral("The telescope is not connected."));
    if (!lastSolvedCentre_)
        fail(code::NothingSolved, QStringLiteral("No image has been solved since the last slew: nothing to sync on."));
    ready();
    const bool canTrack = need(cfg_.mount, kCoordSet).element(QStringLiteral("TRACK")) != nullptr;
    if (!need(cfg_.mount, kCoordSet).element(QStringLiteral("SYNC")))
        fail(code::DeviceFailed, QStringLiteral("The mount '%1' cannot sync.").arg(cfg_.mount));
    const sky::Equatorial apparent = sky::icrsToApparent(*lastSolvedCentre_, clock_->utc());
    // A mount that builds its model from the night's points at the end of the run keeps the
    // point instead of a sync (mountmodel.h).
    if (model_ && model_->collectsInsteadOfSync()) {
        model_->collect(apparent);
        lastSolvedCentre_.reset();
        return;
    }
    if (model_)
        model_->beforeSync();  // the count of the mount's model before this point
    client_.selectSwitch(cfg_.mount, kCoordSet, QStringLiteral("SYNC"));
    // The answer is a report at the synced place (a report under way when the request went out
    // still shows the old one), or an Alert. Each report is looked at as it comes (noteProperty):
    // a report at the synced place followed at once by another one still answers. A mount that
    // reports another place after a sync (its own model) has still taken it: after a few
    // seconds any settled report will do.
    syncSent_ = client_.serial();
    syncPlace_ = apparent;
    syncing_ = true;
    syncAnswered_ = syncRefused_ = false;
    client_.sendNumbers(cfg_.mount, kEqCoord, {{QStringLiteral("RA"), apparent.ra}, {QStringLiteral("DEC"), apparent.dec}});
    const quint64 sent = syncSent_;
    const auto settled = [&] {
        const Property* p = client_.property(cfg_.mount, kEqCoord);
        return p && p->updatedSince(sent) && p->state != State::Busy;
    };
    if (!client_.waitFor([&] { return syncAnswered_ || syncRefused_; }, std::min(3, cfg_.commandTimeout) * 1000))
        client_.waitFor([&] { return syncAnswered_ || syncRefused_ || settled(); }, cfg_.commandTimeout * 1000);
    syncing_ = false;
    checkLink();
    const Property* p = client_.property(cfg_.mount, kEqCoord);
    QString why;
    bool ok = true;
    if (syncRefused_) {
        ok = false;
        why = refusal(cfg_.mount, p);
    } else if (!syncAnswered_ && !settled()) {
        ok = false;
        why = QStringLiteral("no answer within %1 seconds").arg(cfg_.commandTimeout);
    }
    // A mount that reports another place after the sync (its own model) has still taken it.
    // A sync leaves the mount on SYNC: every later slew would only sync. Back to tracking.
    client_.selectSwitch(cfg_.mount, kCoordSet, canTrack ? QStringLiteral("TRACK") : QStringLiteral("SLEW"));
    // The mount's own model must have taken the point (and saved it); a point it refused as a
    // near-duplicate of one it holds is no failure of the position.
    if (model_) {
        const MountModel::Verdict v = model_->afterSync(ok, syncRefused_, sent);
        if (v.what == MountModel::Verdict::Failed)
            fail(code::DeviceFailed, v.text);
        if (v.what == MountModel::Verdict::Excused)
            ok = true;
    }
    if (!ok)
        fail(code::DeviceFailed, QStringLiteral("The mount did not sync: %1.").arg(why));
    lastSolvedCentre_.reset();
}

// ---------------------------------------------------------------- camera

void Session::connectCamera()
{
    ready();
    ensureServer();
    setUpCamera();
    cameraUp_ = true;
    if (cam_.right <= cam_.left || cam_.bottom <= cam_.top) {
        cam_.right = chipWidth();
        cam_.bottom = chipHeight();
    }
}

void Session::setUpCamera()
{
    ensureDevice(cfg_.camera, {kExposure, kCcdInfo});
    if (!cfg_.filterWheel.isEmpty()) {
        // The wheel's names, defined after its slot numbers, are here once its definitions have
        // settled: no made-up name is given while the server's own are coming.
        ensureDevice(cfg_.filterWheel, {kFilterSlot});
    }
    const auto choose = [&](const QString& name, const QString& element) {
        if (const Property* p = client_.property(cfg_.camera, name)) {
            const Element* e = p->element(element);
            if (e && !e->on())
                client_.selectSwitch(cfg_.camera, name, element);
        }
    };
    choose(QStringLiteral("CCD_TRANSFER_FORMAT"), QStringLiteral("FORMAT_FITS"));
    choose(QStringLiteral("CCD_COMPRESSION"), QStringLiteral("INDI_DISABLED"));
    // Selects an upload mode and waits until the camera has answered it.
    const auto selectUploadMode = [&](const QString& element) {
        const quint64 sent = client_.serial();
        client_.selectSwitch(cfg_.camera, kUploadMode, element);
        awaitAnswer(cfg_.camera, kUploadMode, sent);
    };
    // With the server on this machine the camera writes each image into the image folder itself
    // (no base64 on the wire); elsewhere, or where it cannot, images come as BLOBs.
    // The upload properties, defined after the exposure's, are here once the camera's definitions
    // have settled.
    bool local = false;
    const Property* mode = client_.property(cfg_.camera, kUploadMode);
    if (localFiles_ && mode && mode->element(QStringLiteral("UPLOAD_LOCAL")) && client_.property(cfg_.camera, kUploadSettings)) {
        const QString folder = effectiveImageFolder(cfg_);
        if (QDir().mkpath(folder)) {
            client_.sendTexts(cfg_.camera, kUploadSettings,
                              {{QStringLiteral("UPLOAD_DIR"), QDir::toNativeSeparators(folder)},
                               {QStringLiteral("UPLOAD_PREFIX"), kUploadPrefix}});
            selectUploadMode(QStringLiteral("UPLOAD_LOCAL"));
            const Property* p = client_.property(cfg_.camera, kUploadMode);
            const Element* on = p ? p->element(QStringLiteral("UPLOAD_LOCAL")) : nullptr;
            local = p && p->state != State::Alert && on && on->on();
        }
    }
    uploadLocal_ = local;
    if (const Property* p = client_.property(cfg_.camera, kUploadMode); !local && p) {
        // Back to BLOBs, confirmed before the first exposure.
        const Element* client = p->element(QStringLiteral("UPLOAD_CLIENT"));
        if (client && !client->on())
            selectUploadMode(QStringLiteral("UPLOAD_CLIENT"));
    }
    client_.enableBlob(cfg_.camera, local ? QStringLiteral("Never") : QStringLiteral("Also"));
}

int Session::chipWidth()
{
    if (!cameraUp_)
        fail(code::NotConnected, QStringLiteral("The camera is not connected."));
    return static_cast<int>(numberOf(need(cfg_.camera, kCcdInfo), QStringLiteral("CCD_MAX_X")));
}

int Session::chipHeight()
{
    if (!cameraUp_)
        fail(code::NotConnected, QStringLiteral("The camera is not connected."));
    return static_cast<int>(numberOf(need(cfg_.camera, kCcdInfo), QStringLiteral("CCD_MAX_Y")));
}

int Session::filterCount()
{
    if (!cameraUp_)
        fail(code::NotConnected, QStringLiteral("The camera is not connected."));
    if (cfg_.filterWheel.isEmpty())
        return 0;
    if (const Property* n = client_.property(cfg_.filterWheel, kFilterName))
        return static_cast<int>(n->elements.size());
    // A wheel without names: as many slots as the slot number goes up to.
    const Property& slot = need(cfg_.filterWheel, kFilterSlot);
    return slot.elements.empty() ? 0 : std::clamp(static_cast<int>(slot.elements.front().max), 0, 1000);
}

QString Session::filterName(int index)
{
    const int n = filterCount();
    if (index < 0 || index >= n)
        fail(code::BadArgument, QStringLiteral("Invalid filter index %1.").arg(index));
    if (const Property* p = client_.property(cfg_.filterWheel, kFilterName))
        return p->elements[static_cast<size_t>(index)].text;
    return QStringLiteral("Filter %1").arg(index + 1);
}

void Session::selectFilter(int index)
{
    const int n = filterCount();
    if (n == 0 && index == 0)
        return;  // no wheel: the one light path
    if (index < 0 || index >= n)
        fail(code::BadArgument, QStringLiteral("Invalid filter index %1.").arg(index));
    ready();
    filterSent_ = client_.serial();
    client_.sendNumbers(cfg_.filterWheel, kFilterSlot, {{QStringLiteral("FILTER_SLOT_VALUE"), index + 1.0}});
    filterMoving_ = true;
}

void Session::takeImage()
{
    if (!cameraUp_)
        fail(code::NotConnected, QStringLiteral("The camera is not connected."));
    ready();
    if (exposure_ == Exposure::WaitingFilter || exposure_ == Exposure::Exposing)
        fail(code::CameraBusy, QStringLiteral("The camera is already exposing."));
    const int w = chipWidth(), h = chipHeight();
    const Property& binning = need(cfg_.camera, kBinning);
    const int maxBin = binning.elements.empty() ? 1 : std::max(1, static_cast<int>(binning.elements.front().max));
    if (cam_.binX < 1 || cam_.binY < 1 || cam_.binX > maxBin || cam_.binY > maxBin)
        fail(code::BadArgument, QStringLiteral("Invalid binning %1 x %2.").arg(cam_.binX).arg(cam_.binY));
    int x = 0, y = 0, fw = w, fh = h;
    if (cam_.subframe) {
        x = cam_.left;
        y = cam_.top;
        fw = cam_.right - cam_.left;
        fh = cam_.bottom - cam_.top;
        if (x < 0 || y < 0 || fw < 1 || fh < 1 || x + fw > w || y + fh > h)
            fail(code::BadArgument, QStringLiteral("The subframe %1,%2 to %3,%4 is not on the %5 x %6 chip.")
                                        .arg(cam_.left)
                                        .arg(cam_.top)
                                        .arg(cam_.right)
                                        .arg(cam_.bottom)
                                        .arg(w)
                                        .arg(h));
    }
    if (!std::isfinite(cam_.exposure) || cam_.exposure < 0 || cam_.exposure > 86400)
        fail(code::BadArgument, QStringLiteral("Invalid exposure time."));
    client_.sendNumbers(cfg_.camera, kBinning,
                        {{QStringLiteral("HOR_BIN"), double(cam_.binX)}, {QStringLiteral("VER_BIN"), double(cam_.binY)}});
    client_.sendNumbers(cfg_.camera, kFrame,
                        {{QStringLiteral("X"), double(x)},
                         {QStringLiteral("Y"), double(y)},
                         {QStringLiteral("WIDTH"), double(fw)},
                         {QStringLiteral("HEIGHT"), double(fh)}});
    if (client_.property(cfg_.camera, kFrameType)) {
        static const char* const types[] = {"FRAME_LIGHT", "FRAME_BIAS", "FRAME_DARK", "FRAME_FLAT"};
        const int t = cam_.frameType >= 1 && cam_.frameType <= 4 ? cam_.frameType : 1;
        client_.selectSwitch(cfg_.camera, kFrameType, QString::fromLatin1(types[t - 1]));
    }
    auto img = std::make_shared<ImageRecord>();
    img->binX = cam_.binX;
    img->binY = cam_.binY;
    img->frameX = x;
    img->frameY = y;
    img->chipWidth = w;
    img->chipHeight = h;
    img->width = fw / cam_.binX;
    img->height = fh / cam_.binY;
    exposureFrom_.reset();
    if (mountUp_)
        if (const Property* m = client_.property(cfg_.mount, kEqCoord)) {
            exposureFrom_ = sky::Equatorial{numberOf(*m, QStringLiteral("RA")), numberOf(*m, QStringLiteral("DEC"))};
            img->pointing = sky::apparentToIcrs(*exposureFrom_, clock_->utc());
            if (model_)
                model_->noteImage(*exposureFrom_);  // a 10micron's point: the mount's place and side at the image
        }
    exposureClock_.start();
    pending_ = img;
    exposureError_.clear();
    exposure_ = Exposure::WaitingFilter;
    startExposure();
}

void Session::startExposure()
{
    if (filterMoving_) {
        const Property* f = client_.property(cfg_.filterWheel, kFilterSlot);
        // The wheel has answered the move and stands still.
        if (f && f->serial > filterSent_ && f->state == State::Busy)
            return;
        if (f && f->serial <= filterSent_)
            return;
        filterMoving_ = false;
        if (f && f->state == State::Alert) {
            exposure_ = Exposure::Failed;
            exposureErrorNumber_ = code::DeviceFailed;
            exposureError_ = QStringLiteral("The filter wheel failed to move: %1")
                                 .arg(f->message.isEmpty() ? lastMessage(cfg_.filterWheel) : f->message);
            return;
        }
    }
    exposureSent_ = client_.serial();
    exposureSawBusy_ = false;
    client_.sendNumbers(cfg_.camera, kExposure, {{QStringLiteral("CCD_EXPOSURE_VALUE"), std::max(cam_.exposure, 0.0)}});
    exposure_ = Exposure::Exposing;
}

bool Session::isExposureComplete()
{
    if (exposure_ == Exposure::None || exposure_ == Exposure::Done)
        return true;
    if (exposure_ == Exposure::Exposing || exposure_ == Exposure::WaitingFilter)
        poll();
    if (exposure_ == Exposure::WaitingFilter)
        startExposure();
    if (exposure_ == Exposure::Exposing) {
        const Property& e = need(cfg_.camera, kExposure);
        if (e.serial > exposureSent_ && e.state == State::Busy)
            exposureSawBusy_ = true;
        if (e.serial > exposureSent_ && e.state == State::Alert) {
            exposure_ = Exposure::Failed;
            exposureErrorNumber_ = code::DeviceFailed;
            exposureError_ = QStringLiteral("The camera failed the exposure: %1")
                                 .arg(e.message.isEmpty() ? lastMessage(cfg_.camera) : e.message);
        }
    }
    if (exposure_ == Exposure::Failed) {
        exposure_ = Exposure::None;
        fail(exposureErrorNumber_, exposureError_);
    }
    if (exposure_ == Exposure::Done && exposureFrom_) {
        // The mount must have stood where the image was taken: an image of a mount moved
        // meanwhile (by another program, a hand on the handset) shows another field than the one
        // the mount reports, and is neither solved nor synced on.
        const sky::Equatorial from = *std::exchange(exposureFrom_, std::nullopt);
        if (const Property* m = client_.property(cfg_.mount, kEqCoord)) {
            const sky::Equatorial to{numberOf(*m, QStringLiteral("RA")), numberOf(*m, QStringLiteral("DEC"))};
            const double seconds = static_cast<double>(exposureClock_.elapsed()) / 1000.0;
            const double allowed = kStillArcsec + kSiderealArcsecPerSecond * seconds * std::cos(from.dec * M_PI / 180.0);
            const double moved = arcsecBetween(from, to);
            if (moved > allowed) {
                active_.reset();
                exposure_ = Exposure::None;
                fail(code::MountMoved,
                     QStringLiteral("The mount moved by %1 arcseconds during the exposure (from RA %2 h Dec %3 deg to RA %4 h "
                                    "Dec %5 deg): the image is not used, and the mount is not synced on it.")
                         .arg(moved, 0, 'f', 0)
                         .arg(from.ra, 0, 'f', 4)
                         .arg(from.dec, 0, 'f', 3)
                         .arg(to.ra, 0, 'f', 4)
                         .arg(to.dec, 0, 'f', 3));
            }
        }
    }
    return exposure_ == Exposure::Done;
}

QString Session::exposureStatus()
{
    switch (exposure_) {
    case Exposure::WaitingFilter:
        return QStringLiteral("Moving the filter wheel");
    case Exposure::Exposing: {
        const Property* e = client_.property(cfg_.camera, kExposure);
        if (!e || !exposureSawBusy_)
            return QStringLiteral("Exposing");
        if (e->state == State::Busy)
            return QStringLiteral("Exposing: %1 s left").arg(numberOf(*e, QStringLiteral("CCD_EXPOSURE_VALUE")), 0, 'f', 1);
        return QStringLiteral("Downloading");
    }
    case Exposure::Done:
        return QStringLiteral("Image saved");
    default:
        return QStringLiteral("Idle");
    }
}

void Session::abortExposure()
{
    checkLink();
    if (exposure_ == Exposure::Exposing || exposure_ == Exposure::WaitingFilter) {
        client_.sendSwitches(cfg_.camera, kAbortExposure, {{QStringLiteral("ABORT"), true}});
        exposure_ = Exposure::None;
        pending_.reset();
    }
}

void Session::onBlob(const Property& p, const Element& e)
{
    if (p.device != cfg_.camera || exposure_ != Exposure::Exposing || !pending_ || e.blob.isEmpty())
        return;  // not ours, or not asked for
    QString why;
    QString path;
    try {
        path = nextImagePath(cam_.prefix);  // called from the stream's parser: nothing may be thrown
    } catch (const Error& err) {
        exposure_ = Exposure::Failed;
        exposureErrorNumber_ = code::FileError;
        exposureError_ = QString::fromStdString(err.description());
        return;
    }
    if (!saveFitsBlob(e.blob, e.format, path, &why)) {
        exposure_ = Exposure::Failed;
        exposureErrorNumber_ = code::FileError;
        exposureError_ = QStringLiteral("The image could not be saved to %1: %2").arg(QDir::toNativeSeparators(path), why);
        return;
    }
    pending_->path = QDir::toNativeSeparators(path);
    int w = 0, h = 0;
    if (fitsImageSize(path, w, h)) {
        pending_->width = w;
        pending_->height = h;
    }
    active_ = std::move(pending_);
    exposure_ = Exposure::Done;
}

bool acceptedUploadPath(const QString& given, const QString& folder, QString* why)
{
    const auto no = [&](const QString& w) {
        if (why)
            *why = w;
        return false;
    };
    // The path comes from the server: only a plain file the camera wrote into the image folder,
    // under the name it was given, is taken (renamed, never copied or followed).
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QFileInfo fi(given);
    if (given.isEmpty() || !fi.isAbsolute() || given.contains(QChar(0)))
        return no(QStringLiteral("the camera gave no absolute path"));
    if (canonicalFolder.isEmpty() || QFileInfo(fi.absolutePath()).canonicalFilePath() != canonicalFolder)
        return no(QStringLiteral("it is not in the image folder %1").arg(QDir::toNativeSeparators(folder)));
    if (!fi.fileName().startsWith(QLatin1String(kUploadStem)) || fi.fileName().contains(u'\\'))
        return no(QStringLiteral("it does not have the name the camera was given"));
    if (fi.isSymLink() || !fi.isFile())
        return no(QStringLiteral("it is not a plain file"));
    QFile f(fi.absoluteFilePath());
    if (!f.open(QIODevice::ReadOnly) || f.read(9) != "SIMPLE  =")
        return no(QStringLiteral("it is not a FITS image"));
    return true;
}

void Session::takeFile(const Property& p)
{
    // A definition repeats the last image's path: only an update names a new one.
    if (!uploadLocal_ || exposure_ != Exposure::Exposing || !pending_ || p.serial <= exposureSent_ || p.state != State::Ok
        || p.defined == p.serial)
        return;
    const Element* e = p.element(QStringLiteral("FILE_PATH"));
    const QString given = e ? e->text : QString();
    const auto refuse = [&](const QString& why) {
        exposure_ = Exposure::Failed;
        exposureErrorNumber_ = code::FileError;
        exposureError_ = QStringLiteral("The camera's image '%1' was not taken: %2.").arg(given.left(300), why);
    };
    QString why;
    if (!acceptedUploadPath(given, effectiveImageFolder(cfg_), &why))
        return refuse(why);
    const QFileInfo fi(given);
    try {
        const QString path = nextImagePath(cam_.prefix);
        if (!QFile::rename(fi.absoluteFilePath(), path))
            return refuse(QStringLiteral("it could not be renamed to %1").arg(QDir::toNativeSeparators(path)));
        pending_->path = QDir::toNativeSeparators(path);
        int w = 0, h = 0;
        if (fitsImageSize(path, w, h)) {
            pending_->width = w;
            pending_->height = h;
        }
    } catch (const Error& err) {
        return refuse(QString::fromStdString(err.description()));
    }
    active_ = std::move(pending_);
    exposure_ = Exposure::Done;
}

// ---------------------------------------------------------------- images

std::shared_ptr<ImageRecord> Session::activeImage() const
{
    if (!active_)
        fail(code::NoImage, QStringLiteral("There is no active image."));
    return active_;
}

QString Session::nextImagePath(const QString& givenPrefix) const
{
    const QString folder = effectiveImageFolder(cfg_);
    if (!QDir().mkpath(folder))
        fail(code::FileError, QStringLiteral("Path not found: cannot create the image folder %1.").arg(folder));
    // The prefix names a file in the image folder and nothing else.
    QString prefix = givenPrefix;
    for (QChar& c : prefix)
        if (c.unicode() < 0x20 || QStringView(u"/\\:*?\"<>|").contains(c))
            c = u'_';
    if (prefix.isEmpty() || prefix == u"." || prefix == u"..")
        prefix = QStringLiteral("Image");
    // Number after the highest one in the folder, so that no earlier image is overwritten: names
    // "<prefix>.<digits>.FIT", the prefix and the ending in any case.
    qint64 highest = 0;
    const QString ending = QStringLiteral(".FIT");
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        if (name.size() < prefix.size() + 1 + 1 + ending.size() || !name.startsWith(prefix, Qt::CaseInsensitive)
            || name[prefix.size()] != u'.' || !name.endsWith(ending, Qt::CaseInsensitive))
            continue;
        const QStringView digits = QStringView(name).mid(prefix.size() + 1, name.size() - prefix.size() - 1 - ending.size());
        if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            continue;
        highest = std::max(highest, digits.toLongLong());
    }
    return QDir(folder).filePath(QStringLiteral("%1.%2.FIT").arg(prefix).arg(highest + 1, 5, 10, QChar(u'0')));
}

void Session::solve(ImageRecord& img, double scaleHint)
{
    solver::SolveOptions o = cfg_.solve;
    o.scaleArcsecPerPixel = scaleHint;
    if (img.pointing)
        o.position = solver::SkyPosition{img.pointing->ra * 15.0, img.pointing->dec};
    // Keeps the server's messages flowing while the solver works.
    solver::SolveResult r;
#if defined(STARLOOM_HAVE_LOCAL_SOLVER)
    if (cfg_.solver == solver::SolverKind::InProcess) {
        // The solve runs on a thread of its own: the window stays live, and Stop gives the run
        // back at once (the solve is left to end by itself).
        if (!localSolver_)
            localSolver_ = std::make_shared<solver::LocalSolver>(cfg_.solve.configFile);
        const WaitHooks& hooks = waitHooks();
        r = localSolver_->solve(
            img.path, o,
            [this, &hooks] {
                client_.pump(0);
                if (hooks.yield)
                    hooks.yield();
            },
            hooks.stopped);
    } else
#endif
        r = solver::solveImage(img.path, o, [this] { client_.pump(0); });
    if (!r.solved && waitHooks().stopped && waitHooks().stopped())
        fail(code::Stopped, QStringLiteral("The plate solve was stopped."));
    if (!r.solved)
        fail(code::NoSolution, QStringLiteral("No astrometric solution found: %1.").arg(r.message));
    QString why;
    if (!solver::writeWcs(img.path, *r.wcs, &why))
        fail(code::FileError, QStringLiteral("The solution could not be written into %1: %2").arg(img.path, why));
    img.wcs = r.wcs;
    img.sources = r.sources;
    noteSolved(img);
}

void Session::noteSolved(const ImageRecord& img)
{
    if (&img == active_.get())
        lastSolvedCentre_ = img.chipCentre();
}

void Session::resize(ImageRecord& img, int width, int height)
{
    QString why;
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
        fail(code::BadArgument, QStringLiteral("Invalid image size %1 x %2.").arg(width).arg(height));
    if (!resizeFitsImage(img.path, width, height, &why))
        fail(code::FileError, QStringLiteral("The image %1 could not be resized: %2").arg(img.path, why));
    img.width = width;
    img.height = height;
    img.wcs.reset();
    img.sources.clear();
}

} // namespace sl::automation::indi
