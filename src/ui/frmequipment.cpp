#include "ui/frmequipment.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "automation/backends.h"
#include "core/numbers.h"
#include "settings/keys.h"
#include "ui/screenfit.h"
#if defined(STARLOOM_HAVE_INDI)
#include "automation/indi/indiconfig.h"
#include "automation/indi/indiprobe.h"
#endif

namespace sl::ui {

namespace {

// The settings' Image Scale accepts these values.
constexpr double kScaleLow = 0.1, kScaleHigh = 10;

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

QString scaleText(double scale) { return num::text(num::roundHalfEven(scale, 2)); }

#if defined(STARLOOM_HAVE_INDI)
using automation::indi::Probe;
using automation::indi::Role;

// The [INDI] key of each role, in the order of automation::indi::kRoles.
const char* const kRoleKeys[] = {"Mount", "Camera", "FilterWheel", "Dome", "Weather"};
const char* const kRoleCombos[] = {"comboMount", "comboCamera", "comboFilterWheel", "comboDome", "comboWeather"};
const char* const kRoleCaptions[] = {"Mount", "Camera", "Filter wheel", "Dome", "Weather"};

automation::indi::IndiConfig storedIndi(SettingsStore& s)
{
    return automation::indi::readIndiConfig(
        [&](const QString& key, const QString& def) { return s.read(keys::kApp, keys::kIndi, key, def); });
}
#endif

} // namespace

EquipmentDialog::EquipmentDialog(Env& env, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), env_(env)
{
    setObjectName(QStringLiteral("frmEquipment"));
    setWindowTitle(QStringLiteral("Equipment"));
    setModal(true);
    build();
    message_ = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Starloom II"), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
}

EquipmentDialog::~EquipmentDialog() = default;

void EquipmentDialog::build()
{
    // The groups scroll when the dialog is smaller than they need (a small or scaled screen);
    // Cancel and Done stay in view below them.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("frmEquipmentContent"));
    auto* top = new QVBoxLayout(content);
    top->setContentsMargins(0, 0, 0, 0);

    auto* backend = new QGroupBox(QStringLiteral("Backend"), content);
    backend->setObjectName(QStringLiteral("frmBackend"));
    auto* backendLayout = new QVBoxLayout(backend);
    const QStringList available = automation::backendNames();
    optSim_ = new QRadioButton(QStringLiteral("Simulated observatory"), backend);
    optSim_->setObjectName(QStringLiteral("optSim"));
    backendLayout->addWidget(optSim_);
    if (available.contains(QStringLiteral("com"))) {
        optCom_ = new QRadioButton(QStringLiteral("TheSky and CCDSoft (COM automation)"), backend);
        optCom_->setObjectName(QStringLiteral("optCom"));
        backendLayout->addWidget(optCom_);
    }
    if (available.contains(QStringLiteral("indi"))) {
        optIndi_ = new QRadioButton(QStringLiteral("INDI server (real equipment)"), backend);
        optIndi_->setObjectName(QStringLiteral("optIndi"));
        backendLayout->addWidget(optIndi_);
    }
    auto* note = new QLabel(QStringLiteral("The choice is used from the next start of the program."), backend);
    note->setObjectName(QStringLiteral("lblNextStart"));
    backendLayout->addWidget(note);
    top->addWidget(backend);

#if defined(STARLOOM_HAVE_INDI)
    frmIndi_ = new QGroupBox(QStringLiteral("INDI server"), content);
    frmIndi_->setObjectName(QStringLiteral("frmIndi"));
    auto* grid = new QGridLayout(frmIndi_);
    host_ = new QLineEdit(frmIndi_);
    host_->setObjectName(QStringLiteral("txtHost"));
    host_->setToolTip(QStringLiteral("The computer the INDI server runs on: a name or an address"));
    port_ = new QLineEdit(frmIndi_);
    port_->setObjectName(QStringLiteral("txtPort"));
    port_->setFixedWidth(60);
    connect_ = makeButton(frmIndi_, "cmdConnect", QStringLiteral("Connect"));
    connect_->setToolTip(QStringLiteral("List the server's devices"));
    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(new QLabel(QStringLiteral("Host"), frmIndi_));
    serverRow->addWidget(host_, 1);
    serverRow->addWidget(new QLabel(QStringLiteral("Port"), frmIndi_));
    serverRow->addWidget(port_);
    serverRow->addWidget(connect_);
    grid->addLayout(serverRow, 0, 0, 1, 2);

    devices_ = new QTreeWidget(frmIndi_);
    devices_->setObjectName(QStringLiteral("lstDevices"));
    devices_->setHeaderLabels({QStringLiteral("Device"), QStringLiteral("Is a"), QStringLiteral("State")});
    devices_->setRootIsDecorated(false);
    devices_->setSelectionMode(QAbstractItemView::NoSelection);
    devices_->setMinimumHeight(120);
    devices_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    grid->addWidget(devices_, 1, 0, 1, 2);

    int row = 2;
    for (size_t i = 0; i < std::size(automation::indi::kRoles); ++i) {
        auto* combo = new QComboBox(frmIndi_);
        combo->setObjectName(QString::fromLatin1(kRoleCombos[i]));
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setMinimumWidth(220);
        const bool required = i < 2;
        auto* label = new QLabel(QString::fromLatin1(kRoleCaptions[i]) + (required ? QStringLiteral(" *") : QString()), frmIndi_);
        label->setBuddy(combo);
        grid->addWidget(label, row, 0);
        grid->addWidget(combo, row, 1);
        roles_[i] = combo;
        ++row;
    }
    // What a run does with the mount's own pointing model; on the row of the required note, so
    // that the dialog grows no taller.
    mountModel_ = new QComboBox(frmIndi_);
    mountModel_->setObjectName(QStringLiteral("comboMountModel"));
    mountModel_->addItem(QStringLiteral("add the night's positions"), QStringLiteral("add"));
    mountModel_->addItem(QStringLiteral("new model from the night's positions"), QStringLiteral("new"));
    mountModel_->addItem(QStringLiteral("off (plain sync)"), QStringLiteral("off"));
    mountModel_->setToolTip(QStringLiteral("What a run does with the pointing model the mount keeps (EQMod alignment, "
                                           "the INDI Alignment Subsystem, a 10micron's model): add each mapped position "
                                           "to it, start it anew at the start of the run, or only sync"));
    auto* modelLabel = new QLabel(QStringLiteral("Mount's model"), frmIndi_);
    modelLabel->setBuddy(mountModel_);
    auto* modelRow = new QHBoxLayout;
    modelRow->addWidget(mountModel_);
    modelRow->addStretch(1);
    modelRow->addWidget(new QLabel(QStringLiteral("* required"), frmIndi_));
    grid->addWidget(modelLabel, row, 0);
    grid->addLayout(modelRow, row++, 1);

    test_ = makeButton(frmIndi_, "cmdTest", QStringLiteral("Test"));
    test_->setToolTip(QStringLiteral("Connect the mount and camera, read the mount's place, take a one-second image and "
                                     "solve it"));
    useScale_ = makeButton(frmIndi_, "cmdUseScale", QStringLiteral("Use for Image Scale"));
    useScale_->setEnabled(false);
    // Wide enough for the scale it will name.
    useScale_->setMinimumWidth(useScale_->fontMetrics().horizontalAdvance(QStringLiteral("Use 10.00 for Image Scale")) + 24);
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(test_);
    testRow->addWidget(useScale_);
    testRow->addStretch(1);
    grid->addLayout(testRow, row++, 0, 1, 2);
    outcome_ = new QPlainTextEdit(frmIndi_);
    outcome_->setObjectName(QStringLiteral("txtOutcome"));
    outcome_->setReadOnly(true);
    outcome_->setMinimumSize(460, 110);
    grid->addWidget(outcome_, row++, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    top->addWidget(frmIndi_);

    probe_ = new Probe(this);
    probe_->onProgress = [this](const QString& t) { say(t, true); };
    probe_->onDevices = [this] { showDevices(); };
    probe_->onFinished = [this](const Probe::Outcome& o) {
        say(o.text);  // the outcome says it all; the steps shown meanwhile go
        showDevices();
        if (probe_->connected())
            fillRoles();
        if (o.scale && *o.scale >= kScaleLow && *o.scale <= kScaleHigh) {
            foundScale_ = *o.scale;
            useScale_->setText(QStringLiteral("Use %1 for Image Scale").arg(scaleText(*o.scale)));
        }
        updateButtons();
    };
    connect(connect_, &QPushButton::clicked, this, &EquipmentDialog::connectClicked);
    connect(test_, &QPushButton::clicked, this, &EquipmentDialog::testClicked);
    connect(useScale_, &QPushButton::clicked, this, &EquipmentDialog::useScaleClicked);
    connect(optIndi_, &QRadioButton::toggled, this, &EquipmentDialog::backendToggled);
    connect(host_, &QLineEdit::returnPressed, this, &EquipmentDialog::connectClicked);
    connect(port_, &QLineEdit::returnPressed, this, &EquipmentDialog::connectClicked);
#endif

    top->addStretch(1);
    // Made before the buttons, so that Tab reaches the fields first.
    auto* scroll = new GivingScrollArea(content, this);

    // Enter in a field does not press Done (it would store half-typed device names): no button
    // is the default. Enter in Host or Port lists the server's devices.
    auto* cancel = makeButton(this, "cmdCancel", QStringLiteral("Cancel"));
    auto* done = makeButton(this, "cmdDone", QStringLiteral("Done"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(done);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(scroll, 1);
    outer->addLayout(buttons);
    connect(done, &QPushButton::clicked, this, &EquipmentDialog::doneClicked);
    connect(cancel, &QPushButton::clicked, this, &EquipmentDialog::cancelClicked);
}

QString EquipmentDialog::chosenBackend() const
{
    if (optIndi_ && optIndi_->isChecked())
        return QStringLiteral("indi");
    if (optCom_ && optCom_->isChecked())
        return QStringLiteral("com");
    return QStringLiteral("sim");
}

void EquipmentDialog::showMessage(const QString& text)
{
    if (message_)
        message_(text);
}

// Each showing starts from what is stored.
void EquipmentDialog::loadStored()
{
    QString stored = keys::read(env_.store, keys::myBackend).trimmed().toLower();
    if (!automation::backendNames().contains(stored))
        stored = automation::defaultBackendName();
    QRadioButton* chosen = stored == u"indi" ? optIndi_ : stored == u"com" ? optCom_ : optSim_;
    (chosen ? chosen : optSim_)->setChecked(true);
    foundScale_.reset();
    useFoundScale_ = false;
#if defined(STARLOOM_HAVE_INDI)
    probe_->disconnectServer();
    const automation::indi::IndiConfig c = storedIndi(env_.store);
    host_->setText(c.host);
    port_->setText(QString::number(c.port));
    const QString names[] = {c.mount, c.camera, c.filterWheel, c.dome, c.weather};
    for (size_t i = 0; i < std::size(names); ++i) {
        roles_[i]->clear();
        roles_[i]->setEditText(names[i]);
    }
    mountModel_->setCurrentIndex(std::max(0, mountModel_->findData(automation::indi::mountModelModeText(c.mountModel))));
    devices_->clear();
    outcome_->clear();
    useScale_->setText(QStringLiteral("Use for Image Scale"));
    backendToggled();
    updateButtons();
#endif
}

void EquipmentDialog::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) {
        loadStored();
        fitToScreen(this);
    }
    QDialog::showEvent(event);
}

void EquipmentDialog::hideEvent(QHideEvent* event)
{
#if defined(STARLOOM_HAVE_INDI)
    // Closing stops a Connect or Test under way and lets the server go.
    if (!event->spontaneous())
        probe_->disconnectServer();
#endif
    QDialog::hideEvent(event);
}

void EquipmentDialog::backendToggled()
{
    if (frmIndi_)
        frmIndi_->setEnabled(optIndi_ && optIndi_->isChecked());
}

void EquipmentDialog::say(const QString& text, bool append)
{
    if (!outcome_)
        return;
    if (!append)
        outcome_->clear();
    if (!text.isEmpty())
        outcome_->appendPlainText(text);
}

void EquipmentDialog::updateButtons()
{
#if defined(STARLOOM_HAVE_INDI)
    const bool busy = probe_->busy();
    connect_->setEnabled(!busy);
    test_->setEnabled(!busy);
    useScale_->setEnabled(!busy && foundScale_.has_value() && !useFoundScale_);
#endif
}

bool EquipmentDialog::serverFields(QString& host, quint16& port)
{
#if defined(STARLOOM_HAVE_INDI)
    QString why;
    quint16 ignored = 0;
    const QString h = host_->text().trimmed();
    if (h.contains(u':') && !h.startsWith(u'[') && h.indexOf(u':') == h.lastIndexOf(u':')) {
        showMessage(QStringLiteral("'Host' takes the computer's name or address alone; the port goes into 'Port'."));
        return false;
    }
    if (!automation::indi::parseServer(h, host, ignored, &why)) {
        showMessage(QStringLiteral("'Host' is not usable: %1.").arg(why));
        return false;
    }
    bool ok = false;
    const uint p = port_->text().trimmed().toUInt(&ok);
    if (!ok || p < 1 || p > 65535) {
        showMessage(QStringLiteral("'Port' must be a whole number from 1 to 65535."));
        return false;
    }
    port = quint16(p);
    return true;
#else
    (void)host;
    (void)port;
    return false;
#endif
}

void EquipmentDialog::connectClicked()
{
#if defined(STARLOOM_HAVE_INDI)
    QString host;
    quint16 port = 0;
    if (!serverFields(host, port))
        return;
    say(QString());
    devices_->clear();
    probe_->connectServer(host, port, storedIndi(env_.store).connectTimeout);
    updateButtons();
#endif
}

void EquipmentDialog::testClicked()
{
#if defined(STARLOOM_HAVE_INDI)
    QString host;
    quint16 port = 0;
    if (!serverFields(host, port))
        return;
    automation::indi::IndiConfig c = storedIndi(env_.store);  // the solver and the time limits
    c.host = host;
    c.port = port;
    c.mount = roles_[0]->currentText().trimmed();
    c.camera = roles_[1]->currentText().trimmed();
    c.filterWheel = roles_[2]->currentText().trimmed();
    c.dome = roles_[3]->currentText().trimmed();
    c.weather = roles_[4]->currentText().trimmed();
    foundScale_.reset();
    useFoundScale_ = false;
    useScale_->setText(QStringLiteral("Use for Image Scale"));
    say(QString());
    const QString scale = env_.live.imageScale;
    probe_->test(c, num::isNumeric(scale) ? num::toDouble(scale) : 0);
    updateButtons();
#endif
}

void EquipmentDialog::useScaleClicked()
{
    if (!foundScale_)
        return;
    useFoundScale_ = true;
    say(QStringLiteral("Image Scale becomes %1 when you press Done.").arg(scaleText(*foundScale_)), true);
    updateButtons();
}

void EquipmentDialog::showDevices()
{
#if defined(STARLOOM_HAVE_INDI)
    devices_->clear();
    for (const automation::indi::ProbedDevice& d : probe_->devices())
        devices_->addTopLevelItem(new QTreeWidgetItem(QStringList{d.name, d.rolesText(), d.stateText()}));
#endif
}

// The drop-down of each role lists the server's devices of that role; a name the server does not
// have stays, and is said.
void EquipmentDialog::fillRoles()
{
#if defined(STARLOOM_HAVE_INDI)
    QStringList unknown;
    for (size_t i = 0; i < std::size(automation::indi::kRoles); ++i) {
        const Role role = automation::indi::kRoles[i];
        QComboBox* combo = roles_[i];
        const QString current = combo->currentText().trimmed();
        const QStringList names = probe_->namesFor(role);
        const bool required = i < 2;
        combo->clear();
        if (!required)
            combo->addItem(QString());  // none
        combo->addItems(names);
        const int at = current.isEmpty() ? -1 : combo->findText(current);
        if (at >= 0)
            combo->setCurrentIndex(at);
        else if (!current.isEmpty()) {
            combo->setEditText(current);
            unknown << QStringLiteral("'%1' (the %2)").arg(current, automation::indi::roleName(role));
        } else if (required)
            combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
        else
            // An optional role takes the server's one device of its kind; of several, none is
            // chosen for the user.
            combo->setCurrentIndex(names.size() == 1 ? 1 : 0);
    }
    if (!unknown.isEmpty())
        say(QStringLiteral("The server has no device %1: choose one of its own.")
                .arg(unknown.join(QStringLiteral(" and no device "))),
            true);
#endif
}

void EquipmentDialog::doneClicked()
{
    const QString backend = chosenBackend();
    SettingsStore& s = env_.store;
#if defined(STARLOOM_HAVE_INDI)
    QString host;
    quint16 port = 0;
    QString names[std::size(automation::indi::kRoles)];
    if (backend == u"indi") {
        if (!serverFields(host, port))
            return;
        for (size_t i = 0; i < std::size(names); ++i)
            names[i] = roles_[i]->currentText().trimmed();
        if (names[0].isEmpty() || names[1].isEmpty()) {
            showMessage(QStringLiteral("Choose the mount and the camera: a run needs both."));
            return;
        }
    }
#endif
    {
        SettingsBatch batch(s);
        keys::write(s, keys::myBackend, backend);
#if defined(STARLOOM_HAVE_INDI)
        if (backend == u"indi") {
            s.write(keys::kApp, keys::kIndi, QStringLiteral("Host"), host);
            s.write(keys::kApp, keys::kIndi, QStringLiteral("Port"), QString::number(port));
            for (size_t i = 0; i < std::size(names); ++i)
                s.write(keys::kApp, keys::kIndi, QString::fromLatin1(kRoleKeys[i]), names[i]);
            s.write(keys::kApp, keys::kIndi, QStringLiteral("MountModel"), mountModel_->currentData().toString());
        }
#endif
        if (useFoundScale_ && foundScale_) {
            env_.live.imageScale = scaleText(*foundScale_);
            keys::write(s, keys::myScale, num::storedForm(env_.live.imageScale));
        }
    }
    accept();
}

void EquipmentDialog::cancelClicked() { QDialog::reject(); }

void EquipmentDialog::reject() { cancelClicked(); }

} // namespace sl::ui
