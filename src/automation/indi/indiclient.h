#pragma once
// A client of the INDI protocol (XML over TCP) on the program's one thread. The server's stream
// has no root element: the reader is fed a synthetic one first. Every definition, repeated or
// not, sets the property; updates change the members they name. A lost or broken connection is
// kept as a reason that every later request reports. The bytes come through a Transport: a TCP
// socket, or a scripted stream in tests.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace sl::automation::indi {

// The time the link and the session count on: the machine's clocks, or a scripted one in tests
// (whose waits pass at once).
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 monotonicMs() = 0;
    virtual QDateTime utc() = 0;
    virtual void sleepMs(int ms) = 0;
    static Clock& system();
};

// A QElapsedTimer on a Clock.
class Stopwatch {
public:
    explicit Stopwatch(Clock* clock = &Clock::system()) : clock_(clock) {}
    void start()
    {
        start_ = clock_->monotonicMs();
        valid_ = true;
    }
    void invalidate() { valid_ = false; }
    bool isValid() const { return valid_; }
    qint64 elapsed() const { return clock_->monotonicMs() - start_; }

private:
    Clock* clock_;
    qint64 start_ = 0;
    bool valid_ = false;
};

// What the client reads from and writes to. Blocking waits are bounded by the caller; the
// callbacks are called from the event loop (a socket's signals), never from inside a call of the
// client's.
class Transport {
public:
    virtual ~Transport() = default;
    // Starts connecting; connected or lost is told later (or at once).
    virtual void connectTo(const QString& host, quint16 port) = 0;
    // Waits up to ms for the connection; true once it is open.
    virtual bool waitConnected(int ms) = 0;
    virtual bool isOpen() const = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual qint64 read(char* into, qint64 most) = 0;
    // Waits up to ms for data; false when none came (isOpen() then tells a closed link).
    virtual bool waitReadable(int ms) = 0;
    virtual void write(const QByteArray& data) = 0;
    virtual QString errorString() const = 0;

    std::function<void()> readyRead;
    std::function<void()> connected;
    std::function<void(const QString& why)> lost;
};

// A TCP socket.
std::unique_ptr<Transport> socketTransport();

enum class Kind { Number, Switch, Text, Light, Blob };
enum class State { Idle, Ok, Busy, Alert };

struct Element {
    QString name;
    QString label;
    QString text;       // as sent: a text, "On"/"Off", a light's state, a number's own text
    double number = 0;  // numbers (sexagesimal texts accepted)
    double min = 0, max = 0;
    QByteArray blob;    // a BLOB's decoded bytes
    QString format;     // a BLOB's format, for example ".fits"
    bool on() const { return text == u"On"; }
};

struct Property {
    QString device, name, label, group, perm, rule;
    Kind kind = Kind::Number;
    State state = State::Idle;
    std::vector<Element> elements;
    QString message;      // the message attribute of the latest definition or update
    quint64 serial = 0;   // the client's counter at the latest definition or update
    quint64 defined = 0;  // the client's counter at the latest definition
    const Element* element(const QString& name) const;
    // The device's answer to a request sent when the client's counter stood at sent: an update
    // after it. A definition after it (the device's answer to someone's getProperties, or a
    // restarted driver) repeats the state the device had, and answers nothing.
    bool updatedSince(quint64 sent) const { return serial > sent && serial != defined; }
};

struct Message {
    QString device;  // empty: the server's own
    QString text;
    quint64 serial = 0;
};

QString stateText(State s);
// A number as INDI writes it: decimal or sexagesimal ("-12:30:15.5", "12 30").
bool parseIndiNumber(const QString& text, double& out);

class Client : public QObject {
    Q_OBJECT
public:
    enum class Link { Closed, Connecting, Open, Lost };

    // makeTransport gives the transport of each connection; without it, a TCP socket.
    explicit Client(std::function<std::unique_ptr<Transport>()> makeTransport = {}, Clock* clock = &Clock::system());
    ~Client() override;

    // Starts connecting to the one server this client talks to.
    void open(const QString& host, quint16 port);
    void close();
    Link link() const { return link_; }
    QString lostReason() const { return lostReason_; }
    QString server() const { return host_ + u':' + QString::number(port_); }

    // Parses a piece of the server's stream (what the socket delivers; tests call it directly).
    void feed(const QByteArray& data);
    // Reads what the socket holds; when nothing is there, waits for data up to waitMs.
    void pump(int waitMs = 0);
    // Pumps until cond() holds, the connection is lost or timeoutMs passes. Blocking and bounded.
    bool waitFor(const std::function<bool()>& cond, int timeoutMs);
    // Processor time of the calling thread, in seconds, that every client has spent reading and
    // handling what servers sent (images included), as against waiting for it: the benchmarks
    // count it as the program's own work, wherever a wait happened to receive it.
    static double handlingSeconds();

    // Requests (nothing is sent on a connection that is not open).
    void getProperties(const QString& device = {}, const QString& name = {});
    void enableBlob(const QString& device, const QString& mode = QStringLiteral("Also"));
    void sendNumbers(const QString& device, const QString& name, const std::vector<std::pair<QString, double>>& v);
    void sendSwitches(const QString& device, const QString& name, const std::vector<std::pair<QString, bool>>& v);
    void sendTexts(const QString& device, const QString& name, const std::vector<std::pair<QString, QString>>& v);
    // Sets one switch of a OneOfMany vector On (the others Off, as the rule says).
    void selectSwitch(const QString& device, const QString& name, const QString& element);

    const Property* property(const QString& device, const QString& name) const;
    std::vector<const Property*> properties(const QString& device) const;
    // The devices that have defined a property, sorted by name.
    QStringList devices() const;
    const std::deque<Message>& messages() const { return messages_; }
    quint64 serial() const { return serial_; }
    // How many definitions have come (repeated ones too): a server sends its devices' at once.
    quint64 definitions() const { return definitions_; }
    qint64 bytesReceived() const { return bytesIn_; }

    // Called for every property defined or updated, and for every BLOB received.
    std::function<void(const Property&)> onProperty;
    std::function<void(const Property&, const Element&)> onBlob;
    // Called when the server deletes a property, or (name empty) a whole device, as it does for
    // the devices of a driver that stopped.
    std::function<void(const QString& device, const QString& name)> onDelete;

    // Largest BLOB accepted (decoded bytes, and decompressed bytes of a ".z" BLOB).
    static constexpr qint64 kMaxBlob = 512LL * 1024 * 1024;
    // Most properties kept (all devices together); a server that defines more is dropped.
    static constexpr int kMaxProperties = 50000;

private:
    void onReadyRead();
    void lose(const QString& reason);
    void dropTransport();
    void send(const QByteArray& xml);
    void resetReader();
    void parse(const QByteArray& data);
    void startVector();
    void startMember();
    void endMember();
    void endVector();
    void beginBlobText();
    // Decodes base64 text into the BLOB under way. With stopAt, a '<' ends the text: its offset
    // is given there (-1 when the text was decoded to its end); without, a '<' is an error.
    bool decodeBlobText(const char* p, qsizetype n, qsizetype* stopAt = nullptr);
    bool endBlobText();

    std::function<std::unique_ptr<Transport>()> makeTransport_;
    Clock* clock_;
    std::unique_ptr<Transport> transport_;
    // A transport given up while one of its callbacks may still be running: deleted at the next
    // connection or with the client.
    std::unique_ptr<Transport> retired_;
    QString host_;
    quint16 port_ = 0;
    Link link_ = Link::Closed;
    QString lostReason_;
    QXmlStreamReader reader_;
    int depth_ = 0;
    quint64 serial_ = 0;
    quint64 definitions_ = 0;
    qint64 bytesIn_ = 0;
    QHash<QString, Property> props_;  // key: device + '\n' + name
    std::deque<Message> messages_;

    // The vector being read.
    enum class Verb { None, Def, Set, Del, Msg, Other } verb_ = Verb::None;
    Property incoming_;
    bool hasState_ = false;
    Element member_;
    QString memberText_;
    qint64 blobSize_ = -1;
    bool inMember_ = false;
    // BLOB contents bypass the XML reader: the stream is cut at <oneBLOB ...> and </oneBLOB>,
    // and the base64 text between is kept as bytes.
    enum class Cut { Outside, InStartTag, InBlob } cut_ = Cut::Outside;
    QByteArray carry_;    // unparsed bytes that may hold the start of a tag
    // The BLOB being read, decoded from base64 as it arrives into one buffer that becomes the
    // element's bytes (no copy of the text is kept).
    QByteArray rawBlob_;
    QByteArray spareBlob_;  // the last image's buffer, given back by its receiver: the next one decodes into it
    QByteArray readBuf_;    // what the socket delivered, read into the same buffer each time
    qsizetype blobFill_ = 0;
    quint32 quad_ = 0;
    int quadLen_ = 0;
    bool blobPadded_ = false;
    bool rawBlobReady_ = false;
};

} // namespace sl::automation::indi
