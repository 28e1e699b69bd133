#pragma once
// The sky view: a window that shows the mapping run on a chart of the sky (see ui/skychart.h)
// while the run goes on. It is not modal and may stay open during a run, Map Cur or Go to point.
// It watches the engine as its RunObserver: it puts itself into the run state when made and
// takes itself out when destroyed, so the main window only makes it once and shows it from its
// Tools menu entry "Sky view".
//
// Outside a run it shows the list as it stands: pending rows as pending and done rows as mapped,
// or as skipped when they fail the bounds check. A run starts from the list as it stands then:
// every position takes the outcome the run gives it; a failed position shows as failed until the
// next pass starts, when it is pending again. After the run the outcomes stay until a list is
// loaded or made. The progress line reads the pass, the positions mapped of those the limits let
// the run reach, the failed attempts, the time since the run started and the time left. The time
// left comes from the positions' own durations (from the start of a position to its outcome,
// less the time it waited out unsafe conditions), so a pause between positions or a wait for
// the weather does not count as the work's pace; while the run waits the line says so
// ("paused", "waiting: " and the reason).
//
// The window's title names the list the run works on: the file it was loaded from or the list
// made by the points dialog, as the main window tells it (setList). Saving the unmapped points
// to a file does not make that file the list.
#include <QDateTime>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "core/env.h"
#include "core/runobserver.h"
#include "limits/limittable.h"
#include "points/pointlist.h"
#include "ui/skychart.h"

class QLabel;
class QPushButton;
class QTimer;

namespace sl::ui {

class SkyView : public QWidget, public RunObserver {
    Q_OBJECT
public:
    SkyView(const PointList& points, const LimitTable& limits, Env& env, QWidget* parent = nullptr);
    ~SkyView() override;

    // RunObserver
    void runStarted(int passes) override;
    void passStarted(int pass) override;
    void positionStarted(int row) override;
    void positionOutcome(int row, PositionOutcome outcome) override;
    void mountPosition(double az, double alt) override;
    void domePosition(double slitAz, double targetAz) override;
    void safetyChanged(bool safe, const QString& reason) override;
    void runEnded() override;

    // Reads the point list and the limits again. A list that changed (other lines, or rows
    // pending again) is read afresh; outside a run the states follow the list's done flags;
    // during a run the states seen so far are kept for the rows whose lines did not change.
    // Runs when the window is shown and every second while it is visible.
    void refresh();

    // A list has been loaded or made: its name (shown in the title; empty for none) and its
    // rows, 0 to rows - 1. The view reads it afresh.
    void setList(const QString& name, int rows);
    QString listName() const { return listName_; }

    // The chart as it stands, and as a picture of the given height.
    const SkyChartModel& model() const { return model_; }
    QImage picture(int height) const;
    QString progressText() const { return model_.progress; }
    bool running() const { return running_; }

    // "Save picture...": asks for a file through the save hook and writes the chart as PNG.
    // The hook returns the chosen path, or an empty text when the user cancels.
    using SaveDialog = std::function<QString(const QString& suggestedName)>;
    void setSaveDialog(SaveDialog hook) { saveDialog_ = std::move(hook); }
    using MessageHook = std::function<void(const QString& text)>;
    void setMessageHook(MessageHook hook) { message_ = std::move(hook); }

    // The attempts still ahead of the run, as the time-left estimate counts them: the reachable
    // positions of this pass not yet tried and, when a later pass remains, those of this pass
    // that will be tried again.
    int attemptsAhead() const;
    // Seconds of work per position tried in this run, as the time-left estimate uses it; no
    // value before the first position has ended.
    std::optional<double> secondsPerPosition() const;

public slots:
    void savePicture();

protected:
    void showEvent(QShowEvent* event) override;

private:
    class Chart;
    void rebuildPositions();
    int listExtent() const;
    int pendingRows() const;
    void updateProgress();
    SkyPosition* positionOfRow(int row);
    void showMessage(const QString& text);

    const PointList& points_;
    const LimitTable& limits_;
    Env& env_;

    SkyChartModel model_;
    std::vector<int> indexOfRow_;   // row -> index in model_.positions, -1 for none
    std::vector<QString> lines_;    // the lines the positions were read from
    std::vector<bool> triedThisPass_;
    QString listName_;
    int extent_ = -1;        // the list's rows as last told or read; -1 before the first read
    int pending_ = 0;        // pending rows at the last read: a list made again raises it

    bool running_ = false;
    bool ended_ = false;
    int pass_ = 0;
    int passes_ = 0;
    int attemptsDone_ = 0;
    int attemptsFailed_ = 0;
    double workSeconds_ = 0;     // the tried positions' durations, waits taken out
    bool inPosition_ = false;    // between a position's start and its outcome
    bool stopped_ = false;       // the run ended by Stop, the error budget or the cancel time
    double waitedInPosition_ = 0;
    QDateTime positionFrom_;     // the start of the position under way, or the last outcome
    QDateTime started_;
    QDateTime endedAt_;
    QDateTime unsafeSince_;

    Chart* chart_ = nullptr;
    QLabel* progress_ = nullptr;
    QPushButton* save_ = nullptr;
    QTimer* tick_ = nullptr;
    SaveDialog saveDialog_;
    MessageHook message_;
};

} // namespace sl::ui
