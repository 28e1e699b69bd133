#include "ui/skyview.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/numbers.h"

namespace sl::ui {

namespace {

PointState stateOf(PositionOutcome outcome)
{
    switch (outcome) {
    case PositionOutcome::mapped: return PointState::Mapped;
    case PositionOutcome::skippedOutOfBounds: return PointState::Skipped;
    case PositionOutcome::northAngleRetry: return PointState::NorthAngleRetry;
    case PositionOutcome::failed: return PointState::Failed;
    case PositionOutcome::refused: return PointState::Refused;
    }
    return PointState::Pending;
}

bool isDone(PointState s) { return s == PointState::Mapped || s == PointState::Skipped || s == PointState::Refused; }

constexpr int kRows = PointList::kLastVisited + 1;

} // namespace

// The chart itself: paints the model at the widget's size.
class SkyView::Chart : public QWidget {
public:
    explicit Chart(const SkyView& view, QWidget* parent) : QWidget(parent), view_(view)
    {
        setObjectName(QStringLiteral("picSky"));
        // Small enough for a small or scaled screen; the chart paints at any size.
        setMinimumSize(pictureSize(150));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QSize sizeHint() const override { return pictureSize(620); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintSkyChart(p, QSizeF(size()), view_.model(), false);
    }

private:
    const SkyView& view_;
};

SkyView::SkyView(const PointList& points, const LimitTable& limits, Env& env, QWidget* parent)
    : QWidget(parent, Qt::Window), points_(points), limits_(limits), env_(env)
{
    setObjectName(QStringLiteral("frmSkyView"));
    setWindowTitle(QStringLiteral("Sky view - Starloom II"));

    chart_ = new Chart(*this, this);
    progress_ = new QLabel(this);
    progress_->setObjectName(QStringLiteral("lblProgress"));
    progress_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    save_ = new QPushButton(QStringLiteral("Save picture..."), this);
    save_->setObjectName(QStringLiteral("cmdSavePicture"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("cmdClose"));

    // The progress line wraps rather than widen the window.
    progress_->setWordWrap(true);
    progress_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(chart_, 1);
    layout->addWidget(progress_);
    layout->addLayout(buttons);

    connect(save_, &QPushButton::clicked, this, &SkyView::savePicture);
    connect(close, &QPushButton::clicked, this, &QWidget::hide);

    // The list and the limits may change while the window is open (a new list, the limits
    // editor's Done); the elapsed time moves on during a run.
    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, [this] {
        if (isVisible())
            refresh();
    });
    tick_->start();

    saveDialog_ = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save picture"), suggested,
                                            QStringLiteral("PNG pictures (*.png)"));
    };
    message_ = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Starloom II"), text, QMessageBox::Ok, this);
        box.exec();
    };

    attachObserver(env_.st, this);
    refresh();
}

SkyView::~SkyView()
{
    detachObserver(env_.st, this);
}

void SkyView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

SkyPosition* SkyView::positionOfRow(int row)
{
    if (row < 0 || row >= static_cast<int>(indexOfRow_.size()) || indexOfRow_[static_cast<size_t>(row)] < 0)
        return nullptr;
    return &model_.positions[static_cast<size_t>(indexOfRow_[static_cast<size_t>(row)])];
}

int SkyView::pendingRows() const
{
    int n = 0;
    for (int row = 0; row < kRows; ++row)
        if (!points_[row].done && !points_.line(row).isEmpty())
            ++n;
    return n;
}

int SkyView::listExtent() const
{
    // Up to the list's last pending row: a generated list leaves the lines of an older, longer
    // list behind it as done rows, and when a list is made every one of its rows is pending. A
    // list with no pending row shows every line.
    int extent = 0;
    for (int row = 0; row < kRows; ++row)
        if (!points_[row].done && !points_.line(row).isEmpty())
            extent = row + 1;
    if (extent == 0)
        for (int row = 0; row < kRows; ++row)
            if (!points_.line(row).isEmpty())
                extent = row + 1;
    return extent;
}

void SkyView::rebuildPositions()
{
    if (extent_ < 0)
        extent_ = listExtent();
    const std::vector<SkyPosition> before = model_.positions;
    const std::vector<int> beforeIndex = indexOfRow_;
    const std::vector<QString> beforeLines = lines_;

    model_.positions.clear();
    for (SkyPosition p : positionsOf(points_)) {
        if (p.row >= extent_)
            break;
        const auto r = static_cast<size_t>(p.row);
        const bool sameLine = r < beforeLines.size() && beforeLines[r] == points_.line(p.row) && beforeIndex[r] >= 0;
        if (running_ && sameLine)
            p.state = before[static_cast<size_t>(beforeIndex[r])].state;
        else if (points_[p.row].done)
            p.state = model_.limits.inBounds(p.az, p.alt) ? PointState::Mapped : PointState::Skipped;
        else
            p.state = PointState::Pending;
        model_.positions.push_back(p);
    }
    indexOfRow_.assign(kRows, -1);
    lines_.assign(kRows, QString());
    for (size_t i = 0; i < model_.positions.size(); ++i)
        indexOfRow_[static_cast<size_t>(model_.positions[i].row)] = static_cast<int>(i);
    for (int row = 0; row < kRows; ++row)
        lines_[static_cast<size_t>(row)] = points_.line(row);
    pending_ = pendingRows();
    if (triedThisPass_.size() != static_cast<size_t>(kRows))
        triedThisPass_.assign(kRows, false);
}

void SkyView::setList(const QString& name, int rows)
{
    listName_ = name;
    extent_ = rows >= 0 ? std::min(rows, kRows) : listExtent();
    if (!running_)
        ended_ = false;  // the last run's summary belongs to the list before
    lines_.clear();      // read afresh
    refresh();
}

void SkyView::refresh()
{
    model_.limits = SkyLimits::from(limits_);
    model_.title = listName_.isEmpty() ? QStringLiteral("Sky view") : QStringLiteral("Sky view: ") + listName_;
    bool changed = lines_.size() != static_cast<size_t>(kRows);
    for (int row = 0; !changed && row < kRows; ++row)
        changed = lines_[static_cast<size_t>(row)] != points_.line(row);
    // A run only makes rows done; rows pending again mean the list was loaded or made anew,
    // even when its lines are the same as before.
    if (!changed && !running_ && pendingRows() > pending_)
        changed = true;
    if (changed) {
        if (!running_ && !lines_.empty() && lines_.size() == static_cast<size_t>(kRows)) {
            // Told nothing of it (a list made while the window was not there to hear): its rows
            // are read from the list itself.
            extent_ = listExtent();
            ended_ = false;
        }
        rebuildPositions();
    }
    updateProgress();
}

int SkyView::attemptsAhead() const
{
    int ahead = 0;
    for (const SkyPosition& p : model_.positions) {
        if (!model_.limits.inBounds(p.az, p.alt))
            continue;
        const bool tried = triedThisPass_[static_cast<size_t>(p.row)];
        if (!tried && !isDone(p.state))
            ++ahead;
        else if (tried && pass_ < passes_ && !isDone(p.state))
            ++ahead;  // failed in this pass: tried again in the next
    }
    return ahead;
}

std::optional<double> SkyView::secondsPerPosition() const
{
    if (attemptsDone_ <= 0)
        return std::nullopt;
    return workSeconds_ / attemptsDone_;
}

void SkyView::updateProgress()
{
    int reachable = 0;
    int mapped = 0;
    int pending = 0;
    for (const SkyPosition& p : model_.positions) {
        if (p.state == PointState::Mapped)
            ++mapped;
        if (model_.limits.inBounds(p.az, p.alt)) {
            ++reachable;
            if (!isDone(p.state))
                ++pending;
        }
    }
    QString counts = QString::number(mapped) + QStringLiteral(" of ") + QString::number(reachable)
                     + QStringLiteral(" reachable positions mapped");
    if ((running_ || ended_) && attemptsFailed_ > 0)
        counts += QStringLiteral(", ") + QString::number(attemptsFailed_)
                  + (attemptsFailed_ == 1 ? QStringLiteral(" attempt failed") : QStringLiteral(" attempts failed"));
    QString text;
    if (running_) {
        const QDateTime now = env_.view.now();
        const double elapsed = started_.isValid() ? started_.msecsTo(now) / 1000.0 : 0;
        const std::optional<double> left = estimateTimeLeft(workSeconds_, attemptsDone_, attemptsAhead());
        text = QStringLiteral("Pass ") + QString::number(pass_) + QStringLiteral(" of ") + QString::number(passes_)
               + QStringLiteral(", ") + counts + QStringLiteral(", elapsed ") + durationText(elapsed)
               + QStringLiteral(", ")
               + (left ? QStringLiteral("about ") + durationText(*left) + QStringLiteral(" left")
                       : QStringLiteral("time left not known yet"));
        // What the run is waiting for: the estimate above counts only the work ahead.
        if (!model_.unsafe.isEmpty())
            text += QStringLiteral("; waiting: ") + model_.unsafe
                    + (unsafeSince_.isValid()
                           ? QStringLiteral(" since ") + unsafeSince_.toString(QStringLiteral("HH:mm:ss"))
                           : QString());
        else if (env_.st.pauseFlag)
            text += inPosition_ ? QStringLiteral("; pausing after this position") : QStringLiteral("; paused");
    } else if (ended_) {
        const double took = started_.isValid() && endedAt_.isValid() ? started_.msecsTo(endedAt_) / 1000.0 : 0;
        text = (stopped_ ? QStringLiteral("Run stopped in pass ") : QStringLiteral("Run ended after pass "))
               + QString::number(pass_) + QStringLiteral(": ") + counts;
        if (pending > 0)
            text += QStringLiteral(", ") + QString::number(pending) + QStringLiteral(" not mapped");
        text += QStringLiteral(", took ") + durationText(took);
    } else {
        text = QString::number(model_.positions.size()) + QStringLiteral(" positions in the list, ") + counts;
    }
    model_.progress = text;
    progress_->setText(text);
    chart_->update();
}

void SkyView::runStarted(int passes)
{
    // The run starts from the list as it stands: pending rows pending, done rows done, whatever
    // an earlier run showed.
    running_ = false;
    lines_.clear();
    refresh();
    running_ = true;
    ended_ = false;
    stopped_ = false;
    passes_ = passes;
    pass_ = 0;
    attemptsDone_ = 0;
    attemptsFailed_ = 0;
    workSeconds_ = 0;
    inPosition_ = false;
    started_ = env_.view.now();
    positionFrom_ = started_;
    unsafeSince_ = QDateTime();
    model_.unsafe.clear();
    model_.currentRow.reset();
    updateProgress();
}

void SkyView::passStarted(int pass)
{
    pass_ = pass;
    triedThisPass_.assign(kRows, false);
    for (SkyPosition& p : model_.positions)
        if (p.state == PointState::Failed)
            p.state = PointState::Pending;
    updateProgress();
}

void SkyView::positionStarted(int row)
{
    model_.currentRow = row;
    inPosition_ = true;
    waitedInPosition_ = 0;
    positionFrom_ = env_.view.now();
    updateProgress();
}

void SkyView::positionOutcome(int row, PositionOutcome outcome)
{
    const QDateTime now = env_.view.now();
    if (row >= 0 && row < kRows)
        triedThisPass_[static_cast<size_t>(row)] = true;
    if (outcome != PositionOutcome::skippedOutOfBounds) {
        // The position's own duration: from its start (or the outcome before it) to now, less
        // the time it waited out unsafe conditions.
        double waited = waitedInPosition_;
        if (!model_.unsafe.isEmpty() && unsafeSince_.isValid())
            waited += std::max<qint64>(0, unsafeSince_.msecsTo(now)) / 1000.0;
        const double took = positionFrom_.isValid() ? positionFrom_.msecsTo(now) / 1000.0 - waited : 0;
        workSeconds_ += std::max(0.0, took);
        ++attemptsDone_;
    }
    if (outcome == PositionOutcome::failed || outcome == PositionOutcome::northAngleRetry)
        ++attemptsFailed_;
    inPosition_ = false;
    waitedInPosition_ = 0;
    positionFrom_ = now;
    if (SkyPosition* p = positionOfRow(row))
        p->state = stateOf(outcome);
    updateProgress();
}

void SkyView::mountPosition(double az, double alt)
{
    model_.mount = QPointF(az, alt);
    chart_->update();
}

void SkyView::domePosition(double slitAz, double)
{
    model_.slitAz = slitAz;
    chart_->update();
}

void SkyView::safetyChanged(bool safe, const QString& reason)
{
    const QDateTime now = env_.view.now();
    if (safe) {
        if (!model_.unsafe.isEmpty() && unsafeSince_.isValid())
            waitedInPosition_ += std::max<qint64>(0, unsafeSince_.msecsTo(now)) / 1000.0;
        unsafeSince_ = QDateTime();
        model_.unsafe.clear();
    } else {
        if (model_.unsafe.isEmpty())
            unsafeSince_ = now;
        model_.unsafe = reason;
    }
    updateProgress();
}

void SkyView::runEnded()
{
    running_ = false;
    model_.unsafe.clear();
    unsafeSince_ = QDateTime();
    ended_ = true;
    inPosition_ = false;
    stopped_ = env_.st.cancelFlag;
    endedAt_ = env_.view.now();
    model_.currentRow.reset();
    pending_ = pendingRows();
    updateProgress();
}

QImage SkyView::picture(int height) const { return renderSkyChart(model_, pictureSize(height)); }

void SkyView::showMessage(const QString& text)
{
    if (message_)
        message_(text);
}

void SkyView::savePicture()
{
    const QString path = saveDialog_ ? saveDialog_(QStringLiteral("sky.png")) : QString();
    if (path.isEmpty())
        return;
    const int height = std::max(chart_->height(), 800);
    if (!picture(height).save(path, "PNG"))
        showMessage(QStringLiteral("The picture could not be written to ") + path + u'.');
}

} // namespace sl::ui
