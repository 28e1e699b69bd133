// The pointing-model record of a solved position. It must read the mount before AutoMap syncs it
// (after the mapping's own GetRaDec) and look at the image after the mapping's calls (whose
// order is fixed), must never change the run (no error text, no error count, no flag, the CSV
// record as it was), and must carry the centre of the chip, not the fixed pixel of the status
// line, and the run's name.
#include <QDir>
#include <QtTest>

#include "core/runobserver.h"
#include "engine/mapping.h"
#include "engine/modelrecord.h"
#include "enginerig.h"
#include "model/modelfile.h"
#include "points/pointlist.h"
#include "settings/keys.h"

using namespace sl;
using namespace sl::test;

namespace {

const QString kLine = QStringLiteral("Map #  ") + QStringLiteral("17").leftJustified(15) + QStringLiteral("90.0000000").rightJustified(11)
                      + QString(6, u' ') + QStringLiteral("30.0000000").rightJustified(11);
constexpr int kPosition = 5;
const QString kMappedCsv = QStringLiteral("17, 30.0000000,  90.0000000 ,37,57,0.5,5.51234,30.25678,True\r\n");

struct Rig : EngineRig {
    PointList points;
    Rig()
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
        fake.azAlt = {{90.25, 30.5}};  // where the mount reads when the record is made
    }
    void map(int position = kPosition) { mapPoint(env, fake, points, position); }
    model::ReadResult records() const { return model::readModelFile(dir.path() + QStringLiteral("/") + model::kModelFile); }
    // A saved image of the given size with its start time and pier side, as a FITS file.
    void writeImage(int width, int height, bool pierSide = true)
    {
        QByteArray h;
        for (const QString& c : {QStringLiteral("SIMPLE  =                    T"), QStringLiteral("BITPIX  =                   16"),
                                 QStringLiteral("NAXIS   =                    2"), QStringLiteral("NAXIS1  = %1").arg(width, 20),
                                 QStringLiteral("NAXIS2  = %1").arg(height, 20),
                                 QStringLiteral("DATE-OBS= '2024-01-15T03:00:12.5'"), QStringLiteral("SITELAT =                 40.5"),
                                 pierSide ? QStringLiteral("PIERSIDE= 'EAST'") : QStringLiteral("COMMENT no pier side"), QStringLiteral("END")})
            h += c.leftJustified(80, u' ').toLatin1();
        h = h.leftJustified(2880, ' ') + QByteArray(2880, '\0');
        fake.path = dir.path() + QStringLiteral("/MAP.00037.FIT");
        QFile f(fake.path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(h);
    }
};

struct Recorder : RunObserver {
    QStringList paths;
    void positionSolved(const QString& path) override { paths << path; }
};

} // namespace

class TestModelRecord : public QObject {
    Q_OBJECT
private slots:
    // A mapped position: the mount read between the mapping's GetRaDec and AutoMap, which syncs
    // it (the record holds where the mount said it pointed, not the solved place it was synced
    // on); one look at the image after the mapping's calls; the CSV is the specified record.
    void mappedPositionWithoutImageFile()
    {
        Rig rig;
        Recorder rec;
        attachObserver(rig.st, &rec);
        rig.st.runId = QStringLiteral("20240115T025500Z");
        rig.fake.syncTo = {{5.51234, 30.25678}};
        rig.map();
        QCOMPARE(rig.file(kCsvFile), kMappedCsv);
        const QStringList calls = rig.fake.calls;
        const qsizetype sync = calls.lastIndexOf("TheSky.AutoMap()");
        QCOMPARE(calls.mid(sync - 7, 8), (QStringList{"Image.WCSArray(0)", "Telescope.GetRaDec()", "Telescope.dRA", "Telescope.dDec",
                                                     "Telescope.GetAzAlt()", "Telescope.dAz", "Telescope.dAlt", "TheSky.AutoMap()"}));
        const qsizetype last = sync + 4;  // then the image number's three calls
        QCOMPARE(calls.mid(last), (QStringList{"create CCDSoft.Image", "Image.AttachToActive()", "Image.Path",
                                               "Camera.WidthInPixels", "Camera.HeightInPixels", "Image.XYToRADec(765,510)"}));
        const model::ReadResult r = rig.records();
        QVERIFY(r.problems.isEmpty());
        QCOMPARE(r.records.size(), size_t(1));
        const model::ModelRecord& m = r.records[0];
        QCOMPARE(m.mapNum, QStringLiteral("17"));
        QCOMPARE(m.imgNumber, QStringLiteral("37"));
        QCOMPARE(*m.mountAz, 90.25);
        QCOMPARE(*m.mountAlt, 30.5);
        QCOMPARE(m.mountRA, 5.5);
        QCOMPARE(m.mountDec, 30.25);
        QCOMPARE(m.solvedRA, 5.51234);
        QCOMPARE(m.solvedDec, 30.25678);
        QCOMPARE(*m.northAngle, 0.5);
        QVERIFY(m.mapped);
        QVERIFY(m.pierSide.isEmpty());
        QVERIFY(m.utc.isValid());  // the clock's time, without an image file to tell it
        QCOMPARE(m.run, QStringLiteral("20240115T025500Z"));
        QCOMPARE(rec.paths.size(), 1);
        QCOMPARE(QDir::fromNativeSeparators(rec.paths[0]), rig.dir.path() + QStringLiteral("/") + model::kModelFile);
        QVERIFY(rig.view.errors.isEmpty());
    }

    // With the saved image readable: its size gives the centre, its header the time, the site
    // and the pier side. Two positions give two records under one header.
    void imageFileGivesCentreTimeAndPierSide()
    {
        Rig rig;
        rig.writeImage(800, 600);
        rig.map();
        rig.map();
        QVERIFY(rig.fake.calls.contains("Image.XYToRADec(400,300)"));
        const model::ReadResult r = rig.records();
        QCOMPARE(r.records.size(), size_t(2));
        QCOMPARE(r.records[0].utc, QDateTime(QDate(2024, 1, 15), QTime(3, 0, 12, 500), Qt::UTC));
        QCOMPARE(r.records[0].pierSide, QStringLiteral("East"));
        QCOMPARE(*r.records[0].siteLatitude, 40.5);
        QVERIFY(!r.records[0].siteLongitude);
    }

    // The mount on every record: a German equatorial one when the image tells its pier side,
    // else the mount chosen in the points list dialog once it is stored, else unknown.
    void mountOfTheRecord_data()
    {
        QTest::addColumn<bool>("pierSide");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("mount");
        QTest::newRow("pier side") << true << QString() << QStringLiteral("equatorial");
        QTest::newRow("pier side before the setting") << true << QStringLiteral("altaz") << QStringLiteral("equatorial");
        QTest::newRow("setting: alt-azimuth") << false << QStringLiteral("altaz") << QStringLiteral("altaz");
        QTest::newRow("setting: equatorial") << false << QStringLiteral("equatorial") << QStringLiteral("equatorial");
        QTest::newRow("neither") << false << QString() << QString();
    }
    void mountOfTheRecord()
    {
        QFETCH(bool, pierSide);
        QFETCH(QString, stored);
        QFETCH(QString, mount);
        Rig rig;
        if (!stored.isEmpty())
            keys::write(rig.store, keys::planMount, stored);
        rig.writeImage(800, 600, pierSide);
        rig.map();
        const model::ReadResult r = rig.records();
        QCOMPARE(r.records.size(), size_t(1));
        QCOMPARE(r.records[0].mount, mount);
    }

    // What the mount says of itself (an INDI driver's TELESCOPE_PIER_SIDE and its kind) goes into
    // the record before the image's PIERSIDE card and the stored choice; where the card says the
    // other side, the record takes the mount's and the log says so. A mount that says nothing, or
    // fails to answer, leaves the card and the choice as before, and the record is written.
    void mountSaysItself_data()
    {
        QTest::addColumn<bool>("card");  // the image's PIERSIDE = 'EAST'
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("pierSide");
        QTest::addColumn<QString>("mount");
        QTest::addColumn<bool>("note");
        QTest::newRow("mount's side, no card") << false << "PIER_WEST" << "" << false << "West" << "equatorial" << false;
        QTest::newRow("card agrees") << true << "East" << "equatorial" << false << "East" << "equatorial" << false;
        QTest::newRow("card disagrees") << true << "West" << "equatorial" << false << "West" << "equatorial" << true;
        QTest::newRow("alt-azimuth driver") << false << "" << "altaz" << false << "" << "altaz" << false;
        QTest::newRow("says nothing") << true << "" << "" << false << "East" << "equatorial" << false;
        QTest::newRow("does not answer") << true << "West" << "altaz" << true << "East" << "equatorial" << false;
    }
    void mountSaysItself()
    {
        QFETCH(bool, card);
        QFETCH(QString, side);
        QFETCH(QString, type);
        QFETCH(bool, fails);
        QFETCH(QString, pierSide);
        QFETCH(QString, mount);
        QFETCH(bool, note);
        Rig rig;
        keys::write(rig.store, keys::planMount, QStringLiteral("altaz"));  // the choice comes after the mount's word
        rig.fake.pierSide = side.toStdString();
        rig.fake.mountType = type.toStdString();
        rig.fake.mountSelfFails = fails;
        rig.writeImage(800, 600, card);
        rig.map();
        const model::ReadResult r = rig.records();
        QCOMPARE(r.records.size(), size_t(1));
        QCOMPARE(r.records[0].pierSide, pierSide);
        QCOMPARE(r.records[0].mount, mount);
        QFile log(rig.dir.filePath(QString::fromLatin1(kLogFile)));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QCOMPARE(text.contains("the mount says its telescope is west of the pier, the image's PIERSIDE card east; "
                               "the pointing-model record takes the mount's (west)"),
                 note);
        QVERIFY(rig.view.errors.isEmpty());
        QCOMPARE(rig.st.errorCount, std::int16_t(0));
    }

    // Solved but refused (north angle): a record that says not mapped. Map Cur: no point number.
    void refusedAndMapCur()
    {
        Rig rig;
        rig.fake.northAngle = 90;
        rig.fake.syncTo = {{6.0, 31.0}};
        rig.map();
        QCOMPARE(rig.fake.count("TheSky.AutoMap()"), 0);
        rig.fake.northAngle = 0.5;
        rig.map(0);
        const model::ReadResult r = rig.records();
        // Not mapped, nothing synced: the record reads the mount itself, after the image.
        QCOMPARE(r.records[0].mountRA, 5.5);
        QCOMPARE(r.records[1].mountRA, 5.5);  // read before this AutoMap synced it
        QCOMPARE(r.records.size(), size_t(2));
        QVERIFY(!r.records[0].mapped);
        QCOMPARE(r.records[0].mapNum, QStringLiteral("17"));
        QVERIFY(r.records[1].mapped);
        QVERIFY(r.records[1].mapNum.isEmpty());
    }

    // No solution, no record; a failing extra read leaves no record and no trace in the run.
    void failuresLeaveNoRecordAndNoTrace()
    {
        Rig unsolved;
        unsolved.fake.fail("Image.InsertWCS", kNoSolutionError, "No solution");
        unsolved.map();
        QVERIFY(!unsolved.fileExists(model::kModelFile));
        QVERIFY(!unsolved.fake.calls.contains("Telescope.GetAzAlt()"));

        Rig rig;
        rig.fake.northAngle = 90;  // refused: the mapping itself reads no RA/Dec
        rig.fake.fail("Telescope.GetRaDec", 1002, "Not connected");
        rig.map();
        QVERIFY(!rig.fileExists(model::kModelFile));
        QVERIFY(rig.view.errors.isEmpty());
        QCOMPARE(rig.st.errorCount, std::int16_t(0));
        QVERIFY(!rig.st.errorFlag);
        QVERIFY(rig.st.northAngleError);

        Rig noFolder;
        noFolder.st.csvFolder = noFolder.dir.path() + QStringLiteral("/gone/");
        noFolder.map();
        QVERIFY(!noFolder.fake.calls.contains("Image.AttachToActive()") || noFolder.fake.count("Image.AttachToActive()") == 1);
        QVERIFY(!QFile::exists(noFolder.st.csvFolder + model::kModelFile));
    }
};

QTEST_GUILESS_MAIN(TestModelRecord)
#include "test_modelrecord.moc"
