// The pointing model window and its picture at the sizes people give them: the side panel's
// text never overlaps or runs out of its place (a taller window once put "RMS before" over its
// value and cut the headers), the window opens within the screen and can be made small enough
// for 1024 x 768 and for a scale of 2 on 1600 x 1000, Save picture says where it wrote, and the
// run box names each run by its start and its positions.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "../engine/enginerig.h"
#include "../model/forwardmodel.h"
#include "model/modelfile.h"
#include "model/pointingfit.h"
#include "model/tpoint.h"
#include "ui/frmmodel.h"
#include "ui/modelchart.h"

using namespace sl;

namespace {

// A German equatorial night with a misaligned polar axis and a few warnings to show: pier sides
// not written (guessed), a line the reader refuses.
QString writeNight(const QString& folder, const QString& run = QStringLiteral("20260310T200000.000Z"))
{
    forward::Night n;
    n.equatorial = true;
    n.latitude = 52;
    n.writePierSide = false;
    const QString path = folder + QString::fromLatin1(model::kModelFile);
    for (model::ModelRecord r : forward::night({{"IH", 120}, {"ME", -150}, {"MA", 90}}, n)) {
        r.run = run;
        r.mount = QStringLiteral("equatorial");
        r.siteLatitude = 52;  // the night's sidereal time comes from the mount's own alt/az (no longitude)
        // The solutions as a plate solver gives them, J2000 (the window's default).
        model::apparentToJ2000(r.solvedRA, r.solvedDec, r.utc, r.solvedRA, r.solvedDec);
        model::appendRecord(path, r);
    }
    QFile f(path);
    f.open(QIODevice::Append);
    f.write("a line that is no record\r\n");
    return path;
}

// Every pair of the texts' rectangles apart (half a pixel of antialiasing allowed), and each
// within the picture.
QString overlapOf(const std::vector<QRectF>& rects, const QSizeF& size)
{
    for (size_t i = 0; i < rects.size(); ++i) {
        const QRectF a = rects[i].adjusted(0.5, 0.5, -0.5, -0.5);
        if (!QRectF(QPointF(0, 0), size).contains(a))
            return QStringLiteral("text %1 outside the picture").arg(i);
        for (size_t j = i + 1; j < rects.size(); ++j)
            if (a.intersects(rects[j].adjusted(0.5, 0.5, -0.5, -0.5)))
                return QStringLiteral("texts %1 and %2 overlap").arg(i).arg(j);
    }
    return QString();
}

} // namespace

class TestModelWindow : public QObject {
    Q_OBJECT
private slots:
    // The side panel at the picture's own size, in a window made taller and in a narrow one:
    // no text over another, the polar alignment and the warnings beside the terms.
    void sidePanelTextStaysApart_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("picture, 800 high") << QSize(1400, 800);
        QTest::newRow("window made taller") << QSize(1030, 1300);
        QTest::newRow("window made narrow") << QSize(620, 700);
        QTest::newRow("the chart's smallest") << QSize(455, 260);
    }
    void sidePanelTextStaysApart()
    {
        QFETCH(QSize, size);
        test::EngineRig rig;
        const QString path = writeNight(rig.st.csvFolder);
        const model::ReadResult read = model::readModelFile(path);
        model::FitOptions o;
        o.mount = model::Mount::Equatorial;
        model::FitResult fit = model::fitRecords(read.records, o);
        fit.unread = read.lines;
        QVERIFY2(fit.ok, qPrintable(fit.message));
        QVERIFY(!fit.warnings.isEmpty());
        const QString title = ui::modelPictureTitle(QStringLiteral("starloom2-model.csv"), o.mount, read.records, fit,
                                                    read.records.back().run);
        QVERIFY2(title.contains(QStringLiteral("\n2024-01-15 03:01 UTC, latitude 52.00 N")), qPrintable(title));
        std::vector<QRectF> rects;
        const QImage picture = ui::renderModelPicture(fit, title, size, {}, &rects);
        QVERIFY(rects.size() > 25);
        const QString problem = overlapOf(rects, QSizeF(size));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // The window opens within its screen, and its layout lets it be made as small as a
    // 1024 x 768 screen, or 1600 x 1000 at a scale of 2 (800 x 500), needs.
    void windowFitsTheScreen()
    {
        test::EngineRig rig;
        writeNight(rig.st.csvFolder);
        ui::ModelWindow w(rig.env);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect avail = w.screen()->availableGeometry();
        QVERIFY2(avail.contains(w.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                                 .arg(w.frameGeometry().x())
                                                                 .arg(w.frameGeometry().y())
                                                                 .arg(w.frameGeometry().width())
                                                                 .arg(w.frameGeometry().height())
                                                                 .arg(avail.width())
                                                                 .arg(avail.height())));
        const QSize least = w.minimumSizeHint().expandedTo(w.minimumSize());
        QVERIFY2(least.width() <= 800 - 16 && least.height() <= 500 - 40,
                 qPrintable(QStringLiteral("%1 x %2").arg(least.width()).arg(least.height())));
        QVERIFY(w.result().ok);
        // Made smaller still, the window gives way down to its least size.
        w.resize(least);
        QTRY_COMPARE(w.size(), least);

        // With STARLOOM_SCREENSHOTS set, the window as it opens on this screen (run under Xvfb
        // at 1024 x 768, or 1600 x 1000 with QT_SCALE_FACTOR=2): docs/model-window-*.png.
        // STARLOOM_MODEL_FILE, when set, is the night shown (a simulated one, for the README).
        if (const QString folder = qEnvironmentVariable("STARLOOM_SCREENSHOTS"); !folder.isEmpty()) {
            w.hide();
            ui::ModelWindow shown(rig.env);
            if (const QString night = qEnvironmentVariable("STARLOOM_MODEL_FILE"); !night.isEmpty())
                shown.showFile(night);
            shown.show();
            QVERIFY(QTest::qWaitForWindowExposed(&shown));
            const QSize screen = shown.screen()->size();
            const QString name = QStringLiteral("%1/model-window-%2x%3%4.png")
                                     .arg(folder)
                                     .arg(screen.width())
                                     .arg(screen.height())
                                     .arg(shown.devicePixelRatio() > 1 ? QStringLiteral("-scale2") : QString());
            QVERIFY(shown.grab().save(name));
        }
    }

    // Save picture says where it wrote (and why not, when it could not); the run box names each
    // run by its start and its positions.
    void savePictureAndRunBox()
    {
        test::EngineRig rig;
        writeNight(rig.st.csvFolder, QStringLiteral("20260310T200000.000Z"));
        writeNight(rig.st.csvFolder, QStringLiteral("20260311T201500.250Z"));
        ui::ModelWindow w(rig.env);
        const QString target = rig.dir.filePath(QStringLiteral("night.png"));
        w.setFileDialog([&](bool, const QString&) { return target; });
        w.findChild<QPushButton*>(QStringLiteral("cmdSavePicture"))->click();
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("lblSaved"))->text(), QStringLiteral("Picture saved to ") + QDir::toNativeSeparators(target));
        QCOMPARE(QImage(target).size(), QSize(1400, 800));
        const QString nowhere = rig.dir.filePath(QStringLiteral("no/such/folder/night.png"));
        w.setFileDialog([&](bool, const QString&) { return nowhere; });
        w.findChild<QPushButton*>(QStringLiteral("cmdSavePicture"))->click();
        QVERIFY2(w.findChild<QLabel*>(QStringLiteral("lblSaved"))->text().startsWith(QStringLiteral("Cannot write the picture ")),
                 qPrintable(w.findChild<QLabel*>(QStringLiteral("lblSaved"))->text()));

        auto* box = w.findChild<QComboBox*>(QStringLiteral("comboRun"));
        QCOMPARE(box->count(), 4);
        const int k = static_cast<int>(w.records().size());
        QCOMPARE(box->itemText(2), QStringLiteral("2026-03-10 20:00:00 UTC, %1 positions").arg(k));
        QCOMPARE(box->itemText(3), QStringLiteral("2026-03-11 20:15:00 UTC, %1 positions").arg(k));
        QCOMPARE(box->itemData(3).toString(), QStringLiteral("20260311T201500.250Z"));
        // What to turn is in the report too.
        QVERIFY2(w.reportText().contains(QStringLiteral("Polar axis")), qPrintable(w.reportText() + w.result().message));
    }
};

QTEST_MAIN(TestModelWindow)
#include "test_modelwindow.moc"
