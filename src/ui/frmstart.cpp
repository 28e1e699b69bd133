#include "ui/frmstart.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QKeyEvent>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "engine/mapping.h"
#include "engine/rundriver.h"
#include "engine/sessions.h"
#include "engine/slewing.h"
#include "engine/startup.h"
#include "core/error.h"
#include "core/numbers.h"
#include "core/runinit.h"
#include "limits/limits.h"
#include "points/pointline.h"
#include "settings/keys.h"
#include "ui/frmequipment.h"
#include "ui/frmlimits.h"
#include "ui/frmpec.h"
#include "ui/frmpoints.h"
#include "ui/frmsettings.h"
#include "ui/frmmodel.h"
#include "ui/screenfit.h"
#include "ui/skyview.h"

namespace sl::ui {

namespace {

const QString kCaption = QStringLiteral("Starloom II - Velmont Software");
const QString kBusyText = QStringLiteral("Another command is in progress; wait until it has ended or stop it.");

// The backend that could not be made: every object creation fails the way a missing automation
// server does, so each command reports it through its usual message.
class UnavailableBackend : public automation::Factory {
public:
    explicit UnavailableBackend(QString why) : why_(std::move(why)) {}
    std::shared_ptr<automation::Planetarium> createPlanetarium(const std::string&) override { fail(); }
    std::shared_ptr<automation::Telescope> createTelescope(const std::string&) override { fail(); }
    std::shared_ptr<automation::Camera> createCamera(const std::string&) override { fail(); }
    std::shared_ptr<automation::Image> createImage(const std::string&) override { fail(); }

private:
    [[noreturn]] void fail()
    {
        if (why_.isEmpty())
            err::raise(err::CantCreateObject);
        err::raise(err::CantCreateObject, why_.toStdString());
    }
    QString why_;
};

// Enter and Esc pressed in an open drop-down list belong to the list: Enter chooses the entry,
// Esc closes the list. The window's default button (GO) and cancel button (Stop) answer those
// keys window-wide through shortcuts, which the toolkit would try before the list sees the key;
// claiming the keys here lets the list have them first, as in any dialog. (The list itself
// chooses on the shortcut test of Enter, and would leave the key to the shortcut as well.)
class ListKeysFirst : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Accepted, the key is no shortcut; the list's own handling still runs after.
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)
                event->accept();
        }
        return QObject::eventFilter(watched, event);
    }
};

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop, bool bold = false)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    l->setAlignment(align);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, QRect geometry,
                        const QString& tip = QString())
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setAutoDefault(false);
    if (!tip.isEmpty())
        b->setToolTip(tip);
    return b;
}

QPlainTextEdit* makePane(QWidget* parent, const char* name, QRect geometry, const QString& tip)
{
    auto* p = new QPlainTextEdit(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->setGeometry(geometry);
    p->setToolTip(tip);
    p->setReadOnly(true);
    p->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    p->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Appends must not pile up an undo history.
    p->setUndoRedoEnabled(false);
    return p;
}

// The program icon: a night sky with the grid of a pointing map and one bright star.
QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = size;
        QLinearGradient sky(0, 0, 0, s);
        sky.setColorAt(0, QColor(10, 20, 60));
        sky.setColorAt(1, QColor(40, 60, 130));
        p.setBrush(sky);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);
        // the dome of the sky and the map's points on it
        p.setPen(QPen(QColor(120, 150, 220), std::max(1.0, s / 32)));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(s * 0.1, s * 0.35, s * 0.8, s * 1.0), 0, 180 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 220, 120));
        const double r = std::max(1.0, s / 22);
        for (int ring = 0; ring < 2; ++ring) {
            const double rx = s * (0.4 - 0.14 * ring), ry = s * (0.5 - 0.17 * ring);
            for (int k = 1; k < 6; ++k) {
                const double a = M_PI * k / 6;
                p.drawEllipse(QPointF(s * 0.5 + rx * std::cos(a), s * 0.85 - ry * std::sin(a)), r, r);
            }
        }
        // the bright star
        QPainterPath star;
        const QPointF c(s * 0.78, s * 0.2);
        const double R = s * 0.15, q = s * 0.04;
        star.moveTo(c + QPointF(0, -R));
        star.lineTo(c + QPointF(q, -q));
        star.lineTo(c + QPointF(R, 0));
        star.lineTo(c + QPointF(q, q));
        star.lineTo(c + QPointF(0, R));
        star.lineTo(c + QPointF(-q, q));
        star.lineTo(c + QPointF(-R, 0));
        star.lineTo(c + QPointF(-q, -q));
        star.closeSubpath();
        p.setBrush(Qt::white);
        p.drawPath(star);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

QString toPaneText(const QString& text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    return t;
}

} // namespace

const QString MainWindow::kFileFilter =
    QStringLiteral("Data files (*.dat)|*.dat|Text files (*.txt)|*.txt|All files (*.*)|*.*");

QString MainWindow::toolkitFilter(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(u';', u' ');
        if (description.contains(u'(' + patterns + u')'))
            out << description;
        else
            out << description + QStringLiteral(" (") + patterns + u')';
    }
    return out.join(QStringLiteral(";;"));
}

// ---------------------------------------------------------------------------------------------
// ExposureScrollBar

ExposureScrollBar::ExposureScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent)
{
    setRange(-kMax, -kMin);
    setSingleStep(1);
    setPageStep(10);
    connect(this, &QScrollBar::valueChanged, this, [this](int v) { emit exposureChanged(-v); });
}

void ExposureScrollBar::setExposure(int seconds) { setValue(-std::clamp(seconds, kMin, kMax)); }

// ---------------------------------------------------------------------------------------------
// The go-to list and the loader's view of the window

class MainWindow::GoToCombo : public GoToList {
public:
    explicit GoToCombo(QComboBox* combo) : combo_(combo) {}
    void clear() override { combo_->clear(); }
    void addEntries(const QStringList& entries) override { combo_->addItems(entries); }
    void selectFirst() override { combo_->setCurrentIndex(0); }

private:
    QComboBox* combo_;
};

class MainWindow::Loader : public LoaderWindow {
public:
    explicit Loader(MainWindow& w) : w_(w) {}
    std::optional<QString> openFileDialog(const FileDialogSetup& setup) override
    {
        if (w_.openDialog_)
            return w_.openDialog_(setup);
        QString start = setup.folder;
        if (!setup.fileName.isEmpty() && !setup.fileName.contains(u'*'))
            start = QDir(setup.folder).filePath(setup.fileName);
        const QString path = QFileDialog::getOpenFileName(&w_, setup.title, start, toolkitFilter(setup.filter));
        if (path.isEmpty())
            return std::nullopt;
        return QDir::toNativeSeparators(path);
    }
    void setRunButtonsEnabled(bool on) override
    {
        w_.loadEnabledButtons_ = on;
        w_.setRunButtonsEnabled(on);
    }
    GoToList& goToList() override { return *w_.goTo_; }

private:
    MainWindow& w_;
};

// ---------------------------------------------------------------------------------------------
// Construction

MainWindow::MainWindow(SettingsStore& store, std::shared_ptr<automation::Factory> factory, QWidget* parent,
                       const QString& backendProblem)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                              | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      factory_(factory ? std::move(factory) : std::make_shared<UnavailableBackend>(backendProblem)),
      holder_(*this, store),
      engine_{holder_.env(), points_, limits_, *factory_},
      backendProblem_(backendProblem)
{
    setObjectName(QStringLiteral("frmStart"));
    setWindowTitle(kCaption);
    setWindowIcon(programIcon());
    build();
    buildMenus();
    goTo_ = std::make_unique<GoToCombo>(combo1_);
    loader_ = std::make_unique<Loader>(*this);
    // Fixed single border: the window keeps the size its controls were laid out for.
    adjustSize();
    setFixedSize(sizeHint());
}

MainWindow::~MainWindow() = default;

void MainWindow::build()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("frmStartClient"));
    // The controls are placed for a small 8-point face, as on the machines the window was
    // drawn for.
    QFont face = client->font();
    face.setPointSizeF(8.25);
    client->setFont(face);
    client->setFixedSize(642, 292);
    setCentralWidget(client);

    lblSky_ = makeLabel(client, "lblSky", QStringLiteral("Starloom II -"), QRect(16, 8, 409, 25), Qt::AlignHCenter | Qt::AlignTop);
    QFont skyFont = lblSky_->font();
    skyFont.setPointSizeF(12);
    skyFont.setBold(true);
    lblSky_->setFont(skyFont);
    lblVersion_ = makeLabel(client, "lblVersion", QString(), QRect(524, 16, 109, 17), Qt::AlignRight | Qt::AlignTop);

    line1_ = new QFrame(client);
    line1_->setObjectName(QStringLiteral("Line1"));
    line1_->setFrameShape(QFrame::HLine);
    line1_->setFrameShadow(QFrame::Sunken);
    line1_->setGeometry(4, 35, 629, 2);

    auto* label6 = makeLabel(client, "Label6", QStringLiteral("Exposure"), QRect(12, 56, 73, 17), Qt::AlignRight | Qt::AlignTop, true);
    label6->setToolTip(QStringLiteral("Exposure time"));
    text5_ = new QLineEdit(QStringLiteral("10"), client);
    text5_->setObjectName(QStringLiteral("Text5"));
    text5_->setGeometry(96, 52, 65, 21);
    vscroll1_ = new ExposureScrollBar(client);
    vscroll1_->setObjectName(QStringLiteral("VScroll1"));
    vscroll1_->setGeometry(160, 52, 17, 21);
    vscroll1_->setExposure(120);  // designed value

    auto* label7 = makeLabel(client, "Label7", QStringLiteral("Bin mode"), QRect(192, 56, 61, 17), Qt::AlignRight | Qt::AlignTop, true);
    label7->setToolTip(QStringLiteral("Bin mode of the mapping exposures"));
    comboBin_ = new QComboBox(client);
    comboBin_->setObjectName(QStringLiteral("comboBin"));
    comboBin_->setEditable(true);
    comboBin_->setInsertPolicy(QComboBox::NoInsert);
    comboBin_->setCompleter(nullptr);
    comboBin_->setGeometry(264, 52, 65, 21);
    comboBin_->setEditText(QStringLiteral("1x1"));
    env().live.binMode = QStringLiteral("1x1");

    command10_ = makeButton(client, "Command10", QStringLiteral("Go to point"), QRect(352, 52, 73, 21),
                            QStringLiteral("Go to the ponit shown at right"));
    command10_->setEnabled(false);
    combo1_ = new QComboBox(client);
    combo1_->setObjectName(QStringLiteral("Combo1"));
    combo1_->setEditable(true);
    combo1_->setInsertPolicy(QComboBox::NoInsert);
    combo1_->setCompleter(nullptr);
    combo1_->setGeometry(432, 52, 129, 21);
    combo1_->setEditText(QStringLiteral("0"));
    command1_ = makeButton(client, "Command1", QStringLiteral("Map Cur"), QRect(576, 52, 53, 21),
                           QStringLiteral("Map at current telescope location"));

    // The status heading runs to the pane's width (designed 153): with the faces of today
    // "Status: Pass #1, 10 points mapped" does not fit in 153 pixels.
    label2_ = makeLabel(client, "Label2", QStringLiteral("Status"), QRect(12, 88, 317, 13));
    label3_ = makeLabel(client, "Label3", QStringLiteral("Errors"), QRect(348, 88, 189, 13));
    txtStatus_ = makePane(client, "txtStatus", QRect(12, 104, 317, 153), QStringLiteral("Shows each step as it is completed"));
    txtErrors_ = makePane(client, "txtErrors", QRect(348, 104, 213, 153), QStringLiteral("Shows complete text of each error"));
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(8.25);
    txtErrors_->setFont(arial);

    command2_ = makeButton(client, "Command2", QStringLiteral("GO"), QRect(576, 104, 53, 37), QStringLiteral("Start the mapping run"));
    command2_->setEnabled(false);
    command2_->setDefault(true);
    cmdPause_ = makeButton(client, "cmdPause", QStringLiteral("Pause"), QRect(576, 160, 53, 25));
    command4_ = makeButton(client, "Command4", QStringLiteral("Stop"), QRect(576, 196, 53, 25), QStringLiteral("Cancel the mapping run"));
    command4_->setEnabled(false);
    command4_->setShortcut(QKeySequence(Qt::Key_Escape));  // cancel button
    command3_ = makeButton(client, "Command3", QStringLiteral("Exit"), QRect(576, 232, 53, 25), QStringLiteral("Esit the program"));

    lblMsg_ = makeLabel(client, "lblMsg", QString(), QRect(12, 268, 617, 17), Qt::AlignLeft | Qt::AlignVCenter);
    lblMsg_->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    // Default button: Enter anywhere in the window presses GO while it is enabled.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, this, [this] {
            if (command2_->isEnabled())
                command2_->click();
        });
    }

    auto* listKeys = new ListKeysFirst(this);
    for (QComboBox* list : {combo1_, comboBin_})
        list->view()->installEventFilter(listKeys);

    timerSettle_ = new QTimer(this);
    timerSettle_->setObjectName(QStringLiteral("timerSettle"));
    timerSettle_->setSingleShot(true);
    timerSettle_->setInterval(2500);  // designed interval; each settle wait sets its own
    connect(timerSettle_, &QTimer::timeout, this, &MainWindow::settleTick);
    wake_ = new QTimer(this);
    wake_->setSingleShot(true);

    connect(text5_, &QLineEdit::textChanged, this, &MainWindow::exposureEdited);
    connect(vscroll1_, &ExposureScrollBar::exposureChanged, this, &MainWindow::exposureBarMoved);
    connect(comboBin_, &QComboBox::editTextChanged, this, [this](const QString& t) { env().live.binMode = t; });
    connect(command2_, &QPushButton::clicked, this, &MainWindow::goClicked);
    connect(cmdPause_, &QPushButton::clicked, this, &MainWindow::pauseClicked);
    connect(command4_, &QPushButton::clicked, this, &MainWindow::stopClicked);
    connect(command3_, &QPushButton::clicked, this, &MainWindow::exitClicked);
    connect(command1_, &QPushButton::clicked, this, &MainWindow::mapCurClicked);
    connect(command10_, &QPushButton::clicked, this, &MainWindow::goToPointClicked);
}

void MainWindow::buildMenus()
{
    auto add = [this](QMenu* menu, const char* name, const QString& text, const QKeySequence& key, void (MainWindow::*slot)()) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty())
            a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    add(file, "file_input", QStringLiteral("Select input file"), QKeySequence(Qt::CTRL | Qt::Key_I), &MainWindow::fileInput);
    add(file, "file_save_unmapped", QStringLiteral("Save unmapped points to file"), {}, &MainWindow::fileSaveUnmapped);
    add(file, "file_exit", QStringLiteral("Exit"), QKeySequence(Qt::CTRL | Qt::Key_X), &MainWindow::fileExit);
    QMenu* edit = menuBar()->addMenu(QStringLiteral("Edit"));
    edit->setObjectName(QStringLiteral("mnuEdit"));
    add(edit, "edit_copy", QStringLiteral("Copy"), {}, &MainWindow::editCopy);
    QMenu* options = menuBar()->addMenu(QStringLiteral("Options"));
    options->setObjectName(QStringLiteral("mnuOptions"));
    add(options, "options_defaults", QStringLiteral("Set Defaults"), QKeySequence(Qt::CTRL | Qt::Key_D), &MainWindow::setDefaults);
    add(options, "options_equipment", QStringLiteral("Equipment..."), {}, &MainWindow::equipment);
    QMenu* tools = menuBar()->addMenu(QStringLiteral("Tools"));
    tools->setObjectName(QStringLiteral("mnuTools"));
    add(tools, "tools_points", QStringLiteral("Make points list"), QKeySequence(Qt::CTRL | Qt::Key_P), &MainWindow::makePointsList);
    add(tools, "tools_limits", QStringLiteral("Set Limits"), QKeySequence(Qt::CTRL | Qt::Key_L), &MainWindow::setLimits);
    add(tools, "tools_pec", QStringLiteral("Paramount PEC Utility"), {}, &MainWindow::pecUtility);
    add(tools, "tools_skyview", QStringLiteral("Sky view"), {}, &MainWindow::showSkyView);
    add(tools, "tools_model", QStringLiteral("Pointing model..."), {}, &MainWindow::showModelWindow);

    // The menus open from the keyboard: Alt with each title's first letter, and F10 for the
    // first menu (the titles themselves stay as they are, without mnemonic marks).
    auto opener = [this](const QKeySequence& key, QMenu* menu, const char* name) {
        auto* s = new QShortcut(key, this);
        s->setObjectName(QString::fromLatin1(name));
        connect(s, &QShortcut::activated, this, [this, menu] {
            menuBar()->setFocus(Qt::ShortcutFocusReason);
            menuBar()->setActiveAction(menu->menuAction());
        });
    };
    opener(QKeySequence(Qt::ALT | Qt::Key_F), file, "keyFileMenu");
    opener(QKeySequence(Qt::Key_F10), file, "keyMenuBar");
    opener(QKeySequence(Qt::ALT | Qt::Key_E), edit, "keyEditMenu");
    opener(QKeySequence(Qt::ALT | Qt::Key_O), options, "keyOptionsMenu");
    opener(QKeySequence(Qt::ALT | Qt::Key_T), tools, "keyToolsMenu");
}

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down

void MainWindow::showEvent(QShowEvent* event)
{
    load();
    QMainWindow::showEvent(event);
}

void MainWindow::load()
{
    if (loaded_)
        return;
    loaded_ = true;
    Env& e = env();

    // The version label and the bin mode list (each entry inserted at the top).
    lblVersion_->setText(QStringLiteral("Ver. ") + e.st.appVersion);
    {
        const QString designed = comboBin_->currentText();
        const QSignalBlocker block(comboBin_);
        comboBin_->insertItem(0, QStringLiteral("3x3"));
        comboBin_->insertItem(0, QStringLiteral("2x2"));
        comboBin_->insertItem(0, QStringLiteral("1x1"));
        comboBin_->setEditText(designed);
    }

    // The settings dialog's controls hold their designed contents until start-up restores the
    // stored settings over them.
    SettingsDialog::applyDesignedValues(e.live);

    // Flags, the stored limit line, loadLimits, the stored settings into the live model and the
    // run state, the filter list and the three folders.
    QStringList problems;
    loading_ = true;
    try {
        problems = startUp(engine_);
    } catch (const Error& err) {
        // Start-up's steps report their own failures; anything else is said here, and the
        // window opens with what was restored so far.
        problems << errorReportText(err.number(), QString::fromStdString(err.description()), e.st.ctxText);
    }

    // The window's own controls show what was restored. Setting the exposure box runs its
    // change reaction, which moves the scroll bar.
    const QString exposure = e.live.exposure;
    if (text5_->text() == exposure)
        exposureEdited(exposure);
    else
        text5_->setText(exposure);
    comboBin_->setEditText(e.live.binMode);
    // The scroll bar takes the box's whole value, and the box shows the bar's value: a stored
    // exposure with a fraction shows as its whole value, one outside 1 to 300 as the nearer end
    // of the bar's range.
    vscroll1_->setExposure(int(std::clamp(num::roundHalfEven(num::toDouble(text5_->text())), double(ExposureScrollBar::kMin),
                                          double(ExposureScrollBar::kMax))));
    text5_->setText(num::text(vscroll1_->exposure()));

    showTitle(QStringLiteral("Starloom II - TheSky version ") + keys::read(e.store, keys::targetVersion));

    // The settings dialog lives, hidden, from here to shut-down; it shows the restored model.
    settingsWindow_ = new SettingsDialog(e, this);
    settingsWindow_->setTitleHook([this](const QString& t) { showTitle(t); });
    if (message_)
        settingsWindow_->setMessageHook([this](const QString& t) { messageBox(t); });

    loading_ = false;

    // The settings store's notices, a stored limit value that cannot be read, a folder that
    // cannot be created: said once, in one box; the journal then reports each write it loses.
    problems = loadNotices_ + problems;
    loadNotices_.clear();
    if (!problems.isEmpty())
        messageBox(problems.join(kCrLf + kCrLf));

    // The message line says what the window does not show: a camera (or server) that could not
    // be reached, else how to begin, since no list is loaded at start.
    if (!filterProblem_.isEmpty()) {
        QString where = backendHeading_;
        where.remove(QStringLiteral("Starloom II - "));
        e.journal.showMsg((where.isEmpty() ? QStringLiteral("The camera") : where)
                          + QStringLiteral(" could not be reached at start-up (") + filterProblem_
                          + QStringLiteral("); start it, then check Options > Equipment (Test)."));
    } else {
        e.journal.showMsg(QStringLiteral("To begin: Tools > Make points list, or File > Select input file; the equipment "
                                         "is chosen in Options > Equipment."));
    }
}

void MainWindow::setBackendHeading(const QString& text)
{
    backendHeading_ = text;
    if (loaded_)
        showTitle(QStringLiteral("Starloom II - TheSky version ") + keys::read(env().store, keys::targetVersion));
}

void MainWindow::showTitle(const QString& planetariumTitle)
{
    // A backend without the planetarium program is named instead of its version.
    lblSky_->setText(backendHeading_.isEmpty() ? planetariumTitle : backendHeading_);
}

void MainWindow::placeBeside(QWidget* other) const
{
    // Its first opening: to the right of this window, else to its left, else as far right as the
    // screen allows; level with this window's top.
    // Its natural size, within the screen.
    fitToScreen(other, other->sizeHint().expandedTo(other->size()));
    const QRect me = frameGeometry();
    const QRect room = availableRoom(this);
    const int gap = 8;
    const QSize outer = other->size() + frameExtra(other);
    const int w = outer.width();
    const int h = outer.height();
    int x = me.right() + 1 + gap;
    if (x + w - 1 > room.right())
        x = me.left() - gap - w;
    if (x < room.left())
        x = std::max(room.left(), room.right() + 1 - w);
    const int y = std::clamp(me.top(), room.top(), std::max(room.top(), room.bottom() + 1 - h));
    other->move(x, y);
}

void MainWindow::settingsProblem(const QString& text)
{
    if (loading_)
        loadNotices_ << text;
    else
        messageBox(text);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!shutDown_) {
        RunState& st = env().st;
        if (busy_ != Busy::None) {
            // Closed while a run or a single command is under way (File Exit or the close box,
            // which unlike the Exit button set no flag): the command is told to end at its next
            // check point and to write nothing more, since the window is gone. The window object
            // itself lives on until the command has returned.
            st.cancelFlag = true;
            st.closingFlag = true;
            timerSettle_->stop();
        }
        shutDown_ = true;
        storeMainWindowValues(env());
        closeOtherWindows();
    }
    event->accept();
}

void MainWindow::closeOtherWindows()
{
    if (limitsWindow_)
        limitsWindow_->close();
    if (pointsWindow_)
        pointsWindow_->close();
    if (pecWindow_)
        pecWindow_->close();
    if (settingsWindow_)
        settingsWindow_->close();
    if (equipmentWindow_)
        equipmentWindow_->close();
    if (skyView_)
        skyView_->close();
    if (modelWindow_)
        modelWindow_->close();
}

// ---------------------------------------------------------------------------------------------
// RunView

void MainWindow::appendTo(QPlainTextEdit* pane, const QString& text)
{
    // Inserting at the end costs the same whatever the pane holds; the text is never rebuilt.
    // A text without a line end leaves the line open for the next one.
    QTextCursor end(pane->document());
    end.movePosition(QTextCursor::End);
    end.insertText(toPaneText(text));
    // The caret goes to the end, so that the newest text is in view.
    pane->setTextCursor(end);
    pane->ensureCursorVisible();
}

QString MainWindow::paneText(const QPlainTextEdit* pane) const
{
    QString t = pane->toPlainText();
    t.replace(u'\n', kCrLf);
    return t;
}

QString MainWindow::statusText() const { return paneText(txtStatus_); }
QString MainWindow::errorText() const { return paneText(txtErrors_); }

void MainWindow::appendStatus(const QString& text) { appendTo(txtStatus_, text); }
void MainWindow::clearStatus() { txtStatus_->clear(); }
void MainWindow::replaceStatus(const QString& text)
{
    txtStatus_->setPlainText(toPaneText(text));
    txtStatus_->moveCursor(QTextCursor::End);
}
void MainWindow::appendErrors(const QString& text) { appendTo(txtErrors_, text); }
void MainWindow::clearErrors() { txtErrors_->clear(); }

void MainWindow::setMessage(const QString& text)
{
    lblMsg_->setText(text);
    if (messageObserver_)
        messageObserver_(text);
}

void MainWindow::setStatusHeading(const QString& text) { label2_->setText(text); }
void MainWindow::setErrorHeading(const QString& text) { label3_->setText(text); }
void MainWindow::setCaption(const QString& text) { setWindowTitle(text); }
void MainWindow::setGoEnabled(bool on) { command2_->setEnabled(on); }

void MainWindow::setRunButtonsEnabled(bool on)
{
    // A list loaded or made during a run leaves GO off until the run has ended (a second run
    // inside the first would release the objects the first one uses), and a failed load does
    // not take Stop away from a run in progress.
    command2_->setEnabled(on && busy_ != Busy::Run);
    command4_->setEnabled(on || busy_ != Busy::None);
    command10_->setEnabled(on);
}

void MainWindow::setMessageHook(MessageHook hook)
{
    message_ = std::move(hook);
    auto forward = [this](const QString& t) { messageBox(t); };
    if (limitsWindow_)
        limitsWindow_->setMessageHook(forward);
    if (pecWindow_)
        pecWindow_->setMessageHook(forward);
    if (settingsWindow_)
        settingsWindow_->setMessageHook(forward);
    if (pointsWindow_)
        pointsWindow_->setMessageHook(forward);
    if (skyView_)
        skyView_->setMessageHook(forward);
}

void MainWindow::messageBox(const QString& text)
{
    // The start-up's filter list box means the camera was not reached: the window says so on its
    // message line afterwards, when the box is gone.
    const QString filterBox = QStringLiteral("Error loading camera filter list.");
    if (loading_ && text.startsWith(filterBox)) {
        const int at = text.indexOf(kCrLf);
        filterProblem_ = at >= 0 ? text.mid(at + kCrLf.size()).trimmed() : QStringLiteral("no reason given");
    }
    // Nothing is shown once the window has closed: the command that asks is ending.
    if (shutDown_ || env().st.closingFlag)
        return;
    if (message_) {
        message_(text);
        return;
    }
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner)
        owner = this;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Starloom II"), toPaneText(text), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::yield() { QCoreApplication::processEvents(); }

void MainWindow::idle()
{
    QCoreApplication::processEvents();
    // Sleep until the next event, at most a few milliseconds (the wake timer's tick is an
    // event), so that a waiting loop costs no processor time.
    if (!wake_->isActive())
        wake_->start(4);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void MainWindow::startSettleTimer(int milliseconds) { timerSettle_->start(milliseconds); }
void MainWindow::stopSettleTimer() { timerSettle_->stop(); }
QDateTime MainWindow::now() const { return clock_ ? clock_() : localNow(); }

std::int64_t MainWindow::monotonicMs() const { return monotonic_ ? monotonic_() : RunView::monotonicMs(); }

void MainWindow::settleTick()
{
    timerSettle_->stop();
    env().st.settleWait = false;
}

// ---------------------------------------------------------------------------------------------
// Exposure box and scroll bar

void MainWindow::exposureEdited(const QString& text)
{
    // A number typed with the plain decimal point ("12.5" under de_DE) is a number too; the run
    // reads the region's form of it.
    env().live.exposure = num::fieldForm(text);
    if (text.isEmpty())
        return;  // an empty box stays empty; the bar stays where it is
    if (!num::isFieldNumeric(text)) {
        text5_->setText(QStringLiteral("10"));  // runs this reaction again
        return;
    }
    // The bar shows the whole-number value. A value outside 1 to 300, or a fraction, stays in
    // the box as typed (the run takes the box's text as a decimal number); the bar goes to the
    // nearer end of its range and does not write its value back while the box moves it.
    const double whole = num::roundHalfEven(num::fieldToDouble(text));
    movingBarFromBox_ = true;
    vscroll1_->setExposure(int(std::clamp(whole, double(ExposureScrollBar::kMin), double(ExposureScrollBar::kMax))));
    movingBarFromBox_ = false;
    if (loaded_ && (whole < ExposureScrollBar::kMin || whole > ExposureScrollBar::kMax))
        env().journal.showMsg(QStringLiteral("Exposure is outside the scroll bar's range of 1 to 300 seconds."));
}

void MainWindow::exposureBarMoved(int seconds)
{
    if (movingBarFromBox_)
        return;
    text5_->setText(num::text(seconds));
}

// ---------------------------------------------------------------------------------------------
// Run commands

namespace {
// Marks a command under way for as long as it runs.
class BusyGuard {
public:
    template <typename B>
    BusyGuard(B& flag, B value) : reset_([&flag] { flag = B{}; })
    {
        flag = value;
    }
    ~BusyGuard() { reset_(); }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    std::function<void()> reset_;
};
} // namespace

bool MainWindow::refuseWhileBusy()
{
    // GO, Map Cur and Go to point each create, use and release the automation objects; one of
    // them started inside another (from a yield) would release the objects the first one is
    // using. So only one runs at a time.
    if (busy_ == Busy::None)
        return false;
    env().journal.showMsg(kBusyText);
    return true;
}

void MainWindow::commandFailed(const Error& e)
{
    messageBox(errorReportText(e.number(), QString::fromStdString(e.description()), env().st.ctxText));
}

void MainWindow::goClicked()
{
    if (refuseWhileBusy())
        return;
    Env& e = env();
    BusyGuard busy(busy_, Busy::Run);
    try {
        if (!limits_.limitsLoaded) {
            e.journal.showMsg(QStringLiteral("Setting your limits, if any."));
            loadLimits(e, limits_);
        }
        e.journal.showMsg(QStringLiteral("Starting mapping run."));
        command2_->setEnabled(false);
        runMapping(engine_);
    } catch (const Error& err) {
        commandFailed(err);
    }
}

void MainWindow::pauseClicked()
{
    RunState& st = env().st;
    if (cmdPause_->text() == QStringLiteral("Pause")) {
        st.pauseFlag = true;
        cmdPause_->setText(QStringLiteral("Resume"));
        env().journal.statusMsg(QStringLiteral("PAUSE received, completing current point...") + kCrLf);
    } else {
        st.pauseFlag = false;
        cmdPause_->setText(QStringLiteral("Pause"));
        env().journal.statusMsg(QStringLiteral("Resuming after pause.") + kCrLf);
    }
}

void MainWindow::stopClicked()
{
    env().st.cancel(CancelCause::Stop);
    timerSettle_->stop();
    env().journal.showMsg(QStringLiteral("Canceling...."));
    // With nothing under way no check point will ever follow: the message line says so instead
    // of "Canceling...." for good. (The next GO, Map Cur or Go to point starts afresh.)
    if (busy_ == Busy::None)
        env().journal.showMsg(QStringLiteral("Nothing to stop: no run is under way."));
}

void MainWindow::exitClicked()
{
    RunState& st = env().st;
    st.cancelFlag = true;
    timerSettle_->stop();
    st.closingFlag = true;
    close();
}

void MainWindow::fileExit()
{
    env().journal.showMsg(QStringLiteral("Closing..."));
    close();
}

bool MainWindow::openSession()
{
    Env& e = env();
    try {
        initRun(e);
        createObjects(e, *factory_);
        connectObjects(e);
        return true;
    } catch (const Error& err) {
        // A Passes text that is no number, or a planetarium or telescope object that cannot be
        // created: reported, and nothing half-made is kept.
        commandFailed(err);
        e.st.dropAutomation();
        return false;
    }
}

void MainWindow::closeSession()
{
    Env& e = env();
    try {
        disconnectObjects(e);
        releaseObjects(e);
    } catch (const Error& err) {
        commandFailed(err);
        e.st.dropAutomation();
    }
}

void MainWindow::mapCurClicked()
{
    if (refuseWhileBusy())
        return;
    BusyGuard busy(busy_, Busy::MapCur);
    Env& e = env();
    RunState& st = e.st;
    try {
        st.errorFlag = false;
        if (!limits_.limitsLoaded) {
            e.journal.showMsg(QStringLiteral("Setting your limits, if any."));
            loadLimits(e, limits_);
        }
        e.journal.showMsg(QStringLiteral("Mappping at current telescope location..."));
        st.cancelFlag = false;
    } catch (const Error& err) {
        commandFailed(err);
        return;
    }
    if (!openSession())
        return;
    if (st.errorFlag) {
        e.journal.showMsg(QStringLiteral("Error, cannot continue."));
        return;
    }
    st.outOfBounds = false;
    const double mappedBefore = st.mappedCount;
    try {
        mapPoint(e, *factory_, points_, 0);
    } catch (const Error& err) {
        commandFailed(err);
        return;
    }
    closeSession();
    // The message line ends with the outcome, not with the camera's last exposure status.
    if (st.cancelFlag)
        e.journal.showMsg(QStringLiteral("Map Cur stopped."));
    else if (st.mappedCount > mappedBefore)
        e.journal.showMsg(QStringLiteral("Map Cur: the position was mapped."));
    else
        e.journal.showMsg(QStringLiteral("Map Cur: the position was not mapped; the status and error panes say why."));
}

void MainWindow::goToPointClicked()
{
    if (refuseWhileBusy())
        return;
    BusyGuard busy(busy_, Busy::GoToPoint);
    Env& e = env();
    RunState& st = e.st;
    Journal& j = e.journal;
    try {
        st.errorFlag = false;
        j.showMsg(QStringLiteral("Moving to a point..."));
        if (!limits_.limitsLoaded)
            loadLimits(e, limits_);
        st.cancelFlag = false;
    } catch (const Error& err) {
        commandFailed(err);
        return;
    }
    if (!openSession())
        return;
    if (st.errorFlag) {
        j.showMsg(QStringLiteral("Error, cannot continue."));
        return;
    }
    try {
        const QString entry = combo1_->currentText();
        const int colon = entry.indexOf(u':');
        if (colon < 0)
            err::raise(err::InvalidProcedureCall);
        const QString k = entry.left(colon);
        j.statusMsg(QStringLiteral("Slewing to point #") + k + kCrLf);
        const std::int32_t row = num::toInt32(k);
        if (row < 0 || row >= PointList::kRows)
            err::raise(err::SubscriptOutOfRange);
        QString az, alt;
        getCoordinates(points_.line(row), az, alt);
        const std::int32_t a = num::toInt32(num::ungroupedToDouble(az));
        const std::int32_t altWhole = num::toInt32(num::ungroupedToDouble(alt));
        const std::int32_t limit = limits_.limitPoints[a].altValue();  // 9 outside 0 to 360
        if (limit > altWhole)
            j.statusMsg(QStringLiteral("   Note: Altitude at az ") + num::text(a) + QStringLiteral(" above limit of ")
                        + num::text(limit) + kCrLf);
        if (a < limits_.azLowLimit)
            j.statusMsg(QStringLiteral("   Note: Target az ") + num::text(a) + QStringLiteral(" is below limit of ")
                        + num::text(limits_.azLowLimit) + kCrLf);
        if (a > limits_.azHighLimit)
            j.statusMsg(QStringLiteral("   Note: Target az ") + num::text(a) + QStringLiteral(" is beyond limit of ")
                        + num::text(limits_.azHighLimit) + kCrLf);
        j.statusMsg(QStringLiteral("Slewing to: Alt=") + num::text(altWhole) + QStringLiteral(", Az=") + num::text(a) + kCrLf);
        slewTo(e, az, alt);  // the notes above do not prevent the slew
        j.statusMsg(QStringLiteral("Slew complete.") + kCrLf);
        j.showMsg(QStringLiteral("Slew complete."));
    } catch (const Error& err) {
        commandFailed(err);
        return;
    }
    closeSession();
}

// ---------------------------------------------------------------------------------------------
// Menus

void MainWindow::fileInput()
{
    loadEnabledButtons_ = false;
    const QString before = env().st.pointsFile;
    loadInputFile(env(), points_, *loader_);
    if (loadEnabledButtons_)
        listChanged(QFileInfo(env().st.pointsFile).fileName(), points_.pointCount);
    else if (env().st.pointsFile != before)
        listChanged(QString(), 0);  // the rows were emptied by the failed load
    env().journal.showMsg(QStringLiteral("Input file loaded and active."));
}

void MainWindow::listChanged(const QString& name, int rows)
{
    listName_ = name;
    listRows_ = rows;
    if (skyView_)
        skyView_->setList(name, rows);
}

void MainWindow::fileSaveUnmapped()
{
    RunState& st = env().st;
    st.ctxText = QStringLiteral("Setting up Save dialog.");
    const FileDialogSetup setup{QStringLiteral("Select output folder for unmapped points file"),
                                QStringLiteral("StarloomII_unmapped.dat"), st.unmappedFolder, kFileFilter};
    st.ctxText = QStringLiteral("User aborted file save.");
    std::optional<QString> chosen;
    if (saveDialog_) {
        chosen = saveDialog_(setup);
    } else {
        const QString path = QFileDialog::getSaveFileName(this, setup.title, QDir(setup.folder).filePath(setup.fileName),
                                                          toolkitFilter(setup.filter));
        if (!path.isEmpty())
            chosen = QDir::toNativeSeparators(path);
    }
    if (!chosen)
        return;
    st.ctxText = QStringLiteral("Extracting path.");
    st.pointsFile = *chosen;
    try {
        savePoints(points_, st.pointsFile);
    } catch (const Error& e) {
        messageBox(QStringLiteral("An error occured while trying to save to file ") + st.pointsFile + u'.' + kCrLf + st.ctxText
                   + kCrLf + num::text(e.number()) + QStringLiteral(": ") + QString::fromStdString(e.description()));
    }
}

void MainWindow::editCopy()
{
    const QString dashes(79, u'-');
    const QString text = statusText() + kCrLf + kCrLf + dashes + kCrLf + QStringLiteral("ERRORS") + kCrLf + dashes + kCrLf
                         + errorText();
    QClipboard* clip = QGuiApplication::clipboard();
    clip->clear();
    clip->setText(text);
    env().journal.showMsg(QStringLiteral("Status/Error text copied to clipboard."));
}

namespace {

// Opens one of the other windows modally, creating it on first use with the main window's
// message-box hook, then shows `after` on the message line whatever the user did there.
template <typename W, typename Make, typename Box>
void showModal(W*& window, Make make, Box box, bool hooked, Journal& journal, const QString& after)
{
    if (!window) {
        window = make();
        if (hooked)
            window->setMessageHook(box);
    }
    window->exec();
    journal.showMsg(after);
}

} // namespace

void MainWindow::setDefaults()
{
    // Start-up makes the settings dialog; this serves a window never loaded.
    showModal(
        settingsWindow_,
        [this] {
            auto* d = new SettingsDialog(env(), this);
            d->setTitleHook([this](const QString& t) { showTitle(t); });
            return d;
        },
        [this](const QString& t) { messageBox(t); }, bool(message_), env().journal,
        QStringLiteral("Defaults have been saved."));
}

void MainWindow::equipment()
{
    if (!equipmentWindow_) {
        equipmentWindow_ = new EquipmentDialog(env(), this);
        if (message_)
            equipmentWindow_->setMessageHook([this](const QString& t) { messageBox(t); });
    }
    if (equipmentWindow_->exec() == QDialog::Accepted)
        env().journal.showMsg(QStringLiteral("Equipment saved; it is used from the next start."));
}

void MainWindow::makePointsList()
{
    showModal(
        pointsWindow_, [this] { return new PointsDialog(env(), points_, limits_, *goTo_, this); },
        [this](const QString& t) { messageBox(t); }, bool(message_), env().journal,
        QStringLiteral("Points list created and active."));
    if (pointsWindow_->madeList()) {
        const QString saved = pointsWindow_->savedPath();
        listChanged(saved.isEmpty() ? QStringLiteral("list made (not saved)") : QFileInfo(saved).fileName(),
                    pointsWindow_->madeRows());
    }
}

void MainWindow::setLimits()
{
    showModal(
        limitsWindow_, [this] { return new LimitsWindow(env(), limits_, this); },
        [this](const QString& t) { messageBox(t); }, bool(message_), env().journal,
        QStringLiteral("Limits have been set."));
}

void MainWindow::pecUtility()
{
    showModal(
        pecWindow_, [this] { return new PecWindow(this); }, [this](const QString& t) { messageBox(t); },
        bool(message_), env().journal, QString());
}

} // namespace sl::ui

namespace sl::ui {

void MainWindow::showSkyView()
{
    if (!skyView_) {
        skyView_ = new SkyView(points_, limits_, env(), this);
        if (listRows_ >= 0)
            skyView_->setList(listName_, listRows_);
        if (message_)
            skyView_->setMessageHook([this](const QString& t) { messageBox(t); });
        placeBeside(skyView_);
    }
    skyView_->show();
    skyView_->raise();
    skyView_->activateWindow();
}

void MainWindow::showModelWindow()
{
    if (!modelWindow_)
        modelWindow_ = new ModelWindow(env(), this);
    modelWindow_->show();
    modelWindow_->raise();
    modelWindow_->activateWindow();
}

} // namespace sl::ui
