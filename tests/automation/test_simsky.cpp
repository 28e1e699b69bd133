// The simulated observatory checked from outside: astrometry.net solves its images (the
// synthetic sky with an index built here, and the real Tycho-2 sky where its index is
// installed), astropy reads its headers' WCS, fitsverify accepts its files, the north angle
// follows the mount, and the pointing terms turn the sky the way the README says.
#include <fitsio.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "automation/sim/observatory.h"
#include "automation/sim/starcatalog.h"
#include "automation/sky/skycoords.h"
#include "support/processwait.h"

using namespace sl::automation::sim;
namespace sky = sl::automation::sky;

namespace {

const QDateTime kStart = QDateTime(QDate(2024, 1, 15), QTime(3, 0), Qt::UTC);

bool havePrograms(std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (QStandardPaths::findExecutable(QString::fromLatin1(n)).isEmpty())
            return false;
    return true;
}

bool haveTycho() { return catalogueFor(QStringLiteral("auto")) != nullptr; }

// One observatory on a manual clock at time scale 0, its images in a temporary folder.
struct Obs {
    QTemporaryDir dir;
    std::unique_ptr<SimObservatory> o;

    explicit Obs(const QString& extra)
    {
        const QString text = QStringLiteral("[Simulator]\ntimeScale=0\nseed=3\nstartTime=2024-01-15T03:00:00Z\nimageFolder=") +
                             dir.path() + u'\n' + extra;
        o = std::make_unique<SimObservatory>(parseSimConfig(text, QStringLiteral("test")),
                                             std::make_shared<ManualClock>(kStart));
        o->connect(Device::Planetarium);
        o->connect(Device::Telescope);
        o->connect(Device::Camera);
        o->camera().autoSave = true;
        o->camera().prefix = QStringLiteral("SKY");
    }
    std::shared_ptr<SimImage> expose(double az, double alt, double seconds = 5, int bin = 1)
    {
        o->slewTo(az, alt);
        o->camera().exposureTime = seconds;
        o->camera().binX = o->camera().binY = bin;
        o->takeImage();
        return o->activeImage();
    }
};

double arcsecBetween(const RaDec& a, const RaDec& b) { return separation(a, b) * 3600.0; }

// Where the axis points, as ICRS, for a horizon position at the start time.
RaDec icrsOf(double az, double alt)
{
    const sky::Site site{40.0, -105.0, 1600.0};
    const sky::Equatorial app = sky::horizontalToApparent({az, alt}, site, kStart, true);
    const sky::Equatorial icrs = sky::apparentToIcrs(app, kStart);
    return {icrs.ra, icrs.dec};
}

// Writes the synthetic sky's stars around some positions as a catalogue and builds an
// astrometry.net index from it; returns a configuration file naming that index.
QString buildSyntheticIndex(const QString& folder, const std::vector<RaDec>& centres)
{
    std::vector<SkyStar> stars;
    for (const RaDec& c : centres)
        syntheticCone(c.ra * 15.0, c.dec, 1.5, -100.0, 12.5, stars);
    const QString catalogue = folder + QStringLiteral("/stars.fits");
    fitsfile* f = nullptr;
    int status = 0;
    char* names[] = {const_cast<char*>("RA"), const_cast<char*>("DEC"), const_cast<char*>("MAG")};
    char* forms[] = {const_cast<char*>("1D"), const_cast<char*>("1D"), const_cast<char*>("1E")};
    fits_create_diskfile(&f, QFile::encodeName(catalogue).constData(), &status);
    fits_create_tbl(f, BINARY_TBL, 0, 3, names, forms, nullptr, "STARS", &status);
    for (size_t i = 0; i < stars.size(); ++i) {
        const auto row = static_cast<LONGLONG>(i + 1);
        fits_write_col(f, TDOUBLE, 1, row, 1, 1, &stars[i].ra, &status);
        fits_write_col(f, TDOUBLE, 2, row, 1, 1, &stars[i].dec, &status);
        fits_write_col(f, TFLOAT, 3, row, 1, 1, &stars[i].mag, &status);
    }
    fits_close_file(f, &status);
    if (status)
        return {};
    const QString index = folder + QStringLiteral("/index-synthetic.fits");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Quads of 8 to 16 arcminutes for a field of 45 x 30.
    p.start(QStringLiteral("build-astrometry-index"),
            {QStringLiteral("-i"), catalogue, QStringLiteral("-o"), index, QStringLiteral("-P"), QStringLiteral("4"),
             QStringLiteral("-S"), QStringLiteral("MAG"), QStringLiteral("-E"), QStringLiteral("-I"),
             QStringLiteral("990001")});
    if (!sl::test::ended(p, 60000) || p.exitCode() != 0 || !QFile::exists(index)) {
        qWarning("%s", p.readAll().constData());
        return {};
    }
    const QString config = folder + QStringLiteral("/astrometry.cfg");
    QFile cfg(config);
    if (!cfg.open(QIODevice::WriteOnly))
        return {};
    cfg.write("index " + QFile::encodeName(index) + "\n");
    return config;
}

} // namespace

class TestSimSky : public QObject {
    Q_OBJECT
private slots:
    void astrometryNetSolvesTheSimulatedSky_data();
    void astrometryNetSolvesTheSimulatedSky();
    void astropyAndFitsverifyReadEveryImage();
    void northAngleFollowsTheMount_data();
    void northAngleFollowsTheMount();
    void pointingTermsTurnTheSkyAsDocumented_data();
    void pointingTermsTurnTheSkyAsDocumented();
    void starsTrailWhenTheMountStandsStill();

private:
    QTemporaryDir work_;
    QString syntheticConfig_;
};

void TestSimSky::astrometryNetSolvesTheSimulatedSky_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<double>("az");
    QTest::addColumn<double>("alt");
    QTest::addColumn<bool>("realSky");
    QTest::newRow("synthetic sky, equatorial, east: west of the pier")
        << "mount=equatorial\ncatalog=synthetic\n" << 120.0 << 55.0 << false;
    QTest::newRow("synthetic sky, alt-azimuth, west") << "mount=altaz\ncatalog=synthetic\n" << 230.0 << 40.0 << false;
    QTest::newRow("Tycho-2, equatorial, east") << "mount=equatorial\n" << 100.0 << 45.0 << true;
    QTest::newRow("Tycho-2, equatorial, west") << "mount=equatorial\n" << 250.0 << 60.0 << true;
    QTest::newRow("Tycho-2, alt-azimuth, south") << "mount=altaz\n" << 200.0 << 70.0 << true;
    // astrometry.net's solve-field program, still selectable.
    QTest::newRow("synthetic sky, solve-field") << "mount=equatorial\ncatalog=synthetic\nsolver=solve-field\n" << 120.0 << 55.0 << false;
    QTest::newRow("Tycho-2, solve-field") << "mount=altaz\nsolver=solve-field\n" << 200.0 << 70.0 << true;
}

void TestSimSky::astrometryNetSolvesTheSimulatedSky()
{
    QFETCH(QString, config);
    QFETCH(double, az);
    QFETCH(double, alt);
    QFETCH(bool, realSky);
    if (!havePrograms({"solve-field", "build-astrometry-index"}))
        QSKIP("astrometry.net is not installed");
    QString solverConfig;
    if (realSky) {
        if (!haveTycho())
            QSKIP("no Tycho-2 index installed");
    } else {
        if (syntheticConfig_.isEmpty())
            syntheticConfig_ = buildSyntheticIndex(work_.path(), {icrsOf(120.0, 55.0), icrsOf(230.0, 40.0)});
        QVERIFY(!syntheticConfig_.isEmpty());
        solverConfig = QStringLiteral("solverConfig=") + syntheticConfig_ + u'\n';
    }
    Obs obs(config + solverConfig + (config.contains(u"solver=") ? QString() : QStringLiteral("solver=astrometry\n")));
    auto img = obs.expose(az, alt);
    QVERIFY(!img->path.isEmpty());
    QElapsedTimer clock;
    clock.start();
    try {
        obs.o->solve(*img, 1.77, true);
    } catch (const std::exception& e) {
        QFile::copy(img->path, QDir::tempPath() + QStringLiteral("/starloom-unsolved.fits"));
        QFAIL(e.what());
    }
    qInfo("solved in %.2f s, %d sources", clock.elapsed() / 1000.0, img->solverStars);
    QVERIFY(img->solved && img->solverWcs);
    const double off = arcsecBetween(img->solution.axis, img->truth.axis);
    const double turn = std::remainder(img->solution.northAngle - img->truth.northAngle, 360.0);
    QVERIFY2(off < 1.0, qPrintable(QStringLiteral("centre %1\" off").arg(off)));
    QVERIFY2(std::abs(turn) < 0.1, qPrintable(QStringLiteral("north angle %1 deg off").arg(turn)));
    QVERIFY(img->solverStars >= 8);
}

// Images of both mounts, binned and subframed, solved by the simulation: astropy's reading of
// each header's WCS (ICRS) agrees with the simulation's truth, and fitsverify finds nothing.
void TestSimSky::astropyAndFitsverifyReadEveryImage()
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")) || !havePrograms({"fitsverify"}))
        QSKIP("python3 or fitsverify missing");
    struct Probe {
        QString path;
        double x, y;
        RaDec truth;
    };
    std::vector<Probe> probes;
    std::vector<std::unique_ptr<Obs>> keep;
    const struct {
        const char* config;
        double az, alt;
        int bin;
        bool subframe;
    } cases[] = {{"mount=equatorial\n", 100, 40, 1, false},  {"mount=equatorial\n", 260, 65, 2, false},
                 {"mount=equatorial\n", 10, 30, 1, true},    {"mount=altaz\n", 60, 25, 1, false},
                 {"mount=altaz\nnorthAngle=30\n", 200, 80, 3, false}};
    for (const auto& c : cases) {
        keep.push_back(std::make_unique<Obs>(QString::fromLatin1(c.config)));
        Obs& obs = *keep.back();
        if (c.subframe) {
            auto& cam = obs.o->camera();
            cam.subframe = true;
            cam.subLeft = 300;
            cam.subTop = 100;
            cam.subRight = 1100;
            cam.subBottom = 900;
        }
        auto img = obs.expose(c.az, c.alt, 5, c.bin);
        obs.o->solve(*img, img->scale(), true);
        for (const auto& [x, y] : {std::pair{img->width / 2.0, img->height / 2.0}, std::pair{0.0, 0.0},
                                   std::pair{double(img->width), double(img->height) * 0.25}})
            probes.push_back({img->path, x, y, img->skyAt(img->truth, x, y)});
    }
    // astropy counts pixels from 0 at the first pixel's centre; the simulator from its corner.
    QStringList args{QStringLiteral("-c"), QStringLiteral(R"(
import sys, warnings
warnings.simplefilter('ignore')
from astropy.utils import iers
iers.conf.iers_degraded_accuracy = 'warn'
iers.conf.auto_download = False
from astropy.io import fits
from astropy.wcs import WCS
a = sys.argv[1:]
for i in range(0, len(a), 3):
    h = fits.getheader(a[i])
    w = WCS(h)
    assert h['RADESYS'].strip() == 'ICRS' and abs(float(h['EQUINOX']) - 2000) < 1e-9
    c = w.pixel_to_world(float(a[i + 1]) - 0.5, float(a[i + 2]) - 0.5)
    print(c.frame.name, repr(c.ra.deg), repr(c.dec.deg))
)")};
    for (const Probe& p : probes)
        args << p.path << QString::number(p.x, 'g', 17) << QString::number(p.y, 'g', 17);
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), args);
    QVERIFY(sl::test::ended(py, 120000));
    const QList<QByteArray> lines = py.readAllStandardOutput().trimmed().split('\n');
    QVERIFY2(py.exitCode() == 0 && lines.size() == qsizetype(probes.size()), py.readAllStandardError().constData());
    for (size_t i = 0; i < probes.size(); ++i) {
        const QList<QByteArray> f = lines[qsizetype(i)].split(' ');
        QCOMPARE(f[0], QByteArray("icrs"));
        const RaDec read{f[1].toDouble() / 15.0, f[2].toDouble()};
        const double off = arcsecBetween(read, probes[i].truth);
        QVERIFY2(off < 1.0, qPrintable(QStringLiteral("%1 (%2, %3): %4\"").arg(probes[i].path).arg(probes[i].x).arg(probes[i].y).arg(off)));
    }
    for (size_t i = 0; i < probes.size(); i += 3) {
        QProcess v;
        v.start(QStringLiteral("fitsverify"), {QStringLiteral("-q"), probes[i].path});
        QVERIFY(sl::test::ended(v, 30000));
        const QByteArray out = v.readAll();
        QVERIFY2(v.exitCode() == 0 && out.contains("verification OK"), out.constData());
    }
}

void TestSimSky::northAngleFollowsTheMount_data()
{
    // Expected: the camera angle (30) plus the parallactic angle (alt-azimuth), or plus 0 / 180
    // by the pier side (equatorial); -1000: use the parallactic angle.
    QTest::addColumn<QString>("config");
    QTest::addColumn<double>("az");
    QTest::addColumn<double>("alt");
    QTest::addColumn<double>("expected");
    QTest::newRow("alt-az east") << "mount=altaz\n" << 100.0 << 40.0 << -1000.0;
    QTest::newRow("alt-az west") << "mount=altaz\n" << 250.0 << 40.0 << -1000.0;
    QTest::newRow("alt-az near the zenith") << "mount=altaz\n" << 300.0 << 85.0 << -1000.0;
    QTest::newRow("alt-az north, low") << "mount=altaz\n" << 20.0 << 20.0 << -1000.0;
    QTest::newRow("equatorial west of the meridian") << "mount=equatorial\n" << 250.0 << 50.0 << 30.0;
    QTest::newRow("equatorial just west") << "mount=equatorial\n" << 185.0 << 45.0 << 30.0;
    QTest::newRow("equatorial just east: flipped") << "mount=equatorial\n" << 175.0 << 45.0 << 210.0;
    QTest::newRow("equatorial east: flipped") << "mount=equatorial\n" << 100.0 << 30.0 << 210.0;
    QTest::newRow("equatorial just east, flip 10 degrees east")
        << "mount=equatorial\nflipHourAngle=-10\n" << 175.0 << 45.0 << 30.0;
}

void TestSimSky::northAngleFollowsTheMount()
{
    QFETCH(QString, config);
    QFETCH(double, az);
    QFETCH(double, alt);
    QFETCH(double, expected);
    Obs obs(config + QStringLiteral("northAngle=30\n"));
    auto img = obs.expose(az, alt);
    if (expected == -1000.0)
        expected = 30.0 + sky::parallacticAngle({img->mountRaDec.ra, img->mountRaDec.dec}, 40.0, img->lst);
    // Within the turn between the frame of date and ICRS and what the pointing terms add.
    const double off = std::remainder(img->truth.northAngle - expected, 360.0);
    QVERIFY2(std::abs(off) < 0.4, qPrintable(QStringLiteral("%1 expected %2").arg(img->truth.northAngle).arg(expected)));
    QCOMPARE(img->pierWest, img->equatorial && expected > 200.0);
    // The solution reports it (the simulation's own solver: within its noise).
    obs.o->solve(*img, 1.77, true);
    QVERIFY(std::abs(std::remainder(img->solution.northAngle - img->truth.northAngle, 360.0)) < 0.05);
}

void TestSimSky::pointingTermsTurnTheSkyAsDocumented_data()
{
    // A 30' term alone; where the mount is pointed; the direction the README gives it. The
    // expected sky position is computed by turning the mount's frame as the README says:
    //   AN: the azimuth axis tilted toward north, AW: toward west;
    //   MA: the polar axis east of the pole, ME: below the pole;
    //   IA, IE, IH, ID, CA, CH, NP, NPAE: the formulas as written.
    QTest::addColumn<QString>("term");
    QTest::addColumn<double>("az");
    QTest::addColumn<double>("alt");
    for (const char* t : {"AN", "AW", "IA", "IE", "CA", "NPAE"})
        for (const auto& [az, alt] : {std::pair{20.0, 40.0}, std::pair{135.0, 60.0}, std::pair{260.0, 30.0}})
            QTest::addRow("alt-az %s at %g/%g", t, az, alt) << QString::fromLatin1(t) << az << alt;
    for (const char* t : {"MA", "ME", "IH", "ID", "CH", "NP"})
        for (const auto& [az, alt] : {std::pair{110.0, 40.0}, std::pair{200.0, 75.0}, std::pair{300.0, 35.0}})
            QTest::addRow("equatorial %s at %g/%g", t, az, alt) << QString::fromLatin1(t) << az << alt;
}

void TestSimSky::pointingTermsTurnTheSkyAsDocumented()
{
    QFETCH(QString, term);
    QFETCH(double, az);
    QFETCH(double, alt);
    const bool altaz = QStringList{"AN", "AW", "IA", "IE", "CA", "NPAE"}.contains(term);
    QString config = QStringLiteral("refraction=false\nmount=%1\n").arg(altaz ? u"altaz" : u"equatorial");
    for (const char* t : {"IA", "IE", "CA", "NPAE", "AN", "AW", "IH", "ID", "CH", "NP", "MA", "ME"})
        config += QStringLiteral("err%1=%2\n").arg(QString::fromLatin1(t)).arg(term == QLatin1String(t) ? 30 : 0);
    Obs obs(config);
    auto img = obs.expose(az, alt, 0.001);
    const QDateTime utc = img->obsDate;
    const double lat = 40.0, e = 0.5 * kDeg;  // 30'
    // The mount's direction and the true one as unit vectors.
    const sky::Equatorial trueApp = sky::icrsToApparent({img->truth.axis.ra, img->truth.axis.dec}, utc);
    const sky::Horizontal trueH = sky::apparentToHorizontal(trueApp, {lat, -105.0, 1600.0}, utc, false);
    const AzAlt m = img->mountAzAlt;
    AzAlt expected = m;
    const auto rotate = [](double v[3], int axis, double angle) {
        const int i = (axis + 1) % 3, j = (axis + 2) % 3;
        const double c = std::cos(angle), s = std::sin(angle), a = v[i], b = v[j];
        v[i] = c * a - s * b;
        v[j] = s * a + c * b;
    };
    if (altaz) {
        // Frame x north, y east, z up.
        double v[3] = {std::cos(m.alt * kDeg) * std::cos(m.az * kDeg), std::cos(m.alt * kDeg) * std::sin(m.az * kDeg),
                       std::sin(m.alt * kDeg)};
        const double tE = std::tan(m.alt * kDeg), sE = 1 / std::cos(m.alt * kDeg);
        if (term == u"AN")
            rotate(v, 1, e);  // about east: z toward +x (north)
        else if (term == u"AW")
            rotate(v, 0, e);  // about north: z toward -y (west)
        if (term == u"AN" || term == u"AW")
            expected = {std::atan2(v[1], v[0]) / kDeg, std::asin(v[2]) / kDeg};
        else if (term == u"IA")
            expected.az -= 0.5;
        else if (term == u"IE")
            expected.alt += 0.5;
        else if (term == u"CA")
            expected.az -= 0.5 * sE;
        else if (term == u"NPAE")
            expected.az -= 0.5 * tE;
    } else {
        // Hour angle and declination of the mount; frame x toward (h 0, d 0), y east, z the pole.
        const HaDec h = horizontalToHaDec(m, lat);
        const bool west = img->pierWest;
        HaDec x = h;
        double v[3] = {std::cos(h.dec * kDeg) * std::cos(h.ha * kDeg), -std::cos(h.dec * kDeg) * std::sin(h.ha * kDeg),
                       std::sin(h.dec * kDeg)};
        const double tD = std::tan(h.dec * kDeg), sD = 1 / std::cos(h.dec * kDeg), side = west ? -1.0 : 1.0;
        if (term == u"MA")
            rotate(v, 0, -e);  // about x: the pole toward +y (east)
        else if (term == u"ME")
            rotate(v, 1, -e);  // about y: the pole toward -x (the north horizon, below the pole)
        if (term == u"MA" || term == u"ME") {
            x = {-std::atan2(v[1], v[0]) / kDeg, std::asin(v[2]) / kDeg};
        } else if (term == u"IH") {
            x.ha -= 0.5;
        } else if (term == u"ID") {
            x.dec -= 0.5 * side;  // the declination axis runs the other way past the pole
        } else if (term == u"CH") {
            x.ha -= 0.5 * sD * side;
        } else if (term == u"NP") {
            x.ha -= 0.5 * tD * side;
        }
        expected = haDecToHorizontal(x, lat);
    }
    const double dAz = std::remainder(trueH.az - expected.az, 360.0) * std::cos(expected.alt * kDeg);
    const double dAlt = trueH.alt - expected.alt;
    const double moved = separation(RaDec{m.az / 15.0, m.alt}, RaDec{trueH.az / 15.0, trueH.alt});
    QVERIFY2(moved > 0.1, "the term moved nothing");
    // First-order formulas against the exact turn: within a few percent of the 30'.
    QVERIFY2(std::hypot(dAz, dAlt) * 60.0 < 0.4,
             qPrintable(QStringLiteral("off %1' %2' (moved %3')").arg(dAz * 60).arg(dAlt * 60).arg(moved * 60)));
}

// A mount that stands still for 20 s draws trails 20 s of sidereal motion long, and too few
// stars stand out to solve; a tracking mount draws points.
void TestSimSky::starsTrailWhenTheMountStandsStill()
{
    Obs tracking(QStringLiteral("mount=altaz\ncatalog=synthetic\n"));
    Obs still(QStringLiteral("mount=altaz\ncatalog=synthetic\ntracking=false\n"));
    auto a = tracking.expose(180, 60, 20);
    auto b = still.expose(180, 60, 20);
    QVERIFY(a->stars.size() >= 8);
    QVERIFY2(b->stars.size() < a->stars.size() / 3, qPrintable(QStringLiteral("%1 %2").arg(b->stars.size()).arg(a->stars.size())));
}

QTEST_GUILESS_MAIN(TestSimSky)
#include "test_simsky.moc"
