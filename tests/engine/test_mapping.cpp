// Point mapping. Faults guarded against: a north angle window that does not wrap past north,
// star limits compared the wrong way or rounded the wrong way, a maximum check made after too
// few stars, a solve failure that stops the remaining steps instead of going on, a CSV record
// that loses or splits a field, a rejected position missing from the unmapped file, an image
// number cut from the wrong dots.
#include <QLocale>
#include <QtTest>

#include "engine/mapping.h"
#include "enginerig.h"
#include "points/pointlist.h"

using namespace sl;
using namespace sl::test;

namespace {

// Row 4 (position 5) holds point number 17 at azimuth 90, altitude 30.
const QString kLine = QStringLiteral("Map #  ") + QStringLiteral("17").leftJustified(15) + QStringLiteral("90.0000000").rightJustified(11)
                      + QString(6, u' ') + QStringLiteral("30.0000000").rightJustified(11);
constexpr int kPosition = 5;

const QString kMappedStatus = QStringLiteral("  Img #37:\r\n    North angle=0.5\r\n    Img ctr: RA=5.5123 Dec=30.2568\r\n    57 stars\r\n"
                                             " OK - mapped point #1\r\n");
const QString kMappedCsv = QStringLiteral("17, 30.0000000,  90.0000000 ,37,57,0.5,5.51234,30.25678,True\r\n");

struct MappingRig : EngineRig {
    PointList points;
    MappingRig()
    {
        holdObjects();
        points.line(kPosition - 1) = kLine;
        points.done(kPosition - 1) = false;
        st.curAz = kLine.mid(21, 13);
        st.curAlt = kLine.mid(39, 11);
        env.live.exposure = QStringLiteral("10");
        env.live.binMode = QStringLiteral("1x1");
        env.live.imageScale = QStringLiteral("2");
        st.northAngleActive = 1;
        st.northAngle = 0;
        st.northAngleTolerance = 4;
    }
    void map(int position = kPosition) { mapPoint(env, fake, points, position); }
    QString csv() const { return file(kCsvFile); }
    QString unmapped() const { return file(kUnmappedFile); }
};

QString handler(const QString& leadIn, const QString& context, const QString& error)
{
    return paneEntry(leadIn + QStringLiteral("\r\nError occurred") + context + QStringLiteral("\r\nDetails: \r\n  ERROR #") + error);
}

} // namespace

class TestMapping : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void pointLineFixture()
    {
        QCOMPARE(kLine.size(), 50);
        QCOMPARE(kLine.mid(5, 7), QStringLiteral("  17   "));
    }

    // Status lines in the regional form; the CSV record keeps "." so it keeps nine fields.
    void mapped_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("status");
        QTest::newRow("point") << "en_US" << kMappedStatus;
        QTest::newRow("comma") << "de_DE" << QString(kMappedStatus).replace("0.5", "0,5").replace("5.5123", "5,5123").replace("30.2568", "30,2568");
    }
    void mapped()
    {
        QFETCH(QString, locale);
        QFETCH(QString, status);
        QLocale::setDefault(QLocale(locale));
        MappingRig rig;
        rig.map();
        QCOMPARE(rig.view.status, status);
        QCOMPARE(rig.csv(), kMappedCsv);
        QVERIFY(!rig.fileExists(kUnmappedFile));
        QCOMPARE(rig.st.mappedCount, 1.0);
        QVERIFY(!rig.st.errorFlag);
        QVERIFY(!rig.st.northAngleError);
        QCOMPARE(rig.view.errors, QString());
        // The mapping's own calls, in their order; the pointing-model record reads the mount
        // between GetRaDec and AutoMap and the image after them (engine/modelrecord.h).
        const QStringList calls = rig.fake.calls.mid(rig.fake.calls.lastIndexOf("Camera.IsExposureComplete") + 1, 20);
        QCOMPARE(calls, (QStringList{"create CCDSoft.Image", "Image.AttachToActiveImager()", "Image.Path", "create CCDSoft.Image",
                                     "Image.AttachToActive()", "Image.ScaleInArcsecondsPerPixel=2", "Image.InsertWCS(True)",
                                     "Image.NorthAngle", "Image.XYToRADec(256,256)", "Image.WCSArray(0)", "Telescope.GetRaDec()",
                                     "Telescope.dRA", "Telescope.dDec", "Telescope.GetAzAlt()", "Telescope.dAz", "Telescope.dAlt",
                                     "TheSky.AutoMap()", "create CCDSoft.Image", "Image.AttachToActiveImager()", "Image.Path"}));
        QVERIFY(rig.view.messages.contains("Mapping..."));
    }

    void northAngleWindow_data()
    {
        QTest::addColumn<double>("n");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("a");
        QTest::addColumn<bool>("passes");
        QTest::newRow("N0 359") << 0.0 << 4.0 << 359.0 << true;
        QTest::newRow("N0 358 edge") << 0.0 << 4.0 << 358.0 << false;
        QTest::newRow("N0 1.9") << 0.0 << 4.0 << 1.9 << true;
        QTest::newRow("N0 2 edge") << 0.0 << 4.0 << 2.0 << false;
        QTest::newRow("N359 357.5") << 359.0 << 4.0 << 357.5 << true;
        QTest::newRow("N359 357 edge") << 359.0 << 4.0 << 357.0 << false;
        QTest::newRow("N359 0.5") << 359.0 << 4.0 << 0.5 << true;
        QTest::newRow("N359 1 edge") << 359.0 << 4.0 << 1.0 << false;
        QTest::newRow("N90 85 edge") << 90.0 << 10.0 << 85.0 << true;
        QTest::newRow("N90 95 edge") << 90.0 << 10.0 << 95.0 << true;
        QTest::newRow("N90 84.9") << 90.0 << 10.0 << 84.9 << false;
        QTest::newRow("N90 180") << 90.0 << 10.0 << 180.0 << false;
        QTest::newRow("-1000 in a wide window") << 0.0 << 5000.0 << -1000.0 << false;
        QTest::newRow("-1000 at N -1000") << -1000.0 << 4.0 << -1000.0 << false;
    }
    void northAngleWindow()
    {
        QFETCH(double, n);
        QFETCH(double, t);
        QFETCH(double, a);
        QFETCH(bool, passes);
        QCOMPARE(northAnglePasses(a, n, t), passes);
    }

    // A north angle rejection: verdict line, unmapped line, retried (northAngleError), no map.
    void northAngleError()
    {
        MappingRig rig;
        rig.fake.northAngle = 10.125;
        rig.map();
        QCOMPARE(rig.view.status, QStringLiteral("  Img #37:\r\n    North angle=10.12\r\n    Img ctr: RA=5.5123 Dec=30.2568\r\n"
                                                 "    57 stars\r\n  NORTH ANGLE ERROR - not mapped\r\n\r\n"));
        QVERIFY(rig.st.northAngleError);
        QVERIFY(!rig.st.errorFlag);
        QCOMPARE(rig.unmapped(), kLine + QStringLiteral("\r\n"));
        QVERIFY(!rig.fileExists(kCsvFile));
        QCOMPARE(rig.fake.count("TheSky.AutoMap()"), 0);
    }

    void starChecks_data()
    {
        QTest::addColumn<int>("minActive");
        QTest::addColumn<QString>("minStars");
        QTest::addColumn<int>("maxActive");
        QTest::addColumn<QString>("maxStars");
        QTest::addColumn<int>("stars");
        QTest::addColumn<QString>("verdict");  // empty: mapped
        QTest::newRow("10 of min 10") << 1 << "10" << 0 << "200" << 10 << "";
        QTest::newRow("9 of min 10") << 1 << "10" << 0 << "200" << 9 << "  TOO FEW STARS - not mapped\r\n";
        QTest::newRow("too few: no max check") << 1 << "10" << 1 << "5" << 9 << "  TOO FEW STARS - not mapped\r\n";
        QTest::newRow("min 10.5 is 10") << 1 << "10.5" << 0 << "200" << 10 << "";
        QTest::newRow("min 11.5 is 12") << 1 << "11.5" << 0 << "200" << 11 << "  TOO FEW STARS - not mapped\r\n";
        QTest::newRow("min off") << 0 << "10" << 0 << "200" << 0 << "";
        QTest::newRow("200 of max 200") << 0 << "10" << 1 << "200" << 200 << "";
        QTest::newRow("201 of max 200") << 0 << "10" << 1 << "200" << 201 << "  TOO MANY STARS - not mapped\r\n";
        QTest::newRow("both on, 201") << 1 << "10" << 1 << "200" << 201 << "  TOO MANY STARS - not mapped\r\n";
        QTest::newRow("max off") << 1 << "10" << 0 << "200" << 5000 << "";
    }
    void starChecks()
    {
        QFETCH(int, minActive);
        QFETCH(QString, minStars);
        QFETCH(int, maxActive);
        QFETCH(QString, maxStars);
        QFETCH(int, stars);
        QFETCH(QString, verdict);
        MappingRig rig;
        rig.st.minStarsActive = minActive;
        rig.st.minStars = minStars;
        rig.st.maxStarsActive = maxActive;
        rig.st.maxStars = maxStars;
        rig.fake.stars = stars;
        rig.map();
        QVERIFY(rig.view.status.contains(QStringLiteral("    %1 stars\r\n").arg(stars)));
        // A star-count refusal leaves both flags false: the row counts as done.
        QVERIFY(!rig.st.errorFlag);
        QVERIFY(!rig.st.northAngleError);
        if (verdict.isEmpty()) {
            QVERIFY(rig.view.status.endsWith(QStringLiteral(" OK - mapped point #1\r\n")));
            QVERIFY(!rig.fileExists(kUnmappedFile));
        } else {
            QVERIFY(rig.view.status.endsWith(QStringLiteral(" stars\r\n") + verdict + QStringLiteral("\r\n")));
            QCOMPARE(rig.unmapped(), kLine + QStringLiteral("\r\n"));
            QVERIFY(!rig.fileExists(kCsvFile));
            QCOMPARE(rig.st.mappedCount, 0.0);
        }
    }

    void bothVerdicts_oneUnmappedLine()
    {
        MappingRig rig;
        rig.fake.northAngle = 180;
        rig.st.minStarsActive = 1;
        rig.fake.stars = 3;
        rig.map();
        QVERIFY(rig.view.status.endsWith(QStringLiteral("    3 stars\r\n  NORTH ANGLE ERROR - not mapped\r\n"
                                                        "  TOO FEW STARS - not mapped\r\n\r\n")));
        QCOMPARE(rig.unmapped(), kLine + QStringLiteral("\r\n"));
        QVERIFY(rig.st.northAngleError);
    }

    void northAngleOff()
    {
        MappingRig rig;
        rig.st.northAngleActive = 0;
        rig.fake.northAngle = 180;
        rig.map();
        QVERIFY(!rig.view.status.contains(QStringLiteral("North angle")));
        QCOMPARE(rig.fake.count("Image.NorthAngle"), 0);
        QCOMPARE(rig.csv(), QStringLiteral("17, 30.0000000,  90.0000000 ,37,57,,5.51234,30.25678,True\r\n"));
    }

    // Fails in the picture region: one error text and nothing else.
    void nonNumericExposure()
    {
        MappingRig rig;
        rig.env.live.exposure = QStringLiteral("ten");
        rig.map();
        QCOMPARE(rig.view.errors, handler(QStringLiteral("Error taking picture Position #5-Check that camera server settings allow "
                                                         "remote connections."),
                                          QStringLiteral("Mapping a point."), QStringLiteral("13: Type mismatch")));
        QVERIFY(rig.st.errorFlag);
        QCOMPARE(rig.view.status, QString());
        QVERIFY(rig.fake.calls.isEmpty());
        QVERIFY(!rig.fileExists(kCsvFile));
        QVERIFY(!rig.fileExists(kUnmappedFile));
    }

    void noAstrometricSolution()
    {
        MappingRig rig;
        rig.fake.fail("Image.InsertWCS", kNoSolutionError, "Solve failed");
        rig.map();
        QCOMPARE(rig.view.errors, paneEntry(QStringLiteral("Could not insert WCS for Position #5\r\nUnable to generate an astrometric "
                                                           "solution. May be insufficient stars or a similar problem with the image.")));
        QCOMPARE(rig.view.status, QStringLiteral("  Img #37:\r\n  ERROR - not mapped\r\n"));
        QVERIFY(!rig.fileExists(kCsvFile));
        QCOMPARE(rig.unmapped(), kLine + QStringLiteral("\r\n"));
        QVERIFY(rig.st.errorFlag);  // retried in the next pass
    }

    // AutoMap fails: map error line, CSV record with False, no unmapped line, retried.
    void autoMapFails()
    {
        MappingRig rig;
        rig.fake.fail("TheSky.AutoMap", -2147467259, "No image solved since the last slew");
        rig.map();
        QCOMPARE(rig.view.errors, handler(QStringLiteral("Mapping failure Position #5"), QStringLiteral(" while mapping."),
                                          QStringLiteral("-2147467259: No image solved since the last slew")));
        QVERIFY(rig.view.status.endsWith(QStringLiteral("    57 stars\r\n  MAP ERROR - could not map\r\n")));
        QCOMPARE(rig.st.mappedCount, 0.0);
        QCOMPARE(rig.csv(), QString(kMappedCsv).replace("True", "False"));
        QVERIFY(!rig.fileExists(kUnmappedFile));
        QVERIFY(rig.st.errorFlag);
    }

    // The second image-number read fails after a successful map: the record is still written.
    void secondImageNumberFails()
    {
        MappingRig rig;
        rig.fake.fail("Image.Path", 70, "Permission denied", -1, 1);
        rig.map();
        QCOMPARE(rig.csv(), QStringLiteral("17, 30.0000000,  90.0000000 ,,57,0.5,5.51234,30.25678,True\r\n"));
        QCOMPARE(rig.st.mappedCount, 1.0);
        QVERIFY(rig.st.errorFlag);
        QCOMPARE(rig.view.errors, handler(QStringLiteral("Error getting image number."), QStringLiteral("Get image path (imagenumber)"),
                                          QStringLiteral("70: Permission denied")));
    }

    void imageNumber_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("error");
        const QString parse = handler(QStringLiteral("Error getting image number."), QStringLiteral("Parse image path (imagenumber)"),
                                      QStringLiteral("5: Invalid procedure call or argument"));
        QTest::newRow("sequence 37") << "images/MAP.00037.FIT" << "37" << "";
        QTest::newRow("sequence 0") << "images/MAP.00000.FIT" << "" << "";
        // Only the file name counts: dotted folders are common on Linux (~/.local/share).
        QTest::newRow("dotted folder") << "my.images/MAP.00037.FIT" << "37" << "";
        QTest::newRow("hidden folder") << "/home/ann.lee/.local/share/Starloom/MAP.00412.FIT" << "412" << "";
        QTest::newRow("dots only in folder") << "my.im.ages/MAP00037" << "" << parse;
        QTest::newRow("Windows path") << "C:\\Images\\MAP.01230.FIT" << "1230" << "";
        QTest::newRow("one dot") << "images/MAP00037.FIT" << "" << parse;
        QTest::newRow("no dot") << "images/MAP00037" << "" << parse;
    }
    void imageNumber()
    {
        QFETCH(QString, path);
        QFETCH(QString, number);
        QFETCH(QString, error);
        MappingRig rig;
        rig.fake.path = path;
        QCOMPARE(getImageNumber(rig.env, rig.fake), number);
        QCOMPARE(rig.view.errors, error);
        QCOMPARE(rig.st.errorFlag, !error.isEmpty());
    }

    // Where "  ERROR - not mapped" lands, and how many error texts a failure chain gives.
    void failureLayouts_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<int>("skip");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("errors");
        QTest::newRow("image failed: same line") << "Camera.takeImage" << 0 << "  Img #37:  ERROR - not mapped\r\n" << 1;
        QTest::newRow("image number failed: same line") << "Image.AttachToActiveImager" << 0 << "  Img #:  ERROR - not mapped\r\n" << 1;
        QTest::newRow("solve failed: next line") << "Image.InsertWCS" << 0 << "  Img #37:\r\n  ERROR - not mapped\r\n" << 1;
        // No image object: attaching, setting the scale and solving each fail with their own text.
        QTest::newRow("image object chain") << "create CCDSoft.Image" << 1 << "  Img #37:\r\n  ERROR - not mapped\r\n" << 4;
        QTest::newRow("north angle unreadable") << "Image.NorthAngle" << 0 << "  Img #37:\r\n  ERROR - not mapped\r\n" << 1;
        QTest::newRow("centre and its line") << "Image.XYToRADec" << 0
                                             << "  Img #37:\r\n    North angle=0.5\r\n  ERROR - not mapped\r\n" << 2;
    }
    void failureLayouts()
    {
        QFETCH(QString, member);
        QFETCH(int, skip);
        QFETCH(QString, status);
        QFETCH(int, errors);
        MappingRig rig;
        rig.fake.fail(member, 1004, "Failure", -1, skip);
        rig.map();
        QCOMPARE(rig.view.status, status);
        QCOMPARE(rig.view.errorHeading, QStringLiteral("Errors: %1").arg(errors));
        QVERIFY(rig.st.errorFlag);
        QCOMPARE(rig.unmapped(), kLine + QStringLiteral("\r\n"));
        QVERIFY(!rig.fileExists(kCsvFile));
    }

    void northAngleUnreadable_reportedByItsLine()
    {
        MappingRig rig;
        rig.fake.fail("Image.NorthAngle", 1004, "Failure");
        rig.map();
        QCOMPARE(rig.view.errors, handler(QStringLiteral("Could not insert WCS for Position #5"),
                                          QStringLiteral(" while calculating North angle."), QStringLiteral("13: Type mismatch")));
    }

    void solveChainContexts()
    {
        MappingRig rig;
        rig.fake.fail("create CCDSoft.Image", 429, "ActiveX component can't create object", -1, 1);
        rig.map();
        const QString lead = QStringLiteral("Could not insert WCS for Position #5");
        const QString unset = QStringLiteral("91: Object variable or With block variable not set");
        QCOMPARE(rig.view.errors, handler(lead, " while creating CCDSoft image object.", "429: ActiveX component can't create object")
                                      + handler(lead, " while attaching to image.", unset)
                                      + handler(lead, " while setting image scale to 2", unset)
                                      + handler(lead, " while inserting WCS.", unset));
    }

    void stopDuringExposure()
    {
        MappingRig rig;
        rig.fake.exposureComplete = {0, 0, 0};
        rig.view.atYield(1, [&] { rig.st.cancelFlag = true; });
        rig.map();
        QCOMPARE(rig.view.status, QStringLiteral("\r\nImage cancelled.\r\n\r\nMapping cancelled.\r\n"));
        QCOMPARE(rig.fake.count("Camera.Abort()"), 1);
        QVERIFY(rig.fake.callsStartingWith("Image.").isEmpty());
        QVERIFY(!rig.st.errorFlag);
        QVERIFY(!rig.fileExists(kCsvFile));
        QVERIFY(!rig.fileExists(kUnmappedFile));
    }

    // Map Cur: position 0 has no row. The record leaves the point-list fields empty; a refusal
    // writes no unmapped line.
    void mapCurrentPosition()
    {
        MappingRig rig;
        rig.map(0);
        QCOMPARE(rig.view.status, kMappedStatus);
        QCOMPARE(rig.csv(), QStringLiteral(",,,37,57,0.5,5.51234,30.25678,True\r\n"));

        MappingRig refused;
        refused.fake.northAngle = 90;
        refused.map(0);
        QVERIFY(refused.view.status.contains(QStringLiteral("NORTH ANGLE ERROR")));
        QVERIFY(!refused.fileExists(kUnmappedFile));
        QVERIFY(refused.view.errors.isEmpty());
    }

    void trapErrorsOff()
    {
        MappingRig picture;
        picture.st.trapErrors = false;
        picture.env.live.exposure = QStringLiteral("ten");
        QVERIFY_THROWS_EXCEPTION(Error, picture.map());

        MappingRig solve;
        solve.st.trapErrors = false;
        solve.fake.fail("Image.InsertWCS", kNoSolutionError, "Solve failed");
        QVERIFY_THROWS_EXCEPTION(Error, solve.map());

        // From the north angle read on, the solve handler is in force whatever trapErrors says.
        MappingRig angle;
        angle.st.trapErrors = false;
        angle.fake.fail("Image.NorthAngle", 1004, "Failure");
        angle.map();
        QVERIFY(angle.view.errors.contains(QStringLiteral(" while calculating North angle.")));
        QVERIFY(angle.st.errorFlag);
    }

    void csvNumberForm_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("point") << "en_US" << -12.25 << "-12.25";
        QTest::newRow("comma") << "de_DE" << -12.25 << "-12.25";
        QTest::newRow("comma, big") << "de_DE" << 1234567.5 << "1234567.5";
        QTest::newRow("whole") << "de_DE" << 37.0 << "37";
        QTest::newRow("15 digits") << "fr_FR" << 1.0 / 3 << "0.333333333333333";
    }
    void csvNumberForm()
    {
        QFETCH(QString, locale);
        QFETCH(double, value);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(csvNumber(value), text);
    }
};

QTEST_GUILESS_MAIN(TestMapping)
#include "test_mapping.moc"
