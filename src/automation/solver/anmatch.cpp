// The only translation unit that includes astrometry.net's headers: no Qt header may come near
// them (their macros and Qt's break each other).
#include "automation/solver/anmatch.h"

#include <stddef.h>

#include <chrono>
#include <cmath>
#include <mutex>

// Their string list type is called sl, like this program's namespace: renamed while they are read.
#define sl astrometry_string_list
extern "C" {
#include <astrometry/errors.h>
#include <astrometry/index.h>
#include <astrometry/log.h>
#include <astrometry/sip.h>
#include <astrometry/solver.h>
#include <astrometry/starxy.h>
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

} // namespace

std::shared_ptr<const IndexSet> openIndexes(const std::vector<std::string>& paths, std::vector<std::string>& problems)
{
    quietLibrary();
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
    sp->do_tweak = rq.sipOrder >= 2 ? TRUE : FALSE;
    sp->tweak_aborder = rq.sipOrder >= 2 ? rq.sipOrder : 0;
    sp->tweak_abporder = rq.sipOrder >= 2 ? rq.sipOrder : 0;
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
        const MatchObj& mo = sp->best_match;
        sip_t sip;
        if (mo.sip)
            sip = *mo.sip;
        else
            sip_wrap_tan(&mo.wcstan, &sip);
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
