// The only translation unit that includes astrometry.net's headers: no Qt header may come near
// them (their macros and Qt's break each other).
#include "automation/solver/anmatch.h"

#include <stddef.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <locale.h>
#include <mutex>

// Their string list type is called sl, like this program's namespace: renamed while they are read.
#define sl astrometry_string_list
extern "C" {
#include <astrometry/errors.h>
#include <astrometry/fit-wcs.h>
#include <astrometry/index.h>
#include <astrometry/log.h>
#include <astrometry/sip.h>
#include <astrometry/solver.h>
#include <astrometry/starxy.h>
#include <astrometry/verify.h>
}
#undef sl

namespace sl::automation::solver::an {

class IndexSet {
public:
    ~IndexSet()
    {
        for (index_t* i : indexes)
            index_free(i);
    }
    std::vector<index_t*> indexes;
    std::vector<std::string> paths;
};

namespace {

void noLog(void*, enum log_level, const char*, int, const char*, const char*, va_list) {}
void noErrors(void*, err_t*, const char*, int, const char*, const char*, va_list) {}

// The library logs to standard output and prints its error stack on standard error by
// default, even at its lowest level: both are silenced once for the process.
void quietLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        log_init(LOG_NONE);
        log_to(nullptr);
        log_use_function(noLog, nullptr);
        errors_use_function(noErrors, nullptr);
    });
}

// The library reads the numbers of an index file's header with the C library (atof, sscanf),
// which follows the process's region: under a decimal-comma region "0.5" reads as 0 and no index
// seems to hold quads of the field's size. Its calls run in the C locale of their own thread
// only (the process's region, which the window's numbers follow, stays as it is).
class CNumbers {
public:
    CNumbers() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))), old_(c_ ? uselocale(c_) : nullptr) {}
    ~CNumbers()
    {
        if (c_) {
            uselocale(old_);
            freelocale(c_);
        }
    }
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

private:
    locale_t c_;
    locale_t old_;
};

struct RunState {
    solver_t* solver = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool gaveUp = false;
};

// Polled by the library between field stars, about once a second.
time_t onTimer(void* data)
{
    auto* s = static_cast<RunState*>(data);
    if ((s->cancel && s->cancel->load()) || std::chrono::steady_clock::now() > s->deadline) {
        s->gaveUp = true;
        s->solver->quit_now = TRUE;
    }
    return 1;
}

// A match good enough to keep ends the search.
anbool onMatch(MatchObj*, void*) { return TRUE; }

void copyPolynomial(const double (&m)[SIP_MAXORDER][SIP_MAXORDER], int order, std::vector<double>& out)
{
    const int n = order + 1;
    out.assign(static_cast<size_t>(n * n), 0.0);
    for (int p = 0; p <= order; ++p)
        for (int q = 0; p + q <= order; ++q)
            out[static_cast<size_t>(p * n + q)] = m[p][q];
}

// Field stars within this many pixels of a catalogue star, as the first fit places it, count as
// that star in the second fit (the library verifies matches with a 1 pixel sigma).
constexpr double kMatchPixels = 3.0;

int polynomialTerms(int order) { return (order + 1) * (order + 2) / 2; }

// The solution fitted to corresponding stars, with the distortion polynomial of the given
// order. False with fewer than twice as many stars as the polynomial has terms (per axis): a
// polynomial on fewer stars follows their noise and bends the whole solution.
bool fitStars(const std::vector<double>& xyz, const std::vector<double>& xy, const std::vector<double>* weights,
              const tan_t& start, int order, sip_t& out)
{
    const int n = static_cast<int>(xyz.size() / 3);
    if (n < 2 * polynomialTerms(order))
        return false;
    std::memset(&out, 0, sizeof out);
    return fit_sip_wcs(xyz.data(), xy.data(), weights ? weights->data() : nullptr, n, &start, order, order, 1, &out) == 0;
}

// The solution of a match: fitted to the stars that verified it (each weighted by the odds of
// its match), then once more, evenly weighted, to every field star that the first fit puts
// within kMatchPixels of a catalogue star of the field (the nearest field star of each). The
// library's own tune-up anneals over a hundred rounds of matching and fitting for each order,
// each round computing the inverse polynomial anew, and took half of a solve's instructions;
// on fields whose distortion the match's TAN solution follows to a pixel or two this gives the
// same solution. False when too few stars are matched (the library's tune-up then does it).
bool fitDistortion(const solver_t& sp, const MatchObj& mo, int order, sip_t& out)
{
    starxy_t* field = sp.fieldxy;
    if (!field || !mo.theta || !mo.refxyz || mo.nindex <= 0)
        return false;
    const int nField = starxy_n(field);
    std::vector<double> xyz, xy, weights;
    for (int i = 0; i < std::min(mo.nbest, nField); ++i) {
        const int t = mo.theta[i];
        if (t < 0 || t >= mo.nindex)
            continue;
        const double w = mo.matchodds ? verify_logodds_to_weight(mo.matchodds[i]) : 1.0;
        if (!(w > 0))
            continue;
        xyz.insert(xyz.end(), mo.refxyz + 3 * t, mo.refxyz + 3 * t + 3);
        xy.push_back(starxy_getx(field, i));
        xy.push_back(starxy_gety(field, i));
        weights.push_back(std::min(1.0, w));
    }
    sip_t sip;
    if (!fitStars(xyz, xy, &weights, mo.wcstan, order, sip))
        return false;

    // Where the fit puts the catalogue stars: each takes its nearest field star, if near enough.
    std::vector<double> refPixels(2 * static_cast<size_t>(mo.nindex));
    std::vector<bool> placed(static_cast<size_t>(mo.nindex));
    for (int r = 0; r < mo.nindex; ++r)
        placed[r] = sip_xyzarr2pixelxy(&sip, mo.refxyz + 3 * r, &refPixels[2 * r], &refPixels[2 * r + 1]);
    std::vector<int> nearest(static_cast<size_t>(mo.nindex), -1);
    std::vector<double> nearestD2(static_cast<size_t>(mo.nindex), kMatchPixels * kMatchPixels);
    for (int i = 0; i < nField; ++i) {
        const double x = starxy_getx(field, i), y = starxy_gety(field, i);
        for (int r = 0; r < mo.nindex; ++r) {
            const double d2 = std::pow(refPixels[2 * r] - x, 2) + std::pow(refPixels[2 * r + 1] - y, 2);
            if (placed[r] && d2 < nearestD2[r]) {
                nearestD2[r] = d2;
                nearest[r] = i;
            }
        }
    }
    xyz.clear();
    xy.clear();
    for (int r = 0; r < mo.nindex; ++r)
        if (nearest[r] >= 0) {
            xyz.insert(xyz.end(), mo.refxyz + 3 * r, mo.refxyz + 3 * r + 3);
            xy.push_back(starxy_getx(field, nearest[r]));
            xy.push_back(starxy_gety(field, nearest[r]));
        }
    sip_t again;
    if (fitStars(xyz, xy, nullptr, sip.wcstan, order, again))
        sip = again;
    out = sip;
    return true;
}

} // namespace

std::shared_ptr<const IndexSet> openIndexes(const std::vector<std::string>& paths, std::vector<std::string>& problems)
{
    quietLibrary();
    const CNumbers c;
    auto set = std::make_shared<IndexSet>();
    for (const std::string& p : paths) {
        if (!index_is_file_index(p.c_str())) {
            problems.push_back(p + ": not an astrometry.net index file");
            continue;
        }
        index_t* i = index_load(p.c_str(), 0, nullptr);
        if (!i) {
            problems.push_back(p + ": the index file cannot be opened");
            continue;
        }
        set->indexes.push_back(i);
        set->paths.push_back(p);
    }
    return set;
}

std::vector<IndexFile> indexFiles(const IndexSet& set)
{
    std::vector<IndexFile> out;
    for (size_t k = 0; k < set.indexes.size(); ++k) {
        const index_t* i = set.indexes[k];
        out.push_back({set.paths[k], i->index_scale_lower / 60.0, i->index_scale_upper / 60.0, index_nstars(i)});
    }
    return out;
}

MatchResult match(const IndexSet& indexes, const MatchRequest& rq)
{
    quietLibrary();
    const CNumbers c;
    MatchResult r;
    if (indexes.indexes.empty()) {
        r.message = "no index files";
        return r;
    }
    if (rq.stars.size() < 4) {
        r.message = "too few sources to match";
        return r;
    }
    if (rq.width < 2 || rq.height < 2 || !(rq.scaleLow > 0) || !(rq.scaleHigh >= rq.scaleLow)) {
        r.message = "no usable image size or scale range";
        return r;
    }
    solver_t* sp = solver_new();
    // The settings of astrometry.net's own engine, not the library's bare defaults (which keep
    // the first quad that matches).
    sp->logratio_toprint = std::log(1e6);
    sp->logratio_totune = std::log(1e6);
    solver_set_keep_logodds(sp, std::log(1e9));
    sp->logratio_bail_threshold = std::log(1e-100);
    sp->funits_lower = rq.scaleLow;
    sp->funits_upper = rq.scaleHigh;
    sp->parity = PARITY_BOTH;
    sp->verify_dedup = FALSE;
    // The search keeps to TAN; the distortion is fitted once to the match found (fitDistortion).
    // The tune-up of promising matches during the search is linear (order 1), so its inverse
    // polynomial needs only the linear terms (with none the library prints a complaint on
    // standard output): computed to order 2 it took a third of a solve.
    sp->do_tweak = FALSE;
    sp->tweak_aborder = 1;
    sp->tweak_abporder = 1;
    sp->quadsize_min = 0.1 * std::min(rq.width, rq.height);
    solver_set_field_bounds(sp, 0, rq.width, 0, rq.height);
    sp->set_crpix = TRUE;
    sp->set_crpix_center = FALSE;
    sp->crpix[0] = (rq.width + 1) / 2.0;
    sp->crpix[1] = (rq.height + 1) / 2.0;
    if (rq.hasPosition)
        solver_set_radec(sp, rq.raDeg, rq.decDeg, rq.radiusDeg);

    // Only the indexes whose quads can appear in this field (and near the hint) take part.
    const double diagPix = std::hypot(rq.width, rq.height);
    const double quadLow = sp->quadsize_min * rq.scaleLow, quadHigh = diagPix * rq.scaleHigh;
    for (index_t* i : indexes.indexes) {
        if (!index_overlaps_scale_range(i, quadLow, quadHigh))
            continue;
        if (rq.hasPosition && !index_is_within_range(i, rq.raDeg, rq.decDeg, rq.radiusDeg))
            continue;
        solver_add_index(sp, i);
    }
    if (solver_n_indices(sp) == 0) {
        solver_free(sp);
        r.message = "no index file covers this field's size";
        return r;
    }

    starxy_t* field = starxy_new(static_cast<int>(rq.stars.size()), TRUE, FALSE);
    for (size_t k = 0; k < rq.stars.size(); ++k) {
        starxy_set_x(field, static_cast<int>(k), rq.stars[k].x);
        starxy_set_y(field, static_cast<int>(k), rq.stars[k].y);
        starxy_set_flux(field, static_cast<int>(k), rq.stars[k].flux);
    }
    solver_set_field(sp, field);  // the solver owns the list from here

    RunState state;
    state.solver = sp;
    state.cancel = rq.cancel;
    state.deadline = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(std::max(0.0, rq.timeLimitSeconds) * 1000.0));
    sp->userdata = &state;
    sp->timer_callback = onTimer;
    sp->record_match_callback = onMatch;

    solver_run(sp);

    r.gaveUp = state.gaveUp;
    if (sp->best_match_solves) {
        MatchObj& mo = sp->best_match;
        sip_t sip;
        if (!(rq.sipOrder >= 2 && fitDistortion(*sp, mo, rq.sipOrder, sip))) {
            if (rq.sipOrder >= 2) {
                // Too few matched stars for a plain fit: the library's own tune-up, which starts
                // linear and makes the most of a sparse field.
                if (mo.sip) {
                    sip_free(mo.sip);
                    mo.sip = nullptr;
                }
                sp->tweak_aborder = sp->tweak_abporder = rq.sipOrder;
                solver_tweak2(sp, &mo, rq.sipOrder, nullptr);
            }
            if (mo.sip)
                sip = *mo.sip;
            else
                sip_wrap_tan(&mo.wcstan, &sip);
        }
        r.solved = true;
        r.crval[0] = sip.wcstan.crval[0];
        r.crval[1] = sip.wcstan.crval[1];
        r.crpix[0] = sip.wcstan.crpix[0];
        r.crpix[1] = sip.wcstan.crpix[1];
        r.cd[0] = sip.wcstan.cd[0][0];
        r.cd[1] = sip.wcstan.cd[0][1];
        r.cd[2] = sip.wcstan.cd[1][0];
        r.cd[3] = sip.wcstan.cd[1][1];
        r.aOrder = sip.a_order;
        r.bOrder = sip.b_order;
        r.apOrder = sip.ap_order;
        r.bpOrder = sip.bp_order;
        if (r.aOrder > 0)
            copyPolynomial(sip.a, r.aOrder, r.a);
        if (r.bOrder > 0)
            copyPolynomial(sip.b, r.bOrder, r.b);
        if (r.apOrder > 0)
            copyPolynomial(sip.ap, r.apOrder, r.ap);
        if (r.bpOrder > 0)
            copyPolynomial(sip.bp, r.bpOrder, r.bp);
        r.logOdds = mo.logodds;
        r.matched = mo.nmatch;
        if (mo.index && mo.index->indexname)
            r.indexName = mo.index->indexname;
    } else if (state.gaveUp) {
        r.message = rq.cancel && rq.cancel->load() ? "stopped" : "no match within the time limit";
    } else {
        r.message = "no match with the catalogue";
    }
    // The solver does not free the polynomial of its best match.
    if (sp->best_match.sip) {
        sip_free(sp->best_match.sip);
        sp->best_match.sip = nullptr;
    }
    solver_free(sp);
    return r;
}

} // namespace sl::automation::solver::an
