#pragma once
// The mount's own pointing model, where the mount keeps one, and what a run does with it.
//
// At the start of a run the mount's properties tell what it keeps:
// - EQMod's own alignment (ALIGNCOUNT, ALIGNLIST, ALIGNSYNCMODE): a sync in append mode adds a
//   point; the list reaches the driver's file (ALIGNDATAFILE) only on ALIGNWRITEFILE, and the file
//   is what the driver loads when it connects again.
// - INDI's Alignment Subsystem (ALIGNMENT_POINTSET_SIZE, ALIGNMENT_POINTSET_ACTION and _COMMIT):
//   a sync adds a point unless one is already near it (the driver then refuses the sync with an
//   Alert and no words); the database reaches its file only on SAVE DATABASE.
// - A 10micron's model (the switch Alignment, NEW_ALIGNMENT_POINT, NEW_ALIGNMENT_POINTS): built,
//   not synced. The night's points are kept here and sent in one batch at the end of the run.
// - nothing: each sync replaces the last.
// In add mode each mapped position must reach the model (the count rises) and is saved at once;
// in new mode the model is emptied first (at the start of the run only); off syncs plainly.
//
// It depends on the client, the mount's name, a clock and two callbacks only: the session that
// owns it waits for the driver's answers and says its lines.
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "automation/indi/indiclient.h"
#include "automation/indi/indiconfig.h"
#include "automation/sky/skycoords.h"

namespace sl::automation::indi {

class MountModel {
public:
    enum class Kind { None, EqMod, Subsystem, TenMicron };

    struct Hooks {
        // Waits for the mount's answer to a request sent when the client's counter stood at sent:
        // the property once an update after it is not Busy; null when none came in time or the
        // property went away. A lost link throws.
        std::function<const Property*(const QString& property, quint64 sent)> awaitAnswer;
        // A line for the status pane and the log.
        std::function<void(const QString& line)> say;
    };

    // local: the server runs on this machine (a driver's "~" is this user's home).
    MountModel(Client& client, QString device, MountModelMode mode, Clock* clock, Hooks hooks, int commandTimeoutMs,
               bool local);

    // The start of a run, once the mount is connected: finds what it keeps and says it; in add
    // mode sets what the mount needs for syncs to add points, in new mode empties the model.
    // Once per run: a mount set up again in the night (its driver restarted) is not emptied.
    void start(const QString& problem = {});
    Kind kind() const { return kind_; }
    static QString kindName(Kind kind);
    // The points the model holds as its driver says (-1: not told).
    int count() const;

    // A 10micron in add or new mode: each position's point is kept for the end of the run
    // instead of a sync.
    bool collectsInsteadOfSync() const { return mode_ != MountModelMode::Off && kind_ == Kind::TenMicron; }
    // The mount's place of date as it reported it when an image was taken; its pier side is read now.
    void noteImage(const sky::Equatorial& mountApparent);
    // The solved place of date of the last image noted: one point of the night's model.
    void collect(const sky::Equatorial& solvedApparent);
    int collected() const { return static_cast<int>(points_.size()); }

    // Around each sync of an AutoMap. before: the count is taken (and, on EQMod, append mode
    // checked). after: answered/refused as the sync went. Returns what became of the point.
    void beforeSync();
    struct Verdict {
        enum { AsSynced, Excused, Failed } what = AsSynced;
        QString text;  // Failed: the position's error
    };
    Verdict afterSync(bool answered, bool refused, quint64 sent);

    // The end of the run: a 10micron's batch is built; the model's size and file are said.
    void finish();
    bool finished() const { return finished_; }

    // Most points a 10micron takes in one model; the fewest it builds one from.
    static constexpr int kMostPoints = 100;
    static constexpr int kFewestPoints = 3;

private:
    const Property* prop(const QString& name) const;
    bool isOn(const QString& name, const QString& element) const;
    int countOf(const QString& name, const QString& element) const;
    QString messagesSince(quint64 sent) const;
    // Selects a switch and waits for the answer: empty when taken, else why not.
    QString request(const QString& name, const QString& element);
    QString requestNumbers(const QString& name, const std::vector<std::pair<QString, double>>& values);
    QString subsystemAction(const QString& action);
    QString refusal(const Property* p, quint64 sent) const;
    QString savedFile() const;
    void save();
    void clear();
    void finishNow();
    void buildTenMicron();
    void say(const QString& line) const;

    Client& client_;
    QString device_;
    MountModelMode mode_;
    Clock* clock_;
    Hooks hooks_;
    int commandTimeoutMs_;
    bool local_;
    bool started_ = false;
    Kind kind_ = Kind::None;
    int before_ = -1;       // the count before the sync under way
    int added_ = 0;         // points the model took tonight
    int duplicates_ = 0;    // positions the model already had a point near
    QString saveError_;     // why the last save failed; empty when it worked
    bool saved_ = false;
    bool finished_ = false;
    // When the night began, by the machine's clock: a driver's file in this program's home folder
    // written since then is the one the driver saves to.
    QDateTime startedAt_ = QDateTime::currentDateTimeUtc();
    bool countMissing_ = false;  // said while the count's property is away

    struct Point {
        sky::Equatorial mount;   // place of date as the mount reported it at the image
        int side = 0;            // 0 east, 1 west
        double siderealTime = 0; // hours, at the image
        sky::Equatorial solved;  // place of date
    };
    std::optional<Point> image_;  // the last image's mount place, until it is solved
    std::vector<Point> points_;
};

} // namespace sl::automation::indi
