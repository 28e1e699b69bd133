#pragma once
// Waiting on the observatory beside the mount (RunState::objConditions): the dome that must stand
// in front of the tube before an exposure, and the weather that must be safe before a slew or an
// exposure starts. Both waits poll and idle like the slew wait; Stop (cancelFlag), Exit
// (closingFlag) and Pause are seen at every cycle. Without a conditions object nothing waits.
#include <QString>
#include <utility>
#include <functional>

#include "core/env.h"

namespace sl {

// What makes the observatory unsafe now; empty when it is safe or there is nothing to ask. A
// monitor that cannot be read is unsafe, with its failure as the reason.
QString unsafeReason(Env& env);

// After a slew: lets the dome follow the mount and waits until it has stopped with its slit
// within RunState::domeTolerance degrees of its target. Returns early when the run is stopped or
// the conditions turn unsafe. A dome still not there after RunState::domeTimeout seconds throws
// sl::Error TimedOut (shown on the message line and in the status pane first).
void waitForDome(Env& env);

// While unsafe: stops the mount tracking (or parks it, RunState::parkWhenUnsafe), reports each
// reason in the status pane and counts the time on the message line, until it has been safe for
// RunState::safeFor seconds; then unparks. tick runs once per cycle (the cancel time check).
// Returns at once when safe; returns early when cancelFlag or closingFlag is set. True when it
// waited.
bool waitUntilSafe(Env& env, const std::function<void()>& tick);

// The Pause button: when it was pressed, the run says so and holds here until Resume (or Exit).
void pauseHere(Env& env);

// The wait for safe conditions apart from the window and the devices: fed what the monitor says
// at each look, it keeps since when it has been unsafe or safe and says whether the run holds or
// goes on. Times are seconds on the conditions' clock.
class SafeWait {
public:
    enum class Step { Hold, GoOn };
    enum class Change { None, Safe, Unsafe };  // what a look changed: safe again, or a new reason
    SafeWait(double now, QString reason, double safeFor);
    Change look(double now, const QString& reason);
    Step step(double now) const;
    // When the run goes on if nothing changes (infinity while unsafe).
    double goOnAt() const;
    // The message line: "Unsafe for 0:01:05: rain", "Safe again; going on in 12 s".
    QString line(double now) const;
    const QString& reason() const { return reason_; }

private:
    QString reason_;
    double safeFor_, unsafeSince_, safeSince_ = -1;
};

// Elapsed seconds as h:mm:ss.
QString elapsedText(double seconds);

} // namespace sl
