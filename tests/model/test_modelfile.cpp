// The model results file and the image facts read for it. A record that loses a field, a
// decimal comma from a regional setting, or a header written twice makes the file unreadable
// for the fit after a whole night.
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include "core/error.h"
#include "model/modelfile.h"

using namespace sl::model;

namespace {
ModelRecord sample()
{
    ModelRecord r;
    r.utc = QDateTime(QDate(2024, 1, 15), QTime(3, 0, 12, 500), Qt::UTC);
    r.mapNum = QStringLiteral("12");
    r.imgNumber = QStringLiteral("37");
    r.mountAz = 123.456789012345;
    r.mountAlt = 45.5;
    r.mountRA = 5.25;
    r.mountDec = -12.125;
    r.solvedRA = 5.2512;
    r.solvedDec = -12.1;
    r.northAngle = 0.25;
    r.pierSide = QStringLiteral("West");
    r.mapped = true;
    r.siteLatitude = 40;
    r.siteLongitude = -105;
    r.run = QStringLiteral("20240115T025500Z");
    r.mount = QStringLiteral("equatorial");
    return r;
}

// A FITS primary header of the given cards (each padded to 80 characters) and one data block.
QByteArray fits(const QStringList& cards)
{
    QByteArray h;
    for (const QString& c : cards)
        h += c.leftJustified(80, u' ', true).toLatin1();
    h += QByteArray("END").leftJustified(80, ' ');
    while (h.size() % 2880)
        h += ' ';
    return h + QByteArray(2880, '\0');
}
} // namespace

class TestModelFile : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // Written under a decimal-comma region, read back field for field; the header comes once.
    void roundTripUnderEveryRegion_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << QStringLiteral("C");
        QTest::newRow("de_DE") << QStringLiteral("de_DE");
        QTest::newRow("fa_IR") << QStringLiteral("fa_IR");
    }
    void roundTripUnderEveryRegion()
    {
        QFETCH(QString, locale);
        QLocale::setDefault(QLocale(locale));
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(kModelFile));
        ModelRecord mapCur = sample();
        mapCur.mapNum.clear();
        mapCur.mountAz.reset();
        mapCur.mountAlt.reset();
        mapCur.northAngle.reset();
        mapCur.pierSide.clear();
        mapCur.mapped = false;
        appendRecord(path, sample());
        appendRecord(path, mapCur);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.startsWith(QByteArray(kModelHeader) + "\r\n"));
        QCOMPARE(bytes.count("utc,"), 1);
        QCOMPARE(bytes.count("\r\n"), 3);
        QVERIFY2(bytes.contains(",123.456789012345,45.5,5.25,-12.125,5.2512,-12.1,0.25,West,True,40,-105,,20240115T025500Z,equatorial\r\n"), bytes.constData());
        const ReadResult r = readModelFile(path);
        QVERIFY(r.problems.isEmpty());
        QCOMPARE(r.records.size(), size_t(2));
        const ModelRecord& a = r.records[0];
        QCOMPARE(a.utc, sample().utc);
        QCOMPARE(a.mapNum, QStringLiteral("12"));
        QCOMPARE(*a.mountAz, 123.456789012345);
        QCOMPARE(a.solvedDec, -12.1);
        QCOMPARE(a.pierSide, QStringLiteral("West"));
        QVERIFY(a.mapped);
        QCOMPARE(a.run, sample().run);
        QCOMPARE(a.mount, QStringLiteral("equatorial"));
        QCOMPARE(a.line, 2);
        const ModelRecord& b = r.records[1];
        QVERIFY(!b.mountAz && !b.mountAlt && !b.northAngle && !b.mapped && b.mapNum.isEmpty());
    }

    // Lines that are no records are left out and named; the rest is read (LF line ends too).
    void badLinesAreNamedAndSkipped()
    {
        const QString good = recordLine(sample());
        const QString text = QString::fromLatin1(kModelHeader) + u'\n' + good + u'\n' + QStringLiteral("1,2,3\n") + u'\n'
                             + QString(good).replace(QStringLiteral(",5.25,"), QStringLiteral(",abc,")) + u'\n'
                             + QString(good).replace(QStringLiteral(",-12.1,"), QStringLiteral(",-95,")) + u'\n'
                             + QString(good).replace(QStringLiteral(",5.2512,"), QStringLiteral(",25.5,")) + u'\n'
                             + QString(good).replace(QStringLiteral(",5.2512,"), QStringLiteral(",1e300,")) + u'\n'
                             + QString(good).replace(QStringLiteral("2024-01-15T03:00:12.500Z"), QStringLiteral("yesterday")) + u'\n'
                             + good;
        const ReadResult r = parseModelText(text);
        QCOMPARE(r.records.size(), size_t(2));
        QCOMPARE(r.records[1].line, 10);
        QCOMPARE(r.problems.size(), 6);
        QVERIFY2(r.problems[0].startsWith(QStringLiteral("line 3: 3 fields")), qPrintable(r.problems[0]));
        QVERIFY(r.problems[1].startsWith(QStringLiteral("line 5:")));
        QVERIFY(r.problems[2].contains(QStringLiteral("outside -90 to 90")));
        QVERIFY2(r.problems[3].startsWith(QStringLiteral("line 7: a right ascension outside 0 to 24")), qPrintable(r.problems[3]));
        QVERIFY(r.problems[4].startsWith(QStringLiteral("line 8: a right ascension outside")));
        QVERIFY2(r.problems[5].startsWith(QStringLiteral("line 9: the time 'yesterday' is unreadable")), qPrintable(r.problems[5]));
    }

    // Every line left out is listed with its line and reason (for the JSON), and so is a site
    // field that is dropped: the record is kept without it, and nothing goes without a word.
    void refusedLinesAndDroppedFieldsAreListed()
    {
        const QString good = recordLine(sample());
        const QString text = QString::fromLatin1(kModelHeader) + u'\n' + good + u'\n'
                             + QString(good).replace(QStringLiteral(",-12.1,"), QStringLiteral(",nan,")) + u'\n'
                             + QString(good).replace(QStringLiteral(",40,-105,"), QStringLiteral(",95,-105,")) + u'\n'
                             + QString(good).replace(QStringLiteral(",40,-105,"), QStringLiteral(",north,-105,")) + u'\n';
        const ReadResult r = parseModelText(text);
        QCOMPARE(r.records.size(), size_t(3));
        QCOMPARE(r.lines.size(), size_t(3));
        QCOMPARE(r.problems.size(), 3);
        QCOMPARE(r.lines[0].line, 3);
        QVERIFY(r.lines[0].leftOut);
        QVERIFY2(r.lines[0].reason.contains(QStringLiteral("no number")), qPrintable(r.lines[0].reason));
        QCOMPARE(r.lines[1].line, 4);
        QVERIFY(!r.lines[1].leftOut);
        QVERIFY2(r.lines[1].reason.contains(QStringLiteral("site latitude '95' is outside -90 to 90")), qPrintable(r.lines[1].reason));
        QVERIFY(r.lines[2].reason.contains(QStringLiteral("site latitude 'north' is no number")));
        QVERIFY(!r.records[1].siteLatitude && !r.records[2].siteLatitude);
        QCOMPARE(*r.records[1].siteLongitude, -105.0);
    }

    // A file saved by an editor that puts a UTF-8 byte order mark first is read whole.
    void byteOrderMarkOnDisk()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("starloom2-model.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBF" + QByteArray(kModelHeader) + "\r\n" + recordLine(sample()).toLatin1() + "\r\n");
        f.close();
        const ReadResult r = readModelFile(path);
        QVERIFY2(r.problems.isEmpty(), qPrintable(r.problems.join(u'\n')));
        QCOMPARE(r.records.size(), size_t(1));
        QCOMPARE(r.records[0].utc, sample().utc);
    }

    // The file as other programs may leave it: any line end, a byte order mark, the columns in
    // another order or without the newer ones; the columns are found by the header's names.
    void lineEndsMarksAndColumnOrder_data()
    {
        const QString header = QString::fromLatin1(kModelHeader);
        const QString line = recordLine(sample());
        QStringList names = header.split(u','), fields = line.split(u',');
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("mount");
        const QString eq = sample().mount;
        QTest::newRow("CR LF") << header + QStringLiteral("\r\n") + line + QStringLiteral("\r\n") + line << sample().run << eq;
        QTest::newRow("LF") << header + u'\n' + line + u'\n' + line + u'\n' << sample().run << eq;
        QTest::newRow("CR") << header + u'\r' + line + u'\r' + line + u'\r' << sample().run << eq;
        QTest::newRow("BOM") << QChar(0xFEFF) + header + QStringLiteral("\r\n") + line + QStringLiteral("\r\n") + line << sample().run << eq;
        const QString spelt = QString(line).replace(QStringLiteral(",equatorial"), QStringLiteral(",German Equatorial"));
        QTest::newRow("mount spelt otherwise") << header + u'\n' + spelt + u'\n' + spelt << sample().run << eq;
        std::reverse(names.begin(), names.end());
        std::reverse(fields.begin(), fields.end());
        const QString reversed = fields.join(u',');
        QTest::newRow("reversed columns") << names.join(u',') + u'\n' + reversed + u'\n' + reversed << sample().run << eq;
        const QString noMount = header.section(u',', 0, 15), noMountLine = line.section(u',', 0, 15);
        QTest::newRow("without mount") << noMount + u'\n' + noMountLine + u'\n' + noMountLine << sample().run << QString();
        QTest::newRow("without mount, no header") << noMountLine + u'\n' + noMountLine << sample().run << QString();
        const QString old = header.section(u',', 0, 14);
        const QString oldLine = line.section(u',', 0, 14);
        QTest::newRow("without run") << old + u'\n' + oldLine + u'\n' + oldLine << QString() << QString();
        QTest::newRow("no header") << line + u'\n' + line << sample().run << eq;
    }
    void lineEndsMarksAndColumnOrder()
    {
        QFETCH(QString, text);
        QFETCH(QString, run);
        QFETCH(QString, mount);
        const ReadResult r = parseModelText(text);
        QVERIFY2(r.problems.isEmpty(), qPrintable(r.problems.join(u'\n')));
        QCOMPARE(r.records.size(), size_t(2));
        for (const ModelRecord& a : r.records) {
            QCOMPARE(a.utc, sample().utc);
            QCOMPARE(*a.mountAz, 123.456789012345);
            QCOMPARE(a.mountRA, 5.25);
            QCOMPARE(a.solvedDec, -12.1);
            QCOMPARE(a.pierSide, QStringLiteral("West"));
            QCOMPARE(*a.siteLongitude, -105.0);
            QCOMPARE(a.run, run);
            QCOMPARE(a.mount, mount);
        }
    }

    // Nights told apart: the runs in their order, the last one by default; a file begun by an
    // earlier version (no run column) gets records in its own columns.
    void runsAndOlderFiles()
    {
        ModelRecord a = sample(), b = sample(), c = sample();
        a.run = QStringLiteral("A");
        b.run = QStringLiteral("B");
        c.run = QStringLiteral("B");
        const std::vector<ModelRecord> all{a, b, c};
        QCOMPARE(runsOf(all), (QStringList{"A", "B"}));
        QCOMPARE(recordsOfRun(all).size(), size_t(2));
        QCOMPARE(recordsOfRun(all, QStringLiteral("A")).size(), size_t(1));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kModelHeader).left(QByteArray(kModelHeader).indexOf(",run")) + "\r\n");
        f.close();
        appendRecord(path, sample());
        const ReadResult r = readModelFile(path);
        QVERIFY2(r.problems.isEmpty(), qPrintable(r.problems.join(u'\n')));
        QCOMPARE(r.records.size(), size_t(1));
        QCOMPARE(r.records[0].solvedRA, 5.2512);
        QVERIFY(r.records[0].run.isEmpty());
        QVERIFY(r.records[0].mount.isEmpty());
    }

    void missingFileIsAnError()
    {
        try {
            readModelFile(QStringLiteral("/nonexistent/starloom2-model.csv"));
            QFAIL("no error");
        } catch (const sl::Error& e) {
            QCOMPARE(e.number(), 53);
            QVERIFY(QString::fromStdString(e.description()).contains(QStringLiteral("/nonexistent/")));
        }
    }

    void pierSideSpellings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("side");
        QTest::newRow("EAST") << QStringLiteral("EAST") << QStringLiteral("East");
        QTest::newRow("pierWest") << QStringLiteral("pierWest") << QStringLiteral("West");
        QTest::newRow("W") << QStringLiteral(" W ") << QStringLiteral("West");
        QTest::newRow("unknown") << QStringLiteral("pierUnknown") << QString();
    }
    void pierSideSpellings()
    {
        QFETCH(QString, text);
        QFETCH(QString, side);
        QCOMPARE(normalPierSide(text), side);
    }

    // The image's size, start time, site and pier side from its FITS header; sexagesimal sites
    // as some drivers write them; no facts from a file that is no FITS file.
    void imageFactsFromTheHeader()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("MAP.00001.FIT"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(fits({QStringLiteral("SIMPLE  =                    T"), QStringLiteral("BITPIX  =                   16"),
                      QStringLiteral("NAXIS   =                    2"), QStringLiteral("NAXIS1  =                 1530 / width"),
                      QStringLiteral("NAXIS2  =                 1020"),
                      QStringLiteral("DATE-OBS= '2024-01-15T03:00:12.500' / UTC start of exposure"),
                      QStringLiteral("EXPTIME =                 10.0 / seconds"),
                      QStringLiteral("SITELAT = '-33 30 00'"), QStringLiteral("SITELONG=               -105.5"),
                      QStringLiteral("PIERSIDE= 'WEST    '")}));
        f.close();
        const auto facts = readImageFacts(path);
        QVERIFY(facts);
        QCOMPARE(facts->width, 1530);
        QCOMPARE(facts->height, 1020);
        QCOMPARE(facts->dateObs, QDateTime(QDate(2024, 1, 15), QTime(3, 0, 12, 500), Qt::UTC));
        // The image stands for the middle of its exposure.
        QCOMPARE(facts->middle(), QDateTime(QDate(2024, 1, 15), QTime(3, 0, 17, 500), Qt::UTC));
        QCOMPARE(*facts->latitude, -33.5);
        QCOMPARE(*facts->longitude, -105.5);
        QCOMPARE(facts->pierSide, QStringLiteral("West"));

        QFile g(dir.filePath(QStringLiteral("x.txt")));
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write(QByteArray(6000, 'x'));
        g.close();
        QVERIFY(!readImageFacts(g.fileName()));
        QVERIFY(!readImageFacts(dir.filePath(QStringLiteral("missing.fit"))));
    }
};

QTEST_GUILESS_MAIN(TestModelFile)
#include "test_modelfile.moc"
