// Start-up's restore of the stored settings and folders, and shut-down's two values. Faults
// guarded against: a fallback that uses the read default instead of its own ("1.24" for the image
// scale, "5" for the tolerance), a bin mode accepted with a capital X, the version 6 choice
// lost, a run flag left set, a folder not created or its stored text rewritten, a bad stored
// value that crashes start-up.
#include <QtTest>

#include "engine/engine.h"
#include "engine/startup.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "limits/limits.h"
#include "enginerig.h"
#include "settings/keys.h"

using namespace sl;
using namespace sl::test;

namespace {

struct StartRig : EngineRig {
    PointList points;
    LimitTable limits;
    Engine engine{env, points, limits, fake};
    QTemporaryDir appdata;

    StartRig()
    {
        qputenv("appdata", QDir::toNativeSeparators(appdata.path()).toLocal8Bit());
        st.trapErrors = false;
        st.pauseFlag = true;
        st.closingFlag = true;
    }
    ~StartRig() { qunsetenv("appdata"); }
    void put(const QString& key, const QString& value) { env.store.write(keys::kApp, keys::kResume, key, value); }
    QString journal() const { return QDir::toNativeSeparators(appdata.path() + QStringLiteral("/Starloom/")); }
};

QString subframe(const LiveSettings& l)
{
    return QString(l.optHalf ? "half" : "") + (l.optQtr ? "qtr" : "") + (l.optCust ? "cust" : "") + (l.optHalf || l.optQtr || l.optCust ? "" : "none");
}

// The values a row of the fallback table looks at, by name.
QString field(const Env& env, const QString& name)
{
    const LiveSettings& l = env.live;
    const RunState& s = env.st;
    if (name == "scale") return l.imageScale;
    if (name == "tolerance") return l.northAngleLimit + "|" + num::text(s.northAngleTolerance);
    if (name == "bin") return l.binMode;
    if (name == "version") return s.skyVersion;
    if (name == "minStars") return l.numStars + "|" + s.minStars;
    if (name == "maxStars") return l.maxStars + "|" + s.maxStars;
    if (name == "passes") return l.passes;
    if (name == "exposure") return l.exposure;
    if (name == "cancel") return l.cancelTime;
    if (name == "autoDark") return QString::number(l.autoDark);
    if (name == "starsActive") return QString::number(l.numStarsActive) + "|" + QString::number(s.minStarsActive);
    if (name == "subframe") return subframe(l);
    if (name == "confirm") return QString::number(l.confirmOn) + "|" + (s.confirmMode ? "true" : "false");
    if (name == "clearance") return l.meridianClearance;
    if (name == "slewTimeout") return l.slewTimeout;
    if (name == "exposureMargin") return l.exposureMargin;
    return QStringLiteral("?");
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void emptyStore()
    {
        StartRig rig;
        QCOMPARE(startUp(rig.engine), QStringList());
        const LiveSettings& l = rig.env.live;
        QCOMPARE((QStringList{l.numStars, l.maxStars, l.northAngle, l.northAngleLimit, l.passes, l.maxErrors, l.settleTime,
                              l.imageScale, l.meridianClearance, l.cancelTime, l.exposure, l.binMode, l.slewTimeout,
                              l.exposureMargin}),
                 (QStringList{"10", "200", "0", "3", "3", "0", "0", "1.77", "5", "0600", "10", "1x1", "300", "120"}));
        QCOMPARE((QList<int>{l.numStarsActive, l.maxStarsActive, l.naActive, l.confirmOn, l.allowSubFrames, l.autoDark}),
                 (QList<int>{0, 0, 0, 0, 0, 1}));
        QCOMPARE(subframe(l), QStringLiteral("half"));
        QCOMPARE(l.filters, QStringList{"Default"});
        QCOMPARE(rig.st.skyVersion, QStringLiteral("5"));
        QCOMPARE(rig.st.minStars, QStringLiteral("10"));
        QCOMPARE(rig.st.maxStars, QStringLiteral("200"));
        QCOMPARE(rig.st.northAngleTolerance, 3.0);
        QVERIFY(rig.st.trapErrors);
        QVERIFY(!rig.st.pauseFlag);
        QVERIFY(!rig.st.closingFlag);
        QVERIFY(rig.limits.limitsLoaded);
        QVERIFY(rig.limits.limitsActive);
        QCOMPARE((QStringList{rig.st.logFolder, rig.st.csvFolder, rig.st.unmappedFolder}),
                 (QStringList{rig.journal(), rig.journal(), rig.journal()}));
        QVERIFY(folderExists(rig.journal()));
        QVERIFY(!rig.store.contains(keys::kApp, keys::kResume, "myLogPath"));
    }

    void storedValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("scale not a number: 1.24") << "myScale" << "abc" << "scale" << "1.24";
        QTest::newRow("scale kept") << "myScale" << "2.5" << "scale" << "2.5";
        QTest::newRow("tolerance not a number: 5") << "myNorthAngleLimit" << "abc" << "tolerance" << "5|5";
        QTest::newRow("bin 1X1") << "myBin" << "1X1" << "bin" << "1x1";
        QTest::newRow("bin x1") << "myBin" << "x1" << "bin" << "1x1";
        QTest::newRow("bin 3x3 kept") << "myBin" << "3x3" << "bin" << "3x3";
        QTest::newRow("version 6") << "targetVersion" << "6" << "version" << "6";
        QTest::newRow("min stars not a number") << "txtNumStars" << "many" << "minStars" << "10|10";
        QTest::newRow("min stars whole value") << "txtNumStars" << "12.5" << "minStars" << "12.5|12";
        QTest::newRow("max stars not a number") << "txtMaxStars" << "" << "maxStars" << "200|200";
        QTest::newRow("passes not a number") << "myRetries" << "x" << "passes" << "3";
        QTest::newRow("exposure not a number") << "myExposure" << "long" << "exposure" << "10";
        QTest::newRow("exposure fraction, halves to even") << "myExposure" << "2.5" << "exposure" << "2";
        QTest::newRow("exposure above the bar") << "myExposure" << "500" << "exposure" << "300";
        QTest::newRow("exposure below the bar") << "myExposure" << "0" << "exposure" << "1";
        QTest::newRow("cancel time untested") << "CancelTime" << "late" << "cancel" << "late";
        QTest::newRow("autodark not a number") << "chkAutoDark" << "yes" << "autoDark" << "1";
        QTest::newRow("stars active") << "chkNumStarsActive" << "1" << "starsActive" << "1|1";
        QTest::newRow("no subframe option") << "optHalf" << "False" << "subframe" << "none";
        QTest::newRow("quarter") << "optQtr" << "True" << "subframe" << "qtr";
        QTest::newRow("confirm on") << "confirmMode" << "1" << "confirm" << "1|true";
        QTest::newRow("clearance not a number") << "myMeridianClearance" << "wide" << "clearance" << "5";
        QTest::newRow("slew timeout kept") << "mySlewTimeout" << "600" << "slewTimeout" << "600";
        QTest::newRow("slew timeout not a number: 300") << "mySlewTimeout" << "long" << "slewTimeout" << "300";
        QTest::newRow("exposure margin not a number: 120") << "myExposureMargin" << "" << "exposureMargin" << "120";
    }
    void storedValues()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        StartRig rig;
        rig.put(key, stored);
        startUp(rig.engine);
        QCOMPARE(::field(rig.env, field), expected);
    }

    // The image scale's read default and fallback go into the field in the regional form, so
    // that they read as 1.77 and 1.24 (under de_DE "1.77" read as 177 and no image solved); a
    // stored value in the plain form shows in the region's form, one in a region's form as stored.
    void regionalScale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("stored");  // null: nothing stored
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("value");
        const QString fa = QStringLiteral("fa_IR");
        const QChar faPoint(0x066B);
        QTest::newRow("C default") << "C" << QString() << "1.77" << 1.77;
        QTest::newRow("de default") << "de_DE" << QString() << "1,77" << 1.77;
        QTest::newRow("fa default") << fa << QString() << QStringLiteral("1") + faPoint + QStringLiteral("77") << 1.77;
        QTest::newRow("de fallback") << "de_DE" << "abc" << "1,24" << 1.24;
        QTest::newRow("fa fallback") << fa << "abc" << QStringLiteral("1") + faPoint + QStringLiteral("24") << 1.24;
        QTest::newRow("de stored kept") << "de_DE" << "2,5" << "2,5" << 2.5;
        QTest::newRow("de stored grouped kept") << "de_DE" << "1.000,5" << "1.000,5" << 1000.5;
        // Numbers are stored in the plain form and read in it first, so a value stored in one
        // region reads the same in another; a comma stored by an older version under de_DE is
        // no number under C.
        QTest::newRow("de stored plain form") << "de_DE" << "1.77" << "1,77" << 1.77;
        QTest::newRow("fa stored plain form") << fa << "2.5" << QStringLiteral("2") + faPoint + QStringLiteral("5") << 2.5;
        QTest::newRow("C stored comma") << "C" << "2,5" << "1.24" << 1.24;
    }
    void regionalScale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, stored);
        QFETCH(QString, field);
        QFETCH(double, value);
        QLocale::setDefault(QLocale(locale));
        StartRig rig;
        if (!stored.isNull())
            rig.put(QStringLiteral("myScale"), stored);
        startUp(rig.engine);
        QCOMPARE(rig.env.live.imageScale, field);
        QCOMPARE(num::toDouble(rig.env.live.imageScale), value);
    }

    // A missing folder is created and its stored text kept; one that cannot be created is
    // reported and start-up goes on.
    void folders()
    {
        StartRig rig;
        const QString logs = QDir::toNativeSeparators(rig.appdata.path() + "/logs");
        const QString csv = QDir::toNativeSeparators(rig.appdata.path() + "/no/such/csv");
        const QString unmapped = QDir::toNativeSeparators(rig.appdata.path() + "/");
        rig.put("myLogPath", logs);
        rig.put("myCSVPath", csv);
        rig.put("myUnmappedPath", unmapped);
        const QStringList problems = startUp(rig.engine);
        QCOMPARE(problems.size(), 1);
        QVERIFY(problems[0].contains(csv));
        QVERIFY(folderExists(logs));
        QCOMPARE(rig.st.logFolder, logs + QDir::separator());
        QCOMPARE(rig.st.csvFolder, csv + QDir::separator());
        QCOMPARE(rig.st.unmappedFolder, unmapped);
        QCOMPARE(keys::read(rig.env.store, keys::myLogPath), logs);
        QVERIFY(rig.st.trapErrors);
    }

    // A stored limit value that cannot be read: start-up says so (step and error), uses the line
    // without it, and leaves the stored limits as the user left them; the next line the user
    // stores replaces them.
    void damagedLimits_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("reported");  // the load's failure text
        QTest::newRow("a point's altitude") << "alt-100" << "Getting alt registry values for index 100\r\nError #: 13 - Type mismatch";
        QTest::newRow("a point's azimuth") << "az-100" << "Getting az registry values for index 100\r\nError #: 13 - Type mismatch";
        QTest::newRow("the start point's index") << "index-0" << "Getting index-0 registry value.\r\nError #: 13 - Type mismatch";
        QTest::newRow("the end point's altitude") << "alt-359" << "Getting alt-359 registry value.\r\nError #: 13 - Type mismatch";
        QTest::newRow("an azimuth limit") << "azHighLimit" << "Setting limits.\r\nError #: 13 - Type mismatch";
    }
    void damagedLimits()
    {
        QFETCH(QString, key);
        QFETCH(QString, reported);
        StartRig rig;
        auto putLimit = [&](const QString& k, const QString& v) { rig.env.store.write(keys::kApp, keys::kLimits, k, v); };
        putLimit("index-100", "3");
        putLimit("alt-100", "40");
        putLimit("az-100", "100");
        putLimit("alt-0", "20");
        putLimit("alt-359", "20");
        putLimit(key, "abc");
        const QStringList problems = startUp(rig.engine);
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems[0].contains(reported), qPrintable(problems[0]));
        QVERIFY(rig.limits.keepStoredLine);
        QVERIFY(rig.limits.limitsLoaded && rig.limits.limitsActive);
        // Nothing of the stored line was written over.
        QCOMPARE(rig.env.store.read(keys::kApp, keys::kLimits, key, {}), QStringLiteral("abc"));
        QCOMPARE(rig.env.store.read(keys::kApp, keys::kLimits, "index-100", {}), QStringLiteral("3"));
        QVERIFY(!rig.store.contains(keys::kApp, keys::kLimits, "alt-50"));
        // A line the user stores replaces it.
        rig.limits.keepStoredLine = false;
        loadLimits(rig.env, rig.limits);
        QVERIFY(rig.env.store.read(keys::kApp, keys::kLimits, key, {}) != QStringLiteral("abc"));
        QVERIFY(rig.store.contains(keys::kApp, keys::kLimits, "alt-50"));
    }

    // Settings that cannot be read at all: the limits are unknown, and start-up says so.
    void unreadableSettings()
    {
        StartRig rig;
        rig.store.unreadable = true;
        const QStringList problems = startUp(rig.engine);
        QVERIFY(rig.limits.limitsUnknown);
        QCOMPARE(problems, QStringList{kLimitsUnknown});
        StartRig fine;
        QCOMPARE(startUp(fine.engine), QStringList());
        QVERIFY(!fine.limits.limitsUnknown && !fine.limits.keepStoredLine);
    }

    void shutDown_data()
    {
        QTest::addColumn<QString>("exposure");
        QTest::addColumn<QString>("bin");
        QTest::addColumn<QString>("storedExposure");
        QTest::addColumn<QString>("storedBin");
        QTest::newRow("kept") << "25" << "2x2" << "25" << "2x2";
        QTest::newRow("replaced") << "abc" << "1X1" << "10" << "1x1";
        QTest::newRow("empty") << "" << "" << "10" << "1x1";
    }
    void shutDown()
    {
        QFETCH(QString, exposure);
        QFETCH(QString, bin);
        QFETCH(QString, storedExposure);
        QFETCH(QString, storedBin);
        StartRig rig;
        rig.env.live.exposure = exposure;
        rig.env.live.binMode = bin;
        storeMainWindowValues(rig.env);
        QCOMPARE(keys::read(rig.env.store, keys::myExposure), storedExposure);
        QCOMPARE(keys::read(rig.env.store, keys::myBin), storedBin);
        QCOMPARE(rig.env.live.exposure, storedExposure);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
