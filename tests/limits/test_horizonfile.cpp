// Horizon files in and out: reading the pairs (separators, comments, rounding, a later line on
// the same azimuth), refusing a bad line by its number without half-reading the file, placing
// the points in the limit table, and the round trip through the file text. The headless
// command's import and export run on an INI store in the test's own configuration folder.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "limits/horizonfile.h"
#include "limits/limits.h"
#include "settings/keys.h"
#include "settings/settingsstore.h"
#include "support/processwait.h"

using sl::HorizonPoint;
using sl::LimitPoints;
using Points = std::vector<HorizonPoint>;
Q_DECLARE_METATYPE(Points)

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class TestHorizonFile : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Points>("points");
        QTest::newRow("blank, tab, comma") << QByteArray("10 20\n30\t25\n50,5\n70 , 6\n") << Points{{10, 20}, {30, 25}, {50, 5}, {70, 6}};
        QTest::newRow("comments, blank lines, CR LF") << QByteArray("# horizon\r\n\r\n  # indented\r\n0 15\r\n359 16\r\n")
                                                       << Points{{0, 15}, {359, 16}};
        QTest::newRow("sorted by azimuth") << QByteArray("200 10\n100 20\n") << Points{{100, 20}, {200, 10}};
        QTest::newRow("later line wins") << QByteArray("40 10\n40 30\n") << Points{{40, 30}};
        QTest::newRow("halves to even") << QByteArray("12.5 20.5\n13.5 21.5\n") << Points{{12, 20}, {14, 22}};
        QTest::newRow("edges") << QByteArray("0 0\n359 90\n359.4 89.6\n") << Points{{0, 0}, {359, 90}};
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF" "5 5\n") << Points{{5, 5}};
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(Points, points);
        const sl::HorizonRead read = sl::parseHorizon(text);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.points, points);
    }

    // Every bad line refuses the whole file, and the message names the line as the file numbers
    // it (comments and blank lines count).
    void refused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("azimuth 360") << QByteArray("# c\n10 10\n360 5\n") << "Line 3: azimuth 360 is outside 0 to 359 degrees.";
        QTest::newRow("azimuth rounds to 360") << QByteArray("359.5 5\n") << "Line 1: azimuth 359.5 is outside 0 to 359 degrees.";
        QTest::newRow("negative azimuth") << QByteArray("-1 5\n") << "Line 1: azimuth -1 is outside 0 to 359 degrees.";
        QTest::newRow("altitude 91") << QByteArray("\n\n5 91\n") << "Line 3: altitude 91 is outside 0 to 90 degrees.";
        QTest::newRow("altitude rounds below 0") << QByteArray("5 -0.6\n") << "Line 1: altitude -0.6 is outside 0 to 90 degrees.";
        QTest::newRow("one number") << QByteArray("1 1\n45\n") << "Line 2: expected an azimuth and an altitude in degrees, found \"45\".";
        QTest::newRow("three numbers") << QByteArray("45 10 3\n") << "Line 1: expected an azimuth and an altitude in degrees, found \"45 10 3\".";
        QTest::newRow("words") << QByteArray("az alt\n") << "Line 1: expected an azimuth and an altitude in degrees, found \"az alt\".";
        QTest::newRow("regional comma") << QByteArray("45,5 10\n") << "Line 1: expected an azimuth and an altitude in degrees, found \"45,5 10\".";
        QTest::newRow("not finite") << QByteArray("nan 10\n") << "Line 1: expected an azimuth and an altitude in degrees, found \"nan 10\".";
        QTest::newRow("no pairs") << QByteArray("# only a comment\n\n") << "The file holds no azimuth and altitude pairs.";
    }
    void refused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        const sl::HorizonRead read = sl::parseHorizon(text);
        QCOMPARE(read.error, message);
        QVERIFY(read.points.empty());
    }

    void missingFileNamesIt()
    {
        const sl::HorizonRead read = sl::readHorizonFile(QStringLiteral("/nonexistent/horizon.txt"));
        QVERIFY(!read.ok());
        QVERIFY(read.error.contains(QStringLiteral("/nonexistent/horizon.txt")));
    }

    // The points become the line's points; the end rows take the file's altitude there or the
    // straight line round north between the last and the first point.
    void apply()
    {
        LimitPoints rows;
        rows[360].set(7, 44, 360);  // row 360 is not part of the line
        const int highest = sl::applyHorizon(rows, {{90, 10}, {100, 20}, {270, 30}});
        QCOMPARE(highest, 4);
        QCOMPARE(rows[90], (sl::LimitRow{2, 10, 90}));
        QCOMPARE(rows[100], (sl::LimitRow{3, 20, 100}));
        QCOMPARE(rows[270], (sl::LimitRow{4, 30, 270}));
        // Round north from 270 (30) to 90 (10): 180 degrees.
        QCOMPARE(rows[0], (sl::LimitRow{0, 20, 0}));
        QCOMPARE(rows[359], (sl::LimitRow{1, 20, 359}));
        QCOMPARE(rows[95].index, std::optional<std::int32_t>(-1));
        QCOMPARE(rows[95].altValue(), 15);
        QCOMPARE(rows[45].altValue(), 15);
        QCOMPARE(rows[360], (sl::LimitRow{7, 44, 360}));

        // One point only: a flat line.
        sl::applyHorizon(rows, {{200, 12}});
        for (int r : {0, 1, 199, 200, 300, 359})
            QCOMPARE(rows[r].altValue(), 12);
        // Points on the end rows are the end points themselves.
        QCOMPARE(sl::applyHorizon(rows, {{0, 3}, {359, 8}}), 1);
        QCOMPARE(rows[0], (sl::LimitRow{0, 3, 0}));
        QCOMPARE(rows[359], (sl::LimitRow{1, 8, 359}));
    }

    // Export writes the interpolated line, whatever the rows between the points held; reading
    // it back gives the same line.
    void roundTrip()
    {
        LimitPoints rows;
        rows.resetLine();
        rows[10].set(2, 20, 10);
        rows[20].set(3, 30, 20);
        rows[15].set(-1, -1, -1);  // left by a moved point: interpolation fills it
        const QByteArray text = sl::horizonText(rows);
        const QList<QByteArray> lines = text.split('\n');
        QCOMPARE(lines.size(), 362);  // comment, 360 rows, nothing after the last line end
        QVERIFY(lines[0].startsWith('#'));
        QCOMPARE(lines[1], QByteArray("0 0\r"));
        QCOMPARE(lines[16], QByteArray("15 25\r"));
        QCOMPARE(lines[360], QByteArray("359 0\r"));

        const sl::HorizonRead read = sl::parseHorizon(text);
        QVERIFY(read.ok());
        QCOMPARE(read.points.size(), size_t(360));
        LimitPoints back;
        sl::applyHorizon(back, read.points);
        QCOMPARE(sl::horizonLine(back), sl::horizonLine(rows));
    }

    void writeFailureNamesFile()
    {
        LimitPoints rows;
        rows.resetLine();
        const QString problem = sl::writeHorizonFile(QStringLiteral("/nonexistent/dir/out.txt"), rows);
        QVERIFY(problem.contains(QStringLiteral("/nonexistent/dir/out.txt")));
    }

    // starloom horizon import stores the line so that start-up reads it; a refused file changes
    // nothing; export writes the stored line.
    void command()
    {
        const QString program = qEnvironmentVariable("STARLOOM_BINARY");
        QVERIFY(QFileInfo::exists(program));
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
#ifdef _WIN32
        env.insert(QStringLiteral("STARLOOM_SETTINGS"), dir.filePath(QStringLiteral("config")));  // not the registry
#endif
        auto run = [&](const QStringList& args, QString* err = nullptr) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(program, QStringList{QStringLiteral("horizon")} + args);
            if (!sl::test::ended(p, 30000))
                return -1;
            if (err)
                *err = QString::fromLocal8Bit(p.readAllStandardError());
            return p.exitCode();
        };
        const QString in = dir.filePath(QStringLiteral("in.txt"));
        const QString out = dir.filePath(QStringLiteral("out.txt"));
        writeFile(in, "# site\n0 10\n90 30\n180,20\n270\t40\n");
        QCOMPARE(run({QStringLiteral("import"), in}), 0);

        auto store = sl::makePlatformStore(dir.filePath(QStringLiteral("config")));
        const auto key = [&](const sl::keys::Key& k) { return sl::keys::read(*store, k); };
        QCOMPARE(key(sl::keys::limitIndex(90)), QStringLiteral("2"));
        QCOMPARE(key(sl::keys::limitAlt(90)), QStringLiteral("30"));
        QCOMPARE(key(sl::keys::limitAlt(45)), QStringLiteral("20"));
        QCOMPARE(key(sl::keys::limitIndex(45)), QStringLiteral("-1"));
        QCOMPARE(key(sl::keys::limitAlt(359)), QStringLiteral("10"));

        QCOMPARE(run({QStringLiteral("export"), out}), 0);
        const QList<QByteArray> lines = fileBytes(out).split('\n');
        QCOMPARE(lines.size(), 362);
        QCOMPARE(lines[1 + 45], QByteArray("45 20\r"));
        QCOMPARE(lines[1 + 225], QByteArray("225 30\r"));

        QString err;
        writeFile(in, "0 10\n400 5\n");
        QCOMPARE(run({QStringLiteral("import"), in}, &err), 2);
        QVERIFY2(err.contains(QStringLiteral("Line 2: azimuth 400")), qPrintable(err));
        store = sl::makePlatformStore(dir.filePath(QStringLiteral("config")));
        QCOMPARE(key(sl::keys::limitAlt(90)), QStringLiteral("30"));

        QCOMPARE(run({QStringLiteral("import")}), 64);
    }
};

QTEST_GUILESS_MAIN(TestHorizonFile)
#include "test_horizonfile.moc"
