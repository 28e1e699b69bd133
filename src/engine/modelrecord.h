#pragma once
// The pointing-model results file: the mount as it says it points, read after the image is
// solved and before AutoMap syncs the mount on it (readMountBeforeSync, right after the
// mapping's own GetRaDec), then, after the mapping of the solved position has run its course,
// one more look at the solved image (the RA/Dec of its centre, its size, time, site and pier
// side from its file), written as one record of "starloom2-model.csv" beside the CSV results
// file with the run's name. It adds automation calls to the mapping's own (whose order stays)
// and changes nothing of the run: its failures are not reported, count against no error budget
// and leave no record.
#include <QString>
#include <optional>

#include "automation/automation.h"
#include "core/env.h"

namespace sl {

// Where the mount says it points: RA/Dec (hours, degrees) and alt/az (degrees) read one after
// the other; empty when the reading failed. With them, what the mount says of itself where its
// driver tells it: its pier side ("East", "West") and its kind ("equatorial", "altaz"); empty
// when it does not.
struct MountReading {
    std::optional<double> ra, dec, az, alt;
    QString pierSide, mountType;
};

// Reads the mount for the record, after a GetRaDec the caller has just made (its dRA and dDec,
// then GetAzAlt with dAz and dAlt, then its pier side and kind). Nothing is read when no record can be written (no CSV
// folder). Never throws.
MountReading readMountBeforeSync(Env& env);

struct SolvedPosition {
    QString mapNum;                    // empty for Map Cur
    std::optional<double> northAngle;  // as the mapping read it
    bool mapped = false;
    // The mount before AutoMap; when empty (AutoMap did not run, so nothing moved the mount's
    // idea of where it points) the record reads the mount itself.
    MountReading mount;
    bool synced = false;  // AutoMap was called: without the reading before it, no record
};

// Writes the record of a solved position and tells the run's observers. Returns whether a
// record was written.
bool recordSolvedPosition(Env& env, automation::Factory& factory, const SolvedPosition& pos);

} // namespace sl
