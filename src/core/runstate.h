#pragma once
// The engine-wide run state: run-control flags, per-position outcome flags, counters, the
// current position, the snapshot of user inputs, the journal folders and the automation objects.
// Only the user-interface thread touches it.
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// The automation objects are held here but used only by the engine, which includes
// automation/automation.h; the ground floor knows their names only.
namespace sl::automation {
class Planetarium;
class Telescope;
class Camera;
class Conditions;
} // namespace sl::automation

namespace sl {

class RunObserver;  // core/runobserver.h

inline constexpr const char* kAppVersion = "1.9.1";

// What raised cancelFlag first in this run (a headless run's summary names it).
// ModelKnown: every term of the pointing model fitted to the run's solved positions reached the
// standard error the settings ask for.
enum class CancelCause { None, Stop, ErrorBudget, CancelTime, ModelKnown };

struct RunState {
    // Run control
    bool cancelFlag = false;
    CancelCause cancelCause = CancelCause::None;  // reset with cancelFlag by initRun
    bool pauseFlag = false;
    bool closingFlag = false;
    bool trapErrors = false;  // start-up sets it true; nothing sets it back
    bool settleWait = false;
    // A mapping run is under way (runMapping between its start and its return). The single
    // commands (Map Cur, Go to point) refuse to start while it is set, so that they never
    // re-initialise the run or release the objects it is using.
    bool runInProgress = false;

    // Outcome of the position being processed
    bool errorFlag = false;
    bool outOfBounds = false;
    bool northAngleError = false;

    // Counters
    std::int16_t errorCount = 0;
    double mappedCount = 0;
    std::int16_t numPasses = 1;

    // Current position, as cut from the point line
    QString curAz;
    QString curAlt;
    double teleRA = 0;
    double teleDec = 0;

    // Snapshot of user inputs
    double exposureTime = 0;
    std::int16_t binning = 1;
    bool confirmMode = false;
    QString minStars = QStringLiteral("10");
    QString maxStars = QStringLiteral("200");
    int minStarsActive = 0;
    int maxStarsActive = 0;
    double northAngle = 0;
    double northAngleTolerance = 3;
    int northAngleActive = 0;
    QString skyVersion = QStringLiteral("5");
    // The guard against a device that never answers: a slew still not complete after
    // slewTimeout seconds, or an exposure after its length plus exposureMargin seconds, is
    // aborted and reported as that position's failure (stored mySlewTimeout, myExposureMargin).
    double slewTimeout = 300;
    double exposureMargin = 120;
    // The dome and the weather (stored DomeTolerance, DomeTimeout, mySafeFor, myParkWhenUnsafe):
    // the slit within domeTolerance degrees of its target; a dome not there after domeTimeout
    // seconds fails the slew; unsafe conditions end when safe for safeFor seconds.
    double domeTolerance = 3;
    double domeTimeout = 180;
    double safeFor = 120;
    bool parkWhenUnsafe = false;
    // The position under way was interrupted by unsafe conditions (an exposure aborted or not
    // started): no failure; the run waits until safe and takes the same position again.
    bool weatherHold = false;
    QString appVersion = QString::fromLatin1(kAppVersion);

    // Step under way; every error report ends with it
    QString ctxText;

    // Journal folders, each ending with the platform's separator
    QString logFolder;
    QString csvFolder;

    // The name of the run under way, empty between runs (set and cleared around its target
    // loop); the records of the pointing-model file carry it, so that the nights of one file are
    // told apart.
    QString runId;
    QString unmappedFolder;

    // Automation objects, held from creation to release
    std::shared_ptr<automation::Planetarium> objTheSky;
    std::shared_ptr<automation::Telescope> objTele;
    std::shared_ptr<automation::Camera> objCamera;
    std::shared_ptr<automation::Conditions> objConditions;  // none when the backend has no dome or weather
    // What the status pane calls the planetarium of the session (an INDI server); empty: TheSky.
    QString skyName;

    // Active points file
    QString pointsFile;

    // The run's watchers (the sky view, the pointing model window) while they are open; the
    // engine tells each what happens (core/runobserver.h: attachObserver, notifyObservers).
    std::vector<RunObserver*> observers;

    // Drops every automation object (the dome and weather object too): what the next run or
    // command uses is made anew.
    void dropAutomation()
    {
        objTheSky.reset();
        objTele.reset();
        objCamera.reset();
        objConditions.reset();
    }

    // Raises cancelFlag, noting the cause when it is the first of this run.
    void cancel(CancelCause cause)
    {
        if (cancelCause == CancelCause::None)
            cancelCause = cause;
        cancelFlag = true;
    }
};

} // namespace sl
