#pragma once
// frmSettings, "Starloom II Settings": where the user edits the run settings. It is created
// hidden at start-up and lives until shut-down; the main window's "Set Defaults" shows it
// modally (exec()). Its controls show and edit the live settings model (env.live): every edit
// reaches the model at once, because the engine reads the model at its moment of use, also
// after Cancel. Done checks nine fields and then the two limits of the guard against hung
// devices (read from the store at each run's start), stores the settings and copies the star
// and north angle checks into the run state; Cancel only hides the dialog.
#include <QDialog>
#include <QString>
#include <functional>

#include "core/env.h"
#include "settings/keys.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace sl::ui {

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(Env& env, QWidget* parent = nullptr);

    // The designed contents of the dialog's controls, before start-up restores the stored
    // settings over them.
    static void applyDesignedValues(LiveSettings& live);

    // Shows the model in the controls: after start-up has restored it, or after another
    // window wrote into it (the limits editor writes the clearance). Setting the "Confirm on"
    // box runs its click reaction, so confirmMode follows the box; the version 6 menu entry is
    // checked exactly when skyVersion is not "5".
    void refreshFromModel();

    // `text` when it is a number within [low, high] (a whole number when wholeOnly), else the
    // empty text after one message box naming the field.
    QString checkValue(const QString& text, const QString& name, double low, double high, bool wholeOnly);
    // Why a cancel time text is no time of day (four digits hhmm, 0000 to 2359); empty when it is one.
    static QString cancelTimeProblem(const QString& text);

    // Every message box of the dialog goes through here. The default shows a modal box with an
    // OK button; tests install their own to read the text.
    using MessageHook = std::function<void(const QString& text)>;
    void setMessageHook(MessageHook hook) { message_ = std::move(hook); }

    // The folder chooser of the three folder commands: returns the chosen folder, or the empty
    // text when the user cancelled. The default is the platform's folder dialog.
    using FolderChooser = std::function<QString(const QString& title, const QString& startFolder)>;
    void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

    // The main window's title label: receives "Starloom II - TheSky version " + the version
    // whenever "Use TheSky version 6" changes it.
    using TitleHook = std::function<void(const QString& text)>;
    void setTitleHook(TitleHook hook) { title_ = std::move(hook); }

public slots:
    void doneClicked();          // Command2 "Done"
    void cancelClicked();        // Command3 "Cancel"
    void getImageScale();        // Command7 "Get"
    void confirmClicked();       // chkVideo click
    void toggleSkyVersion();     // File > "Use TheSky version 6"
    void setLogFolder();         // File > "Set folder for log file"
    void setCsvFolder();         // File > "Set folder for .CSV file"
    void setUnmappedFolder();    // File > "Set folder for unmapped log file"

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;  // Escape presses Cancel

private:
    void build();
    void wireModel();
    bool validate();
    void normalizeNumbers();
    QList<QLineEdit*> numberBoxes() const;
    void store();
    void chooseFolder(QString RunState::*folder, const keys::Key& key, const QString& title);
    void showMessage(const QString& text);

    Env& env_;
    bool refreshing_ = false;

    QLineEdit* northAngle_ = nullptr;       // txtNorthAngle
    QCheckBox* naActive_ = nullptr;         // chkNAActive
    QLineEdit* northAngleLimit_ = nullptr;  // txtNorthAngleLimit
    QLineEdit* numStars_ = nullptr;         // txtNumStars
    QCheckBox* numStarsActive_ = nullptr;   // chkNumStarsActive
    QLineEdit* maxStars_ = nullptr;         // txtMaxStars
    QCheckBox* maxStarsActive_ = nullptr;   // chkMaxStarsActive
    QLineEdit* passes_ = nullptr;           // Text7
    QCheckBox* st6Resize_ = nullptr;        // ST6Resize
    QLineEdit* maxErrors_ = nullptr;        // Text4
    QLineEdit* settleTime_ = nullptr;       // txtSettleTime
    QCheckBox* video_ = nullptr;            // chkVideo
    QLineEdit* imageScale_ = nullptr;       // txtImageScale
    QLineEdit* clearance_ = nullptr;        // txtMeridianClearance
    QComboBox* filters_ = nullptr;          // comboFilters
    QLineEdit* cancelTime_ = nullptr;       // txtCancelTime
    QLineEdit* slewTimeout_ = nullptr;      // txtSlewTimeout
    QLineEdit* exposureMargin_ = nullptr;   // txtExposureMargin
    QCheckBox* modelKnown_ = nullptr;       // chkModelKnown
    QLineEdit* modelKnownArcsec_ = nullptr; // txtModelKnown
    QLineEdit* safeFor_ = nullptr;          // txtSafeFor
    QCheckBox* parkWhenUnsafe_ = nullptr;   // chkParkWhenUnsafe
    QRadioButton* optHalf_ = nullptr;
    QRadioButton* optQtr_ = nullptr;
    QRadioButton* optCust_ = nullptr;
    QCheckBox* allowSubFrames_ = nullptr;   // chkAllowSubFrames
    QCheckBox* autoDark_ = nullptr;         // chkAutoDark
    QAction* version6_ = nullptr;           // File > "Use TheSky version 6"

    MessageHook message_;
    FolderChooser chooseFolder_;
    TitleHook title_;
};

} // namespace sl::ui
