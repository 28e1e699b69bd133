#pragma once
// Plate solving in the program's own process: the sources with SEP, the match with
// astrometry.net's solver library against index files opened once and kept (memory-mapped)
// for as long as the solver lives. Linux only (not part of the Windows build).
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "automation/solver/platesolver.h"

namespace sl::automation::solver {

namespace an {
class IndexSet;
}

// The index files to open: those an astrometry.net configuration file names (its add_path,
// index and autoindex lines). Without a file: every index file in STARLOOM_ASTROMETRY_INDEX_DIR
// when that is set, else those of /etc/astrometry.cfg, else those in /usr/share/astrometry.
// *autoIndexed tells whether the files are a folder's content (where other FITS files are left
// out quietly) rather than named one by one.
QStringList indexFilesFor(const QString& configFile, QStringList* problems = nullptr, bool* autoIndexed = nullptr);

// The message for a machine without index files: which of Debian's packages to install for
// which field sizes.
QString noIndexMessage();

// What an image's header says about where it points and its scale, for a solve of a file that
// no mount described: RA/DEC (or OBJCTRA/OBJCTDEC) and the pixel size over the focal length.
struct HeaderHints {
    std::optional<SkyPosition> position;
    double scaleArcsecPerPixel = 0;  // 0: unknown
};
HeaderHints readHeaderHints(const QString& image);

// One image read for solving: float pixels, binned when a side is longer than maxSide.
struct FitsPixels {
    std::vector<float> pixels;
    int width = 0, height = 0;  // after binning
    int fullWidth = 0, fullHeight = 0;
    int bin = 1;
};
std::optional<FitsPixels> readFitsPixels(const QString& path, QString* error = nullptr, int maxSide = 4096);

class LocalSolver {
public:
    // configFile: as indexFilesFor.
    explicit LocalSolver(QString configFile = {});
    ~LocalSolver();
    LocalSolver(const LocalSolver&) = delete;
    LocalSolver& operator=(const LocalSolver&) = delete;

    // Opens the index files (the first call only: later calls give the same answer). False,
    // with the reason, when no index file can be used.
    bool open(QString* why = nullptr);
    int indexCount() const;
    QStringList problems() const { return problems_; }  // index files that were left out, and why

    // Solves an image; the WCS is not written into the file (writeWcs does that). The solve runs
    // on a thread of its own: whileWaiting, when given, is called about every 20 ms meanwhile,
    // and when stopped answers true the solve is abandoned at once (its thread ends by itself
    // soon after). options.cpuLimit bounds the search, in seconds.
    SolveResult solve(const QString& image, const SolveOptions& options, const std::function<void()>& whileWaiting = {},
                      const std::function<bool()>& stopped = {});
    // How many solves are running on their threads now, those Stop left behind included (the
    // program's end cancels them and waits a few seconds for them).
    static int solvesRunning();

private:
    QString configFile_;
    bool opened_ = false;
    QString openError_;
    QStringList problems_;
    std::shared_ptr<const an::IndexSet> indexes_;
};

// Everything of a solve but the thread: read, extract, match (for the benchmarks and tests).
SolveResult solveNow(const an::IndexSet& indexes, const QString& image, const SolveOptions& options,
                     const std::atomic<bool>* cancel = nullptr);

} // namespace sl::automation::solver
