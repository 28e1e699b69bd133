#pragma once
// An INDI server played by the test itself, on the test's own thread: the client's transport is a
// scripted stream. The server answers getProperties with its definitions and every request with
// what the test's answer function gives (by default: the request echoed as an update, state Ok).
// Nothing runs on a thread of its own and no socket is opened, and time is the server's own
// clock, which a wait of the client moves on at once: a test of the backend's link and devices
// takes milliseconds, its timeouts included.
#include <QTimeZone>
#include <QXmlStreamReader>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "automation/indi/indiclient.h"
#include "core/error.h"

namespace sl::test {

// The error a call throws; number 0 when it throws none.
template <typename F>
sl::Error thrown(F&& f)
{
    try {
        f();
    } catch (const sl::Error& e) {
        return e;
    }
    return sl::Error(0, "");
}

// A FITS image of 4 x 4 bytes, as base64.
inline QByteArray tinyFitsBase64()
{
    QByteArray h;
    for (const char* card : {"SIMPLE  =                    T", "BITPIX  =                    8", "NAXIS   =                    2",
                             "NAXIS1  =                    4", "NAXIS2  =                    4", "END"})
        h += QByteArray(card).leftJustified(80, ' ');
    h = h.leftJustified(2880, ' ');
    h += QByteArray(2880, '\0');
    return h.toBase64();
}

// One request of the client: its element ("newNumberVector", "getProperties", "enableBLOB"),
// device, property name and the members it names with their texts.
struct IndiRequest {
    QString verb, device, name;
    std::map<QString, QString> members;
    QString member(const char* n) const
    {
        const auto it = members.find(QString::fromLatin1(n));
        return it == members.end() ? QString() : it->second;
    }
    bool is(const char* d, const char* n) const { return device == QLatin1String(d) && name == QLatin1String(n); }
};

// The definition of a property: kind "Number", "Switch", "Text", "Light" or "BLOB"; members as
// name=value pairs.
inline QByteArray indiDef(const char* device, const char* kind, const char* name,
                          const std::vector<std::pair<const char*, QByteArray>>& members, const char* state = "Ok",
                          const char* rule = "OneOfMany")
{
    QByteArray x = QByteArray("<def") + kind + "Vector device='" + device + "' name='" + name + "' state='" + state
                   + "' perm='rw' rule='" + rule + "'>";
    for (const auto& [n, v] : members)
        x += QByteArray("<def") + kind + " name='" + n + "'>" + v + "</def" + kind + ">";
    return x + "</def" + kind + "Vector>\n";
}

// An update of a property.
inline QByteArray indiSet(const char* device, const char* kind, const char* name,
                          const std::vector<std::pair<const char*, QByteArray>>& members, const char* state = "Ok",
                          const QByteArray& message = {})
{
    QByteArray x = QByteArray("<set") + kind + "Vector device='" + device + "' name='" + name + "' state='" + state + "'";
    if (!message.isEmpty())
        x += " message='" + message + "'";
    x += ">";
    for (const auto& [n, v] : members)
        x += QByteArray("<one") + kind + " name='" + n + "'>" + v + "</one" + kind + ">";
    return x + "</set" + kind + "Vector>\n";
}

// A connected mount "Mount" at latitude 50, tracking off, unparked, that can sync.
inline QByteArray mountDefinitions(double ra = 3, double dec = 40)
{
    return indiDef("Mount", "Switch", "CONNECTION", {{"CONNECT", "On"}, {"DISCONNECT", "Off"}})
           + indiDef("Mount", "Number", "EQUATORIAL_EOD_COORD", {{"RA", QByteArray::number(ra)}, {"DEC", QByteArray::number(dec)}})
           + indiDef("Mount", "Number", "GEOGRAPHIC_COORD", {{"LAT", "50"}, {"LONG", "10"}, {"ELEV", "100"}})
           + indiDef("Mount", "Switch", "TELESCOPE_TRACK_STATE", {{"TRACK_ON", "Off"}, {"TRACK_OFF", "On"}}, "Idle")
           + indiDef("Mount", "Switch", "TELESCOPE_PARK", {{"PARK", "Off"}, {"UNPARK", "On"}})
           + indiDef("Mount", "Switch", "ON_COORD_SET", {{"TRACK", "On"}, {"SLEW", "Off"}, {"SYNC", "Off"}})
           + indiDef("Mount", "Switch", "TELESCOPE_ABORT_MOTION", {{"ABORT", "Off"}}, "Idle", "AtMostOne");
}

// A connected camera "Cam" of 640 x 480 pixels that sends its images as BLOBs.
inline QByteArray cameraDefinitions()
{
    return indiDef("Cam", "Switch", "CONNECTION", {{"CONNECT", "On"}, {"DISCONNECT", "Off"}})
           + indiDef("Cam", "Number", "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", "1"}}, "Idle")
           + indiDef("Cam", "Number", "CCD_INFO", {{"CCD_MAX_X", "640"}, {"CCD_MAX_Y", "480"}})
           + indiDef("Cam", "Number", "CCD_BINNING", {{"HOR_BIN", "1"}, {"VER_BIN", "1"}})
           + indiDef("Cam", "Number", "CCD_FRAME", {{"X", "0"}, {"Y", "0"}, {"WIDTH", "640"}, {"HEIGHT", "480"}})
           + indiDef("Cam", "BLOB", "CCD1", {{"CCD1", ""}}, "Idle");
}

// A clock that moves only when someone waits on it.
class ScriptedClock final : public automation::indi::Clock {
public:
    qint64 now = 0;
    qint64 monotonicMs() override { return now; }
    QDateTime utc() override { return QDateTime(QDate(2026, 12, 18), QTime(22, 0), Qt::UTC).addMSecs(now); }
    void sleepMs(int ms) override { now += std::max(ms, 0); }
};

class ScriptedServer {
public:
    ScriptedClock clock;
    QByteArray definitions;  // sent whole for every getProperties
    // What the server sends for a request; by default the request as an update, state Ok.
    std::function<QByteArray(const IndiRequest&)> answer;
    // Called at every wait of the client for data (about every poll): the server's own reports.
    std::function<void()> everyWait;
    bool refuse = false;   // connections are refused
    bool silent = false;   // connections are accepted and nothing is ever sent
    std::vector<IndiRequest> requests;
    int connections = 0;

    // Sends bytes to the client (read at its next poll).
    void send(const QByteArray& data)
    {
        if (link_)
            link_->in += data;
    }
    // Ends the connection now, as a server that stopped.
    void drop()
    {
        if (Link* l = link_) {
            l->open = false;
            l->in.clear();
            if (l->lost)
                l->lost(QStringLiteral("the server closed the connection"));
        }
    }
    int count(const char* device, const char* name) const
    {
        int n = 0;
        for (const IndiRequest& r : requests)
            n += r.is(device, name) ? 1 : 0;
        return n;
    }
    const IndiRequest* last(const char* device, const char* name) const
    {
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->is(device, name))
                return &*it;
        return nullptr;
    }

    // For SessionWiring::transport and Client's constructor.
    std::function<std::unique_ptr<automation::indi::Transport>()> maker()
    {
        return [this] { return std::make_unique<Link>(*this); };
    }

private:
    class Link final : public automation::indi::Transport {
    public:
        explicit Link(ScriptedServer& s) : s_(s) {}
        ~Link() override
        {
            if (s_.link_ == this)
                s_.link_ = nullptr;
        }
        void connectTo(const QString&, quint16) override {}
        bool waitConnected(int) override
        {
            if (s_.refuse) {
                if (lost)
                    lost(QStringLiteral("Connection refused"));
                return false;
            }
            if (!open) {
                open = true;
                s_.link_ = this;
                ++s_.connections;
            }
            return true;
        }
        bool isOpen() const override { return open; }
        qint64 bytesAvailable() const override { return in.size(); }
        qint64 read(char* into, qint64 most) override
        {
            const qint64 n = std::min<qint64>(most, in.size());
            memcpy(into, in.constData(), static_cast<size_t>(n));
            in.remove(0, n);
            return n;
        }
        bool waitReadable(int ms) override
        {
            if (s_.everyWait && s_.link_ == this)
                s_.everyWait();
            if (in.isEmpty() && open)
                s_.clock.sleepMs(ms);
            return !in.isEmpty();
        }
        void write(const QByteArray& data) override
        {
            if (!open || s_.silent)
                return;
            QXmlStreamReader r(data);
            IndiRequest q;
            QString member;
            while (!r.atEnd()) {
                const auto t = r.readNext();
                if (t == QXmlStreamReader::StartElement && q.verb.isEmpty()) {
                    q.verb = r.name().toString();
                    q.device = r.attributes().value(QLatin1String("device")).toString();
                    q.name = r.attributes().value(QLatin1String("name")).toString();
                } else if (t == QXmlStreamReader::StartElement) {
                    member = r.attributes().value(QLatin1String("name")).toString();
                    q.members[member] = r.readElementText().trimmed();
                }
            }
            s_.requests.push_back(q);
            if (q.verb == u"getProperties") {
                in += s_.definitions;
                return;
            }
            if (!q.verb.startsWith(u"new"))
                return;
            if (s_.answer) {
                in += s_.answer(q);
                return;
            }
            in += echo(q);
        }
        QString errorString() const override { return QStringLiteral("the scripted server ended the connection"); }

        bool open = false;
        QByteArray in;

    private:
        ScriptedServer& s_;
    };

public:
    // A request echoed as an update of its property, state Ok.
    static QByteArray echo(const IndiRequest& q, const char* state = "Ok")
    {
        const QByteArray kind = q.verb.mid(3, q.verb.size() - 9).toLatin1();  // newNumberVector: Number
        QByteArray x = "<set" + kind + "Vector device='" + q.device.toLatin1() + "' name='" + q.name.toLatin1() + "' state='" + state + "'>";
        for (const auto& [n, v] : q.members)
            x += "<one" + kind + " name='" + n.toLatin1() + "'>" + v.toLatin1() + "</one" + kind + ">";
        return x + "</set" + kind + "Vector>\n";
    }

private:
    Link* link_ = nullptr;
};

} // namespace sl::test
