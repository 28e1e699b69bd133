#pragma once
// The link to one INDI server that the device parts of a session share (the mount, the camera, the
// images, the dome and weather station: indisession.h). It owns the client, reaches the server and
// reaches it again when it is lost (back-off from 1 to 30 s, every attempt said in the status pane),
// keeps which devices are set up on the present connection, and forgets the work under way of a
// device that goes away. Before a request a part calls ready(): a lost server is reached again and
// the parts whose devices went away set them up again, all within ReconnectFor; after that the
// session fails for good (runEnding()). It waits for the devices' answers (awaitAnswer) and says
// what happens through the wait hooks it is given. Nothing here waits without a bound.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "automation/indi/indiclient.h"
#include "automation/indi/indiconfig.h"
#include "automation/indi/indidevice.h"
#include "automation/waiting.h"

namespace sl::automation::indi {

// The backend's error numbers.
namespace code {
inline constexpr std::int32_t SlewAborted = 212;
inline constexpr std::int32_t NoSolution = -2147204115;  // 0x800443ED
inline constexpr std::int32_t ServerUnreachable = 2001;
inline constexpr std::int32_t ConnectionLost = 2002;
inline constexpr std::int32_t NoDevice = 2003;
inline constexpr std::int32_t DeviceFailed = 2004;  // the device refused or failed a request
inline constexpr std::int32_t NotConnected = 2005;
inline constexpr std::int32_t BadArgument = 2006;
inline constexpr std::int32_t NoImage = 2007;
inline constexpr std::int32_t NoWcs = 2008;
inline constexpr std::int32_t NothingSolved = 2009;
inline constexpr std::int32_t CameraBusy = 2010;
inline constexpr std::int32_t FileError = 2011;
inline constexpr std::int32_t Timeout = 2012;
inline constexpr std::int32_t SlewFailed = 2013;  // slew result: the mount ended the slew in Alert
inline constexpr std::int32_t DeviceLost = 2014;  // the device went away (its driver stopped) during a request
inline constexpr std::int32_t ServerGone = 2015;  // the server stayed away longer than ReconnectFor
inline constexpr std::int32_t MountMoved = 2016;  // the mount moved during the exposure
inline constexpr std::int32_t Stopped = 2017;     // the user stopped the run during the call
inline constexpr std::int32_t SlewStoppedShort = 2018;  // slew result: the mount stood still away from the target
} // namespace code

// What a session is given besides its settings: how it reaches the server (a TCP socket unless
// told; a scripted stream in tests), the clock its waits count on, and what it does while it
// waits (keeps the window live, sees Stop, says a line in the status pane), set by the run.
struct SessionWiring {
    std::function<std::unique_ptr<Transport>()> transport;
    Clock* clock = nullptr;  // null: the machine's
    std::shared_ptr<const WaitHooks> hooks;  // null: none (a wait just waits)
};

// A device role's share of the link. The link tells each part, in the order they were attached,
// of every property and BLOB that comes, of a new connection, and of the work it forgets; and
// asks a part whose devices went away to set them up again.
class Part {
public:
    virtual ~Part() = default;
    virtual void noteProperty(const Property&) {}
    virtual void noteBlob(const Property&, const Element&) {}
    // A new connection to the server (nothing is set up on it yet).
    virtual void linkOpened() {}
    // What device was doing is lost (empty: every device, the connection went), with the error
    // number and text the request under way fails with.
    virtual void forget(const QString& device, std::int32_t number, const QString& why) = 0;
    // Whether a device of this part went away and must be set up again before the next request,
    // and setting it up (throws when it cannot).
    virtual bool needsRelink() const = 0;
    virtual void relink() = 0;
};

class Link {
public:
    Link(IndiConfig cfg, SessionWiring wiring);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    const IndiConfig& config() const { return cfg_; }
    Client& client() { return client_; }
    const Client& client() const { return client_; }
    Clock* clock() const { return clock_; }
    // The run's wait hooks (empty ones outside a run).
    const WaitHooks& hooks() const;
    // Parts are told in the order they are attached; a part outlives the link's use of it.
    void attach(Part* part) { parts_.push_back(part); }

    [[noreturn]] static void fail(std::int32_t number, const QString& text);
    // A line for the status pane and the log.
    void say(const QString& text) const;

    // The start of a session: reaches the server and finds every device the settings name. Throws
    // ServerUnreachable, or NoDevice naming the missing devices and listing the server's own.
    void checkDevices();
    // Why the session has failed for good (the server or a device away for longer than
    // ReconnectFor); empty while it has not.
    QString runEnding() const { return fatal_; }

    // Before a request: lines kept for the status pane are said, a lost server is reached again
    // and the devices that went away are set up again; blocking, bounded by ReconnectFor. With
    // only, that part's devices alone are set up again (the mount is stopped whatever the dome
    // and the weather station do).
    void ready(Part* only = nullptr);
    // A closed link is opened (throws ServerUnreachable); an open one is left.
    void ensureServer();
    // Reaches a lost server again, with back-off; throws ServerGone past ReconnectFor.
    void reconnect();
    // Throws while the link is not open.
    void checkLink() const;
    // Connects device (when it is not) and waits for the properties needed to be defined.
    void ensureDevice(const QString& device, const QStringList& needed);
    bool linked(const QString& device) const { return linked_.contains(device); }
    bool lost(const QString& device) const { return lost_.contains(device); }

    // How long a device may take over a request: a switch or a sync (CommandTimeout), a
    // connection (ConnectTimeout), or a park (a slew of its own), waited for with the window
    // kept live.
    enum class Patience { Command, Connect, Park };
    static constexpr int kParkSeconds = 300;
    // The one wait for a device's answer: until it has answered a request sent when the client's
    // counter stood at sent with an update after it that is not Busy (or, with busyAnswers, any
    // update). The property when it answered; null when it did not within the wait, or its
    // property went away. A lost link throws.
    const Property* awaitAnswer(const QString& device, const QString& name, quint64 sent,
                                Patience patience = Patience::Command, bool busyAnswers = false);
    // A request and the wait for its answer in one: sets element of the device's switch vector On
    // (or sends numbers to its number vector), then awaitAnswer.
    const Property* selectAndAwait(const QString& device, const QString& name, const QString& element,
                                   Patience patience = Patience::Command, bool busyAnswers = false);
    const Property* sendAndAwait(const QString& device, const QString& name,
                                 const std::vector<std::pair<QString, double>>& numbers,
                                 Patience patience = Patience::Command, bool busyAnswers = false);
    // Why a request answered by p (null: not answered) was refused: the driver's message, or
    // that no answer came.
    QString refusal(const QString& device, const Property* p, Patience patience = Patience::Command) const;
    // The property, which must be there (throws NoDevice).
    const Property& need(const QString& device, const QString& name) const;
    QString lastMessage(const QString& device) const;
    // Reads what has come; when nothing has, waits briefly for the server so that a caller
    // polling in a loop does not spin.
    void poll();

private:
    void opened();
    void awaitDefinitions(const std::function<bool()>& there);
    void settleDefinitions(const QString& device);
    void relink(Part* only);
    void forgetWork(const QString& device, std::int32_t number, const QString& why);
    void onDelete(const QString& device, const QString& name);
    void noteProperty(const Property& p);
    [[noreturn]] void giveUp(const QString& why);

    IndiConfig cfg_;
    Clock* clock_;  // before every Stopwatch below
    std::shared_ptr<const WaitHooks> hooks_;
    Client client_;
    std::vector<Part*> parts_;
    quint64 lastSeenSerial_ = 0;
    QString fatal_;
    Stopwatch away_{clock_};    // since the server or a device went away
    QStringList linked_;        // devices set up on the present connection and driver
    QStringList lost_;          // devices set up once that went away since
    QStringList toSay_;         // lines for the status pane, said at the next request
};

} // namespace sl::automation::indi
