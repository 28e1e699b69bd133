// What a mount's driver says of itself, from the properties INDI 1.9.9's drivers define: the
// telescope simulator and EQMod (TELESCOPE_PIER_SIDE; EQMod's MOUNTINFORMATION), AstroTrac
// (MOUNT_TYPE), an alt-azimuth driver that names itself so, and a mount that says nothing.
#include <QtTest>
#include <map>

#include "automation/indi/mountself.h"

using namespace sl::automation::indi;

namespace {

using Props = std::map<QString, Property>;

// Makes a switch property with one element per name, in the given order. The element whose name
// equals the on argument reads "On" and the others "Off", so an argument that matches none leaves
// the whole switch off.
Property switches(const QString& name, const QStringList& elements, const QString& on, State state = State::Ok)
{
    Property p;
    p.name = name;
    p.kind = Kind::Switch;
    p.state = state;
    for (const QString& e : elements) {
        Element el;
        el.name = e;
        el.text = e == on ? QStringLiteral("On") : QStringLiteral("Off");
        p.elements.push_back(el);
    }
    return p;
}

// A text property with a single element. It sets no state, so the state is whatever Property
// starts with.
Property texts(const QString& name, const QString& element, const QString& text)
{
    Property p;
    p.name = name;
    p.kind = Kind::Text;
    Element el;
    el.name = element;
    el.text = text;
    p.elements.push_back(el);
    return p;
}

const QStringList kSides{QStringLiteral("PIER_WEST"), QStringLiteral("PIER_EAST")};

} // namespace

// Lets QTest carry a Props value through addColumn and QFETCH. The macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Props)

class TestMountSelf : public QObject {
    Q_OBJECT
private slots:
    void fromTheDriversProperties_data()
    {
        QTest::addColumn<Props>("props");
        QTest::addColumn<QString>("pierSide");
        QTest::addColumn<QString>("type");
        const auto pier = [](const QString& on, State s = State::Ok) {
            return switches(QStringLiteral("TELESCOPE_PIER_SIDE"), kSides, on, s);
        };
        QTest::newRow("telescope simulator, east") << Props{{"TELESCOPE_PIER_SIDE", pier("PIER_EAST")}} << "East" << "equatorial";
        // The first row expects "equatorial" from the pier side alone; here the mount's own text
        // stands beside it and must not change that.
        QTest::newRow("EQMod, west") << Props{{"TELESCOPE_PIER_SIDE", pier("PIER_WEST")},
                                              {"MOUNTINFORMATION", texts("MOUNTINFORMATION", "MOUNT_TYPE", "EQ6")}}
                                     << "West" << "equatorial";
        // AstroTrac before its first slew: neither side on, its head a German one.
        QTest::newRow("AstroTrac, no side yet")
            << Props{{"TELESCOPE_PIER_SIDE", pier("")},
                     {"MOUNT_TYPE", switches("MOUNT_TYPE", {"MOUNT_GEM", "MOUNT_SINGLE_ARM"}, "MOUNT_GEM")}}
            << "" << "equatorial";
        // Both kinds are listed as elements, so the type has to come from the one that is On, not
        // from the names present.
        QTest::newRow("mount type alt-azimuth")
            << Props{{"TELESCOPE_MOUNT_TYPE", switches("TELESCOPE_MOUNT_TYPE", {"MOUNT_ALTAZ", "MOUNT_EQ_GEM"}, "MOUNT_ALTAZ")}}
            << "" << "altaz";
        QTest::newRow("alt-azimuth driver") << Props{{"DRIVER_INFO", texts("DRIVER_INFO", "DRIVER_EXEC", "indi_skywatcherAltAzMount")}}
                                            << "" << "altaz";
        // PIER_WEST is On here, yet a property in alert must count for nothing: neither the side
        // nor the equatorial type may be drawn from it.
        QTest::newRow("side in alert") << Props{{"TELESCOPE_PIER_SIDE", pier("PIER_WEST", State::Alert)}} << "" << "";
        // Guards against a default type: a driver name without a hint has to leave both answers
        // empty.
        QTest::newRow("says nothing") << Props{{"DRIVER_INFO", texts("DRIVER_INFO", "DRIVER_EXEC", "indi_lx200generic")}} << ""
                                      << "";
    }
    void fromTheDriversProperties()
    {
        QFETCH(Props, props);
        QFETCH(QString, pierSide);
        QFETCH(QString, type);
        // The lookup returns a pointer into props, or null for a property the mount does not
        // define. Props outlives the call, so the pointers hold while mountSelfOf runs.
        const MountSelf m = mountSelfOf([&](const QString& name) -> const Property* {
            const auto it = props.find(name);
            return it == props.end() ? nullptr : &it->second;
        });
        QCOMPARE(m.pierSide, pierSide);
        QCOMPARE(m.type, type);
    }
};

QTEST_GUILESS_MAIN(TestMountSelf)
#include "test_mountself.moc"
