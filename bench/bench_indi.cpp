// Real equipment on Linux, measured on Debian's INDI simulators (a private bench started here):
//  - the whole mapping run in process over the INDI backend, five close positions, once with the
//    camera writing the image files into the image folder and once with the images as BLOBs: the
//    program's own processor time per position (engine, INDI client, BLOB decoding, saving; the
//    server, the devices and solve-field are other processes), and the processor load of the
//    program while it waits on a slew or an exposure (the file run); the runs solve in process;
//  - a local solve of the simulator's 1530 x 1020 frames with hints, median: in process (the
//    default) and with solve-field, and solve-field's parts: the image check it makes in Python,
//    the source extraction, the solver engine.
// Usage: bench_indi [--solves N]     prints a table: what | target | measured
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "automation/indi/indiclient.h"
#include "automation/indi/indifactory.h"
#include "automation/solver/localsolver.h"
#include "automation/solver/platesolver.h"
#include "forwarding.h"
#include "richfield.h"
#include "runrig.h"

namespace {

using namespace sl::automation;

double cpuSelf()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Time and processor time of the program spent in the waits on the devices and in solving. What
// the INDI client spends reading and handling the server's messages during a wait (an image
// arriving while the exposure is polled, the mount's reports during a slew) is the program's own
// work, not waiting: it is taken out of the wait's processor time.
struct Meter {
    double waitWall = 0, waitCpu = 0, solveWall = 0, solveCpu = 0, deviceWall = 0;
    double startCpu = 0;  // making and connecting the devices: once a night, not per position
    double startHandling = 0;  // of which the client's handling of the devices' definitions
    double syncCpu = 0;   // the mount's sync on the solution (AutoMap), waiting for its answer included
    QElapsedTimer wall;
    double cpu0 = 0, handling0 = 0;
    bool waiting = false;
    void beginWait()
    {
        if (!waiting) {
            waiting = true;
            wall.start();
            cpu0 = cpuSelf();
            handling0 = indi::Client::handlingSeconds();
        }
    }
    void endWait()
    {
        if (waiting) {
            waiting = false;
            waitWall += wall.nsecsElapsed() / 1e9;
            waitCpu += cpuSelf() - cpu0 - (indi::Client::handlingSeconds() - handling0);
        }
    }
};

// Adds the processor time of what it is given to the night's start.
template <class F>
auto startWork(Meter& m, F&& f)
{
    struct Add {
        Meter& m;
        double c0 = cpuSelf(), h0 = indi::Client::handlingSeconds();
        ~Add()
        {
            m.startCpu += cpuSelf() - c0;
            m.startHandling += indi::Client::handlingSeconds() - h0;
        }
    } add{m};
    return f();
}

class MeteredPlanetarium final : public Planetarium {
public:
    MeteredPlanetarium(std::shared_ptr<Planetarium> p, Meter& m) : p_(std::move(p)), m_(m) {}
    void Connect() override { startWork(m_, [&] { p_->Connect(); }); }
    void Disconnect() override { p_->Disconnect(); }
    void AutoMap() override
    {
        const double c0 = cpuSelf();
        p_->AutoMap();
        m_.syncCpu += cpuSelf() - c0;
    }

private:
    std::shared_ptr<Planetarium> p_;
    Meter& m_;
};

class MeteredTelescope final : public bench::ForwardingTelescope {
public:
    MeteredTelescope(std::shared_ptr<Telescope> t, Meter& m) : ForwardingTelescope(std::move(t)), m_(m) {}
    void Connect() override { startWork(m_, [&] { t_->Connect(); }); }
    void SlewToAzAlt(double az, double alt, const std::string& n) override
    {
        t_->SlewToAzAlt(az, alt, n);
        m_.beginWait();
    }
    std::int32_t IsSlewComplete() override
    {
        const std::int32_t r = t_->IsSlewComplete();
        if (r)
            m_.endWait();
        return r;
    }

private:
    Meter& m_;
};

class MeteredCamera final : public bench::ForwardingCamera {
public:
    MeteredCamera(std::shared_ptr<Camera> c, Meter& m) : ForwardingCamera(std::move(c)), m_(m) {}
    void Connect() override { startWork(m_, [&] { c_->Connect(); }); }
    void takeImage() override
    {
        c_->takeImage();
        m_.beginWait();
    }
    std::int32_t get_IsExposureComplete() override
    {
        // A poll is waiting; what the client handles in it (the image's arrival and saving) is
        // taken out of the wait as the program's own work.
        const std::int32_t r = c_->get_IsExposureComplete();
        if (r)
            m_.endWait();
        return r;
    }

private:
    Meter& m_;
};

class MeteredImage final : public Image {
public:
    MeteredImage(std::shared_ptr<Image> i, Meter& m) : i_(std::move(i)), m_(m) {}
    void AttachToActive() override { i_->AttachToActive(); }
    void AttachToActiveImager() override { i_->AttachToActiveImager(); }
    std::string get_Path() override { return i_->get_Path(); }
    void put_ScaleInArcsecondsPerPixel(double s) override { i_->put_ScaleInArcsecondsPerPixel(s); }
    void InsertWCS(bool all) override
    {
        QElapsedTimer t;
        t.start();
        const double c = cpuSelf();
        i_->InsertWCS(all);
        // The solve is the program's own work now (in process), measured on its own.
        m_.solveWall += t.nsecsElapsed() / 1e9;
        m_.solveCpu += cpuSelf() - c;
    }
    double get_NorthAngle() override { return i_->get_NorthAngle(); }
    std::vector<double> XYToRADec(double x, double y) override { return i_->XYToRADec(x, y); }
    Array2D WCSArray(std::int32_t w) override { return i_->WCSArray(w); }
    void Resize(std::int32_t w, std::int32_t h) override { i_->Resize(w, h); }
    void Save() override { i_->Save(); }

private:
    std::shared_ptr<Image> i_;
    Meter& m_;
};

class MeteredFactory final : public Factory {
public:
    MeteredFactory(Factory& f, Meter& m) : f_(f), m_(m) {}
    std::shared_ptr<Planetarium> createPlanetarium(const std::string& c) override
    {
        return std::make_shared<MeteredPlanetarium>(startWork(m_, [&] { return f_.createPlanetarium(c); }), m_);
    }
    std::shared_ptr<Telescope> createTelescope(const std::string& c) override
    {
        return std::make_shared<MeteredTelescope>(startWork(m_, [&] { return f_.createTelescope(c); }), m_);
    }
    std::shared_ptr<Camera> createCamera(const std::string& c) override
    {
        return std::make_shared<MeteredCamera>(startWork(m_, [&] { return f_.createCamera(c); }), m_);
    }
    std::shared_ptr<Image> createImage(const std::string& c) override
    {
        return std::make_shared<MeteredImage>(f_.createImage(c), m_);
    }

private:
    Factory& f_;
    Meter& m_;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Wall time of a program, seconds (negative when it failed to run).
double timed(const QString& program, const QStringList& args)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int solves = 3;
    const QStringList args = app.arguments();
    if (const int i = args.indexOf(QStringLiteral("--solves")); i > 0 && i + 1 < args.size())
        solves = std::max(1, args[i + 1].toInt());

    QTemporaryDir benchDir;
    const QString script = QStringLiteral(STARLOOM_INDI_BENCH_SCRIPT);
    if (timed(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("start"), benchDir.path()}) < 0) {
        std::fprintf(stderr, "bench_indi: cannot start the INDI bench (indi-bin, astrometry.net needed)\n");
        return 2;
    }
    struct Stop {
        QString script, dir;
        ~Stop() { QProcess::execute(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("stop"), dir}); }
    } stop{script, benchDir.path()};

    QFile serverFile(QDir(benchDir.path()).filePath(QStringLiteral("server")));
    serverFile.open(QIODevice::ReadOnly);
    indi::IndiConfig cfg;
    indi::parseServer(QString::fromLatin1(serverFile.readAll()).trimmed(), cfg.host, cfg.port);
    cfg.filterWheel = QStringLiteral("Filter Simulator");

    // ---- the run, once with the camera writing the image files (the server is on this machine)
    // and once with the images as BLOBs
    // Round the field of the hour with many Tycho-2 stars (at a fixed alt/az a thin field came up
    // at some hours and its images did not solve).
    std::vector<bench::Position> positions;
    for (const benchsupport::AzAlt& p : benchsupport::fivePositionsInARichField())
        positions.push_back({p.az, p.alt});
    struct RunFigures {
        int mapped = 0;
        double wall = 0, perPosition = 0, afterStart = 0, handling = 0;
        Meter meter;
    };
    QTemporaryDir kept;  // the images of the file run, solved again below
    const auto runOnce = [&](bool files, RunFigures& r) {
        bench::RunRig rig(QStringLiteral("1"));
        sl::keys::write(rig.store, sl::keys::myScale, QStringLiteral("1.77"));
        indi::IndiConfig c = cfg;
        c.imageFolder = rig.imageFolder();
        c.filesWhenLocal = files;
        rig.writePoints(positions);
        indi::IndiFactory indiFactory(c);
        MeteredFactory factory(indiFactory, r.meter);
        if (!rig.startUp(factory)) {
            std::fprintf(stderr, "bench_indi: the points file was not loaded\n");
            return false;
        }
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = cpuSelf();
        const double handling0 = indi::Client::handlingSeconds();
        const sl::RunEnd end = rig.run(factory);
        r.handling = indi::Client::handlingSeconds() - handling0;
        r.wall = wall.nsecsElapsed() / 1e9;
        const double runCpu = cpuSelf() - cpu0;
        r.mapped = static_cast<int>(rig.env.st.mappedCount);
        if (end != sl::RunEnd::Finished || r.mapped != static_cast<int>(positions.size())) {
            std::fprintf(stderr, "bench_indi: the run mapped %d of %zu positions\n%s\n", r.mapped, positions.size(),
                         qPrintable(rig.view.errors));
            return false;
        }
        r.perPosition = (runCpu - r.meter.waitCpu - r.meter.solveCpu) / r.mapped;
        r.afterStart = (runCpu - r.meter.waitCpu - r.meter.solveCpu - r.meter.startCpu) / r.mapped;
        if (files)
            for (const QString& n : QDir(rig.imageFolder()).entryList({QStringLiteral("*.FIT")}, QDir::Files))
                QFile::copy(QDir(rig.imageFolder()).filePath(n), QDir(kept.path()).filePath(n));
        return true;
    };
    RunFigures byFile, byBlob;
    if (!runOnce(true, byFile) || !runOnce(false, byBlob))
        return 2;
    const int mapped = byFile.mapped;
    const Meter& meter = byFile.meter;

    // ---- the solves, on the run's own images
    QStringList images;
    for (const QString& n : QDir(kept.path()).entryList({QStringLiteral("*.FIT")}, QDir::Files, QDir::Name))
        images << QDir(kept.path()).filePath(n);
    std::vector<double> plain, down2, pnm, extract, engine, inProcess;
    solver::LocalSolver local;
    for (int k = 0; k < solves; ++k)
        for (const QString& image : images) {
            {
                solver::SolveOptions o = cfg.solve;
                o.scaleArcsecPerPixel = 1.77;
                const solver::SolveResult r = local.solve(image, o);
                if (r.solved)
                    inProcess.push_back(r.elapsedSeconds);
            }
            solver::SolveOptions o = cfg.solve;
            o.scaleArcsecPerPixel = 1.77;
            o.downsample = 0;
            const solver::SolveResult r = solver::solveImage(image, o);
            if (r.solved)
                plain.push_back(r.elapsedSeconds);
            o.downsample = 2;
            const solver::SolveResult r2 = solver::solveImage(image, o);
            if (r2.solved)
                down2.push_back(r2.elapsedSeconds);
            // The parts: solve-field's image check in Python, source extraction, the engine.
            QTemporaryDir t;
            pnm.push_back(timed(QStringLiteral("/usr/bin/python3"),
                                {QStringLiteral("-m"), QStringLiteral("astrometry.util.image2pnm"), QStringLiteral("--infile"),
                                 image, QStringLiteral("--uncompressed-outfile"), t.filePath(QStringLiteral("u")),
                                 QStringLiteral("--outfile"), t.filePath(QStringLiteral("p.ppm")), QStringLiteral("--ppm"),
                                 QStringLiteral("--mydir"), QStringLiteral("/usr/bin/solve-field")}));
            extract.push_back(timed(QStringLiteral("image2xy"), {QStringLiteral("-O"), QStringLiteral("-o"),
                                                                 t.filePath(QStringLiteral("xy.fits")), image}));
            QStringList a = solver::solveFieldArguments(t.filePath(QStringLiteral("xy.fits")), t.path(), o);
            a.removeAll(QStringLiteral("--downsample"));
            a.removeAll(QStringLiteral("2"));
            a.insert(a.size() - 1, QStringLiteral("--width"));
            a.insert(a.size() - 1, QStringLiteral("1530"));
            a.insert(a.size() - 1, QStringLiteral("--height"));
            a.insert(a.size() - 1, QStringLiteral("1020"));
            a.removeAll(QStringLiteral("--no-verify"));
            timed(QStringLiteral("solve-field"), a);  // writes solve.axy
            engine.push_back(timed(QStringLiteral("astrometry-engine"), {t.filePath(QStringLiteral("solve.axy"))}));
        }

    // The share of the image's arrival: a 1530 x 1020 16-bit FITS BLOB parsed and decoded by the
    // INDI client (what every position pays to receive its image).
    double blobMs = 0;
    {
        QFile f(images.value(0));
        f.open(QIODevice::ReadOnly);
        const QByteArray fits = f.readAll();
        const QByteArray def = "<defBLOBVector device='C' name='CCD1' state='Idle' perm='ro'><defBLOB name='CCD1'/>"
                               "</defBLOBVector>";
        QByteArray b64 = fits.toBase64(), lines;
        for (int i = 0; i < b64.size(); i += 72)
            lines += b64.mid(i, 72) + '\n';
        const QByteArray set = "<setBLOBVector device='C' name='CCD1' state='Ok'><oneBLOB name='CCD1' size='" +
                               QByteArray::number(fits.size()) + "' format='.fits'>" + lines + "</oneBLOB></setBLOBVector>";
        indi::Client c;
        c.feed(def);
        qint64 got = 0;
        c.onBlob = [&](const indi::Property&, const indi::Element& e) { got += e.blob.size(); };
        const int n = 10;
        const double c0 = cpuSelf();
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < set.size(); k += 65536)
                c.feed(set.mid(k, 65536));
        blobMs = (cpuSelf() - c0) / n * 1000;
        if (got != static_cast<qint64>(fits.size()) * n)
            std::fprintf(stderr, "bench_indi: BLOB decoding lost data\n");
    }

    // A small message: the mount's report of its place, as it comes once a second while slewing.
    double reportUs = 0;
    {
        indi::Client c;
        c.feed("<defNumberVector device='M' name='EQUATORIAL_EOD_COORD' state='Idle' perm='rw'>"
               "<defNumber name='RA' format='%010.6m' min='0' max='24' step='0'>1</defNumber>"
               "<defNumber name='DEC' format='%010.6m' min='-90' max='90' step='0'>2</defNumber></defNumberVector>");
        const QByteArray set = "<setNumberVector device='M' name='EQUATORIAL_EOD_COORD' state='Busy' timeout='60' "
                               "timestamp='2026-12-18T00:00:00'>\n<oneNumber name='RA'>\n5.123456\n</oneNumber>\n"
                               "<oneNumber name='DEC'>\n40.5\n</oneNumber>\n</setNumberVector>\n";
        const int n = 20000;
        const double c0 = cpuSelf();
        for (int i = 0; i < n; ++i)
            c.feed(set);
        reportUs = (cpuSelf() - c0) / n * 1e6;
    }

    std::printf("| what | target | measured |\n|---|---|---|\n");
    std::printf("| INDI run: positions mapped, images by file / by BLOB | 5 | %d in %.1f s / %d in %.1f s |\n", mapped,
                byFile.wall, byBlob.mapped, byBlob.wall);
    std::printf("| program's own processor time per position over INDI (not waiting), images by file | <= 5 ms | %.1f ms |\n",
                byFile.perPosition * 1000);
    std::printf("| same, images as BLOBs | <= 10 ms | %.1f ms |\n", byBlob.perPosition * 1000);
    std::printf("| of which the night's start (devices made and connected, once), by file / by BLOB | | %.1f / %.1f ms "
                "(%.0f / %.0f ms once) |\n",
                (byFile.perPosition - byFile.afterStart) * 1000, (byBlob.perPosition - byBlob.afterStart) * 1000,
                byFile.meter.startCpu * 1000, byBlob.meter.startCpu * 1000);
    std::printf("| each position after the start, by file / by BLOB | <= 5 / <= 10 ms | %.1f / %.1f ms |\n",
                byFile.afterStart * 1000, byBlob.afterStart * 1000);
    std::printf("| of which the INDI client reading and handling the server's messages after the start (the image's "
                "arrival and saving included), by file / by BLOB | | %.1f / %.1f ms |\n",
                (byFile.handling - byFile.meter.startHandling) / byFile.mapped * 1000,
                (byBlob.handling - byBlob.meter.startHandling) / byBlob.mapped * 1000);
    std::printf("| of which the sync on the solution (AutoMap, its wait for the mount's answer included), by file / by BLOB | | %.1f / %.1f ms |\n",
                byFile.meter.syncCpu / byFile.mapped * 1000, byBlob.meter.syncCpu / byBlob.mapped * 1000);
    std::printf("| of which receiving one image (BLOB of %.1f MB parsed and decoded) | | %.1f ms |\n",
                QFileInfo(images.value(0)).size() / 1e6, blobMs);
    std::printf("| handling one small message (the mount's report of its place) | | %.0f us |\n", reportUs);
    std::printf("| besides: the solve in process, processor time per position | | %.1f ms (%.2f s of solving in the run) |\n", meter.solveCpu / mapped * 1000,
                meter.solveWall);
    std::printf("| processor load of the program while waiting on slews and exposures (messages handled not counted) | <= 5 %% | %.1f %% "
                "(%.2f s of %.1f s) |\n",
                meter.waitWall > 0 ? 100 * meter.waitCpu / meter.waitWall : 0, meter.waitCpu, meter.waitWall);
    std::printf("| local solve in process, 1530 x 1020 with hints, median of %zu | <= 1.5 s | %.3f s |\n", inProcess.size(),
                median(inProcess));
    std::printf("| local solve with solve-field, median of %zu | | %.2f s |\n", plain.size(), median(plain));
    std::printf("| same, --downsample 2 | | %.2f s (%zu solved) |\n", median(down2), down2.size());
    std::printf("| parts: solve-field's image check (Python) | | %.2f s |\n", median(pnm));
    std::printf("| parts: source extraction (image2xy) | | %.2f s |\n", median(extract));
    std::printf("| parts: solver engine (astrometry-engine) | | %.2f s |\n", median(engine));
    return 0;
}
