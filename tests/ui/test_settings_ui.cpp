// frmSettings driven through its controls, offscreen. Guards: the controls the user sees; that
// every edit reaches the live model (a run after Cancel uses the typed Passes); the nine checks
// of Done and the two of the hung-device guard, one message per press, in their order, with
// bounds in the regional form; nothing
// stored on a refused Done; the order and form of the stored keys; Get, the folder commands and
// the planetarium version entry.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <memory>

#include "support/widgetdriver.h"
#include "core/env.h"
#include "core/runinit.h"
#include "settings/keys.h"
#include "support/fakerunview.h"
#include "ui/frmsettings.h"

using sl::ui::SettingsDialog;

namespace {

// Remembers the order of the writes.
class RecordingStore : public sl::MemorySettingsStore {
public:
    void write(const QString& app, const QString& section, const QString& key, const QString& value) override
    {
        order << section + QLatin1Char('/') + key;
        sl::MemorySettingsStore::write(app, section, key, value);
    }
    QStringList order;
};

} // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT
    sl::test::FakeRunView view;
    std::unique_ptr<RecordingStore> store;
    std::unique_ptr<sl::EnvHolder> holder;
    std::unique_ptr<SettingsDialog> w;
    QStringList messages;
    QStringList titles;

    sl::Env& env() { return holder->env(); }
    template <typename T = QWidget>
    T* child(const char* name) { return sl::test::control<T>(w.get(), name); }
    void click(const char* button) { sl::test::clickButton(w.get(), button); }
    void type(const char* box, const QString& text) { sl::test::typeInto(w.get(), box, text); }
    QAction* entry(const QString& caption)
    {
        for (QAction* a : child<QMenuBar>("")->actions().first()->menu()->actions())
            if (a->text() == caption)
                return a;
        qFatal("no menu entry %s", qPrintable(caption));
    }
    // A fresh dialog over a model as start-up leaves it with an empty store.
    void open()
    {
        store = std::make_unique<RecordingStore>();
        holder = std::make_unique<sl::EnvHolder>(view, *store);
        w = std::make_unique<SettingsDialog>(env());
        messages.clear();
        titles.clear();
        w->setMessageHook([this](const QString& t) { messages << t; });
        w->setTitleHook([this](const QString& t) { titles << t; });
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

private slots:
    void init()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        open();
    }
    void cleanup()
    {
        w.reset();
        holder.reset();
        store.reset();
    }

    void designedControls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("txtNorthAngle") << "txtNorthAngle" << "North angle" << "5" << "";
        QTest::newRow("txtNorthAngleLimit") << "txtNorthAngleLimit" << "North angle tolerance" << "1" << "";
        QTest::newRow("txtNumStars") << "txtNumStars" << "Min. number of stars" << "15" << "";
        QTest::newRow("txtMaxStars") << "txtMaxStars" << "Max. number of stars" << "100" << "";
        QTest::newRow("Text7") << "Text7" << "Passes" << "3" << "Number of times to retry points that fail to map";
        QTest::newRow("Text4") << "Text4" << "Max errors" << "0" << "Maximum number of errors to tolerate";
        QTest::newRow("txtSettleTime") << "txtSettleTime" << "Settling time  (secs)" << "1"
                                       << "Delay after a slew and before an image it taken";
        QTest::newRow("txtImageScale") << "txtImageScale" << "Image Scale" << "2.0"
                                       << "Initial image scale to use for image link and sync";
        QTest::newRow("txtMeridianClearance") << "txtMeridianClearance" << "Meridian clearance" << "5" << "";
        QTest::newRow("txtCancelTime") << "txtCancelTime" << "Cancel time" << "0600" << "";
        QTest::newRow("txtSlewTimeout") << "txtSlewTimeout" << "Slew timeout (secs)" << "300"
                                        << "A slew not finished after this many seconds is aborted as failed";
        QTest::newRow("txtExposureMargin") << "txtExposureMargin" << "Exposure margin (secs)" << "120"
                                           << "An exposure not finished this many seconds after its length (twice that "
                                              "with autodark) is aborted as failed";
        QTest::newRow("txtSafeFor") << "txtSafeFor" << "Safe for (secs)" << "120"
                                    << "After unsafe weather, the run goes on once it has been safe this many seconds";
    }
    void designedControls()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(QString, value);
        QFETCH(QString, tooltip);
        SettingsDialog::applyDesignedValues(env().live);
        w->refreshFromModel();
        auto* box = child<QLineEdit>(name.toLatin1().constData());
        QCOMPARE(box->text(), value);
        QCOMPARE(box->toolTip(), tooltip);
        QString caption;
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->buddy() == box)
                caption = l->text();
        QCOMPARE(caption, label);
    }

    void checksButtonsAndMenu()
    {
        SettingsDialog::applyDesignedValues(env().live);
        w->refreshFromModel();
        QCOMPARE(w->windowTitle(), QStringLiteral("Starloom II Settings"));
        QVERIFY(w->windowFlags().testFlag(Qt::Tool));
        QVERIFY(!w->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!w->windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
        QCOMPARE(w->minimumSize(), w->maximumSize());

        const struct { const char* name; const char* caption; bool on; } checks[] = {
            {"chkNAActive", "Active", true},          {"chkNumStarsActive", "Active", true},
            {"chkMaxStarsActive", "Active", true},    {"ST6Resize", "ST-6 Resize", false},
            {"chkVideo", "Confirm on", false},        {"chkAllowSubFrames", "Use subframes", false},
            {"chkAutoDark", "Use autodark", true},
        };
        for (const auto& c : checks) {
            QCOMPARE(child<QCheckBox>(c.name)->text(), QString::fromLatin1(c.caption));
            QCOMPARE(child<QCheckBox>(c.name)->isChecked(), c.on);
        }
        QCOMPARE(child<QCheckBox>("chkVideo")->toolTip(),
                 QStringLiteral("Use video mode for mapping. Not currently supported."));
        QCOMPARE(child<QRadioButton>("optHalf")->text(), QStringLiteral("Half"));
        QCOMPARE(child<QRadioButton>("optQtr")->text(), QStringLiteral("Qtr"));
        QCOMPARE(child<QRadioButton>("optCust")->text(), QStringLiteral("Cust"));
        QVERIFY(child<QRadioButton>("optHalf")->isChecked());
        QCOMPARE(child<QRadioButton>("optHalf")->parentWidget()->property("title").toString(),
                 QStringLiteral("Subframe size"));
        QCOMPARE(child<QPushButton>("Command7")->text(), QStringLiteral("Get"));
        QCOMPARE(child<QPushButton>("Command7")->toolTip(), QStringLiteral("Get image scale saved in Scalewright"));
        QCOMPARE(child<QPushButton>("Command3")->text(), QStringLiteral("Cancel"));
        QCOMPARE(child<QPushButton>("Command2")->text(), QStringLiteral("Done"));
        QVERIFY(child<QPushButton>("Command2")->isDefault());
        QVERIFY(w->findChild<QComboBox*>(QStringLiteral("comboFilters")));

        QMenu* file = child<QMenuBar>("")->actions().first()->menu();
        QCOMPARE(file->title(), QStringLiteral("&File"));
        QStringList entries;
        for (QAction* a : file->actions())
            entries << a->text();
        QCOMPARE(entries, (QStringList{"Use TheSky version 6", "Set folder for log file", "Set folder for .CSV file",
                                       "Set folder for unmapped log file"}));
        QVERIFY(file->actions().first()->isCheckable());
    }

    // The dialog shows the model; "Cust" stored as both options "False" leaves none chosen.
    void showsModel()
    {
        env().live.optHalf = false;
        env().live.optQtr = false;
        env().live.passes = QStringLiteral("7");
        env().live.confirmOn = 1;
        env().live.filters = QStringList{"Red", "Green", "Blue"};
        env().live.filterIndex = 1;
        env().st.skyVersion = QStringLiteral("6");
        w->refreshFromModel();
        QCOMPARE(child<QLineEdit>("Text7")->text(), QStringLiteral("7"));
        QVERIFY(!child<QRadioButton>("optHalf")->isChecked());
        QVERIFY(!child<QRadioButton>("optQtr")->isChecked());
        QVERIFY(!child<QRadioButton>("optCust")->isChecked());
        QVERIFY(child<QCheckBox>("chkVideo")->isChecked());
        QVERIFY(env().st.confirmMode);
        QCOMPARE(child<QComboBox>("comboFilters")->currentText(), QStringLiteral("Green"));
        QVERIFY(entry("Use TheSky version 6")->isChecked());
        QVERIFY(!env().live.optHalf && !env().live.optQtr && !env().live.optCust);
        QCOMPARE(env().live.filterIndex, 1);

        QTest::mouseClick(child<QRadioButton>("optQtr"), Qt::LeftButton);
        QVERIFY(env().live.optQtr && !env().live.optHalf);
        // Both options stored "True": Qtr, set after Half, is the one chosen.
        env().live.optHalf = true;
        w->refreshFromModel();
        QVERIFY(child<QRadioButton>("optQtr")->isChecked());
        QVERIFY(!child<QRadioButton>("optHalf")->isChecked());
        QVERIFY(!env().live.optHalf && env().live.optQtr);
        child<QComboBox>("comboFilters")->setCurrentIndex(2);
        QCOMPARE(env().live.filterIndex, 2);
    }

    // The engine reads the model: what is typed before Cancel is what the next run uses, and
    // nothing reaches the store.
    void cancelKeepsTypedValuesInModel()
    {
        type("Text7", QStringLiteral("6"));
        type("txtCancelTime", QStringLiteral("0415"));
        QTest::mouseClick(child<QCheckBox>("ST6Resize"), Qt::LeftButton);
        QCOMPARE(env().live.passes, QStringLiteral("6"));
        click("Command3");
        QVERIFY(!w->isVisible());
        QCOMPARE(w->result(), int(QDialog::Rejected));
        QCOMPARE(store->writeCount(), 0);
        QCOMPARE(env().live.cancelTime, QStringLiteral("0415"));
        QCOMPARE(env().live.st6Resize, 1);
        sl::initRun(env());
        QCOMPARE(env().st.numPasses, std::int16_t(6));
        // The next start-up shows the stored value again.
        QCOMPARE(sl::keys::read(*store, sl::keys::myRetries), QStringLiteral("3"));
    }

    void escapeCancelsEnterIsDone()
    {
        type("Text7", QStringLiteral("4"));
        QTest::keyClick(child<QLineEdit>("Text7"), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
        QCOMPARE(store->writeCount(), 0);

        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(child<QLineEdit>("Text7")->text(), QStringLiteral("4"));
        QTest::keyClick(child<QLineEdit>("Text7"), Qt::Key_Return);
        QVERIFY(messages.isEmpty());
        QVERIFY(!w->isVisible());
        QCOMPARE(w->result(), int(QDialog::Accepted));
        QCOMPARE(sl::keys::read(*store, sl::keys::myRetries), QStringLiteral("4"));
    }

    void refusedField_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QLocale de(QLocale::German, QLocale::Germany);
        const QString range1to10 = "'Passes' has an illegal value. It must be an integer from 1 to 10.";
        const QString notWhole = "'Passes' is not an integer value. Please use interger values only.";
        const QString notNumeric = "'Passes' is non-numeric. Please change it to a number and try again.";
        QTest::newRow("passes 0") << us << "Text7" << "0" << range1to10;
        QTest::newRow("passes 11") << us << "Text7" << "11" << range1to10;
        QTest::newRow("passes 2.0") << us << "Text7" << "2.0" << notWhole;
        // A comma that groups no thousands is no number in a point region, nor a point in a
        // comma region.
        QTest::newRow("passes 2,0 point locale") << us << "Text7" << "2,0" << notNumeric;
        QTest::newRow("passes 2,0 comma locale") << de << "Text7" << "2,0" << notWhole;
        // The plain decimal point reads in every region (a number typed into a window).
        QTest::newRow("passes 2.0 comma locale") << de << "Text7" << "2.0" << notWhole;
        QTest::newRow("passes Persian fraction") << QLocale(QLocale::Persian, QLocale::Iran) << "Text7" << QStringLiteral("2\u066b0") << notWhole;
        QTest::newRow("passes empty") << us << "Text7"
                                      << "" << "'Passes' is non-numeric. Please change it to a number and try again.";
        QTest::newRow("max errors 101") << us << "Text4" << "101"
                                        << "'Max Errors' has an illegal value. It must be an integer from 0 to 100.";
        QTest::newRow("settling -1") << us << "txtSettleTime" << "-1"
                                     << "'Settling time' has an illegal value. It must be an integer from 0 to 60.";
        QTest::newRow("image scale 12") << us << "txtImageScale" << "12"
                                        << "'Image Scale' has an illegal value. It must be between 0.1 and 10.";
        QTest::newRow("image scale 12 comma locale")
            << de << "txtImageScale" << "12" << "'Image Scale' has an illegal value. It must be between 0,1 and 10.";
        QTest::newRow("image scale 0.05") << us << "txtImageScale" << "0.05"
                                          << "'Image Scale' has an illegal value. It must be between 0.1 and 10.";
        QTest::newRow("north angle letters")
            << us << "txtNorthAngle" << "abc" << "'North Angle' is non-numeric. Please change it to a number and try again.";
        QTest::newRow("north angle 360") << us << "txtNorthAngle" << "360"
                                         << "'North Angle' has an illegal value. It must be between 0 and 359.999.";
        QTest::newRow("tolerance 0") << us << "txtNorthAngleLimit" << "0"
                                     << "'North Angle Limit' has an illegal value. It must be between 0.1 and 359.9.";
        QTest::newRow("min stars 4") << us << "txtNumStars" << "4"
                                     << "'Minimum number of stars' has an illegal value. It must be an integer from 5 to 1500.";
        QTest::newRow("max stars 1501")
            << us << "txtMaxStars" << "1501"
            << "'Maximum number of stars' has an illegal value. It must be an integer from 5 to 1500.";
        QTest::newRow("clearance 61") << us << "txtMeridianClearance" << "61"
                                      << "'Meridian clearance' has an illegal value. It must be an integer from 1 to 60.";
        QTest::newRow("slew timeout 9") << us << "txtSlewTimeout" << "9"
                                        << "'Slew timeout' has an illegal value. It must be an integer from 10 to 3600.";
        QTest::newRow("slew timeout 90.5") << us << "txtSlewTimeout" << "90.5"
                                           << "'Slew timeout' is not an integer value. Please use interger values only.";
        QTest::newRow("exposure margin 3601")
            << us << "txtExposureMargin" << "3601"
            << "'Exposure margin' has an illegal value. It must be an integer from 10 to 3600.";
        QTest::newRow("exposure margin letters")
            << us << "txtExposureMargin" << "long" << "'Exposure margin' is non-numeric. Please change it to a number and try again.";
        QTest::newRow("model known within 0")
            << us << "txtModelKnown" << "0" << "'Model known within' has an illegal value. It must be between 0.01 and 3600.";
        QTest::newRow("safe for 3601") << us << "txtSafeFor" << "3601"
                                       << "'Safe for' has an illegal value. It must be an integer from 0 to 3600.";
        // A cancel time that is no time of day would end every run at its first position.
        const QString time = "'Cancel time' must be a time of day written as four digits, hours 00 to 23 and minutes 00 "
                             "to 59, for example 0600 for 6:00 in the morning. ";
        QTest::newRow("cancel time 2599") << us << "txtCancelTime" << "2599" << time + "\"2599\" has no hour 25.";
        QTest::newRow("cancel time 0660") << us << "txtCancelTime" << "0660" << time + "\"0660\" has no minute 60.";
        QTest::newRow("cancel time 600") << us << "txtCancelTime" << "600" << time + "\"600\" is not four digits.";
        QTest::newRow("cancel time 6:00") << us << "txtCancelTime" << "6:00" << time + "\"6:00\" is not four digits.";
        QTest::newRow("cancel time empty") << us << "txtCancelTime" << "" << time + "\"\" is not four digits.";
    }
    void refusedField()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QLocale::setDefault(locale);
        if (text.isEmpty())
            child<QLineEdit>(field.toLatin1().constData())->clear();
        else if (text.toLatin1() != text.toUtf8())  // no key press types it
            child<QLineEdit>(field.toLatin1().constData())->setText(text);
        else
            type(field.toLatin1().constData(), text);
        click("Command2");
        QCOMPARE(messages, QStringList{message});
        QVERIFY(w->isVisible());
        QCOMPARE(store->writeCount(), 0);
    }

    // Only the first invalid field in the order of the checks is reported per press.
    void severalInvalidFields()
    {
        type("txtMeridianClearance", QStringLiteral("61"));
        type("txtImageScale", QStringLiteral("12"));
        type("Text4", QStringLiteral("x"));
        click("Command2");
        QCOMPARE(messages, QStringList{"'Max Errors' is non-numeric. Please change it to a number and try again."});
        type("Text4", QStringLiteral("5"));
        click("Command2");
        QCOMPARE(messages.size(), 2);
        QVERIFY(messages.last().startsWith(QStringLiteral("'Image Scale'")));
        type("txtImageScale", QStringLiteral("1.5"));
        click("Command2");
        QVERIFY(messages.last().startsWith(QStringLiteral("'Meridian clearance'")));
        QCOMPARE(store->writeCount(), 0);
        QVERIFY(w->isVisible());
    }

    // A comma locale: decimals typed with a comma, or with the plain decimal point, are accepted
    // where fractions are allowed; the field then shows the region's form (which the run reads)
    // and the store the plain form, which reads the same in every region.
    void commaLocaleAcceptsFractions()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        type("txtImageScale", QStringLiteral("1,5"));
        type("txtNorthAngle", QStringLiteral("12.25"));
        type("txtCancelTime", QStringLiteral("2359"));
        click("Command2");
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(u'\n')));
        QCOMPARE(env().st.northAngle, 12.25);
        QCOMPARE(child<QLineEdit>("txtNorthAngle")->text(), QStringLiteral("12,25"));
        QCOMPARE(env().live.northAngle, QStringLiteral("12,25"));
        QCOMPARE(sl::keys::read(*store, sl::keys::myScale), QStringLiteral("1.5"));
        QCOMPARE(sl::keys::read(*store, sl::keys::myNorthAngle), QStringLiteral("12.25"));
        QCOMPARE(sl::keys::read(*store, sl::keys::CancelTime), QStringLiteral("2359"));
    }

    void doneStoresInOrder()
    {
        type("txtNorthAngle", QStringLiteral("12.5"));
        type("txtNorthAngleLimit", QStringLiteral("2.25"));
        type("txtNumStars", QStringLiteral("20"));
        type("txtMaxStars", QStringLiteral("300"));
        type("Text7", QStringLiteral("4"));
        type("txtImageScale", QStringLiteral("1.50"));
        type("txtCancelTime", QStringLiteral("0545"));
        type("txtSlewTimeout", QStringLiteral("600"));
        type("txtExposureMargin", QStringLiteral("45"));
        type("txtModelKnown", QStringLiteral("0.5"));
        QTest::mouseClick(child<QCheckBox>("chkModelKnown"), Qt::LeftButton);
        type("txtSafeFor", QStringLiteral("0"));
        QTest::mouseClick(child<QCheckBox>("chkParkWhenUnsafe"), Qt::LeftButton);
        QTest::mouseClick(child<QCheckBox>("chkNAActive"), Qt::LeftButton);
        QTest::mouseClick(child<QCheckBox>("chkMaxStarsActive"), Qt::LeftButton);
        QTest::mouseClick(child<QRadioButton>("optCust"), Qt::LeftButton);
        click("Command2");
        QVERIFY(messages.isEmpty());
        QVERIFY(!w->isVisible());

        QStringList expected;
        for (const char* k : {"myNorthAngle", "txtNumStars", "txtMaxStars", "myNorthAngleLimit", "myNAActive",
                              "chkNumStarsActive", "chkMaxStarsActive", "myRetries", "myMaxErrors", "mySettleTime",
                              "myScale", "confirmMode", "myFilter", "myAllowSubFrames", "chkAutoDark", "optHalf",
                              "optQtr", "myMeridianClearance", "CancelTime", "mySlewTimeout", "myExposureMargin",
                              "chkModelKnown", "txtModelKnown",
                              "mySafeFor", "myParkWhenUnsafe"})
            expected << QStringLiteral("Resume/") + QString::fromLatin1(k);
        QCOMPARE(store->order, expected);

        using namespace sl::keys;
        QCOMPARE(read(*store, myNorthAngle), QStringLiteral("12.5"));
        QCOMPARE(read(*store, myScale), QStringLiteral("1.50"));
        QCOMPARE(read(*store, myNAActive), QStringLiteral("1"));
        QCOMPARE(read(*store, chkNumStarsActive), QStringLiteral("0"));
        QCOMPARE(read(*store, chkMaxStarsActive), QStringLiteral("1"));
        QCOMPARE(read(*store, myFilter), QStringLiteral("-1"));
        QCOMPARE(read(*store, chkAutoDark), QStringLiteral("1"));
        QCOMPARE(read(*store, optHalf), QStringLiteral("False"));
        QCOMPARE(read(*store, optQtr), QStringLiteral("False"));
        QCOMPARE(read(*store, CancelTime), QStringLiteral("0545"));
        QCOMPARE(read(*store, mySlewTimeout), QStringLiteral("600"));
        QCOMPARE(read(*store, myExposureMargin), QStringLiteral("45"));
        QCOMPARE(read(*store, chkModelKnown), QStringLiteral("1"));
        QCOMPARE(read(*store, txtModelKnown), QStringLiteral("0.5"));
        QCOMPARE(child<QCheckBox>("chkModelKnown")->text(), QStringLiteral("End when every term is known to within"));
        QCOMPARE(read(*store, mySafeFor), QStringLiteral("0"));
        QCOMPARE(read(*store, myParkWhenUnsafe), QStringLiteral("1"));

        const sl::RunState& st = env().st;
        QCOMPARE(st.northAngle, 12.5);
        QCOMPARE(st.northAngleTolerance, 2.25);
        QCOMPARE(st.minStars, QStringLiteral("20"));
        QCOMPARE(st.maxStars, QStringLiteral("300"));
        QCOMPARE(st.northAngleActive, 1);
        QCOMPARE(st.minStarsActive, 0);
        QCOMPARE(st.maxStarsActive, 1);
        // The next run takes the guard's limits from the store.
        sl::initRun(env());
        QCOMPARE(st.slewTimeout, 600.0);
        QCOMPARE(st.exposureMargin, 45.0);
    }

    void confirmOnClick()
    {
        auto* box = child<QCheckBox>("chkVideo");
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(env().st.confirmMode);
        QCOMPARE(env().live.confirmOn, 1);
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(!env().st.confirmMode);
    }

    void getImageScale()
    {
        // No stored value: the four-line message, the field unchanged.
        click("Command7");
        QCOMPARE(messages, QStringList{
            "Did not find a value for image scale from Scalewright.\r\n"
            "Please install the latest version of Scalewright to use this feature.\r\n"
            "Then select your camera/scope, and click the 'Save' button next to the images scale\r\n"
            "to store the image scale where Starloom II can find it."});
        QCOMPARE(env().live.imageScale, QStringLiteral("1.77"));

        // A stored value is taken without any check; Done then checks it.
        store->write(QStringLiteral("Scalewright"), QStringLiteral("Resume"), QStringLiteral("scale"),
                     QStringLiteral("14.2"));
        click("Command7");
        QCOMPARE(messages.size(), 1);
        QCOMPARE(child<QLineEdit>("txtImageScale")->text(), QStringLiteral("14.2"));
        QCOMPARE(env().live.imageScale, QStringLiteral("14.2"));
        click("Command2");
        QCOMPARE(messages.last(), QStringLiteral("'Image Scale' has an illegal value. It must be between 0.1 and 10."));
    }

    void folderCommands_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        QTest::newRow("log") << "Set folder for log file" << "Select output folder for log" << "myLogPath";
        QTest::newRow("csv") << "Set folder for .CSV file" << "Select output folder for CSV file" << "myCSVPath";
        QTest::newRow("unmapped") << "Set folder for unmapped log file"
                                  << "Select output folder for unmapped locations log file" << "myUnmappedPath";
    }
    void folderCommands()
    {
        QFETCH(QString, caption);
        QFETCH(QString, title);
        QFETCH(QString, key);
        sl::RunState& st = env().st;
        st.logFolder = st.csvFolder = st.unmappedFolder = QStringLiteral("/old/");
        const QString* folder = key == "myLogPath" ? &st.logFolder : key == "myCSVPath" ? &st.csvFolder : &st.unmappedFolder;
        QString askedTitle, askedStart, answer;
        w->setFolderChooser([&](const QString& t, const QString& start) {
            askedTitle = t;
            askedStart = start;
            return answer;
        });

        // Cancel changes nothing.
        entry(caption)->trigger();
        QCOMPARE(askedTitle, title);
        QCOMPARE(askedStart, QStringLiteral("/old/"));
        QCOMPARE(*folder, QStringLiteral("/old/"));
        QCOMPARE(store->writeCount(), 0);

        const QString chosen = QDir::tempPath() + QStringLiteral("/nights");
        const QString expected = QDir::toNativeSeparators(chosen) + QDir::separator();
        answer = chosen;
        entry(caption)->trigger();
        QCOMPARE(*folder, expected);
        QCOMPARE(store->read("Velmont Starloom II", "Resume", key, QString()), expected);
        // A folder that already ends with the separator keeps one.
        answer = expected;
        entry(caption)->trigger();
        QCOMPARE(*folder, expected);
        QCOMPARE(store->writeCount(), 2);
    }

    void skyVersionToggles()
    {
        QAction* v6 = entry(QStringLiteral("Use TheSky version 6"));
        QVERIFY(!v6->isChecked());
        v6->trigger();
        QVERIFY(v6->isChecked());
        QCOMPARE(env().st.skyVersion, QStringLiteral("6"));
        QCOMPARE(sl::keys::read(*store, sl::keys::targetVersion), QStringLiteral("6"));
        v6->trigger();
        QVERIFY(!v6->isChecked());
        QCOMPARE(env().st.skyVersion, QStringLiteral("5"));
        QCOMPARE(sl::keys::read(*store, sl::keys::targetVersion), QStringLiteral("5"));
        QCOMPARE(titles, (QStringList{"Starloom II - TheSky version 6", "Starloom II - TheSky version 5"}));
    }

    // With STARLOOM_SCREENSHOTS set to a folder, saves the dialog as start-up leaves it with an
    // empty store and a camera with three filters as settings.png there.
    void screenshot()
    {
        const QString folder = qEnvironmentVariable("STARLOOM_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("STARLOOM_SCREENSHOTS not set");
        env().live.filters = QStringList{"Clear", "Red", "Green"};
        env().live.filterIndex = 0;
        w->refreshFromModel();
        QVERIFY(w->grab().save(folder + QStringLiteral("/settings.png")));
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "test_settings_ui.moc"
