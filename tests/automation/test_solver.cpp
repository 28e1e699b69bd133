// The plate solver: the TAN/SIP formulas against values computed by astropy, the arguments
// given to solve-field, and real solves of frames drawn from the Tycho-2 index.
#include <fitsio.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <numbers>
#include <random>

#include "automation/solver/platesolver.h"
#include "solverframes.h"

using namespace sl::automation::solver;

namespace {

HeaderCard card(const QString& key, const QString& value)
{
    const bool isText = value.startsWith(u'\'');
    QByteArray raw = key.leftJustified(8, u' ').toLatin1() + "= " + value.rightJustified(isText ? 0 : 20).toLatin1();
    raw = raw.leftJustified(80, ' ');
    return {key, isText ? value.mid(1, value.size() - 2).trimmed() : value, raw};
}

std::vector<HeaderCard> cards(const QString& keyValues)
{
    std::vector<HeaderCard> out;
    for (const QString& item : keyValues.split(u' ', Qt::SkipEmptyParts)) {
        const int eq = item.indexOf(u'=');
        const QString key = item.left(eq), value = item.mid(eq + 1);
        out.push_back(card(key, key.startsWith(u"CTYPE") ? u'\'' + value + u'\'' : value));
    }
    return out;
}

} // namespace

class TestSolver : public QObject {
    Q_OBJECT
private slots:
    void pixelToSky_data();
    void pixelToSky();
    void northAngle_data();
    void northAngle();
    void refusesBrokenHeaders_data();
    void refusesBrokenHeaders();
    void arguments();
    void solvesADrawnFrame();
    void noSolutionOnAnEmptyFrame();
    void missingProgramOrImage();
};

// Expected values: astropy.wcs.WCS.all_pix2world(..., 1) on the same headers.
void TestSolver::pixelToSky_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<double>("px");
    QTest::addColumn<double>("py");
    QTest::addColumn<double>("ra");
    QTest::addColumn<double>("dec");
    const QString plain = "CTYPE1=RA---TAN CTYPE2=DEC--TAN CRPIX1=765.5 CRPIX2=510.5 CRVAL1=45.0 CRVAL2=30.0 "
                          "CD1_1=-4.9E-4 CD1_2=0.0 CD2_1=0.0 CD2_2=4.9E-4";
    const QString rotated = "CTYPE1=RA---TAN CTYPE2=DEC--TAN CRPIX1=765.5 CRPIX2=510.5 CRVAL1=359.9 CRVAL2=-12.5 "
                            "CD1_1=-4.2E-4 CD1_2=2.1E-4 CD2_1=2.1E-4 CD2_2=4.2E-4";
    const QString mirrored = "CTYPE1=RA---TAN CTYPE2=DEC--TAN CRPIX1=100 CRPIX2=200 CRVAL1=180.0 CRVAL2=60.0 "
                             "CD1_1=4.9E-4 CD1_2=1E-5 CD2_1=-1E-5 CD2_2=4.9E-4";
    const QString pole = "CTYPE1=RA---TAN CTYPE2=DEC--TAN CRPIX1=765.5 CRPIX2=510.5 CRVAL1=10.0 CRVAL2=89.9 "
                         "CD1_1=-4.9E-4 CD1_2=0.0 CD2_1=0.0 CD2_2=4.9E-4";
    const QString sip = "CTYPE1=RA---TAN-SIP CTYPE2=DEC--TAN-SIP CRPIX1=765.5 CRPIX2=510.5 CRVAL1=120.0 CRVAL2=5.0 "
                        "CD1_1=-4.9E-4 CD1_2=3E-6 CD2_1=-3E-6 CD2_2=4.9E-4 A_ORDER=2 A_0_2=2E-6 A_1_1=-1E-6 "
                        "A_2_0=3E-6 B_ORDER=2 B_0_2=-2E-6 B_1_1=4E-6 B_2_0=1E-6";
    // The same plain solution written as CDELT and PC, with FORTRAN exponents.
    const QString cdelt = "CTYPE1=RA---TAN CTYPE2=DEC--TAN CRPIX1=765.5 CRPIX2=510.5 CRVAL1=45.0 CRVAL2=30.0 "
                          "CDELT1=-4.9D-4 CDELT2=4.9D-4 PC1_1=1 PC2_2=1";
    QTest::newRow("plain corner") << plain << 1.0 << 1.0 << 45.4314629919 << 29.7496466913;
    QTest::newRow("plain far corner") << plain << 1530.0 << 1020.0 << 44.5663607624 << 30.248939303;
    QTest::newRow("plain reference") << plain << 765.5 << 510.5 << 45.0 << 30.0;
    QTest::newRow("cdelt pc") << cdelt << 256.0 << 256.0 << 45.2879125426 << 29.8749827526;
    QTest::newRow("rotated, across RA 0") << rotated << 1.0 << 1.0 << 0.1196103055 << -12.8744382451;
    QTest::newRow("rotated far corner") << rotated << 1530.0 << 1020.0 << 359.6810252808 << -12.1253844005;
    QTest::newRow("mirrored") << mirrored << 1530.0 << 1020.0 << 181.4343054514 << 60.3797803218;
    QTest::newRow("mirrored 256") << mirrored << 256.0 << 256.0 << 180.1541202048 << 60.0257902881;
    QTest::newRow("near the pole") << pole << 1.0 << 1.0 << 56.9730347226 << 89.4875763323;
    QTest::newRow("across the pole") << pole << 1530.0 << 1020.0 << 258.2232947857 << 89.5966167207;
    QTest::newRow("sip corner") << sip << 1.0 << 1.0 << 120.3734343716 << 4.7533293055;
    QTest::newRow("sip far corner") << sip << 1530.0 << 1020.0 << 119.6244401488 << 5.2480376183;
    QTest::newRow("sip 256") << sip << 256.0 << 256.0 << 120.2494128193 << 4.8770932394;
}

void TestSolver::pixelToSky()
{
    QFETCH(QString, header);
    QFETCH(double, px);
    QFETCH(double, py);
    QFETCH(double, ra);
    QFETCH(double, dec);
    QString why;
    const auto wcs = Wcs::fromCards(cards(header), &why);
    QVERIFY2(wcs, qPrintable(why));
    const SkyPosition p = wcs->pixelToSky(px, py);
    QVERIFY2(separationArcsec(p.raDeg, p.decDeg, ra, dec) < 1e-3,
             qPrintable(QStringLiteral("%1 %2").arg(p.raDeg, 0, 'f', 10).arg(p.decDeg, 0, 'f', 10)));
    QVERIFY(p.raDeg >= 0 && p.raDeg < 360);
}

// Expected values: the direction of a point 0.036" north of the reference, found by astropy's
// all_world2pix, as the angle from +y towards +x.
void TestSolver::northAngle_data()
{
    QTest::addColumn<QString>("cd");
    QTest::addColumn<double>("angle");
    QTest::addColumn<double>("scale");
    QTest::newRow("north up, east left") << "CD1_1=-4.9E-4 CD1_2=0.0 CD2_1=0.0 CD2_2=4.9E-4" << 0.0 << 1.764;
    QTest::newRow("turned") << "CD1_1=-4.2E-4 CD1_2=2.1E-4 CD2_1=2.1E-4 CD2_2=4.2E-4" << 26.565051177146383 << 1.6904;
    QTest::newRow("mirrored, just left of up") << "CD1_1=4.9E-4 CD1_2=1E-5 CD2_1=-1E-5 CD2_2=4.9E-4"
                                               << 358.83086067210235 << 1.7644;
    QTest::newRow("north down") << "CD1_1=4.9E-4 CD1_2=0 CD2_1=0 CD2_2=-4.9E-4" << 180.0 << 1.764;
}

void TestSolver::northAngle()
{
    QFETCH(QString, cd);
    QFETCH(double, angle);
    QFETCH(double, scale);
    const auto wcs = Wcs::fromCards(
        cards("CTYPE1=RA---TAN CTYPE2=DEC--TAN CRPIX1=765.5 CRPIX2=510.5 CRVAL1=45 CRVAL2=30 " + cd));
    QVERIFY(wcs);
    QVERIFY2(std::abs(wcs->northAngle() - angle) < 1e-9, qPrintable(QString::number(wcs->northAngle(), 'g', 15)));
    QVERIFY(std::abs(wcs->pixelScale() - scale) < 1e-3);
}

void TestSolver::refusesBrokenHeaders_data()
{
    QTest::addColumn<QString>("header");
    const QString rest = " CRPIX1=1 CRPIX2=1 CRVAL1=45 CRVAL2=30";
    QTest::newRow("other projection") << "CTYPE1=RA---SIN CTYPE2=DEC--SIN CD1_1=1 CD1_2=0 CD2_1=0 CD2_2=1" + rest;
    QTest::newRow("no matrix") << "CTYPE1=RA---TAN CTYPE2=DEC--TAN" + rest;
    QTest::newRow("singular matrix") << "CTYPE1=RA---TAN CTYPE2=DEC--TAN CD1_1=1 CD1_2=1 CD2_1=1 CD2_2=1" + rest;
    QTest::newRow("not a number") << "CTYPE1=RA---TAN CTYPE2=DEC--TAN CD1_1=x CD1_2=0 CD2_1=0 CD2_2=1" + rest;
    QTest::newRow("no reference") << "CTYPE1=RA---TAN CTYPE2=DEC--TAN CD1_1=1 CD1_2=0 CD2_1=0 CD2_2=1";
    QTest::newRow("declination beyond the pole")
        << "CTYPE1=RA---TAN CTYPE2=DEC--TAN CD1_1=1 CD1_2=0 CD2_1=0 CD2_2=1 CRPIX1=1 CRPIX2=1 CRVAL1=0 CRVAL2=91";
    QTest::newRow("huge SIP order")
        << "CTYPE1=RA---TAN-SIP CTYPE2=DEC--TAN-SIP CD1_1=1 CD1_2=0 CD2_1=0 CD2_2=1 A_ORDER=1000000" + rest;
}

void TestSolver::refusesBrokenHeaders()
{
    QFETCH(QString, header);
    QString why;
    QVERIFY(!Wcs::fromCards(cards(header), &why));
    QVERIFY(!why.isEmpty());
}

void TestSolver::arguments()
{
    SolveOptions o;
    o.scaleArcsecPerPixel = 1.77;
    o.scaleTolerance = 10;
    o.position = SkyPosition{45.5, -30.25};
    o.radiusDeg = 1.5;
    o.cpuLimit = 20;
    const QStringList a = solveFieldArguments(QStringLiteral("-x.FIT"), QStringLiteral("/tmp/out"), o);
    const auto after = [&](const char* opt) {
        const int i = a.indexOf(QLatin1String(opt));
        return i >= 0 && i + 1 < a.size() ? a[i + 1] : QStringLiteral("<missing>");
    };
    QVERIFY(a.contains(u"--no-remove-lines"));
    QCOMPARE(after("--uniformize"), u"0");
    QCOMPARE(after("--new-fits"), u"none");
    QCOMPARE(after("--cpulimit"), u"20");
    QCOMPARE(after("--scale-units"), u"arcsecperpix");
    QCOMPARE(after("--scale-low").toDouble(), 1.593);
    QCOMPARE(after("--scale-high").toDouble(), 1.947);
    QCOMPARE(after("--ra").toDouble(), 45.5);
    QCOMPARE(after("--dec").toDouble(), -30.25);
    QCOMPARE(after("--radius").toDouble(), 1.5);
    QCOMPARE(after("--dir"), u"/tmp/out");
    QVERIFY(!a.contains(u"--downsample"));
    // The image comes last and absolute, so a name starting with '-' is never an option.
    QCOMPARE(a.last(), QDir::current().absoluteFilePath(QStringLiteral("-x.FIT")));

    SolveOptions bare;
    const QStringList b = solveFieldArguments(QStringLiteral("/i/a.FIT"), QStringLiteral("/o"), bare);
    QVERIFY(!b.contains(u"--scale-low") && !b.contains(u"--ra") && !b.contains(u"--config"));
}

void TestSolver::solvesADrawnFrame()
{
    if (!haveAstrometry())
        QSKIP("astrometry.net with the Tycho-2 indexes is not installed");
    QTemporaryDir dir;
    const double ra0 = 84.05, dec0 = -1.2, north = 12.0, scale = 1.77;
    const std::vector<Star> stars = indexStars(ra0, dec0, 0.6);
    QVERIFY2(stars.size() >= 10, "too few index stars");
    const QString image = dir.filePath(QStringLiteral("MAP.00001.FIT"));
    drawFrame(image, stars, ra0, dec0, scale, north, 1530, 1020);

    SolveOptions o;
    o.scaleArcsecPerPixel = scale;
    o.position = SkyPosition{ra0 + 0.2, dec0 - 0.1};
    o.cpuLimit = 30;
    int waits = 0;
    const SolveResult r = solveImage(image, o, [&] { ++waits; });
    QVERIFY2(r.solved, qPrintable(r.message + "\n" + r.output));
    QVERIFY(waits > 0);
    // The frame centre (between the two middle pixels) is where it was drawn.
    const SkyPosition c = r.wcs->pixelToSky(765.5, 510.5);
    QVERIFY2(separationArcsec(c.raDeg, c.decDeg, ra0, dec0) < 1.0,
             qPrintable(QString::number(separationArcsec(c.raDeg, c.decDeg, ra0, dec0))));
    QVERIFY2(std::abs(r.wcs->northAngle() - north) < 0.05, qPrintable(QString::number(r.wcs->northAngle())));
    QVERIFY(std::abs(r.wcs->pixelScale() - scale) < 0.01);
    QVERIFY(r.sources.size() >= 10);
    for (const Source& s : r.sources)
        QVERIFY(s.x >= 0.5 && s.x <= 1530.5 && s.y >= 0.5 && s.y <= 1020.5);
    // Nothing is left beside the image.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"MAP.00001.FIT"});

    // Into the image's header and back, with the image data untouched.
    QFile f(image);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll().right(1530 * 1020 * 2);
    f.close();
    QString why;
    QVERIFY2(writeWcs(image, *r.wcs, &why), qPrintable(why));
    const auto back = Wcs::fromFile(image, &why);
    QVERIFY2(back, qPrintable(why));
    const SkyPosition c2 = back->pixelToSky(765.5, 510.5);
    QVERIFY(separationArcsec(c.raDeg, c.decDeg, c2.raDeg, c2.decDeg) < 1e-3);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    QVERIFY(all.size() % 2880 == 0);
    QVERIFY(all.contains(before));
}

void TestSolver::noSolutionOnAnEmptyFrame()
{
    if (!haveAstrometry())
        QSKIP("astrometry.net is not installed");
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("blank.FIT"));
    drawFrame(image, {}, 0, 0, 1.77, 0, 300, 200);
    SolveOptions o;
    o.scaleArcsecPerPixel = 1.77;
    o.cpuLimit = 5;
    const SolveResult r = solveImage(image, o);
    QVERIFY(!r.solved);
    QVERIFY(!r.wcs);
    QVERIFY2(r.message.contains(u"no match"), qPrintable(r.message));
}

void TestSolver::missingProgramOrImage()
{
    QTemporaryDir dir;
    SolveOptions o;
    o.program = dir.filePath(QStringLiteral("no-such-solver"));
    const QString image = dir.filePath(QStringLiteral("a.FIT"));
    QVERIFY(!solveImage(image, o).solved);  // no image
    drawFrame(image, {}, 0, 0, 1.77, 0, 20, 20);
    const SolveResult r = solveImage(image, o);
    QVERIFY(!r.solved);
    QVERIFY2(r.message.contains(u"cannot start"), qPrintable(r.message));
    QString why;
    QVERIFY(readSources(dir.filePath(QStringLiteral("none.axy")), &why).empty());
    QVERIFY(!why.isEmpty());
    QVERIFY(!Wcs::fromFile(image, &why));  // a FITS image without a solution
}

QTEST_GUILESS_MAIN(TestSolver)
#include "test_solver.moc"
