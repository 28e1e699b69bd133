// starloom solve: exit statuses (all solved, some not, a file unreadable or no index, bad
// usage), hints from the header, the JSON output and --write. Faults guarded against: a failure
// reported as success, a centre from the wrong place, a solution not written.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "../automation/solverframes.h"
#include "support/cliuser.h"

namespace {

using Result = sl::test::CliResult;

// Overwrites the position, pixel size and focal length cards of an existing FITS file, so a solve
// without options has hints to start from. The casts cut towards zero, so raDeg must not be
// negative. For 84.2 degrees, 84.2 / 15 = 5.6133 gives h = 5, m = 36 and s = 48.00, written as "5
// 36 48.00".
void setKeys(const QString& path, double raDeg, double decDeg)
{
    fitsfile* f = nullptr;
    int status = 0;
    // The diskfile variant takes the path literally; the plain open call would read brackets in a
    // name as CFITSIO's extended syntax.
    fits_open_diskfile(&f, QFile::encodeName(path).constData(), READWRITE, &status);
    // Sexagesimal text as camera programs write it; 9 micrometre pixels at 1048.8 mm: 1.77"/px.
    const int h = static_cast<int>(raDeg / 15), m = static_cast<int>((raDeg / 15 - h) * 60);
    const double s = ((raDeg / 15 - h) * 60 - m) * 60;
    QByteArray ra = QStringLiteral("%1 %2 %3").arg(h).arg(m).arg(s, 0, 'f', 2).toLatin1();
    const double ad = std::abs(decDeg);
    const int dd = static_cast<int>(ad), dm = static_cast<int>((ad - dd) * 60);
    // The sign is written apart from the digits because dd loses it for declinations between -1
    // and 0: -0.5 has dd = 0.
    QByteArray dec = QStringLiteral("%1%2 %3 %4").arg(decDeg < 0 ? "-" : "+").arg(dd).arg(dm).arg(((ad - dd) * 60 - dm) * 60, 0, 'f', 1).toLatin1();
    // CFITSIO calls do nothing once status is non-zero, so the single check after the close
    // reports the first failure of the whole chain.
    fits_update_key(f, TSTRING, "OBJCTRA", ra.data(), nullptr, &status);
    fits_update_key(f, TSTRING, "OBJCTDEC", dec.data(), nullptr, &status);
    double pix = 9.0, focal = 9.0 * 206.264806 / 1.77;
    fits_update_key(f, TDOUBLE, "XPIXSZ", &pix, nullptr, &status);
    fits_update_key(f, TDOUBLE, "FOCALLEN", &focal, nullptr, &status);
    fits_close_file(f, &status);
    QCOMPARE(status, 0);
}

} // namespace

// Each test makes its own CliUser, so files and settings do not carry over between tests. Only
// exitStatuses needs the star indexes; the others run without them.
class TestSolveCli : public QObject {
    Q_OBJECT
private slots:
    void badUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no file") << QStringList{"solve"};
        QTest::newRow("--ra without --dec") << QStringList{"solve", "a.fits", "--ra", "5"};
        // --ra is in hours, so 25 is outside the range although it would be a valid number of
        // degrees.
        QTest::newRow("RA out of range") << QStringList{"solve", "a.fits", "--ra", "25", "--dec", "0"};
        QTest::newRow("--tolerance without --scale") << QStringList{"solve", "a.fits", "--tolerance", "5"};
        QTest::newRow("a scale of 0") << QStringList{"solve", "a.fits", "--scale", "0"};
        QTest::newRow("unknown option") << QStringList{"solve", "a.fits", "--fast"};
        QTest::newRow("missing value") << QStringList{"solve", "a.fits", "--radius"};
    }
    void badUsage()
    {
        QFETCH(QStringList, args);
        sl::test::CliUser user;
        const Result r = user.run(args);
        // No row creates a.fits. Status 64 rather than 2 therefore shows that the arguments are
        // rejected before the file matters.
        QCOMPARE(r.status, 64);
        QVERIFY2(r.err.contains("usage: starloom solve FILE..."), r.err.constData());
        QVERIFY(r.out.isEmpty());
    }

    void noIndexInstalled()
    {
        sl::test::CliUser user;
        QDir().mkpath(user.path(QStringLiteral("no-index")));
        const Result r = user.run({QStringLiteral("solve"), user.path(QStringLiteral("a.fits"))},
                                  {{QStringLiteral("STARLOOM_ASTROMETRY_INDEX_DIR"), user.path(QStringLiteral("no-index"))}});
        QCOMPARE(r.status, 2);
        // a.fits does not exist here either, and a missing file could also give 2; the package
        // names in the message tie the status to the empty index folder.
        QVERIFY2(r.err.contains("astrometry-data-tycho2-07") && r.err.contains("astrometry-data-tycho2-08"), r.err.constData());
    }

    void exitStatuses()
    {
        if (!haveAstrometry())
            QSKIP("astrometry.net's Tycho-2 indexes are not installed");
        sl::test::CliUser user;
        const double ra = 84.05, dec = -1.2;
        const QString good = user.path(QStringLiteral("good.fits")), blank = user.path(QStringLiteral("blank.fits")),
                      text = user.path(QStringLiteral("notes.fits"));
        drawFrame(good, indexStars(ra, dec, 0.6), ra, dec, 1.77, 12.0, 1530, 1020);
        // The header is about 0.18 degrees (650 arcseconds) off the drawn centre, so a result that
        // merely echoed the hint would fail the 1 arcsecond check below.
        setKeys(good, ra + 0.15, dec - 0.1);  // the mount's idea of the place
        drawFrame(blank, {}, ra, dec, 1.77, 0, 600, 400);
        user.write(QStringLiteral("notes.fits"), "not an image\n");

        // All solved, hints from the header only: 0, the centre where the frame was drawn.
        Result r = user.run({QStringLiteral("solve"), good, QStringLiteral("--json")});
        QVERIFY2(r.status == 0, r.err.constData());
        const QJsonArray a = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(a.size(), 1);
        const QJsonObject o = a[0].toObject();
        QVERIFY(o[QStringLiteral("solved")].toBool());
        QVERIFY2(separationArcsec(o[QStringLiteral("ra")].toDouble(), o[QStringLiteral("dec")].toDouble(), ra, dec) < 1.0, r.out.constData());
        QVERIFY(std::abs(o[QStringLiteral("scale")].toDouble() - 1.77) < 0.01);
        QVERIFY(std::abs(o[QStringLiteral("northAngle")].toDouble() - 12.0) < 0.05);
        QVERIFY(o[QStringLiteral("sources")].toInt() >= 8);
        // Must stay ahead of the --write run, which adds this card to the same file.
        QVERIFY(!user.read(good).contains("CTYPE1"));  // not written without --write

        // Some not solved: 3, and --write puts the solution into the solved file only.
        r = user.run({QStringLiteral("solve"), good, blank, QStringLiteral("--write"), QStringLiteral("--scale"),
                      QStringLiteral("1.77"), QStringLiteral("--ra"), QStringLiteral("5.6"), QStringLiteral("--dec"),
                      QStringLiteral("-1")});
        QVERIFY2(r.status == 3, r.out + r.err);
        // 84.05 degrees / 15 = 5.60333 hours, or 05:36:12. The option's 5.6 hours would print as
        // 05:36:00 and the header's value as 05:36:48, so the text can only match the solved
        // centre.
        QVERIFY2(r.out.contains("good.fits: RA 05:36:12") && r.out.contains("blank.fits: not solved"), r.out.constData());
        // FITS pads keywords to eight columns, hence the two spaces before the equals sign.
        QVERIFY(user.read(good).contains("CTYPE1  = 'RA---TAN-SIP'"));
        QVERIFY(!user.read(blank).contains("CTYPE1"));

        // A file that cannot be read: 2, whatever else solved.
        r = user.run({QStringLiteral("solve"), good, text});
        QVERIFY2(r.status == 2, r.out + r.err);
        QVERIFY2(r.err.contains("notes.fits"), r.err.constData());
    }
};

// Runs under QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestSolveCli)
#include "test_solve_cli.moc"
