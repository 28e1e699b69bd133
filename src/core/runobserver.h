#pragma once
// Watchers of a mapping run (the sky view): the engine tells them when a run, a pass and a
// position begin, how each position ended, where the mount stands while it slews, and when the
// run ends. The run state holds the observers that are attached (RunState::observers); without
// one the engine does nothing extra. Observers only look: they never change the run state, never
// yield to the window system and never throw.
#include <QDateTime>
#include <QString>
#include <algorithm>
#include <vector>

#include "core/runstate.h"

namespace sl {

// How one visit of a position ended.
enum class PositionOutcome {
    mapped,              // added to the pointing model; the row is done
    skippedOutOfBounds,  // below the horizon line or outside the azimuth range; done
    northAngleRetry,     // solved with a north angle outside its window; tried again next pass
    failed,              // coordinates, slew, image, solve or map failed; tried again next pass
    refused,             // solved, but too few or too many stars; done, not mapped
};

class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void runStarted(int passes) { (void)passes; }
    virtual void passStarted(int pass) { (void)pass; }
    // row is the row of pointList (0 to 4999) the run begins to work on.
    virtual void positionStarted(int row) { (void)row; }
    virtual void positionOutcome(int row, PositionOutcome outcome) { (void)row; (void)outcome; }
    // The mount's azimuth and altitude as the slew wait reads them, in degrees.
    virtual void mountPosition(double az, double alt) { (void)az; (void)alt; }
    // The dome's slit azimuth and the azimuth it must reach, in degrees, as the dome wait reads them.
    virtual void domePosition(double slitAz, double targetAz) { (void)slitAz; (void)targetAz; }
    // The observatory turned unsafe (reason: what made it so) or safe again.
    virtual void safetyChanged(bool safe, const QString& reason) { (void)safe; (void)reason; }
    // The run has ended: all passes done, cancelled, or stopped by a failure.
    virtual void runEnded() {}
    // A solved position (a run's or Map Cur's) has its record in the pointing-model results
    // file, path.
    virtual void positionSolved(const QString& path) { (void)path; }
};

inline void attachObserver(RunState& st, RunObserver* o)
{
    if (o && std::find(st.observers.begin(), st.observers.end(), o) == st.observers.end())
        st.observers.push_back(o);
}
inline void detachObserver(RunState& st, RunObserver* o)
{
    st.observers.erase(std::remove(st.observers.begin(), st.observers.end(), o), st.observers.end());
}
inline bool isAttached(const RunState& st, const RunObserver* o)
{
    return std::find(st.observers.begin(), st.observers.end(), o) != st.observers.end();
}
// Calls f(observer) for every attached observer, in the order they were attached.
template <class F>
void notifyObservers(const RunState& st, F&& f)
{
    if (st.observers.empty())
        return;
    const std::vector<RunObserver*> now = st.observers;  // an observer may detach meanwhile
    for (RunObserver* o : now)
        f(*o);
}

// The outcome of the position the target loop has just finished, from the per-position flags.
// It follows the loop's own rule for the done flag: a position is done when errorFlag is false
// and either outOfBounds is true or northAngleError is false.
inline PositionOutcome positionOutcomeOf(const RunState& st, bool mappedNow)
{
    if (st.errorFlag)
        return PositionOutcome::failed;
    if (st.outOfBounds)
        return PositionOutcome::skippedOutOfBounds;
    if (st.northAngleError)
        return PositionOutcome::northAngleRetry;
    return mappedNow ? PositionOutcome::mapped : PositionOutcome::refused;
}


// Tells the observer, if there is one, how the position in row ended.
inline void notifyOutcome(const RunState& st, int row, bool mappedNow)
{
    if (!st.observers.empty()) {
        const PositionOutcome outcome = positionOutcomeOf(st, mappedNow);
        notifyObservers(st, [&](RunObserver& o) { o.positionOutcome(row, outcome); });
    }
}

// For as long as the target loop runs: the observer hears of the run's start when the loop
// begins, and of its end however the loop ends (run end, cancel, failure). The run gets its
// name (runId: the UTC time of its start to the millisecond, "20240115T030012.345Z", never the
// same as the last run's of this program) first and loses it at the end.
class RunWatch {
public:
    explicit RunWatch(RunState& st) : st_(st)
    {
        static qint64 last = 0;  // two runs started in one millisecond: the second a millisecond on
        const qint64 ms = std::max(QDateTime::currentMSecsSinceEpoch(), last + 1);
        last = ms;
        st.runId = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
        notifyObservers(st_, [&](RunObserver& o) { o.runStarted(st_.numPasses); });
    }
    ~RunWatch()
    {
        notifyObservers(st_, [](RunObserver& o) { o.runEnded(); });
        st_.runId.clear();  // a Map Cur after the run belongs to no run
    }
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

private:
    RunState& st_;
};

} // namespace sl
