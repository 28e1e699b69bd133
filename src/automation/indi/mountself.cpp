#include "automation/indi/mountself.h"

#include "automation/indi/indimount.h"
#include "automation/indi/indiproperties.h"

namespace sl::automation::indi {

using namespace props;

namespace {

QString onElement(const Property* p)
{
    if (!p || p->kind != Kind::Switch)
        return {};
    for (const Element& e : p->elements)
        if (e.on())
            return e.name;
    return {};
}

// A driver's name folded for comparison: "Skywatcher Alt-Az" -> "skywatcheraltaz".
QString folded(QString s)
{
    s = s.toLower();
    s.remove(u'-').remove(u'_').remove(u' ');
    return s;
}

QString typeOfSwitch(const QString& on)
{
    const QString n = folded(on);
    if (n.isEmpty())
        return {};
    if (n.contains(u"altaz") || n == u"mountaz")
        return QStringLiteral("altaz");
    if (n.contains(u"gem") || n.contains(u"eq") || n.contains(u"singlearm") || n.contains(u"fork"))
        return QStringLiteral("equatorial");
    return {};
}

} // namespace

MountSelf mountSelfOf(const std::function<const Property*(const QString& name)>& property)
{
    MountSelf m;
    const Property* pier = property(kPierSide);
    if (pier && pier->state != State::Alert) {
        const QString on = onElement(pier);
        if (on == u"PIER_EAST")
            m.pierSide = QStringLiteral("East");
        else if (on == u"PIER_WEST")
            m.pierSide = QStringLiteral("West");
    }
    for (const QString& name : {QStringLiteral("TELESCOPE_MOUNT_TYPE"), QStringLiteral("MOUNT_TYPE")}) {
        m.type = typeOfSwitch(onElement(property(name)));
        if (!m.type.isEmpty())
            return m;
    }
    if (const Property* info = property(kDriverInfo))
        for (const QString& name : {QStringLiteral("DRIVER_EXEC"), QStringLiteral("DRIVER_NAME")})
            if (const Element* e = info->element(name); e && folded(e->text).contains(u"altaz")) {
                m.type = QStringLiteral("altaz");
                return m;
            }
    const Property* head = property(QStringLiteral("MOUNTINFORMATION"));
    const Element* headType = head ? head->element(QStringLiteral("MOUNT_TYPE")) : nullptr;
    if (!m.pierSide.isEmpty() || (headType && !headType->text.trimmed().isEmpty()))
        m.type = QStringLiteral("equatorial");
    return m;
}

MountSelf MountPart::self()
{
    if (!up_)
        Link::fail(code::NotConnected, QStringLiteral("The telescope is not connected."));
    link_.ready();
    link_.client().pump(0);
    return mountSelfOf([&](const QString& name) { return link_.client().property(device(), name); });
}

} // namespace sl::automation::indi
