/*
 * Works a mount's own pointing model through its INDI properties over one run. start() settles
 * which of three kinds of model the device keeps and prepares it. For EQMod and the subsystem,
 * beforeSync() notes the point count and afterSync() judges the sync by whether that count rose,
 * then has the driver save. For a 10micron, noteImage() and collect() pair the mount's position
 * with the solved one, and the pairs are sent as one batch in finish(). The requests share one
 * convention: an empty string is success, anything else is the reason for failure.
 */
#include "automation/indi/mountmodel.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <utility>

#include "automation/indi/indidevice.h"
#include "automation/indi/indiproperties.h"
#include "automation/indi/mountself.h"
#include "core/error.h"

namespace sl::automation::indi {

using namespace props;

namespace {

// EQMod's own alignment.
const QString kAlignCount = QStringLiteral("ALIGNCOUNT");
const QString kAlignCountPoints = QStringLiteral("ALIGNCOUNT_POINTS");
const QString kAlignList = QStringLiteral("ALIGNLIST");
const QString kAlignSyncMode = QStringLiteral("ALIGNSYNCMODE");
const QString kAlignDataFile = QStringLiteral("ALIGNDATAFILE");
const QString kAlignMode = QStringLiteral("ALIGNMODE");
const QString kAlignMethod = QStringLiteral("ALIGN_METHOD");  // EQMod: its own alignment or the subsystem
// INDI's Alignment Subsystem (element names with spaces are the driver's own).
const QString kPointsetSize = QStringLiteral("ALIGNMENT_POINTSET_SIZE");
const QString kPointsetAction = QStringLiteral("ALIGNMENT_POINTSET_ACTION");
const QString kPointsetCommit = QStringLiteral("ALIGNMENT_POINTSET_COMMIT");
const QString kSubsystemActive = QStringLiteral("ALIGNMENT_SUBSYSTEM_ACTIVE");
// A 10micron's model.
const QString kAlignment = QStringLiteral("Alignment");
const QString kNewPoint = QStringLiteral("NEW_ALIGNMENT_POINT");
// Differs from the name above by one letter: this one carries the count that is read back, while
// the singular one takes the six numbers of a single point.
const QString kNewPoints = QStringLiteral("NEW_ALIGNMENT_POINTS");

// One alone takes the singular, so 0 gives "0 points".
QString plural(int n, const char* one, const char* many)
{
    return QString::number(n) + u' ' + QString::fromLatin1(n == 1 ? one : many);
}

} // namespace

// Nothing is asked of the mount here; the kind of model is settled in start(), once the driver's
// properties can be looked up.
MountModel::MountModel(Client& client, QString device, MountModelMode mode, Clock* clock, Hooks hooks,
                       int commandTimeoutMs, bool local)
    : client_(client), device_(std::move(device)), mode_(mode), clock_(clock), hooks_(std::move(hooks)),
      commandTimeoutMs_(commandTimeoutMs), local_(local)
{
}

QString MountModel::kindName(Kind kind)
{
    switch (kind) {
    case Kind::EqMod:
        return QStringLiteral("EQMod alignment");
    case Kind::Subsystem:
        return QStringLiteral("INDI Alignment Subsystem");
    case Kind::TenMicron:
        return QStringLiteral("10micron model");
    case Kind::None:
        break;
    }
    return QStringLiteral("none");
}

// The hook may be left unset; the line is then dropped.
void MountModel::say(const QString& line) const
{
    if (hooks_.say)
        hooks_.say(line);
}

// Null when the device does not have the property at the moment. It is looked up anew at each use,
// since a driver restarted during the night may withdraw its properties and define them again.
const Property* MountModel::prop(const QString& name) const { return client_.property(device_, name); }

// A missing property or element reads as off too. Where the difference matters the caller tests
// prop() first, as start() does before it says that the subsystem is not active.
bool MountModel::isOn(const QString& name, const QString& element) const
{
    const Property* p = prop(name);
    const Element* e = p ? p->element(element) : nullptr;
    return e && e->on();
}

// Gives -1 for a missing element and for a number that is not finite, is negative or reaches a
// million. The range is tested before the conversion, so the rounded value fits an int: 12.0 gives
// 12, and a NaN gives -1.
int MountModel::countOf(const QString& name, const QString& element) const
{
    const Property* p = prop(name);
    const Element* e = p ? p->element(element) : nullptr;
    return e && std::isfinite(e->number) && e->number >= 0 && e->number < 1e6 ? static_cast<int>(std::lround(e->number)) : -1;
}

// -1 means the count is not known, which is not the same as an empty model with 0 points; callers
// test for a negative value before they compare or print it.
int MountModel::count() const
{
    switch (kind_) {
    case Kind::EqMod:
        return countOf(kAlignCount, kAlignCountPoints);
    case Kind::Subsystem:
        return countOf(kPointsetSize, kPointsetSize);
    case Kind::TenMicron:
        return countOf(kNewPoints, QStringLiteral("COUNT"));
    case Kind::None:
        break;
    }
    return -1;
}

// What the mount said since a request: its messages' words, the level tag ("[INFO] ") dropped.
QString MountModel::messagesSince(quint64 sent) const
{
    QStringList said;
    // Messages with a serial up to the one noted before the request belong to earlier events and
    // are passed over, as are those of other devices.
    for (const Message& m : client_.messages())
        if (m.device == device_ && m.serial > sent) {
            QString t = m.text.trimmed();
            // "[INFO] Sync done" becomes "Sync done"; text with an opening bracket that is not
            // closed is kept whole.
            if (t.startsWith(u'[') && t.indexOf(u']') > 0)
                t = t.mid(t.indexOf(u']') + 1).trimmed();
            if (!t.isEmpty())
                said << t;
        }
    return said.join(QStringLiteral("; "));
}

// Picks the most specific reason there is: no answer at all, then the property's own message, then
// what the device said since the request, and last the bare state. The result is not empty in any
// of these cases, which matters because callers read an empty string as success.
QString MountModel::refusal(const Property* p, quint64 sent) const
{
    if (!p)
        return QStringLiteral("no answer within %1 s").arg(commandTimeoutMs_ / 1000);
    QString why = p->message;
    if (why.isEmpty())
        why = messagesSince(sent);
    return why.isEmpty() ? QStringLiteral("the driver refused (%1)").arg(stateText(p->state)) : why;
}

// Sends one switch and waits for the driver's answer. Any answered state but Alert counts as
// accepted; no answer, or no hook to wait with, counts as a failure.
QString MountModel::request(const QString& name, const QString& element)
{
    if (!prop(name))
        return QStringLiteral("the mount has no property %1").arg(name);
    // Read before the request goes out, so that an answer or message coming right after it has a
    // later serial and is recognised as belonging to it.
    const quint64 sent = client_.serial();
    client_.selectSwitch(device_, name, element);
    const Property* p = hooks_.awaitAnswer ? hooks_.awaitAnswer(name, sent) : nullptr;
    return p && p->state != State::Alert ? QString() : refusal(p, sent);
}

// The same exchange as request(), for numbers. The values go out together in one message, so the
// driver receives a point whole.
QString MountModel::requestNumbers(const QString& name, const std::vector<std::pair<QString, double>>& values)
{
    if (!prop(name))
        return QStringLiteral("the mount has no property %1").arg(name);
    const quint64 sent = client_.serial();
    client_.sendNumbers(device_, name, values);
    const Property* p = hooks_.awaitAnswer ? hooks_.awaitAnswer(name, sent) : nullptr;
    return p && p->state != State::Alert ? QString() : refusal(p, sent);
}

// The subsystem acts on its database in two steps: the action chosen, then committed.
QString MountModel::subsystemAction(const QString& action)
{
    // A refused action ends here without a commit, which would otherwise carry out whichever
    // action was chosen before.
    if (QString why = request(kPointsetAction, action); !why.isEmpty())
        return why;
    const quint64 sent = client_.serial();
    client_.sendSwitches(device_, kPointsetCommit, {{kPointsetCommit, true}});
    const Property* p = hooks_.awaitAnswer ? hooks_.awaitAnswer(kPointsetCommit, sent) : nullptr;
    return p && p->state != State::Alert ? QString() : refusal(p, sent);
}

// ---------------------------------------------------------------- the start of the run

void MountModel::start(const QString& problem)
{
    // Said on each call, ahead of the test below, so a later call can still report its problem
    // although the preparation is not repeated.
    if (!problem.isEmpty())
        say(problem + u'.');
    if (started_)
        return;
    started_ = true;
    // EQMod defines the subsystem's properties too: its ALIGN_METHOD says which it uses.
    const bool eqmodUsesSubsystem = isOn(kAlignMethod, QStringLiteral("ALIGN_METHOD_SUBSYSTEM"));
    // The order decides for EQMod, which has both sets of properties: with its own method chosen,
    // ALIGNCOUNT being present rules out the first branch and the second one takes it. The
    // subsystem needs all three of its properties because subsystemAction() and count() use them.
    // The 10micron must have a Start element, since the batch is opened with it.
    if (prop(kPointsetSize) && prop(kPointsetAction) && prop(kPointsetCommit) && (eqmodUsesSubsystem || !prop(kAlignCount)))
        kind_ = Kind::Subsystem;
    else if (prop(kAlignCount) && prop(kAlignList))
        kind_ = Kind::EqMod;
    else if (prop(kNewPoint) && prop(kAlignment) && prop(kAlignment)->element(QStringLiteral("Start")))
        kind_ = Kind::TenMicron;

    // Comes before the mode is looked at, so a mount without a model gets this line whatever the
    // mode.
    if (kind_ == Kind::None) {
        say(QStringLiteral("The mount '%1' keeps no pointing model: each sync replaces the last; the night's map is in the "
                           "results file (starloom model, --tpoint).")
                .arg(device_));
        return;
    }
    const int n = count();
    const QString what = kind_ == Kind::TenMicron ? kindName(kind_)
                                                  : QStringLiteral("%1, %2").arg(kindName(kind_), plural(n, "point", "points"));
    // kind_ stays set when the mode is Off, so beforeSync(), afterSync() and finish() each test
    // mode_ for themselves.
    if (mode_ == MountModelMode::Off) {
        say(QStringLiteral("The mount '%1' keeps a pointing model (%2); MountModel is off: each sync is a plain sync, and "
                           "the model is neither checked nor saved.")
                .arg(device_, what));
        return;
    }
    if (kind_ == Kind::TenMicron)
        say(QStringLiteral("The mount '%1' keeps a pointing model (%2); tonight's positions are collected and built into a "
                           "new model at the end of the run (the mount is not synced meanwhile).")
                .arg(device_, what));
    else if (mode_ == MountModelMode::New)
        say(QStringLiteral("The mount '%1' keeps a pointing model (%2); MountModel is new: it is emptied, and tonight's "
                           "positions make its new model.")
                .arg(device_, what));
    else
        say(QStringLiteral("The mount '%1' keeps a pointing model (%2); tonight's positions are added to it.").arg(device_, what));

    if (kind_ == Kind::EqMod) {
        // A sync adds a point only in append mode.
        if (!isOn(kAlignSyncMode, QStringLiteral("ALIGNAPPENDSYNC"))) {
            // A refusal does not end the preparation; beforeSync() asks again ahead of each sync
            // while the mode is still not append.
            const QString why = request(kAlignSyncMode, QStringLiteral("ALIGNAPPENDSYNC"));
            if (why.isEmpty())
                say(QStringLiteral("Its sync mode was standard (a sync only corrects the place); it is set to append (a "
                                   "sync adds a point)."));
            else
                say(QStringLiteral("Its sync mode is standard and could not be set to append: %1.").arg(why));
        }
        // The alignment mode is reported and left as it is, unlike the sync mode above.
        if (isOn(kAlignMode, QStringLiteral("NOALIGN")))
            say(QStringLiteral("Its alignment mode is NOALIGN: the points are kept, and used for pointing once the mode "
                               "is changed."));
    }
    if (kind_ == Kind::Subsystem && prop(kSubsystemActive) && !isOn(kSubsystemActive, QStringLiteral("ALIGNMENT SUBSYSTEM ACTIVE")))
        say(QStringLiteral("Its alignment subsystem is not active: the points are kept, and used for pointing once it is "
                           "made active."));
    // Last, so that EQMod has already been asked for append mode when the emptied model begins to
    // take tonight's points.
    if (mode_ == MountModelMode::New)
        clear();
}

// Empties the model with the command of its kind. When that fails the run goes on with the old
// points in place, and the driver's file is not written.
void MountModel::clear()
{
    QString why;
    switch (kind_) {
    case Kind::EqMod:
        why = request(kAlignList, QStringLiteral("ALIGNLISTCLEAR"));
        break;
    case Kind::Subsystem:
        why = subsystemAction(QStringLiteral("CLEAR"));
        break;
    case Kind::TenMicron:
        // The night's mount places are then the mount's own, without the old model.
        why = request(kAlignment, QStringLiteral("Del"));
        break;
    case Kind::None:
        return;
    }
    if (!why.isEmpty()) {
        say(QStringLiteral("The mount's model could not be emptied: %1; tonight's positions are added to it.").arg(why));
        return;
    }
    // Saved empty at once: a driver restarted in the night loads the file, not the old points.
    if (kind_ != Kind::TenMicron)
        save();
    const int n = count();
    say(n >= 0 ? QStringLiteral("The mount's model was emptied (%1 now).").arg(plural(n, "point", "points"))
               : QStringLiteral("The mount's model was emptied."));
}

// ---------------------------------------------------------------- each position

void MountModel::beforeSync()
{
    // The baseline that afterSync() compares with, so this has to run before every sync. With an
    // old value, a point added earlier could pass for the new one.
    before_ = count();
    // A driver restarted in the night comes back with its stored settings: append mode again.
    if (kind_ == Kind::EqMod && mode_ != MountModelMode::Off && prop(kAlignSyncMode)
        && !isOn(kAlignSyncMode, QStringLiteral("ALIGNAPPENDSYNC"))) {
        const QString why = request(kAlignSyncMode, QStringLiteral("ALIGNAPPENDSYNC"));
        say(why.isEmpty() ? QStringLiteral("The mount's sync mode was standard again; it is set to append.")
                          : QStringLiteral("The mount's sync mode is standard and could not be set to append: %1.").arg(why));
        // The request above waits for the driver, and the count may have changed meanwhile.
        before_ = count();
    }
}

// Decides from the model's count what a sync was worth. With 4 points before and 5 after, the
// point was taken, even if an Alert was seen. If the count stays at 4, a subsystem's silent
// refusal is excused as a duplicate, and an answered sync is reported as failed. A kind without a
// count to check, or mode Off, returns at once.
MountModel::Verdict MountModel::afterSync(bool answered, bool refused, quint64 sent)
{
    Verdict v;
    if (mode_ == MountModelMode::Off || (kind_ != Kind::EqMod && kind_ != Kind::Subsystem))
        return v;
    const QString countName = kind_ == Kind::EqMod ? kAlignCount : kPointsetSize;
    if (before_ < 0 || !prop(countName)) {
        // The count went away (or was never told): the point cannot be checked; the sync stands.
        if (!countMissing_)
            say(QStringLiteral("The mount's model property %1 is not there: its points are not checked until it is back.")
                    .arg(countName));
        // Keeps the line above from being repeated at each position; it is reset once the count
        // can be read again, so a second loss is announced too.
        countMissing_ = true;
        if (answered)
            save();  // whatever the driver took is kept
        return v;
    }
    countMissing_ = false;
    // Tested ahead of the answer, because a risen count is better evidence than the state the
    // driver reported.
    if (refused && count() > before_) {
        // The point was taken: the Alert was one of the driver's status reports, not its answer.
        ++added_;
        save();
        v.what = Verdict::Excused;
        return v;
    }
    if (refused && kind_ == Kind::Subsystem) {
        // The subsystem refuses a sync near a point it holds with an Alert and no words. The
        // driver's own status reports may carry words of their own ("... in ReadScopeStatus").
        const Property* eq = prop(QStringLiteral("EQUATORIAL_EOD_COORD"));
        QString words = eq ? eq->message : QString();
        QStringList others;
        for (const QString& m : messagesSince(sent).split(QStringLiteral("; "), Qt::SkipEmptyParts))
            if (!m.contains(QLatin1String("ReadScopeStatus")))
                others << m;
        // Any words left over mean a refusal for another reason, which is not excused here but
        // goes on to the checks below. Example: a message such as "[ERROR] Mount is parked" lands
        // in others, and the position is not counted as a duplicate.
        if (words.isEmpty() && others.isEmpty() && count() <= before_) {
            ++duplicates_;
            say(QStringLiteral("  the mount's model already has a point here; the driver did not add this one."));
            v.what = Verdict::Excused;
            return v;
        }
    }
    if (!answered)
        return v;  // the sync itself failed: its own error says why
    // The driver counts the point as it takes the sync; the count may come just after the answer.
    const auto risen = [&] { return count() > before_; };
    // The wait ends as soon as the count rises and lasts 3 s at most: a command timeout of 10000
    // ms is cut to 3000, one of 1000 stays. Its result is not used; the count is read again below.
    if (!risen())
        client_.waitFor(risen, std::min(commandTimeoutMs_, 3000));
    if (!risen()) {
        const QString said = messagesSince(sent);
        v.what = Verdict::Failed;
        v.text = QStringLiteral("The mount synced but its model did not take the point (%1 stayed at %2): %3.")
                     .arg(countName)
                     .arg(count())
                     .arg(said.isEmpty() ? QStringLiteral("the driver gave no reason") : said);
        return v;
    }
    // Saved after each point, so a driver that stops later in the night does not lose the points
    // already taken.
    ++added_;
    save();
    return v;
}

// Gives wording for messages, not a path to open: it may end in a remark about the machine or the
// home folder.
QString MountModel::savedFile() const
{
    QString path;
    if (kind_ == Kind::EqMod) {
        const Property* f = prop(kAlignDataFile);
        const Element* e = f ? f->element(QStringLiteral("ALIGNDATAFILENAME")) : nullptr;
        path = e ? e->text.trimmed() : QString();
    } else if (kind_ == Kind::Subsystem) {
        // The subsystem's database file, in the driver's configuration folder.
        path = QStringLiteral("~/.indi/%1_alignment_database.xml").arg(device_);
    }
    if (path.isEmpty())
        return QStringLiteral("the driver's file");
    // On another machine the file cannot be looked at from here, so the path is given as the
    // driver knows it, tilde included.
    if (!local_)
        return path + QStringLiteral(" on the INDI server's machine");
    if (path == u"~" || path.startsWith(QLatin1String("~/"))) {
        // The driver's home folder: this program's when the server runs as the same user, which
        // the file written tonight shows; else the folder is not known here.
        const QFileInfo mine(QDir::homePath() + path.mid(1));
        // A file of the same name may be left from an earlier night or another server. With a
        // start at 20:00:00, one last written at 19:59:54 is not taken as tonight's, while one
        // from 19:59:56 is; the five seconds allow for small differences in the times.
        if (!mine.exists() || mine.lastModified().toUTC() < startedAt_.addSecs(-5))
            return path + QStringLiteral(" (in the home folder of the user the INDI server runs as)");
        path = mine.filePath();
    }
    return QDir::toNativeSeparators(path);
}

// Has the driver write its model to its own file. A failure is said and remembered but not passed
// on, so it does not fail the sync. A 10micron has nothing to write here.
void MountModel::save()
{
    QString why;
    if (kind_ == Kind::EqMod) {
        why = request(kAlignList, QStringLiteral("ALIGNWRITEFILE"));
    } else if (kind_ == Kind::Subsystem) {
        why = subsystemAction(QStringLiteral("SAVE DATABASE"));
    } else {
        return;
    }
    // Said when it starts failing and when it works again, not at every point.
    if (!why.isEmpty() && why != saveError_)
        say(QStringLiteral("The mount's model could not be saved to %1: %2; it holds the point until its driver stops.")
                .arg(savedFile(), why));
    else if (why.isEmpty() && !saveError_.isEmpty())
        say(QStringLiteral("The mount's model is saved again."));
    // Updated after the comparisons above, which need the previous outcome. A failure for a
    // different reason therefore gets a line of its own.
    saveError_ = why;
    // Stays true after one success; finishNow() reads it together with saveError_, which tells how
    // the latest attempt went.
    saved_ = saved_ || why.isEmpty();
}

// ---------------------------------------------------------------- a 10micron's batch

void MountModel::noteImage(const sky::Equatorial& mountApparent)
{
    // For a mount that is synced instead, no pair is kept.
    if (!collectsInsteadOfSync())
        return;
    Point p;
    p.mount = mountApparent;
    const Property* geo = prop(kGeo);
    // Taken now, with the image, and not when the solution arrives: the sidereal time must belong
    // to the moment of the mount's position. The longitude counts as 0 when the mount has told no
    // site.
    p.siderealTime = sky::localApparentSiderealTime(clock_->utc(), geo ? siteOf(*geo).longitude : 0.0);
    const QString side = mountSelfOf([this](const QString& name) { return prop(name); }).pierSide;
    // 1 stands for west and 0 for any other side the mount names. If it names none, the hour angle
    // decides: at -2 h the target is still east of the meridian, where a German mount usually has
    // its telescope on the west side, so the result is 1.
    if (!side.isEmpty())
        p.side = side == u"West" ? 1 : 0;
    else
        p.side = sky::hourAngle(mountApparent, p.siderealTime) < 0 ? 1 : 0;  // a German mount's usual side
    // Replaces an earlier image that was not followed by a solution, so a solution is paired with
    // the latest one.
    image_ = p;
}

// Completes the pair begun by noteImage().
void MountModel::collect(const sky::Equatorial& solvedApparent)
{
    if (!image_)
        return;
    // Taking the image also empties image_, so a second solution without a new image adds nothing.
    Point p = *std::exchange(image_, std::nullopt);
    p.solved = solvedApparent;
    points_.push_back(p);
}

void MountModel::finish()
{
    // The flag is set before the work starts, so a second call does nothing, even if the first one
    // ended in an error.
    if (std::exchange(finished_, true) || mode_ == MountModelMode::Off || kind_ == Kind::None)
        return;
    try {
        finishNow();
    } catch (const Error& e) {
        // The end of the run goes on after such an error; exceptions of other types are not caught
        // here.
        say(QStringLiteral("The mount's model was not finished: %1").arg(QString::fromStdString(e.description())));
    }
}

void MountModel::finishNow()
{
    if (kind_ == Kind::TenMicron) {
        buildTenMicron();
        return;
    }
    const int n = count();
    const QString size = n >= 0 ? plural(n, "point", "points") : QStringLiteral("its points");
    // saved_ is also set by the save that follows an emptying. The last of the three lines is
    // therefore for a night in which no save was tried.
    if (saved_ && saveError_.isEmpty())
        say(QStringLiteral("The mount's model: %1 (%2), saved to %3.").arg(size, kindName(kind_), savedFile()));
    else if (!saveError_.isEmpty())
        say(QStringLiteral("The mount's model: %1 (%2), not saved to %3: %4.").arg(size, kindName(kind_), savedFile(), saveError_));
    else
        say(QStringLiteral("The mount's model: %1 (%2); no point was added tonight.").arg(size, kindName(kind_)));
    if (duplicates_ > 0)
        say(QStringLiteral("%1 already had a point in the model.").arg(plural(duplicates_, "position", "positions")));
}

void MountModel::buildTenMicron()
{
    const int have = static_cast<int>(points_.size());
    // Checked before anything is sent, so no new model is opened that could not be completed.
    if (have < kFewestPoints) {
        say(QStringLiteral("The mount's model is not built: %1 mapped tonight, and a 10micron builds a model from at "
                           "least %2; it keeps its model.")
                .arg(plural(have, "position was", "positions were"))
                .arg(kFewestPoints));
        return;
    }
    // At most the mount's limit, spread over the night's points (and so over the sky).
    std::vector<Point> batch;
    if (have > kMostPoints) {
        // Picks evenly spaced indices: were the limit 100 with 250 points, i = 0, 1, 2, 3 would
        // give 0, 2, 5, 7 and i = 99 would give 247. The step is greater than 1 here, so no point
        // is taken twice, and the 64-bit product cannot overflow.
        for (int i = 0; i < kMostPoints; ++i)
            batch.push_back(points_[static_cast<size_t>(static_cast<qint64>(i) * have / kMostPoints)]);
        say(QStringLiteral("The mount takes at most %1 points in its model: %1 of tonight's %2 are sent, spread over the "
                           "night; the other %3 are in the results file.")
                .arg(kMostPoints)
                .arg(have)
                .arg(have - kMostPoints));
    } else {
        batch = points_;
    }
    // Start opens the new model, the points follow one by one, and End closes it; the order has to
    // be kept.
    if (const QString why = request(kAlignment, QStringLiteral("Start")); !why.isEmpty()) {
        say(QStringLiteral("The mount did not start a new model: %1; it keeps its old one (tonight's points are in the "
                           "results file).")
                .arg(why));
        return;
    }
    int refused = 0;
    QString firstRefusal;
    for (const Point& p : batch) {
        // Each point carries where the mount believed it pointed, its pier side and sidereal time,
        // and the solved position.
        const QString why = requestNumbers(kNewPoint, {{QStringLiteral("MRA"), p.mount.ra},
                                                       {QStringLiteral("MDEC"), p.mount.dec},
                                                       {QStringLiteral("MSIDE"), double(p.side)},
                                                       {QStringLiteral("SIDTIME"), p.siderealTime},
                                                       {QStringLiteral("PRA"), p.solved.ra},
                                                       {QStringLiteral("PDEC"), p.solved.dec}});
        // A refused point does not stop the batch. The count goes up for refusals alone, and the
        // reason of the first is kept for the closing line.
        if (!why.isEmpty() && refused++ == 0)
            firstRefusal = why;
    }
    // Read before End, while the batch is still open, so that the number does not depend on what
    // closing does to the mount's counter.
    const int told = count();
    if (const QString why = request(kAlignment, QStringLiteral("End")); !why.isEmpty()) {
        say(QStringLiteral("The mount refused the new model (%1); it keeps its old one (tonight's points are in the "
                           "results file).")
                .arg(why));
        return;
    }
    // Without a count from the mount the number is worked out: 30 points sent and 2 refused are
    // reported as 28.
    say(QStringLiteral("The mount's model: %1 (%2), built from tonight's positions.")
            .arg(told >= 0 ? plural(told, "point", "points") : plural(int(batch.size()) - refused, "point", "points"),
                 kindName(kind_)));
    if (refused > 0)
        say(QStringLiteral("The mount refused %1 (the first: %2).").arg(plural(refused, "point", "points"), firstRefusal));
}

} // namespace sl::automation::indi
