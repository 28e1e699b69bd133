#pragma once
// The stars of an image: the sky background and the extraction of sources with SEP. No Qt.
#include <string>
#include <vector>

namespace sl::automation::solver::an {

struct Extracted {
    double x = 0, y = 0;  // FITS pixel coordinates (the centre of the first pixel is (1, 1))
    double flux = 0;      // above the background
};

struct Extraction {
    bool ok = false;
    std::string message;           // why not, when not ok
    std::vector<Extracted> stars;  // the brightest maxSources, brightest first
    int found = 0;                 // sources found before the cap
};

// Finds the sources of a w x h image (row after row, w pixels each) at threshold sigma over the
// background noise with a 3 x 3 filter and keeps the brightest maxSources. Pixels that are not
// finite are masked. The image is modified (the background is taken off).
Extraction extractSources(std::vector<float>& pixels, int w, int h, int maxSources, double threshold = 2.0);

} // namespace sl::automation::solver::an
