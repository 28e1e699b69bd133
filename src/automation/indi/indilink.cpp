/*
 * Holds the one client connection to the INDI server and turns its stream of properties into
 * requests whose answers can be waited for. ready() comes before work: it reconnects a lost server
 * and sets up lost devices again, while ensureDevice() connects a device and waits for its
 * properties. linked_ lists the devices set up on this connection, lost_ those that dropped out,
 * away_ times the absence and fatal_ keeps the reason for giving up. Client callbacks run while
 * the stream is being parsed, so they record a loss and leave the talking to the next ready().
 */
#include "automation/indi/indilink.h"

#include <algorithm>
#include <utility>

#include "automation/indi/indiproperties.h"
#include "core/error.h"

namespace sl::automation::indi {

using namespace props;

namespace {

// The wait between attempts to reach a lost server doubles from the first to the last.
constexpr int kFirstRetrySeconds = 1, kLastRetrySeconds = 30;
// A server that has defined nothing new for this long has sent all its devices.
constexpr qint64 kQuietMs = 1500;

// A lasting empty object, so that hooks() can return a reference even when no hooks were given.
const WaitHooks kNoHooks;

} // namespace

// client_ is given clock_ in the initialiser list, so clock_ has to be declared before it. The
// callbacks capture this, which ties the Link to its address.
Link::Link(IndiConfig cfg, SessionWiring wiring)
    : cfg_(std::move(cfg)),
      clock_(wiring.clock ? wiring.clock : &Clock::system()),
      hooks_(std::move(wiring.hooks)),
      client_(std::move(wiring.transport), clock_)
{
    client_.onBlob = [this](const Property& p, const Element& e) {
        for (Part* part : parts_)
            part->noteBlob(p, e);
    };
    client_.onProperty = [this](const Property& p) { noteProperty(p); };
    client_.onDelete = [this](const QString& device, const QString& name) { onDelete(device, name); };
}

Link::~Link() { client_.close(); }

const WaitHooks& Link::hooks() const { return hooks_ ? *hooks_ : kNoHooks; }

void Link::fail(std::int32_t number, const QString& text) { throw Error(number, text.toStdString()); }

void Link::say(const QString& text) const
{
    if (const WaitHooks& h = hooks(); h.say)
        h.say(text.toStdString());
}

// Lost is tested first because it is also not Open, and it carries a reason and an error code of
// its own.
void Link::checkLink() const
{
    if (client_.link() == Client::Link::Lost)
        fail(code::ConnectionLost,
             QStringLiteral("Lost the connection to the INDI server %1: %2.").arg(client_.server(), client_.lostReason()));
    if (client_.link() != Client::Link::Open)
        fail(code::NotConnected, QStringLiteral("Not connected to the INDI server."));
}

void Link::ensureServer()
{
    if (client_.link() == Client::Link::Open)
        return;
    client_.open(cfg_.host, cfg_.port);
    client_.waitFor([this] { return client_.link() == Client::Link::Open; }, cfg_.connectTimeout * 1000);
    if (client_.link() != Client::Link::Open) {
        // A wait that ran out leaves the link neither Open nor Lost, so there is no reason to
        // quote. The reason is read before close().
        const QString why = client_.link() == Client::Link::Lost ? client_.lostReason() : QStringLiteral("no answer");
        client_.close();
        fail(code::ServerUnreachable,
             QStringLiteral("Cannot connect to the INDI server %1:%2: %3.").arg(cfg_.host).arg(cfg_.port).arg(why));
    }
    opened();
}

void Link::opened()
{
    // The parts are told and linked_ is emptied before the definitions are asked for, so what
    // arrives next meets no state from an earlier connection, and each device is settled anew in
    // ensureDevice().
    for (Part* part : parts_)
        part->linkOpened();
    linked_.clear();
    client_.getProperties();
}

void Link::checkDevices()
{
    // ready() deals with a connection that was lost; ensureServer() then opens one that was not
    // open yet.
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
    // A server that defined nothing at all is reported as unreachable, not as one that lacks the
    // devices.
    if (client_.definitions() == 0)
        fail(code::ServerUnreachable, QStringLiteral("The INDI server %1 did not answer: it defined no device within %2 s.")
                                          .arg(client_.server())
                                          .arg(cfg_.connectTimeout));
    // Gathers all that is missing before failing, so the user sees every wrong name at once, next
    // to the names the server does have.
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

// fatal_ is not cleared in this code: once it is set, every later ready() fails with the same
// text.
void Link::giveUp(const QString& why)
{
    fatal_ = why;
    fail(code::ServerGone, why);
}

void Link::ready(Part* only)
{
    // The list is emptied before the first line is said. Saying yields to the window, and a line
    // added meanwhile must neither disturb this loop nor be dropped.
    for (const QString& line : std::exchange(toSay_, {}))
        say(line);
    if (!fatal_.isEmpty())
        fail(code::ServerGone, fatal_);
    // The server comes before the devices, since relinking a part needs an open connection.
    if (client_.link() == Client::Link::Lost)
        reconnect();
    relink(only);
}

// An empty device means all of them. The parts drop their work with the given error; devices that
// had been set up move from linked_ to lost_.
void Link::forgetWork(const QString& device, std::int32_t number, const QString& why)
{
    const bool all = device.isEmpty();
    for (Part* part : parts_)
        part->forget(device, number, why);
    // Runs before linked_ is changed below, because membership there decides what counts as lost.
    // A device that was not set up is not listed.
    for (const QString& d : all ? linked_ : QStringList{device})
        if (linked_.contains(d) && !lost_.contains(d))
            lost_ << d;
    if (all)
        linked_.clear();
    else
        linked_.removeAll(device);
}

void Link::noteProperty(const Property& p)
{
    // Busy is left out because the driver is still changing over. A device not in linked_ is left
    // out because being disconnected is normal before its first setup.
    if (p.name == kConnection && p.state != State::Busy && linked_.contains(p.device)) {
        // A device that says it is disconnected (a driver restarted defines itself so) has lost
        // what it was doing, and is set up again before its next use.
        const Element* on = p.element(QStringLiteral("CONNECT"));
        if (!on || !on->on())
            onDelete(p.device, QString());
    }
    for (Part* part : parts_)
        part->noteProperty(p);
}

void Link::onDelete(const QString& device, const QString& name)
{
    // Counts as a loss if the whole device (empty name) or its CONNECTION is deleted. Since
    // forgetWork() takes the device out of linked_, a second notice for the same loss stops here
    // and is not announced twice.
    if (!linked_.contains(device) || !(name.isEmpty() || name == kConnection))
        return;
    forgetWork(device, code::DeviceLost,
               QStringLiteral("The INDI device '%1' went away during the exposure (its driver stopped or restarted).")
                   .arg(device));
    // Said at the next request: saying it yields to the window, which must not read the stream
    // while the stream's parser is calling here.
    toSay_ << QStringLiteral("The INDI device '%1' went away (its driver stopped or restarted).").arg(device);
    // Not restarted if already running, so ReconnectFor is measured from the first loss of an
    // absence.
    if (!away_.isValid())
        away_.start();
}

void Link::reconnect()
{
    // Server name and reason are read before close() and kept for the messages.
    const QString server = client_.server();
    QString why = client_.lostReason();
    client_.close();
    // The empty device name drops the work of all parts and marks every set up device as lost, so
    // that relink() brings them back after the server.
    forgetWork({}, code::ConnectionLost,
               QStringLiteral("Lost the connection to the INDI server %1 during the exposure: %2.").arg(server, why));
    if (!away_.isValid())
        away_.start();
    const WaitHooks& h = hooks();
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
        // Time spent in the connection attempts counts too, as away_ has been running since the
        // loss.
        const qint64 left = qint64(cfg_.reconnectFor) * 1000 - away_.elapsed();
        if (left <= 0)
            giveUp(QStringLiteral("The INDI server %1 has been away for more than %2 s (%3); the run cannot go on.")
                       .arg(server)
                       .arg(cfg_.reconnectFor)
                       .arg(why));
        // The last wait is cut to the time left: with a delay of 30 s and 12 s remaining it lasts
        // 12 s, and one more attempt follows before giving up. The seconds shown are rounded up,
        // so 1200 ms reads as 2 s.
        const int wait = static_cast<int>(std::min<qint64>(delay * 1000LL, left));
        say(QStringLiteral("Attempt %1 failed: %2; the next in %3 s.").arg(attempt).arg(why).arg((wait + 999) / 1000));
        Stopwatch t(clock_);
        t.start();
        while (t.elapsed() < wait) {
            if (h.yield)
                h.yield();
            if (h.stopped && h.stopped())
                fail(code::ConnectionLost, QStringLiteral("Lost the connection to the INDI server %1 (%2); the run was "
                                                          "stopped while reconnecting.")
                                               .arg(server, why));
            // Sleeps in slices of 1 to 50 ms, so that the window stays live and Stop is heard
            // soon.
            clock_->sleepMs(static_cast<int>(std::clamp<qint64>(wait - t.elapsed(), 1, 50)));
        }
        // The waits run 1, 2, 4, 8, 16 and then 30 s each.
        delay = std::min(delay * 2, kLastRetrySeconds);
    }
}

void Link::relink(Part* only)
{
    // A dome or weather station that could not be reached at the start stays not ready; one that
    // went away is sought again (the parts say which).
    std::vector<Part*> due;
    // The parts due are collected first, and relinking starts once the list is complete. With only
    // given, the other parts are passed over.
    for (Part* part : parts_)
        if ((!only || part == only) && part->needsRelink())
            due.push_back(part);
    if (due.empty()) {
        // When asked about one part, another may still be away, so the absence goes on being
        // timed.
        if (!only)
            away_.invalidate();
        return;
    }
    if (!away_.isValid())
        away_.start();
    try {
        for (Part* part : due)
            part->relink();
    } catch (const Error& e) {
        // A device that fails to return is an ordinary error until ReconnectFor has passed, and
        // the next ready() tries again with away_ still running. If the link itself is down, the
        // matter is left to reconnect(), which applies the limit itself.
        if (client_.link() == Client::Link::Open && away_.elapsed() > qint64(cfg_.reconnectFor) * 1000)
            giveUp(QStringLiteral("An INDI device has been away for more than %1 s: %2").arg(cfg_.reconnectFor).arg(
                QString::fromStdString(e.description())));
        throw;
    }
    away_.invalidate();
}

// The server sends every device's definitions at once: until there holds, or the server has
// defined nothing new for a while (what is not there then is not coming), within ConnectTimeout.
void Link::awaitDefinitions(const std::function<bool()>& there)
{
    Stopwatch quiet(clock_);
    quiet.start();
    quint64 seen = client_.definitions();
    client_.waitFor(
        [&] {
            // Every new definition restarts the quiet time. While none has come the quiet rule
            // does not apply, so a slow server gets the full ConnectTimeout.
            if (client_.definitions() != seen) {
                seen = client_.definitions();
                quiet.start();
            }
            return there() || (seen > 0 && quiet.elapsed() > kQuietMs);
        },
        cfg_.connectTimeout * 1000);
    checkLink();
}

// Brings a device to the point where its needed properties can be used, or throws: wait for its
// CONNECTION, switch it on if necessary, wait for the needed names, then settle. Calling it again
// for a device already set up sends nothing as long as it stays connected.
void Link::ensureDevice(const QString& device, const QStringList& needed)
{
    if (device.isEmpty())
        fail(code::NoDevice, QStringLiteral("No INDI device is named in the settings."));
    const int timeout = cfg_.connectTimeout * 1000;
    awaitDefinitions([&] { return client_.property(device, kConnection) != nullptr; });
    const Property* c = client_.property(device, kConnection);
    if (!c) {
        fail(code::NoDevice, QStringLiteral("The INDI server %1 has no device '%2'.").arg(client_.server(), device));
    }
    if (!isConnected(c)) {
        selectAndAwait(device, kConnection, QStringLiteral("CONNECT"), Patience::Connect);
        // Looked up afresh and not through c, since the property may have changed or gone during
        // the wait.
        if (!deviceConnected(client_, device))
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
    // Reached after everything above succeeded; a failure on the way leaves the device marked as
    // lost.
    lost_.removeAll(device);
}

// A driver sends its definitions in order, and the server passes them on in that order: once the
// device has answered a request for its definitions sent now, every property it had defined before
// is here too (the park switch, the upload mode, the filter names), however slow the link. A
// driver that does not answer costs a bounded wait, and what has come is used.
void Link::settleDefinitions(const QString& device)
{
    const quint64 sent = client_.serial();
    client_.getProperties(device, kConnection);
    client_.waitFor(
        [&] {
            const Property* p = client_.property(device, kConnection);
            // A fresh definition is required, because a mere update of CONNECTION could arrive
            // without the driver having handled this request.
            return p && p->defined > sent;
        },
        std::min(cfg_.commandTimeout, 5) * 1000);
    checkLink();
}

// Waits for an update later than sent. Null means the time ran out, the property went away or Stop
// ended a park; a broken connection throws instead, so callers need not test for it.
const Property* Link::awaitAnswer(const QString& device, const QString& name, quint64 sent, Patience patience,
                                  bool busyAnswers)
{
    const auto answered = [&] { return answerTo(client_, device, name, sent, busyAnswers) != nullptr; };
    // A property that goes away (its driver stopped) will not answer.
    const auto over = [&] { return answered() || !client_.property(device, name); };
    if (patience != Patience::Park) {
        client_.waitFor(over, (patience == Patience::Connect ? cfg_.connectTimeout : cfg_.commandTimeout) * 1000);
    } else {
        // A park is a slew: it may take minutes. The window stays live, and Stop ends the wait.
        const WaitHooks& h = hooks();
        Stopwatch t(clock_);
        t.start();
        // The link is tested here as well, so that a connection lost during a park ends the wait
        // at once and checkLink() reports it.
        while (!over() && client_.link() == Client::Link::Open && t.elapsed() < kParkSeconds * 1000) {
            client_.pump(50);
            if (h.yield)
                h.yield();
            if (h.stopped && h.stopped())
                break;
        }
    }
    checkLink();
    return answerTo(client_, device, name, sent, busyAnswers);
}

const Property* Link::selectAndAwait(const QString& device, const QString& name, const QString& element,
                                     Patience patience, bool busyAnswers)
{
    // Read before sending, so that whatever the driver says in reply counts as later than the
    // request.
    const quint64 sent = client_.serial();
    client_.selectSwitch(device, name, element);
    return awaitAnswer(device, name, sent, patience, busyAnswers);
}

const Property* Link::sendAndAwait(const QString& device, const QString& name,
                                   const std::vector<std::pair<QString, double>>& numbers, Patience patience,
                                   bool busyAnswers)
{
    const quint64 sent = client_.serial();
    client_.sendNumbers(device, name, numbers);
    return awaitAnswer(device, name, sent, patience, busyAnswers);
}

QString Link::refusal(const QString& device, const Property* p, Patience patience) const
{
    // p is the result of a wait: null is worded as a timeout with the limit that applied.
    // Otherwise the words on the property come before the device's latest message, which may
    // concern something else.
    if (!p)
        return QStringLiteral("no answer within %1 s")
            .arg(patience == Patience::Park ? kParkSeconds : patience == Patience::Connect ? cfg_.connectTimeout : cfg_.commandTimeout);
    const QString why = p->message.isEmpty() ? lastMessage(device) : p->message;
    return why.isEmpty() ? QStringLiteral("the driver refused (%1)").arg(stateText(p->state)) : why;
}

// Does not wait: the property is here now or the call fails, which suits devices that
// ensureDevice() has already set up.
const Property& Link::need(const QString& device, const QString& name) const
{
    checkLink();
    const Property* p = client_.property(device, name);
    if (!p)
        fail(code::NoDevice, QStringLiteral("The INDI device '%1' has no property %2.").arg(device, name));
    return *p;
}

QString Link::lastMessage(const QString& device) const { return indi::lastMessage(client_, device); }

void Link::poll()
{
    client_.pump(0);
    // Waits only if nothing has changed since the end of the last poll. News that came in during
    // another wait in between also counts, and the caller gets to see it without delay.
    if (client_.serial() == lastSeenSerial_ && client_.link() == Client::Link::Open)
        client_.pump(cfg_.pollWaitMs);
    lastSeenSerial_ = client_.serial();
    checkLink();
}

} // namespace sl::automation::indi
