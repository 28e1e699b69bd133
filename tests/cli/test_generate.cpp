// starloom generate: the dialog's checks and defaults on the command line, the points file bytes,
// and a failure that must leave the output file alone.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "cli/generate.h"
#include "points/pointline.h"
#include "settings/keys.h"
#include "support/processwait.h"

using namespace sl;

namespace {

struct Run {
    int status = -1;
    QByteArray out;
    QString err;
};

Run generate(const QStringList& args, const QString& storedClearance = QString())
{
    MemorySettingsStore store;
    if (!storedClearance.isNull())
        keys::write(store, keys::myMeridianClearance, storedClearance);
    Run r;
    r.status = cli::runGenerate(args, store, r.out, r.err);
    return r;
}

QByteArray line(int k, double az, double alt) { return makePointLine(k, az, alt).toLatin1() + "\r\n"; }

} // namespace

class TestGenerate : public QObject {
    Q_OBJECT
private slots:
    void lists_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("stored");  // stored meridian clearance, null for none
        QTest::addColumn<int>("lines");
        QTest::addColumn<QByteArray>("first");
        QTest::newRow("first-run values") << QStringList{} << QString() << 194 << line(0, 174, 20);
        QTest::newRow("density 5") << QStringList{"--density", "5"} << QString() << 16 << line(0, 174, 20);
        QTest::newRow("west first") << QStringList{"--density=5", "--west-first"} << QString() << 16 << line(0, 354, 20);
        QTest::newRow("initial radius") << QStringList{"--density", "5", "--init"} << QString() << 22 << line(0, 174, 20);
        QTest::newRow("4.6 passes as 5") << QStringList{"--density", "4.6"} << QString() << 16 << line(0, 174, 20);
        QTest::newRow("20.5 rounds to 20") << QStringList{"--density", "20.5"} << QString() << 194 << line(0, 174, 20);
        QTest::newRow("limits rounded, halves to even")
            << QStringList{"--density", "5", "--alt-min", "20.5", "--az-max", "358.5"} << QString() << 16
            << line(0, 174, 20);
        QTest::newRow("stored clearance 10") << QStringList{"--density", "5"} << "10" << 16 << line(0, 169, 20);
        QTest::newRow("stored clearance not a number counts as 5")
            << QStringList{"--density", "5"} << "wide" << 16 << line(0, 174, 20);
        QTest::newRow("given clearance wins") << QStringList{"--density", "5", "--clearance", "10"} << "20" << 16
                                              << line(0, 169, 20);
    }
    void lists()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, stored);
        QFETCH(int, lines);
        QFETCH(QByteArray, first);
        const Run r = generate(args, stored);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out.count("\r\n"), lines);
        QCOMPARE(r.out.count('\n'), lines);
        QVERIFY2(r.out.startsWith(first), r.out.left(60).constData());
    }

    void listing()
    {
        const Run r = generate({"--density", "5", "--init", "--listing"});
        QCOMPARE(r.status, 0);
        const QList<QByteArray> rows = r.out.split('\n');
        QCOMPARE(rows.size(), 23);  // 22 lines and the empty rest after the last line end
        QCOMPARE(rows[3], makePointLine(3, 171, 19.7945205).toLatin1() + " - initial radius Position #3\r");
        QCOMPARE(rows[7], makePointLine(7, 136.4345180, 20).toLatin1() + "\r");
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("err");
        QTest::newRow("density letters")
            << QStringList{"--density", "abc"} << "'Density factor' is not numeric. Cannot create points list.\n";
        QTest::newRow("density 4.5 rounds to 4")
            << QStringList{"--density", "4.5"}
            << "'Density factor' is outside the legal range (5-50). Cannot create points list.\n";
        QTest::newRow("density 50.4")
            << QStringList{"--density", "50.4"}
            << "'Density factor' is outside the legal range (5-50). Cannot create points list.\n";
        QTest::newRow("two bad values, in the dialog's order")
            << QStringList{"--az-min", "x", "--alt-max", "y"}
            << "'High alt limit' is not numeric. Cannot create points list.\n"
               "'Low AZ limit' is not numeric. Cannot create points  list.\n";
        QTest::newRow("too large for a whole number")
            << QStringList{"--az-max", "40000"}
            << "'High AZ limit' is too large for a whole number (-32768 to 32767). Cannot create points list.\n";
        QTest::newRow("no point")
            << QStringList{"--alt-min", "80", "--alt-max", "30"}
            << "An error occured while trying to generate mapping points: generic point generation\n\nERROR #5: "
               "Invalid procedure call or argument: the go-to list has no entry to select\n";
        QTest::newRow("clearance out of range")
            << QStringList{"--clearance", "61"}
            << "'Meridian clearance' must be a whole number from 1 to 60. Cannot create points list.\n";
    }
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, err);
        const Run r = generate(args);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, err);
        QVERIFY(r.out.isEmpty());
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("problem");
        QTest::newRow("unknown") << QStringList{"--dense", "5"} << "unknown argument '--dense'";
        QTest::newRow("missing value") << QStringList{"--density"} << "option --density needs a value";
        QTest::newRow("both orders") << QStringList{"--east-first", "--west-first"}
                                     << "--east-first and --west-first cannot be used together";
        QTest::newRow("flag with value") << QStringList{"--init=1"} << "option --init takes no value";
    }
    void badArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, problem);
        const Run r = generate(args);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("starloom generate: " + problem + "\n"), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // A bad radius spoils only the patch: its message on standard error, the grid is written.
    void badRadiusStillWritesGrid()
    {
        const Run r = generate({"--density", "5", "--init", "--init-radius", "0"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QStringLiteral(
                            "An error occured while trying to generate mapping points: \n\nERROR #11: Division by zero\n"));
        QCOMPARE(r.out.count('\n'), 16);
    }

    // The real program: its streams, exit status and output file.
    void outputFile()
    {
        const QString program = qEnvironmentVariable("STARLOOM_BINARY");
        QVERIFY(QFileInfo::exists(program));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list.dat"));
        auto run = [&](const QStringList& args) {
            QProcess p;
            p.start(program, QStringList{"generate"} + args);
            if (!sl::test::ended(p, 30000))
                return Run{-1, {}, {}};
            return Run{p.exitCode(), p.readAllStandardOutput(), QString::fromLocal8Bit(p.readAllStandardError())};
        };

        const Run toStdout = run({"--density", "5", "--clearance", "5"});
        QCOMPARE(toStdout.status, 0);
        QCOMPARE(toStdout.out.count("\r\n"), 16);

        const Run toFile = run({"--density", "5", "--clearance", "5", "--output", path});
        QCOMPARE(toFile.status, 0);
        QVERIFY(toFile.out.isEmpty());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), toStdout.out);
        f.close();

        // A failure leaves the file as it was, and creates none.
        const Run failed = run({"--density", "60", "--output", path});
        QCOMPARE(failed.status, 1);
        QVERIFY(failed.err.contains("'Density factor' is outside the legal range (5-50)."));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), toStdout.out);
        const QString fresh = dir.filePath(QStringLiteral("fresh.dat"));
        QCOMPARE(run({"--alt-min", "80", "--alt-max", "30", "--output", fresh}).status, 1);
        QVERIFY(!QFileInfo::exists(fresh));
        const Run badPath = run({"--output", dir.filePath(QStringLiteral("no/such/list.dat"))});
        QCOMPARE(badPath.status, 1);
        QVERIFY(badPath.err.startsWith("An error occured while trying to save "));

        // A file name with characters outside the Windows ANSI code page (Cyrillic, Greek)
        // arrives as typed.
        const QString named = dir.filePath(QStringLiteral("\u0421\u0435\u0432\u0435\u0440 \u03b1.dat"));
        QCOMPARE(run({"--density", "5", "--clearance", "5", "--output", named}).status, 0);
        QFile g(named);
        QVERIFY2(g.open(QIODevice::ReadOnly), qPrintable(named));
        QCOMPARE(g.readAll(), toStdout.out);
    }
};

QTEST_GUILESS_MAIN(TestGenerate)
#include "test_generate.moc"
