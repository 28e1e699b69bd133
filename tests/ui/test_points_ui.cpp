// frmPoints driven through its controls, offscreen. Guards: the layout and the values of a first
// opening; the six checks, all run, each with its own message in order; the density range with
// halves to even; a failed generation keeping the dialog open and storing nothing; values
// stored as typed only after a successful Make List; a second Make List while the generator
// yields; limits beyond a 16-bit whole number; the listing; saving and reloading the list.
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "support/widgetdriver.h"
#include "core/env.h"
#include "core/error.h"
#include "limits/limittable.h"
#include "points/pointline.h"
#include "points/pointsfile.h"
#include "settings/keys.h"
#include "support/fakerunview.h"
#include "ui/frmpoints.h"

using sl::ui::PointsDialog;

namespace {

class FakeGoTo : public sl::GoToList {
public:
    void clear() override { entries.clear(); }
    void addEntries(const QStringList& e) override
    {
        entries << e;
        ++fills;
    }
    void selectFirst() override {}
    QStringList entries;
    int fills = 0;
};

class Loader : public sl::LoaderWindow {
public:
    std::optional<QString> openFileDialog(const sl::FileDialogSetup&) override { return path; }
    void setRunButtonsEnabled(bool) override {}
    sl::GoToList& goToList() override { return goTo; }
    QString path;
    FakeGoTo goTo;
};

const QString kFailed = QStringLiteral(
    "An error occured while creating the list of points. The values on this form have not been saved, and a "
    "valid list has not been created.");

} // namespace

class TestPointsDialog : public QObject {
    Q_OBJECT
    sl::test::FakeRunView view;
    std::unique_ptr<sl::MemorySettingsStore> store;
    std::unique_ptr<sl::EnvHolder> holder;
    std::unique_ptr<sl::PointList> list;
    sl::LimitTable limits;
    FakeGoTo goTo;
    std::unique_ptr<PointsDialog> w;
    QStringList& boxes = view.boxes;  // the dialog's boxes and the generator's, in the order shown
    std::optional<QString> saveAnswer;
    sl::FileDialogSetup saveSetup;
    int runButtonCalls = 0;

    sl::Env& env() { return holder->env(); }
    template <typename T = QWidget>
    T* child(const char* name) { return sl::test::control<T>(w.get(), name); }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    void type(const char* box, const QString& text) { sl::test::typeInto(w.get(), box, text); }
    QStringList listingLines()
    {
        QStringList lines = child<QPlainTextEdit>("txtPoints")->toPlainText().split(u'\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    void open()
    {
        w = std::make_unique<PointsDialog>(env(), *list, limits, goTo);
        w->setMessageHook([this](const QString& t) { boxes << t; });
        w->setSaveDialog([this](const sl::FileDialogSetup& s) {
            saveSetup = s;
            return saveAnswer;
        });
        w->setRunButtonsHook([this](bool on) {
            QVERIFY(on);
            ++runButtonCalls;
        });
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

private slots:
    void init()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        view = sl::test::FakeRunView();
        store = std::make_unique<sl::MemorySettingsStore>();
        holder = std::make_unique<sl::EnvHolder>(view, *store);
        env().st.trapErrors = true;  // as start-up leaves it
        env().st.unmappedFolder = QStringLiteral("/data/unmapped/");
        list = std::make_unique<sl::PointList>();
        limits = sl::LimitTable();
        limits.meridianClearance = 5;
        goTo = FakeGoTo();
        saveAnswer.reset();
        runButtonCalls = 0;
        open();
    }
    void cleanup()
    {
        w.reset();
        holder.reset();
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("twips");
        QTest::newRow("Label1") << "Label1" << "Density factor" << QRect(300, 120, 1335, 255);
        QTest::newRow("txtDensity") << "txtDensity" << "20" << QRect(1740, 120, 855, 315);
        QTest::newRow("Label6") << "Label6" << "(5 to 50)" << QRect(900, 300, 735, 255);
        QTest::newRow("Label7") << "Label7" << "Initial radius (deg.)" << QRect(2700, 240, 1335, 255);
        QTest::newRow("txtInitRadius") << "txtInitRadius" << "3" << QRect(4140, 240, 855, 285);
        QTest::newRow("chkInit") << "chkInit" << "Init Active" << QRect(5220, 240, 1095, 255);
        QTest::newRow("chkEastFirst") << "chkEastFirst" << "East first" << QRect(5220, 600, 1095, 255);
        QTest::newRow("Label3") << "Label3" << "Low alt limit" << QRect(420, 660, 1215, 255);
        QTest::newRow("txtLowALT") << "txtLowALT" << "20" << QRect(1740, 660, 855, 285);
        QTest::newRow("Label5") << "Label5" << "Low AZ limit" << QRect(2820, 660, 1215, 255);
        QTest::newRow("txtLowAZ") << "txtLowAZ" << "1" << QRect(4140, 660, 855, 285);
        QTest::newRow("cmdMakeList") << "cmdMakeList" << "Make List" << QRect(5220, 960, 1095, 375);
        QTest::newRow("Label2") << "Label2" << "High alt limit" << QRect(420, 1020, 1215, 255);
        QTest::newRow("txtHighALT") << "txtHighALT" << "89" << QRect(1740, 1020, 855, 285);
        QTest::newRow("Label4") << "Label4" << "High AZ limit" << QRect(2820, 1020, 1215, 255);
        QTest::newRow("txtHighAZ") << "txtHighAZ" << "359" << QRect(4140, 1020, 855, 285);
        QTest::newRow("txtPoints") << "txtPoints" << "" << QRect(180, 1560, 6135, 3675);
        QTest::newRow("Command2") << "Command2" << "Save to file" << QRect(180, 5520, 1215, 375);
        QTest::newRow("Command1") << "Command1" << "Done" << QRect(4980, 5520, 1335, 375);
    }
    // A first opening with an empty store shows the defaults.
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRect, twips);
        QWidget* c = w->findChild<QWidget*>(name);
        QVERIFY(c);
        const QRect designed(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15);
        if (qobject_cast<QLabel*>(c)) {  // a caption too wide for the face wraps below
            QCOMPARE(c->geometry().topLeft(), designed.topLeft());
            QCOMPARE(c->width(), designed.width());
            QVERIFY(c->height() >= designed.height());
        } else if (qobject_cast<QCheckBox*>(c)) {  // one too wide for its caption grows right
            QCOMPARE(c->geometry().topLeft(), designed.topLeft());
            QCOMPARE(c->height(), designed.height());
            QVERIFY(c->width() >= designed.width());
        } else {
            QCOMPARE(c->geometry(), designed);
        }
        QString text;
        if (auto* l = qobject_cast<QLabel*>(c))
            text = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(c))
            text = e->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(c))
            text = b->text();
        else if (auto* p = qobject_cast<QPlainTextEdit*>(c))
            text = p->toPlainText();
        QCOMPARE(text, caption);
    }

    // Every check box shows its whole caption ("Init Active" lost 2 pixels), inside the dialog.
    void captionsFit()
    {
        w->show();
        for (QCheckBox* b : w->findChildren<QCheckBox*>()) {
            QVERIFY2(b->sizeHint().width() <= b->width(),
                     qPrintable(b->text() + QStringLiteral(": needs %1, has %2").arg(b->sizeHint().width()).arg(b->width())));
            QVERIFY(w->rect().contains(b->geometry()));
        }
    }

    void firstOpening()
    {
        QCOMPARE(w->windowTitle(), QStringLiteral("Make a list of points"));
        QCOMPARE(w->size(), QSize(434, 409));
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(!w->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(child<QLabel>("Label1")->font().bold());
        QVERIFY(!child<QCheckBox>("chkInit")->isChecked());
        QVERIFY(child<QCheckBox>("chkEastFirst")->isChecked());
        QVERIFY(button("cmdMakeList")->isDefault());
        QVERIFY(button("cmdMakeList")->isEnabled());
        QVERIFY(!button("Command2")->isEnabled());
        QVERIFY(button("Command1")->isEnabled());
    }

    void density_data()
    {
        QTest::addColumn<QString>("density");
        QTest::addColumn<QStringList>("messages");
        const QString range = "'Density factor' is outside the legal range (5-50). Cannot create points list.";
        const QStringList none;
        QTest::newRow("4.5 rounds to 4") << "4.5" << QStringList{range};
        QTest::newRow("4.6 rounds to 5") << "4.6" << none;
        QTest::newRow("5") << "5" << none;
        QTest::newRow("50") << "50" << none;
        QTest::newRow("50.4") << "50.4" << QStringList{range};
        QTest::newRow("60") << "60" << QStringList{range};
        QTest::newRow("-1e9") << "-1e9" << QStringList{range};
        QTest::newRow("letters") << "abc"
                                 << QStringList{"'Density factor' is not numeric. Cannot create points list."};
    }
    void density()
    {
        QFETCH(QString, density);
        QFETCH(QStringList, messages);
        type("txtDensity", density);
        click("cmdMakeList");
        QCOMPARE(boxes, messages);
        const bool made = messages.isEmpty();
        QCOMPARE(goTo.fills, made ? 1 : 0);
        QCOMPARE(button("Command2")->isEnabled(), made);
        QCOMPARE(store->writeCount(), made ? 8 : 0);
        QCOMPARE(runButtonCalls, made ? 1 : 0);
    }

    // Every check runs; each failing one has its own box, in the order of the checks.
    void badBoxesInOrder()
    {
        type("txtLowAZ", QStringLiteral("east"));
        type("txtHighALT", QStringLiteral("high"));
        click("cmdMakeList");
        QCOMPARE(boxes, (QStringList{"'High alt limit' is not numeric. Cannot create points list.",
                                     "'Low AZ limit' is not numeric. Cannot create points  list."}));
        boxes.clear();
        type("txtDensity", QStringLiteral("x"));
        type("txtLowALT", QStringLiteral(""));
        type("txtHighAZ", QStringLiteral("1,2,"));
        click("cmdMakeList");
        QCOMPARE(boxes, (QStringList{"'Density factor' is not numeric. Cannot create points list.",
                                     "'Low alt limit' is not numeric. Cannot create points list.",
                                     "'High alt limit' is not numeric. Cannot create points list.",
                                     "'Low AZ limit' is not numeric. Cannot create points  list.",
                                     "'High AZ limit' is not numeric. Cannot create points list."}));
        QCOMPARE(goTo.fills, 0);
        QCOMPARE(store->writeCount(), 0);
        QVERIFY(button("Command1")->isEnabled());
    }

    // The initial radius: no number is refused whether or not the patch is made (it would fail
    // every list made with "Init Active"); 0 is refused while "Init Active" is checked.
    void initialRadius_data()
    {
        QTest::addColumn<QString>("radius");
        QTest::addColumn<bool>("init");
        QTest::addColumn<QString>("message");  // empty: the list is made
        QTest::newRow("letters") << "xyz" << false
                                 << "'Initial radius (deg.)' is not numeric: \"xyz\". Type the radius of the patch in "
                                    "degrees, for example 3. Cannot create points list.";
        QTest::newRow("0 with the patch") << "0" << true
                                          << "'Initial radius (deg.)' must be more than 0 degrees while 'Init Active' is "
                                             "checked. Cannot create points list.";
        QTest::newRow("0 without the patch") << "0" << false << QString();
        QTest::newRow("2.5") << "2.5" << true << QString();
    }
    void initialRadius()
    {
        QFETCH(QString, radius);
        QFETCH(bool, init);
        QFETCH(QString, message);
        type("txtInitRadius", radius);
        child<QCheckBox>("chkInit")->setChecked(init);
        click("cmdMakeList");
        QCOMPARE(boxes, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(goTo.fills, message.isEmpty() ? 1 : 0);
        QCOMPARE(store->writeCount(), message.isEmpty() ? 8 : 0);
    }

    // Under de_DE a number typed with the plain decimal point reads as with the comma; the store
    // gets the plain form, and the next opening shows it in the region's form.
    void regionalNumbers()
    {
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        type("txtInitRadius", QStringLiteral("2.5"));
        type("txtLowALT", QStringLiteral("20,5"));
        child<QCheckBox>("chkInit")->setChecked(true);
        click("cmdMakeList");
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'\n')));
        QCOMPARE(sl::keys::read(*store, sl::keys::txtInitRadius), QStringLiteral("2.5"));
        QCOMPARE(sl::keys::read(*store, sl::keys::txtLowALT), QStringLiteral("20.5"));
        QCOMPARE(child<QLineEdit>("txtInitRadius")->text(), QStringLiteral("2,5"));
        w->load();
        QCOMPARE(child<QLineEdit>("txtLowALT")->text(), QStringLiteral("20,5"));
    }

    // A limit that does not round to a 16-bit whole number is refused with a message, never
    // handed to the generator.
    void limitBeyondWholeNumber_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("high az 40000") << "txtHighAZ" << "40000"
                                       << "'High AZ limit' is out of range. It must be a whole number from -32768 to "
                                          "32767. Cannot create points list.";
        QTest::newRow("low alt -1e6") << "txtLowALT" << "-1e6"
                                      << "'Low alt limit' is out of range. It must be a whole number from -32768 to "
                                         "32767. Cannot create points list.";
        QTest::newRow("low az 32767.5 rounds up") << "txtLowAZ" << "32767.5"
                                                  << "'Low AZ limit' is out of range. It must be a whole number from "
                                                     "-32768 to 32767. Cannot create points list.";
    }
    void limitBeyondWholeNumber()
    {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(QString, message);
        type(box.toLatin1().constData(), text);
        click("cmdMakeList");
        QCOMPARE(boxes, QStringList{message});
        QCOMPARE(goTo.fills, 0);
        QVERIFY(button("Command1")->isEnabled());
    }

    // Low altitude 80 over high 30: no point is made; the generator's box, then the dialog's
    // own; the dialog stays open until a Make List succeeds.
    void failedGenerationKeepsDialogOpen()
    {
        type("txtLowALT", QStringLiteral("80"));
        type("txtHighALT", QStringLiteral("30"));
        click("cmdMakeList");
        QCOMPARE(boxes.size(), 2);
        QVERIFY(boxes[0].startsWith(
            QStringLiteral("An error occured while trying to generate mapping points: generic point generation\r\n")));
        QCOMPARE(boxes[1], kFailed);
        QVERIFY(!button("Command1")->isEnabled());
        QVERIFY(!button("Command2")->isEnabled());
        QVERIFY(button("cmdMakeList")->isEnabled());
        QCOMPARE(store->writeCount(), 0);
        QCOMPARE(runButtonCalls, 0);

        QTest::keyClick(child<QLineEdit>("txtLowALT"), Qt::Key_Escape);
        QVERIFY(w->isVisible());
        w->close();
        QVERIFY(w->isVisible());

        type("txtLowALT", QStringLiteral("20"));
        type("txtHighALT", QStringLiteral("89"));
        click("cmdMakeList");
        QCOMPARE(boxes.size(), 2);
        QVERIFY(button("Command1")->isEnabled());
        QTest::keyClick(child<QLineEdit>("txtLowALT"), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
        QCOMPARE(w->result(), int(QDialog::Accepted));
    }

    // "Plan for model...": its dialog's fields as typed, then the planned list in the point list,
    // the listing and the go-to list, the run buttons on, the limits active and the choice
    // remembered; a refusal (no latitude for an equatorial mount) changes nothing.
    void planForModel_data()
    {
        QTest::addColumn<int>("mount");  // 0 German equatorial, 1 alt-azimuth
        QTest::addColumn<QString>("latitude");
        QTest::addColumn<QString>("refusal");  // empty: the list is made
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("stored");   // the latitude as stored
        QTest::newRow("alt-azimuth") << 1 << QString() << QString() << "C" << QString();
        QTest::newRow("equatorial at 52 N") << 0 << QStringLiteral("52") << QString() << "C" << "52";
        QTest::newRow("de_DE, plain decimal point") << 0 << QStringLiteral("40.5") << QString() << "de_DE" << "40.5";
        QTest::newRow("de_DE, decimal comma") << 0 << QStringLiteral("40,5") << QString() << "de_DE" << "40.5";
        QTest::newRow("equatorial without a latitude")
            << 0 << QString() << QStringLiteral("An equatorial mount's terms and pier sides need the site latitude: type it in")
            << "C" << QString();
        QTest::newRow("latitude out of range")
            << 0 << QStringLiteral("95") << QStringLiteral("'Latitude' must be a number from -90 to 90, not \"95\".") << "C"
            << QString();
    }
    void planForModel()
    {
        QFETCH(int, mount);
        QFETCH(QString, latitude);
        QFETCH(QString, refusal);
        QFETCH(QString, locale);
        QFETCH(QString, stored);
        QLocale::setDefault(QLocale(locale));
        QVERIFY(button("cmdPlanModel")->isEnabled());
        QCOMPARE(button("cmdPlanModel")->text(), QStringLiteral("Plan for model..."));
        bool filled = false;
        bool reopened = false;
        QTimer::singleShot(0, this, [&] {
            auto* plan = w->findChild<QDialog*>(QStringLiteral("frmPlan"));
            QVERIFY(plan && plan->isVisible());
            QCOMPARE(plan->windowTitle(), QStringLiteral("Plan for the pointing model"));
            QCOMPARE(sl::test::control<QLineEdit>(plan, "txtCount")->text(), QStringLiteral("30"));
            sl::test::control<QComboBox>(plan, "comboMount")->setCurrentIndex(mount);
            sl::test::typeInto(plan, "txtCount", QStringLiteral("12"));
            sl::test::typeInto(plan, "txtCoverage", QStringLiteral("45"));
            if (!latitude.isEmpty())
                sl::test::typeInto(plan, "txtLatitude", latitude);
            filled = true;
            if (!refusal.isEmpty()) {
                // A refusal leaves the plan dialog open with what was typed; then Cancel.
                QTimer::singleShot(0, this, [&, plan] {
                    reopened = plan->isVisible() && !latitude.isEmpty() == !sl::test::control<QLineEdit>(plan, "txtLatitude")->text().isEmpty();
                    sl::test::clickButton(plan, "cmdPlanCancel");
                });
            }
            sl::test::clickButton(plan, "cmdPlan");
        });
        click("cmdPlanModel");
        QLocale::setDefault(QLocale::c());
        QVERIFY(filled);
        if (!refusal.isEmpty()) {
            QVERIFY(reopened);
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(!boxes[0].contains(QStringLiteral("--")), qPrintable(boxes[0]));
            QVERIFY2(boxes[0].startsWith(refusal), qPrintable(boxes[0]));
            QCOMPARE(store->writeCount(), 0);
            QCOMPARE(runButtonCalls, 0);
            QVERIFY(!button("Command2")->isEnabled());
            QVERIFY((*list)[0].line.isEmpty());
            return;
        }
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'\n')));
        const QStringList lines = listingLines();
        QCOMPARE(lines.size(), 13);  // twelve positions and the summary
        QVERIFY2(lines[0].startsWith(QStringLiteral("Map #  0 ")) && lines[0].contains(QStringLiteral(" - contribution ")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[12].startsWith(QStringLiteral("Planned 12 positions")), qPrintable(lines[12]));
        for (int r = 0; r < 12; ++r) {
            QVERIFY(!(*list)[r].done);
            QVERIFY(lines[r].startsWith((*list)[r].line));
        }
        QVERIFY((*list)[12].done);
        QCOMPARE(goTo.entries.size(), 12);
        QCOMPARE(runButtonCalls, 1);
        QVERIFY(limits.limitsActive);
        QVERIFY(button("Command2")->isEnabled());
        QVERIFY(button("Command1")->isEnabled());
        QCOMPARE(sl::keys::read(*store, sl::keys::planCount), QStringLiteral("12"));
        QCOMPARE(sl::keys::read(*store, sl::keys::planCoverage), QStringLiteral("45"));
        QCOMPARE(sl::keys::read(*store, sl::keys::planMount), mount == 1 ? QStringLiteral("altaz") : QStringLiteral("equatorial"));
        QCOMPARE(sl::keys::read(*store, sl::keys::planLatitude), stored);
    }

    // Stored as typed after a successful Make List; used rounded halves to even.
    void makeListStoresValuesAsTyped()
    {
        type("txtDensity", QStringLiteral("20.0"));
        type("txtLowALT", QStringLiteral("19.5"));  // 20
        type("txtHighAZ", QStringLiteral("359.0"));
        type("txtInitRadius", QStringLiteral("3.0"));
        QTest::keyClick(child<QLineEdit>("txtDensity"), Qt::Key_Return);  // Enter presses Make List
        QVERIFY(boxes.isEmpty());
        using namespace sl::keys;
        QCOMPARE(read(*store, sl::keys::density), QStringLiteral("20.0"));
        QCOMPARE(read(*store, txtLowALT), QStringLiteral("19.5"));
        QCOMPARE(read(*store, txtHighALT), QStringLiteral("89"));
        QCOMPARE(read(*store, txtLowAZ), QStringLiteral("1"));
        QCOMPARE(read(*store, txtHighAZ), QStringLiteral("359.0"));
        QCOMPARE(read(*store, txtInitRadius), QStringLiteral("3.0"));
        QCOMPARE(read(*store, chkInit), QStringLiteral("0"));
        QCOMPARE(read(*store, chkEastFirst), QStringLiteral("1"));

        // The first-run values with clearance 5 make 194 points.
        QCOMPARE(goTo.entries.size(), 194);
        QCOMPARE(view.message, QStringLiteral("Using list; 194 points."));
        QVERIFY(limits.limitsActive);
        QCOMPARE(runButtonCalls, 1);
        const QStringList lines = listingLines();
        QCOMPARE(lines.size(), 194);
        for (int k = 0; k < 194; ++k) {
            QCOMPARE(lines[k], list->line(k));
            QVERIFY(!list->done(k));
        }
        QVERIFY(list->done(194) && list->done(4999));

        // The next opening reads them back, and starts with an empty listing.
        QTest::mouseClick(child<QCheckBox>("chkInit"), Qt::LeftButton);
        click("Command1");
        QVERIFY(!w->isVisible());
        w->show();
        QCOMPARE(child<QLineEdit>("txtDensity")->text(), QStringLiteral("20.0"));
        QVERIFY(!child<QCheckBox>("chkInit")->isChecked());  // not stored by closing
        QVERIFY(child<QPlainTextEdit>("txtPoints")->toPlainText().isEmpty());
        QVERIFY(!button("Command2")->isEnabled());
    }

    // The worked example with initial-radius points: their listing lines carry the suffix, the
    // stored lines do not; West first comes from the check box.
    void listingOfInitialRadiusPoints()
    {
        type("txtDensity", QStringLiteral("5"));
        QTest::mouseClick(child<QCheckBox>("chkInit"), Qt::LeftButton);
        click("cmdMakeList");
        QVERIFY(boxes.isEmpty());
        QStringList lines = listingLines();
        QCOMPARE(lines.size(), 22);
        QCOMPARE(lines[0], sl::makePointLine(0, 174, 20));
        QCOMPARE(lines[1], sl::makePointLine(1, 177, 17) + QStringLiteral(" - initial radius Position #1"));
        QCOMPARE(list->line(1), sl::makePointLine(1, 177, 17));
        QCOMPARE(lines[7], sl::makePointLine(7, 136.4345180, 20));
        QCOMPARE(sl::keys::read(*store, sl::keys::chkInit), QStringLiteral("1"));

        QTest::mouseClick(child<QCheckBox>("chkEastFirst"), Qt::LeftButton);
        click("cmdMakeList");
        lines = listingLines();
        QCOMPARE(lines.size(), 16);  // the first point is western: no patch
        QCOMPARE(lines[0], sl::makePointLine(0, 354, 20));
        QCOMPARE(sl::keys::read(*store, sl::keys::chkEastFirst), QStringLiteral("0"));
    }

    // The generator yields while it works: Make List stays enabled, and a second press then
    // starts nothing.
    void secondMakeListIgnored()
    {
        bool checked = false;
        view.atYield(1, [&] {
            QVERIFY(w->generating());
            QVERIFY(button("cmdMakeList")->isEnabled());
            QVERIFY(!button("Command1")->isEnabled());
            QVERIFY(!button("Command2")->isEnabled());
            click("cmdMakeList");
            QTest::keyClick(child<QLineEdit>("txtDensity"), Qt::Key_Escape);  // Done is disabled
            checked = true;
        });
        click("cmdMakeList");
        QVERIFY(checked);
        QVERIFY(w->isVisible());
        QVERIFY(boxes.isEmpty());
        QCOMPARE(goTo.fills, 1);
        QCOMPARE(listingLines().size(), 194);
        QCOMPARE(runButtonCalls, 1);
        QVERIFY(!w->generating());
    }

    void saveAndReload()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        type("txtDensity", QStringLiteral("7"));
        click("cmdMakeList");
        const int n = goTo.entries.size();
        QVERIFY(n > 0);

        // Cancel: nothing happens.
        env().st.pointsFile = QStringLiteral("old.dat");
        click("Command2");
        QCOMPARE(saveSetup.title, QStringLiteral("Select output folder for points file"));
        QCOMPARE(saveSetup.fileName, QStringLiteral("StarloomII.dat"));
        QCOMPARE(saveSetup.folder, QStringLiteral("/data/unmapped/"));
        QCOMPARE(saveSetup.filter, QStringLiteral("Data files (*.dat)|*.dat"));
        QCOMPARE(env().st.pointsFile, QStringLiteral("old.dat"));
        QVERIFY(boxes.isEmpty());

        // A failing dialog ends the command silently.
        w->setSaveDialog([](const sl::FileDialogSetup&) -> std::optional<QString> {
            sl::err::raise(sl::err::DeviceIOError);
        });
        click("Command2");
        QVERIFY(boxes.isEmpty());
        QCOMPARE(env().st.pointsFile, QStringLiteral("old.dat"));

        const QString path = dir.filePath(QStringLiteral("night.dat"));
        w->setSaveDialog([&](const sl::FileDialogSetup&) { return std::optional<QString>(path); });
        click("Command2");
        QVERIFY(boxes.isEmpty());
        QCOMPARE(env().st.pointsFile, path);

        sl::PointList reloaded;
        Loader loader;
        loader.path = path;
        loadInputFile(env(), reloaded, loader);
        QCOMPARE(reloaded.pointCount, n);
        for (int k = 0; k < n; ++k)
            QCOMPARE(reloaded.line(k), list->line(k));
        QCOMPARE(loader.goTo.entries, goTo.entries);
    }

    void saveFailure()
    {
        click("cmdMakeList");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("missing/night.dat"));
        w->setSaveDialog([&](const sl::FileDialogSetup&) { return std::optional<QString>(path); });
        click("Command2");
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith(QStringLiteral("An error occured while trying to save ") + path
                                     + QStringLiteral(".\r\nExtracting path.\r\n")),
                 qPrintable(boxes[0]));
        QCOMPARE(env().st.pointsFile, path);
        QCOMPARE(goTo.entries.size(), 194);  // the list is unchanged
        QVERIFY(!QFile::exists(path));
    }

    // With STARLOOM_SCREENSHOTS set to a folder, saves the dialog after a Make List with the
    // first-run values as points.png there.
    void screenshot()
    {
        const QString folder = qEnvironmentVariable("STARLOOM_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("STARLOOM_SCREENSHOTS not set");
        click("cmdMakeList");
        auto* box = child<QPlainTextEdit>("txtPoints");
        box->moveCursor(QTextCursor::Start);
        box->ensureCursorVisible();
        QVERIFY(w->grab().save(folder + QStringLiteral("/points.png")));
    }
};

QTEST_MAIN(TestPointsDialog)
#include "test_points_ui.moc"
