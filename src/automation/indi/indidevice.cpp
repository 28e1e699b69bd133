/*
 * Reads the client's stored properties and messages and, for a switch, sends one request. Nothing
 * here reads from the link, so a result is as recent as the caller's last pump of the client.
 */
#include "automation/indi/indidevice.h"

namespace sl::automation::indi {

double numberOf(const Property& p, const QString& element, double def)
{
    const Element* e = p.element(element);
    return e ? e->number : def;
}

double numberOf(const Property* p, const QString& element, double def) { return p ? numberOf(*p, element, def) : def; }

bool isConnected(const Property* connection)
{
    // CONNECT can be On while the driver is still Busy connecting; the Ok state is what tells the
    // two apart.
    const Element* on = connection ? connection->element(QStringLiteral("CONNECT")) : nullptr;
    return on && on->on() && connection->state == State::Ok;
}

bool deviceConnected(const Client& c, const QString& device)
{
    return isConnected(c.property(device, QStringLiteral("CONNECTION")));
}

QString lastMessage(const Client& c, const QString& device)
{
    const auto& m = c.messages();
    for (auto it = m.rbegin(); it != m.rend(); ++it)
        if (it->device == device)
            return it->text;
    return {};
}

QString saidBy(const Client& c, const Property& p) { return p.message.isEmpty() ? lastMessage(c, p.device) : p.message; }

const Property* answerTo(const Client& c, const QString& device, const QString& name, quint64 sent, bool busyAnswers)
{
    const Property* p = c.property(device, name);
    // An update from before the request does not count. Anything but Busy does, a refusal
    // included, so the caller still has to look at the state.
    return p && p->updatedSince(sent) && (busyAnswers || p->state != State::Busy) ? p : nullptr;
}

sky::Site siteOf(const Property& geo)
{
    sky::Site s;
    s.latitude = numberOf(geo, QStringLiteral("LAT"));
    double lon = numberOf(geo, QStringLiteral("LONG"));
    // 350 becomes -10, while 180 itself stays.
    if (lon > 180)
        lon -= 360;  // INDI gives 0 to 360 east
    s.longitude = lon;
    s.height = numberOf(geo, QStringLiteral("ELEV"));
    return s;
}

void chooseSwitch(Client& c, const QString& device, const QString& name, const QString& element)
{
    if (const Property* p = c.property(device, name)) {
        const Element* e = p->element(element);
        // An unknown element or one already On sends nothing; the change is not waited for.
        if (e && !e->on())
            c.selectSwitch(device, name, element);
    }
}

} // namespace sl::automation::indi
