/*
 * Turns the stored horizon and altitude settings into a list of pointing positions, chosen for how
 * well they determine a mount's pointing model. Settings and request are first checked, then a
 * limit table and an altitude band yield the usable places, and the planner picks positions from
 * them. A refusal at any stage returns early with a message and ok still false. The finished plan
 * can then be copied into the point rows that the mapping run visits.
 */
#include "engine/planning.h"

#include <QStringList>
#include <cmath>

#include "core/error.h"
#include "core/journal.h"
#include "core/numbers.h"
#include "limits/limits.h"
#include "limits/usablesky.h"
#include "points/pointline.h"
#include "settings/keys.h"

namespace sl {

// The match is exact and case-sensitive: "AltAz" gives nullopt, and the caller decides what that
// means.
std::optional<model::Mount> mountFromName(const QString& name)
{
    if (name == u"equatorial")
        return model::Mount::Equatorial;
    if (name == u"altaz")
        return model::Mount::AltAz;
    return std::nullopt;
}

namespace {

// A stored whole-number altitude of the points list dialog; a stored text that is not a number
// counts as the key's default.
double storedAltitude(SettingsStore& store, const keys::Key& key)
{
    const QString text = keys::read(store, key);
    return num::isNumeric(text) ? num::toDouble(text) : num::toDouble(key.def);
}

// A contribution that is infinite or not a number has no percentage to print, so words replace it;
// a finite 12.34 becomes "12.3%".
QString contributionText(double c)
{
    if (!std::isfinite(c))
        return QStringLiteral("needed for the fit");
    return QString::number(c, 'f', 1) + u'%';
}

} // namespace

PlanOutcome planFromSettings(Env& env, const PlanRequest& request)
{
    PlanOutcome out;
    if (env.store.readFailed(keys::kApp)) {
        out.message = QStringLiteral("The stored settings cannot be read, so the horizon limits are unknown; no list "
                                     "was planned. Repair or remove the settings file.");
        return out;
    }
    if (request.mount == model::Mount::Equatorial && !request.latitude) {
        out.message = QStringLiteral("An equatorial mount's terms and pier sides need the site latitude: give it "
                                     "(--latitude, or the points list dialog's Latitude).");
        return out;
    }
    LimitTable table;
    table.azLowLimit = 1;
    table.azHighLimit = 359;
    // The load also names its steps and sets the settings dialog's clearance: both are put back,
    // a plan changes nothing of the program's state.
    const QString before = env.st.ctxText, clearanceField = env.live.meridianClearance;
    const StoredLineLoad stored = loadStoredLimits(env, table);
    // Restored ahead of the failure test, so the early return below leaves the state untouched
    // too; the failing step's name is taken from stored, not from ctxText.
    env.st.ctxText = before;
    env.live.meridianClearance = clearanceField;
    if (stored.failed()) {
        out.message = QStringLiteral("The stored horizon limits hold a value that cannot be read (") + stored.failedStep
                      + QStringLiteral("); no list was planned. Set the limits again (Tools, Set Limits).");
        return out;
    }
    table.limitPoints.interpolate();

    UsableSkyBand band;
    // Each limit falls back on its own: a request with only altMin 25 still takes altMax and the
    // clearance from the store. A given 0 counts as given, because presence is tested, not the
    // value.
    band.altMin = request.altMin ? *request.altMin : storedAltitude(env.store, keys::txtLowALT);
    band.altMax = request.altMax ? *request.altMax : storedAltitude(env.store, keys::txtHighALT);
    band.clearance = request.clearance ? *request.clearance : readMeridianClearance(env.store);
    const std::vector<UsablePlace> places = usableSky(table, band);
    // Set before planning, so a caller can still see how many places there were when the planner
    // refuses.
    out.usablePlaces = static_cast<int>(places.size());

    model::PlanInput in;
    in.mount = request.mount;
    // The 0.0 is reached only for a mount that is not equatorial, since an equatorial one without
    // a latitude was refused above.
    in.latitude = request.latitude.value_or(0.0);
    in.count = request.count;
    in.coverage = request.coverage;
    in.candidates.reserve(places.size());
    for (const UsablePlace& p : places)
        in.candidates.push_back({p.az, p.alt});
    out.plan = model::planPositions(in);
    if (!out.plan.ok) {
        out.message = out.plan.message;
        return out;
    }
    for (size_t k = 0; k < out.plan.positions.size(); ++k) {
        const model::PlannedPosition& p = out.plan.positions[k];
        out.listing += makePointLine(static_cast<int>(k), p.az, p.alt) + QStringLiteral(" - contribution ")
                       + contributionText(p.contribution) + kCrLf;
    }
    // Each arg call fills the lowest-numbered marker left, so the calls must stay in the order %1
    // to %5.
    out.summary = QStringLiteral("Planned %1 positions out of %2 usable places for the terms %3: predicted pointing "
                                 "error %4 times a position's error, averaged over the usable sky; slews %5 s.")
                      .arg(out.plan.positions.size())
                      .arg(out.usablePlaces)
                      .arg(QStringList(out.plan.terms.begin(), out.plan.terms.end()).join(QStringLiteral(", ")))
                      .arg(QString::number(out.plan.predictedError, 'f', 3))
                      .arg(QString::number(out.plan.slewSeconds, 'f', 0));
    out.ok = true;
    return out;
}

void fillPlannedList(const model::Plan& plan, PointList& list)
{
    const int n = static_cast<int>(plan.positions.size());
    for (int k = 0; k < n; ++k) {
        list[k].line = makePointLine(k, plan.positions[k].az, plan.positions[k].alt);
        list[k].done = false;
    }
    // targetLoop skips rows marked done, so this keeps leftovers of a longer earlier list from
    // being mapped. With 30 positions, rows 0 to 29 are pending and row 30 onwards is done; the
    // old line texts stay.
    for (int r = n; r <= PointList::kLastVisited; ++r)
        list[r].done = true;
}

} // namespace sl
