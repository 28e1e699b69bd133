#include "rig.h"

#include <QDirIterator>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "engine/startup.h"
#include "points/pointline.h"
#include "settings/keys.h"
#include "support/processwait.h"

namespace sl::test {

QStringList reliabilityPoints(int n)
{
    QStringList lines;
    lines.reserve(n);
    for (int k = 0; k < n; ++k) {
        // East half 20..160, west half 200..340, altitudes 25..80: all clear of the meridian
        // strip and of the default horizon.
        const double az = (k % 2 == 0 ? 20.0 : 200.0) + (k * 37 % 140) + (k % 7) * 0.125;
        const double alt = 25.0 + (k * 13 % 56);
        lines << makePointLine(k, az, alt);
    }
    return lines;
}

QByteArray pointsBytes(const QStringList& lines)
{
    QByteArray b;
    for (const QString& l : lines)
        b += l.toLatin1() + kCrLfBytes;
    return b;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray settingsIni(int passes, const QByteArray& extra)
{
    return "[Resume]\r\nmyRetries=" + QByteArray::number(passes) + "\r\nCancelTime=0999\r\nmyMaxErrors=0\r\nmyScale=8\r\n" + extra;
}

QByteArray simIni(const QString& imageFolder, const QByteArray& faults)
{
    return "[Simulator]\ntimeScale=0\nseed=7\nstartTime=2024-01-15T05:00:00Z\n"
           "chipWidth=160\nchipHeight=120\npixelScale=8\nimageFolder=" + imageFolder.toUtf8()
           + "\n" + faults + "\n";
}

QString ChildRun::describe() const
{
    return QStringLiteral("finished=%1 crashed=%2 exit=%3\nstderr (first 600 bytes): %4")
        .arg(finished)
        .arg(crashed)
        .arg(exitCode)
        .arg(QString::fromLocal8Bit(err.left(600)));
}

QString journalFolder(const QString& home) { return home + QStringLiteral("/data/Starloom/"); }

ChildRun runStarloom(const QString& home, const QStringList& args, int timeoutMs, std::function<void()> childSetup)
{
    QDir().mkpath(home + QStringLiteral("/config"));
    QDir().mkpath(home + QStringLiteral("/data"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
#ifdef _WIN32
    // Windows: settings in an INI file of this home's, not the registry; the journal folder in
    // the same data folder as on Linux.
    env.insert(QStringLiteral("STARLOOM_SETTINGS"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("appdata"), home + QStringLiteral("/data"));
#else
    env.insert(QStringLiteral("appdata"), QString());
#endif
    env.remove(QStringLiteral("STARLOOM_SIM_CONFIG"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(home);
    if (childSetup) {
#ifdef Q_OS_UNIX
        p.setChildProcessModifier(childSetup);
#else
        ChildRun r;  // only the POSIX disk-fault tests set the child up
        r.err = "a child set-up function needs a POSIX system";
        return r;
#endif
    }
    ChildRun r;
    p.start(qEnvironmentVariable("STARLOOM_BINARY"), args);
    if (!p.waitForStarted(10000)) {
        r.err = "could not start " + qgetenv("STARLOOM_BINARY");
        return r;
    }
    p.closeWriteChannel();
    r.finished = sl::test::ended(p, timeoutMs);  // killed when it did not end in time
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

namespace {

QList<QByteArray> linesOf(const QByteArray& bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

int countTrueRecords(const QByteArray& csv)
{
    int n = 0;
    for (const QByteArray& l : linesOf(csv))
        if (l.endsWith(",True\r"))
            ++n;
    return n;
}

int countMappedLines(const QByteArray& out) { return static_cast<int>(out.count(" OK - mapped point #")); }

QString journalProblems(const QByteArray& out, const QByteArray& log, const QByteArray& csv,
                        const QByteArray& unmapped, const QStringList& listLines)
{
    // Standard output holds exactly what the log holds.
    const QByteArray& stdoutLogged = out;
    if (stdoutLogged != log) {
        qsizetype i = 0;
        while (i < log.size() && i < stdoutLogged.size() && log[i] == stdoutLogged[i])
            ++i;
        return QStringLiteral("the log (%1 bytes) differs from standard output (%2 bytes) at byte %3: log '%4' / out '%5'")
            .arg(log.size())
            .arg(stdoutLogged.size())
            .arg(i)
            .arg(QString::fromLatin1(log.mid(i, 60)), QString::fromLatin1(stdoutLogged.mid(i, 60)));
    }
    if (!csv.isEmpty() && !csv.endsWith("\r\n"))
        return QStringLiteral("the CSV file ends inside a record");
    for (const QByteArray& rec : linesOf(csv)) {
        if (!rec.endsWith('\r'))
            return QStringLiteral("CSV record without CR LF: ") + QString::fromLatin1(rec);
        if (rec.count(',') != 8)
            return QStringLiteral("CSV record without nine fields: ") + QString::fromLatin1(rec);
        if (!rec.endsWith(",True\r") && !rec.endsWith(",False\r"))
            return QStringLiteral("CSV record without isMapped: ") + QString::fromLatin1(rec);
    }
    if (countTrueRecords(csv) != countMappedLines(out))
        return QStringLiteral("%1 True records but %2 \" OK - mapped point #\" lines")
            .arg(countTrueRecords(csv))
            .arg(countMappedLines(out));
    if (!unmapped.isEmpty() && !unmapped.endsWith("\r\n"))
        return QStringLiteral("the unmapped file ends inside a line");
    static const QRegularExpression banner(QStringLiteral("^(-{84}|Unmapped Points, Pass #\\d+)$"));
    const QList<QByteArray> ul = linesOf(unmapped);
    for (int i = 0; i < ul.size(); ++i) {
        const QString line = QString::fromLatin1(ul[i].chopped(ul[i].endsWith('\r') ? 1 : 0));
        if (i == 0 && line == QStringLiteral("mapNum,Alt,Az,imgNumber,numStars,northAngle,RA,Dec,isMapped"))
            continue;
        if (banner.match(line).hasMatch() || listLines.contains(line))
            continue;
        return QStringLiteral("unmapped line %1 is not a line of the list: '%2'").arg(i + 1).arg(line);
    }
    return QString();
}

SimRun::SimRun(const QString& dir, const QByteArray& faults, int passes,
               const QList<std::pair<QString, QString>>& settings)
{
    logFolder = dir + QStringLiteral("/log/");
    csvFolder = dir + QStringLiteral("/csv/");
    unmappedFolder = dir + QStringLiteral("/unmapped/");
    keys::write(store, keys::myRetries, QString::number(passes));
    keys::write(store, keys::CancelTime, QStringLiteral("0999"));
    keys::write(store, keys::myScale, QStringLiteral("8"));
    keys::write(store, keys::myLogPath, logFolder.chopped(1));
    keys::write(store, keys::myCSVPath, csvFolder.chopped(1));
    keys::write(store, keys::myUnmappedPath, unmappedFolder.chopped(1));
    for (const auto& [key, value] : settings)
        store.write(keys::kApp, keys::kResume, key, value);
    const QString imageFolder = dir + QStringLiteral("/images");
    factory = std::make_unique<automation::sim::SimFactory>(
        automation::sim::parseSimConfig(QString::fromUtf8(simIni(imageFolder, faults)), QStringLiteral("rig")));
    Engine engine{env, points, limits, *factory};
    startProblems = startUp(engine);
}

void SimRun::load(const QStringList& lines)
{
    for (int i = 0; i < PointList::kRows; ++i)
        points[i] = PointRow{};
    for (int i = 0; i < lines.size() && i < PointList::kRows; ++i)
        points[i] = PointRow{lines[i], false};
    points.pointCount = static_cast<int>(lines.size());
}

RunEnd SimRun::run()
{
    Engine engine{env, points, limits, *factory};
    return runMapping(engine);
}

long residentKb(qint64 pid)
{
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray& l : status.split('\n'))
        if (l.startsWith("VmRSS:"))
            return l.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

int openFiles(qint64 pid)
{
    QDir fd(QStringLiteral("/proc/%1/fd").arg(pid));
    if (!fd.exists())
        return -1;
    return static_cast<int>(fd.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

} // namespace sl::test
