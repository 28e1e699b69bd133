#pragma once
// frmStart, "Starloom II - Velmont Software": the program's main window. It holds the run's
// inputs (Exposure and Bin mode), the run commands (GO, Pause/Resume, Stop, Exit), the single
// commands Map Cur and Go to point, the status and error panes, the message line and the menus
// that open the other windows. It is the engine's RunView: everything a run reports lands here,
// and every wait of a run yields to this window's event loop.
//
// The window owns the engine's data for the whole program run (run state, live settings,
// journal, point list, limit table) and reaches the automation backend it was given.
//
// Controls carry their names as objectName ("Command2", "txtStatus", "VScroll1" ...), at their
// pixel places (96 dots per inch) in the area below the menu bar.
#include <QDateTime>
#include <QMainWindow>
#include <QScrollBar>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "engine/engine.h"
#include "core/env.h"
#include "limits/limittable.h"
#include "points/pointsfile.h"
#include "points/pointlist.h"

class QAction;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace sl::ui {

class LimitsWindow;
class PecWindow;
class PointsDialog;
class SettingsDialog;
class SkyView;
class ModelWindow;
class EquipmentDialog;

// VScroll1: the exposure scroll bar, whole seconds from 1 (bottom end) to 300 (top end); the up
// arrow, the Up key and the wheel turned up raise the value. Inside, the bar runs from -300 to
// -1 so that the toolkit's own directions give exactly that.
class ExposureScrollBar : public QScrollBar {
    Q_OBJECT
public:
    static constexpr int kMin = 1;
    static constexpr int kMax = 300;
    explicit ExposureScrollBar(QWidget* parent = nullptr);
    int exposure() const { return -value(); }
    // Moves the bar; a value outside 1 to 300 goes to the nearer end.
    void setExposure(int seconds);
signals:
    void exposureChanged(int seconds);
};

class MainWindow : public QMainWindow, public RunView {
    Q_OBJECT
public:
    // factory: the automation backend. Without one (it could not be made) every command that
    // needs the planetarium or the camera fails with 429 "ActiveX component can't create object"
    // and its usual message; backendProblem then says why.
    MainWindow(SettingsStore& store, std::shared_ptr<automation::Factory> factory, QWidget* parent = nullptr,
               const QString& backendProblem = QString());
    ~MainWindow() override;

    // The load reaction: runs once, before the window is first shown (showing the window runs
    // it when nobody did). Tests install their hooks first.
    void load();

    // The heading (lblSky) names the backend in use ("Starloom II - INDI host:7624"); empty,
    // the default, keeps the planetarium version's heading.
    void setBackendHeading(const QString& text);

    // A notice of the settings store (a file that cannot be read or written, lines skipped).
    // Notices met during the load reaction join start-up's own problems in its one box; later
    // ones get a box each.
    void settingsProblem(const QString& text);

    Env& env() { return holder_.env(); }
    Engine& engine() { return engine_; }
    bool commandRunning() const { return busy_ != Busy::None; }

    // --- RunView -------------------------------------------------------------------------
    void appendStatus(const QString& text) override;
    void clearStatus() override;
    void replaceStatus(const QString& text) override;
    void appendErrors(const QString& text) override;
    void clearErrors() override;
    void setMessage(const QString& text) override;
    void setStatusHeading(const QString& text) override;
    void setErrorHeading(const QString& text) override;
    void setCaption(const QString& text) override;
    void setGoEnabled(bool on) override;
    void setRunButtonsEnabled(bool on) override;
    void messageBox(const QString& text) override;
    void yield() override;
    void idle() override;
    void startSettleTimer(int milliseconds) override;
    void stopSettleTimer() override;
    QDateTime now() const override;
    std::int64_t monotonicMs() const override;

    // The panes' texts with the system's CR LF line ends.
    QString statusText() const;
    QString errorText() const;

    // --- Seams for tests and hosts -------------------------------------------------------
    // Every message box of the window (and of the engine through it) goes through here. The
    // default shows a modal box with an OK button.
    using MessageHook = std::function<void(const QString& text)>;
    void setMessageHook(MessageHook hook);
    // Told of every text the message line receives, in order (the line itself only keeps the
    // last).
    using MessageObserver = std::function<void(const QString& text)>;
    void setMessageObserver(MessageObserver observer) { messageObserver_ = std::move(observer); }
    // The open and save dialogs (CommonDialog1): the chosen path, or no value when cancelled.
    // The defaults are the platform's file dialogs.
    using FileDialog = std::function<std::optional<QString>(const FileDialogSetup& setup)>;
    void setOpenDialog(FileDialog dialog) { openDialog_ = std::move(dialog); }
    void setSaveDialog(FileDialog dialog) { saveDialog_ = std::move(dialog); }
    // The clock of the run (cancel time, stamps). The default is the system clock.
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    // The monotonic clock of the guard against hung devices. The default is the system's.
    void setMonotonicClock(std::function<std::int64_t()> clock) { monotonic_ = std::move(clock); }

    // The designed filter of the file dialogs, and its form for the toolkit's dialogs.
    static const QString kFileFilter;
    static QString toolkitFilter(const QString& filter);

public slots:
    void goClicked();        // Command2 "GO"
    void pauseClicked();     // cmdPause "Pause" / "Resume"
    void stopClicked();      // Command4 "Stop"
    void exitClicked();      // Command3 "Exit"
    void fileExit();         // File > "Exit"
    void mapCurClicked();    // Command1 "Map Cur"
    void goToPointClicked(); // Command10 "Go to point"
    void fileInput();        // File > "Select input file"
    void fileSaveUnmapped(); // File > "Save unmapped points to file"
    void editCopy();         // Edit > "Copy"
    void setDefaults();      // Options > "Set Defaults"
    void equipment();        // Options > "Equipment..."
    void makePointsList();   // Tools > "Make points list"
    void setLimits();        // Tools > "Set Limits"
    void pecUtility();       // Tools > "Paramount PEC Utility"
    void showSkyView();      // Tools > "Sky view" (not modal)
    void showModelWindow();  // Tools > "Pointing model..." (not modal)

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Busy { None, Run, MapCur, GoToPoint };
    class GoToCombo;
    class Loader;

    void build();
    void buildMenus();
    void exposureEdited(const QString& text);
    void exposureBarMoved(int seconds);
    void settleTick();
    bool refuseWhileBusy();
    bool openSession();
    void closeSession();
    void commandFailed(const Error& e);
    void closeOtherWindows();
    void showTitle(const QString& planetariumTitle);
    // Moves the window (not yet shown) beside this one, inside the screen.
    void placeBeside(QWidget* other) const;
    void appendTo(QPlainTextEdit* pane, const QString& text);
    QString paneText(const QPlainTextEdit* pane) const;

    std::shared_ptr<automation::Factory> factory_;
    EnvHolder holder_;
    PointList points_;
    LimitTable limits_;
    Engine engine_;
    QString backendProblem_;

    // Controls
    QLabel* lblSky_ = nullptr;
    QLabel* lblVersion_ = nullptr;
    QFrame* line1_ = nullptr;
    QLineEdit* text5_ = nullptr;            // Exposure
    ExposureScrollBar* vscroll1_ = nullptr;
    QComboBox* comboBin_ = nullptr;
    QPushButton* command10_ = nullptr;      // Go to point
    QComboBox* combo1_ = nullptr;           // go-to list
    QPushButton* command1_ = nullptr;       // Map Cur
    QLabel* label2_ = nullptr;              // Status heading
    QLabel* label3_ = nullptr;              // Errors heading
    QPlainTextEdit* txtStatus_ = nullptr;
    QPlainTextEdit* txtErrors_ = nullptr;
    QPushButton* command2_ = nullptr;       // GO
    QPushButton* cmdPause_ = nullptr;
    QPushButton* command4_ = nullptr;       // Stop
    QPushButton* command3_ = nullptr;       // Exit
    QLabel* lblMsg_ = nullptr;
    QTimer* timerSettle_ = nullptr;
    QTimer* wake_ = nullptr;                // bounds the wait of idle()

    std::unique_ptr<GoToCombo> goTo_;
    std::unique_ptr<Loader> loader_;
    LimitsWindow* limitsWindow_ = nullptr;
    PecWindow* pecWindow_ = nullptr;
    SettingsDialog* settingsWindow_ = nullptr;  // made at start-up, hidden until shown
    PointsDialog* pointsWindow_ = nullptr;
    SkyView* skyView_ = nullptr;
    ModelWindow* modelWindow_ = nullptr;
    EquipmentDialog* equipmentWindow_ = nullptr;
    QString backendHeading_;
    // The list the runs work on, as the sky view names it: the file it was loaded from or the
    // list the points dialog made, and its rows (0 to listRows_ - 1); -1 before any.
    QString filterProblem_;  // why the start-up's filter list could not be read; empty when it was
    QString listName_;
    int listRows_ = -1;
    bool loadEnabledButtons_ = false;  // the last load enabled the run buttons (it succeeded)
    void listChanged(const QString& name, int rows);

    Busy busy_ = Busy::None;
    bool loaded_ = false;
    bool loading_ = false;
    QStringList loadNotices_;  // settings notices met during the load reaction
    bool shutDown_ = false;
    bool movingBarFromBox_ = false;

    MessageHook message_;
    MessageObserver messageObserver_;
    FileDialog openDialog_;
    FileDialog saveDialog_;
    std::function<QDateTime()> clock_;
    std::function<std::int64_t()> monotonic_;
};

} // namespace sl::ui
