// Plate solving side by side on the same frames and hints: the simulator's 1530 x 1020 frames of
// the Tycho-2 sky (both mounts, positions all round the sky), solved in this process (SEP and
// astrometry.net's solver library) and by astrometry.net's solve-field program.
// Prints a table: what | target | measured. Usage: bench_solve [--frames N] [--keep DIR] (N per
// mount, default 20; --keep: the frames and their list frames.txt stay in a folder under DIR, for
// a profiler: bench_solve --memory FOLDER/frames.txt --solves 20 solves them in process only).
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "automation/sim/observatory.h"
#include "automation/sim/starcatalog.h"
#include "automation/sky/skycoords.h"
#include "automation/solver/localsolver.h"

namespace {

using namespace sl::automation;

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const size_t i = static_cast<size_t>(at);
    return i + 1 < v.size() ? v[i] + (v[i + 1] - v[i]) * (at - static_cast<double>(i)) : v[i];
}

double arcsecBetween(double ra1, double dec1, double ra2, double dec2)
{
    return sim::separation({ra1 / 15.0, dec1}, {ra2 / 15.0, dec2}) * 3600.0;
}

// Kilobytes of a field of /proc/self/smaps_rollup ("Rss", "Anonymous", ...).
double memoryKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(static_cast<int>(qstrlen(field)) + 1).trimmed().split(' ').value(0).toDouble();
    return 0;
}

// Processor time of this process (all its threads) or of its ended children, seconds.
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

struct Frame {
    QString path;
    solver::SkyPosition hint;  // where the mount believed it pointed, as a catalogue place
    int width = 0, height = 0;
};

// The child: 100 solves (or count) of the listed frames ("RA DEC PATH" per line), then its
// anonymous and resident memory in megabytes on standard output.
int solveHundred(const QString& listPath, int count)
{
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly))
        return 2;
    std::vector<Frame> frames;
    for (const QByteArray& line : list.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() >= 3)
            frames.push_back({QString::fromUtf8(line.mid(f[0].size() + f[1].size() + 2)), {f[0].toDouble(), f[1].toDouble()}});
    }
    if (frames.empty())
        return 2;
    solver::LocalSolver local;
    for (int n = 0; n < count; ++n) {
        const Frame& f = frames[static_cast<size_t>(n) % frames.size()];
        solver::SolveOptions o;
        o.scaleArcsecPerPixel = 1.77;
        o.position = f.hint;
        o.cpuLimit = 600;  // under a profiler a solve takes a minute
        local.solve(f.path, o);
    }
    std::printf("%.1f %.1f\n", memoryKb("Anonymous") / 1024, memoryKb("Rss") / 1024);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int perMount = 20;
    const QStringList args = app.arguments();
    if (const int i = args.indexOf(QStringLiteral("--frames")); i > 0 && i + 1 < args.size())
        perMount = std::max(1, args[i + 1].toInt());
    int solves = 100;
    if (const int i = args.indexOf(QStringLiteral("--solves")); i > 0 && i + 1 < args.size())
        solves = std::max(1, args[i + 1].toInt());
    if (const int i = args.indexOf(QStringLiteral("--memory")); i > 0 && i + 1 < args.size())
        return solveHundred(args[i + 1], solves);
    QString keep;
    if (const int i = args.indexOf(QStringLiteral("--keep")); i > 0 && i + 1 < args.size())
        keep = args[i + 1];
    if (!sim::catalogueFor(QStringLiteral("auto"))) {
        std::fprintf(stderr, "bench_solve: astrometry.net's Tycho-2 index is not installed\n");
        return 2;
    }

    // ---- the frames
    if (!keep.isEmpty())
        QDir().mkpath(keep);
    const auto tmp = keep.isEmpty() ? std::make_unique<QTemporaryDir>()
                                    : std::make_unique<QTemporaryDir>(keep + QStringLiteral("/frames-XXXXXX"));
    tmp->setAutoRemove(keep.isEmpty());
    const QTemporaryDir& dir = *tmp;
    std::vector<Frame> frames;
    for (const char* mount : {"equatorial", "altaz"}) {
        const QString ini = QStringLiteral("[Simulator]\ntimeScale=0\nseed=5\nstartTime=2024-01-15T03:00:00Z\nmount=%1\nimageFolder=%2\n")
                                .arg(QLatin1String(mount), dir.path());
        sim::SimObservatory o(sim::parseSimConfig(ini, QStringLiteral("bench")),
                              std::make_shared<sim::ManualClock>(QDateTime(QDate(2024, 1, 15), QTime(3, 0), Qt::UTC)));
        o.connect(sim::Device::Planetarium);
        o.connect(sim::Device::Telescope);
        o.connect(sim::Device::Camera);
        o.camera().autoSave = true;
        o.camera().prefix = QString::fromLatin1(mount);
        o.camera().exposureTime = 5;
        for (int k = 0; k < perMount; ++k) {
            o.slewTo(std::fmod(7.0 + k * 360.0 / perMount * 7.0, 360.0), 30.0 + (k % 5) * 11.0);
            o.takeImage();
            const auto img = o.activeImage();
            const sky::Equatorial hint = sky::apparentToIcrs({img->mountRaDec.ra, img->mountRaDec.dec}, img->obsDate);
            frames.push_back({img->path, {hint.ra * 15.0, hint.dec}, img->width, img->height});
        }
    }

    // ---- solved both ways, same hints
    solver::LocalSolver local;
    QString why;
    QElapsedTimer openClock;
    openClock.start();
    if (!local.open(&why)) {
        std::fprintf(stderr, "bench_solve: %s\n", qPrintable(why));
        return 2;
    }
    const double openMs = openClock.nsecsElapsed() / 1e6;
    std::vector<double> inProcess, solveField, unsolvedInProcess, agree, cpuLocal, cpuField;
    int solvedLocal = 0, solvedField = 0, solvedBoth = 0;
    for (const Frame& f : frames) {
        solver::SolveOptions o;
        o.scaleArcsecPerPixel = 1.77;
        o.scaleTolerance = 5;
        o.position = f.hint;
        o.radiusDeg = 2.0;
        o.cpuLimit = 20;
        // Processor time too: on a loaded machine the wall time tells more about the others.
        const double c0 = cpuSeconds(RUSAGE_SELF);
        const solver::SolveResult a = local.solve(f.path, o);
        const double c1 = cpuSeconds(RUSAGE_SELF), k0 = cpuSeconds(RUSAGE_CHILDREN);
        const solver::SolveResult b = solver::solveImage(f.path, o);
        cpuLocal.push_back(c1 - c0);
        cpuField.push_back(cpuSeconds(RUSAGE_CHILDREN) - k0);
        (a.solved ? inProcess : unsolvedInProcess).push_back(a.elapsedSeconds);
        if (b.solved)
            solveField.push_back(b.elapsedSeconds);
        solvedLocal += a.solved;
        solvedField += b.solved;
        if (a.solved && b.solved) {
            ++solvedBoth;
            const double cx = (f.width + 1) / 2.0, cy = (f.height + 1) / 2.0;
            const solver::SkyPosition p = a.wcs->pixelToSky(cx, cy), q = b.wcs->pixelToSky(cx, cy);
            agree.push_back(arcsecBetween(p.raDeg, p.decDeg, q.raDeg, q.decDeg));
        }
    }
    std::vector<double> all = inProcess;
    all.insert(all.end(), unsolvedInProcess.begin(), unsolvedInProcess.end());

    // ---- memory after 100 solves, in a process that does nothing else (this one holds the
    // simulator's star catalogue): the frames again, in turn.
    QFile list(dir.filePath(QStringLiteral("frames.txt")));
    list.open(QIODevice::WriteOnly);
    for (const Frame& f : frames)
        list.write(QStringLiteral("%1 %2 %3\n").arg(f.hint.raDeg, 0, 'g', 12).arg(f.hint.decDeg, 0, 'g', 12).arg(f.path).toUtf8());
    list.close();
    QProcess child;
    child.start(app.applicationFilePath(), {QStringLiteral("--memory"), list.fileName()});
    child.waitForFinished(600000);
    const QList<QByteArray> mem = child.readAllStandardOutput().trimmed().split(' ');
    const double anonMb = mem.value(0).toDouble(), rssMb = mem.value(1).toDouble();

    const double medLocal = quantile(inProcess, 0.5), medField = quantile(solveField, 0.5);
    std::printf("| what | target | measured |\n|---|---|---|\n");
    std::printf("| frames (1530 x 1020, Tycho-2 sky, equatorial and alt-azimuth) | >= 30 | %zu |\n", frames.size());
    std::printf("| index files opened (once) | | %d in %.0f ms |\n", local.indexCount(), openMs);
    std::printf("| in process: solve median / p90 / max (solved frames) | median <= 80 ms | %.0f / %.0f / %.0f ms |\n",
                medLocal * 1000, quantile(inProcess, 0.9) * 1000, quantile(inProcess, 1.0) * 1000);
    std::printf("| in process: unsolved frames, slowest | | %.0f ms (%zu frames) |\n", quantile(unsolvedInProcess, 1.0) * 1000,
                unsolvedInProcess.size());
    std::printf("| in process: processor time per solve, median / p90 | | %.0f / %.0f ms |\n", quantile(cpuLocal, 0.5) * 1000,
                quantile(cpuLocal, 0.9) * 1000);
    std::printf("| solve-field: median / max | | %.2f / %.2f s |\n", medField, quantile(solveField, 1.0));
    std::printf("| solve-field: processor time per solve, median (its processes) | | %.2f s |\n", quantile(cpuField, 0.5));
    std::printf("| speed-up of the median | >= 15x | %.1fx |\n", medLocal > 0 ? medField / medLocal : 0);
    std::printf("| frames solved: in process / solve-field | in process >= solve-field | %d / %d |\n", solvedLocal, solvedField);
    std::printf("| centres, in process against solve-field: median / max | max <= 0.5\" | %.3f\" / %.3f\" (%d frames) |\n",
                quantile(agree, 0.5), quantile(agree, 1.0), solvedBoth);
    std::printf("| private memory (anonymous) of a process after 100 solves | <= 60 MB | %.1f MB (resident %.0f MB with the index pages) |\n",
                anonMb, rssMb);
    return 0;
}
