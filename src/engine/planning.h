#pragma once
// Point lists planned for the pointing model, from the stored settings: the usable sky (horizon
// line, azimuth limits, the points list dialog's altitude limits, the meridian clearance), the
// planner's choice out of it, and the list and listing made of the choice. The headless
// `generate --plan model` and the points list dialog share it.
#include <QString>
#include <optional>

#include "core/env.h"
#include "model/planner.h"
#include "points/pointlist.h"

namespace sl {

struct PlanRequest {
    model::Mount mount = model::Mount::Equatorial;
    int count = 30;
    double coverage = 30;
    std::optional<double> latitude;  // needed for an equatorial mount
    std::optional<int> clearance;    // the stored meridian clearance when not given
    std::optional<double> altMin, altMax;  // the points list dialog's stored altitude limits when not given
};

struct PlanOutcome {
    bool ok = false;
    QString message;  // why there is no list, when not ok
    model::Plan plan;
    int usablePlaces = 0;
    QString listing;  // one line per position: the point line and its predicted contribution
    QString summary;  // one line: the terms, the predicted error, the slews
};

// The candidates of the stored settings and the plan made of them.
PlanOutcome planFromSettings(Env& env, const PlanRequest& request);

// Rows 0 to N-1 of list get the planned positions, pending, in their order; rows N to 4999
// become done; pointCount is not changed.
void fillPlannedList(const model::Plan& plan, PointList& list);

// Reads a mount name: "equatorial" or "altaz".
std::optional<model::Mount> mountFromName(const QString& name);

} // namespace sl
