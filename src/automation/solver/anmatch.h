#pragma once
// The match of a star list against astrometry.net's index files, in memory, through its solver
// library. A plain interface with no Qt and no astrometry.net header: that library's headers
// define macros (debug, likely, MIN, TRUE, ...) that break Qt's, so they stay in anmatch.cpp.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace sl::automation::solver::an {

// Index files opened once and kept, memory-mapped and read only. Shared by every solve of an
// automation session, also across threads (each solve has its own solver object).
class IndexSet;

struct IndexFile {
    std::string path;
    double quadArcminLow = 0, quadArcminHigh = 0;  // the sizes of the sky quads it holds
    int stars = 0;
};

// Opens the given index files. Files that are not index files or cannot be opened are left out
// and named in problems. Never null; it may hold no index.
std::shared_ptr<const IndexSet> openIndexes(const std::vector<std::string>& paths, std::vector<std::string>& problems);
std::vector<IndexFile> indexFiles(const IndexSet& set);

// A source, FITS pixel coordinates (the centre of the first pixel is (1, 1)).
struct FieldStar {
    double x = 0, y = 0, flux = 0;
};

struct MatchRequest {
    std::vector<FieldStar> stars;  // brightest first
    int width = 0, height = 0;     // the image, pixels
    double scaleLow = 0, scaleHigh = 0;  // arcseconds per pixel
    bool hasPosition = false;
    double raDeg = 0, decDeg = 0, radiusDeg = 0;
    int sipOrder = 2;              // 0 or 1: TAN only
    double timeLimitSeconds = 30;  // processor time of this solve; polled by the library about once a second
    const std::atomic<bool>* cancel = nullptr;  // set: give up at the library's next look
};

struct MatchResult {
    bool solved = false;
    bool gaveUp = false;  // the time limit or the cancel flag ended the search
    std::string message;  // why not, when not solved
    // The solution: TAN with SIP, FITS pixel coordinates.
    double crval[2] = {0, 0};  // degrees
    double crpix[2] = {0, 0};
    double cd[4] = {0, 0, 0, 0};  // CD1_1, CD1_2, CD2_1, CD2_2
    int aOrder = 0, bOrder = 0, apOrder = 0, bpOrder = 0;
    // (order+1)^2 coefficients each, index p*(order+1)+q for u^p v^q.
    std::vector<double> a, b, ap, bp;
    double logOdds = 0;
    int matched = 0;  // field stars matched to index stars
    std::string indexName;
};

MatchResult match(const IndexSet& indexes, const MatchRequest& request);

} // namespace sl::automation::solver::an
