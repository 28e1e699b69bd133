#pragma once
// frmPoints, "Make a list of points": takes a density factor, altitude and azimuth limits and
// the generator's two options, checks them, has the generator fill the point list, shows the
// lines made, saves them as a points file, and remembers its values (section "resume") after a
// successful Make List. The main window's "Make points list" opens it modally (exec()); every
// opening reads the stored values afresh and starts with an empty listing.
//
// Beside the generator, "Plan for model..." makes a list planned for the pointing model: a small
// dialog (frmPlan) asks for the mount, the number of positions, the coverage and the latitude,
// and the list is planned out of the usable sky of the stored horizon limits and the altitude
// limits shown; its listing shows each position's predicted contribution.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "core/env.h"
#include "limits/limittable.h"
#include "points/generator.h"
#include "points/pointsfile.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace sl::ui {

class PointsDialog : public QDialog, private GeneratorHost {
    Q_OBJECT
public:
    // list: the program's point list; limits: the horizon limits (the generator reads the
    // meridian clearance and turns the limits on); goTo: the main window's go-to list.
    PointsDialog(Env& env, PointList& list, LimitTable& limits, GoToList& goTo, QWidget* parent = nullptr);

    // Reads the stored values into the fields, empties the listing and disables "Save to file".
    // Runs at every opening.
    void load();

    // Every message box of the dialog goes through here (the generator's own error box goes
    // through env.view). The default shows a modal box with an OK button.
    using MessageHook = std::function<void(const QString& text)>;
    void setMessageHook(MessageHook hook) { message_ = std::move(hook); }

    // The save dialog of "Save to file": the chosen path, or no value when the user cancels.
    // May throw sl::Error when the dialog itself fails. The default is the platform's dialog.
    using SaveDialog = std::function<std::optional<QString>(const FileDialogSetup& setup)>;
    void setSaveDialog(SaveDialog dialog) { saveDialog_ = std::move(dialog); }

    // Enables "GO", "Stop" and "Go to point" on the main window after a list is made. The
    // default is env.view.setRunButtonsEnabled.
    using RunButtonsHook = std::function<void(bool on)>;
    void setRunButtonsHook(RunButtonsHook hook) { runButtons_ = std::move(hook); }

    bool generating() const { return generating_; }
    // Since this opening: whether a list was made, its rows, and the file it was saved to
    // (empty when not saved).
    bool madeList() const { return madeRows_ > 0; }
    int madeRows() const { return madeRows_; }
    QString savedPath() const { return savedPath_; }

public slots:
    void makeList();    // cmdMakeList "Make List"
    void saveToFile();  // Command2 "Save to file"
    void planList();    // cmdPlanModel "Plan for model..."

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;  // Esc presses "Done", and only while it is enabled
    void closeEvent(QCloseEvent* event) override;

private:
    // GeneratorHost: the listing box, the yield, the go-to list and the limits.
    void clearListing() override;
    void appendListing(const QString& text) override;
    void listingToEnd() override;
    void yield() override;
    GoToList& goToList() override { return goTo_; }
    void activateLimits() override;

    void buildPlanDialog();
    void noteListMade();
    bool checkValues();
    void storeValues();
    void showMessage(const QString& text);

    Env& env_;
    PointList& list_;
    LimitTable& limits_;
    GoToList& goTo_;
    bool generating_ = false;
    int madeRows_ = 0;
    QString savedPath_;

    QLineEdit* density_ = nullptr;     // txtDensity
    QLineEdit* initRadius_ = nullptr;  // txtInitRadius
    QCheckBox* init_ = nullptr;        // chkInit
    QCheckBox* eastFirst_ = nullptr;   // chkEastFirst
    QLineEdit* lowAlt_ = nullptr;      // txtLowALT
    QLineEdit* lowAz_ = nullptr;       // txtLowAZ
    QLineEdit* highAlt_ = nullptr;     // txtHighALT
    QLineEdit* highAz_ = nullptr;      // txtHighAZ
    QPlainTextEdit* listing_ = nullptr;  // txtPoints
    QPushButton* makeList_ = nullptr;  // cmdMakeList
    QPushButton* save_ = nullptr;      // Command2
    QPushButton* done_ = nullptr;      // Command1
    QPushButton* plan_ = nullptr;      // cmdPlanModel

    // frmPlan, "Plan for the pointing model"
    QDialog* planDialog_ = nullptr;
    QComboBox* planMount_ = nullptr;     // comboMount
    QLineEdit* planCount_ = nullptr;     // txtCount
    QLineEdit* planCoverage_ = nullptr;  // txtCoverage
    QLineEdit* planLatitude_ = nullptr;  // txtLatitude

    MessageHook message_;
    SaveDialog saveDialog_;
    RunButtonsHook runButtons_;
};

} // namespace sl::ui
