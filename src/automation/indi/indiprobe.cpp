/*
 * Tests an INDI setup before a run: it reaches the server, lists its devices, connects the mount
 * and the camera, reads the mount's place, takes a one-second image and solves it for the scale
 * and north angle. The work is a state machine: a timer calls tick(), which looks at step_ and
 * deadline_ and moves on, while the client's callbacks mostly leave marks (seen_, dirty_,
 * imagePath_) for the next tick. connectServer() ends with a list of devices, and test() goes on
 * from there, reusing an open and listed connection to the same server. A request that runs to its
 * end reports once through finish(); cancel() alone reports nothing. Only the solve waits in
 * place, handling events meanwhile, so it checks generation_ to learn whether it was dropped.
 */
#include "automation/indi/indiprobe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>

#include "automation/indi/fitsfiles.h"
#include "automation/indi/indidevice.h"
#include "automation/indi/indiproperties.h"
#include "automation/sky/skycoords.h"
#include "automation/solver/platesolver.h"
#if defined(STARLOOM_HAVE_LOCAL_SOLVER)
#include "automation/solver/localsolver.h"
#endif

namespace sl::automation::indi {

using namespace props;

namespace {

// Milliseconds between two looks at the state. Deadlines are compared in tick() only, so one is
// noticed up to about a tick late.
constexpr int kTickMs = 50;

QString quoted(const QString& s) { return u'\'' + s + u'\''; }

// 10h 12m 30s / +40° 00′ 00″
QString sexagesimal(double value, bool hours)
{
    // The sign is taken before rounding to whole seconds and printed on its own, so -0.5° gives
    // -0° 30′ 00″ and does not lose its minus with the zero degrees. Rounding the total first lets
    // seconds carry over: 10.20833 h is 36750 s, which splits into 10h 12m 30s, and a part can
    // never show 60.
    const bool negative = value < 0;
    const qint64 seconds = std::llround(std::abs(value) * 3600.0);
    const qint64 a = seconds / 3600, b = seconds / 60 % 60, c = seconds % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QChar(u'0')); };
    if (hours)
        return QStringLiteral("%1h %2m %3s").arg(a).arg(two(b), two(c));
    return QStringLiteral("%1%2° %3′ %4″").arg(negative ? QStringLiteral("-") : QStringLiteral("+")).arg(a).arg(two(b), two(c));
}

// Written with the decimal sign of the default locale, so the text is for reading and not for
// parsing back.
QString decimal(double v, int places) { return QLocale().toString(v, 'f', places); }

// Thrown from the wait of solve-field when the test is cancelled: the process goes with the stack.
struct Abandoned {};

} // namespace

QString roleName(Role r)
{
    switch (r) {
    case Role::Mount:
        return QStringLiteral("mount");
    case Role::Camera:
        return QStringLiteral("camera");
    case Role::FilterWheel:
        return QStringLiteral("filter wheel");
    case Role::Dome:
        return QStringLiteral("dome");
    case Role::Weather:
        return QStringLiteral("weather station");
    }
    return {};
}

// The flags are a bit set, so one driver can fill several roles: a camera with a built-in wheel
// has both the Ccd and the Filter bit and gets both roles. Bits without a role here are passed
// over, and the result may be empty.
std::vector<Role> rolesOfInterface(unsigned flags)
{
    std::vector<Role> r;
    if (flags & interface::Telescope)
        r.push_back(Role::Mount);
    if (flags & interface::Ccd)
        r.push_back(Role::Camera);
    if (flags & interface::Filter)
        r.push_back(Role::FilterWheel);
    if (flags & interface::Dome)
        r.push_back(Role::Dome);
    if (flags & interface::Weather)
        r.push_back(Role::Weather);
    return r;
}

bool ProbedDevice::has(Role r) const { return std::find(roles.begin(), roles.end(), r) != roles.end(); }

QString ProbedDevice::stateText() const
{
    // Being connected comes before the property's state, so a connected device whose last
    // connection state was Alert still reads as connected. The message is used only for a device
    // that failed to connect.
    if (connected)
        return QStringLiteral("connected");
    switch (connectionState) {
    case State::Busy:
        return QStringLiteral("connecting");
    case State::Alert:
        return message.isEmpty() ? QStringLiteral("failed") : QStringLiteral("failed: ") + message;
    default:
        return QStringLiteral("not connected");
    }
}

QString ProbedDevice::rolesText() const
{
    QStringList t;
    for (Role r : roles)
        t << roleName(r);
    return t.isEmpty() ? QStringLiteral("other") : t.join(QStringLiteral(", "));
}

Probe::Probe(QObject* parent) : QObject(parent), tick_(new QTimer(this))
{
    // deadline_ and lastChange_ are readings of this clock in milliseconds, so they have meaning
    // only against now().
    clock_.start();
    tick_->setInterval(kTickMs);
    connect(tick_, &QTimer::timeout, this, &Probe::tick);
}

Probe::~Probe()
{
    ++generation_;
    if (reach_)
        reach_->abort();
}

qint64 Probe::now() const { return clock_.elapsed(); }

// An open link is not enough: until the listing is done the devices are not known, and the answer
// is no.
bool Probe::connected() const { return client_ && client_->link() == Client::Link::Open && listed_; }

QString Probe::server() const { return host_ + u':' + QString::number(port_); }

QStringList Probe::names() const
{
    QStringList n;
    for (const ProbedDevice& d : devices_)
        n << d.name;
    return n;
}

QStringList Probe::namesFor(Role r) const
{
    QStringList n;
    for (const ProbedDevice& d : devices_)
        if (d.has(r))
            n << d.name;
    return n;
}

// The test never connects these devices, so their state is what the last refreshDevices() found. A
// blank name gives "no dome"; a named one gives its name and state, such as "the dome 'X' (not
// connected)".
QString Probe::givenText() const
{
    // The roles a run can do without: what the test was given for each, and its state.
    QStringList given;
    const std::pair<Role, QString> optional[] = {{Role::FilterWheel, cfg_.filterWheel}, {Role::Dome, cfg_.dome}, {Role::Weather, cfg_.weather}};
    for (const auto& [role, name] : optional) {
        if (name.trimmed().isEmpty()) {
            given << QStringLiteral("no %1").arg(roleName(role));
            continue;
        }
        QString state = QStringLiteral("not on the server");
        for (const ProbedDevice& d : devices_)
            if (d.name == name)
                state = d.stateText();
        given << QStringLiteral("the %1 %2 (%3)").arg(roleName(role), quoted(name), state);
    }
    return QStringLiteral("\nAlso given: ") + given.join(QStringLiteral(", ")) + u'.';
}

QString Probe::devicesList() const
{
    const QStringList n = names();
    // The outer quotes are added around the joined names, so A and B become 'A', 'B'.
    return n.isEmpty() ? QStringLiteral("none") : QStringLiteral("'") + n.join(QStringLiteral("', '")) + u'\'';
}

// ---------------------------------------------------------------- connect and list

void Probe::connectServer(const QString& host, quint16 port, int timeoutSeconds)
{
    // Ends whatever ran before and forgets the old server's devices, so that the new listing
    // starts from nothing.
    disconnectServer();
    host_ = host.trimmed();
    port_ = port;
    // At least one second, whatever was asked: 0 gives 1000 ms. Reaching, opening and listing each
    // get the full time anew, so with 5 seconds the contact may take about 15 before it ends.
    timeoutMs_ = std::max(1, timeoutSeconds) * 1000;
    // Cleared here, so test() has to set it after this call and not before.
    testing_ = false;
    step_ = Step::Reaching;
    deadline_ = now() + timeoutMs_;
    if (onProgress)
        onProgress(QStringLiteral("Reaching the INDI server %1...").arg(server()));
    // The first contact on a socket of its own: its error tells a name without an address, a
    // refused connection and a computer out of reach apart.
    reach_ = new QTcpSocket(this);
    connect(reach_, &QTcpSocket::connected, this, &Probe::reached);
    connect(reach_, &QAbstractSocket::errorOccurred, this, &Probe::reachFailed);
    reach_->connectToHost(host_, port_);
    tick_->start();
}

void Probe::reached()
{
    if (!reach_)
        return;
    // Signals are cut before abort(), so that closing the socket does not come back as an error of
    // the contact. deleteLater() is needed because this runs inside a signal of that same socket.
    // The pointer is cleared to show that the contact is over; both handlers return at once when
    // it is null.
    reach_->disconnect(this);
    reach_->abort();
    reach_->deleteLater();
    reach_ = nullptr;
    client_ = std::make_unique<Client>();
    // Runs for every property that arrives, so it only leaves marks. The list of devices is
    // rebuilt by a later tick when dirty_ is set, which makes a burst of updates cost one rebuild.
    // lastChange_ is what tells the end of the listing.
    client_->onProperty = [this](const Property& p) {
        if (!seen_.contains(p.device))
            seen_ << p.device;
        lastChange_ = now();
        dirty_ = true;
    };
    client_->onBlob = [this](const Property& p, const Element& e) { noteBlob(p, e); };
    client_->open(host_, port_);
    step_ = Step::Opening;
    // The first contact may have used up most of its time, so opening the INDI link gets a fresh
    // deadline.
    deadline_ = now() + timeoutMs_;
}

void Probe::reachFailed()
{
    if (!reach_)
        return;
    // The error and its text are read before the socket is aborted and let go.
    const QAbstractSocket::SocketError e = reach_->error();
    const QString why = reach_->errorString();
    reach_->disconnect(this);
    reach_->abort();
    reach_->deleteLater();
    reach_ = nullptr;
    if (e == QAbstractSocket::HostNotFoundError)
        fail(Failure::UnknownHost, QStringLiteral("The host name %1 is not known: no address was found for it. Check the "
                                                  "name, or give the server's address.")
                                       .arg(quoted(host_)));
    else if (e == QAbstractSocket::ConnectionRefusedError)
        fail(Failure::Refused, QStringLiteral("The computer %1 refused the connection on port %2: no INDI server listens "
                                              "there. Start indiserver with the drivers of your equipment, or check the port.")
                                   .arg(quoted(host_))
                                   .arg(port_));
    else
        fail(Failure::Unreachable, QStringLiteral("The INDI server %1 cannot be reached: %2.").arg(server(), why));
}

void Probe::listingDone()
{
    // Set before the refresh, because refreshDevices() calls onDevices only once the listing is
    // complete.
    listed_ = true;
    refreshDevices();
    // A listing begun by test() is not an end in itself: no outcome is reported here, and the test
    // carries on to its own.
    if (testing_) {
        startTest();
        return;
    }
    Outcome o;
    // A server without devices still counts as a success, since it was reached and answered; the
    // text tells the user what is lacking.
    o.ok = true;
    o.text = devices_.empty()
                 ? QStringLiteral("The INDI server %1 has no devices: start it with the drivers of your equipment.").arg(server())
                 : QStringLiteral("The INDI server %1 has %2 devices: %3.").arg(server()).arg(devices_.size()).arg(devicesList());
    finish(o);
}

void Probe::disconnectServer()
{
    cancel();
    // After cancel(), which may still have an abort to send through this client.
    client_.reset();
    seen_.clear();
    devices_.clear();
    listed_ = false;
    dirty_ = false;
    tick_->stop();
}

void Probe::cancel()
{
    // solve() remembers the number it began with and drops its result when the number has changed,
    // so raising it is what ends a solve that is waiting with events handled. No callback is
    // called from here: a caller that wants the user told, like the timeouts in tick(), calls
    // fail() afterwards.
    ++generation_;
    if (reach_) {
        reach_->disconnect(this);
        reach_->abort();
        reach_->deleteLater();
        reach_ = nullptr;
    }
    if ((step_ == Step::Opening || step_ == Step::Listing) && client_) {
        client_.reset();  // a listing half read is no listing
        seen_.clear();
        devices_.clear();
        listed_ = false;
    }
    if (step_ == Step::Exposing && client_)
        client_->sendSwitches(cfg_.camera, kAbortExposure, {{QStringLiteral("ABORT"), true}});
    step_ = Step::Idle;
    testing_ = false;
    // With a client still there the timer runs on, so that changes of the devices keep being
    // followed while no test is under way.
    if (!client_)
        tick_->stop();
}

// Rebuilds devices_ from the client's properties, in the order the devices were first seen. The
// whole list is replaced, so no reference into devices_ may be kept across this call. A device
// left without properties drops out of seen_ too, and the property callback adds it again when it
// returns.
void Probe::refreshDevices()
{
    dirty_ = false;
    if (!client_)
        return;
    std::vector<ProbedDevice> list;
    QStringList still;
    for (const QString& name : std::as_const(seen_)) {
        const std::vector<const Property*> props = client_->properties(name);
        if (props.empty())
            continue;  // the driver went away
        still << name;
        ProbedDevice d;
        d.name = name;
        if (const Property* info = client_->property(name, kDriverInfo)) {
            const Element* exec = info->element(QStringLiteral("DRIVER_EXEC"));
            const Element* driver = info->element(QStringLiteral("DRIVER_NAME"));
            // The executable's name is preferred; the driver's own name serves when the first is
            // absent or empty, and with neither the text stays empty.
            d.driver = exec && !exec->text.isEmpty() ? exec->text : driver ? driver->text : QString();
            if (const Element* flags = info->element(QStringLiteral("DRIVER_INTERFACE"))) {
                bool ok = false;
                const uint v = flags->text.toUInt(&ok);
                if (ok)
                    d.interfaces = v;
            }
        }
        // This asks whether a number was given, not whether it is non-zero: a driver that says 0
        // gets no roles and reads as "other". The guess from the properties is for an absent or
        // unreadable number.
        if (d.interfaces) {
            d.roles = rolesOfInterface(*d.interfaces);
        } else {
            // A driver that does not say: what its properties show.
            const auto has = [&](const char* n) { return client_->property(name, QString::fromLatin1(n)) != nullptr; };
            if (has("EQUATORIAL_EOD_COORD"))
                d.roles.push_back(Role::Mount);
            if (has("CCD_EXPOSURE"))
                d.roles.push_back(Role::Camera);
            if (has("FILTER_SLOT"))
                d.roles.push_back(Role::FilterWheel);
            if (has("DOME_SHUTTER") || has("DOME_MOTION"))
                d.roles.push_back(Role::Dome);
            if (has("WEATHER_STATUS"))
                d.roles.push_back(Role::Weather);
        }
        if (const Property* c = client_->property(name, kConnection)) {
            d.connectionState = c->state;
            d.connected = isConnected(c);
        }
        d.message = indi::lastMessage(*client_, name);
        list.push_back(std::move(d));
    }
    seen_ = still;
    devices_ = std::move(list);
    if (listed_ && onDevices)
        onDevices();
}

bool Probe::deviceConnected(const QString& device) const { return client_ && indi::deviceConnected(*client_, device); }

// ---------------------------------------------------------------- the steps

void Probe::tick()
{
    const qint64 t = now();
    // A lost link fails whatever step needs the server. Idle has nothing to fail, and the solve
    // can go on because its image is already on disk.
    if (client_ && client_->link() == Client::Link::Lost && step_ != Step::Idle && step_ != Step::Solving) {
        fail(Failure::Lost, QStringLiteral("The INDI server %1 closed the connection: %2.").arg(server(), client_->lostReason()));
        return;
    }
    switch (step_) {
    case Step::Idle:
    case Step::Solving:
        // A lost link gets in here even without a change in the properties, for as long as listed_
        // is still set; clearing it below keeps the loss from being announced again.
        if (dirty_ || (client_ && client_->link() == Client::Link::Lost && listed_)) {
            if (client_ && client_->link() == Client::Link::Lost) {
                listed_ = false;  // said once: the states are no longer known
                for (ProbedDevice& d : devices_)
                    d.connected = false;
                if (step_ == Step::Idle)
                    tick_->stop();
                if (onDevices)
                    onDevices();
                return;
            }
            refreshDevices();
        }
        return;
    case Step::Reaching:
        if (t > deadline_) {
            // cancel() goes first to take the socket down; fail() then reports. The other way
            // round, cancel() would run after onFinished and could end a request begun in that
            // callback.
            cancel();
            fail(Failure::Unreachable, QStringLiteral("The INDI server %1 did not answer within %2 seconds. Check that the "
                                                      "computer is on and on the network, and its name and port.")
                                           .arg(server())
                                           .arg(timeoutMs_ / 1000));
        }
        return;
    case Step::Opening:
        if (client_->link() == Client::Link::Open) {
            // The request for the properties is what makes the server send its list; the quiet
            // time is counted from this moment, so a server with nothing to say also comes to an
            // end.
            client_->getProperties();
            step_ = Step::Listing;
            lastChange_ = t;
            deadline_ = t + timeoutMs_;
            if (onProgress)
                onProgress(QStringLiteral("Listing the devices of %1...").arg(server()));
        } else if (t > deadline_) {
            cancel();
            fail(Failure::Unreachable, QStringLiteral("The INDI server %1 did not answer within %2 seconds.")
                                           .arg(server())
                                           .arg(timeoutMs_ / 1000));
        }
        return;
    // The deadline here closes the listing without failing it: devices that keep sending updates
    // may never leave the server quiet for kSettleMs, and what has come by then is taken.
    case Step::Listing:
        // INDI marks no end of a listing: it is complete once the server has been quiet a while.
        if (t - lastChange_ >= kSettleMs || t > deadline_)
            listingDone();
        return;
    case Step::Connecting: {
        if (dirty_)
            refreshDevices();
        for (const QString& device : std::as_const(toConnect_)) {
            // The device's answer to the connect request: a refusal ends the test.
            const Property* c = answerTo(*client_, device, kConnection, sent_, true);
            if (c && c->state == State::Alert) {
                const QString why = saidBy(*client_, *c);
                fail(Failure::DeviceFailed, QStringLiteral("The device %1 did not connect%2")
                                                .arg(quoted(device), why.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + why));
                return;
            }
        }
        // Devices leave the list as they connect. Both share one deadline, and on a timeout the
        // first one still in the list is named. With both connected beforehand the list is empty
        // from the start and the next tick passes straight on.
        toConnect_.removeIf([this](const QString& d) { return deviceConnected(d); });
        if (toConnect_.isEmpty()) {
            step_ = Step::Place;
            deadline_ = t + qint64(cfg_.connectTimeout) * 1000;
        } else if (t > deadline_) {
            fail(Failure::DeviceFailed, QStringLiteral("The device %1 did not connect within %2 seconds.")
                                            .arg(quoted(toConnect_.first()))
                                            .arg(cfg_.connectTimeout));
        }
        return;
    }
    case Step::Place: {
        // A device defines its working properties once connected.
        const Property* eq = client_->property(cfg_.mount, kEqCoord);
        const Property* exposure = client_->property(cfg_.camera, kExposure);
        // Connected does not yet mean ready, so the step waits for both properties, with the
        // connect time granted a second time. If both are missing at the end, the mount is the one
        // named.
        if (!eq || !exposure) {
            if (t > deadline_)
                fail(Failure::DeviceFailed,
                     !eq ? QStringLiteral("The mount %1 reports no place (it has no %2).").arg(quoted(cfg_.mount), kEqCoord)
                         : QStringLiteral("The camera %1 cannot expose (it has no %2).").arg(quoted(cfg_.camera), kExposure));
            return;
        }
        const sky::Equatorial apparent{numberOf(eq, QStringLiteral("RA")), numberOf(eq, QStringLiteral("DEC"))};
        raHours_ = apparent.ra;
        decDeg_ = apparent.dec;
        placeText_ = QStringLiteral("The mount %1 points at RA %2, Dec %3")
                         .arg(quoted(cfg_.mount), sexagesimal(apparent.ra, true), sexagesimal(apparent.dec, false));
        // Stays false when the mount gives no site, since the altitude cannot then be worked out.
        belowHorizon_ = false;
        if (const Property* geo = client_->property(cfg_.mount, kGeo)) {
            const sky::Horizontal h =
                sky::apparentToHorizontal(apparent, siteOf(*geo), QDateTime::currentDateTimeUtc(), cfg_.refraction);
            placeText_ += QStringLiteral(" (azimuth %1°, altitude %2°)").arg(decimal(h.az, 1), decimal(h.alt, 1));
            belowHorizon_ = h.alt < 0;
            if (belowHorizon_)
                placeText_ += QStringLiteral(": below the horizon, so its image shows no sky (a parked mount, or one whose "
                                             "site or clock is wrong)");
        }
        placeText_ += u'.';
        if (onProgress)
            onProgress(placeText_);
        // The scale the optics give, to guide the solve.
        const double pixel = numberOf(client_->property(cfg_.camera, kCcdInfo), QStringLiteral("CCD_PIXEL_SIZE"));
        const double focal = numberOf(client_->property(cfg_.mount, QStringLiteral("TELESCOPE_INFO")),
                                      QStringLiteral("TELESCOPE_FOCAL_LENGTH"));
        // Arcseconds per unbinned pixel, from the pixel size in micrometres and the focal length
        // in millimetres: 5 µm at 1000 mm gives 206.264806 × 5 / 1000 = 1.03. Zero stands for not
        // known, and solve() then falls back on scaleHint_.
        opticsScale_ = pixel > 0 && focal > 0 ? 206.264806 * pixel / focal : 0;
        // The test leaves the binning as it finds it, so the factor is needed to convert between
        // the image's scale and the unbinned one. It is kept at 1 or more because solve() divides
        // by it.
        binX_ = std::max(1, int(numberOf(client_->property(cfg_.camera, kBinning), QStringLiteral("HOR_BIN"), 1)));
        startExposure();
        return;
    }
    case Step::Exposing: {
        // What noteBlob() left is looked at before the camera's state and the deadline, so an
        // image that has arrived counts even if the camera reports an alert or the time has just
        // run out.
        if (!imageError_.isEmpty()) {
            fail(Failure::NoImage, imageError_);
            return;
        }
        if (!imagePath_.isEmpty()) {
            solve();
            return;
        }
        const Property* e = answerTo(*client_, cfg_.camera, kExposure, sent_, true);
        if (e && e->state == State::Alert) {
            const QString why = saidBy(*client_, *e);
            fail(Failure::NoImage, QStringLiteral("The camera %1 failed the exposure%2")
                                       .arg(quoted(cfg_.camera), why.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + why));
        } else if (t > deadline_) {
            // Asks the camera to stop, so that it is not left exposing after the test has given
            // up.
            client_->sendSwitches(cfg_.camera, kAbortExposure, {{QStringLiteral("ABORT"), true}});
            fail(Failure::NoImage, QStringLiteral("The camera %1 gave no image within %2 seconds of a one-second exposure.")
                                       .arg(quoted(cfg_.camera))
                                       .arg(1 + kExposureAllowance));
        }
        return;
    }
    }
}

void Probe::test(const IndiConfig& cfg, double scaleHint)
{
    cfg_ = cfg;
    scaleHint_ = scaleHint;
    if (busy())
        cancel();
    // Worked out after cancel(), which drops the client when it breaks off a listing; such a
    // connection must be made anew. The host is trimmed as connectServer() trims it, or a stray
    // space would force a reconnection.
    const bool same = client_ && client_->link() == Client::Link::Open && listed_ && host_ == cfg.host.trimmed()
                      && port_ == cfg.port;
    if (!same) {
        connectServer(cfg.host, cfg.port, cfg.connectTimeout);
        testing_ = true;  // the listing goes on into the test
        return;
    }
    startTest();
}

void Probe::startTest()
{
    testing_ = false;
    // The names are checked against what the server has now, not against an older list.
    refreshDevices();
    if (cfg_.mount.isEmpty() || cfg_.camera.isEmpty()) {
        fail(Failure::NoDevice, QStringLiteral("Choose the mount and the camera: a run needs both."));
        return;
    }
    const QStringList have = names();
    QStringList unknown;
    const std::pair<Role, QString> named[] = {{Role::Mount, cfg_.mount},
                                              {Role::Camera, cfg_.camera},
                                              {Role::FilterWheel, cfg_.filterWheel},
                                              {Role::Dome, cfg_.dome},
                                              {Role::Weather, cfg_.weather}};
    // A device for an optional role must exist too once it is named, though it is not connected.
    // Several missing ones are joined into one sentence: no device 'A' (the mount) and no device
    // 'B' (the dome).
    for (const auto& [role, name] : named)
        if (!name.isEmpty() && !have.contains(name))
            unknown << QStringLiteral("%1 (the %2)").arg(quoted(name), roleName(role));
    if (!unknown.isEmpty()) {
        fail(Failure::UnknownDevice, QStringLiteral("The INDI server %1 has no device %2. Its devices: %3.")
                                         .arg(server(), unknown.join(QStringLiteral(" and no device ")), devicesList()));
        return;
    }
    toConnect_.clear();
    // Taken before the requests go out and handed to answerTo() with them, so that a refusal from
    // an earlier attempt is not taken for the answer to this one.
    sent_ = client_->serial();
    for (const QString& device : {cfg_.mount, cfg_.camera})
        if (!deviceConnected(device) && !toConnect_.contains(device)) {
            toConnect_ << device;
            client_->selectSwitch(device, kConnection, QStringLiteral("CONNECT"));
        }
    if (onProgress)
        onProgress(QStringLiteral("Connecting the mount %1 and the camera %2...").arg(quoted(cfg_.mount), quoted(cfg_.camera)));
    step_ = Step::Connecting;
    deadline_ = now() + qint64(cfg_.connectTimeout) * 1000;
    tick_->start();
}

void Probe::startExposure()
{
    // A fresh folder for each exposure, so no image of an earlier test can be mistaken for this
    // one. It is removed with its contents when finish() lets it go.
    imageDir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/starloom-test-XXXXXX"));
    imagePath_.clear();
    imageError_.clear();
    if (!imageDir_->isValid()) {
        fail(Failure::NoImage, QStringLiteral("No folder for the test image: %1.").arg(imageDir_->errorString()));
        return;
    }
    // The image comes to this client as a BLOB of uncompressed FITS.
    const QString& cam = cfg_.camera;
    // "Also" lets the other messages go on beside the images; with "Only" the camera's alert on a
    // failed exposure would not reach this connection.
    client_->enableBlob(cam, QStringLiteral("Also"));
    const auto choose = [&](const char* name, const char* element) {
        chooseSwitch(*client_, cam, QString::fromLatin1(name), QString::fromLatin1(element));
    };
    // These settings and the frame below are sent before the exposure, as they have to hold for
    // the image it makes.
    choose("UPLOAD_MODE", "UPLOAD_CLIENT");
    choose("CCD_TRANSFER_FORMAT", "FORMAT_FITS");
    choose("CCD_COMPRESSION", "INDI_DISABLED");
    choose("CCD_FRAME_TYPE", "FRAME_LIGHT");
    // The whole chip, whatever subframe a run left.
    const Property* info = client_->property(cam, kCcdInfo);
    const double w = numberOf(info, QStringLiteral("CCD_MAX_X")), h = numberOf(info, QStringLiteral("CCD_MAX_Y"));
    if (w >= 1 && h >= 1 && client_->property(cam, kFrame))
        client_->sendNumbers(cam, kFrame,
                             {{QStringLiteral("X"), 0.0}, {QStringLiteral("Y"), 0.0}, {QStringLiteral("WIDTH"), w}, {QStringLiteral("HEIGHT"), h}});
    // Taken after the settings and just before the exposure, so that tick() looks for the answer
    // to this request.
    sent_ = client_->serial();
    client_->sendNumbers(cam, kExposure, {{QStringLiteral("CCD_EXPOSURE_VALUE"), 1.0}});
    step_ = Step::Exposing;
    deadline_ = now() + (1 + kExposureAllowance) * 1000;
    if (onProgress)
        onProgress(QStringLiteral("Taking a one-second image with the camera %1...").arg(quoted(cam)));
}

void Probe::noteBlob(const Property& p, const Element& e)
{
    // Kept here and solved on the next tick: never inside the client's reading.
    if (step_ != Step::Exposing || p.device != cfg_.camera || !imagePath_.isEmpty() || !imageDir_)
        return;
    const QString path = imageDir_->filePath(QStringLiteral("test.fits"));
    QString why;
    // Exactly one of the two is set, and the next tick acts on it: a path leads to the solve, an
    // error ends the test.
    if (saveFitsBlob(e.blob, e.format, path, &why))
        imagePath_ = path;
    else
        imageError_ = QStringLiteral("The camera's image could not be kept: %1.").arg(why);
}

void Probe::solve()
{
    // Set before any events are handled: a tick that ran during the solve and still found Exposing
    // would start a second one.
    step_ = Step::Solving;
    const quint64 mine = generation_;
    int width = 0, height = 0;
    fitsImageSize(imagePath_, width, height);
    if (onProgress)
        onProgress(QStringLiteral("Solving the image (%1 × %2 pixels)...").arg(width).arg(height));
    solver::SolveOptions o = cfg_.solve;
    // The scale from the equipment's own figures goes before the one handed to test(). Zero or
    // less means that neither is known, and the solver gets no scale from here.
    const double hint = opticsScale_ > 0 ? opticsScale_ : scaleHint_;
    if (hint > 0) {
        // The image's pixels are binned ones: a hint of 1.03 with binning 2 is passed on as 2.06.
        o.scaleArcsecPerPixel = hint * binX_;
        o.scaleTolerance = std::max(o.scaleTolerance, 50.0);  // a hint, not the answer sought
    }
    if (raHours_ && decDeg_) {
        // The mount reports the apparent place of date, while the solver is given ICRS degrees;
        // right ascension comes in hours, so 10.5 h becomes 157.5°.
        const sky::Equatorial icrs = sky::apparentToIcrs({*raHours_, *decDeg_}, QDateTime::currentDateTimeUtc());
        o.position = solver::SkyPosition{icrs.ra * 15.0, icrs.dec};
    }
    // The solve waits here with the events handled, so the window stays live and Cancel works.
    const auto handleEvents = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
    const auto dropped = [this, mine] { return generation_ != mine; };
    solver::SolveResult r;
    try {
#if defined(STARLOOM_HAVE_LOCAL_SOLVER)
        if (cfg_.solver == solver::SolverKind::InProcess) {
            if (!localSolver_)
                localSolver_ = std::make_shared<solver::LocalSolver>(cfg_.solve.configFile);
            const auto keep = localSolver_;  // a later test may replace it meanwhile
            r = keep->solve(imagePath_, o, handleEvents, dropped);
        } else
#endif
            r = solver::solveImage(imagePath_, o, [&] {
                handleEvents();
                if (dropped())
                    throw Abandoned{};
            });
    } catch (const Abandoned&) {
        // Nothing is reported and no state is touched: whoever raised generation_ has already set
        // the step, perhaps for a new test.
        return;
    }
    if (dropped())
        return;  // cancelled, or another request began meanwhile
    if (!r.solved || !r.wcs) {
        // What keeps an image from being solved, most likely first.
        QStringList causes;
        if (belowHorizon_)
            causes << QStringLiteral("the mount points below the horizon");
        causes << QStringLiteral("a closed dome or one not in front of the tube") << QStringLiteral("clouds")
               << QStringLiteral("the focus") << QStringLiteral("an exposure too short to show stars");
        causes << (hint > 0 ? QStringLiteral("an image scale far from the %1 arcseconds per pixel given").arg(decimal(hint, 2))
                            : QStringLiteral("no image scale given (Image Scale in the settings)"));
        fail(Failure::NoSolution, QStringLiteral("%1\nThe camera %2 took a one-second image of %3 × %4 pixels, but it could "
                                                 "not be solved: %5.\nLikely causes: %6.%7")
                                      .arg(placeText_, quoted(cfg_.camera))
                                      .arg(width)
                                      .arg(height)
                                      .arg(r.message, causes.join(QStringLiteral(", ")), givenText()));
        return;
    }
    Outcome out;
    out.ok = true;
    // The solved scale belongs to the binned pixels and is brought back to unbinned ones: 2.08
    // with binning 2 is reported as 1.04.
    out.scale = r.wcs->pixelScale() / binX_;
    out.northAngle = r.wcs->northAngle();
    out.text = QStringLiteral("%1\nThe camera %2 took a one-second image of %3 × %4 pixels; it was solved in %5 s.\n"
                              "Image scale: %6 arcseconds per pixel (unbinned). North angle: %7°.")
                   .arg(placeText_, quoted(cfg_.camera))
                   .arg(width)
                   .arg(height)
                   .arg(decimal(r.elapsedSeconds, 1), decimal(*out.scale, 2), decimal(*out.northAngle, 1))
               + givenText();
    finish(out);
}

void Probe::finish(Outcome o)
{
    // The state is put in order before the callback, which may begin another test at once;
    // anything done after it could spoil that test, so onFinished comes last here and callers
    // return straight after finish() or fail().
    step_ = Step::Idle;
    testing_ = false;
    imageDir_.reset();
    imagePath_.clear();
    // With the link open the timer keeps running to follow the devices; otherwise there is nothing
    // left to watch.
    if (!client_ || client_->link() != Client::Link::Open)
        tick_->stop();
    if (onFinished)
        onFinished(o);
}

void Probe::fail(Failure f, const QString& text)
{
    Outcome o;
    o.failure = f;
    o.text = text;
    finish(o);
}

} // namespace sl::automation::indi
