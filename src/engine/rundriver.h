#pragma once
// The mapping run: runMapping prepares the run, opens the automation session and runs
// targetLoop, which visits the point list pass after pass.
#include <QString>

#include "engine/engine.h"

namespace sl {

// The whole run, as the GO button starts it. Failures outside the run's trapped part (a Passes
// text that is not a number, a planetarium or telescope object that cannot be created, a failing
// release) are reported once with the error report box; the objects the run created are then
// dropped and GO is enabled again, so the window stays usable. RunState::runInProgress is set
// for the whole call; objects an earlier failed run left behind are dropped at its start, so the
// run only ever calls the objects it created (an empty one fails as 91, reported where it is used).
enum class RunEnd {
    Finished,    // the run reached its end: all passes done, or cancelled
    Failed,      // a failure ended it early (reported with the error report box)
    NotStarted,  // it could not start (reported with the error report box)
};
RunEnd runMapping(Engine& e);

// The passes over the point list (called by runMapping). False when a failure in the run's
// start ended it before its end (reported with the error report box).
bool targetLoop(Engine& e);

// The cancel time check for the clock time hhmm ("0547"); true when the run must stop.
// Throws sl::Error 13 when the comparison needs the cancel time as a number and it is none.
bool cancelTimePast(const QString& now, const QString& cancelTime);

// Why a cancel time text is no time of day (four digits hhmm, 0000 to 2359); empty when it is one.
QString cancelTimeProblem(const QString& text);

// The start and end stamps: the system's general date-and-time form.
QString generalDateTime(const QDateTime& dt);

} // namespace sl
