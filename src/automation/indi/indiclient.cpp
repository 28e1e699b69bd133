/*
 * Keeps a live copy of an INDI server's properties and turns calls into INDI XML commands. Bytes
 * from the transport go through onReadyRead() to feed(), which cuts BLOB base64 out of the stream
 * and decodes it straight into a buffer, while the rest goes to parse() and its XML reader. The
 * start and end handlers collect a vector in incoming_; endVector() then applies it to props_ and
 * runs the callbacks. lose() ends the link from whatever depth an error is found, so code checks
 * link_ after calls that may fail. Everything runs in the caller's thread, driven by transport
 * callbacks or by pump() and waitFor().
 */
#include "automation/indi/indiclient.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <zlib.h>

#include <ctime>

namespace sl::automation::indi {

namespace {

constexpr int kMaxMessages = 200;
constexpr qsizetype kMaxText = 16 * 1024 * 1024;  // any member that is not a BLOB
// The size a server announces for a BLOB sizes its first buffer only up to this; a larger one
// grows as its data really comes.
constexpr qint64 kFirstBuffer = 16LL * 1024 * 1024;
// The largest image buffer kept for the next image (a 6000 x 4000 16-bit frame is 48 MB).
constexpr qsizetype kSpareBlob = 128LL * 1024 * 1024;

// The line break keeps the two parts apart: without it, device "ab" with name "c" and device "a"
// with name "bc" would share one entry.
QString key(const QString& device, const QString& name) { return device + u'\n' + name; }

// Returns false and leaves out untouched for a missing or unknown word. startVector() keeps that
// result in hasState_, so an update without a state does not reset the stored one.
bool parseState(QStringView s, State& out)
{
    if (s == u"Idle")
        out = State::Idle;
    else if (s == u"Ok")
        out = State::Ok;
    else if (s == u"Busy")
        out = State::Busy;
    else if (s == u"Alert")
        out = State::Alert;
    else
        return false;
    return true;
}

// prefix is the length of the verb to skip: "setNumberVector" with 3 is matched from
// "NumberVector" on. The "Vector" ending is checked by the caller, not here.
bool kindOf(QStringView tag, int prefix, Kind& out)
{
    const QStringView t = tag.mid(prefix);
    if (t.startsWith(u"Number"))
        out = Kind::Number;
    else if (t.startsWith(u"Switch"))
        out = Kind::Switch;
    else if (t.startsWith(u"Text"))
        out = Kind::Text;
    else if (t.startsWith(u"Light"))
        out = Kind::Light;
    else if (t.startsWith(u"BLOB"))
        out = Kind::Blob;
    else
        return false;
    return true;
}

// toHtmlEscaped() leaves the apostrophe alone, but the commands below put their attributes in
// single quotes, so a name such as O'Neil would end the attribute early.
QByteArray escaped(const QString& s) { return s.toHtmlEscaped().replace(u'\'', QStringLiteral("&apos;")).toUtf8(); }

// How many bytes at the end of buf (from pos on) are the beginning of token.
qsizetype partialTail(const QByteArray& buf, qsizetype pos, const QByteArray& token)
{
    // Only the last token.size() - 1 bytes can hold such a start: the search looks there alone
    // (a BLOB's piece is megabytes of base64 without a '<').
    const qsizetype from = std::max(pos, buf.size() - token.size() + 1);
    if (from >= buf.size())
        return 0;
    // The token has its '<' at the front and nowhere else, so the last '<' in the buffer is the
    // one possible start. For "<oneBLOB", a buffer ending in "<on" gives 3 and one ending in
    // "<def" gives 0.
    const qsizetype at = QByteArrayView(buf).sliced(from).lastIndexOf('<');
    if (at < 0)
        return 0;
    const qsizetype lt = from + at;
    const QByteArrayView tail = QByteArrayView(buf).sliced(lt);
    return QByteArrayView(token).startsWith(tail) ? tail.size() : 0;
}

// Fifteen significant digits keep short decimals short: 0.1 is sent as "0.1", where 17 digits
// would give 0.10000000000000001. The decimal sign is a point whatever the locale.
QByteArray numberText(double v) { return QByteArray::number(v, 'g', 15); }

// base64 digits by character: 0 to 63, kSkip for white space, kPad for '=', kBad otherwise.
constexpr quint8 kSkip = 64, kPad = 65, kBad = 66;
// Filled at compile time. Each byte starts as kBad and the digits, white space and pad then
// overwrite their own places, so the order of the steps in the constructor matters.
struct Base64Table {
    quint8 v[256];
    constexpr Base64Table() : v()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = kBad;
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            v[static_cast<quint8>(digits[i])] = static_cast<quint8>(i);
        v[static_cast<quint8>(' ')] = v[static_cast<quint8>('\n')] = v[static_cast<quint8>('\r')] = v[static_cast<quint8>('\t')] = kSkip;
        v[static_cast<quint8>('=')] = kPad;
    }
};
constexpr Base64Table kBase64;

// Inflates zlib data, refusing more than limit bytes out; sizeHint (the size the server
// announced) only sizes the first buffer.
bool inflateBounded(const QByteArray& in, qint64 sizeHint, qint64 limit, QByteArray& out, QString* why)
{
    // The zeroed structure matters: inflateInit reads the allocator and input fields, and null
    // allocators select zlib's own.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        *why = QStringLiteral("the decompressor could not start");
        return false;
    }
    QByteArray result;
    // An unknown size (-1) starts at 4096 bytes and a hint of 48,000,000 at 16,777,216 if limit
    // allows it. The clamp needs its lower bound not above its upper one, so limit must be at
    // least 4096.
    result.resize(static_cast<qsizetype>(std::clamp<qint64>(sizeHint, 4096, std::min<qint64>(limit, kFirstBuffer))));
    qint64 filled = 0;
    // zlib declares its input pointer non-const, but inflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        // The buffer doubles when full (4096, 8192, 16384 and so on) and stops at limit. Being
        // full at limit with the stream still unfinished is what counts as too large.
        if (filled == result.size()) {
            if (filled >= limit) {
                inflateEnd(&z);
                *why = QStringLiteral("it expands to more than %1 bytes").arg(limit);
                return false;
            }
            result.resize(static_cast<qsizetype>(std::min<qint64>(limit, filled * 2)));
        }
        z.next_out = reinterpret_cast<Bytef*>(result.data() + filled);
        // avail_out is an unsigned int, so one call is offered at most 1 GiB and the loop comes
        // back for the remainder.
        z.avail_out = static_cast<uInt>(std::min<qint64>(result.size() - filled, 1 << 30));
        const uInt before = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        filled += before - z.avail_out;
        // Z_BUF_ERROR says that no progress was possible. With no input left more output space
        // cannot help, so the loop ends and the test for Z_STREAM_END below reports the damage.
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break;  // the data ended before the stream did
        if (rc == Z_BUF_ERROR)
            rc = Z_OK;  // the output buffer is full: grow it
    }
    inflateEnd(&z);
    // Z_STREAM_END is the one good ending; zlib returns it after the stream's checksum has
    // matched.
    if (rc != Z_STREAM_END) {
        *why = QStringLiteral("its compressed data is damaged or cut short");
        return false;
    }
    result.truncate(static_cast<qsizetype>(filled));
    // out is written last and on success alone. That lets endMember() pass the same array as in
    // and out, and leaves the compressed bytes in place after a failure.
    out = std::move(result);
    return true;
}

} // namespace

QString stateText(State s)
{
    switch (s) {
    case State::Idle:
        return QStringLiteral("Idle");
    case State::Ok:
        return QStringLiteral("Ok");
    case State::Busy:
        return QStringLiteral("Busy");
    case State::Alert:
        return QStringLiteral("Alert");
    }
    return {};
}

// Accepts a plain decimal or a sexagesimal value: "12:30:36" gives 12 + 30/60 + 36/3600 = 12.51.
// On failure out is left as it was, so callers keep their default for a missing or malformed
// value.
bool parseIndiNumber(const QString& text, double& out)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    const double plain = t.toDouble(&ok);
    if (ok) {
        if (!std::isfinite(plain))
            return false;
        out = plain;
        return true;
    }
    // Sexagesimal: up to three parts separated by ':' or blanks, the sign on the first.
    const QStringList parts = QString(t).replace(u':', u' ').split(u' ', Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > 3)
        return false;
    // The sign is taken from the text because "-0" as a number is not below zero: "-0:30:00" must
    // give -0.5, not 0.5. It is applied to the finished sum, so minutes and seconds count in the
    // same direction as the first part.
    const bool negative = parts[0].startsWith(u'-');
    double value = 0, unit = 1;
    for (int i = 0; i < parts.size(); ++i) {
        QString p = parts[i];
        if (i == 0 && (p.startsWith(u'-') || p.startsWith(u'+')))
            p.remove(0, 1);
        // Minutes and seconds must be below 60, while the first part has no upper bound here.
        const double v = p.toDouble(&ok);
        if (!ok || v < 0 || !std::isfinite(v) || (i > 0 && v >= 60))
            return false;
        value += v / unit;
        unit *= 60;
    }
    out = negative ? -value : value;
    return true;
}

const Element* Property::element(const QString& n) const
{
    for (const Element& e : elements)
        if (e.name == n)
            return &e;
    return nullptr;
}

namespace {

class SocketTransport final : public Transport {
public:
    SocketTransport()
    {
        // Zero means no limit on Qt's own buffer, so a BLOB piece is not held back at a fixed size
        // before onReadyRead() takes it.
        socket_->setReadBufferSize(0);
        QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [this] {
            if (readyRead)
                readyRead();
        });
        QObject::connect(socket_, &QTcpSocket::connected, socket_, [this] {
            if (connected)
                connected();
        });
        QObject::connect(socket_, &QTcpSocket::disconnected, socket_, [this] {
            if (lost)
                lost(QStringLiteral("the server closed the connection"));
        });
        QObject::connect(socket_, &QAbstractSocket::errorOccurred, socket_, [this](QAbstractSocket::SocketError e) {
            // A wait that ran out (waitForReadyRead) is no failure of the connection.
            if (e != QAbstractSocket::SocketTimeoutError && lost)
                lost(socket_->errorString());
        });
    }
    ~SocketTransport() override
    {
        // The handlers go first, since abort() can emit disconnected and would call into an object
        // being destroyed. deleteLater() is used because the socket itself may be further up the
        // call stack, emitting the signal that led here.
        QObject::disconnect(socket_, nullptr, nullptr, nullptr);
        socket_->abort();
        socket_->deleteLater();
    }
    void connectTo(const QString& host, quint16 port) override { socket_->connectToHost(host, port); }
    bool waitConnected(int ms) override
    {
        // The result comes from the socket's state, not from the wait, so a connection that was
        // already open counts as success.
        socket_->waitForConnected(ms);
        return isOpen();
    }
    bool isOpen() const override { return socket_->state() == QAbstractSocket::ConnectedState; }
    qint64 bytesAvailable() const override { return socket_->bytesAvailable(); }
    qint64 read(char* into, qint64 most) override { return socket_->read(into, most); }
    bool waitReadable(int ms) override { return socket_->waitForReadyRead(ms); }
    void write(const QByteArray& data) override
    {
        socket_->write(data);
        // Sends what the system will take now instead of waiting for the event loop, which may not
        // run while a caller sits in waitFor().
        socket_->flush();
    }
    QString errorString() const override { return socket_->errorString(); }

private:
    QTcpSocket* socket_ = new QTcpSocket;
};

} // namespace

std::unique_ptr<Transport> socketTransport() { return std::make_unique<SocketTransport>(); }

namespace {

class SystemClock final : public Clock {
public:
    SystemClock() { timer_.start(); }
    qint64 monotonicMs() override { return timer_.elapsed(); }
    QDateTime utc() override { return QDateTime::currentDateTimeUtc(); }
    void sleepMs(int ms) override { QThread::msleep(static_cast<unsigned long>(std::max(ms, 0))); }

private:
    QElapsedTimer timer_;
};

} // namespace

Clock& Clock::system()
{
    // Built on first use, so its monotonic time counts from the first call of system().
    static SystemClock c;
    return c;
}

Client::Client(std::function<std::unique_ptr<Transport>()> makeTransport, Clock* clock)
    : makeTransport_(std::move(makeTransport)), clock_(clock)
{
    // The reader needs its artificial root tag before the first bytes are fed.
    resetReader();
}

Client::~Client() { close(); }

// Starts a fresh session: the old transport is freed and the properties, messages and parser state
// of the previous server are dropped. It returns before the connection stands; link_ becomes Open
// through the connected callback or in pump().
void Client::open(const QString& host, quint16 port)
{
    close();
    retired_.reset();
    host_ = host;
    port_ = port;
    transport_ = makeTransport_ ? makeTransport_() : socketTransport();
    // A transport given up says nothing more.
    Transport* const t = transport_.get();
    transport_->readyRead = [this, t] {
        if (transport_.get() == t)
            onReadyRead();
    };
    transport_->lost = [this, t](const QString& why) {
        if (transport_.get() == t && (link_ == Link::Connecting || link_ == Link::Open))
            lose(why);
    };
    transport_->connected = [this, t] {
        if (transport_.get() == t && link_ == Link::Connecting)
            link_ = Link::Open;
    };
    // Must be set before connectTo(): the callbacks above check link_, and one that fires during
    // that call would otherwise be ignored. It also replaces a Lost left by the previous session.
    link_ = Link::Connecting;
    lostReason_.clear();
    props_.clear();
    messages_.clear();
    resetReader();
    transport_->connectTo(host, port);
}

// The transport is parked, not destroyed, because lose() may run inside one of its callbacks or
// waits; destroying it there would free the function being executed. The next open() releases it.
void Client::dropTransport()
{
    if (transport_)
        retired_ = std::move(transport_);
}

void Client::close()
{
    dropTransport();
    // A lost link stays Lost, so its state and reason can still be read after close().
    if (link_ != Link::Lost)
        link_ = Link::Closed;
}

// The first reason wins. One failure can be reported several times, for example by a socket error
// followed by a disconnect, and the later reports are ignored. The properties stay readable until
// the next open().
void Client::lose(const QString& reason)
{
    if (link_ == Link::Lost)
        return;
    link_ = Link::Lost;
    lostReason_ = reason.isEmpty() ? QStringLiteral("the connection was closed") : reason;
    dropTransport();
}

namespace {

// One sum per thread, so handlingSeconds() gives the time of the calling thread, added up over the
// clients that ran on it.
thread_local double handlingTotal = 0;

double threadCpuSeconds()
{
    timespec t{};
    // This clock counts processor time and not waiting. The callbacks run inside feed(), so their
    // work is included in the sum.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

double Client::handlingSeconds() { return handlingTotal; }

void Client::onReadyRead()
{
    if (!transport_)
        return;
    const double c0 = threadCpuSeconds();
    // Read into the same buffer each time: an image arrives in hundreds of pieces, and fresh
    // memory for each costs more than the copy. Whatever keeps a piece shares it, and the next
    // read then writes into a buffer of its own.
    const qint64 n = transport_->bytesAvailable();
    if (n > 0) {
        readBuf_.resize(n);
        const qint64 got = transport_->read(readBuf_.data(), n);
        if (got > 0) {
            // read() may deliver less than was announced, and the unused end of the buffer must
            // not reach the parser.
            readBuf_.resize(got);
            feed(readBuf_);
        }
    }
    handlingTotal += threadCpuSeconds() - c0;
}

// Does one round of work for callers without a running event loop: while connecting it waits for
// the connection, otherwise it handles waiting data or waits up to waitMs for some. With waitMs at
// 0 an open link is not waited on.
void Client::pump(int waitMs)
{
    if (!transport_)
        return;
    if (link_ == Link::Connecting) {
        // The wait can run the callbacks, which may already have opened the link or lost it and
        // moved transport_ away, so both are checked again.
        if (transport_->waitConnected(waitMs) && transport_ && link_ == Link::Connecting)
            link_ = Link::Open;
        return;
    }
    if (transport_->bytesAvailable() > 0)
        onReadyRead();
    else if (waitMs > 0 && transport_->isOpen() && !transport_->waitReadable(waitMs)) {
        // A timeout leaves the link open; a closed connection is noticed here.
        if (transport_ && !transport_->isOpen())
            lose(transport_->errorString());
    }
    // A successful wait may already have handled the data through the readyRead callback; this
    // takes what is still there. transport_ is tested again because the handling above can lose
    // the link.
    if (transport_ && transport_->bytesAvailable() > 0)
        onReadyRead();
}

bool Client::waitFor(const std::function<bool()>& cond, int timeoutMs)
{
    Stopwatch t(clock_);
    t.start();
    for (;;) {
        // The condition is tested before the link and the clock, so a timeout of 0 still tests it
        // once, and a condition met by the last data holds even if the link was lost with it.
        if (cond())
            return true;
        if (link_ == Link::Lost || link_ == Link::Closed)
            return false;
        const qint64 left = timeoutMs - t.elapsed();
        if (left <= 0)
            return false;
        // Waiting in slices of at most 50 ms lets the condition be tested again even when no data
        // comes. With a timeout of 120 ms and silence, the waits are about 50, 50 and 20 ms.
        pump(static_cast<int>(std::min<qint64>(left, 50)));
    }
}

void Client::send(const QByteArray& xml)
{
    // A command sent before the link is open is dropped silently, not queued, so callers wait for
    // Open first.
    if (link_ != Link::Open || !transport_)
        return;
    transport_->write(xml);
}

void Client::getProperties(const QString& device, const QString& name)
{
    QByteArray x = "<getProperties version='1.7'";
    if (!device.isEmpty())
        x += " device='" + escaped(device) + "'";
    // A name counts only together with a device; given alone it is left out and the request covers
    // everything.
    if (!device.isEmpty() && !name.isEmpty())
        x += " name='" + escaped(name) + "'";
    send(x + "/>\n");
}

void Client::enableBlob(const QString& device, const QString& mode)
{
    send("<enableBLOB device='" + escaped(device) + "'>" + escaped(mode) + "</enableBLOB>\n");
}

void Client::sendNumbers(const QString& device, const QString& name, const std::vector<std::pair<QString, double>>& v)
{
    QByteArray x = "<newNumberVector device='" + escaped(device) + "' name='" + escaped(name) + "'>\n";
    for (const auto& [n, value] : v)
        x += "  <oneNumber name='" + escaped(n) + "'>" + numberText(value) + "</oneNumber>\n";
    send(x + "</newNumberVector>\n");
}

void Client::sendSwitches(const QString& device, const QString& name, const std::vector<std::pair<QString, bool>>& v)
{
    QByteArray x = "<newSwitchVector device='" + escaped(device) + "' name='" + escaped(name) + "'>\n";
    for (const auto& [n, on] : v)
        x += "  <oneSwitch name='" + escaped(n) + "'>" + (on ? "On" : "Off") + "</oneSwitch>\n";
    send(x + "</newSwitchVector>\n");
}

void Client::sendTexts(const QString& device, const QString& name, const std::vector<std::pair<QString, QString>>& v)
{
    QByteArray x = "<newTextVector device='" + escaped(device) + "' name='" + escaped(name) + "'>\n";
    for (const auto& [n, text] : v)
        x += "  <oneText name='" + escaped(n) + "'>" + escaped(text) + "</oneText>\n";
    send(x + "</newTextVector>\n");
}

// For a OneOfMany property every element is sent with its state: choosing B among A, B and C sends
// Off, On, Off. For another rule, or a property not yet defined, the chosen element alone is sent
// as On and the others are not mentioned.
void Client::selectSwitch(const QString& device, const QString& name, const QString& element)
{
    std::vector<std::pair<QString, bool>> v;
    if (const Property* p = property(device, name); p && p->rule == u"OneOfMany") {
        for (const Element& e : p->elements)
            v.emplace_back(e.name, e.name == element);
    } else {
        v.emplace_back(element, true);
    }
    sendSwitches(device, name, v);
}

// Returns null when the property is not defined. The pointer leads into props_, so do not hold it
// across pump(), waitFor() or open(), which can remove the entry.
const Property* Client::property(const QString& device, const QString& name) const
{
    const auto it = props_.constFind(key(device, name));
    return it == props_.cend() ? nullptr : &*it;
}

std::vector<const Property*> Client::properties(const QString& device) const
{
    std::vector<const Property*> out;
    for (const Property& p : props_)
        if (p.device == device)
            out.push_back(&p);
    return out;
}

QStringList Client::devices() const
{
    QSet<QString> seen;
    for (const Property& p : props_)
        if (!p.device.isEmpty())  // AstroTrac (INDI 1.9.9) defines blank vectors besides its own once connected
            seen.insert(p.device);
    // A set has no fixed order; sorting gives callers the same list each time.
    QStringList out(seen.begin(), seen.end());
    out.sort();
    return out;
}

// ---------------------------------------------------------------- the stream

void Client::resetReader()
{
    cut_ = Cut::Outside;
    carry_.clear();
    rawBlob_ = QByteArray();
    blobFill_ = 0;
    quadLen_ = 0;
    rawBlobReady_ = false;
    // clear() also removes a reader error, after which no more data would be parsed.
    reader_.clear();
    // INDI sends a row of top-level elements, which is not one XML document. An artificial root
    // that is never closed makes it one, and fixes the depths: 1 for the root, 2 for a vector, 3
    // for its members.
    reader_.addData(QByteArrayLiteral("<indi>"));
    depth_ = 0;
    verb_ = Verb::None;
    inMember_ = false;
}

// Splits the stream at "<oneBLOB" so that megabytes of base64 bypass the XML reader. Pieces may
// end anywhere: cut_ remembers the place in the stream, and carry_ holds the few bytes that cannot
// be judged until more arrive and is put before the next piece.
void Client::feed(const QByteArray& data)
{
    bytesIn_ += data.size();
    static const QByteArray open = QByteArrayLiteral("<oneBLOB"), close = QByteArrayLiteral("</oneBLOB>");
    QByteArray buf = carry_.isEmpty() ? data : carry_ + data;
    carry_.clear();
    qsizetype pos = 0;
    while (pos < buf.size() && link_ != Link::Lost) {
        if (cut_ == Cut::Outside) {
            const qsizetype at = buf.indexOf(open, pos);
            if (at < 0) {
                // Keep a tail that could be the start of "<oneBLOB".
                const qsizetype keep = partialTail(buf, pos, open);
                // The text before a possible tag start is parsed now, so an ordinary update is not
                // delayed until the next piece.
                parse(buf.mid(pos, buf.size() - pos - keep));
                carry_ = buf.right(keep);
                return;
            }
            parse(buf.mid(pos, at - pos));
            pos = at;
            cut_ = Cut::InStartTag;
        } else if (cut_ == Cut::InStartTag) {
            const qsizetype gt = buf.indexOf('>', pos);
            if (gt < 0) {
                // The start tag is held back until its '>' is there. The size limit keeps a tag
                // that never ends from growing carry_ without bound.
                carry_ = buf.mid(pos);
                if (carry_.size() > 4096)
                    lose(QStringLiteral("the server sent data that is not INDI XML (an endless BLOB tag)"));
                return;
            }
            // A tag closed by "/>" has no text and no end tag, so the cutter stays outside.
            const bool empty = gt > pos && buf[gt - 1] == '/';
            beginBlobText();
            // The tag must be parsed before its text is decoded: startMember() sets blobSize_ from
            // it, and decodeBlobText() sizes its first buffer by that.
            parse(buf.mid(pos, gt + 1 - pos));
            pos = gt + 1;
            cut_ = empty ? Cut::Outside : Cut::InBlob;
        } else {
            // The base64 text runs to the first '<', which begins "</oneBLOB>": one pass over
            // the text decodes it and finds its end.
            qsizetype lt = -1;
            if (!decodeBlobText(buf.constData() + pos, buf.size() - pos, &lt))
                return;
            if (lt < 0)
                return;  // all of it decoded: the BLOB goes on in the next piece
            const qsizetype end = pos + lt;
            const QByteArrayView rest = QByteArrayView(buf).sliced(end);
            // With "</one" at the end of a piece, cut_ stays InBlob. The next call then finds '<'
            // at once, decodes nothing more and compares the completed end tag.
            if (rest.size() < close.size() && QByteArrayView(close).startsWith(rest)) {
                carry_ = buf.mid(end);  // the end tag's beginning: the rest comes next
                return;
            }
            if (!rest.startsWith(close)) {
                lose(QStringLiteral("the server sent a BLOB that is not base64"));
                resetReader();
                return;
            }
            if (!endBlobText())
                return;
            // Tells endMember() that the bytes are already in rawBlob_; the reader saw no text for
            // this element.
            rawBlobReady_ = true;
            pos = end;
            cut_ = Cut::Outside;  // "</oneBLOB>" goes to the reader with what follows
        }
    }
}

void Client::parse(const QByteArray& data)
{
    if (data.isEmpty() || link_ == Link::Lost)
        return;
    reader_.addData(data);
    while (!reader_.atEnd()) {
        const QXmlStreamReader::TokenType t = reader_.readNext();
        switch (t) {
        case QXmlStreamReader::StartElement:
            ++depth_;
            if (depth_ == 2)
                startVector();
            else if (depth_ == 3)
                startMember();
            // startMember() can refuse a BLOB and reset the reader, so this loop must not go on
            // with it.
            if (link_ == Link::Lost)
                return;
            break;
        case QXmlStreamReader::EndElement:
            if (depth_ == 3)
                endMember();
            else if (depth_ == 2)
                endVector();
            // Lowered after the handlers, which are chosen by the depth of the element being
            // closed.
            --depth_;
            break;
        case QXmlStreamReader::Characters:
            if (inMember_) {
                // The reader may deliver one value in several parts, so they are joined until
                // endMember().
                memberText_ += reader_.text();
                // Base64 needs 4 characters for 3 bytes, and an eighth of the byte limit is added
                // for line breaks. If kMaxBlob were 3,000,000, the limit would be 1,000,001 * 4 +
                // 375,000 = 4,375,004 characters.
                const qsizetype limit = incoming_.kind == Kind::Blob ? (kMaxBlob / 3 + 1) * 4 + kMaxBlob / 8 : kMaxText;
                if (memberText_.size() > limit) {
                    lose(QStringLiteral("the server sent a value larger than %1 bytes").arg(limit));
                    resetReader();
                    return;
                }
            } else if (verb_ == Verb::Other && depth_ == 2) {
                memberText_ += reader_.text().left(1000);
            }
            break;
        default:
            break;
        }
    }
    // Since the root is never closed, a premature end just means that more data is to come; other
    // errors are real.
    if (reader_.hasError() && reader_.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
        // The text is built first because resetReader() clears the reader's error and line number.
        const QString why = QStringLiteral("the server sent data that is not INDI XML (%1, line %2)")
                                .arg(reader_.errorString())
                                .arg(reader_.lineNumber());
        resetReader();
        lose(why);
    }
}

void Client::startVector()
{
    const QStringView tag = reader_.name();
    const QXmlStreamAttributes a = reader_.attributes();
    incoming_ = Property{};
    incoming_.device = a.value(QLatin1String("device")).toString();
    incoming_.name = a.value(QLatin1String("name")).toString();
    hasState_ = parseState(a.value(QLatin1String("state")), incoming_.state);
    incoming_.message = a.value(QLatin1String("message")).toString();
    memberText_.clear();
    // Unknown tags stay Other: startMember() skips their children and endVector() does nothing
    // with them.
    verb_ = Verb::Other;
    if (tag.startsWith(u"def") && tag.endsWith(u"Vector") && kindOf(tag, 3, incoming_.kind)) {
        verb_ = Verb::Def;
        incoming_.label = a.value(QLatin1String("label")).toString();
        incoming_.group = a.value(QLatin1String("group")).toString();
        incoming_.perm = a.value(QLatin1String("perm")).toString();
        incoming_.rule = a.value(QLatin1String("rule")).toString();
    } else if (tag.startsWith(u"set") && tag.endsWith(u"Vector") && kindOf(tag, 3, incoming_.kind)) {
        // An update carries values, not the label, group, permission or rule; endVector() keeps
        // those from the definition.
        verb_ = Verb::Set;
    } else if (tag == u"delProperty") {
        verb_ = Verb::Del;
    } else if (tag == u"message") {
        verb_ = Verb::Msg;
    } else if (tag == u"pingRequest") {
        // Answered at the start tag. The stream is handled in order, so whatever the server sent
        // before the request has been processed by the time the reply goes out.
        send("<pingReply uid='" + escaped(a.value(QLatin1String("uid")).toString()) + "'/>\n");
    }
}

void Client::startMember()
{
    if (depth_ != 3 || (verb_ != Verb::Def && verb_ != Verb::Set))
        return;
    const QStringView tag = reader_.name();
    if (!(tag.startsWith(u"def") || tag.startsWith(u"one")))
        return;
    const QXmlStreamAttributes a = reader_.attributes();
    member_ = Element{};
    member_.name = a.value(QLatin1String("name")).toString();
    member_.label = a.value(QLatin1String("label")).toString();
    member_.format = a.value(QLatin1String("format")).toString();
    if (incoming_.kind == Kind::Number) {
        // A missing or malformed limit leaves the default of a new Element in place.
        parseIndiNumber(a.value(QLatin1String("min")).toString(), member_.min);
        parseIndiNumber(a.value(QLatin1String("max")).toString(), member_.max);
    }
    // -1 stands for no usable announced size; the first buffer is then sized by the data alone.
    blobSize_ = -1;
    if (incoming_.kind == Kind::Blob) {
        bool ok = false;
        const qint64 size = a.value(QLatin1String("size")).toLongLong(&ok);
        blobSize_ = ok ? size : -1;
        // A BLOB announced larger than any accepted is refused before its data is read: its
        // size (the bytes it holds, decompressed) or its length (the base64 text).
        bool lenOk = false;
        const qint64 len = a.value(QLatin1String("len")).toLongLong(&lenOk);
        if (verb_ == Verb::Set && ((ok && size > kMaxBlob) || (lenOk && len > (kMaxBlob + 2) / 3 * 4 + kMaxBlob / 8))) {
            lose(QStringLiteral("the server announced a BLOB of %1 bytes, more than the %2 accepted")
                     .arg(ok && size > kMaxBlob ? size : len)
                     .arg(kMaxBlob));
            resetReader();
            return;
        }
    }
    memberText_.clear();
    inMember_ = true;
}

void Client::endMember()
{
    if (!inMember_)
        return;
    inMember_ = false;
    if (incoming_.kind == Kind::Blob) {
        if (verb_ == Verb::Set) {
            if (!rawBlobReady_) {
                // A BLOB that reached the reader whole (not cut from the stream): its text.
                const QByteArray text = memberText_.toLatin1();
                beginBlobText();
                if (!decodeBlobText(text.constData(), text.size()) || !endBlobText())
                    return;
            }
            // The bytes are moved, not copied, and the flag is cleared so that the next member
            // cannot take them as its own.
            QByteArray raw = std::move(rawBlob_);
            rawBlob_ = QByteArray();
            rawBlobReady_ = false;
            if (member_.format.endsWith(u".z")) {
                // zlib-compressed content, inflated to at most kMaxBlob bytes.
                QString why;
                // The announced size is that of the decompressed content, so it serves as the hint
                // here. raw is both input and output, which inflateBounded() allows.
                if (!inflateBounded(raw, blobSize_, kMaxBlob, raw, &why)) {
                    messages_.push_back({incoming_.device,
                                         QStringLiteral("The BLOB %1 was dropped: %2.").arg(member_.name.left(80), why),
                                         ++serial_});
                    if (messages_.size() > kMaxMessages)
                        messages_.pop_front();
                    // After a failure raw still holds compressed bytes. Emptied, the element
                    // reaches endVector() without data and onBlob is not called for it.
                    raw.clear();
                }
                // The content is no longer compressed, so ".fits.z" becomes ".fits" for the
                // receiver.
                member_.format.chop(2);
            }
            member_.blob = std::move(raw);
        }
    } else {
        member_.text = memberText_.trimmed();
        // If the text is no number, number keeps the default of a new Element while the text is
        // stored as it came.
        if (incoming_.kind == Kind::Number)
            parseIndiNumber(member_.text, member_.number);
    }
    memberText_.clear();
    incoming_.elements.push_back(std::move(member_));
}

void Client::endVector()
{
    const Verb verb = verb_;
    verb_ = Verb::None;
    // Runs before the property is looked up, so a message attached to an update is kept even when
    // the update itself is ignored below.
    if (verb == Verb::Msg || (!incoming_.message.isEmpty() && (verb == Verb::Def || verb == Verb::Set))) {
        messages_.push_back({incoming_.device, incoming_.message, ++serial_});
        if (messages_.size() > kMaxMessages)
            messages_.pop_front();
    }
    if (verb == Verb::Def) {
        const QString k = key(incoming_.device, incoming_.name);
        // The limit applies to new entries; a property already known can still be defined again
        // when the table is full.
        if (props_.size() >= kMaxProperties && !props_.contains(k)) {
            lose(QStringLiteral("the server defined more than %1 properties").arg(kMaxProperties));
            return;
        }
        ++definitions_;
        Property& p = props_[k];
        // A repeated definition replaces the whole property, including values received since the
        // first one.
        p = std::move(incoming_);
        // serial_ is one counter for messages, definitions, updates and deletions, so their order
        // can be compared. defined keeps the number of the definition while serial moves on with
        // later updates.
        p.serial = ++serial_;
        p.defined = p.serial;
        if (onProperty)
            onProperty(p);
    } else if (verb == Verb::Set) {
        const auto it = props_.find(key(incoming_.device, incoming_.name));
        if (it == props_.end() || it->kind != incoming_.kind)
            return;  // an update of a property never defined is ignored
        Property& p = *it;
        if (hasState_)
            p.state = incoming_.state;
        p.message = incoming_.message;
        p.serial = ++serial_;
        // Members are matched by name. Elements that the update does not mention keep their
        // values, and members that were never defined are dropped.
        for (Element& in : incoming_.elements)
            for (Element& e : p.elements)
                if (e.name == in.name) {
                    if (p.kind == Kind::Blob) {
                        e.blob = std::move(in.blob);
                        e.format = in.format;
                    } else {
                        e.text = in.text;
                        e.number = in.number;
                    }
                    break;
                }
        // Called once the new values are in place and before onBlob; for a BLOB property the data
        // is still in the element at this point.
        if (onProperty)
            onProperty(p);
        if (p.kind == Kind::Blob) {
            for (Element& e : p.elements)
                for (const Element& in : incoming_.elements)
                    if (in.name == e.name) {
                        if (onBlob && !e.blob.isEmpty())  // an empty BLOB announces nothing
                            onBlob(p, e);
                        // Saved by the receiver: not kept twice. A buffer nobody else holds is
                        // kept for the next image, up to a size worth keeping.
                        if (e.blob.isDetached() && e.blob.capacity() <= kSpareBlob)
                            spareBlob_ = std::move(e.blob);
                        e.blob = QByteArray();
                    }
        }
    } else if (verb == Verb::Del) {
        // A deletion without a name removes every property of that device, and onDelete then gets
        // the empty name too.
        if (incoming_.name.isEmpty()) {
            for (auto it = props_.begin(); it != props_.end();)
                it = it->device == incoming_.device ? props_.erase(it) : std::next(it);
        } else {
            props_.remove(key(incoming_.device, incoming_.name));
        }
        ++serial_;
        if (onDelete)
            onDelete(incoming_.device, incoming_.name);
    }
}

void Client::beginBlobText()
{
    rawBlob_ = std::move(spareBlob_);  // its memory, already in use: no fresh pages to fault in
    spareBlob_ = QByteArray();
    // Sets the length to zero but keeps the allocated memory for the next image.
    rawBlob_.resize(0);
    blobFill_ = 0;
    quad_ = 0;
    quadLen_ = 0;
    blobPadded_ = false;
    rawBlobReady_ = false;
}

// Decodes one piece and appends it to rawBlob_. Pieces may split a group of four, so the waiting
// digits stay in quad_ and quadLen_: "TW" leaves 19 << 6 | 22 = 1238, and "Fu" completes it to
// 5071214, the bytes of "Man". With stopAt, a '<' ends the text and its offset is returned;
// without it, '<' is an error. After false the link is lost and the reader reset.
bool Client::decodeBlobText(const char* p, qsizetype n, qsizetype* stopAt)
{
    if (stopAt)
        *stopAt = -1;
    if (n <= 0)
        return true;
    // At most 3 bytes out for every 4 characters in, plus what is waiting in quad_.
    const qsizetype need = blobFill_ + (n + quadLen_) / 4 * 3 + 3;
    if (need > kMaxBlob + 3) {
        lose(QStringLiteral("the server sent a BLOB larger than %1 bytes").arg(kMaxBlob));
        resetReader();
        return false;
    }
    if (need > rawBlob_.size()) {
        // Growing by at least half keeps the number of reallocations small when an image comes in
        // many pieces.
        qsizetype grow = std::max<qsizetype>(need, rawBlob_.size() * 3 / 2);
        // The announced size counts for the first piece alone: with 1,000,000 announced and 1000
        // characters here, need is 753 and grow becomes 1,000,003.
        if (rawBlob_.isEmpty() && blobSize_ > 0)
            grow = std::max<qsizetype>(need, std::min<qint64>(blobSize_, kFirstBuffer) + 3);
        rawBlob_.resize(std::min<qsizetype>(grow, kMaxBlob + 3));
    }
    // Taken after the resize, which may move the buffer.
    char* out = rawBlob_.data() + blobFill_;
    const auto* in = reinterpret_cast<const quint8*>(p);
    const auto* const end = in + n;
    quint32 acc = quad_;
    int len = quadLen_;
    while (in < end) {
        // Whole groups of four digits at a time while nothing else comes.
        if (len == 0 && !blobPadded_) {
            while (end - in >= 4) {
                const quint32 a = kBase64.v[in[0]], b = kBase64.v[in[1]], c = kBase64.v[in[2]], d = kBase64.v[in[3]];
                // Digits fill the low six bits, and the three marker values have bit 6 set, so one
                // comparison of the combined value finds a non-digit among the four. The loop
                // below then takes the characters singly.
                if ((a | b | c | d) >= 64)
                    break;
                const quint32 v = a << 18 | b << 12 | c << 6 | d;
                out[0] = static_cast<char>(v >> 16);
                out[1] = static_cast<char>(v >> 8);
                out[2] = static_cast<char>(v);
                out += 3;
                in += 4;
            }
            if (in == end)
                break;
        }
        const quint8 v = kBase64.v[*in++];
        if (v == kSkip)
            continue;
        if (v == kBad && stopAt && in[-1] == '<') {
            *stopAt = in - 1 - reinterpret_cast<const quint8*>(p);
            break;
        }
        // Once a pad has come, more pads and white space are accepted, but no further digit.
        if (v == kBad || (blobPadded_ && v != kPad)) {
            lose(QStringLiteral("the server sent a BLOB that is not base64"));
            resetReader();
            return false;
        }
        if (v == kPad) {
            // "xx==" gives one byte, "xxx=" two; a pad anywhere else is an error.
            if (!blobPadded_) {
                if (len < 2) {
                    lose(QStringLiteral("the server sent a BLOB that is not base64"));
                    resetReader();
                    return false;
                }
                // "TQ==" leaves 19 << 6 | 16 = 1232, and 1232 >> 4 = 77, the letter M. "TWE="
                // leaves 79236, whose shifts by 10 and 2 give 77 and 97, the letters M and a. The
                // lowest bits are filling and are dropped.
                if (len == 2) {
                    *out++ = static_cast<char>(acc >> 4);
                } else {
                    *out++ = static_cast<char>(acc >> 10);
                    *out++ = static_cast<char>(acc >> 2);
                }
                blobPadded_ = true;
                // Clearing the waiting digits marks the last group as complete, which
                // endBlobText() checks.
                len = 0;
                acc = 0;
            }
            continue;
        }
        acc = acc << 6 | v;
        if (++len == 4) {
            out[0] = static_cast<char>(acc >> 16);
            out[1] = static_cast<char>(acc >> 8);
            out[2] = static_cast<char>(acc);
            out += 3;
            len = 0;
            acc = 0;
        }
    }
    quad_ = acc;
    quadLen_ = len;
    // Counts the bytes really written; rawBlob_ is usually longer until endBlobText() trims it.
    blobFill_ = out - rawBlob_.data();
    return true;
}

bool Client::endBlobText()
{
    // Digits still waiting mean that the text ended inside a group without padding.
    if (quadLen_ != 0) {
        lose(QStringLiteral("the server sent a BLOB that is not base64 (cut short)"));
        resetReader();
        return false;
    }
    // Cuts off the spare room, so the size of the array is the size of the BLOB.
    rawBlob_.truncate(blobFill_);
    return true;
}

} // namespace sl::automation::indi
