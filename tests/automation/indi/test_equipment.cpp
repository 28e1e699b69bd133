// The equipment dialog against the INDI bench, driven by its controls the way a user does:
// Connect lists the devices by role, Test finds the bench's image scale and Done stores the choice
// (and the scale when offered); a refused server and a stored name the server lacks each say so;
// Cancel during a Test stores nothing. And the main window's heading names the backend.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTcpServer>
#include <QTreeWidget>
#include <QtTest>

#include "automation/backends.h"
#include "automation/indi/indifactory.h"
#include "benchclient.h"
#include "richpointing.h"
#include "core/numbers.h"
#include "settings/keys.h"
#include "support/fakerunview.h"
#include "support/widgetdriver.h"
#include "ui/frmequipment.h"
#include "ui/frmstart.h"

using sl::ui::EquipmentDialog;

class TestEquipment : public QObject {
    Q_OBJECT
    sl::test::FakeRunView view_;
    std::unique_ptr<sl::MemorySettingsStore> store_;
    std::unique_ptr<sl::EnvHolder> holder_;
    std::unique_ptr<EquipmentDialog> w_;
    QStringList messages_;
    QString host_;
    quint16 port_ = 0;

    template <typename T = QWidget>
    T* child(const char* name) { return sl::test::control<T>(w_.get(), name); }
    void click(const char* name) { sl::test::clickButton(w_.get(), name); }
    QString outcome() { return child<QPlainTextEdit>("txtOutcome")->toPlainText(); }
    QString indi(const char* key) { return store_->read(sl::keys::kApp, sl::keys::kIndi, QString::fromLatin1(key), QString()); }

    void open()
    {
        w_->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    }
    bool bench()
    {
        return !benchsupport::benchDir().isEmpty() && benchsupport::readServer(benchsupport::benchDir(), host_, port_);
    }
    // The bench's server typed in, INDI chosen.
    void chooseBench()
    {
        QTest::mouseClick(child<QRadioButton>("optIndi"), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(child<QRadioButton>("optIndi")->isChecked());
        sl::test::typeInto(w_.get(), "txtHost", host_);
        sl::test::typeInto(w_.get(), "txtPort", QString::number(port_));
    }

private slots:
    void init()
    {
        store_ = std::make_unique<sl::MemorySettingsStore>();
        holder_ = std::make_unique<sl::EnvHolder>(view_, *store_);
        holder_->env().live.imageScale = QStringLiteral("2.5");
        w_ = std::make_unique<EquipmentDialog>(holder_->env());
        messages_.clear();
        w_->setMessageHook([this](const QString& t) { messages_ << t; });
    }
    void cleanup() { w_.reset(); }

    void connectTestAndDone()
    {
        if (!bench())
            QSKIP("no INDI bench");
        QTemporaryDir images;
        QVERIFY(benchsupport::pointAtRichField(benchsupport::benchDir(), images.path()));
        open();
        chooseBench();
        click("cmdConnect");
        auto* list = child<QTreeWidget>("lstDevices");
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 5, 20000);
        QTRY_VERIFY(child<QPushButton>("cmdTest")->isEnabled());
        QCOMPARE(child<QComboBox>("comboMount")->currentText(), QStringLiteral("Telescope Simulator"));
        QCOMPARE(child<QComboBox>("comboCamera")->currentText(), QStringLiteral("CCD Simulator"));
        // The optional roles take the server's one device of their kind, as the required ones do.
        // Of several devices of a kind (the bench's camera has a filter wheel of its own beside the
        // filter wheel simulator) none is chosen for the user.
        auto* dome = child<QComboBox>("comboDome");
        QCOMPARE(dome->currentText(), QStringLiteral("Dome Simulator"));
        QCOMPARE(child<QComboBox>("comboWeather")->currentText(), QStringLiteral("Weather Simulator"));
        auto* wheel = child<QComboBox>("comboFilterWheel");
        QCOMPARE(wheel->currentText(), wheel->count() == 2 ? wheel->itemText(1) : QString());
        const QString wheelChosen = wheel->currentText();
        QCOMPARE(dome->itemText(0), QString());  // and may still be emptied
        // Enter in a device field is no Done: nothing is stored, the dialog stays.
        QTest::keyClick(dome->lineEdit(), Qt::Key_Return);
        QTest::keyClick(child<QComboBox>("comboMount")->lineEdit(), Qt::Key_Enter);
        QVERIFY(w_->isVisible());
        QCOMPARE(store_->writeCount(), 0);
        const auto row = list->findItems(QStringLiteral("Weather Simulator"), Qt::MatchExactly);
        QCOMPARE(row.size(), 1);
        QCOMPARE(row.first()->text(1), QStringLiteral("weather station"));
        QCOMPARE(row.first()->text(2), QStringLiteral("connected"));

        click("cmdTest");
        QVERIFY(!child<QPushButton>("cmdTest")->isEnabled());  // while it runs
        QTRY_VERIFY_WITH_TIMEOUT(outcome().contains(QStringLiteral("Image scale: ")), 120000);
        QVERIFY2(outcome().contains(QStringLiteral("North angle: ")), qPrintable(outcome()));
        auto* use = child<QPushButton>("cmdUseScale");
        QTRY_VERIFY(use->isEnabled());
        QVERIFY2(use->text().startsWith(QStringLiteral("Use 1.7")), qPrintable(use->text()));
        click("cmdUseScale");
        // What a run does with the mount's own model: add unless stored otherwise.
        auto* model = child<QComboBox>("comboMountModel");
        QCOMPARE(model->currentData().toString(), QStringLiteral("add"));
        model->setCurrentIndex(model->findData(QStringLiteral("new")));
        click("cmdDone");
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join(u'\n')));
        QVERIFY(!w_->isVisible());
        QCOMPARE(sl::keys::read(*store_, sl::keys::myBackend), QStringLiteral("indi"));
        QCOMPARE(indi("Host"), host_);
        QCOMPARE(indi("Port"), QString::number(port_));
        QCOMPARE(indi("Mount"), QStringLiteral("Telescope Simulator"));
        QCOMPARE(indi("Camera"), QStringLiteral("CCD Simulator"));
        QCOMPARE(indi("Dome"), QStringLiteral("Dome Simulator"));
        QCOMPARE(indi("FilterWheel"), wheelChosen);
        QCOMPARE(indi("Weather"), QStringLiteral("Weather Simulator"));
        QCOMPARE(indi("MountModel"), QStringLiteral("new"));
        const double scale = sl::num::toDouble(sl::keys::read(*store_, sl::keys::myScale));
        QVERIFY2(std::abs(scale - 1.77) < 0.03, qPrintable(holder_->env().live.imageScale));
        QCOMPARE(holder_->env().live.imageScale, sl::keys::read(*store_, sl::keys::myScale));
    }

    void problemsSaid_data()
    {
        QTest::addColumn<QString>("storedCamera");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("says");
        QTest::newRow("refused") << QString() << true << "refused the connection on port";
        QTest::newRow("unknown stored name") << "Old Camera" << false << "The server has no device 'Old Camera' (the camera)";
    }
    void problemsSaid()
    {
        QFETCH(QString, storedCamera);
        QFETCH(bool, refused);
        QFETCH(QString, says);
        if (!bench())
            QSKIP("no INDI bench");
        if (!storedCamera.isEmpty())
            store_->write(sl::keys::kApp, sl::keys::kIndi, QStringLiteral("Camera"), storedCamera);
        open();
        chooseBench();
        if (refused) {
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost));
            const quint16 port = gone.serverPort();
            gone.close();
            sl::test::typeInto(w_.get(), "txtPort", QString::number(port));
        }
        click("cmdConnect");
        QTRY_VERIFY_WITH_TIMEOUT(outcome().contains(says), 20000);
        QTRY_VERIFY(child<QPushButton>("cmdConnect")->isEnabled());
        // Done with a refused server still stores the choice; with the unknown name too (it is
        // the user's to keep), but a missing mount or camera is refused.
        child<QComboBox>("comboMount")->setEditText(QString());
        click("cmdDone");
        QCOMPARE(messages_, QStringList{QStringLiteral("Choose the mount and the camera: a run needs both.")});
        QVERIFY(w_->isVisible());
        QCOMPARE(sl::keys::read(*store_, sl::keys::myBackend), QString());
    }

    void cancelDuringTestStoresNothing()
    {
        if (!bench())
            QSKIP("no INDI bench");
        open();
        chooseBench();
        click("cmdTest");
        QTRY_VERIFY_WITH_TIMEOUT(outcome().contains(QStringLiteral("Taking a one-second image")), 20000);
        click("cmdCancel");
        QVERIFY(!w_->isVisible());
        QCOMPARE(w_->result(), int(QDialog::Rejected));
        QCOMPARE(sl::keys::read(*store_, sl::keys::myBackend), QString());
        QTest::qWait(1500);  // nothing more arrives in the hidden dialog
        open();              // shown again: from the store, nothing of the cancelled test
        QCOMPARE(outcome(), QString());
        QVERIFY(child<QRadioButton>("optSim")->isChecked());
        QVERIFY(!child<QWidget>("frmIndi")->isEnabled());  // the simulator needs no server
        QVERIFY(child<QPushButton>("cmdTest")->isEnabledTo(child<QWidget>("frmIndi")));  // no test left running
    }

    // The picture for the README: taken only when STARLOOM_SCREENSHOT names a PNG path.
    void screenshot()
    {
        const QString out = qEnvironmentVariable("STARLOOM_SCREENSHOT");
        if (out.isEmpty())
            QSKIP("set STARLOOM_SCREENSHOT to a PNG path to take the screenshot");
        if (!bench())
            QSKIP("no INDI bench");
        open();
        chooseBench();
        click("cmdConnect");
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("cmdTest")->isEnabled() && child<QTreeWidget>("lstDevices")->topLevelItemCount(),
                                 20000);
        for (const auto& [combo, device] : {std::pair{"comboFilterWheel", "Filter Simulator"}, std::pair{"comboDome", "Dome Simulator"},
                                            std::pair{"comboWeather", "Weather Simulator"}}) {
            auto* c = child<QComboBox>(combo);
            c->setCurrentIndex(c->findText(QString::fromLatin1(device)));
        }
        click("cmdTest");
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("cmdUseScale")->isEnabled(), 120000);
        QVERIFY(w_->grab().save(out));
    }

    void heading_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("afterVersion6");
        QTest::newRow("indi") << "indi" << "Starloom II - INDI observatory.local:7624" << "Starloom II - INDI observatory.local:7624";
        QTest::newRow("sim") << "sim" << "Starloom II - simulated observatory" << "Starloom II - simulated observatory";
        // The COM backend's heading names the planetarium's version, as always.
        QTest::newRow("com") << "com" << "Starloom II - TheSky version 5" << "Starloom II - TheSky version 6";
    }
    void heading()
    {
        QFETCH(QString, backend);
        QFETCH(QString, heading);
        QFETCH(QString, afterVersion6);
        sl::automation::indi::IndiConfig c;
        c.host = QStringLiteral("observatory.local");
        auto factory = std::make_shared<sl::automation::indi::IndiFactory>(c);
        QTemporaryDir dir;
        qputenv("appdata", QDir::toNativeSeparators(dir.path()).toLocal8Bit());
        sl::MemorySettingsStore store;
        sl::ui::MainWindow w(store, factory, nullptr, QString());
        w.setMessageHook([](const QString&) {});
        w.setBackendHeading(sl::automation::backendHeading(backend, factory.get()));
        w.load();
        auto* label = w.findChild<QLabel*>(QStringLiteral("lblSky"));
        QCOMPARE(label->text(), heading);
        w.findChild<QAction*>(QStringLiteral("mnuVersion6"))->trigger();
        QCOMPARE(label->text(), afterVersion6);
        qputenv("appdata", QByteArray());
    }
};

QTEST_MAIN(TestEquipment)
#include "test_equipment.moc"
