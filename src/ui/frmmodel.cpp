#include "ui/frmmodel.h"

#include <QBuffer>
#include <QCheckBox>
#include <QGuiApplication>
#include <QScreen>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

#include "core/error.h"
#include "core/savefile.h"
#include "model/modelfile.h"
#include "ui/modelchart.h"

namespace sl::ui {

class ModelWindow::Chart : public QWidget {
public:
    Chart(ModelWindow& owner, QWidget* parent) : QWidget(parent), owner_(owner)
    {
        setObjectName(QStringLiteral("picModel"));
        setMinimumSize(455, 260);  // the picture's proportions (1.75 : 1) at its smallest readable type
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintModelPicture(p, QSizeF(size()), owner_.fit_, owner_.title_, owner_.leftOutMarks());
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            owner_.chartClicked(QSizeF(size()), event->position());
    }

private:
    ModelWindow& owner_;
};

ModelWindow::ModelWindow(Env& env, QWidget* parent) : QWidget(parent, Qt::Window), env_(env)
{
    setObjectName(QStringLiteral("frmModel"));
    setWindowTitle(QStringLiteral("Pointing model - Starloom II"));
    resize(1050, 760);

    fileLabel_ = new QLabel(this);
    fileLabel_->setObjectName(QStringLiteral("lblModelFile"));
    fileLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path must not widen the window: the label gives way (its tool tip has it whole).
    fileLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fileLabel_->setMinimumWidth(80);
    auto* open = new QPushButton(QStringLiteral("Open..."), this);
    open->setObjectName(QStringLiteral("cmdOpenModel"));
    auto* runFile = new QPushButton(QStringLiteral("Run's file"), this);
    runFile->setObjectName(QStringLiteral("cmdRunFile"));
    mount_ = new QComboBox(this);
    mount_->setObjectName(QStringLiteral("comboMount"));
    mount_->addItems({QStringLiteral("Mount from the file"), QStringLiteral("Alt-azimuth"), QStringLiteral("German equatorial")});
    mount_->setToolTip(QStringLiteral("The mount the records name; in a file that names none, a German equatorial "
                                      "mount when the records carry a pier side"));

    mount_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    mount_->setMinimumContentsLength(12);

    runBox_ = new QComboBox(this);
    runBox_->setObjectName(QStringLiteral("comboRun"));
    runBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    runBox_->setMinimumContentsLength(16);
    runBox_->setToolTip(QStringLiteral("The night fitted: every run appends its records to the file with its name"));
    fillRuns({}, {});

    j2000_ = new QCheckBox(QStringLiteral("Solutions in J2000"), this);
    j2000_->setObjectName(QStringLiteral("chkSolvedJ2000"));
    j2000_->setChecked(true);  // plate solvers (astrometry.net, the simulator's) give ICRS places
    j2000_->setToolTip(QStringLiteral("The solved centres are catalogue places (J2000) while the mount reads places of date: "
                                      "carry them to the date before the fit"));

    chart_ = new Chart(*this, this);
    report_ = new QPlainTextEdit(this);
    report_->setObjectName(QStringLiteral("txtModelReport"));
    report_->setReadOnly(true);
    report_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    report_->setMinimumHeight(40);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(chart_);
    split->addWidget(report_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);

    auto* save = new QPushButton(QStringLiteral("Save picture..."), this);
    save->setObjectName(QStringLiteral("cmdSavePicture"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("cmdClose"));
    saved_ = new QLabel(this);
    saved_->setObjectName(QStringLiteral("lblSaved"));
    saved_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    saved_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Two rows above the picture, so that the window can be narrow: the file and where it comes
    // from, then what is fitted.
    auto* top = new QHBoxLayout;
    top->addWidget(fileLabel_, 1);
    top->addWidget(runFile);
    top->addWidget(open);
    auto* choice = new QHBoxLayout;
    choice->addWidget(runBox_, 1);
    choice->addWidget(mount_, 1);
    choice->addWidget(j2000_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(saved_, 1);
    bottom->addWidget(save);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(choice);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);
    fitToScreen();

    connect(open, &QPushButton::clicked, this, &ModelWindow::openFile);
    connect(runFile, &QPushButton::clicked, this, [this] {
        run_.clear();
        showFile(QString());
    });
    connect(runBox_, &QComboBox::activated, this, [this](int index) {
        showRun(index == 0 ? QString() : index == 1 ? QStringLiteral("*") : runBox_->itemData(index).toString());
    });
    connect(save, &QPushButton::clicked, this, &ModelWindow::savePicture);
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    connect(mount_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(j2000_, &QCheckBox::toggled, this, [this] { refresh(); });

    fileDialog_ = [this](bool saving, const QString& suggested) {
        return saving ? QFileDialog::getSaveFileName(this, QStringLiteral("Save picture"), suggested,
                                                     QStringLiteral("PNG pictures (*.png)"))
                      : QFileDialog::getOpenFileName(this, QStringLiteral("Open a pointing-model results file"), suggested,
                                                     QStringLiteral("Pointing-model results (*.csv);;All files (*)"));
    };
    attachObserver(env_.st, this);
    refresh();
}

ModelWindow::~ModelWindow() { detachObserver(env_.st, this); }

void ModelWindow::fitToScreen()
{
    // Within the screen's available area, frame included (about 40 pixels of title bar and
    // border are allowed for before the window system has said), and never smaller than the
    // layout needs.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    const QRect frame = frameGeometry();
    const QSize extra = isVisible() ? frame.size() - size() : QSize(16, 40);
    const QSize room = (avail.size() - extra).expandedTo(minimumSizeHint());
    const QSize want = QSize(1050, 760).boundedTo(room);
    if (size() != want && (width() > room.width() || height() > room.height() || !isVisible()))
        resize(want);
    QRect placed(frameGeometry().topLeft(), size() + extra);
    if (!avail.contains(placed)) {
        QPoint at = placed.topLeft();
        at.setX(std::clamp(at.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - placed.width())));
        at.setY(std::clamp(at.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - placed.height())));
        move(at);
    }
}

void ModelWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitToScreen();
    refresh();
}

QString ModelWindow::file() const
{
    if (!chosen_.isEmpty())
        return chosen_;
    return env_.st.csvFolder + QString::fromLatin1(model::kModelFile);
}

void ModelWindow::showFile(const QString& path)
{
    chosen_ = path;
    excluded_.clear();
    refresh();
}

void ModelWindow::showRun(const QString& run)
{
    if (run != run_)
        excluded_.clear();
    run_ = run;
    refresh();
}

void ModelWindow::toggleLine(int line)
{
    const auto it = std::find(excluded_.begin(), excluded_.end(), line);
    if (it == excluded_.end())
        excluded_.push_back(line);
    else
        excluded_.erase(it);
    refresh();
}

void ModelWindow::chartClicked(const QSizeF& size, QPointF at)
{
    const std::vector<ChartMark> marks = leftOutMarks();
    const int hit = modelPictureHit(size, fit_, marks, at);
    if (hit >= 0) {
        const int record = fit_.residuals[hit].record;
        if (record >= 0 && record < static_cast<int>(records_.size()) && records_[record].line > 0)
            toggleLine(records_[record].line);
    } else if (hit <= -2) {
        // The rings are drawn for excluded lines with a place, in their order.
        int k = -(hit + 2);
        for (int line : excluded_)
            for (const model::ModelRecord& r : records_)
                if (r.line == line && r.mountAz && r.mountAlt && k-- == 0) {
                    toggleLine(line);
                    return;
                }
    }
}

std::vector<ChartMark> ModelWindow::leftOutMarks() const
{
    std::vector<ChartMark> marks;
    for (int line : excluded_)
        for (const model::ModelRecord& r : records_)
            if (r.line == line && r.mountAz && r.mountAlt)
                marks.push_back({*r.mountAz, *r.mountAlt});
    return marks;
}

QString ModelWindow::runCaption(const QString& run, const std::vector<model::ModelRecord>& records)
{
    // The run's start from its name ("20260310T200000.123Z", or whole seconds from earlier
    // versions), else its first record's time; and how many positions it has.
    int count = 0;
    QDateTime first;
    for (const model::ModelRecord& r : records)
        if (r.run == run) {
            ++count;
            if (!first.isValid() && r.utc.isValid())
                first = r.utc;
        }
    QDateTime start = QDateTime::fromString(run, QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    if (!start.isValid())
        start = QDateTime::fromString(run, QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    if (start.isValid())
        start.setTimeSpec(Qt::UTC);
    else
        start = first;
    const QString when = start.isValid() ? start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")) : run;
    return QStringLiteral("%1, %2 position%3").arg(when).arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

void ModelWindow::fillRuns(const QStringList& runs, const std::vector<model::ModelRecord>& all)
{
    runBox_->clear();
    runBox_->addItem(QStringLiteral("Last run"));
    runBox_->addItem(QStringLiteral("All runs"));
    for (const QString& r : runs)
        if (!r.isEmpty()) {
            runBox_->addItem(runCaption(r, all), r);
            runBox_->setItemData(runBox_->count() - 1, r, Qt::ToolTipRole);
        }
    runBox_->setCurrentIndex(run_.isEmpty() ? 0 : run_ == u"*" ? 1 : std::max(0, runBox_->findData(run_)));
}

void ModelWindow::runStarted(int)
{
    // A new run: the window follows it.
    run_.clear();
    excluded_.clear();
    refresh();
}

void ModelWindow::positionSolved(const QString& path)
{
    if (QFileInfo(path) == QFileInfo(file()))
        refresh();
}

model::Mount ModelWindow::chosenMount(const std::vector<model::ModelRecord>& records) const
{
    switch (mount_->currentIndex()) {
    case 1: return model::Mount::AltAz;
    case 2: return model::Mount::Equatorial;
    default: return model::mountOfRecords(records).mount;
    }
}

void ModelWindow::refresh()
{
    ++refreshes_;
    const QString path = file();
    fileLabel_->setText(path);
    fileLabel_->setToolTip(QDir::toNativeSeparators(path));
    title_ = QFileInfo(path).fileName();
    model::ReadResult read;
    records_.clear();
    fit_ = model::FitResult();
    if (!QFileInfo::exists(path)) {
        fit_.message = QStringLiteral("No solved position yet: %1 does not exist. It is written beside the CSV "
                                      "results file for every position a run or Map Cur solves.")
                           .arg(QDir::toNativeSeparators(path));
    } else {
        try {
            read = model::readModelFile(path);
            const QStringList runs = model::runsOf(read.records);
            if (!run_.isEmpty() && run_ != u"*" && !runs.contains(run_))
                run_.clear();  // a run no longer in the file: the last one
            records_ = run_ == u"*" ? read.records : model::recordsOfRun(read.records, run_);
            fillRuns(runs, read.records);
            model::FitOptions o;
            o.mount = chosenMount(records_);
            o.excludeLines = excluded_;
            model::SiteInputs inputs;
            inputs.solvedJ2000 = j2000_->isChecked();
            inputs.refraction = true;  // the mount reads observed places
            fit_ = model::fitRecords(records_, o, inputs);
            if (mount_->currentIndex() == 0)
                if (const QString note = model::mountOfRecords(records_).note; !note.isEmpty())
                    fit_.warnings.prepend(note);
            if (runs.size() > 1 && run_ != u"*")
                fit_.warnings.prepend(QStringLiteral("The file holds %1 runs; shown: %2.")
                                          .arg(runs.size())
                                          .arg(run_.isEmpty() ? QStringLiteral("the last") : run_));
            fit_.unread = read.lines;
            title_ = modelPictureTitle(title_, o.mount, records_, fit_,
                                       run_ == u"*" ? QStringLiteral("all") : records_.empty() ? QString() : records_.back().run);
        } catch (const Error& e) {
            fit_.message = QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), QString::fromStdString(e.description()));
        }
    }
    fit_.unread = read.lines;
    text_ = model::reportText(fit_, &records_);
    if (!excluded_.empty())
        text_ += QStringLiteral("  (a click on a position leaves it out; a click on its ring puts it back)\n");
    report_->setPlainText(text_);
    chart_->update();
}

QString ModelWindow::reportText() const { return text_; }

QImage ModelWindow::picture(int height) const
{
    return renderModelPicture(fit_, title_, modelPictureSize(height), leftOutMarks());
}

void ModelWindow::openFile()
{
    const QString path = fileDialog_(false, QFileInfo(file()).absolutePath());
    if (!path.isEmpty())
        showFile(path);
}

void ModelWindow::savePicture()
{
    const QString path = fileDialog_(true, QFileInfo(file()).absolutePath() + QStringLiteral("/pointing-model.png"));
    if (path.isEmpty())
        return;
    // Said beside the buttons either way: where it went, or why it did not.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QString why;
    if (!picture(800).save(&buffer, "PNG")) {
        why = QStringLiteral("the picture could not be made");
    } else {
        try {
            saveWholeFile(path, png);
        } catch (const Error& e) {
            why = QString::fromStdString(e.description());
        }
    }
    const QString where = QDir::toNativeSeparators(path);
    saved_->setText(why.isEmpty() ? QStringLiteral("Picture saved to ") + where
                                  : QStringLiteral("Cannot write the picture ") + where + QStringLiteral(": ") + why);
    saved_->setToolTip(saved_->text());
}

} // namespace sl::ui
