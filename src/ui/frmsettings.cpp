#include "ui/frmsettings.h"
#include "ui/screenfit.h"
#include "engine/rundriver.h"

#include <algorithm>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "core/numbers.h"
#include "core/paths.h"

namespace sl::ui {

namespace {

const QString kTitlePrefix = QStringLiteral("Starloom II - TheSky version ");

QLineEdit* makeBox(QWidget* parent, const char* name, const char* tip = nullptr)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setFixedWidth(70);
    if (tip)
        e->setToolTip(QString::fromLatin1(tip));
    return e;
}

QCheckBox* makeCheck(QWidget* parent, const char* name, const char* caption, const char* tip = nullptr)
{
    auto* c = new QCheckBox(QString::fromLatin1(caption), parent);
    c->setObjectName(QString::fromLatin1(name));
    if (tip)
        c->setToolTip(QString::fromLatin1(tip));
    return c;
}

QLabel* makeLabel(QWidget* parent, const char* caption, QWidget* buddy)
{
    auto* l = new QLabel(QString::fromLatin1(caption), parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setBuddy(buddy);
    return l;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, const char* tip = nullptr)
{
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    if (tip)
        b->setToolTip(QString::fromLatin1(tip));
    return b;
}

QString stateText(int state) { return state ? QStringLiteral("1") : QStringLiteral("0"); }
QString optionText(bool on) { return on ? QStringLiteral("True") : QStringLiteral("False"); }

void setText(QLineEdit* box, const QString& text)
{
    if (box->text() != text)
        box->setText(text);
}

} // namespace

SettingsDialog::SettingsDialog(Env& env, QWidget* parent)
    // A fixed tool window without minimise, maximise or close box, not in the task bar.
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), env_(env)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Starloom II Settings"));
    setModal(true);
    build();
    refreshFromModel();
    wireModel();

    message_ = [this](const QString& text) {
        QString shown = text;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Starloom II"), shown, QMessageBox::Ok, this);
        box.exec();
    };
    chooseFolder_ = [this](const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(this, title, start);
    };
}

void SettingsDialog::applyDesignedValues(LiveSettings& live)
{
    live.northAngle = QStringLiteral("5");
    live.naActive = 1;
    live.northAngleLimit = QStringLiteral("1");
    live.numStars = QStringLiteral("15");
    live.numStarsActive = 1;
    live.maxStars = QStringLiteral("100");
    live.maxStarsActive = 1;
    live.passes = QStringLiteral("3");
    live.st6Resize = 0;
    live.maxErrors = QStringLiteral("0");
    live.settleTime = QStringLiteral("1");
    live.confirmOn = 0;
    live.imageScale = num::regional(QStringLiteral("2.0"));
    live.meridianClearance = QStringLiteral("5");
    live.cancelTime = QStringLiteral("0600");
    live.slewTimeout = keys::mySlewTimeout.def;
    live.exposureMargin = keys::myExposureMargin.def;
    live.modelKnownActive = 0;
    live.modelKnownArcsec = keys::txtModelKnown.def;
    live.safeFor = keys::mySafeFor.def;
    live.parkWhenUnsafe = 0;
    live.optHalf = true;
    live.optQtr = false;
    live.optCust = false;
    live.allowSubFrames = 0;
    live.autoDark = 1;
}

void SettingsDialog::build()
{
    auto* menuBar = new QMenuBar(this);
    QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    version6_ = file->addAction(QStringLiteral("Use TheSky version 6"));
    version6_->setObjectName(QStringLiteral("mnuVersion6"));
    version6_->setCheckable(true);
    QAction* logFolder = file->addAction(QStringLiteral("Set folder for log file"));
    logFolder->setObjectName(QStringLiteral("mnuLogFolder"));
    QAction* csvFolder = file->addAction(QStringLiteral("Set folder for .CSV file"));
    csvFolder->setObjectName(QStringLiteral("mnuCsvFolder"));
    QAction* unmappedFolder = file->addAction(QStringLiteral("Set folder for unmapped log file"));
    unmappedFolder->setObjectName(QStringLiteral("mnuUnmappedFolder"));

    northAngle_ = makeBox(this, "txtNorthAngle");
    naActive_ = makeCheck(this, "chkNAActive", "Active");
    northAngleLimit_ = makeBox(this, "txtNorthAngleLimit");
    numStars_ = makeBox(this, "txtNumStars");
    numStarsActive_ = makeCheck(this, "chkNumStarsActive", "Active");
    maxStars_ = makeBox(this, "txtMaxStars");
    maxStarsActive_ = makeCheck(this, "chkMaxStarsActive", "Active");
    passes_ = makeBox(this, "Text7", "Number of times to retry points that fail to map");
    st6Resize_ = makeCheck(this, "ST6Resize", "ST-6 Resize");
    maxErrors_ = makeBox(this, "Text4", "Maximum number of errors to tolerate");
    settleTime_ = makeBox(this, "txtSettleTime", "Delay after a slew and before an image it taken");
    video_ = makeCheck(this, "chkVideo", "Confirm on", "Use video mode for mapping. Not currently supported.");
    imageScale_ = makeBox(this, "txtImageScale", "Initial image scale to use for image link and sync");
    auto* getScale = makeButton(this, "Command7", "Get", "Get image scale saved in Scalewright");
    getScale->setFixedWidth(50);
    clearance_ = makeBox(this, "txtMeridianClearance");
    filters_ = new QComboBox(this);
    filters_->setObjectName(QStringLiteral("comboFilters"));
    filters_->setMinimumWidth(140);
    cancelTime_ = makeBox(this, "txtCancelTime");
    slewTimeout_ = makeBox(this, "txtSlewTimeout", "A slew not finished after this many seconds is aborted as failed");
    exposureMargin_ = makeBox(this, "txtExposureMargin",
                              "An exposure not finished this many seconds after its length (twice that with autodark) "
                              "is aborted as failed");
    modelKnown_ = makeCheck(this, "chkModelKnown", "End when every term is known to within",
                            "After each solved position the run fits the pointing model to the run's positions and "
                            "ends once every term's standard error is this small; the positions left are listed as "
                            "unmapped");
    modelKnownArcsec_ = makeBox(this, "txtModelKnown");
    modelKnownArcsec_->setMaximumWidth(60);
    safeFor_ = makeBox(this, "txtSafeFor", "After unsafe weather, the run goes on once it has been safe this many seconds");
    parkWhenUnsafe_ = makeCheck(this, "chkParkWhenUnsafe", "Park when unsafe",
                                "Park the mount while the weather is unsafe (else it only stops tracking)");

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(5);
    int row = 0;
    auto addRow = [&](const char* caption, QWidget* field, QWidget* beside = nullptr) {
        grid->addWidget(makeLabel(this, caption, field), row, 0);
        grid->addWidget(field, row, 1);
        if (beside)
            grid->addWidget(beside, row, 2);
        ++row;
    };
    addRow("North angle", northAngle_, naActive_);
    addRow("North angle tolerance", northAngleLimit_);
    addRow("Min. number of stars", numStars_, numStarsActive_);
    addRow("Max. number of stars", maxStars_, maxStarsActive_);
    addRow("Passes", passes_, st6Resize_);
    addRow("Max errors", maxErrors_);
    addRow("Settling time  (secs)", settleTime_, video_);
    auto* unbinned = new QLabel(QStringLiteral("Unbinned"), this);
    unbinned->setObjectName(QStringLiteral("lblUnbinned"));
    grid->addWidget(makeLabel(this, "Image Scale", imageScale_), row, 0);
    grid->addWidget(imageScale_, row, 1);
    auto* scaleTail = new QHBoxLayout;
    scaleTail->addWidget(unbinned);
    scaleTail->addSpacing(10);
    scaleTail->addWidget(getScale);
    scaleTail->addStretch(1);
    grid->addLayout(scaleTail, row, 2, 1, 2);
    ++row;
    addRow("Meridian clearance", clearance_);
    grid->addWidget(makeLabel(this, "Filter", filters_), row, 0);
    grid->addWidget(filters_, row, 1, 1, 2);
    ++row;
    auto* cancelUnit = new QLabel(QStringLiteral("hhmm, local time"), this);
    cancelUnit->setObjectName(QStringLiteral("lblCancelTimeUnit"));
    addRow("Cancel time", cancelTime_, cancelUnit);
    addRow("Slew timeout (secs)", slewTimeout_);
    addRow("Exposure margin (secs)", exposureMargin_);
    {
        auto* known = new QHBoxLayout;
        known->addWidget(modelKnown_);
        known->addWidget(modelKnownArcsec_);
        auto* unit = new QLabel(QStringLiteral("arcseconds"), this);
        unit->setObjectName(QStringLiteral("lblModelKnown"));
        known->addWidget(unit);
        known->addStretch(1);
        grid->addLayout(known, row, 0, 1, 4);
        ++row;
    }
    addRow("Safe for (secs)", safeFor_);
    grid->setColumnStretch(3, 1);

    auto* frame = new QGroupBox(QStringLiteral("Subframe size"), this);
    frame->setObjectName(QStringLiteral("frmSubframe"));
    optHalf_ = new QRadioButton(QStringLiteral("Half"), frame);
    optHalf_->setObjectName(QStringLiteral("optHalf"));
    optQtr_ = new QRadioButton(QStringLiteral("Qtr"), frame);
    optQtr_->setObjectName(QStringLiteral("optQtr"));
    optCust_ = new QRadioButton(QStringLiteral("Cust"), frame);
    optCust_->setObjectName(QStringLiteral("optCust"));
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->addWidget(optHalf_);
    frameLayout->addWidget(optQtr_);
    frameLayout->addWidget(optCust_);
    frameLayout->addStretch(1);

    allowSubFrames_ = makeCheck(this, "chkAllowSubFrames", "Use subframes");
    autoDark_ = makeCheck(this, "chkAutoDark", "Use autodark");

    auto* cancelButton = makeButton(this, "Command3", "Cancel");
    auto* doneButton = makeButton(this, "Command2", "Done");
    doneButton->setDefault(true);  // Enter presses Done
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(doneButton);

    auto* checks = new QHBoxLayout;
    checks->addWidget(allowSubFrames_);
    checks->addWidget(autoDark_);
    checks->addWidget(parkWhenUnsafe_);
    checks->addStretch(1);

    // The fields scroll when the dialog is smaller than they need (a small or scaled screen);
    // the menu, Cancel and Done stay in view.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("frmSettingsContent"));
    auto* fields = new QVBoxLayout(content);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->addLayout(grid);
    fields->addWidget(frame);
    fields->addLayout(checks);
    fields->addStretch(1);
    auto* top = new QVBoxLayout(this);
    top->setMenuBar(menuBar);
    top->addWidget(new GivingScrollArea(content, this), 1);
    top->addSpacing(6);
    top->addLayout(buttons);

    // The tab order follows the reading order: "Park when unsafe" sits after the two subframe
    // boxes in its row.
    setTabOrder(autoDark_, parkWhenUnsafe_);
    // The fields moved into the scroll area come after the buttons in the chain: the buttons go
    // back to the end.
    setTabOrder(parkWhenUnsafe_, cancelButton);
    setTabOrder(cancelButton, doneButton);

    connect(doneButton, &QPushButton::clicked, this, &SettingsDialog::doneClicked);
    connect(cancelButton, &QPushButton::clicked, this, &SettingsDialog::cancelClicked);
    connect(getScale, &QPushButton::clicked, this, &SettingsDialog::getImageScale);
    connect(video_, &QCheckBox::clicked, this, &SettingsDialog::confirmClicked);
    connect(version6_, &QAction::triggered, this, &SettingsDialog::toggleSkyVersion);
    connect(logFolder, &QAction::triggered, this, &SettingsDialog::setLogFolder);
    connect(csvFolder, &QAction::triggered, this, &SettingsDialog::setCsvFolder);
    connect(unmappedFolder, &QAction::triggered, this, &SettingsDialog::setUnmappedFolder);
}

// Every edit reaches the model at once.
void SettingsDialog::wireModel()
{
    auto text = [this](QLineEdit* box, QString LiveSettings::*field) {
        connect(box, &QLineEdit::textChanged, this, [this, field](const QString& t) { env_.live.*field = t; });
    };
    text(northAngle_, &LiveSettings::northAngle);
    text(northAngleLimit_, &LiveSettings::northAngleLimit);
    text(numStars_, &LiveSettings::numStars);
    text(maxStars_, &LiveSettings::maxStars);
    text(passes_, &LiveSettings::passes);
    text(maxErrors_, &LiveSettings::maxErrors);
    text(settleTime_, &LiveSettings::settleTime);
    text(imageScale_, &LiveSettings::imageScale);
    text(clearance_, &LiveSettings::meridianClearance);
    text(cancelTime_, &LiveSettings::cancelTime);
    text(slewTimeout_, &LiveSettings::slewTimeout);
    text(exposureMargin_, &LiveSettings::exposureMargin);
    text(modelKnownArcsec_, &LiveSettings::modelKnownArcsec);
    text(safeFor_, &LiveSettings::safeFor);

    auto check = [this](QCheckBox* box, int LiveSettings::*field) {
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) { env_.live.*field = on ? 1 : 0; });
    };
    check(naActive_, &LiveSettings::naActive);
    check(numStarsActive_, &LiveSettings::numStarsActive);
    check(maxStarsActive_, &LiveSettings::maxStarsActive);
    check(st6Resize_, &LiveSettings::st6Resize);
    check(video_, &LiveSettings::confirmOn);
    check(allowSubFrames_, &LiveSettings::allowSubFrames);
    check(autoDark_, &LiveSettings::autoDark);
    check(modelKnown_, &LiveSettings::modelKnownActive);
    check(parkWhenUnsafe_, &LiveSettings::parkWhenUnsafe);

    auto options = [this] {
        if (refreshing_)
            return;
        env_.live.optHalf = optHalf_->isChecked();
        env_.live.optQtr = optQtr_->isChecked();
        env_.live.optCust = optCust_->isChecked();
    };
    for (QRadioButton* o : {optHalf_, optQtr_, optCust_})
        connect(o, &QRadioButton::toggled, this, options);

    connect(filters_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!refreshing_)
            env_.live.filterIndex = index;
    });
}

void SettingsDialog::refreshFromModel()
{
    const LiveSettings live = env_.live;  // a copy: setting a control writes back into the model
    refreshing_ = true;
    setText(northAngle_, live.northAngle);
    setText(northAngleLimit_, live.northAngleLimit);
    setText(numStars_, live.numStars);
    setText(maxStars_, live.maxStars);
    setText(passes_, live.passes);
    setText(maxErrors_, live.maxErrors);
    setText(settleTime_, live.settleTime);
    setText(imageScale_, live.imageScale);
    setText(clearance_, live.meridianClearance);
    setText(cancelTime_, live.cancelTime);
    setText(slewTimeout_, live.slewTimeout);
    setText(exposureMargin_, live.exposureMargin);
    setText(modelKnownArcsec_, live.modelKnownArcsec);
    modelKnown_->setChecked(live.modelKnownActive == 1);
    setText(safeFor_, live.safeFor);
    parkWhenUnsafe_->setChecked(live.parkWhenUnsafe == 1);
    naActive_->setChecked(live.naActive == 1);
    numStarsActive_->setChecked(live.numStarsActive == 1);
    maxStarsActive_->setChecked(live.maxStarsActive == 1);
    st6Resize_->setChecked(live.st6Resize == 1);
    video_->setChecked(live.confirmOn == 1);
    allowSubFrames_->setChecked(live.allowSubFrames == 1);
    autoDark_->setChecked(live.autoDark == 1);

    // None of the three options may be chosen (a stored "Cust"): the group lets go while it is set.
    for (QRadioButton* o : {optHalf_, optQtr_, optCust_})
        o->setAutoExclusive(false);
    // Choosing an option clears the others: of two chosen in the model, the later one wins.
    optHalf_->setChecked(live.optHalf && !live.optQtr && !live.optCust);
    optQtr_->setChecked(live.optQtr && !live.optCust);
    optCust_->setChecked(live.optCust);
    for (QRadioButton* o : {optHalf_, optQtr_, optCust_})
        o->setAutoExclusive(true);

    QStringList shown;
    for (int i = 0; i < filters_->count(); ++i)
        shown << filters_->itemText(i);
    if (shown != live.filters) {
        filters_->clear();
        filters_->addItems(live.filters);
    }
    filters_->setCurrentIndex(live.filterIndex >= 0 && live.filterIndex < live.filters.size() ? live.filterIndex : -1);
    refreshing_ = false;
    env_.live = live;
    env_.live.optHalf = optHalf_->isChecked();
    env_.live.optQtr = optQtr_->isChecked();
    env_.live.optCust = optCust_->isChecked();
    env_.live.filterIndex = filters_->currentIndex();

    env_.st.confirmMode = live.confirmOn == 1;  // the box's click reaction
    version6_->setChecked(env_.st.skyVersion != QStringLiteral("5"));
}

void SettingsDialog::showEvent(QShowEvent* event)
{
    refreshFromModel();
    if (!event->spontaneous()) {
        // A fixed size, as the dialog was drawn, but no larger than the screen has room for: on
        // a small or scaled screen the fields scroll between the menu and the buttons.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        fitToScreen(this);
        setFixedSize(size());
    }
    QDialog::showEvent(event);
}

void SettingsDialog::showMessage(const QString& text)
{
    if (message_)
        message_(text);
}

QString SettingsDialog::checkValue(const QString& text, const QString& name, double low, double high, bool wholeOnly)
{
    const QString field = QStringLiteral("'") + name + QStringLiteral("'");
    // A number reads in the region's form or with a plain decimal point (20,5 or 20.5 under de_DE).
    if (!num::isFieldNumeric(text)) {
        showMessage(field + QStringLiteral(" is non-numeric. Please change it to a number and try again."));
        return QString();
    }
    // The regional decimal separator marks a fraction too where it is neither (fa_IR).
    if (wholeOnly && (text.contains(u'.') || text.contains(u',') || text.contains(QLocale().decimalPoint()))) {
        showMessage(field + QStringLiteral(" is not an integer value. Please use interger values only."));
        return QString();
    }
    const double value = num::fieldToDouble(text);
    if (value < low || value > high) {
        if (wholeOnly)
            showMessage(field + QStringLiteral(" has an illegal value. It must be an integer from ") + num::text(low)
                        + QStringLiteral(" to ") + num::text(high) + QStringLiteral("."));
        else
            showMessage(field + QStringLiteral(" has an illegal value. It must be between ") + num::text(low)
                        + QStringLiteral(" and ") + num::text(high) + QStringLiteral("."));
        return QString();
    }
    return text;
}

// The checked fields, in the order Done checks them (the nine run settings, then the guard's two
// limits); stops at the first invalid one.
bool SettingsDialog::validate()
{
    const LiveSettings& live = env_.live;
    struct Field {
        const QString& text;
        const char* name;
        double low, high;
        bool wholeOnly;
    };
    const Field fields[] = {
        {live.passes, "Passes", 1, 10, true},
        {live.maxErrors, "Max Errors", 0, 100, true},
        {live.settleTime, "Settling time", 0, 60, true},
        {live.imageScale, "Image Scale", 0.1, 10, false},
        {live.northAngle, "North Angle", 0, 359.999, false},
        {live.northAngleLimit, "North Angle Limit", 0.1, 359.9, false},
        {live.numStars, "Minimum number of stars", 5, 1500, true},
        {live.maxStars, "Maximum number of stars", 5, 1500, true},
        {live.meridianClearance, "Meridian clearance", 1, 60, true},
        {live.slewTimeout, "Slew timeout", 10, 3600, true},
        {live.exposureMargin, "Exposure margin", 10, 3600, true},
        {live.modelKnownArcsec, "Model known within", 0.01, 3600, false},
        {live.safeFor, "Safe for", 0, 3600, true},
    };
    for (const Field& f : fields)
        if (checkValue(f.text, QString::fromLatin1(f.name), f.low, f.high, f.wholeOnly).isEmpty())
            return false;
    // The run ends at the first position after the cancel time: a text that is no time of day
    // ("2599", "600") would end every run at once.
    const QString why = cancelTimeProblem(live.cancelTime);
    if (!why.isEmpty()) {
        showMessage(why);
        return false;
    }
    return true;
}

QString SettingsDialog::cancelTimeProblem(const QString& text)
{
    return sl::cancelTimeProblem(text);
}

void SettingsDialog::normalizeNumbers()
{
    // A number typed with the plain decimal point takes the region's form, which the run reads.
    for (QLineEdit* box : numberBoxes())
        if (const QString shown = num::fieldForm(box->text()); shown != box->text())
            box->setText(shown);
}

QList<QLineEdit*> SettingsDialog::numberBoxes() const
{
    return {northAngle_, northAngleLimit_, numStars_, maxStars_, passes_,  maxErrors_,        settleTime_,
            imageScale_, clearance_,       slewTimeout_, exposureMargin_, modelKnownArcsec_, safeFor_};
}

// Writes the settings in their fixed order and copies the image checks into the run state.
void SettingsDialog::store()
{
    const LiveSettings live = env_.live;
    SettingsStore& s = env_.store;
    RunState& st = env_.st;
    SettingsBatch batch(s);

    keys::write(s, keys::myNorthAngle, num::storedForm(live.northAngle));
    st.northAngle = num::toDouble(live.northAngle);
    keys::write(s, keys::txtNumStars, num::storedForm(live.numStars));
    st.minStars = num::text(num::toInt32(live.numStars));
    keys::write(s, keys::txtMaxStars, num::storedForm(live.maxStars));
    st.maxStars = num::text(num::toInt32(live.maxStars));
    keys::write(s, keys::myNorthAngleLimit, num::storedForm(live.northAngleLimit));
    st.northAngleTolerance = num::toDouble(live.northAngleLimit);
    keys::write(s, keys::myNAActive, stateText(live.naActive));
    keys::write(s, keys::chkNumStarsActive, stateText(live.numStarsActive));
    keys::write(s, keys::chkMaxStarsActive, stateText(live.maxStarsActive));
    st.northAngleActive = live.naActive;
    st.minStarsActive = live.numStarsActive;
    st.maxStarsActive = live.maxStarsActive;
    keys::write(s, keys::myRetries, num::storedForm(live.passes));
    keys::write(s, keys::myMaxErrors, num::storedForm(live.maxErrors));
    keys::write(s, keys::mySettleTime, num::storedForm(live.settleTime));
    keys::write(s, keys::myScale, num::storedForm(live.imageScale));
    keys::write(s, keys::confirmMode, stateText(live.confirmOn));
    keys::write(s, keys::myFilter, num::text(live.filterIndex));
    keys::write(s, keys::myAllowSubFrames, stateText(live.allowSubFrames));
    keys::write(s, keys::chkAutoDark, stateText(live.autoDark));
    keys::write(s, keys::optHalf, optionText(live.optHalf));
    keys::write(s, keys::optQtr, optionText(live.optQtr));
    keys::write(s, keys::myMeridianClearance, num::storedForm(live.meridianClearance));
    keys::write(s, keys::CancelTime, live.cancelTime);
    keys::write(s, keys::mySlewTimeout, num::storedForm(live.slewTimeout));
    keys::write(s, keys::myExposureMargin, num::storedForm(live.exposureMargin));
    keys::write(s, keys::chkModelKnown, stateText(live.modelKnownActive));
    keys::write(s, keys::txtModelKnown, num::storedForm(live.modelKnownArcsec));
    keys::write(s, keys::mySafeFor, num::storedForm(live.safeFor));
    keys::write(s, keys::myParkWhenUnsafe, stateText(live.parkWhenUnsafe));
}

void SettingsDialog::doneClicked()
{
    if (!validate())
        return;
    normalizeNumbers();
    store();
    accept();
}

void SettingsDialog::cancelClicked() { QDialog::reject(); }

void SettingsDialog::reject() { cancelClicked(); }

void SettingsDialog::confirmClicked() { env_.st.confirmMode = video_->isChecked(); }

void SettingsDialog::getImageScale()
{
    const QString scale = env_.store.read(keys::kScalewrightApp, keys::scalewrightScale.section,
                                          keys::scalewrightScale.name, keys::scalewrightScale.def);
    if (scale != QStringLiteral("0")) {
        imageScale_->setText(scale);
        return;
    }
    showMessage(QStringLiteral("Did not find a value for image scale from Scalewright.\r\n"
                               "Please install the latest version of Scalewright to use this feature.\r\n"
                               "Then select your camera/scope, and click the 'Save' button next to the images scale\r\n"
                               "to store the image scale where Starloom II can find it."));
}

void SettingsDialog::toggleSkyVersion()
{
    // The entry has already changed its check mark: checked now means it was unchecked before.
    const QString version = version6_->isChecked() ? QStringLiteral("6") : QStringLiteral("5");
    env_.st.skyVersion = version;
    keys::write(env_.store, keys::targetVersion, version);
    if (title_)
        title_(kTitlePrefix + version);
}

void SettingsDialog::chooseFolder(QString RunState::*folder, const keys::Key& key, const QString& title)
{
    if (!chooseFolder_)
        return;
    const QString chosen = chooseFolder_(title, env_.st.*folder);
    if (chosen.isEmpty())
        return;  // cancelled: nothing changes
    const QString result = withSeparator(QDir::toNativeSeparators(chosen));
    env_.st.*folder = result;
    keys::write(env_.store, key, result);
}

void SettingsDialog::setLogFolder()
{
    chooseFolder(&RunState::logFolder, keys::myLogPath, QStringLiteral("Select output folder for log"));
}

void SettingsDialog::setCsvFolder()
{
    chooseFolder(&RunState::csvFolder, keys::myCSVPath, QStringLiteral("Select output folder for CSV file"));
}

void SettingsDialog::setUnmappedFolder()
{
    chooseFolder(&RunState::unmappedFolder, keys::myUnmappedPath,
                 QStringLiteral("Select output folder for unmapped locations log file"));
}

} // namespace sl::ui
