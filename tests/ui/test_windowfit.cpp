// Every window fits the screen it opens on: the main window, the settings and equipment dialogs
// and the sky view open within the screen's available area, with their buttons in view, can be
// made smaller (their contents scroll), and their tab order follows the reading order. The
// menus of the main window open from the keyboard. CTest runs this program on two screens (see
// CMakeLists.txt): 1024 x 768, and 1600 x 1000 at scale factor 2; STARLOOM_SCREEN names the one
// expected, so that a screen setting that did not take is a failure, not a pass on another
// screen. With STARLOOM_SHOTS naming a folder, each window's picture on the whole screen is
// written there (scripts/screenshots.sh runs it under Xvfb for the README's pictures).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "core/env.h"
#include "settings/settingsstore.h"
#include "points/pointline.h"
#include "support/fakerunview.h"
#include "ui/frmequipment.h"
#include "ui/frmsettings.h"
#include "ui/frmstart.h"
#include "ui/skyview.h"

namespace {

QRect room() { return QGuiApplication::primaryScreen()->availableGeometry(); }
QPoint availableOrigin() { return room().topLeft() + QPoint(8, 8); }

// The whole screen with the window where it opened (under a real window system), else the
// window alone; named after the window and the screen.
void takePicture(QWidget* w, const QString& name)
{
    const QString folder = qEnvironmentVariable("STARLOOM_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QCoreApplication::processEvents();
    QTest::qWait(200);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString tag = qEnvironmentVariable("STARLOOM_SCREEN").section(u'x', 0, 1) + QStringLiteral("-scale")
                        + qEnvironmentVariable("STARLOOM_SCREEN").section(u'x', 2, 2);
    QPixmap shot;
    if (QGuiApplication::platformName() == u"xcb") {
        shot = screen->grabWindow(0);
    } else {
        // No window system to ask: the window drawn where it lies on a grey screen.
        shot = QPixmap(screen->geometry().size() * screen->devicePixelRatio());
        shot.setDevicePixelRatio(screen->devicePixelRatio());
        shot.fill(QColor(90, 90, 96));
        QPainter p(&shot);
        p.drawPixmap(w->geometry().topLeft(), w->grab());
    }
    QVERIFY(shot.save(folder + u'/' + name + u'-' + tag + QStringLiteral(".png"), "PNG"));
}

QString rectText(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The widgets the Tab key visits, in the order it visits them.
QList<QWidget*> tabChain(QWidget* window)
{
    QList<QWidget*> chain;
    QWidget* w = window;
    for (int guard = 0; guard < 1000; ++guard) {
        w = w->nextInFocusChain();
        if (w == window)
            break;
        if (w->window() == window && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && !chain.contains(w))
            chain << w;
    }
    return chain;
}

} // namespace

class TestWindowFit : public QObject {
    Q_OBJECT

    std::unique_ptr<sl::test::FakeRunView> view;
    std::unique_ptr<sl::MemorySettingsStore> store;
    std::unique_ptr<sl::EnvHolder> holder;

    // The window opened: inside the available area, and each named button wholly on the screen.
    void checkOpened(QWidget* w, const QStringList& buttons)
    {
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QRect frame = w->frameGeometry();
        qInfo("%s opens at %s (natural size %dx%d)", qPrintable(w->objectName()), qPrintable(rectText(frame)),
              w->sizeHint().width(), w->sizeHint().height());
        QVERIFY2(room().contains(frame),
                 qPrintable(w->objectName() + QStringLiteral(" at ") + rectText(frame) + QStringLiteral(" on ") + rectText(room())));
        for (const QString& name : buttons) {
            auto* b = w->findChild<QPushButton*>(name);
            QVERIFY2(b, qPrintable(name));
            const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
            QVERIFY2(room().contains(r) && QRect(QPoint(0, 0), w->size()).contains(QRect(b->mapTo(w, QPoint(0, 0)), b->size())),
                     qPrintable(name + QStringLiteral(" at ") + rectText(r)));
        }
    }

    // Made as small as it goes: well within the screen, its buttons still in the window.
    void checkShrinks(QWidget* w, const QStringList& buttons)
    {
        const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
        QVERIFY2(least.width() <= room().width() * 2 / 3 && least.height() <= room().height() * 2 / 3,
                 qPrintable(w->objectName() + QStringLiteral(" cannot be made smaller than %1x%2").arg(least.width()).arg(least.height())));
        w->resize(least);
        QCoreApplication::processEvents();
        for (const QString& name : buttons) {
            auto* b = w->findChild<QPushButton*>(name);
            QVERIFY2(QRect(QPoint(0, 0), w->size()).contains(QRect(b->mapTo(w, QPoint(0, 0)), b->size())),
                     qPrintable(name + QStringLiteral(" outside the smallest ") + w->objectName()));
        }
    }

    // Tab goes from left to right along a row and then down to the next row, once round from
    // the top-left field. A field in a scroll area counts where it lies in the unscrolled fields,
    // and what lies below the scroll area comes after all of them.
    void checkTabOrder(QWidget* w)
    {
        const auto place = [w](QWidget* c) {
            for (QWidget* p = c->parentWidget(); p && p != w; p = p->parentWidget())
                if (auto* s = qobject_cast<QScrollArea*>(p); s && s->widget())
                    return QRect(s->mapTo(w, QPoint(0, 0)) + c->mapTo(s->widget(), QPoint(0, 0)), c->size());
            QRect r(c->mapTo(w, QPoint(0, 0)), c->size());
            if (auto* s = w->findChild<QScrollArea*>(); s && s->widget() && r.top() >= s->mapTo(w, QPoint(0, 0)).y())
                r.translate(0, std::max(0, s->widget()->height() - s->viewport()->height()));
            return r;
        };
        QList<QWidget*> chain = tabChain(w);
        QVERIFY(chain.size() >= 2);
        const auto first = std::min_element(chain.begin(), chain.end(), [&](QWidget* a, QWidget* b) {
            const QRect ra = place(a), rb = place(b);
            return std::pair(ra.top(), ra.left()) < std::pair(rb.top(), rb.left());
        });
        std::rotate(chain.begin(), first, chain.end());
        for (int i = 1; i < chain.size(); ++i) {
            const QRect a = place(chain[i - 1]);
            const QRect b = place(chain[i]);
            // b is on a later row (starts below a's middle), or on the same row to the right.
            const bool laterRow = b.top() > a.center().y();
            const bool sameRowRight = b.top() <= a.bottom() && a.top() <= b.bottom() && b.left() >= a.left();
            QVERIFY2(laterRow || sameRowRight,
                     qPrintable(QStringLiteral("%1 (%2) then %3 (%4) in %5")
                                    .arg(chain[i - 1]->objectName(), rectText(a), chain[i]->objectName(), rectText(b),
                                         w->objectName())));
        }
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        // The screen asked for: width x height x scale factor, in device pixels.
        const QStringList want = qEnvironmentVariable("STARLOOM_SCREEN").split(u'x');
        if (want.size() == 3) {
            const double factor = want[2].toDouble();
            const QSize logical(qRound(want[0].toInt() / factor), qRound(want[1].toInt() / factor));
            QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), logical);
        }
        qInfo("screen %s, available %s", qPrintable(rectText(QGuiApplication::primaryScreen()->geometry())),
              qPrintable(rectText(room())));
    }
    void init()
    {
        view = std::make_unique<sl::test::FakeRunView>();
        store = std::make_unique<sl::MemorySettingsStore>();
        holder = std::make_unique<sl::EnvHolder>(*view, *store);
    }
    void cleanup()
    {
        holder.reset();
        store.reset();
        view.reset();
    }

    void settingsDialog()
    {
        sl::ui::SettingsDialog w(holder->env());
        w.setMessageHook([](const QString&) {});
        w.show();
        checkOpened(&w, {QStringLiteral("Command2"), QStringLiteral("Command3")});
        takePicture(&w, QStringLiteral("fit-settings"));
        checkTabOrder(&w);
        // Fixed in size, as designed: its fields scroll where the screen is too small for them.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        auto* scroll = w.findChild<QScrollArea*>(QStringLiteral("scrollContent"));
        QVERIFY(scroll);
        if (scroll->widget()->sizeHint().height() > scroll->viewport()->height())
            QVERIFY(scroll->verticalScrollBar()->isVisible());
    }

    void equipmentDialog()
    {
        sl::ui::EquipmentDialog w(holder->env());
        w.setMessageHook([](const QString&) {});
        w.show();
        checkOpened(&w, {QStringLiteral("cmdDone"), QStringLiteral("cmdCancel")});
        takePicture(&w, QStringLiteral("fit-equipment"));
        checkTabOrder(&w);
        checkShrinks(&w, {QStringLiteral("cmdDone"), QStringLiteral("cmdCancel")});
    }

    // The main window keeps the size it was drawn with; the sky view opens beside it within the
    // screen. The menus open from the keyboard.
    void mainWindowAndSkyView()
    {
        sl::MemorySettingsStore mainStore;
        sl::ui::MainWindow w(mainStore, nullptr, nullptr, QStringLiteral("no backend in this test"));
        QStringList boxes;
        w.setMessageHook([&](const QString& t) { boxes << t; });
        w.load();
        w.move(availableOrigin());
        w.show();
        checkOpened(&w, {QStringLiteral("Command2"), QStringLiteral("Command3")});
        takePicture(&w, QStringLiteral("fit-main"));
        checkTabOrder(&w);

        // A list of a few dozen positions, for the sky view to show.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tonight.dat"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            int k = 1;
            for (int alt = 25; alt <= 75; alt += 10)
                for (int az = 10; az < 360; az += 40)
                    f.write(sl::makePointLine(k++, az, alt).toLatin1() + "\r\n");
        }
        w.setOpenDialog([&](const sl::FileDialogSetup&) { return std::optional<QString>(path); });
        w.findChild<QAction*>(QStringLiteral("file_input"))->trigger();
        w.findChild<QAction*>(QStringLiteral("tools_skyview"))->trigger();
        auto* sky = w.findChild<sl::ui::SkyView*>(QStringLiteral("frmSkyView"));
        QVERIFY(sky);
        checkOpened(sky, {QStringLiteral("cmdSavePicture"), QStringLiteral("cmdClose")});
        QVERIFY2(sky->model().positions.size() > 30, qPrintable(sky->progressText()));
        takePicture(sky, QStringLiteral("fit-sky"));
        checkShrinks(sky, {QStringLiteral("cmdSavePicture"), QStringLiteral("cmdClose")});
        sky->close();

        auto* file = w.findChild<QMenu*>(QStringLiteral("mnuFile"));
        auto* tools = w.findChild<QMenu*>(QStringLiteral("mnuTools"));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(file->isVisible());
        QTest::keyClick(file, Qt::Key_Escape);
        QTRY_VERIFY(!file->isVisible());
        QTest::keyClick(&w, Qt::Key_Escape);
        QTest::keyClick(&w, Qt::Key_T, Qt::AltModifier);
        QTRY_VERIFY(tools->isVisible());
        QTest::keyClick(tools, Qt::Key_Escape);
        QTRY_VERIFY(!tools->isVisible());
        QTest::keyClick(&w, Qt::Key_Escape);
        QTest::keyClick(&w, Qt::Key_F10);
        QTRY_VERIFY(file->isVisible());
        QTest::keyClick(file, Qt::Key_Escape);
    }
};

QTEST_MAIN(TestWindowFit)
#include "test_windowfit.moc"
