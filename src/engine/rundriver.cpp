#include "engine/rundriver.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/mapping.h"
#include "engine/sessions.h"
#include "engine/slewing.h"
#include "engine/waiting.h"
#include "core/error.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/runinit.h"
#include "core/runobserver.h"
#include "limits/limits.h"
#include "model/modelfile.h"
#include "model/pointingfit.h"
#include "points/pointline.h"
#include "core/env.h"

namespace sl {
namespace {

const QString kMappingCancelled = kCrLf + QStringLiteral("Mapping cancelled.") + kCrLf;

// Leaves both loops of targetLoop for the run end.
struct CancelRun {};

QString description(const Error& e) { return QString::fromStdString(e.description()); }

// One part of a region that reports a failure and goes on with the next part. The report is the
// lead-in alone, but a slew that the guard aborted also says why, in the layout of the other
// failure reports.
template <typename F>
void part(Engine& e, const QString& leadIn, F&& f)
{
    try {
        f();
    } catch (const Error& err) {
        if (!e.env.st.trapErrors)
            throw;
        e.env.st.errorFlag = true;
        if (err.number() == err::TimedOut.number)
            e.env.journal.errorMsg(leadIn + kCrLf + QStringLiteral("Error occurred") + e.env.st.ctxText + kCrLf
                                   + QStringLiteral("Details: ") + kCrLf + QStringLiteral("  ERROR #")
                                   + num::text(err.number()) + QStringLiteral(": ") + description(err));
        else
            e.env.journal.errorMsg(leadIn);
    }
}

automation::Telescope& tele(RunState& st)
{
    if (!st.objTele)
        err::raise(err::ObjectVariableNotSet);
    return *st.objTele;
}

void startUnmappedFile(RunState& st)
{
    if (!folderExists(st.unmappedFolder))
        return;
    const QString path = st.unmappedFolder + QString::fromLatin1(kUnmappedFile);
    if (QFile::exists(path) && !QFile::remove(path))
        err::raise(err::PermissionDenied, path.toStdString());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        err::raise(err::PathFileAccessError, path.toStdString());
    f.close();
    Journal::appendToFile(path, QStringLiteral("mapNum,Alt,Az,imgNumber,numStars,northAngle,RA,Dec,isMapped") + kCrLf);
}

void writePassHeader(RunState& st, int pass)
{
    if (!folderExists(st.unmappedFolder))
        return;
    const QString dashes(84, u'-');
    Journal::appendToFile(st.unmappedFolder + QString::fromLatin1(kUnmappedFile),
                          dashes + kCrLf + QStringLiteral("Unmapped Points, Pass #") + num::text(pass) + kCrLf + dashes
                              + kCrLf);
}

void checkCancelTime(Engine& e)
{
    RunState& st = e.env.st;
    const QDateTime now = e.env.view.now();
    const QString hhmm = now.toString(QStringLiteral("HHmm"));
    const QString c = e.env.live.cancelTime;
    // A cancel time that is no number ends the run through runMapping's handler: its box names
    // this check. The step before it is named again afterwards, so that every other report reads
    // as before.
    const QString before = st.ctxText;
    st.ctxText = QStringLiteral("Checking cancel time.");
    const bool past = cancelTimePast(hhmm, c);
    st.ctxText = before;
    if (past) {
        e.env.journal.statusMsg(QStringLiteral("Current time (") + hhmm + QStringLiteral(") is later than cancel time (")
                                + c + u')' + kCrLf);
        st.cancel(CancelCause::CancelTime);
    }
}

// The settle wait of one position; throws CancelRun when Stop ends it.
void settle(Engine& e)
{
    RunState& st = e.env.st;
    Journal& j = e.env.journal;
    const QString s = e.env.live.settleTime;
    if (!num::isNumeric(s)) {
        j.showMsg(QStringLiteral("Non-numeric settling time; zero will be used."));
        return;
    }
    if (st.outOfBounds)
        return;
    const double seconds = num::toDouble(s);
    const std::int32_t whole = num::toInt32(seconds);
    if (whole <= 0) {
        j.showMsg(QStringLiteral("Settling time invalid; zero used."));
        return;
    }
    st.ctxText = QStringLiteral("Waiting for mount to settle.");
    st.settleWait = true;
    j.showMsg(QStringLiteral("Waiting ") + num::text(whole) + QStringLiteral(" seconds for mount to settle."));
    // The toolkit's timer takes a 32-bit interval: longer waits are clamped to about 24 days.
    const double ms = std::min(seconds * 1000.0, 2147483647.0);
    e.env.view.startSettleTimer(static_cast<int>(ms));
    while (st.settleWait) {
        e.env.view.idle();
        if (st.cancelFlag) {
            j.statusMsg(kMappingCancelled);
            st.settleWait = false;
            e.env.view.stopSettleTimer();
            throw CancelRun{};
        }
    }
}

// The pointing model of the run's own solved positions, for a run that ends once every term is
// known to within the set standard error. The records of the run are those the model file gains
// after the run's start; after each one the model is fitted as the model window fits it (mount by
// the records' pier sides, the solved places carried to the date, refraction taken out).
class ModelWatch {
public:
    explicit ModelWatch(Env& env) : journal_(&env.journal)
    {
        if (env.live.modelKnownActive != 1)
            return;
        const QString s = env.live.modelKnownArcsec;
        if (!num::isNumeric(s) || !(num::toDouble(s) > 0)) {
            env.journal.statusMsg(QStringLiteral("The standard error for ending on a known model is not a positive "
                                                 "number ('")
                                  + s + QStringLiteral("'); the run maps its whole list.") + kCrLf);
            return;
        }
        limit_ = num::toDouble(s);
        path_ = env.st.csvFolder + QString::fromLatin1(model::kModelFile);
        const std::optional<std::vector<model::ModelRecord>> all = records();
        if (!all) {
            // Without the records before the run, the run's own cannot be told apart.
            env.journal.statusMsg(QStringLiteral("The pointing-model file ") + path_ + QStringLiteral(" cannot be read (")
                                  + readError_ + QStringLiteral("); the run maps its whole list.") + kCrLf);
            return;
        }
        first_ = seen_ = static_cast<int>(all->size());
        active_ = true;
    }

    // The text that ends the run, when the model of the run's records is known now; fits only
    // when a record was added since the last look.
    std::optional<QString> known()
    {
        if (!active_)
            return std::nullopt;
        const std::optional<std::vector<model::ModelRecord>> read = records();
        if (!read) {
            // Said once for each new reason; the model is judged again once the file reads.
            if (readError_ != said_) {
                said_ = readError_;
                journal_->statusMsg(QStringLiteral("The pointing-model file ") + path_ + QStringLiteral(" cannot be read (")
                                    + readError_ + QStringLiteral("); the model is not judged until it can be read.") + kCrLf);
            }
            return std::nullopt;
        }
        said_.clear();
        const std::vector<model::ModelRecord>& all = *read;
        if (static_cast<int>(all.size()) <= seen_)
            return std::nullopt;
        seen_ = static_cast<int>(all.size());
        const std::vector<model::ModelRecord> run(all.begin() + std::min<size_t>(first_, all.size()), all.end());
        model::FitOptions o;
        o.mount = model::mountOfRecords(run).mount;
        model::SiteInputs inputs;
        inputs.solvedJ2000 = true;  // plate solvers give catalogue places
        inputs.refraction = true;   // the mount reads observed places
        const model::FitResult fit = model::fitRecords(run, o, inputs);
        // Known when every term's sigma times the Student-t 95 % factor of the fit's degrees of
        // freedom is within the limit (and there are as many positions as terms).
        const model::Knowledge k = model::termsKnown(fit, limit_);
        if (!k.known)
            return std::nullopt;
        return QStringLiteral("Every term of the pointing model is known to within %1 arcseconds after %2 solved "
                              "positions (largest standard error %3).")
                   .arg(num::text(limit_))
                   .arg(fit.count)
                   .arg(QString::number(k.worstSigma, 'f', 2));
    }

private:
    // The file's records (none while it does not exist); nullopt when it cannot be read, with
    // the reason in readError_.
    std::optional<std::vector<model::ModelRecord>> records()
    {
        if (path_.isEmpty() || !QFile::exists(path_))
            return std::vector<model::ModelRecord>{};
        try {
            return model::readModelFile(path_).records;
        } catch (const Error& e) {
            readError_ = QStringLiteral("ERROR #") + num::text(e.number()) + QStringLiteral(": ") + description(e);
            return std::nullopt;
        }
    }

    Journal* journal_ = nullptr;
    QString readError_, said_;
    bool active_ = false;
    double limit_ = 1;
    QString path_;
    int first_ = 0, seen_ = 0;
};

// Ends the run on a known model: the reason in the status pane and the log, the positions left
// in the unmapped file.
[[noreturn]] void endOnKnownModel(Engine& e, const QString& why)
{
    Journal& j = e.env.journal;
    j.statusMsg(why + kCrLf + QStringLiteral("ended by: model known") + kCrLf);
    for (int r = 0; r <= PointList::kLastVisited; ++r)
        if (!e.points[r].done)
            j.writeUnmapped(e.points[r].line);
    e.env.st.cancel(CancelCause::ModelKnown);
    throw CancelRun{};
}

// A backend that can no longer work ends the run as a failure, with its reason.
void checkBackend(Engine& e)
{
    const std::string why = e.factory.runEnding();
    if (!why.empty()) {
        e.env.st.ctxText = QStringLiteral("Checking the automation backend.");
        throw Error(err::DeviceIOError.number, why);
    }
}

void cancelIfAsked(Engine& e)
{
    if (e.env.st.cancelFlag) {
        e.env.journal.statusMsg(kMappingCancelled);
        throw CancelRun{};
    }
}

// One position of a pass, not yet done: its slew, the dome, the settle wait and its image, held
// and taken again from the slew while the conditions are unsafe. n counts the positions of the
// pass. runStart turns false once the position's first check point is passed (failures up to
// there end the run with the error report box). Throws CancelRun when the run ends here.
void mapPosition(Engine& e, int i, int n, ModelWatch& model, bool& runStart)
{
    Env& env = e.env;
    RunState& st = env.st;
    Journal& j = env.journal;
    PointRow& row = e.points[i];
    // Nothing reaches the window once it is closing (Exit while paused goes on
    // to the next check point without showing anything).
    if (!st.closingFlag)
        env.view.setCaption(QStringLiteral("Pt ") + num::text(n) + QStringLiteral(" - Starloom II"));
    j.statusMsg(QStringLiteral("Position #") + num::text(num::leadingInteger(row.line.mid(5, 7)))
                + QStringLiteral(": "));
    st.errorFlag = false;
    st.outOfBounds = false;
    notifyObservers(st, [&](RunObserver& o) { o.positionStarted(i); });
    env.view.yield();
    cancelIfAsked(e);
    runStart = false;
    checkBackend(e);

    const QString badCoords = QStringLiteral("Bad coordinates Position #") + num::text(n);
    part(e, badCoords, [&] {
        st.ctxText = QStringLiteral("Get Coordinates from Line");
        getCoordinates(row.line, st.curAz, st.curAlt);
    });
    part(e, badCoords, [&] {
        j.statusMsg(QStringLiteral("Az=") + num::text(num::roundHalfEven(num::ungroupedToDouble(st.curAz), 2))
                    + QStringLiteral("  Alt=")
                    + num::text(num::roundHalfEven(num::ungroupedToDouble(st.curAlt), 2)));
    });
    if (e.limits.limitsActive) {
        // A line whose coordinates could not be read cannot be judged: its status
        // line is ended here and it stays pending, instead of ending the run.
        if (st.errorFlag)
            j.statusMsg(kCrLf);
        else
            checkBounds(env, e.limits, st.curAz, st.curAlt);
    }
    env.view.yield();
    cancelIfAsked(e);

    const QString slewFailure = QStringLiteral("Slew failure Position #") + num::text(n);
    auto readRaDec = [&] {
        part(e, slewFailure, [&] { tele(st).GetRaDec(); });
        part(e, slewFailure, [&] { st.teleRA = tele(st).get_dRA(); });
        part(e, slewFailure, [&] { st.teleDec = tele(st).get_dDec(); });
    };
    const double mappedBefore = st.mappedCount;
    // The position's steps; unsafe conditions (before the slew, while the dome
    // turns, before or during the exposure) hold the run and then take the same
    // position again from its slew.
    for (;;) {
        st.weatherHold = false;
        if (!st.outOfBounds && !st.errorFlag) {
            waitUntilSafe(env, [&] {
                checkCancelTime(e);
                checkBackend(e);
            });
            cancelIfAsked(e);
        }
        readRaDec();
        bool cancelled = false;
        part(e, slewFailure, [&] {
            if (!st.outOfBounds && !st.errorFlag) {
                j.showMsg(QStringLiteral("Slewing..."));
                st.ctxText = QStringLiteral("Slewing...");
                slewTo(env, st.curAz, st.curAlt);
            }
        });
        // A slew is complete when the dome stands in front of the tube too.
        part(e, slewFailure, [&] {
            if (!st.outOfBounds && !st.errorFlag && !st.cancelFlag)
                waitForDome(env);
        });
        part(e, slewFailure, [&] {
            if (st.cancelFlag) {
                j.statusMsg(kMappingCancelled);
                cancelled = true;
            }
        });
        if (cancelled)
            throw CancelRun{};
        readRaDec();

        settle(e);
        env.view.yield();
        cancelIfAsked(e);

        st.binning = binFromText(env.live);
        if (st.confirmMode)
            env.view.messageBox(QStringLiteral("Click OK to take image at this location."));

        if (!st.outOfBounds && !st.errorFlag) {
            if (!unsafeReason(env).isEmpty()) {
                st.weatherHold = true;
            } else {
                st.ctxText = QStringLiteral("Calling mapPoint()");
                mapPoint(env, e.factory, e.points, n);
            }
        }
        if (!st.weatherHold || st.cancelFlag)
            break;
    }
    if (st.weatherHold) {
        // Stopped while held: the position stays pending, nothing counted.
        cancelIfAsked(e);
    }
    const bool outcomeDone = !st.errorFlag && (st.outOfBounds || !st.northAngleError);
    if (!st.cancelFlag || st.mappedCount > mappedBefore)
        notifyOutcome(st, i, st.mappedCount > mappedBefore);
    if (st.cancelFlag) {
        // A position mapped before the Stop took effect is done; one whose
        // mapping was cancelled stays pending.
        if (outcomeDone && st.mappedCount > mappedBefore)
            row.done = true;
        cancelIfAsked(e);
    }
    if (outcomeDone)
        row.done = true;
    checkBackend(e);
    if (const std::optional<QString> why = model.known())
        endOnKnownModel(e, why.value());
}

} // namespace

QString generalDateTime(const QDateTime& dt)
{
    const QLocale loc;
    return loc.toString(dt.date(), QLocale::ShortFormat) + u' ' + loc.toString(dt.time(), QStringLiteral("HH:mm:ss"));
}

bool cancelTimePast(const QString& now, const QString& c)
{
    const bool c0 = c.startsWith(u'0');
    const bool h0 = now.startsWith(u'0');
    if (c0 == h0)
        return num::toInt32(now) > num::toInt32(c);
    // Cancel time 10:00 or later and now before 10:00: after midnight, past.
    // Cancel time before 10:00 and now 10:00 or later: the evening before, not past.
    return !c0 && h0;
}

QString cancelTimeProblem(const QString& text)
{
    const QString head = QStringLiteral("'Cancel time' must be a time of day written as four digits, hours 00 to 23 "
                                        "and minutes 00 to 59, for example 0600 for 6:00 in the morning. ");
    if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return head + QStringLiteral("\"") + text + QStringLiteral("\" is not four digits.");
    if (text.left(2).toInt() > 23)
        return head + QStringLiteral("\"") + text + QStringLiteral("\" has no hour ") + text.left(2) + u'.';
    if (text.mid(2).toInt() > 59)
        return head + QStringLiteral("\"") + text + QStringLiteral("\" has no minute ") + text.mid(2) + u'.';
    return QString();
}

bool targetLoop(Engine& e)
{
    Env& env = e.env;
    RunState& st = env.st;
    Journal& j = env.journal;

    env.view.clearStatus();
    env.view.clearErrors();
    j.statusMsg(QStringLiteral("Start: ") + generalDateTime(env.view.now()) + kCrLf);
    j.statusMsg(QStringLiteral("Cancel time is set at ") + env.live.cancelTime + kCrLf);
    j.showMsg(QString());
    st.exposureTime = num::toDouble(env.live.exposure);
    int pass = 0;
    const RunWatch watch(st);
    ModelWatch model(env);

    // The run-start region: failures up to the first position's coordinates end the loop with
    // the error report box; the caller still closes the session.
    bool runStart = st.trapErrors;
    try {
        startUnmappedFile(st);
        while (pass < st.numPasses) {
            ++pass;
            notifyObservers(st, [&](RunObserver& o) { o.passStarted(pass); });
            st.ctxText = QStringLiteral("Starting loop #") + num::text(pass);
            const QString dashes(31, u'-');
            j.statusMsg(dashes + kCrLf);
            j.statusMsg(QStringLiteral("Pass #") + num::text(pass) + kCrLf);
            j.statusMsg(dashes + kCrLf);
            int n = 0;
            writePassHeader(st, pass);

            for (int i = 0; i <= PointList::kLastVisited; ++i) {
                PointRow& row = e.points[i];
                pauseHere(env);
                st.ctxText = QStringLiteral("Processing position #") + num::text(i);
                ++n;
                if (!row.done)
                    mapPosition(e, i, n, model, runStart);
                if (st.mappedCount > 0 && !st.closingFlag)
                    env.view.setStatusHeading(QStringLiteral("Status: Pass #") + num::text(pass) + QStringLiteral(", ")
                                              + num::text(st.mappedCount) + QStringLiteral(" points mapped"));
                checkCancelTime(e);
                cancelIfAsked(e);
            }
            if (st.mappedCount > 0) {
                j.statusMsg(QStringLiteral("End mapping pass ") + num::text(pass) + u'.' + kCrLf);
                j.statusMsg(QStringLiteral("Mapped ") + num::text(st.mappedCount) + QStringLiteral(" points.") + kCrLf + kCrLf);
            }
        }
    } catch (const CancelRun&) {
        // falls through to the run end
    } catch (const Error& err) {
        if (!runStart)
            throw;
        if (!st.closingFlag)
            env.view.messageBox(errorReportText(err.number(), description(err), st.ctxText));
        return false;
    }

    if (st.closingFlag)
        return true;
    env.view.setGoEnabled(true);
    if (!st.cancelFlag)
        j.statusMsg(QStringLiteral("Mapping complete.") + kCrLf);
    j.statusMsg(QStringLiteral("End: ") + generalDateTime(env.view.now()) + kCrLf);
    j.showMsg(QString());
    return true;
}

RunEnd runMapping(Engine& e)
{
    Env& env = e.env;
    RunState& st = env.st;
    // Set for the whole call, whatever way it ends.
    struct InProgress {
        bool& flag;
        explicit InProgress(bool& f) : flag(f) { flag = true; }
        ~InProgress() { flag = false; }
    } inProgress(st.runInProgress);
    // A backend's own slow call (a plate solve, a park, a lost server sought again) keeps the
    // window live, gives up on Stop and says what happens, for the run's duration.
    struct WaitHooksForRun {
        automation::Factory& factory;
        WaitHooksForRun(automation::Factory& f, automation::WaitHooks hooks) : factory(f) { factory.setWaitHooks(std::move(hooks)); }
        ~WaitHooksForRun() { factory.setWaitHooks({}); }
        WaitHooksForRun(const WaitHooksForRun&) = delete;
        WaitHooksForRun& operator=(const WaitHooksForRun&) = delete;
    } waiting(e.factory, {[&env] { env.view.yield(); }, [&st] { return st.cancelFlag; },
                          [&env, &st](const std::string& line) {
                              if (!st.closingFlag)
                                  env.journal.statusMsg(QString::fromStdString(line) + kCrLf);
                          }});

    RunEnd result = RunEnd::NotStarted;
    try {
        st.cancelFlag = false;
        initRun(env);
        // A stored cancel time that is a number but names no hour of the day ("2599", "600")
        // would end a morning's run at its first position as "later than cancel time": no run
        // starts, and the box says why. Minutes past 59 still order after every minute of their
        // hour ("0999" never stops a run), and a text that is no number at all keeps its own
        // report (the comparison's failure, through the handler below).
        const QString cancel = env.live.cancelTime.trimmed();
        const QString why = cancelTimeProblem(cancel);
        const bool namesHour = cancel.size() == 4 && cancel.left(2).toInt() <= 23
                               && std::all_of(cancel.begin(), cancel.end(), [](QChar c) { return c.isDigit(); });
        if (!why.isEmpty() && !namesHour && num::isNumeric(cancel)) {
            if (!st.closingFlag) {
                env.view.messageBox(why + QStringLiteral(" No run was started: set it in Options > Set Defaults."));
                env.view.setGoEnabled(true);
            }
            return RunEnd::NotStarted;
        }
        // Objects a failed run left behind are dropped, so that this run works only with the
        // objects it creates (a camera that cannot be created stays empty, not stale).
        st.dropAutomation();
        st.ctxText = QStringLiteral("Creating automation objects.");
        createObjects(env, e.factory);
        connectObjects(env);
        bool trapped = false;
        bool reachedEnd = false;
        try {
            st.ctxText = QStringLiteral("Starting target loop.");
            reachedEnd = targetLoop(e);
        } catch (const Error& err) {
            if (!st.trapErrors)
                throw;
            // A failure in the run's body: reported, and the session is left as it is; GO stays
            // disabled until a list is loaded or generated again.
            if (!st.closingFlag)
                env.view.messageBox(errorReportText(err.number(), description(err), st.ctxText));
            trapped = true;
            // A backend that can no longer work (its server away for good) ends the run for
            // good: its reason and the end stamp are written, every object is dropped (the next
            // run makes new ones) and GO is enabled again.
            if (const std::string why = e.factory.runEnding(); !why.empty()) {
                if (!st.closingFlag) {
                    env.journal.statusMsg(kCrLf + QString::fromStdString(why) + kCrLf);
                    env.journal.statusMsg(QStringLiteral("End: ") + generalDateTime(env.view.now()) + kCrLf);
                    env.journal.showMsg(QString::fromStdString(why));
                    env.view.setGoEnabled(true);
                }
                st.dropAutomation();
            }
        }
        if (trapped)
            return RunEnd::Failed;
        result = reachedEnd ? RunEnd::Finished : RunEnd::Failed;
        disconnectObjects(env);
        st.ctxText = QStringLiteral("Releasing automation objects.");
        releaseObjects(env);
        return result;
    } catch (const Error& err) {
        // Outside the trapped part (a Passes text that is not a number, an object that cannot be
        // created, a failing release): reported once; no object of this run is kept half-made,
        // and GO is enabled again so that the window stays usable.
        if (!st.closingFlag) {
            env.view.messageBox(errorReportText(err.number(), description(err), st.ctxText));
            env.view.setGoEnabled(true);
        }
        st.dropAutomation();
    }
    return result;
}

} // namespace sl
