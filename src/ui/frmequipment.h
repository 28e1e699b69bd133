#pragma once
// frmEquipment, "Equipment": where the user chooses the automation backend (the simulated
// observatory, an INDI server's devices on Linux, TheSky and CCDSoft through COM on Windows) and,
// for INDI, the server and the device of each role. "Connect" lists the server's devices by what
// they are, with their states; "Test" connects the mount and camera, reads the mount's place,
// takes a one-second image and solves it, and offers the image scale found for the settings'
// "Image Scale". Done stores the choice (used from the next start; a command-line option still
// overrides it) and the [INDI] keys; Cancel stores nothing. Connect and Test run on the event
// loop: the dialog stays live, and Cancel or closing it stops them.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "core/env.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace sl::automation::indi {
class Probe;
}

namespace sl::ui {

class EquipmentDialog : public QDialog {
    Q_OBJECT
public:
    explicit EquipmentDialog(Env& env, QWidget* parent = nullptr);
    ~EquipmentDialog() override;

    // Every message box of the dialog goes through here; the default shows a modal box.
    using MessageHook = std::function<void(const QString& text)>;
    void setMessageHook(MessageHook hook) { message_ = std::move(hook); }

    // The backend the dialog shows chosen: "sim", "indi" or "com".
    QString chosenBackend() const;

public slots:
    void connectClicked();  // cmdConnect "Connect"
    void testClicked();     // cmdTest "Test"
    void useScaleClicked(); // cmdUseScale
    void doneClicked();     // cmdDone "Done"
    void cancelClicked();   // cmdCancel "Cancel"

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void reject() override;  // Escape and the close box: Cancel

private:
    void build();
    void loadStored();
    void backendToggled();
    void showDevices();
    void fillRoles();
    void say(const QString& text, bool append = false);
    void updateButtons();
    bool serverFields(QString& host, quint16& port);
    void showMessage(const QString& text);

    Env& env_;
    QRadioButton* optSim_ = nullptr;
    QRadioButton* optIndi_ = nullptr;
    QRadioButton* optCom_ = nullptr;
    QGroupBox* frmIndi_ = nullptr;
    QLineEdit* host_ = nullptr;           // txtHost
    QLineEdit* port_ = nullptr;           // txtPort
    QPushButton* connect_ = nullptr;      // cmdConnect
    QTreeWidget* devices_ = nullptr;      // lstDevices
    QComboBox* roles_[5] = {};            // comboMount, comboCamera, comboFilterWheel, comboDome, comboWeather
    QComboBox* mountModel_ = nullptr;     // comboMountModel: add, new, off
    QPushButton* test_ = nullptr;         // cmdTest
    QPlainTextEdit* outcome_ = nullptr;   // txtOutcome
    QPushButton* useScale_ = nullptr;     // cmdUseScale
    automation::indi::Probe* probe_ = nullptr;  // a child of the dialog; none without INDI
    std::optional<double> foundScale_;    // the test's image scale, arcseconds per unbinned pixel
    bool useFoundScale_ = false;
    MessageHook message_;
};

} // namespace sl::ui
