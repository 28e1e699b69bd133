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
        setMinimumSize(pictureSize(420));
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

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(progress_, 1);
    buttons->addWidget(save_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(chart_, 1);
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

void SkyView::rebuildPositions()
{
    // The list's rows: up to its last pending row. A generated list leaves the lines of an older,
    // longer list behind it as done rows; when a list is made every one of its rows is pending,
    // so this is the list's own length. A list with no pending row shows every line.
    int extent = 0;
    for (int row = 0; row < kRows; ++row)
        if (!points_[row].done && !points_.line(row).isEmpty())
            extent = row + 1;
    if (extent == 0)
        for (int row = 0; row < kRows; ++row)
            if (!points_.line(row).isEmpty())
                extent = row + 1;

    const std::vector<SkyPosition> before = model_.positions;
    const std::vector<int> beforeIndex = indexOfRow_;
    const std::vector<QString> beforeLines = lines_;

    model_.positions.clear();
    for (SkyPosition p : positionsOf(points_)) {
        if (p.row >= extent)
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
    if (triedThisPass_.size() != static_cast<size_t>(kRows))
        triedThisPass_.assign(kRows, false);
}

void SkyView::refresh()
{
    model_.limits = SkyLimits::from(limits_);
    model_.title = env_.st.pointsFile.isEmpty() ? QStringLiteral("Sky view")
                                                : QStringLiteral("Sky view: ") + QFileInfo(env_.st.pointsFile).fileName();
    bool changed = lines_.size() != static_cast<size_t>(kRows);
    for (int row = 0; !changed && row < kRows; ++row)
        changed = lines_[static_cast<size_t>(row)] != points_.line(row);
    if (changed)
        rebuildPositions();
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

void SkyView::updateProgress()
{
    int reachable = 0;
    int mapped = 0;
    for (const SkyPosition& p : model_.positions) {
        if (p.state == PointState::Mapped)
            ++mapped;
        if (model_.limits.inBounds(p.az, p.alt))
            ++reachable;
    }
    const QString counts = QString::number(mapped) + QStringLiteral(" of ") + QString::number(reachable)
                           + QStringLiteral(" reachable positions mapped");
    QString text;
    if (running_) {
        const double elapsed = started_.isValid() ? started_.msecsTo(env_.view.now()) / 1000.0 : 0;
        const std::optional<double> left = estimateTimeLeft(elapsed, attemptsDone_, attemptsAhead());
        text = QStringLiteral("Pass ") + QString::number(pass_) + QStringLiteral(" of ") + QString::number(passes_)
               + QStringLiteral(", ") + counts + QStringLiteral(", elapsed ") + durationText(elapsed)
               + QStringLiteral(", ")
               + (left ? QStringLiteral("about ") + durationText(*left) + QStringLiteral(" left")
                       : QStringLiteral("time left not known yet"));
    } else if (ended_) {
        const double took = started_.isValid() && endedAt_.isValid() ? started_.msecsTo(endedAt_) / 1000.0 : 0;
        text = QStringLiteral("Run ended after pass ") + QString::number(pass_) + QStringLiteral(": ") + counts
               + QStringLiteral(", took ") + durationText(took);
    } else {
        text = QString::number(model_.positions.size()) + QStringLiteral(" positions in the list, ") + counts;
    }
    if (running_ && !model_.unsafe.isEmpty() && unsafeSince_.isValid())
        text += QStringLiteral("; unsafe since ") + unsafeSince_.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" (")
                + model_.unsafe + u')';
    model_.progress = text;
    progress_->setText(text);
    chart_->update();
}

void SkyView::runStarted(int passes)
{
    running_ = true;
    ended_ = false;
    passes_ = passes;
    pass_ = 0;
    attemptsDone_ = 0;
    started_ = env_.view.now();
    model_.currentRow.reset();
    refresh();
    // A new run tries every pending row again.
    for (SkyPosition& p : model_.positions)
        if (p.state == PointState::Failed)
            p.state = PointState::Pending;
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
    chart_->update();
}

void SkyView::positionOutcome(int row, PositionOutcome outcome)
{
    if (row >= 0 && row < kRows)
        triedThisPass_[static_cast<size_t>(row)] = true;
    if (outcome != PositionOutcome::skippedOutOfBounds)
        ++attemptsDone_;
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
    model_.unsafe = safe ? QString() : reason;
    if (!safe)
        unsafeSince_ = env_.view.now();
    updateProgress();
}

void SkyView::runEnded()
{
    running_ = false;
    model_.unsafe.clear();
    ended_ = true;
    endedAt_ = env_.view.now();
    model_.currentRow.reset();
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
