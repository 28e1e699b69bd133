#include "automation/indi/indiconfig.h"

#include <QDir>
#include <QHostAddress>
#include <QStringList>

#include "core/paths.h"

namespace sl::automation::indi {

bool parseServer(const QString& text, QString& host, quint16& port, QString* why)
{
    const auto fail = [&](const QString& w) {
        if (why)
            *why = w;
        return false;
    };
    const QString t = text.trimmed();
    QString h, p;
    if (t.startsWith(u'[')) {
        const int close = t.indexOf(u']');
        if (close < 0)
            return fail(QStringLiteral("'%1': missing ']'").arg(t));
        h = t.mid(1, close - 1);
        const QString rest = t.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return fail(QStringLiteral("'%1': expected ':' after ']'").arg(t));
            p = rest.mid(1);
        }
    } else {
        const int colon = t.lastIndexOf(u':');
        if (colon >= 0 && t.indexOf(u':') != colon)
            return fail(QStringLiteral("'%1': write an IPv6 address in brackets, [::1]:7624").arg(t));
        h = colon >= 0 ? t.left(colon) : t;
        if (colon >= 0)
            p = t.mid(colon + 1);
    }
    if (h.isEmpty())
        return fail(QStringLiteral("'%1': no host").arg(t));
    for (const QChar c : h)
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u':' || c == u'_'))
            return fail(QStringLiteral("'%1': not a host name").arg(h));
    quint16 number = 7624;
    if (!p.isEmpty()) {
        bool ok = false;
        const uint v = p.toUInt(&ok);
        if (!ok || v == 0 || v > 65535)
            return fail(QStringLiteral("'%1': the port must be a number from 1 to 65535").arg(p));
        number = static_cast<quint16>(v);
    }
    host = h;
    port = number;
    return true;
}

IndiConfig readIndiConfig(const std::function<QString(const QString&, const QString&)>& read, QStringList* problems)
{
    IndiConfig c;
    const auto note = [&](const QString& m) {
        if (problems)
            *problems << m;
    };
    const auto integer = [&](const QString& key, int def, int lo, int hi) {
        const QString t = read(key, QString::number(def)).trimmed();
        bool ok = false;
        const int v = t.toInt(&ok);
        if (ok && v >= lo && v <= hi)
            return v;
        note(QStringLiteral("INDI setting %1 '%2' is not a whole number from %3 to %4; %5 is used")
                 .arg(key, t)
                 .arg(lo)
                 .arg(hi)
                 .arg(def));
        return def;
    };
    const auto real = [&](const QString& key, double def, double lo, double hi) {
        const QString t = read(key, QString::number(def)).trimmed();
        bool ok = false;
        const double v = t.toDouble(&ok);
        if (ok && v >= lo && v <= hi)
            return v;
        note(QStringLiteral("INDI setting %1 '%2' is not a number from %3 to %4; %5 is used")
                 .arg(key, t)
                 .arg(lo)
                 .arg(hi)
                 .arg(def));
        return def;
    };
    const QString host = read(QStringLiteral("Host"), c.host).trimmed();
    QString h;
    quint16 p = 0;
    QString why;
    if (parseServer(host, h, p, &why))
        c.host = h;
    else
        note(QStringLiteral("INDI setting Host: %1; %2 is used").arg(why, c.host));
    c.port = static_cast<quint16>(integer(QStringLiteral("Port"), c.port, 1, 65535));
    c.mount = read(QStringLiteral("Mount"), c.mount).trimmed();
    c.camera = read(QStringLiteral("Camera"), c.camera).trimmed();
    c.filterWheel = read(QStringLiteral("FilterWheel"), c.filterWheel).trimmed();
    c.imageFolder = read(QStringLiteral("ImageFolder"), c.imageFolder).trimmed();
    c.solve.program = read(QStringLiteral("SolveField"), c.solve.program).trimmed();
    if (c.solve.program.isEmpty())
        c.solve.program = QStringLiteral("solve-field");
    c.solve.configFile = read(QStringLiteral("SolverConfig"), c.solve.configFile).trimmed();
    const QString solverName = read(QStringLiteral("Solver"), QStringLiteral("astrometry")).trimmed().toLower();
    if (solverName == u"solve-field" || !solver::inProcessSolverAvailable())
        c.solver = solver::SolverKind::SolveField;
    else if (solverName != u"astrometry")
        note(QStringLiteral("INDI setting Solver '%1' is neither astrometry nor solve-field; astrometry is used").arg(solverName));
    c.solve.cpuLimit = integer(QStringLiteral("CpuLimit"), c.solve.cpuLimit, 1, 3600);
    c.solve.radiusDeg = real(QStringLiteral("SearchRadius"), c.solve.radiusDeg, 0.01, 180);
    c.solve.scaleTolerance = real(QStringLiteral("ScaleTolerance"), c.solve.scaleTolerance, 0.1, 90);
    c.solve.downsample = integer(QStringLiteral("Downsample"), c.solve.downsample, 0, 16);
    c.connectTimeout = integer(QStringLiteral("ConnectTimeout"), c.connectTimeout, 1, 600);
    c.commandTimeout = integer(QStringLiteral("CommandTimeout"), c.commandTimeout, 1, 600);
    c.refraction = integer(QStringLiteral("Refraction"), 1, 0, 1) == 1;
    c.dome = read(QStringLiteral("Dome"), c.dome).trimmed();
    c.weather = read(QStringLiteral("Weather"), c.weather).trimmed();
    c.domeFollows = integer(QStringLiteral("DomeFollows"), 1, 0, 1) == 1;
    c.reconnectFor = integer(QStringLiteral("ReconnectFor"), c.reconnectFor, 0, 86400);
    const QString model = read(QStringLiteral("MountModel"), mountModelModeText(c.mountModel)).trimmed().toLower();
    if (model == u"new")
        c.mountModel = MountModelMode::New;
    else if (model == u"off")
        c.mountModel = MountModelMode::Off;
    else if (model != u"add") {
        c.mountModelProblem =
            QStringLiteral("INDI setting MountModel '%1' is none of add, new and off; add is used").arg(model.left(40));
        note(c.mountModelProblem);
    }
    if (c.mount.isEmpty() || c.camera.isEmpty())
        note(QStringLiteral("INDI settings Mount and Camera name the devices; neither may be empty"));
    return c;
}

QString mountModelModeText(MountModelMode mode)
{
    switch (mode) {
    case MountModelMode::New:
        return QStringLiteral("new");
    case MountModelMode::Off:
        return QStringLiteral("off");
    case MountModelMode::Add:
        break;
    }
    return QStringLiteral("add");
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress a(host);
    return !a.isNull() && a.isLoopback();
}

QString effectiveImageFolder(const IndiConfig& cfg)
{
    if (!cfg.imageFolder.isEmpty())
        return QDir::cleanPath(cfg.imageFolder);
    return QDir::cleanPath(appDataPath() + QStringLiteral("/Starloom/indi-images"));
}

} // namespace sl::automation::indi
