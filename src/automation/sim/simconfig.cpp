#include "automation/sim/simconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "core/error.h"
#include "core/paths.h"

namespace sl::automation::sim {

namespace {

constexpr std::int32_t kConfigError = 5;  // "Invalid procedure call or argument"

struct Reader {
    QString source;
    int line = 0;
    QString key;

    [[noreturn]] void fail(const QString& what) const
    {
        QString msg = QStringLiteral("Simulator configuration %1").arg(source);
        if (line > 0)
            msg += QStringLiteral(", line %1").arg(line);
        if (!key.isEmpty())
            msg += QStringLiteral(", key '%1'").arg(key);
        throw Error(kConfigError, (msg + QStringLiteral(": ") + what).toStdString());
    }

    // Numbers in the file are written with a point, whatever the regional settings.
    double number(const QString& v, double lo, double hi) const
    {
        bool ok = false;
        const double d = QLocale::c().toDouble(v, &ok);
        if (!ok || !std::isfinite(d))
            fail(QStringLiteral("'%1' is not a number").arg(v));
        if (d < lo || d > hi)
            fail(QStringLiteral("%1 is out of range (%2 to %3)").arg(v).arg(lo).arg(hi));
        return d;
    }
    int whole(const QString& v, int lo, int hi) const
    {
        bool ok = false;
        const qlonglong n = QLocale::c().toLongLong(v, &ok);
        if (!ok)
            fail(QStringLiteral("'%1' is not a whole number").arg(v));
        if (n < lo || n > hi)
            fail(QStringLiteral("%1 is out of range (%2 to %3)").arg(v).arg(lo).arg(hi));
        return static_cast<int>(n);
    }
    bool boolean(const QString& v) const
    {
        const QString s = v.toLower();
        if (s == u"1" || s == u"true" || s == u"yes" || s == u"on")
            return true;
        if (s == u"0" || s == u"false" || s == u"no" || s == u"off")
            return false;
        fail(QStringLiteral("'%1' is not true or false").arg(v));
    }
    QStringList list(const QString& v) const
    {
        QStringList out;
        for (const QString& part : v.split(u','))
            if (!part.trimmed().isEmpty())
                out << part.trimmed();
        return out;
    }
    QStringList devices(const QString& v, const QStringList& allowed) const
    {
        QStringList out = list(v);
        for (QString& d : out) {
            d = d.toLower();
            if (!allowed.contains(d))
                fail(QStringLiteral("'%1' is none of %2").arg(d, allowed.join(QStringLiteral(", "))));
        }
        return out;
    }
};

using Setter = std::function<void(SimConfig&, const Reader&, const QString&)>;

const std::map<QString, Setter>& setters()
{
    constexpr int kMaxCount = std::numeric_limits<int>::max();
    static const std::map<QString, Setter> table = {
        {"timescale", [](SimConfig& c, const Reader& r, const QString& v) { c.timeScale = r.number(v, 0, 1e6); }},
        {"seed",
         [](SimConfig& c, const Reader& r, const QString& v) {
             bool ok = false;
             c.seed = QLocale::c().toULongLong(v, &ok);
             if (!ok) {
                 const qlonglong s = QLocale::c().toLongLong(v, &ok);
                 if (!ok)
                     r.fail(QStringLiteral("'%1' is not a whole number").arg(v));
                 c.seed = static_cast<std::uint64_t>(s);
             }
         }},
        {"starttime",
         [](SimConfig& c, const Reader& r, const QString& v) {
             QDateTime t = QDateTime::fromString(v, Qt::ISODateWithMs);
             if (!t.isValid())
                 t = QDateTime::fromString(v, Qt::ISODate);
             if (!t.isValid())
                 r.fail(QStringLiteral("'%1' is not a date and time like 2024-01-15T03:00:00Z").arg(v));
             if (t.timeSpec() == Qt::LocalTime)
                 t.setTimeSpec(Qt::UTC);  // a time without zone is taken as UTC
             c.startTime = t.toUTC();
         }},
        {"latitude", [](SimConfig& c, const Reader& r, const QString& v) { c.latitude = r.number(v, -90, 90); }},
        {"longitude", [](SimConfig& c, const Reader& r, const QString& v) { c.longitude = r.number(v, -360, 360); }},
        {"slewrate", [](SimConfig& c, const Reader& r, const QString& v) {
             c.slewRate = r.number(v, 0, 1e6);
             if (c.slewRate <= 0)
                 r.fail(QStringLiteral("must be greater than 0"));
         }},
        {"elevation", [](SimConfig& c, const Reader& r, const QString& v) { c.elevation = r.number(v, -500, 9000); }},
        {"refraction", [](SimConfig& c, const Reader& r, const QString& v) { c.refraction = r.boolean(v); }},
        {"mount",
         [](SimConfig& c, const Reader& r, const QString& v) {
             const QString m = v.toLower();
             if (m == u"equatorial")
                 c.mount = SimConfig::Mount::Equatorial;
             else if (m == u"altaz")
                 c.mount = SimConfig::Mount::AltAz;
             else
                 r.fail(QStringLiteral("'%1' is none of equatorial, altaz").arg(v));
         }},
        {"fliphourangle", [](SimConfig& c, const Reader& r, const QString& v) { c.flipHourAngle = r.number(v, -90, 90); }},
        {"errih", [](SimConfig& c, const Reader& r, const QString& v) { c.errIH = r.number(v, -600, 600); }},
        {"errid", [](SimConfig& c, const Reader& r, const QString& v) { c.errID = r.number(v, -600, 600); }},
        {"errch", [](SimConfig& c, const Reader& r, const QString& v) { c.errCH = r.number(v, -600, 600); }},
        {"errnp", [](SimConfig& c, const Reader& r, const QString& v) { c.errNP = r.number(v, -600, 600); }},
        {"errma", [](SimConfig& c, const Reader& r, const QString& v) { c.errMA = r.number(v, -600, 600); }},
        {"errme", [](SimConfig& c, const Reader& r, const QString& v) { c.errME = r.number(v, -600, 600); }},
        {"errtf", [](SimConfig& c, const Reader& r, const QString& v) { c.errTF = r.number(v, -600, 600); }},
        {"seeing", [](SimConfig& c, const Reader& r, const QString& v) {
             c.seeing = r.number(v, 0, 60);
             if (c.seeing <= 0)
                 r.fail(QStringLiteral("must be greater than 0"));
         }},
        {"skybackground", [](SimConfig& c, const Reader& r, const QString& v) { c.skyBackground = r.number(v, 0, 1e5); }},
        {"readnoise", [](SimConfig& c, const Reader& r, const QString& v) { c.readNoise = r.number(v, 0, 1000); }},
        {"catalog", [](SimConfig& c, const Reader&, const QString& v) { c.catalog = v.isEmpty() ? QStringLiteral("auto") : v; }},
        {"solver",
         [](SimConfig& c, const Reader& r, const QString& v) {
             const QString m = v.toLower();
             if (m == u"truth")
                 c.solver = SimConfig::Solver::Truth;
             else if (m == u"astrometry")
                 c.solver = SimConfig::Solver::Astrometry;
             else if (m == u"solve-field")
                 c.solver = SimConfig::Solver::SolveField;
             else
                 r.fail(QStringLiteral("'%1' is none of truth, astrometry, solve-field").arg(v));
         }},
        {"solverconfig", [](SimConfig& c, const Reader&, const QString& v) { c.solverConfig = v; }},
        {"solvercpulimit", [](SimConfig& c, const Reader& r, const QString& v) { c.solverCpuLimit = r.whole(v, 1, 3600); }},
        {"horizon", [](SimConfig& c, const Reader& r, const QString& v) { c.horizon = r.number(v, -90, 90); }},
        {"tracking", [](SimConfig& c, const Reader& r, const QString& v) { c.tracking = r.boolean(v); }},
        {"erria", [](SimConfig& c, const Reader& r, const QString& v) { c.errIA = r.number(v, -600, 600); }},
        {"errie", [](SimConfig& c, const Reader& r, const QString& v) { c.errIE = r.number(v, -600, 600); }},
        {"errca", [](SimConfig& c, const Reader& r, const QString& v) { c.errCA = r.number(v, -600, 600); }},
        {"errnpae", [](SimConfig& c, const Reader& r, const QString& v) { c.errNPAE = r.number(v, -600, 600); }},
        {"erran", [](SimConfig& c, const Reader& r, const QString& v) { c.errAN = r.number(v, -600, 600); }},
        {"erraw", [](SimConfig& c, const Reader& r, const QString& v) { c.errAW = r.number(v, -600, 600); }},
        {"chipwidth", [](SimConfig& c, const Reader& r, const QString& v) { c.chipWidth = r.whole(v, 16, 8192); }},
        {"chipheight", [](SimConfig& c, const Reader& r, const QString& v) { c.chipHeight = r.whole(v, 16, 8192); }},
        {"pixelscale", [](SimConfig& c, const Reader& r, const QString& v) {
             c.pixelScale = r.number(v, 0, 3600);
             if (c.pixelScale <= 0)
                 r.fail(QStringLiteral("must be greater than 0"));
         }},
        {"pixelaspect", [](SimConfig& c, const Reader& r, const QString& v) {
             c.pixelAspect = r.number(v, 0.1, 10);
         }},
        {"northangle", [](SimConfig& c, const Reader& r, const QString& v) { c.northAngle = r.number(v, -360, 360); }},
        {"limitingmagnitude",
         [](SimConfig& c, const Reader& r, const QString& v) { c.limitingMagnitude = r.number(v, 0, 25); }},
        {"minsolvestars", [](SimConfig& c, const Reader& r, const QString& v) { c.minSolveStars = r.whole(v, 1, 100000); }},
        {"scaletolerance",
         [](SimConfig& c, const Reader& r, const QString& v) { c.scaleTolerance = r.number(v, 0, 100); }},
        {"filters", [](SimConfig& c, const Reader& r, const QString& v) { c.filters = r.list(v); }},
        {"imagefolder", [](SimConfig& c, const Reader&, const QString& v) { c.imageFolder = v; }},
        {"unavailable",
         [](SimConfig& c, const Reader& r, const QString& v) {
             c.unavailable = r.devices(v, {"planetarium", "telescope", "camera", "image"});
         }},
        {"connectfail",
         [](SimConfig& c, const Reader& r, const QString& v) {
             c.connectFail = r.devices(v, {"planetarium", "telescope", "camera"});
         }},
        {"slewerrorcode",
         [](SimConfig& c, const Reader& r, const QString& v) {
             bool ok = false;
             const qlonglong n = QLocale::c().toLongLong(v, &ok);
             if (!ok || n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
                 r.fail(QStringLiteral("'%1' is not a 32-bit whole number").arg(v));
             if (n == 0)
                 r.fail(QStringLiteral("0 means success; a slew error code is not 0"));
             c.slewErrorCode = static_cast<std::int32_t>(n);
         }},
        {"failslewevery", [=](SimConfig& c, const Reader& r, const QString& v) { c.failSlewEvery = r.whole(v, 0, kMaxCount); }},
        {"takeimagefailevery",
         [=](SimConfig& c, const Reader& r, const QString& v) { c.takeImageFailEvery = r.whole(v, 0, kMaxCount); }},
        {"solvefailevery", [=](SimConfig& c, const Reader& r, const QString& v) { c.solveFailEvery = r.whole(v, 0, kMaxCount); }},
        {"automapfailevery",
         [=](SimConfig& c, const Reader& r, const QString& v) { c.autoMapFailEvery = r.whole(v, 0, kMaxCount); }},
        {"cameralostafter",
         [=](SimConfig& c, const Reader& r, const QString& v) { c.cameraLostAfter = r.whole(v, 0, kMaxCount); }},
        {"slewhangevery", [=](SimConfig& c, const Reader& r, const QString& v) { c.slewHangEvery = r.whole(v, 0, kMaxCount); }},
        {"exposurehangevery",
         [=](SimConfig& c, const Reader& r, const QString& v) { c.exposureHangEvery = r.whole(v, 0, kMaxCount); }},
        {"dome", [](SimConfig& c, const Reader& r, const QString& v) { c.dome = r.boolean(v); }},
        {"domerate", [](SimConfig& c, const Reader& r, const QString& v) {
             c.domeRate = r.number(v, 0, 1e6);
             if (c.domeRate <= 0)
                 r.fail(QStringLiteral("must be greater than 0"));
         }},
        {"dometimeoutevery",
         [=](SimConfig& c, const Reader& r, const QString& v) { c.domeTimeoutEvery = r.whole(v, 0, kMaxCount); }},
        {"unsafeat", [](SimConfig& c, const Reader& r, const QString& v) { c.unsafeAt = r.number(v, 0, 1e9); }},
        {"unsafefor", [](SimConfig& c, const Reader& r, const QString& v) { c.unsafeFor = r.number(v, 0, 1e9); }},
        {"unsafeevery", [](SimConfig& c, const Reader& r, const QString& v) { c.unsafeEvery = r.number(v, 0, 1e9); }},
        {"shutterclosed", [](SimConfig& c, const Reader& r, const QString& v) { c.shutterClosed = r.boolean(v); }},
    };
    return table;
}

} // namespace

SimConfig parseSimConfig(const QString& text, const QString& source)
{
    SimConfig cfg;
    Reader r{source, 0, {}};
    bool inGroup = false;
    bool sawGroup = false;
    QString body = text;
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    const QStringList lines = body.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        r.line = i + 1;
        r.key.clear();
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                r.fail(QStringLiteral("a group line must end with ']'"));
            inGroup = line.mid(1, line.size() - 2).trimmed().compare(u"Simulator", Qt::CaseInsensitive) == 0;
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;  // other groups belong to someone else
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            r.fail(QStringLiteral("expected key=value"));
        r.key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        const auto it = setters().find(r.key.toLower());
        if (it == setters().end())
            r.fail(QStringLiteral("unknown key"));
        it->second(cfg, r, value);
    }
    r.line = 0;
    r.key.clear();
    if (!sawGroup && !text.trimmed().isEmpty())
        r.fail(QStringLiteral("has no [Simulator] group"));
    return cfg;
}

SimConfig loadSimConfig(const QString& path)
{
    QFile f(path);
    if (!f.exists())
        throw Error(53, ("File not found: simulator configuration " + QDir::toNativeSeparators(path)).toStdString());
    if (!f.open(QIODevice::ReadOnly))
        throw Error(75, ("Path/File access error: simulator configuration " + QDir::toNativeSeparators(path) + ": " +
                         f.errorString())
                            .toStdString());
    if (f.size() > 1024 * 1024)
        throw Error(kConfigError,
                    ("Simulator configuration " + QDir::toNativeSeparators(path) + ": file too large").toStdString());
    SimConfig cfg = parseSimConfig(QString::fromUtf8(f.readAll()), QDir::toNativeSeparators(path));
    // A relative image folder is taken from the configuration file's folder.
    const QDir here = QFileInfo(path).absoluteDir();
    if (!cfg.imageFolder.isEmpty() && QDir::isRelativePath(cfg.imageFolder))
        cfg.imageFolder = here.filePath(cfg.imageFolder);
    if (!cfg.solverConfig.isEmpty() && QDir::isRelativePath(cfg.solverConfig))
        cfg.solverConfig = here.filePath(cfg.solverConfig);
    const QString cat = cfg.catalog.toLower();
    if (cat != u"auto" && cat != u"synthetic" && QDir::isRelativePath(cfg.catalog))
        cfg.catalog = here.filePath(cfg.catalog);
    // Files the simulator will read must be there: said now, not at the first image.
    const auto mustExist = [&](const char* key, const QString& file) {
        if (!file.isEmpty() && !QFileInfo(file).isFile())
            throw Error(kConfigError, QStringLiteral("Simulator configuration %1, key '%2': file %3 not found")
                                          .arg(QDir::toNativeSeparators(path), QString::fromLatin1(key),
                                               QDir::toNativeSeparators(file))
                                          .toStdString());
    };
    if (cat != u"auto" && cat != u"synthetic")
        mustExist("catalog", cfg.catalog);
    mustExist("solverConfig", cfg.solverConfig);
    return cfg;
}

SimConfig resolveSimConfig(const QString& path)
{
    if (!path.isEmpty())
        return loadSimConfig(path);
    const QString env = qEnvironmentVariable("STARLOOM_SIM_CONFIG");
    if (!env.isEmpty())
        return loadSimConfig(env);
    return SimConfig{};
}

QString effectiveImageFolder(const SimConfig& cfg)
{
    if (!cfg.imageFolder.isEmpty())
        return QDir::toNativeSeparators(QDir::cleanPath(cfg.imageFolder));
    return appDataPath() + QDir::separator() + QStringLiteral("Starloom") + QDir::separator() +
           QStringLiteral("sim-images");
}

} // namespace sl::automation::sim
