// The solver in the program's own process (SEP and astrometry.net's solver library): frames of a
// synthetic index built here and of the Tycho-2 sky where its index is installed, unsolvable
// fields, bad images and bad index files, the written WCS read back by astropy, and Stop during
// a slow solve.
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <clocale>

#include "automation/solver/localsolver.h"
#include "solverframes.h"

using namespace sl::automation::solver;

namespace {

// Searches the PATH. Tests that need an outside program skip when it is missing instead of
// failing.
bool haveProgram(const char* name) { return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty(); }

// Random stars within radiusDeg of a centre (uniform in the tangent plane), magnitudes 6 to 12.5.
std::vector<Star> syntheticStars(double ra0, double dec0, double radiusDeg, int count, unsigned seed = 11)
{
    // The seed is fixed, so a run repeats the same sky; another seed gives stars that match none
    // of the index's patterns.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1), m(0, 1);
    std::vector<Star> out;
    // Draws points in a square and drops those outside the unit circle, about a fifth of them,
    // until count stars are kept. This keeps the density even over the disc.
    while (static_cast<int>(out.size()) < count) {
        const double x = u(rng), y = u(rng);
        if (x * x + y * y > 1)
            continue;
        const double dec = dec0 + y * radiusDeg;
        // Dividing by cos(dec) keeps the field as wide on the sky as it is high: at declination
        // 30, 1.5 degrees become about 1.73 degrees of right ascension. Adding 360 before fmod
        // wraps negatives, so -0.5 becomes 359.5. The power 0.4 favours faint stars: a draw of 0.5
        // gives magnitude 10.9, not 9.25.
        out.push_back({std::fmod(ra0 + x * radiusDeg / std::cos(dec * kDeg) + 360.0, 360.0), dec,
                       6.0 + 6.5 * std::pow(m(rng), 0.4)});
    }
    return out;
}

// Expects w * h pixels, row by row. CFITSIO calls do nothing once status is set, so the one check
// at the end covers the whole sequence.
void writeImage(const QString& path, int w, int h, const std::vector<float>& pixels, int bitpix = FLOAT_IMG)
{
    fitsfile* f = nullptr;
    int status = 0;
    long axes[2] = {w, h};
    // fits_create_file refuses a name that already exists.
    QFile::remove(path);
    fits_create_file(&f, QFile::encodeName(path).constData(), &status);
    fits_create_img(f, bitpix, 2, axes, &status);
    if (!pixels.empty())
        fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(pixels.size()), const_cast<float*>(pixels.data()), &status);
    fits_close_file(f, &status);
    QCOMPARE(status, 0);
}

} // namespace

// The slots share one synthetic sky and index, built once by initTestCase. An empty
// syntheticConfig_ means the index could not be built, and the slots then skip or fall back on the
// Tycho-2 indexes.
class TestLocalSolver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void solvesFrames_data();
    void solvesFrames();
    void unsolvableFieldFails();
    void badImages_data();
    void badImages();
    void indexFileProblems();
    void writtenWcsReadByAstropy();
    void stopDuringASlowSolve();

private:
    bool haveTycho() const { return haveAstrometry(); }
    // Draws a frame into work_ and returns its path. A second call with the same name replaces the
    // first file.
    QString frame(const QString& name, bool tycho, double ra, double dec, double north, unsigned seed = 7);

    // Holds the catalogue, the index and the frames; the folder is deleted with the test object.
    QTemporaryDir work_;
    QString syntheticConfig_;  // an astrometry.net configuration naming the synthetic index
    QString syntheticIndex_;
    // Filled even when no index can be built. The frames are drawn from the same stars as the
    // index, which is what makes them solvable.
    std::vector<Star> synthetic_;
    // Centre of the synthetic sky in degrees, and arcseconds per pixel. A 1530 x 1020 frame is
    // then about 0.75 x 0.50 degrees.
    static constexpr double kRa = 150.0, kDec = 30.0, kScale = 1.77;
};

// Runs before the other slots. A missing index builder is no failure: the function returns early
// with the paths empty. A failed check in here keeps Qt Test from running the other slots.
void TestLocalSolver::initTestCase()
{
    // The synthetic sky: 2500 stars within 1.5 degrees, an index of its quads built here.
    synthetic_ = syntheticStars(kRa, kDec, 1.5, 2500);
    if (!haveProgram("build-astrometry-index"))
        return;
    const QString catalogue = work_.filePath(QStringLiteral("stars.fits"));
    fitsfile* f = nullptr;
    int status = 0;
    // CFITSIO takes these names as non-const char pointers, hence the casts.
    char* names[] = {const_cast<char*>("RA"), const_cast<char*>("DEC"), const_cast<char*>("MAG")};
    char* forms[] = {const_cast<char*>("1D"), const_cast<char*>("1D"), const_cast<char*>("1D")};
    // The diskfile variant takes the path literally, without CFITSIO's bracket syntax for file
    // names.
    fits_create_diskfile(&f, QFile::encodeName(catalogue).constData(), &status);
    // The table starts with no rows and grows as the loop writes them.
    fits_create_tbl(f, BINARY_TBL, 0, 3, names, forms, nullptr, "STARS", &status);
    for (size_t i = 0; i < synthetic_.size(); ++i) {
        // CFITSIO counts rows from 1.
        const auto row = static_cast<LONGLONG>(i + 1);
        fits_write_col(f, TDOUBLE, 1, row, 1, 1, &synthetic_[i].ra, &status);
        fits_write_col(f, TDOUBLE, 2, row, 1, 1, &synthetic_[i].dec, &status);
        fits_write_col(f, TDOUBLE, 3, row, 1, 1, &synthetic_[i].mag, &status);
    }
    fits_close_file(f, &status);
    QCOMPARE(status, 0);
    syntheticIndex_ = work_.filePath(QStringLiteral("index-synthetic.fits"));
    QProcess p;
    // Merged so that the builder's error output shows up in the failure message below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("build-astrometry-index"),
            {QStringLiteral("-i"), catalogue, QStringLiteral("-o"), syntheticIndex_, QStringLiteral("-P"), QStringLiteral("4"),
             QStringLiteral("-S"), QStringLiteral("MAG"), QStringLiteral("-E"), QStringLiteral("-I"), QStringLiteral("990002")});
    QVERIFY2(sl::test::ended(p, 120000) && p.exitCode() == 0, p.readAll().constData());
    // Set only after the builder has succeeded, so a non-empty path stands for a usable index.
    syntheticConfig_ = work_.filePath(QStringLiteral("synthetic.cfg"));
    QFile cfg(syntheticConfig_);
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    // Relative names are found in the add_path folders.
    cfg.write("# the synthetic sky\nadd_path " + QFile::encodeName(work_.path()) + "\nindex index-synthetic\n");
}

// The 0.6 degree radius for Tycho-2 stars exceeds the frame's half diagonal of about 0.45 degrees,
// so the corners are filled at any rotation. The synthetic stars are passed whole, and drawFrame
// drops what falls outside. The seed changes only the noise.
QString TestLocalSolver::frame(const QString& name, bool tycho, double ra, double dec, double north, unsigned seed)
{
    const QString path = work_.filePath(name);
    drawFrame(path, tycho ? indexStars(ra, dec, 0.6) : synthetic_, ra, dec, kScale, north, 1530, 1020, seed);
    return path;
}

void TestLocalSolver::solvesFrames_data()
{
    QTest::addColumn<bool>("tycho");
    QTest::addColumn<double>("ra");
    QTest::addColumn<double>("dec");
    QTest::addColumn<double>("north");
    QTest::addColumn<double>("hintOffset");  // degrees between the hint and the truth; below 0: no position hint
    QTest::addColumn<bool>("scaleHint");
    QTest::addColumn<bool>("decimalComma");  // the process in a region that writes 0,5 (the index files' numbers read right)
    QTest::newRow("synthetic, hint 0.2 deg off") << false << kRa << kDec << 30.0 << 0.2 << true << false;
    // The centre lies about 0.46 degrees from the middle of the synthetic sky. With the half
    // diagonal of 0.45 the frame still ends inside its 1.5 degrees; a much larger shift would
    // leave corners without stars.
    QTest::newRow("synthetic, turned, scale only") << false << kRa + 0.4 << kDec - 0.3 << 250.0 << -1.0 << true << false;
    QTest::newRow("synthetic, blind") << false << kRa - 0.3 << kDec + 0.2 << 100.0 << -1.0 << false << false;
    QTest::newRow("synthetic, decimal-comma region") << false << kRa << kDec << 30.0 << 0.2 << true << true;
    QTest::newRow("Tycho-2, Orion, hint 0.1 deg off") << true << 84.05 << -1.2 << 12.0 << 0.1 << true << false;
    // cos(84) is about 0.105, so the 0.3 degree hint offset becomes nearly 2.9 degrees of right
    // ascension.
    QTest::newRow("Tycho-2, near the pole") << true << 40.0 << 84.0 << 200.0 << 0.3 << true << false;
    // The frame reaches to both sides of right ascension 0, so its stars have values near 0 and
    // near 360.
    QTest::newRow("Tycho-2, across RA 0") << true << 0.05 << 20.0 << 300.0 << 0.2 << true << false;
    QTest::newRow("Tycho-2, south, scale only") << true << 250.0 << -40.0 << 45.0 << -1.0 << true << false;
    QTest::newRow("Tycho-2, decimal-comma region") << true << 84.05 << -1.2 << 12.0 << 0.1 << true << true;
}

void TestLocalSolver::solvesFrames()
{
    QFETCH(bool, tycho);
    QFETCH(double, ra);
    QFETCH(double, dec);
    QFETCH(double, north);
    QFETCH(double, hintOffset);
    QFETCH(bool, scaleHint);
    QFETCH(bool, decimalComma);
    if (tycho && !haveTycho())
        QSKIP("astrometry.net's Tycho-2 indexes are not installed");
    if (!tycho && syntheticConfig_.isEmpty())
        QSKIP("build-astrometry-index is not installed");
    const QString image = frame(QStringLiteral("frame.fits"), tycho, ra, dec, north);
    // Copied into a string because a later setlocale call may overwrite the text it points to. The
    // guard puts the region back on each way out, including QSKIP and failed checks, so later rows
    // are not affected.
    const std::string region = std::setlocale(LC_ALL, nullptr);
    const auto restore = qScopeGuard([&] { std::setlocale(LC_ALL, region.c_str()); });
    // setlocale returns null and changes nothing when the locale is missing.
    if (decimalComma && !std::setlocale(LC_ALL, "de_DE.UTF-8"))
        QSKIP("the de_DE.UTF-8 locale is not installed (scripts/install-deps.sh makes it)");
    LocalSolver solver(tycho ? QString() : syntheticConfig_);
    QString why;
    QVERIFY2(solver.open(&why), qPrintable(why));
    SolveOptions o;
    if (scaleHint)
        o.scaleArcsecPerPixel = kScale * 1.03;  // a little off, within the tolerance
    // The hint is moved in right ascension only. Dividing by cos(dec) makes the offset true
    // degrees on the sky: 0.2 at declination 30 is 0.231 in right ascension.
    if (hintOffset >= 0)
        o.position = SkyPosition{ra + hintOffset / std::cos(dec * kDeg), dec};
    // Wider than the largest hint offset in the table, 0.3 degrees, so the true centre lies within
    // the search.
    o.radiusDeg = 1.0;
    const SolveResult r = solver.solve(image, o);
    QVERIFY2(r.solved && r.wcs, qPrintable(r.message));
    // FITS pixels count from 1, so the middle of 1530 x 1020 is (1531 / 2, 1021 / 2). drawFrame
    // puts ra and dec at exactly this point.
    const SkyPosition c = r.wcs->pixelToSky(765.5, 510.5);
    const double off = separationArcsec(c.raDeg, c.decDeg, ra, dec);
    qInfo("%.3f s, %zu sources of %d, centre %.2f\" off", r.elapsedSeconds, r.sources.size(), r.sourcesFound, off);
    QVERIFY2(off < 1.0, qPrintable(QString::number(off)));
    // remainder folds the difference into -180 to 180, so an angle of -110 agrees with a north of
    // 250.
    QVERIFY2(std::abs(std::remainder(r.wcs->northAngle() - north, 360.0)) < 0.05, qPrintable(QString::number(r.wcs->northAngle())));
    QVERIFY(std::abs(r.wcs->pixelScale() - kScale) < 0.01);
    // The frame is drawn without distortion, yet the solution must still carry second-order SIP
    // terms.
    QCOMPARE(r.wcs->sipOrderA, 2);
    // The star count is the sources used: the brightest, at most the cap.
    QVERIFY(r.sources.size() >= 8 && r.sources.size() <= 60);
    // Pixel centres are whole numbers, so the image's edges lie half a pixel further out, at 0.5
    // and 1530.5.
    for (const Source& s : r.sources)
        QVERIFY(s.x >= 0.5 && s.x <= 1530.5 && s.y >= 0.5 && s.y <= 1020.5);
}

void TestLocalSolver::unsolvableFieldFails()
{
    if (syntheticConfig_.isEmpty() && !haveTycho())
        QSKIP("no index to solve with");
    // Random stars, nowhere on the real sky; against the synthetic index, a hint where it has none.
    const QString image = work_.filePath(QStringLiteral("nowhere.fits"));
    // Seed 99 instead of the default 11: the same region and scale as the synthetic sky, but other
    // stars.
    drawFrame(image, syntheticStars(kRa, kDec, 0.6, 120, 99), kRa, kDec, kScale, 0, 1530, 1020);
    LocalSolver solver(haveTycho() ? QString() : syntheticConfig_);
    QVERIFY(solver.open());
    SolveOptions o;
    o.scaleArcsecPerPixel = kScale;
    // With the synthetic index, 25 degrees of right ascension at declination 30 is about 21.6
    // degrees on the sky, far outside its 1.5 degree radius.
    o.position = SkyPosition{haveTycho() ? kRa : kRa + 25.0, kDec};
    const SolveResult r = solver.solve(image, o);
    // A readable image without a solution is not an input error; callers can tell the two apart by
    // inputError.
    QVERIFY(!r.solved && !r.wcs && !r.inputError);
    QVERIFY2(r.message.contains(u"sources found"), qPrintable(r.message));
    qInfo("gave up in %.3f s: %s", r.elapsedSeconds, qPrintable(r.message));
}

void TestLocalSolver::badImages_data()
{
    // The kind selects the branch in badImages and also names the file, so each row has its own.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("unreadable");  // the image cannot be used at all (else: no solution)
    QTest::newRow("not FITS") << "text" << true;
    QTest::newRow("empty file") << "empty" << true;
    QTest::newRow("cut off") << "truncated" << true;
    QTest::newRow("1 x 1") << "tiny" << true;
    QTest::newRow("header without an image") << "noimage" << true;
    QTest::newRow("all zeros") << "zeros" << false;
    QTest::newRow("all NaN") << "nan" << false;
    QTest::newRow("noise with NaN rows") << "nanrows" << false;
    // Uncompressed, the 16-bit pixels would take 512 MiB.
    QTest::newRow("16384 x 16384 (compressed)") << "huge" << false;
    QTest::newRow("about 100,000 sources") << "crowded" << false;
}

void TestLocalSolver::badImages()
{
    QFETCH(QString, kind);
    QFETCH(bool, unreadable);
    if (syntheticConfig_.isEmpty() && !haveTycho())
        QSKIP("no index to solve with");
    const QString path = work_.filePath(QStringLiteral("bad-%1.fits").arg(kind));
    QFile::remove(path);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(1000.f, 10.f);
    if (kind == u"text" || kind == u"empty") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (kind == u"text")
            f.write("SIMPLE? no, this is a note about last night.\n");
    } else if (kind == u"truncated") {
        // Without stars drawFrame writes noise only. The cut keeps one 2880-byte header block and
        // 5000 of the 120,000 pixel bytes, so the header promises more than the file holds.
        drawFrame(path, {}, 0, 0, kScale, 0, 300, 200);
        QFile f(path);
        QVERIFY(f.resize(2880 + 5000));
    } else if (kind == u"tiny") {
        writeImage(path, 1, 1, {5.f});
    } else if (kind == u"noimage") {
        fitsfile* f = nullptr;
        int status = 0;
        fits_create_file(&f, QFile::encodeName(path).constData(), &status);
        // Zero axes make a valid FITS header with no pixels after it.
        fits_create_img(f, SHORT_IMG, 0, nullptr, &status);
        fits_close_file(f, &status);
        QCOMPARE(status, 0);
    } else if (kind == u"zeros") {
        writeImage(path, 300, 200, std::vector<float>(300 * 200, 0.f));
    } else if (kind == u"nan") {
        writeImage(path, 300, 200, std::vector<float>(300 * 200, std::numeric_limits<float>::quiet_NaN()));
    } else if (kind == u"nanrows") {
        std::vector<float> px(600 * 400);
        for (float& v : px)
            v = noise(rng);
        // Blanks rows 100 to 179, a fifth of the image, while the rest stays ordinary noise.
        for (int y = 100; y < 180; ++y)
            std::fill_n(px.begin() + y * 600, 600, std::numeric_limits<float>::quiet_NaN());
        writeImage(path, 600, 400, px);
    } else if (kind == u"huge") {
        // Tile-compressed: a 16k x 16k image of zeros in a small file.
        fitsfile* f = nullptr;
        int status = 0;
        long axes[2] = {16384, 16384};
        // The suffix is an instruction to CFITSIO, not part of the name: the file on disk is path
        // itself, which the solver opens later.
        fits_create_file(&f, QFile::encodeName(path + QStringLiteral("[compress]")).constData(), &status);
        fits_create_img(f, SHORT_IMG, 2, axes, &status);
        std::vector<short> row(16384, 0);
        // Writes row by row, so one row is enough memory for the whole image. Pixel coordinates
        // start at 1, and the loop ends at the first error.
        for (long y = 1; y <= 16384 && !status; ++y)
            fits_write_pix(f, TSHORT, std::array<long, 2>{1, y}.data(), 16384, row.data(), &status);
        fits_close_file(f, &status);
        QCOMPARE(status, 0);
    } else if (kind == u"crowded") {
        // A star every 6 pixels each way on 2048 x 2048.
        std::vector<float> px(2048 * 2048);
        for (float& v : px)
            v = noise(rng);
        std::uniform_real_distribution<float> peak(200.f, 5000.f);
        // Positions run from 3 to 2043, 341 each way, which makes 116,281 stars. The margin keeps
        // the 3 x 3 stamps below inside the image.
        for (int y = 3; y < 2045; y += 6)
            for (int x = 3; x < 2045; x += 6) {
                const float p = peak(rng);
                // Each stamp adds the full peak at its centre, half of it at the four sides and a
                // third at the corners, on top of the noise.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        px[static_cast<size_t>(y + dy) * 2048 + x + dx] += p / (1 + dx * dx + dy * dy);
            }
        writeImage(path, 2048, 2048, px);
    }
    LocalSolver solver(syntheticConfig_.isEmpty() ? QString() : syntheticConfig_);
    QVERIFY(solver.open());
    SolveOptions o;
    o.scaleArcsecPerPixel = kScale;
    o.position = SkyPosition{kRa, kDec};
    const SolveResult r = solver.solve(path, o);
    qInfo("%.3f s: %s", r.elapsedSeconds, qPrintable(r.message));
    QVERIFY(!r.solved && !r.wcs);
    QVERIFY(!r.message.isEmpty());
    // The first five rows must be reported as unusable input; the others are readable and simply
    // have no solution.
    QCOMPARE(r.inputError, unreadable);
}

void TestLocalSolver::indexFileProblems()
{
    QTemporaryDir dir;
    // Each call overwrites the same a.cfg, so only the latest configuration exists at a time. The
    // file is closed, and so written out, when the lambda returns.
    const auto config = [&](const QByteArray& text) {
        const QString path = dir.filePath(QStringLiteral("a.cfg"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        return path;
    };
    QDir(dir.path()).mkdir(QStringLiteral("empty"));
    {
        // No index installed: the message says which packages serve which fields.
        LocalSolver s(config("add_path empty\nautoindex\n"));
        QString why;
        QVERIFY(!s.open(&why));
        QVERIFY2(why.contains(u"astrometry-data-tycho2-07") && why.contains(u"22' to 30'"), qPrintable(why));
        // Solving after a failed open must give an input error, not a crash.
        const SolveResult r = s.solve(dir.filePath(QStringLiteral("none.fits")), {});
        QVERIFY(!r.solved && r.inputError);
    }
    {
        LocalSolver s(config("index no-such-index.fits\n"));
        QVERIFY(!s.open());
        QVERIFY2(s.problems().join(u' ').contains(u"not found"), qPrintable(s.problems().join(u' ')));
    }
    if (syntheticIndex_.isEmpty())
        QSKIP("build-astrometry-index is not installed");
    // A damaged (cut off) index and a FITS file that is no index, beside a good index.
    QFile::copy(syntheticIndex_, dir.filePath(QStringLiteral("index-cut.fits")));
    QFile cut(dir.filePath(QStringLiteral("index-cut.fits")));
    // Half the file keeps the start of the index, so the damage lies further in than the first
    // header.
    QVERIFY(cut.resize(cut.size() / 2));
    // Valid FITS with an image of noise, so it can only be refused for its content.
    drawFrame(dir.filePath(QStringLiteral("index-image.fits")), {}, 0, 0, kScale, 0, 100, 100);
    {
        // With no usable index left, open fails, and problems() has to name each bad file rather
        // than stop at the first.
        LocalSolver s(config("add_path " + QFile::encodeName(dir.path()) + "\nindex index-cut\nindex index-image\n"));
        QString why;
        QVERIFY(!s.open(&why));
        const QString problems = s.problems().join(u'\n');
        QVERIFY2(problems.contains(u"index-cut.fits: ") && problems.contains(u"index-image.fits: "), qPrintable(problems));
    }
    {
        // One good index is enough for open to succeed, and indexCount leaves the damaged one out.
        // The good index lies in work_, not in dir, so it is given by its full path.
        LocalSolver s(config("add_path " + QFile::encodeName(dir.path()) + "\nindex index-cut\nindex " +
                             QFile::encodeName(syntheticIndex_) + "\n"));
        QVERIFY(s.open());
        QCOMPARE(s.indexCount(), 1);
        SolveOptions o;
        o.scaleArcsecPerPixel = kScale;
        o.position = SkyPosition{kRa, kDec};
        const SolveResult r = s.solve(frame(QStringLiteral("beside-a-damaged-index.fits"), false, kRa, kDec, 0), o);
        QVERIFY2(r.solved, qPrintable(r.message));
    }
}

void TestLocalSolver::writtenWcsReadByAstropy()
{
    if (syntheticConfig_.isEmpty())
        QSKIP("build-astrometry-index is not installed");
    QProcess probe;
    // Importing the module is the test for its presence: a missing python3 or astropy skips the
    // comparison.
    probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import astropy.wcs")});
    if (!sl::test::ended(probe, 60000) || probe.exitCode() != 0)
        QSKIP("python3 with astropy is not installed");
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("MAP.00001.FIT"));
    drawFrame(image, synthetic_, kRa + 0.2, kDec - 0.1, kScale, 70, 1530, 1020);
    QFile f(image);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray pixels = f.readAll().right(1530 * 1020 * 2);
    f.close();
    // open() is not called here, unlike in the other solving tests; solve() is expected to manage
    // by itself.
    LocalSolver solver(syntheticConfig_);
    SolveOptions o;
    o.scaleArcsecPerPixel = kScale;
    o.position = SkyPosition{kRa, kDec};
    const SolveResult r = solver.solve(image, o);
    QVERIFY2(r.solved, qPrintable(r.message));
    QString why;
    QVERIFY2(writeWcs(image, *r.wcs, &why), qPrintable(why));
    // Rewritten whole: nothing left beside it, the pixels as they were.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"MAP.00001.FIT"});
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Searched for anywhere in the file, because added header cards may move the pixels to another
    // offset.
    QVERIFY(f.readAll().contains(pixels));
    f.close();
    // astropy's reading of the header, at the corners and the centre (FITS pixels, origin 1).
    const double points[][2] = {{1, 1}, {1530, 1}, {1, 1020}, {1530, 1020}, {765.5, 510.5}, {200.25, 900.75}};
    // With -c, sys.argv[1] is the first argument after the script, here the image. all_pix2world
    // applies the SIP terms too, and ten decimals of a degree are far finer than the tolerance
    // below.
    QString script = QStringLiteral(
        "import sys, warnings\nwarnings.simplefilter('ignore')\nfrom astropy.io import fits\nfrom astropy.wcs import WCS\n"
        "w = WCS(fits.getheader(sys.argv[1]))\nfor x, y in [");
    // arg() writes a double with six significant digits, which holds these points exactly, 900.75
    // included. A point with more digits would be rounded here but not in the comparison.
    for (const auto& p : points)
        script += QStringLiteral("(%1, %2),").arg(p[0]).arg(p[1]);
    script += QStringLiteral("]:\n    ra, dec = w.all_pix2world([[x, y]], 1)[0]\n    print('%.10f %.10f' % (ra, dec))\n");
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, image});
    QVERIFY(sl::test::ended(py, 120000));
    const QList<QByteArray> lines = py.readAllStandardOutput().trimmed().split('\n');
    QVERIFY2(lines.size() == 6, py.readAllStandardError().constData());
    // Read back from the file, so the check covers what was written and not the solution still in
    // memory.
    const auto back = Wcs::fromFile(image, &why);
    QVERIFY2(back, qPrintable(why));
    for (int i = 0; i < 6; ++i) {
        const QList<QByteArray> v = lines[i].split(' ');
        const SkyPosition ours = back->pixelToSky(points[i][0], points[i][1]);
        // The output lines come in the order of points, so index i pairs them. The limit of 0.01
        // arcseconds is less than a hundredth of a pixel.
        const double d = separationArcsec(v[0].toDouble(), v[1].toDouble(), ours.raDeg, ours.decDeg);
        QVERIFY2(d < 0.01, qPrintable(QStringLiteral("point %1: %2\"").arg(i).arg(d)));
    }
}

void TestLocalSolver::stopDuringASlowSolve()
{
    if (!haveTycho())
        QSKIP("astrometry.net's Tycho-2 indexes are not installed");
    // A blind solve of a field that is nowhere on the sky, with many sources: slow.
    const QString image = work_.filePath(QStringLiteral("slow.fits"));
    std::vector<Star> stars = syntheticStars(kRa, kDec, 0.6, 400, 98);
    drawFrame(image, stars, kRa + 1.0, kDec, kScale * 1.4, 0, 1530, 1020);
    LocalSolver solver;
    QVERIFY(solver.open());
    SolveOptions o;
    // Many sources, a generous CPU limit and no position or scale hint keep the search going well
    // past the moment of the stop.
    o.maxSources = 300;
    o.cpuLimit = 60;
    QElapsedTimer clock;
    clock.start();
    qint64 stoppedAt = -1;
    int waits = 0;
    // The first callback counts how often the solver calls while it waits; the second is asked
    // whether to stop.
    const SolveResult r = solver.solve(
        image, o, [&] { ++waits; },
        [&] {
            // Records the first moment after 500 ms at which the solver asks. From then on the
            // answer stays yes, and the delay is measured from this moment.
            if (stoppedAt < 0 && clock.elapsed() > 500)
                stoppedAt = clock.elapsed();
            return stoppedAt >= 0;
        });
    const qint64 back = clock.elapsed();
    QVERIFY2(!r.solved && r.message == u"stopped", qPrintable(r.message));
    // The wait callback has to keep coming during the solve of at least half a second, not just
    // once at its start.
    QVERIFY(waits >= 5);
    // Back at once, not when the library next looks at its clock.
    QVERIFY2(back - stoppedAt < 400, qPrintable(QStringLiteral("%1 ms after Stop").arg(back - stoppedAt)));
    // The solver is still usable, the abandoned solve ending by itself meanwhile.
    const SolveResult again = solver.solve(work_.filePath(QStringLiteral("missing.fits")), o);
    // The missing file must be reported as such; a leftover stop from the abandoned solve would
    // not set inputError.
    QVERIFY(again.inputError);
}

// Runs with a core application and no display, which is enough for QProcess and the solver.
QTEST_GUILESS_MAIN(TestLocalSolver)
#include "test_localsolver.moc"
