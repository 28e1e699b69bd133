#include "automation/solver/sources.h"

#include <stddef.h>

#include <algorithm>
#include <cmath>
#include <functional>

extern "C" {
#include <sep.h>
}

namespace sl::automation::solver::an {

namespace {

std::string sepError(int status)
{
    char text[128] = {};
    sep_get_errmsg(status, text);
    return text;
}

// SEP grows its catalogue one source at a time, so a frame of a hundred thousand sources takes
// minutes. The threshold is raised so that at most maxPeaks peaks of the filtered image (as SEP
// sees it: 3 x 3, normalised) stand above it: the brightest sources, all a solve needs, are
// found either way, and a normal star field keeps its threshold.
double boundedThreshold(const std::vector<float>& px, const std::vector<float>& mask, int w, int h, double rms,
                        double threshold, size_t maxPeaks)
{
    if (w < 5 || h < 5)
        return threshold;
    // A quick look first: a star field has few pixels far above the noise.
    const float high = static_cast<float>(3.0 * rms);
    size_t bright = 0;
    for (const float v : px)
        bright += v > high;
    if (bright <= maxPeaks * 9)
        return threshold;
    const auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; };
    std::vector<float> smooth(px.size(), 0.f);
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x)
            smooth[static_cast<size_t>(y) * w + x] =
                (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1) +
                 2 * (at(x, y - 1) + at(x, y + 1) + at(x - 1, y) + at(x + 1, y)) + 4 * at(x, y)) / 16.f;
    const float level = static_cast<float>(threshold * rms);
    std::vector<float> peaks;
    for (int y = 2; y + 2 < h; ++y)
        for (int x = 2; x + 2 < w; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            const float v = smooth[i];
            if (v <= level || (!mask.empty() && mask[i] > 0))
                continue;
            const size_t W = static_cast<size_t>(w);
            if (v < smooth[i - 1] || v < smooth[i + 1] || v < smooth[i - W] || v < smooth[i + W] || v < smooth[i - W - 1] ||
                v < smooth[i - W + 1] || v < smooth[i + W - 1] || v < smooth[i + W + 1])
                continue;
            peaks.push_back(v);
        }
    if (peaks.size() <= maxPeaks)
        return threshold;
    std::nth_element(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(maxPeaks), peaks.end(), std::greater<>());
    return std::max(threshold, static_cast<double>(peaks[maxPeaks]) / rms);
}

} // namespace

Extraction extractSources(std::vector<float>& pixels, int w, int h, int maxSources, double threshold)
{
    Extraction out;
    if (w < 1 || h < 1 || pixels.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) {
        out.message = "no image";
        return out;
    }
    // Pixels without a value (NaN, infinite) are masked and count as 0.
    std::vector<float> mask;
    for (size_t i = 0; i < pixels.size(); ++i)
        if (!std::isfinite(pixels[i])) {
            if (mask.empty())
                mask.assign(pixels.size(), 0.f);
            mask[i] = 1.f;
            pixels[i] = 0.f;
        }
    if (!mask.empty() && std::all_of(mask.begin(), mask.end(), [](float m) { return m > 0; })) {
        out.message = "the image has no pixel with a value";
        return out;
    }

    sep_image im{};
    im.data = pixels.data();
    im.mask = mask.empty() ? nullptr : mask.data();
    im.dtype = SEP_TFLOAT;
    im.mdtype = SEP_TFLOAT;
    im.w = w;
    im.h = h;
    im.noise_type = SEP_NOISE_NONE;
    im.maskthresh = 0.0;

    sep_bkg* bkg = nullptr;
    const int tile = std::max(1, std::min({64, w, h}));
    int status = sep_background(&im, tile, tile, 3, 3, 0.0, &bkg);
    if (status) {
        out.message = "background: " + sepError(status);
        return out;
    }
    const float rms = sep_bkg_globalrms(bkg);
    status = sep_bkg_subarray(bkg, pixels.data(), SEP_TFLOAT);
    sep_bkg_free(bkg);
    if (status) {
        out.message = "background: " + sepError(status);
        return out;
    }
    if (!(rms > 0) || !std::isfinite(rms)) {
        // A flat image (all zeros, say) has no noise to measure stars against.
        out.ok = true;
        return out;
    }
    threshold = boundedThreshold(pixels, mask, w, h, rms, threshold, 3000);
    im.noiseval = rms;
    im.noise_type = SEP_NOISE_STDDEV;

    static const float kFilter[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    sep_catalog* cat = nullptr;
    status = sep_extract(&im, static_cast<float>(threshold), SEP_THRESH_REL, 5, kFilter, 3, 3, SEP_FILTER_CONV, 32, 0.005, 1,
                         1.0, &cat);
    if (status) {
        if (cat)
            sep_catalog_free(cat);
        out.message = "source extraction: " + sepError(status);
        return out;
    }
    out.found = cat->nobj;
    out.stars.reserve(static_cast<size_t>(cat->nobj));
    for (int i = 0; i < cat->nobj; ++i)
        if (cat->flux[i] > 0 && std::isfinite(cat->x[i]) && std::isfinite(cat->y[i]))
            out.stars.push_back({cat->x[i] + 1.0, cat->y[i] + 1.0, cat->flux[i]});
    sep_catalog_free(cat);
    std::sort(out.stars.begin(), out.stars.end(), [](const Extracted& a, const Extracted& b) { return a.flux > b.flux; });
    if (maxSources > 0 && out.stars.size() > static_cast<size_t>(maxSources))
        out.stars.resize(static_cast<size_t>(maxSources));
    out.ok = true;
    return out;
}

} // namespace sl::automation::solver::an
