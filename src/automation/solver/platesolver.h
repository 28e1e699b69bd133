#pragma once
// Plate solving with astrometry.net's solve-field, run as a process with an argument list.
// Every output goes to a temporary folder of the solve's own; the image itself is only read.
// The solver in the program's own process (localsolver.h) takes the same options and gives the
// same result.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "automation/solver/wcs.h"

namespace sl::automation::solver {

struct SolveOptions {
    QString program = QStringLiteral("solve-field");
    QString configFile;               // astrometry-engine configuration (index folders); empty: its default
    double scaleArcsecPerPixel = 0;   // image scale hint; 0 or less: none
    double scaleTolerance = 10;       // percent either side of the hint
    std::optional<SkyPosition> position;  // where the image should be
    double radiusDeg = 2;             // search radius around the position
    int cpuLimit = 30;                // seconds of processor time before solve-field gives up
    int downsample = 0;               // 2 or more: shrink the image by this factor before finding stars
    QString tempParent;               // where the solve's temporary folder goes; empty: the system's
    int maxSources = 60;              // in process: the brightest sources matched (more make unsolvable fields slow)
    int sipOrder = 2;                 // in process: order of the distortion polynomial fitted (0 or 1: none)
};

// Which solver an automation backend uses: astrometry.net's solver library in this process, or
// its solve-field program.
enum class SolverKind { InProcess, SolveField };

// cfitsio's text for one of its status numbers.
QString fitsErrorText(int status);

// False in builds without the in-process solver (the Windows build).
bool inProcessSolverAvailable();

// A source found in the image, FITS pixel coordinates (first pixel centre (1, 1)).
struct Source {
    double x = 0;
    double y = 0;
    double flux = 0;
};

struct SolveResult {
    bool solved = false;
    bool inputError = false;      // the image or the index files could not be used (not: no match)
    QString message;              // why not, when not solved
    std::optional<Wcs> wcs;
    std::vector<Source> sources;  // every source solve-field found; in process: the sources matched
    int sourcesFound = -1;        // in process: sources found in the image before the cap
    double elapsedSeconds = 0;
    QString output;               // the last part of solve-field's own output
};

// The arguments given to solve-field for an image, with its outputs in outDir under the base
// name "solve".
QStringList solveFieldArguments(const QString& image, const QString& outDir, const SolveOptions& options);

// Solves an image. whileWaiting, when given, is called about every 50 ms while solve-field runs
// (to keep an event loop turning). The process is killed when it outlives its processor limit
// by 30 seconds.
SolveResult solveImage(const QString& image, const SolveOptions& options,
                       const std::function<void()>& whileWaiting = {});

// Sources of an augmented xy list (.axy) or any FITS table with X, Y and FLUX columns.
std::vector<Source> readSources(const QString& path, QString* error = nullptr);

// Writes the solution's cards into the first header of a FITS image, replacing cards of the
// same names. The file is rewritten whole beside itself and then renamed over the old one, so
// a failure leaves it as it was.
bool writeWcs(const QString& image, const Wcs& wcs, QString* error = nullptr);

} // namespace sl::automation::solver
