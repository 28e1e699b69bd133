#include "ui/frmpoints.h"
#include "ui/controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QDialogButtonBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextCursor>
#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/journal.h"
#include "core/numbers.h"
#include "engine/planning.h"
#include "settings/keys.h"

namespace sl::ui {

namespace {

constexpr int kWidthTwips = 6510;
constexpr int kHeightTwips = 6135;



// A caption wider than its label wraps onto a second line below, keeping the label's place.
void fitLabel(QLabel* l)
{
    if (l->sizeHint().width() <= l->width())
        return;
    l->setWordWrap(true);
    l->resize(l->width(), std::max(l->height(), l->heightForWidth(l->width())));
}




// A stored check-box state: "1" ticks the box, anything else leaves it clear.
bool stateOn(const QString& text) { return num::isNumeric(text) && num::toDouble(text) == 1; }
QString stateText(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

const QString kCannot = QStringLiteral(" Cannot create points list.");

} // namespace

PointsDialog::PointsDialog(Env& env, PointList& list, LimitTable& limits, GoToList& goTo, QWidget* parent)
    // A fixed dialog frame without minimise, maximise or control box.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      env_(env), list_(list), limits_(limits), goTo_(goTo)
{
    setObjectName(QStringLiteral("frmPoints"));
    setWindowTitle(QStringLiteral("Make a list of points"));
    setModal(true);
    setFixedSize(kWidthTwips / kTwipsPerPixel, kHeightTwips / kTwipsPerPixel);
    // The layout is measured for an 8-point face.
    QFont small = font();
    small.setPointSizeF(8);
    setFont(small);

    QLabel* label1 = makeLabel(this, "Label1", "Density factor", twips(300, 120, 1335, 255));
    QFont bold = label1->font();
    bold.setBold(true);
    label1->setFont(bold);
    density_ = makeBox(this, "txtDensity", twips(1740, 120, 855, 315));
    makeLabel(this, "Label6", "(5 to 50)", twips(900, 300, 735, 255));
    makeLabel(this, "Label7", "Initial radius (deg.)", twips(2700, 240, 1335, 255));
    initRadius_ = makeBox(this, "txtInitRadius", twips(4140, 240, 855, 285));
    init_ = makeCheck(this, "chkInit", "Init Active", twips(5220, 240, 1095, 255));
    eastFirst_ = makeCheck(this, "chkEastFirst", "East first", twips(5220, 600, 1095, 255));
    makeLabel(this, "Label3", "Low alt limit", twips(420, 660, 1215, 255));
    lowAlt_ = makeBox(this, "txtLowALT", twips(1740, 660, 855, 285));
    makeLabel(this, "Label5", "Low AZ limit", twips(2820, 660, 1215, 255));
    lowAz_ = makeBox(this, "txtLowAZ", twips(4140, 660, 855, 285));
    makeList_ = makeButton(this, "cmdMakeList", "Make List", twips(5220, 960, 1095, 375));
    makeList_->setDefault(true);  // Enter presses Make List
    makeLabel(this, "Label2", "High alt limit", twips(420, 1020, 1215, 255));
    highAlt_ = makeBox(this, "txtHighALT", twips(1740, 1020, 855, 285));
    makeLabel(this, "Label4", "High AZ limit", twips(2820, 1020, 1215, 255));
    highAz_ = makeBox(this, "txtHighAZ", twips(4140, 1020, 855, 285));
    listing_ = new QPlainTextEdit(this);
    listing_->setObjectName(QStringLiteral("txtPoints"));
    listing_->setGeometry(twips(180, 1560, 6135, 3675));
    listing_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    listing_->setLineWrapMode(QPlainTextEdit::NoWrap);
    listing_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listing_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    listing_->setTabChangesFocus(true);
    save_ = makeButton(this, "Command2", "Save to file", twips(180, 5520, 1215, 375));
    done_ = makeButton(this, "Command1", "Done", twips(4980, 5520, 1335, 375));
    plan_ = makeButton(this, "cmdPlanModel", "Plan for model...", twips(1560, 5520, 1695, 375));
    plan_->setToolTip(QStringLiteral("A list planned for the pointing model: the positions that tell its terms apart "
                                     "best, every usable place within the coverage of one, in slew order"));
    for (QLabel* l : findChildren<QLabel*>())
        fitLabel(l);
    // A check box whose caption needs more room than designed ("Init Active" with today's
    // faces) grows to the right, where the dialog has room, instead of clipping its caption.
    for (QCheckBox* c : findChildren<QCheckBox*>())
        if (c->sizeHint().width() > c->width())
            c->resize(std::min(c->sizeHint().width(), width() - c->x()), c->height());

    buildPlanDialog();  // after the fitting above, which is for this dialog's own layout
    connect(makeList_, &QPushButton::clicked, this, &PointsDialog::makeList);
    connect(save_, &QPushButton::clicked, this, &PointsDialog::saveToFile);
    connect(plan_, &QPushButton::clicked, this, &PointsDialog::planList);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);

    message_ = [this](const QString& text) {
        QString shown = text;
        shown.replace(kCrLf, QStringLiteral("\n"));
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Starloom II"), shown, QMessageBox::Ok, this);
        box.exec();
    };
    saveDialog_ = [this](const FileDialogSetup& s) -> std::optional<QString> {
        const QString filter = s.filter.section(u'|', 0, 0);  // "Data files (*.dat)"
        const QString path = QFileDialog::getSaveFileName(this, s.title, s.folder + s.fileName, filter);
        if (path.isEmpty())
            return std::nullopt;
        return QDir::toNativeSeparators(path);
    };
    runButtons_ = [this](bool on) { env_.view.setRunButtonsEnabled(on); };
    load();
}

void PointsDialog::load()
{
    SettingsStore& s = env_.store;
    // Numbers are stored in the plain form and shown in the region's.
    density_->setText(num::storedToField(keys::read(s, keys::density)));
    lowAlt_->setText(num::storedToField(keys::read(s, keys::txtLowALT)));
    highAlt_->setText(num::storedToField(keys::read(s, keys::txtHighALT)));
    lowAz_->setText(num::storedToField(keys::read(s, keys::txtLowAZ)));
    highAz_->setText(num::storedToField(keys::read(s, keys::txtHighAZ)));
    initRadius_->setText(num::storedToField(keys::read(s, keys::txtInitRadius)));
    init_->setChecked(stateOn(keys::read(s, keys::chkInit)));
    eastFirst_->setChecked(stateOn(keys::read(s, keys::chkEastFirst)));
    listing_->clear();
    save_->setEnabled(false);
    madeRows_ = 0;
    savedPath_.clear();
    done_->setEnabled(true);
    makeList_->setEnabled(true);
    plan_->setEnabled(true);
    planMount_->setCurrentIndex(keys::read(s, keys::planMount) == u"altaz" ? 1 : 0);
    planCount_->setText(num::storedToField(keys::read(s, keys::planCount)));
    planCoverage_->setText(num::storedToField(keys::read(s, keys::planCoverage)));
    planLatitude_->setText(num::storedToField(keys::read(s, keys::planLatitude)));
}

void PointsDialog::buildPlanDialog()
{
    planDialog_ = new QDialog(this, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    planDialog_->setObjectName(QStringLiteral("frmPlan"));
    planDialog_->setWindowTitle(QStringLiteral("Plan for the pointing model"));
    planDialog_->setModal(true);
    planMount_ = new QComboBox(planDialog_);
    planMount_->setObjectName(QStringLiteral("comboMount"));
    planMount_->addItems({QStringLiteral("German equatorial"), QStringLiteral("Alt-azimuth")});
    auto box = [this](const char* name) {
        auto* b = new QLineEdit(planDialog_);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    planCount_ = box("txtCount");
    planCoverage_ = box("txtCoverage");
    planLatitude_ = box("txtLatitude");
    auto* form = new QFormLayout(planDialog_);
    form->addRow(QStringLiteral("Mount"), planMount_);
    form->addRow(QStringLiteral("Positions (6 to 500)"), planCount_);
    form->addRow(QStringLiteral("Coverage (deg.)"), planCoverage_);
    form->addRow(QStringLiteral("Latitude (deg., north +)"), planLatitude_);
    auto* note = new QLabel(QStringLiteral("Planned out of the sky above the horizon limits, between the altitude "
                                           "limits, clear of the meridian."),
                            planDialog_);
    note->setWordWrap(true);
    form->addRow(note);
    auto* buttons = new QDialogButtonBox(planDialog_);
    QPushButton* ok = buttons->addButton(QStringLiteral("Plan"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("cmdPlan"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cmdPlanCancel"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, planDialog_, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, planDialog_, &QDialog::reject);
}

void PointsDialog::planList()
{
    if (generating_)
        return;

    // A field's number (the region's form or the plain decimal point), or nothing after a
    // message naming it.
    auto number = [this](QLineEdit* box, const QString& name, double low, double high, bool whole) -> std::optional<double> {
        const QString t = box->text();
        if (num::isFieldNumeric(t)) {
            const double v = num::fieldToDouble(t);
            if (v >= low && v <= high && (!whole || v == std::floor(v)))
                return v;
        }
        showMessage(QStringLiteral("'") + name + QStringLiteral("' must be a") + (whole ? QStringLiteral(" whole") : QString())
                    + QStringLiteral(" number from ") + num::text(low) + QStringLiteral(" to ") + num::text(high)
                    + QStringLiteral(", not \"") + t + QStringLiteral("\". Cannot create points list."));
        box->setFocus();
        box->selectAll();
        return std::nullopt;
    };
    // The plan dialog stays open until its values are good or the user cancels it.
    PlanRequest request;
    for (;;) {
        if (planDialog_->exec() != QDialog::Accepted)
            return;
        request = PlanRequest{};
        request.mount = planMount_->currentIndex() == 1 ? model::Mount::AltAz : model::Mount::Equatorial;
        const std::optional<double> count = number(planCount_, QStringLiteral("Positions"), 6, 500, true);
        if (!count)
            continue;
        request.count = static_cast<int>(*count);
        const std::optional<double> coverage = number(planCoverage_, QStringLiteral("Coverage"), 1, 180, false);
        if (!coverage)
            continue;
        request.coverage = *coverage;
        if (!planLatitude_->text().trimmed().isEmpty()) {
            request.latitude = number(planLatitude_, QStringLiteral("Latitude"), -90, 90, false);
            if (!request.latitude)
                continue;
        } else if (request.mount == model::Mount::Equatorial) {
            showMessage(QStringLiteral("An equatorial mount's terms and pier sides need the site latitude: type it in "
                                       "'Latitude (deg., north +)', for example 48.2 (south negative)."));
            planLatitude_->setFocus();
            continue;
        }
        break;
    }
    request.clearance = limits_.meridianClearance;
    if (num::isFieldNumeric(lowAlt_->text()))
        request.altMin = num::fieldToDouble(lowAlt_->text());
    if (num::isFieldNumeric(highAlt_->text()))
        request.altMax = num::fieldToDouble(highAlt_->text());

    const PlanOutcome outcome = planFromSettings(env_, request);
    if (!outcome.ok) {
        showMessage(outcome.message);
        return;
    }
    const int n = static_cast<int>(outcome.plan.positions.size());
    fillPlannedList(outcome.plan, list_);
    listing_->clear();
    appendListing(outcome.listing + outcome.summary);
    listingToEnd();
    env_.journal.showMsg(QStringLiteral("[using a list planned for the pointing model]"));
    activateLimits();
    try {
        fillGoToList(goTo_, list_, n);
    } catch (const Error& e) {
        showMessage(errorReportText(e.number(), QString::fromStdString(e.description()), env_.st.ctxText));
        return;
    }
    env_.journal.showMsg(QStringLiteral("Using list; ") + QString::number(n) + QStringLiteral(" points."));
    if (runButtons_)
        runButtons_(true);
    noteListMade();
    done_->setEnabled(true);
    save_->setEnabled(true);

    SettingsStore& s = env_.store;
    SettingsBatch batch(s);
    keys::write(s, keys::planMount, request.mount == model::Mount::AltAz ? QStringLiteral("altaz") : QStringLiteral("equatorial"));
    keys::write(s, keys::planCount, QString::number(request.count));
    keys::write(s, keys::planCoverage, QString::number(request.coverage, 'g', 15));
    keys::write(s, keys::planLatitude, request.latitude ? QString::number(*request.latitude, 'g', 15) : QString());
}

void PointsDialog::noteListMade()
{
    // The list made: rows 0 up to its last pending row; not saved yet.
    madeRows_ = 0;
    for (int r = 0; r <= PointList::kLastVisited; ++r)
        if (!list_[r].done)
            madeRows_ = r + 1;
    savedPath_.clear();
}

void PointsDialog::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        load();
    QDialog::showEvent(event);
}

void PointsDialog::reject()
{
    if (done_->isEnabled())  // Esc is the Done button's key
        done_->click();
}

void PointsDialog::closeEvent(QCloseEvent* event)
{
    // No close box; a close the window system sends anyway counts as Done, and is refused
    // while Done is disabled (during a generation, after a failed one).
    if (!done_->isEnabled()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void PointsDialog::showMessage(const QString& text)
{
    if (message_)
        message_(text);
}

// The checks of the fields. Every check runs and each failing one shows its own message.
bool PointsDialog::checkValues()
{
    bool ok = true;
    auto fail = [&](const QString& text) {
        showMessage(text);
        ok = false;
    };
    const QString density = density_->text();
    if (!num::isFieldNumeric(density)) {
        fail(QStringLiteral("'Density factor' is not numeric.") + kCannot);
    } else {
        const double d = num::fieldToDouble(density);
        if (d > 50 || num::roundHalfEven(d) < 5)
            fail(QStringLiteral("'Density factor' is outside the legal range (5-50).") + kCannot);
    }
    struct Limit {
        QLineEdit* box;
        const char* name;
        const char* cannot;
    };
    const Limit limits[] = {
        {lowAlt_, "Low alt limit", " Cannot create points list."},
        {highAlt_, "High alt limit", " Cannot create points list."},
        {lowAz_, "Low AZ limit", " Cannot create points  list."},  // two blanks, as it always read
        {highAz_, "High AZ limit", " Cannot create points list."},
    };
    for (const Limit& l : limits)
        if (!num::isFieldNumeric(l.box->text()))
            fail(QStringLiteral("'") + QString::fromLatin1(l.name) + QStringLiteral("' is not numeric.")
                 + QString::fromLatin1(l.cannot));
    // The initial radius: a number of degrees, above 0 when the patch is made (a radius that is
    // no number would be taken silently and fail every list made with "Init Active").
    const QString radius = initRadius_->text();
    if (!num::isFieldNumeric(radius))
        fail(QStringLiteral("'Initial radius (deg.)' is not numeric: \"") + radius
             + QStringLiteral("\". Type the radius of the patch in degrees, for example 3.") + kCannot);
    else if (init_->isChecked() && !(num::fieldToDouble(radius) > 0))
        fail(QStringLiteral("'Initial radius (deg.)' must be more than 0 degrees while 'Init Active' is checked.")
             + kCannot);
    if (!ok)
        return false;

    // A limit must round to a 16-bit whole number for the generator.
    for (const Limit& l : limits) {
        try {
            (void)num::toInt16(num::fieldToDouble(l.box->text()));
        } catch (const Error&) {
            fail(QStringLiteral("'") + QString::fromLatin1(l.name)
                 + QStringLiteral("' is out of range. It must be a whole number from -32768 to 32767.") + kCannot);
        }
    }
    return ok;
}

void PointsDialog::storeValues()
{
    SettingsStore& s = env_.store;
    SettingsBatch batch(s);
    keys::write(s, keys::density, num::storedForm(density_->text()));
    keys::write(s, keys::txtLowALT, num::storedForm(lowAlt_->text()));
    keys::write(s, keys::txtHighALT, num::storedForm(highAlt_->text()));
    keys::write(s, keys::txtLowAZ, num::storedForm(lowAz_->text()));
    keys::write(s, keys::txtHighAZ, num::storedForm(highAz_->text()));
    keys::write(s, keys::txtInitRadius, num::storedForm(initRadius_->text()));
    keys::write(s, keys::chkInit, stateText(init_->isChecked()));
    keys::write(s, keys::chkEastFirst, stateText(eastFirst_->isChecked()));
}

void PointsDialog::makeList()
{
    if (generating_)
        return;  // the generator yields while it works: a second press starts nothing
    if (!checkValues())
        return;
    // A number typed with the plain decimal point takes the region's form, which the generator
    // reads.
    for (QLineEdit* box : {density_, lowAlt_, highAlt_, lowAz_, highAz_, initRadius_})
        if (const QString shown = num::fieldForm(box->text()); shown != box->text())
            box->setText(shown);
    done_->setEnabled(false);
    save_->setEnabled(false);
    plan_->setEnabled(false);

    GeneratorOptions options;
    options.meridianClearance = limits_.meridianClearance;
    options.eastFirst = eastFirst_->isChecked();
    options.initActive = init_->isChecked();
    options.initRadius = initRadius_->text();

    int result = 0;
    generating_ = true;
    try {
        result = generatePoints(env_, list_, *this, options, num::toInt16(density_->text()), num::toInt16(lowAlt_->text()),
                                num::toInt16(highAlt_->text()), num::toInt16(lowAz_->text()),
                                num::toInt16(highAz_->text()));
    } catch (const Error& e) {
        // Only when failures are not trapped (trapErrors off): report it like any failed command.
        showMessage(errorReportText(e.number(), QString::fromStdString(e.description()), env_.st.ctxText));
        result = 0;
    }
    generating_ = false;

    plan_->setEnabled(true);
    if (result != 1) {
        showMessage(QStringLiteral("An error occured while creating the list of points. The values on this form have "
                                   "not been saved, and a valid list has not been created."));
        return;
    }
    if (runButtons_)
        runButtons_(true);
    noteListMade();
    done_->setEnabled(true);
    save_->setEnabled(true);
    storeValues();
}

void PointsDialog::saveToFile()
{
    RunState& st = env_.st;
    st.ctxText = QStringLiteral("Setting up Save dialog.");
    FileDialogSetup setup;
    setup.fileName = QStringLiteral("StarloomII.dat");
    setup.title = QStringLiteral("Select output folder for points file");
    setup.folder = st.unmappedFolder;
    setup.filter = QStringLiteral("Data files (*.dat)|*.dat");

    st.ctxText = QStringLiteral("User aborted file save.");
    std::optional<QString> path;
    try {
        path = saveDialog_ ? saveDialog_(setup) : std::nullopt;
    } catch (const Error&) {
        return;  // a failing dialog ends the command silently, like a cancel
    }
    if (!path)
        return;

    st.ctxText = QStringLiteral("Extracting path.");
    try {
        st.pointsFile = *path;
        savePoints(list_, st.pointsFile);
        savedPath_ = *path;
    } catch (const Error& e) {
        showMessage(QStringLiteral("An error occured while trying to save ") + *path + QStringLiteral(".") + kCrLf
                    + st.ctxText + kCrLf + num::text(e.number()) + QStringLiteral(": ")
                    + QString::fromStdString(e.description()));
    }
}

void PointsDialog::clearListing() { listing_->clear(); }

void PointsDialog::appendListing(const QString& text)
{
    // Lines end with CR LF; the box shows them as lines.
    QString shown = text;
    shown.remove(u'\r');
    QTextCursor c(listing_->document());
    c.movePosition(QTextCursor::End);
    c.insertText(shown);
}

void PointsDialog::listingToEnd()
{
    listing_->moveCursor(QTextCursor::End);
    listing_->ensureCursorVisible();
}

void PointsDialog::yield() { env_.view.yield(); }

void PointsDialog::activateLimits() { limits_.limitsActive = true; }

} // namespace sl::ui
