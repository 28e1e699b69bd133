// frmStart offscreen, with the simulated observatory behind it. Guards what an astronomer
// meets at night: the window comes up with every setting restored (bad stored values fall back
// instead of crashing), the exposure box and its scroll bar agree, the run buttons follow the
// list and the run, Pause/Stop/Exit act at the right moment (a paused run must not swallow a
// settle wait; a closed window must not be written to), Go to point warns and still slews, and
// a whole run from the window leaves the panes and the journal files right.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "support/widgetdriver.h"
#include "automation/backends.h"
#include "core/journal.h"
#include "points/pointline.h"
#include "settings/inistore.h"
#include "settings/keys.h"
#include "ui/frmmodel.h"
#include "ui/frmstart.h"
#include "ui/skychart.h"
#include "ui/skyview.h"

using sl::ui::ExposureScrollBar;
using sl::ui::MainWindow;
namespace keys = sl::keys;

namespace {
const QString CRLF = QStringLiteral("\r\n");

QString fileText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromLatin1(f.readAll());
}
} // namespace

// One window over a fresh store, a simulated observatory that never waits, and its own
// application-data folder.
struct Rig {
    QTemporaryDir dir;
    sl::MemorySettingsStore store;
    std::shared_ptr<sl::automation::Factory> factory;
    std::unique_ptr<MainWindow> w;
    QStringList boxes;
    QStringList messages;
    // Runs at every message-line text, after it was recorded.
    std::function<void(const QString&)> onMessage;

    explicit Rig(bool withBackend = true, const QString& simExtra = QString())
    {
        qputenv("appdata", QDir::toNativeSeparators(dir.path()).toLocal8Bit());
        if (withBackend) {
            const QString cfg = dir.filePath(QStringLiteral("sim.ini"));
            QFile f(cfg);
            f.open(QIODevice::WriteOnly);
            f.write(QStringLiteral("[Simulator]\ntimeScale=0\nstartTime=2024-01-15T03:00:00Z\nimageFolder=%1\n")
                        .arg(dir.filePath(QStringLiteral("images")))
                        .toUtf8()
                    + simExtra.toUtf8());
            f.close();
            factory = sl::automation::makeBackend(QStringLiteral("sim"), cfg);
        }
    }
    ~Rig() { qputenv("appdata", QByteArray()); }

    void make(const QString& backendProblem = QString())
    {
        w = std::make_unique<MainWindow>(store, factory, nullptr, backendProblem);
        w->setMessageHook([this](const QString& t) { boxes << t; });
        w->setMessageObserver([this](const QString& t) {
            messages << t;
            if (onMessage)
                onMessage(t);
        });
        // A clock in the evening, well before the default cancel time of 06:00.
        w->setClock([] { return QDateTime(QDate(2024, 1, 14), QTime(21, 0)); });
    }
    void start()
    {
        if (!w)
            make();
        w->load();
    }
    void put(const keys::Key& k, const QString& v) { keys::write(store, k, v); }

    template <typename T = QWidget>
    T* child(const char* name) const { return sl::test::control<T>(w.get(), name); }
    QString text(const char* name) const
    {
        QObject* o = w->findChild<QObject*>(QString::fromLatin1(name));
        if (auto* l = qobject_cast<QLabel*>(o))
            return l->text();
        if (auto* e = qobject_cast<QLineEdit*>(o))
            return e->text();
        if (auto* c = qobject_cast<QComboBox*>(o))
            return c->currentText();
        if (auto* b = qobject_cast<QPushButton*>(o))
            return b->text();
        qFatal("no text control %s", name);
    }
    bool enabled(const char* name) const { return child(name)->isEnabled(); }
    int bar() const { return child<ExposureScrollBar>("VScroll1")->exposure(); }
    void click(const char* name) { child<QPushButton>(name)->click(); }
    void trigger(const char* action) { child<QAction>(action)->trigger(); }
    QString status() const { return w->statusText(); }
    QString journal(const char* file) const { return fileText(dir.filePath(QStringLiteral("Starloom/")) + QString::fromLatin1(file)); }

    // A points file of the positions (azimuth, altitude), numbered from 1, loaded through the
    // "Select input file" command.
    void loadPoints(const QList<QPair<double, double>>& positions)
    {
        QByteArray bytes;
        int k = 1;
        for (const auto& [az, alt] : positions)
            bytes += sl::makePointLine(k++, az, alt).toLatin1() + "\r\n";
        const QString path = dir.filePath(QStringLiteral("points.dat"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        w->setOpenDialog([path](const sl::FileDialogSetup&) { return std::optional<QString>(path); });
        trigger("file_input");
    }

    // Restarts the settle timer at 0 ms once the wait has begun, so that a settle wait ends at
    // the next turn of the event loop (the real tick handler runs; nobody sleeps).
    void tickSettleSoon()
    {
        QTimer::singleShot(0, w.get(), [this] { child<QTimer>("timerSettle")->start(0); });
    }
};

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Closing the window in a test must not end the event loops of later tests.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // ----- the window as designed ------------------------------------------------------

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<bool>("enabled");
        auto row = [](const char* n, QRect r, const char* caption, const char* tip, bool on = true) {
            QTest::newRow(n) << QString::fromLatin1(n) << r << QString::fromLatin1(caption) << QString::fromLatin1(tip) << on;
        };
        row("lblSky", {16, 8, 409, 25}, "Starloom II - TheSky version 5", "");
        row("lblVersion", {524, 16, 109, 17}, "Ver. 1.9.1", "");
        row("Label6", {12, 56, 73, 17}, "Exposure", "Exposure time");
        row("Text5", {96, 52, 65, 21}, "10", "");
        row("VScroll1", {160, 52, 17, 21}, "", "");
        row("Label7", {192, 56, 61, 17}, "Bin mode", "Bin mode of the mapping exposures");
        row("comboBin", {264, 52, 65, 21}, "1x1", "");
        row("Command10", {352, 52, 73, 21}, "Go to point", "Go to the ponit shown at right", false);
        row("Combo1", {432, 52, 129, 21}, "0", "");
        row("Command1", {576, 52, 53, 21}, "Map Cur", "Map at current telescope location");
        row("Label2", {12, 88, 317, 13}, "Status", "");
        row("Label3", {348, 88, 189, 13}, "Errors", "");
        row("txtStatus", {12, 104, 317, 153}, "", "Shows each step as it is completed");
        row("txtErrors", {348, 104, 213, 153}, "", "Shows complete text of each error");
        row("Command2", {576, 104, 53, 37}, "GO", "Start the mapping run", false);
        row("cmdPause", {576, 160, 53, 25}, "Pause", "");
        row("Command4", {576, 196, 53, 25}, "Stop", "Cancel the mapping run", false);
        row("Command3", {576, 232, 53, 25}, "Exit", "Esit the program");
        row("lblMsg", {12, 268, 617, 17}, "", "");
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        QFETCH(QString, caption);
        QFETCH(QString, tip);
        QFETCH(bool, enabled);
        Rig r;
        r.start();
        QWidget* c = r.child(name.toLatin1().constData());
        QCOMPARE(c->geometry(), place);
        QCOMPARE(c->toolTip(), tip);
        QCOMPARE(c->isEnabled(), enabled);
        if (!caption.isEmpty())
            QCOMPARE(r.text(name.toLatin1().constData()), caption);
    }

    void window()
    {
        Rig r;
        r.start();
        QCOMPARE(r.w->objectName(), QStringLiteral("frmStart"));
        QCOMPARE(r.w->windowTitle(), QStringLiteral("Starloom II - Velmont Software"));
        QVERIFY(!(r.w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!r.w->windowIcon().isNull());
        QCOMPARE(r.w->minimumSize(), r.w->maximumSize());  // fixed border
        QCOMPARE(r.w->centralWidget()->size(), QSize(642, 292));
        // With no list at start the message line says how to begin.
        QCOMPARE(r.text("lblMsg"), QStringLiteral("To begin: Tools > Make points list, or File > Select input file; the "
                                                  "equipment is chosen in Options > Equipment."));
        auto* pane = r.child<QPlainTextEdit>("txtErrors");
        QCOMPARE(pane->font().family(), QStringLiteral("Arial"));
        QCOMPARE(pane->font().pointSizeF(), 8.25);
        auto* bin = r.child<QComboBox>("comboBin");
        QCOMPARE(bin->count(), 3);
        QCOMPARE(bin->itemText(0), QStringLiteral("1x1"));
        QCOMPARE(bin->itemText(2), QStringLiteral("3x3"));
        QVERIFY(bin->isEditable());
        auto* timer = r.child<QTimer>("timerSettle");
        QVERIFY(timer->isSingleShot());
        QVERIFY(!timer->isActive());

        // Menus in order, with their shortcuts.
        QStringList seen;
        for (QAction* m : r.w->menuBar()->actions()) {
            seen << m->text();
            for (QAction* a : m->menu()->actions())
                seen << QStringLiteral("  ") + a->text() + (a->shortcut().isEmpty() ? QString() : u' ' + a->shortcut().toString());
        }
        QCOMPARE(seen, QStringList({"File", "  Select input file Ctrl+I", "  Save unmapped points to file", "  Exit Ctrl+X",
                                    "Edit", "  Copy", "Options", "  Set Defaults Ctrl+D", "  Equipment...", "Tools",
                                    "  Make points list Ctrl+P", "  Set Limits Ctrl+L", "  Paramount PEC Utility",
                                    "  Sky view", "  Pointing model..."}));

        // The up arrow raises the exposure.
        auto* vs = r.child<ExposureScrollBar>("VScroll1");
        vs->triggerAction(QAbstractSlider::SliderSingleStepSub);  // what the up arrow does
        QCOMPARE(vs->exposure(), 11);
        QCOMPARE(r.text("Text5"), QStringLiteral("11"));
    }

    // ----- start-up --------------------------------------------------------------------

    void startupWithEmptyStore()
    {
        Rig r;
        r.start();
        sl::Env& env = r.w->env();
        const sl::LiveSettings& live = env.live;
        QCOMPARE(QStringList({live.numStars, live.maxStars, live.northAngle, live.northAngleLimit, live.passes,
                              live.maxErrors, live.settleTime, live.imageScale, live.meridianClearance, live.cancelTime}),
                 QStringList({"10", "200", "0", "3", "3", "0", "0", "1.77", "5", "0600"}));
        QCOMPARE(live.numStarsActive, 0);
        QCOMPARE(live.maxStarsActive, 0);
        QCOMPARE(live.naActive, 0);
        QCOMPARE(live.confirmOn, 0);
        QCOMPARE(live.allowSubFrames, 0);
        QCOMPARE(live.autoDark, 1);
        QVERIFY(live.optHalf && !live.optQtr && !live.optCust);
        QCOMPARE(r.text("Text5"), QStringLiteral("10"));
        QCOMPARE(live.exposure, QStringLiteral("10"));
        QCOMPARE(r.bar(), 10);
        QCOMPARE(r.text("comboBin"), QStringLiteral("1x1"));
        QCOMPARE(live.binMode, QStringLiteral("1x1"));
        QCOMPARE(env.st.skyVersion, QStringLiteral("5"));
        QCOMPARE(r.text("lblSky"), QStringLiteral("Starloom II - TheSky version 5"));
        QCOMPARE(r.text("lblVersion"), QStringLiteral("Ver. 1.9.1"));
        const QString folder = QDir::toNativeSeparators(r.dir.path() + QStringLiteral("/Starloom/"));
        QCOMPARE(env.st.logFolder, folder);
        QCOMPARE(env.st.csvFolder, folder);
        QCOMPARE(env.st.unmappedFolder, folder);
        QVERIFY(QDir(folder).exists());
        QVERIFY(env.st.trapErrors);
        QVERIFY(!env.st.pauseFlag && !env.st.closingFlag);
        QVERIFY(r.w->engine().limits.limitsLoaded);
        QCOMPARE(live.filters, QStringList({"Default"}));
        QCOMPARE(r.boxes, QStringList());

        // The settings dialog exists, hidden, and shows the restored values.
        auto* settings = r.child<QDialog>("frmSettings");
        QVERIFY(!settings->isVisible());
        QStringList fields;
        for (const char* n : {"txtNumStars", "txtMaxStars", "txtNorthAngle", "txtNorthAngleLimit", "Text7", "Text4",
                              "txtSettleTime", "txtImageScale", "txtMeridianClearance", "txtCancelTime"})
            fields << r.child<QLineEdit>(n)->text();
        QCOMPARE(fields, QStringList({"10", "200", "0", "3", "3", "0", "0", "1.77", "5", "0600"}));
        QStringList checked;
        for (QCheckBox* c : settings->findChildren<QCheckBox*>())
            if (c->isChecked())
                checked << c->objectName();
        QCOMPARE(checked, QStringList({"chkAutoDark"}));
        QVERIFY(r.child<QRadioButton>("optHalf")->isChecked());
        QVERIFY(!r.child<QAction>("mnuVersion6")->isChecked());
    }

    // The settings dialog's "Use TheSky version 6" renames the main window's title label.
    void versionMenuRenamesTitle()
    {
        Rig r;
        r.put(keys::targetVersion, QStringLiteral("6"));
        r.start();
        QAction* v6 = r.child<QAction>("mnuVersion6");
        QVERIFY(v6->isChecked());
        QCOMPARE(r.text("lblSky"), QStringLiteral("Starloom II - TheSky version 6"));
        v6->trigger();
        QCOMPARE(r.text("lblSky"), QStringLiteral("Starloom II - TheSky version 5"));
        QCOMPARE(r.w->env().st.skyVersion, QStringLiteral("5"));
    }

    // A list made in the points list dialog is active in the main window.
    void pointsListDialogMakesList()
    {
        Rig r;
        r.start();
        r.w->show();
        QTimer driver;
        connect(&driver, &QTimer::timeout, [&] {
            QWidget* m = QApplication::activeModalWidget();
            if (!m || m->objectName() != u"frmPoints")
                return;
            driver.stop();
            m->findChild<QPushButton*>(QStringLiteral("cmdMakeList"))->click();
            m->findChild<QPushButton*>(QStringLiteral("Command1"))->click();  // Done
        });
        driver.start(10);
        r.trigger("tools_points");
        QCOMPARE(r.text("lblMsg"), QStringLiteral("Points list created and active."));
        QVERIFY(r.enabled("Command2") && r.enabled("Command4") && r.enabled("Command10"));
        QVERIFY(r.child<QComboBox>("Combo1")->count() > 0);
        QVERIFY(!r.w->engine().points[0].done);
        QCOMPARE(r.boxes, QStringList());
    }

    void startupFallbacks_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");  // control or model field
        QTest::addColumn<QString>("expected");
        QTest::newRow("scale not a number") << "myScale" << "abc" << "imageScale" << "1.24";
        QTest::newRow("tolerance not a number") << "myNorthAngleLimit" << "x" << "northAngleLimit" << "5";
        QTest::newRow("bin upper-case X") << "myBin" << "2X2" << "comboBin" << "1x1";
        QTest::newRow("bin 3x3 kept") << "myBin" << "3x3" << "comboBin" << "3x3";
        QTest::newRow("exposure not a number") << "myExposure" << "abc" << "Text5" << "10";
        QTest::newRow("exposure fraction") << "myExposure" << "12.5" << "Text5" << "12";
        QTest::newRow("exposure above range") << "myExposure" << "500" << "Text5" << "300";
        QTest::newRow("exposure below range") << "myExposure" << "0" << "Text5" << "1";
        QTest::newRow("check box not a number") << "chkAutoDark" << "yes" << "autoDark" << "1";
        QTest::newRow("check box out of range") << "chkNumStarsActive" << "7" << "numStarsActive" << "0";
        QTest::newRow("version 6") << "targetVersion" << "6" << "lblSky" << "Starloom II - TheSky version 6";
        QTest::newRow("version other") << "targetVersion" << "seven" << "lblSky" << "Starloom II - TheSky version seven";
    }
    void startupFallbacks()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, expected);
        Rig r;
        r.store.write(keys::kApp, keys::kResume, key, stored);
        r.start();
        const sl::LiveSettings& live = r.w->env().live;
        QString actual;
        if (shown == u"imageScale")
            actual = live.imageScale;
        else if (shown == u"northAngleLimit")
            actual = live.northAngleLimit;
        else if (shown == u"autoDark")
            actual = QString::number(live.autoDark);
        else if (shown == u"numStarsActive")
            actual = QString::number(live.numStarsActive);
        else
            actual = r.text(shown.toLatin1().constData());
        QCOMPARE(actual, expected);
        if (shown == u"Text5") {
            QCOMPARE(r.bar(), expected.toInt());
            QCOMPARE(live.exposure, expected);
        }
        QCOMPARE(r.boxes, QStringList());
    }

    // A missing folder is made and its stored text kept; one that cannot be made is said once
    // and start-up goes on.
    // What start-up meets in the settings file is said in one box: a file that cannot be read
    // (the limits are unknown then), lines that are no setting, a stored limit value that cannot
    // be read.
    void startupNotices_data()
    {
        QTest::addColumn<QByteArray>("file");  // "FOLDER": a folder in the file's place
        QTest::addColumn<QStringList>("says");
        QTest::newRow("settings that cannot be read")
            << QByteArray("FOLDER") << QStringList{"cannot be read", "The horizon limits are unknown"};
        QTest::newRow("a note in the file")
            << QByteArray("[Resume]\nmyExposure=20\nthe barn roof is at 70 degrees\n") << QStringList{"(line 3)"};
        QTest::newRow("a damaged limit row and a note")
            << QByteArray("[limits]\nindex-100=3\nalt-100=abc\naz-100=100\nnote\n")
            << QStringList{"(line 5)", "Getting alt registry values for index 100\r\nError #: 13 - Type mismatch"};
    }
    void startupNotices()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, says);
        Rig r;
        const QString folder = r.dir.filePath(QStringLiteral("config"));
        const QString path = folder + QStringLiteral("/Velmont Starloom II.ini");
        QVERIFY(QDir().mkpath(file == "FOLDER" ? path : folder));
        if (file != "FOLDER") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file);
        }
        MainWindow* window = nullptr;
        QStringList early;
        sl::IniSettingsStore store(folder, [&](const QString& m) {
            if (window)
                window->settingsProblem(m);
            else
                early << m;
        });
        MainWindow w(store, r.factory);
        window = &w;
        QStringList boxes;
        w.setMessageHook([&](const QString& t) { boxes << t; });
        w.load();
        QCOMPARE(early, QStringList());
        QCOMPARE(boxes.size(), 1);
        for (const QString& part : says)
            QVERIFY2(boxes[0].contains(part), qPrintable(boxes[0]));
        if (file.contains("alt-100=abc")) {
            w.close();
            QVERIFY(store.flush());
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray after = f.readAll();
            QVERIFY2(after.contains("alt-100=abc\n") && after.contains("index-100=3\n") && !after.contains("alt-50="),
                     after.constData());
        }
        window = nullptr;
    }

    void startupFolders()
    {
        Rig r;
        const QString made = QDir::toNativeSeparators(r.dir.filePath(QStringLiteral("csv")));
        const QString impossible = QDir::toNativeSeparators(r.dir.filePath(QStringLiteral("no/such/log")));
        r.put(keys::myCSVPath, made);
        r.put(keys::myLogPath, impossible);
        r.start();
        QVERIFY(QDir(made).exists());
        QCOMPARE(keys::read(r.store, keys::myCSVPath), made);
        QCOMPARE(r.w->env().st.csvFolder, made + QDir::separator());
        QCOMPARE(r.w->env().st.logFolder, impossible + QDir::separator());
        QCOMPARE(r.boxes.size(), 1);
        QVERIFY2(r.boxes[0].contains(impossible) && r.boxes[0].contains(QStringLiteral("cannot be created")), qPrintable(r.boxes[0]));
        QCOMPARE(r.text("lblSky"), QStringLiteral("Starloom II - TheSky version 5"));
    }

    // ----- shut-down -------------------------------------------------------------------

    void shutdownStoresExposureAndBin()
    {
        Rig r;
        r.start();
        r.child<QLineEdit>("Text5")->setText(QString());
        r.child<QComboBox>("comboBin")->setEditText(QStringLiteral("3X3"));
        r.w->show();
        r.trigger("file_exit");
        QVERIFY(!r.w->isVisible());
        QCOMPARE(r.messages.last(), QStringLiteral("Closing..."));
        QCOMPARE(keys::read(r.store, keys::myExposure), QStringLiteral("10"));
        QCOMPARE(keys::read(r.store, keys::myBin), QStringLiteral("1x1"));
    }

    // ----- exposure box and scroll bar -------------------------------------------------

    void exposureBox_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bar");
        QTest::newRow("whole") << "25" << "25" << 25;
        QTest::newRow("not a number") << "abc" << "10" << 10;
        QTest::newRow("emptied") << "" << "" << 42;
        QTest::newRow("fraction kept") << "12.7" << "12.7" << 13;
        QTest::newRow("half to even") << "12.5" << "12.5" << 12;
        QTest::newRow("above range") << "500" << "500" << 300;
        QTest::newRow("below range") << "0.4" << "0.4" << 1;
    }
    void exposureBox()
    {
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(int, bar);
        Rig r;
        r.start();
        auto* box = r.child<QLineEdit>("Text5");
        box->setText(QStringLiteral("42"));
        QCOMPARE(r.bar(), 42);
        box->selectAll();
        if (typed.isEmpty())
            QTest::keyClick(box, Qt::Key_Delete);
        else
            QTest::keyClicks(box, typed);
        QCOMPARE(box->text(), text);
        QCOMPARE(r.w->env().live.exposure, text);
        QCOMPARE(r.bar(), bar);
        const bool outside = typed == u"500" || typed == u"0.4";
        QCOMPARE(r.messages.contains(QStringLiteral("Exposure is outside the scroll bar's range of 1 to 300 seconds.")), outside);
    }

    void binModeGoesToModel()
    {
        Rig r;
        r.start();
        auto* bin = r.child<QComboBox>("comboBin");
        bin->setCurrentIndex(2);
        QCOMPARE(r.w->env().live.binMode, QStringLiteral("3x3"));
        bin->lineEdit()->selectAll();
        QTest::keyClicks(bin->lineEdit(), QStringLiteral("2x2"));
        QCOMPARE(r.w->env().live.binMode, QStringLiteral("2x2"));
    }

    // ----- panes and Copy --------------------------------------------------------------

    void copy()
    {
        Rig r;
        r.start();
        const QString dashes(79, u'-');
        r.trigger("edit_copy");
        QCOMPARE(QGuiApplication::clipboard()->text(), CRLF + CRLF + dashes + CRLF + "ERRORS" + CRLF + dashes + CRLF);
        QCOMPARE(r.text("lblMsg"), QStringLiteral("Status/Error text copied to clipboard."));

        r.w->appendStatus(QStringLiteral("Position #1: "));
        r.w->appendStatus(QStringLiteral("Az=10  Alt=20") + CRLF);
        r.w->appendErrors(QStringLiteral("Slew failure Position #1") + CRLF);
        r.trigger("edit_copy");
        QCOMPARE(QGuiApplication::clipboard()->text(), "Position #1: Az=10  Alt=20" + CRLF + CRLF + CRLF + dashes + CRLF
                                                           + "ERRORS" + CRLF + dashes + CRLF + "Slew failure Position #1" + CRLF);
    }

    // Appends go to the end at constant cost and keep the end in view, also with a long pane.
    void longPane()
    {
        Rig r;
        r.start();
        r.w->show();
        auto* pane = r.child<QPlainTextEdit>("txtStatus");
        for (int i = 0; i < 100000; ++i)
            r.w->appendStatus(QStringLiteral("Position #%1: Az=180.00  Alt=45.00").arg(i) + CRLF);
        r.w->appendStatus(QStringLiteral("last "));
        r.w->appendStatus(QStringLiteral("line"));
        QCOMPARE(pane->blockCount(), 100001);
        QCOMPARE(pane->document()->lastBlock().text(), QStringLiteral("last line"));
        QCoreApplication::processEvents();
        QVERIFY(pane->viewport()->rect().contains(pane->cursorRect()));
        QVERIFY(pane->verticalScrollBar()->value() >= pane->verticalScrollBar()->maximum() - 1);
        QCOMPARE(pane->textCursor().position(), pane->document()->characterCount() - 1);
    }

    // ----- run commands ----------------------------------------------------------------

    void goLoadsLimitsWhenNeeded_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::newRow("limits not loaded") << false;
        QTest::newRow("limits loaded") << true;
    }
    void goLoadsLimitsWhenNeeded()
    {
        QFETCH(bool, loaded);
        Rig r;
        r.start();
        r.loadPoints({{120, 45}});
        QVERIFY(r.enabled("Command2") && r.enabled("Command4") && r.enabled("Command10"));
        r.w->engine().limits.limitsLoaded = loaded;
        r.messages.clear();
        r.click("Command2");
        QStringList expected;
        if (!loaded)
            expected << QStringLiteral("Setting your limits, if any.");
        expected << QStringLiteral("Starting mapping run.");
        QCOMPARE(r.messages.mid(0, expected.size()), expected);
        QVERIFY(r.w->engine().limits.limitsLoaded);
        QVERIFY(r.status().contains(QStringLiteral("Mapping complete.")));
        QVERIFY(r.enabled("Command2"));
    }

    // Pause during a settle wait: the wait ends normally, the position is mapped, and the run
    // pauses before the next row; Resume lets it go on.
    void pauseDuringSettleWait()
    {
        Rig r;
        r.start();
        r.loadPoints({{100, 40}, {140, 50}});
        r.w->env().live.settleTime = QStringLiteral("2");
        int waits = 0;
        bool stillWaitingAtPause = false;
        r.onMessage = [&](const QString& t) {
            if (t == u"Waiting 2 seconds for mount to settle.") {
                if (++waits == 1) {
                    QTimer::singleShot(0, r.w.get(), [&] {
                        r.click("cmdPause");
                        stillWaitingAtPause = r.w->env().st.settleWait && r.child<QTimer>("timerSettle")->isActive();
                    });
                }
                r.tickSettleSoon();
            } else if (t == u"Paused; click Resume button to continue.") {
                QTimer::singleShot(0, r.w.get(), [&] { r.click("cmdPause"); });
            }
        };
        r.click("Command2");
        QVERIFY(stillWaitingAtPause);
        QCOMPARE(waits, 2);
        const QString s = r.status();
        const int pause = s.indexOf(QStringLiteral("PAUSE received, completing current point...") + CRLF);
        const int mapped = s.indexOf(QStringLiteral(" OK - mapped point #1"));
        const int banner = s.indexOf(QString(36, u'-') + CRLF + QStringLiteral("    PAUSED") + CRLF);
        const int resumed = s.indexOf(QStringLiteral("Resuming after pause.") + CRLF);
        const int second = s.indexOf(QStringLiteral("Position #2: "));
        QVERIFY2(pause >= 0 && pause < mapped && mapped < banner && banner < resumed && resumed < second, qPrintable(s));
        QVERIFY(s.contains(QStringLiteral("Mapping complete.")));
        QCOMPARE(r.text("cmdPause"), QStringLiteral("Pause"));
        QCOMPARE(r.w->windowTitle(), QStringLiteral("Pt 2 - Starloom II"));
    }

    void stop_data()
    {
        QTest::addColumn<bool>("duringSettle");
        QTest::newRow("while slewing") << false;
        QTest::newRow("during settle wait") << true;
    }
    void stop()
    {
        QFETCH(bool, duringSettle);
        Rig r;
        r.start();
        r.loadPoints({{100, 40}, {140, 50}, {180, 60}});
        if (duringSettle)
            r.w->env().live.settleTime = QStringLiteral("30");
        const QString trigger = duringSettle ? QStringLiteral("Waiting 30 seconds for mount to settle.") : QStringLiteral("Slewing...");
        bool timerStopped = false;
        int seen = 0;
        r.onMessage = [&](const QString& t) {
            if (t == trigger && ++seen == 2)
                QTimer::singleShot(0, r.w.get(), [&] {
                    r.click("Command4");
                    timerStopped = !r.child<QTimer>("timerSettle")->isActive();
                });
            else if (t == trigger && duringSettle)
                r.tickSettleSoon();
        };
        r.click("Command2");
        QVERIFY(timerStopped);
        QVERIFY(r.messages.contains(QStringLiteral("Canceling....")));
        QVERIFY(!r.messages.contains(QStringLiteral("Nothing to stop: no run is under way.")));
        const QString s = r.status();
        QVERIFY2(s.contains(CRLF + QStringLiteral("Mapping cancelled.") + CRLF), qPrintable(s));
        QVERIFY(!s.contains(QStringLiteral("Mapping complete.")));
        QVERIFY(s.contains(QStringLiteral("End: ")));
        QVERIFY(!s.contains(QStringLiteral("Position #3")));
        QVERIFY(r.enabled("Command2"));
    }

    // Exit, File Exit and the close box during a run: the run ends at its next check point,
    // writes nothing more to the window or the log, and shows no box; the values are stored.
    void closeDuringRun_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Exit button") << "exit";
        QTest::newRow("File Exit") << "file";
        QTest::newRow("close box") << "close";
    }
    void closeDuringRun()
    {
        QFETCH(QString, how);
        Rig r;
        r.start();
        r.w->show();
        r.loadPoints({{100, 40}, {140, 50}, {180, 60}});
        r.put(keys::myExposure, QStringLiteral("99"));
        QString statusAtClose;
        bool closed = false;
        r.onMessage = [&](const QString& t) {
            if (t == u"Slewing..." && !closed) {
                closed = true;
                QTimer::singleShot(0, r.w.get(), [&] {
                    if (how == u"exit")
                        r.click("Command3");
                    else if (how == u"file")
                        r.trigger("file_exit");
                    else
                        r.w->close();
                    statusAtClose = r.status();
                });
            }
        };
        r.click("Command2");
        QVERIFY(closed);
        QVERIFY(!r.w->isVisible());
        QCOMPARE(r.status(), statusAtClose);
        QVERIFY(!statusAtClose.contains(QStringLiteral("Position #2")));
        QVERIFY(r.journal(sl::kLogFile).endsWith(statusAtClose));
        QCOMPARE(r.boxes, QStringList());
        QVERIFY(r.w->env().st.closingFlag);
        QCOMPARE(keys::read(r.store, keys::myExposure), QStringLiteral("10"));
    }

    // Map Cur and Go to point during a run are refused; the run goes on to its end.
    void commandsRefusedDuringRun()
    {
        Rig r;
        r.start();
        r.loadPoints({{100, 40}, {140, 50}});
        bool asked = false;
        r.onMessage = [&](const QString& t) {
            if (t == u"Slewing..." && !asked) {
                asked = true;
                QTimer::singleShot(0, r.w.get(), [&] {
                    r.click("Command1");
                    r.click("Command10");
                    r.trigger("file_input");  // a list loaded during the run keeps GO off
                });
            }
        };
        r.click("Command2");
        const QString busy = QStringLiteral("Another command is in progress; wait until it has ended or stop it.");
        QCOMPARE(r.messages.count(busy), 2);
        QVERIFY(!r.status().contains(QStringLiteral("Slewing to point")));
        QVERIFY(r.status().contains(QStringLiteral("Mapping complete.")));
        QCOMPARE(r.boxes, QStringList());
        QVERIFY(r.enabled("Command2"));
    }

    void goToPointNotes_data()
    {
        QTest::addColumn<int>("limitAlt");
        QTest::addColumn<double>("azLow");
        QTest::addColumn<double>("azHigh");
        QTest::addColumn<QStringList>("notes");
        QTest::newRow("no note") << 10 << 1.0 << 359.0 << QStringList();
        QTest::newRow("under the line") << 50 << 1.0 << 359.0 << QStringList({"   Note: Altitude at az 200 above limit of 50"});
        QTest::newRow("below az limit") << 10 << 210.5 << 359.0 << QStringList({"   Note: Target az 200 is below limit of 210.5"});
        QTest::newRow("beyond az limit") << 10 << 1.0 << 150.0 << QStringList({"   Note: Target az 200 is beyond limit of 150"});
        QTest::newRow("all three") << 60 << 250.0 << 100.0
                                   << QStringList({"   Note: Altitude at az 200 above limit of 60",
                                                   "   Note: Target az 200 is below limit of 250",
                                                   "   Note: Target az 200 is beyond limit of 100"});
    }
    void goToPointNotes()
    {
        QFETCH(int, limitAlt);
        QFETCH(double, azLow);
        QFETCH(double, azHigh);
        QFETCH(QStringList, notes);
        Rig r;
        r.start();
        r.loadPoints({{100, 40}, {199.6, 45.4}});
        sl::LimitTable& limits = r.w->engine().limits;
        limits.limitPoints[200].alt = limitAlt;
        limits.azLowLimit = azLow;
        limits.azHighLimit = azHigh;
        r.child<QComboBox>("Combo1")->setCurrentIndex(1);
        r.click("Command10");
        QStringList expected{QStringLiteral("Slewing to point #1")};
        expected << notes << QStringLiteral("Slewing to: Alt=45, Az=200") << QStringLiteral("Slew complete.");
        const QString s = r.status();
        const QString tail = s.mid(s.indexOf(QStringLiteral("Slewing to point #")));
        QCOMPARE(tail, expected.join(CRLF) + CRLF);
        QCOMPARE(r.text("lblMsg"), QStringLiteral("Slew complete."));
        QCOMPARE(r.boxes, QStringList());
        QCOMPARE(r.w->env().st.objTele, nullptr);  // released
    }

    void goToPointErrors_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("error");
        QTest::newRow("no colon") << "0" << "ERROR #5: Invalid procedure call or argument";
        QTest::newRow("not a row number") << "x: az=1" << "ERROR #13: Type mismatch";
        QTest::newRow("row beyond the list") << "6000: az=1" << "ERROR #9: Subscript out of range";
        QTest::newRow("azimuth beyond 360") << "1: az=400" << "ERROR #9: Subscript out of range";
        QTest::newRow("empty row") << "7: az=" << "ERROR #13: Type mismatch";
    }
    void goToPointErrors()
    {
        QFETCH(QString, entry);
        QFETCH(QString, error);
        Rig r;
        r.start();
        r.loadPoints({{100, 40}, {400, 45}});
        r.child<QComboBox>("Combo1")->setEditText(entry);
        r.click("Command10");
        QCOMPARE(r.boxes.size(), 1);
        QVERIFY2(r.boxes[0].startsWith(QStringLiteral("An error occured. Details: ") + CRLF + QStringLiteral("  ") + error + CRLF
                                       + QStringLiteral("Context: ")),
                 qPrintable(r.boxes[0]));
        QVERIFY(!r.status().contains(QStringLiteral("Slew complete.")));
        // The window stays usable: a good entry works afterwards.
        r.boxes.clear();
        r.child<QComboBox>("Combo1")->setCurrentIndex(0);
        r.click("Command10");
        QCOMPARE(r.boxes, QStringList());
        QVERIFY(r.status().endsWith(QStringLiteral("Slew complete.") + CRLF));
    }

    // Stop with nothing under way leaves no "Canceling...." on the message line, and the next run
    // is not cancelled by it.
    void stopWithoutRun()
    {
        Rig r;
        r.start();
        r.loadPoints({{100, 40}});
        r.click("Command4");
        QCOMPARE(r.text("lblMsg"), QStringLiteral("Nothing to stop: no run is under way."));
        r.click("Command2");
        QVERIFY2(r.status().contains(QStringLiteral("Mapping complete.")), qPrintable(r.status()));
    }

    void mapCur()
    {
        Rig r;
        r.start();
        r.messages.clear();  // the start's hint
        r.click("Command1");
        QCOMPARE(r.messages.first(), QStringLiteral("Mappping at current telescope location..."));
        QVERIFY2(r.status().contains(QStringLiteral(" OK - mapped point #1")), qPrintable(r.status()));
        // The message line ends with the outcome, not the camera's last exposure status.
        QCOMPARE(r.text("lblMsg"), QStringLiteral("Map Cur: the position was mapped."));
        QCOMPARE(r.boxes, QStringList());
        QCOMPARE(r.w->env().st.objCamera, nullptr);
        QVERIFY(r.journal(sl::kCsvFile).startsWith(QStringLiteral(",,,")));
    }

    // A hung device in a single command: Go to point's slew and Map Cur's exposure are aborted
    // at the limits stored for the command and reported as the command's failure; the window
    // stays usable.
    void hungDevicesInSingleCommands()
    {
        Rig r(true, QStringLiteral("slewHangEvery=1\nexposureHangEvery=1\n"));
        r.make();
        std::int64_t ms = 0;
        r.w->setMonotonicClock([&ms] { return ms += 1000; });  // a second a reading
        r.put(keys::mySlewTimeout, QStringLiteral("30"));
        r.put(keys::myExposureMargin, QStringLiteral("20"));
        r.start();
        r.loadPoints({{100, 40}});
        r.boxes.clear();

        r.click("Command10");
        QCOMPARE(r.boxes, QStringList{QStringLiteral("An error occured. Details: ") + CRLF
                                      + QStringLiteral("  ERROR #1460: The slew did not complete within 30 s; it was aborted.")
                                      + CRLF + QStringLiteral("Context: Waiting for slew to complete.")});
        QVERIFY(r.status().endsWith(QStringLiteral("Slewing error: timed out after 30 s; aborted.") + CRLF));
        QVERIFY(!r.w->commandRunning());

        r.boxes.clear();
        r.click("Command1");
        QCOMPARE(r.boxes, QStringList());
        QVERIFY2(r.status().contains(QStringLiteral("  Exposure timed out after 40 s; aborted.") + CRLF), qPrintable(r.status()));
        QVERIFY(r.status().contains(QStringLiteral("  ERROR - not mapped")));
        QVERIFY2(r.w->errorText().contains(QStringLiteral("Error taking image.") + CRLF
                                           + QStringLiteral("Error occurredWaiting for exposure to complete.") + CRLF
                                           + QStringLiteral("Details: ") + CRLF
                                           + QStringLiteral("  ERROR #1460: The exposure did not complete within 40 s "
                                                            "(10 s exposure and 10 s autodark frame + 20 s margin); it was aborted.")),
                 qPrintable(r.w->errorText()));
        QCOMPARE(r.w->env().st.objCamera, nullptr);  // the command's session was closed
    }

    // A session that cannot be set up: Map Cur and Go to point stop with "Error, cannot
    // continue."; a telescope that cannot be created is reported with the error report box and
    // nothing half-made is kept.
    void singleCommandSetupFails_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("box");
        QTest::newRow("Map Cur, camera connect") << "connectFail=camera" << "Command1" << "Error, cannot continue."
                                                 << "An error occured while trying to connect to an object: Connecting to camera.";
        QTest::newRow("Go to point, camera connect") << "connectFail=camera" << "Command10" << "Error, cannot continue."
                                                     << "An error occured while trying to connect to an object: Connecting to camera.";
        QTest::newRow("Map Cur, no telescope") << "unavailable=telescope" << "Command1" << "Mappping at current telescope location..."
                                               << "An error occured. Details: \r\n  ERROR #429";
        QTest::newRow("Go to point, no telescope") << "unavailable=telescope" << "Command10" << "Moving to a point..."
                                                   << "An error occured. Details: \r\n  ERROR #429";
    }
    void singleCommandSetupFails()
    {
        QFETCH(QString, fault);
        QFETCH(QString, command);
        QFETCH(QString, message);
        QFETCH(QString, box);
        Rig r(true, fault + u'\n');
        r.start();
        r.loadPoints({{100, 40}});
        r.boxes.clear();
        r.click(command.toLatin1().constData());
        QCOMPARE(r.text("lblMsg"), message);
        QVERIFY(!r.boxes.isEmpty());
        QVERIFY2(r.boxes.first().startsWith(box), qPrintable(r.boxes.first()));
        QVERIFY(!r.status().contains(QStringLiteral("Slewing to point")));
        QVERIFY(!r.w->commandRunning());
        if (fault.startsWith(u"unavailable"))
            QCOMPARE(r.w->env().st.objTheSky, nullptr);
    }

    // ----- a whole run from the window -------------------------------------------------

    // With STARLOOM_SCREENSHOTS set to a folder and STARLOOM_MODEL_FILE to a night's results file,
    // saves the pointing model window showing that file as model-window.png (the README's picture).
    void screenshotModelWindow()
    {
        const QString folder = qEnvironmentVariable("STARLOOM_SCREENSHOTS");
        const QString file = qEnvironmentVariable("STARLOOM_MODEL_FILE");
        if (folder.isEmpty() || file.isEmpty())
            QSKIP("STARLOOM_SCREENSHOTS or STARLOOM_MODEL_FILE not set");
        Rig r;
        r.start();
        r.trigger("tools_model");
        auto* model = r.w->findChild<sl::ui::ModelWindow*>(QStringLiteral("frmModel"));
        QVERIFY(model);
        model->showFile(file);
        QVERIFY2(model->result().ok, qPrintable(model->reportText()));
        QVERIFY(model->grab().save(folder + QStringLiteral("/model-window.png")));
    }

    // Tools > "Pointing model..." shows the fit of the run's results file and follows the run:
    // it fits again after every solved position.
    void pointingModelWindowFollowsRun()
    {
        Rig r;
        r.start();
        r.w->show();
        QList<QPair<double, double>> list;
        for (int k = 0; k < 8; ++k)
            list.append({20.0 + 45 * k, 25.0 + 7 * k});
        r.loadPoints(list);
        r.trigger("tools_model");
        auto* model = r.w->findChild<sl::ui::ModelWindow*>(QStringLiteral("frmModel"));
        QVERIFY(model && model->isVisible());
        QVERIFY2(model->reportText().startsWith(QStringLiteral("No solved position yet")), qPrintable(model->reportText()));
        QCOMPARE(model->file(), r.w->env().st.csvFolder + QStringLiteral("starloom2-model.csv"));
        const int before = model->refreshCount();

        r.click("Command2");
        QVERIFY(r.status().contains(QStringLiteral(" OK - mapped point #8")));
        QVERIFY(model->refreshCount() >= before + 8);
        QVERIFY2(model->result().ok, qPrintable(model->reportText()));
        QCOMPARE(model->result().count, 8);
        // The simulator's mount is a German equatorial one that reports its pier side.
        QVERIFY2(model->reportText().contains(QStringLiteral("German equatorial mount: 8 positions")), qPrintable(model->reportText()));
        QCOMPARE(model->findChild<QPlainTextEdit*>(QStringLiteral("txtModelReport"))->toPlainText(), model->reportText());
        QVERIFY(!model->picture(400).isNull());

        // A click on a position leaves its record out of the fit; a click on its ring puts it back.
        auto* chart = model->findChild<QWidget*>(QStringLiteral("picModel"));
        const sl::model::Residual first = model->result().residuals[0];
        QTest::mouseClick(chart, Qt::LeftButton, {}, sl::ui::modelPicturePoint(QSizeF(chart->size()), first.az, first.alt).toPoint());
        QCOMPARE(model->excludedLines().size(), size_t(1));
        QCOMPARE(model->result().count, 7);
        QVERIFY2(model->reportText().contains(QStringLiteral(": excluded")), qPrintable(model->reportText()));
        const int line = model->excludedLines()[0];
        const auto out = std::find_if(model->records().begin(), model->records().end(),
                                      [line](const sl::model::ModelRecord& rec) { return rec.line == line; });
        QVERIFY(out != model->records().end() && out->mountAz && out->mountAlt);
        QTest::mouseClick(chart, Qt::LeftButton, {}, sl::ui::modelPicturePoint(QSizeF(chart->size()), *out->mountAz, *out->mountAlt).toPoint());
        QVERIFY(model->excludedLines().empty());
        QCOMPARE(model->result().count, 8);

        // Another file of the user's choice; then back to the run's.
        const QString other = r.dir.filePath(QStringLiteral("other.csv"));
        QFile::copy(model->file(), other);
        model->setFileDialog([&](bool, const QString&) { return other; });
        model->findChild<QPushButton*>(QStringLiteral("cmdOpenModel"))->click();
        QCOMPARE(model->file(), other);
        model->findChild<QPushButton*>(QStringLiteral("cmdRunFile"))->click();
        QCOMPARE(model->file(), r.w->env().st.csvFolder + QStringLiteral("starloom2-model.csv"));
    }

    // "Run's file" after two runs into one results file: the window fits the run that just
    // ended, not both; the run box lists both runs and "All runs" fits them as one.
    void runsFileAfterTwoRuns()
    {
        Rig r;
        r.start();
        r.w->show();
        const auto runList = [&](int count, double azStart) {
            QList<QPair<double, double>> list;
            for (int k = 0; k < count; ++k)
                list.append({azStart + 50 * k, 25.0 + 6 * k});
            r.loadPoints(list);
            r.click("Command2");
            QVERIFY2(r.status().contains(QStringLiteral(" OK - mapped point #%1").arg(count)), qPrintable(r.status()));
        };
        runList(6, 20);
        r.trigger("tools_model");
        auto* model = r.w->findChild<sl::ui::ModelWindow*>(QStringLiteral("frmModel"));
        QVERIFY(model);
        QCOMPARE(model->result().count, 6);
        const QString first = model->records().back().run;
        QVERIFY(!first.isEmpty());
        // A run's name is the second of its start: the second run starts in a later one.
        QTRY_VERIFY(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")) != first);
        model->showRun(QStringLiteral("*"));  // the user looks at every run; the next run is followed all the same
        runList(5, 40);

        QCOMPARE(model->shownRun(), QString());
        QCOMPARE(model->result().count, 5);
        const QString second = model->records().back().run;
        QVERIFY(second != first);
        QVERIFY(std::all_of(model->records().begin(), model->records().end(),
                            [&](const sl::model::ModelRecord& rec) { return rec.run == second; }));
        QVERIFY2(model->reportText().contains(QStringLiteral("The file holds 2 runs; shown: the last.")), qPrintable(model->reportText()));
        auto* box = model->findChild<QComboBox*>(QStringLiteral("comboRun"));
        QCOMPARE(box->count(), 4);
        QCOMPARE(box->itemData(2).toString(), first);
        QCOMPARE(box->itemData(3).toString(), second);
        // Each run is named by its start and its positions.
        QVERIFY2(box->itemText(2).endsWith(QStringLiteral(" UTC, 6 positions")), qPrintable(box->itemText(2)));
        QVERIFY2(box->itemText(3).endsWith(QStringLiteral(" UTC, 5 positions")), qPrintable(box->itemText(3)));
        QCOMPARE(box->currentIndex(), 0);

        box->setCurrentIndex(1);
        emit box->activated(1);  // "All runs"
        QCOMPARE(model->result().count, 11);
        box->setCurrentIndex(2);
        emit box->activated(2);  // the first run by name
        QCOMPARE(model->result().count, 6);
        model->findChild<QPushButton*>(QStringLiteral("cmdRunFile"))->click();
        QCOMPARE(model->shownRun(), QString());
        QCOMPARE(model->result().count, 5);
        QCOMPARE(model->records().back().run, second);
    }

    void wholeRunAndSaveUnmapped()
    {
        Rig r;
        r.start();
        r.w->show();
        QList<QPair<double, double>> list;
        for (int k = 0; k < 6; ++k)
            list.append({70.0 + 40 * k, 35.0 + 5 * k});
        r.loadPoints(list);
        QCOMPARE(r.text("lblMsg"), QStringLiteral("Input file loaded and active."));
        QCOMPARE(r.child<QComboBox>("Combo1")->count(), 6);
        QCOMPARE(r.text("Combo1"), QStringLiteral("0: az= 70, alt=35"));

        r.click("Command2");
        const QString s = r.status();
        QVERIFY2(s.startsWith(QStringLiteral("Start: ")), qPrintable(s));
        QVERIFY(s.contains(QStringLiteral("Cancel time is set at 0600") + CRLF));
        for (int k = 1; k <= 6; ++k)
            QVERIFY2(s.contains(QStringLiteral(" OK - mapped point #%1").arg(k)), qPrintable(s));
        QVERIFY(s.contains(QStringLiteral("End mapping pass 1.") + CRLF + QStringLiteral("Mapped 6 points.")));
        QVERIFY(s.contains(QStringLiteral("Mapping complete.") + CRLF + QStringLiteral("End: ")));
        QCOMPARE(r.w->errorText(), QString());
        QCOMPARE(r.text("Label2"), QStringLiteral("Status: Pass #3, 6 points mapped"));
        QCOMPARE(r.w->windowTitle(), QStringLiteral("Pt 6 - Starloom II"));
        QVERIFY(r.enabled("Command2"));
        QCOMPARE(r.boxes, QStringList());

        // The log holds what the pane showed; the CSV one record per position.
        QVERIFY(r.journal(sl::kLogFile).endsWith(s));
        const QStringList csv = r.journal(sl::kCsvFile).split(CRLF, Qt::SkipEmptyParts);
        QCOMPARE(csv.size(), 6);
        for (const QString& record : csv)
            QVERIFY2(record.endsWith(QStringLiteral(",True")) && record.count(u',') == 8, qPrintable(record));
        QVERIFY(r.journal(sl::kUnmappedFile).startsWith(QStringLiteral("mapNum,Alt,Az,imgNumber,numStars,northAngle,RA,Dec,isMapped")));

        // Every row is done: the unmapped points file is empty.
        const QString saved = r.dir.filePath(QStringLiteral("out/unmapped.dat"));
        QDir().mkpath(QFileInfo(saved).path());
        sl::FileDialogSetup asked;
        r.w->setSaveDialog([&](const sl::FileDialogSetup& setup) {
            asked = setup;
            return std::optional<QString>(saved);
        });
        r.trigger("file_save_unmapped");
        QCOMPARE(asked.title, QStringLiteral("Select output folder for unmapped points file"));
        QCOMPARE(asked.fileName, QStringLiteral("StarloomII_unmapped.dat"));
        QCOMPARE(asked.folder, r.w->env().st.unmappedFolder);
        QCOMPARE(asked.filter, MainWindow::kFileFilter);
        QVERIFY(QFile::exists(saved));
        QCOMPARE(QFileInfo(saved).size(), 0);
        QCOMPARE(r.w->env().st.pointsFile, saved);
        QCOMPARE(r.boxes, QStringList());
    }

    // Enter and Esc while a drop-down list is open belong to the list (choose, close): they
    // never reach GO (the default button) or Stop (the cancel button). Real key events go to the
    // shown popup.
    void keysInOpenList_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("duringRun");
        QTest::newRow("Enter in the go-to list") << "Combo1" << int(Qt::Key_Return) << false;
        QTest::newRow("keypad Enter in the go-to list") << "Combo1" << int(Qt::Key_Enter) << false;
        QTest::newRow("Enter in the bin mode list") << "comboBin" << int(Qt::Key_Return) << false;
        QTest::newRow("Esc in the bin mode list during a run") << "comboBin" << int(Qt::Key_Escape) << true;
        QTest::newRow("Esc in the go-to list during a run") << "Combo1" << int(Qt::Key_Escape) << true;
    }
    void keysInOpenList()
    {
        QFETCH(QString, list);
        QFETCH(int, key);
        QFETCH(bool, duringRun);
        Rig r;
        r.start();
        r.w->show();
        r.w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(r.w.get()));
        QList<QPair<double, double>> points;
        for (int k = 0; k < 12; ++k)
            points.append({40.0 + 25 * k, 40.0});
        r.loadPoints(points);
        auto* combo = r.child<QComboBox>(list.toLatin1().constData());

        // Opens the list, moves down one entry and presses the key on the popup.
        bool pressed = false;
        bool popupClosed = false;
        int highlighted = -1;
        auto press = [&] {
            combo->setFocus();
            combo->showPopup();
            QWidget* popup = combo->view();
            QTRY_VERIFY(popup->isVisible());
            QCOMPARE(QApplication::activePopupWidget(), popup->window());
            QTest::keyClick(popup, Qt::Key_Down);
            highlighted = combo->view()->currentIndex().row();
            QTest::keyClick(popup, Qt::Key(key));
            popupClosed = !popup->isVisible();
            pressed = true;
        };
        if (duringRun) {
            int seen = 0;
            r.onMessage = [&](const QString& t) {
                if (t == QStringLiteral("Slewing...") && ++seen == 2)
                    press();
            };
            r.click("Command2");
            QVERIFY(pressed);
            QVERIFY(popupClosed);
            const QString s = r.status();
            QVERIFY2(!s.contains(QStringLiteral("Mapping cancelled.")), qPrintable(s));
            QVERIFY2(s.contains(QStringLiteral("Mapping complete.")), qPrintable(s));
        } else {
            press();
            QVERIFY(popupClosed);
            QCOMPARE(r.status(), QString());  // no run started
            QCOMPARE(combo->currentIndex(), highlighted);  // the list took the key: entry chosen
        }
    }

    // The sky view opens beside the main window (level with its top, inside the screen), not at
    // the screen's corner.
    void skyViewOpensBeside()
    {
        Rig r;
        r.start();
        r.w->move(24, 48);
        r.w->show();
        QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
        r.trigger("tools_skyview");
        auto* sky = r.w->findChild<QWidget*>(QStringLiteral("frmSkyView"));
        QVERIFY(sky && sky->isVisible());
        const QRect me = r.w->frameGeometry();
        const QRect it = sky->frameGeometry();
        const QRect room = r.w->screen()->availableGeometry();
        QCOMPARE(it.top(), me.top());
        if (room.right() - me.right() >= it.width() + 8)
            QCOMPARE(it.left(), me.right() + 9);  // room on the right: right beside it
        else if (me.left() - room.left() >= it.width() + 8)
            QCOMPARE(it.right(), me.left() - 9);  // else on the left
        else  // else as far right as the screen allows (the offscreen screen is 800 wide)
            QCOMPARE(it.left(), std::max(room.left(), room.right() + 1 - it.width()));
        // A second opening keeps the place the user gave it.
        sky->hide();
        sky->move(100, 100);
        r.trigger("tools_skyview");
        QCOMPARE(sky->pos(), QPoint(100, 100));
    }

    // The sky view shows the run under way: a second run over a list made again with the same
    // lines starts from that list (not from the first run's outcomes), and saving the unmapped
    // points to a file does not make that file the view's list.
    void skyViewFollowsTheRunsList()
    {
        Rig r;
        r.start();
        const QList<QPair<double, double>> list{{100, 40}, {140, 50}, {180, 60}, {220, 50}};
        r.loadPoints(list);
        r.trigger("tools_skyview");
        auto* sky = r.w->findChild<sl::ui::SkyView*>(QStringLiteral("frmSkyView"));
        QVERIFY(sky);
        r.click("Command2");
        QVERIFY2(sky->progressText().startsWith(QStringLiteral("Run ended after pass 3: 4 of 4 reachable positions mapped")),
                 qPrintable(sky->progressText()));

        r.loadPoints(list);  // the same lines, every row pending again
        QVERIFY(sky->progressText().startsWith(QStringLiteral("4 positions in the list, 0 of 4")));
        QString during;
        r.onMessage = [&](const QString& t) {
            if (t == u"Slewing..." && during.isEmpty()) {
                during = sky->progressText();
                r.click("Command4");
            }
        };
        r.click("Command2");
        QVERIFY2(during.startsWith(QStringLiteral("Pass 1 of 3, 0 of 4 reachable positions mapped")), qPrintable(during));
        QVERIFY2(sky->progressText().startsWith(QStringLiteral("Run stopped in pass 1: 0 of 4 reachable positions mapped")),
                 qPrintable(sky->progressText()));

        const QString saved = r.dir.filePath(QStringLiteral("unmapped-after-fail.dat"));
        r.w->setSaveDialog([&](const sl::FileDialogSetup&) { return std::optional<QString>(saved); });
        r.trigger("file_save_unmapped");
        sky->refresh();
        QCOMPARE(sky->model().title, QStringLiteral("Sky view: points.dat"));
        QCOMPARE(sky->model().positions.size(), size_t(4));
        QCOMPARE(sky->windowTitle(), QStringLiteral("Sky view - Starloom II"));
    }

    // The time left comes from the positions' own durations: a 45 s pause and 30 s of rain in the
    // simulator (time scale 0, a clock that moves 8 s per position) leave it at 8 s a position,
    // and the view says "paused" and "waiting: rain" while the run waits.
    void skyViewTimeLeftAcrossWaits()
    {
        Rig r(true, QStringLiteral("unsafeAt=60\nunsafeFor=30\n"));
        r.start();
        QDateTime t(QDate(2024, 1, 14), QTime(21, 0));
        r.w->setClock([&] { return t; });
        QList<QPair<double, double>> list;
        for (int k = 0; k < 8; ++k)
            list.append({60.0 + 25 * k, 35.0 + (k % 3) * 10});
        r.loadPoints(list);
        r.w->env().live.passes = QStringLiteral("1");
        r.w->env().live.safeFor = QStringLiteral("0");

        // Heard before the sky view: each position's work takes 8 s, the rain 30 s.
        struct Clock : sl::RunObserver {
            QDateTime& t;
            explicit Clock(QDateTime& c) : t(c) {}
            void positionOutcome(int, sl::PositionOutcome) override { t = t.addSecs(8); }
            void safetyChanged(bool safe, const QString&) override
            {
                if (safe)
                    t = t.addSecs(30);
            }
        } clock(t);
        sl::attachObserver(r.w->env().st, &clock);
        r.trigger("tools_skyview");
        auto* sky = r.w->findChild<sl::ui::SkyView*>(QStringLiteral("frmSkyView"));
        QVERIFY(sky);

        int slews = 0;
        QString paused, waiting, expectedLeft;
        r.onMessage = [&](const QString& m) {
            if (m == u"Slewing..." && ++slews == 1)
                r.click("cmdPause");  // the run pauses after the first position
            if (m.startsWith(QStringLiteral("Paused;")) && paused.isEmpty()) {
                t = t.addSecs(45);
                sky->refresh();
                paused = sky->progressText();
                expectedLeft = QStringLiteral("about ") + sl::ui::durationText(8.0 * sky->attemptsAhead()) + QStringLiteral(" left");
                r.click("cmdPause");  // Resume
            }
            if (m.startsWith(QStringLiteral("Unsafe for ")) && waiting.isEmpty()) {
                sky->refresh();
                waiting = sky->progressText();
            }
        };
        r.click("Command2");
        sl::detachObserver(r.w->env().st, &clock);
        QVERIFY2(paused.endsWith(QStringLiteral("; paused")), qPrintable(paused));
        QVERIFY2(paused.contains(expectedLeft), qPrintable(paused + QStringLiteral(" / ") + expectedLeft));
        QVERIFY2(waiting.contains(QStringLiteral("; waiting: rain since ")), qPrintable(waiting));
        QVERIFY2(r.status().contains(QStringLiteral("Unsafe: rain")), qPrintable(r.status()));
        QCOMPARE(sky->secondsPerPosition(), std::optional<double>(8.0));
    }

    void saveUnmapped()
    {
        Rig r;
        r.start();
        r.loadPoints({{100, 40}, {140, 50}});
        // Cancelled: silent.
        r.w->setSaveDialog([](const sl::FileDialogSetup&) { return std::optional<QString>(); });
        r.trigger("file_save_unmapped");
        QCOMPARE(r.boxes, QStringList());
        // Pending rows are written with CR LF.
        const QString ok = r.dir.filePath(QStringLiteral("pending.dat"));
        r.w->setSaveDialog([&](const sl::FileDialogSetup&) { return std::optional<QString>(ok); });
        r.trigger("file_save_unmapped");
        QCOMPARE(fileText(ok), sl::makePointLine(1, 100, 40) + CRLF + sl::makePointLine(2, 140, 50) + CRLF);
        // A folder that does not exist: the save's own box.
        const QString bad = r.dir.filePath(QStringLiteral("missing/x.dat"));
        r.w->setSaveDialog([&](const sl::FileDialogSetup&) { return std::optional<QString>(bad); });
        r.trigger("file_save_unmapped");
        QCOMPARE(r.boxes.size(), 1);
        QVERIFY2(r.boxes[0].startsWith(QStringLiteral("An error occured while trying to save to file ") + bad + u'.' + CRLF
                                       + QStringLiteral("Extracting path.") + CRLF),
                 qPrintable(r.boxes[0]));
    }

    void otherWindowsMessages_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");
        QTest::newRow("settings") << "options_defaults" << "Defaults have been saved.";
        QTest::newRow("points") << "tools_points" << "Points list created and active.";
        QTest::newRow("limits") << "tools_limits" << "Limits have been set.";
        QTest::newRow("pec") << "tools_pec" << "";
    }
    void otherWindowsMessages()
    {
        QFETCH(QString, action);
        QFETCH(QString, message);
        Rig r;
        r.start();
        r.w->show();
        r.w->setMessage(QStringLiteral("before"));
        bool wasModal = false;
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            if (QWidget* m = QApplication::activeModalWidget()) {
                wasModal = m != r.w.get();
                m->close();
            }
        });
        closer.start(10);
        r.trigger(action.toLatin1().constData());
        QVERIFY(wasModal);
        QCOMPARE(r.text("lblMsg"), message);
    }

    // A backend that could not be made: the window opens, and each command fails with its own
    // message instead of crashing.
    void backendUnavailable()
    {
        Rig r(false);
        r.make(QStringLiteral("Unknown automation backend 'x'"));
        r.start();
        QCOMPARE(r.boxes.size(), 1);
        QVERIFY(r.boxes[0].startsWith(QStringLiteral("Error loading camera filter list.")));
        QVERIFY(r.boxes[0].contains(QStringLiteral("Error #429 - ActiveX component can't create object: Unknown automation backend 'x'")));
        // Once the box is gone the message line still says it.
        QVERIFY2(r.text("lblMsg").startsWith(QStringLiteral("The camera could not be reached at start-up (Error #429 - ")),
                 qPrintable(r.text("lblMsg")));
        r.boxes.clear();
        r.loadPoints({{100, 40}});
        r.click("Command2");
        QCOMPARE(r.boxes.size(), 1);
        QVERIFY(r.boxes[0].contains(QStringLiteral("ERROR #429")));
        QVERIFY(r.enabled("Command2"));
        r.boxes.clear();
        r.click("Command1");
        QCOMPARE(r.boxes.size(), 1);
        QVERIFY(r.boxes[0].contains(QStringLiteral("ERROR #429")));
        QVERIFY(!r.w->commandRunning());
    }

    // The picture of the window during a run for the README: taken only when asked for.
    void screenshot()
    {
        const QString out = qEnvironmentVariable("STARLOOM_SCREENSHOT");
        if (out.isEmpty())
            QSKIP("set STARLOOM_SCREENSHOT to a PNG path to take the screenshot");
        Rig r(true, QStringLiteral("solveFailEvery=4\n"));
        r.start();
        r.w->show();
        QList<QPair<double, double>> list;
        for (int k = 0; k < 30; ++k)
            list.append({60.0 + 8 * k, 30.0 + (k % 5) * 8});
        r.loadPoints(list);
        r.w->env().live.maxErrors = QStringLiteral("20");
        int slews = 0;
        r.onMessage = [&](const QString& t) {
            if (t == u"Slewing..." && ++slews == 12)
                QTimer::singleShot(0, r.w.get(), [&] {
                    r.w->grab().save(out);
                    r.click("Command4");
                });
        };
        r.click("Command2");
        QVERIFY(QFile::exists(out));
    }

    // The window waiting on unsafe weather: the status pane says when and why, the message line
    // counts the time; Stop ends the wait. The README's picture when STARLOOM_SCREENSHOT_UNSAFE
    // names a PNG path.
    void waitsOnUnsafeWeather()
    {
        Rig r(true, QStringLiteral("dome=true\nunsafeAt=200\nunsafeFor=100000000\n"));
        r.start();
        r.w->show();
        QList<QPair<double, double>> list;
        for (int k = 0; k < 12; ++k)
            list.append({60.0 + 20 * k, 30.0 + (k % 4) * 10});
        r.loadPoints(list);
        const QString out = qEnvironmentVariable("STARLOOM_SCREENSHOT_UNSAFE");
        bool stopped = false;
        r.onMessage = [&](const QString& t) {
            if (t.startsWith(QStringLiteral("Unsafe for ")) && !stopped) {
                stopped = true;
                QTimer::singleShot(0, r.w.get(), [&] {
                    if (!out.isEmpty())
                        r.w->grab().save(out);
                    r.click("Command4");
                });
            }
        };
        r.click("Command2");
        QVERIFY(stopped);
        const QString status = r.status();
        QVERIFY2(status.contains(QStringLiteral("Unsafe: rain (")), qPrintable(status));
        QVERIFY(status.contains(QStringLiteral("Mapping cancelled.")));
        QVERIFY(r.enabled("Command2"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
