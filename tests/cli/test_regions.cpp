// The headless commands under three regions: C (a point), de_DE (a comma, "." groups) and fa_IR
// (separator, minus sign and digits outside ASCII). Each test row sets LANG and LC_ALL for the
// starloom process it starts. Faults guarded against: a stored default "1.77" read as 177 so that
// no image solves, a point line from another region read as 1,740,000,000 so that every position
// is skipped, "?" written for the regional separator so that a saved list does not load back, CSV
// records of eleven fields, a PEC option read with a misplaced group separator, and standard
// output that tells another text than the log.
//
// A Windows program takes its region from the user's settings, not from LANG, so a Windows test
// process cannot start one child in one region and the next in another: there the program is
// tested once per region (test_regions, test_regions_de_DE, test_regions_fa_IR, each started in
// its region, STARLOOM_TEST_REGION naming it), and the rows of another region are skipped.
#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "core/numbers.h"
#include "support/cliuser.h"
#include "pec/pec.h"

namespace {

using Result = sl::test::CliResult;

// A fixed simulated night: the same seed and start instant give the same images, solutions and
// failures (every fifth solve fails, so the unmapped file gets point lines) in every region.
const QByteArray kSimulator = "[Simulator]\ntimeScale=0\nseed=11\nstartTime=2024-01-15T03:00:00Z\nchipWidth=300\n"
                              "chipHeight=200\nsolveFailEvery=5\n";

// A time zone in which it is now afternoon: the stored cancel time of an empty store (0600) then
// lies ahead, whatever the hour the test runs at.
QString afternoonZone()
{
    const int h = (14 - QDateTime::currentDateTimeUtc().time().hour() + 24) % 24;
    return QStringLiteral("STL-%1").arg(h);
}

bool isAscii(const QByteArray& bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) > 127)
            return false;
    return true;
}

// A user with nothing stored, running the program in a region (at an hour when the cancel time
// of an empty store lies ahead).
struct User : sl::test::CliUser {
    Result run(const QString& region, const QStringList& args) const
    {
        return CliUser::run(args, {{QStringLiteral("LANG"), region},
                                   {QStringLiteral("LC_ALL"), region},
                                   {QStringLiteral("TZ"), afternoonZone()},
                                   {QStringLiteral("LANGUAGE"), QString()},
                                   {QStringLiteral("LC_NUMERIC"), QString()}});
    }
};

// The region this process and its children run in on Windows ("C" unless the test entry names
// one); every region on Linux.
bool runsHere(const QString& region)
{
#ifdef _WIN32
    return region == qEnvironmentVariable("STARLOOM_TEST_REGION", QStringLiteral("C"));
#else
    Q_UNUSED(region);
    return true;
#endif
}
const char kOtherRegion[] = "a Windows program runs in the region of the user's settings; another test entry runs this region";

// The region of the reference night: C (on Windows, the one region of this test entry).
QString referenceRegion() { return qEnvironmentVariable("STARLOOM_TEST_REGION", QStringLiteral("C")); }

int mappedCount(const QByteArray& log)
{
    const int at = log.lastIndexOf("Mapped ");
    return at < 0 ? -1 : log.mid(at + 7, log.indexOf(' ', at + 7) - at - 7).toInt();
}

} // namespace

class TestRegions : public QObject {
    Q_OBJECT

    // The night under C, which every region must match.
    QByteArray cPoints_, cCsv_, cHorizon_;
    int cMapped_ = 0;

    void regions()
    {
        QTest::addColumn<QString>("region");
        for (const char* r : {"C", "de_DE.UTF-8", "fa_IR.UTF-8"})
            QTest::newRow(r) << QString::fromLatin1(r);
    }

private slots:
    void initTestCase()
    {
        User user;
        user.write(QStringLiteral("sim.ini"), kSimulator);
        const QString region = referenceRegion();
        const Result gen = user.run(region, {"generate", "--density", "5", "--output", user.path("l.dat")});
        QCOMPARE(gen.status, 0);
        cPoints_ = user.read(user.path(QStringLiteral("l.dat"))).replace(',', '.');  // the list as C writes it
        const Result run = user.run(region, {"run", user.path("l.dat"), "--sim-config", user.path("sim.ini")});
        // Some positions stay pending (every fifth solve fails): the run ends with status 4.
        QVERIFY2(run.status == 4, run.err.constData());
        cCsv_ = user.read(user.data(QStringLiteral("starloom2.csv")));
        cMapped_ = mappedCount(user.read(user.data(QStringLiteral("starloom2.log"))));
        QCOMPARE(cPoints_.count("\r\n"), 16);
        QVERIFY(cMapped_ > 0 && cMapped_ < 16);  // every fifth solve fails in the first pass
        QCOMPARE(cCsv_.count("\r\n"), cMapped_);
    }

    // generate -> save -> load -> run with an empty store: a list saved in each region runs in
    // each region with the coordinates, results and mapped count of the night under C, and every
    // file written is ASCII.
    void night_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("reader");
        for (const char* w : {"C", "de_DE.UTF-8", "fa_IR.UTF-8"})
            for (const char* r : {"C", "de_DE.UTF-8", "fa_IR.UTF-8"})
                QTest::addRow("%s wrote, %s runs", w, r) << QString::fromLatin1(w) << QString::fromLatin1(r);
    }
    void night()
    {
        QFETCH(QString, writer);
        QFETCH(QString, reader);
        if (!runsHere(writer) || !runsHere(reader))
            QSKIP(kOtherRegion);
        User user;
        user.write(QStringLiteral("sim.ini"), kSimulator);
        const QString list = user.path(QStringLiteral("l.dat"));
        const Result gen = user.run(writer, {"generate", "--density", "5", "--output", list});
        QVERIFY2(gen.status == 0, gen.err.constData());
        const QByteArray points = user.read(list);
        QVERIFY(isAscii(points));
        // The regional form where it is ASCII (a comma under de_DE), a point where it is not.
        QCOMPARE(points.contains(','), writer.startsWith(QStringLiteral("de_DE")));
        QCOMPARE(QByteArray(points).replace(',', '.'), cPoints_);

        const Result r = user.run(reader, {"run", list, "--sim-config", user.path("sim.ini")});
        QVERIFY2(r.status == 4, r.err.constData());
        QVERIFY2(!r.err.contains("Bad coordinates") && !r.err.contains("image scale"), r.err.constData());
        const QByteArray log = user.read(user.data(QStringLiteral("starloom2.log")));
        const QByteArray csv = user.read(user.data(QStringLiteral("starloom2.csv")));
        const QByteArray unmapped = user.read(user.data(QStringLiteral("starloom_unmapped.dat")));
        QCOMPARE(mappedCount(log), cMapped_);
        QVERIFY(isAscii(log));
        QVERIFY(isAscii(csv));
        QVERIFY(isAscii(unmapped));
        QCOMPARE(r.out, log);
        for (const QByteArray& record : csv.split('\n'))
            if (!record.isEmpty())
                QCOMPARE(record.count(',') + 1, 9);
        QCOMPARE(csv, cCsv_);
        // The unmapped file copies the point lines of the failures as they were loaded.
        const QList<QByteArray> lines = points.split('\n');
        int copied = 0;
        for (const QByteArray& line : unmapped.split('\n'))
            if (line.startsWith("Map #  ")) {
                QVERIFY2(lines.contains(line), line.constData());
                ++copied;
            }
        QVERIFY(copied > 0);
    }

    // Standard output is the log's text: the same characters, ASCII numbers included, in UTF-8
    // where the log is Latin-1.
    void standardOutputIsTheLogText_data() { regions(); }
    void standardOutputIsTheLogText()
    {
        QFETCH(QString, region);
        if (!runsHere(region))
            QSKIP(kOtherRegion);
        User user;
        user.write(QStringLiteral("sim.ini"), kSimulator);
        user.write(QStringLiteral("config/Velmont Starloom II.ini"), QStringLiteral("[Resume]\nCancelTime=0600\u00e9\n").toUtf8());
        const QString list = user.path(QStringLiteral("l.dat"));
        QCOMPARE(user.run(region, {"generate", "--density", "5", "--alt-min", "60", "--output", list}).status, 0);
        const Result r = user.run(region, {"run", list, "--sim-config", user.path("sim.ini")});
        QVERIFY2(r.status == 0 || r.status == 4, r.err.constData());  // ran to its end
        const QByteArray log = user.read(user.data(QStringLiteral("starloom2.log")));
        QVERIFY(log.contains("Cancel time is set at 0600\xe9\r\n"));
        // The program's 8-bit form: UTF-8 on Linux, the ANSI code page on Windows.
        QCOMPARE(r.out, QString::fromLatin1(log).toLocal8Bit());
        QVERIFY(isAscii(QByteArray(log).replace('\xe9', 'e')));
    }

    // The stored horizon line round trip: import, then export, gives the 360 rows of C.
    void horizonFile_data() { regions(); }
    void horizonFile()
    {
        QFETCH(QString, region);
        if (!runsHere(region))
            QSKIP(kOtherRegion);
        User user;
        user.write(QStringLiteral("in.txt"), "# az alt\r\n0 10\r\n90,20.5\r\n180\t30.25\r\n270 15\r\n");
        QCOMPARE(user.run(region, {"horizon", "import", user.path("in.txt")}).status, 0);
        const Result r = user.run(region, {"horizon", "export", user.path("out.txt")});
        QVERIFY2(r.status == 0, r.err.constData());
        const QByteArray out = user.read(user.path(QStringLiteral("out.txt")));
        QVERIFY(isAscii(out));
        QCOMPARE(out.count("\r\n"), 361);
        if (cHorizon_.isEmpty())
            cHorizon_ = out;  // the C row runs first
        QCOMPARE(out, cHorizon_);
        QVERIFY(out.contains("\r\n90 20\r\n"));  // 20.5 halves to even
    }

    // starloom pec reads its options in the region: the regional form is the number, a point or a
    // comma that does not fit the region is no number.
    void pec_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<double>("phase");  // NaN: refused
        QTest::addColumn<double>("offset");
        QString faPoint = QString(QChar(0x066B));
#ifdef _WIN32
        // A Windows region has the separators of Windows' own region data, not glibc's.
        if (runsHere(QStringLiteral("fa_IR.UTF-8")))
            faPoint = QLocale::system().decimalPoint();
#endif
        for (const char* r : {"C", "de_DE.UTF-8", "fa_IR.UTF-8"})
            QTest::addRow("%s defaults", r) << QString::fromLatin1(r) << QStringList{} << 3.15 << 0.0;
        QTest::newRow("C point") << "C" << QStringList{"--phase", "1.5", "--offset", "-0.5"} << 1.5 << -0.5;
        QTest::newRow("de comma") << "de_DE.UTF-8" << QStringList{"--phase", "1,5", "--offset", "-0,5"} << 1.5 << -0.5;
        QTest::newRow("fa own separator") << "fa_IR.UTF-8" << QStringList{"--phase", "1" + faPoint + "5", "--offset", "-0" + faPoint + "5"}
                                          << 1.5 << -0.5;
        QTest::newRow("C comma is no decimal") << "C" << QStringList{"--offset", "0,5"} << qQNaN() << 0.0;
        QTest::newRow("de point is no decimal") << "de_DE.UTF-8" << QStringList{"--offset", "0.5"} << qQNaN() << 0.0;
        QTest::newRow("fa point is no decimal") << "fa_IR.UTF-8" << QStringList{"--offset", "0.5"} << qQNaN() << 0.0;
    }
    void pec()
    {
        QFETCH(QString, region);
        if (!runsHere(region))
            QSKIP(kOtherRegion);
        QFETCH(QStringList, args);
        QFETCH(double, phase);
        QFETCH(double, offset);
#ifdef _WIN32
        if (qIsNaN(phase) && args.last() == QStringLiteral("0.5") && QLocale::system().decimalPoint() == QStringLiteral("."))
            QSKIP("the decimal separator of this region's Windows data is a point");
#endif
        User user;
        const Result r = user.run(region, QStringList{"pec"} + args);
        if (qIsNaN(phase)) {
            QCOMPARE(r.status, 1);
            QVERIFY2(r.err.contains("Offset \"0"), r.err.constData());
            QVERIFY2(r.err.contains("is not a number."), r.err.constData());
            QVERIFY(r.out.isEmpty());
            return;
        }
        sl::pec::Params p;
        p.phase = phase;
        p.offset = offset;
        QCOMPARE(r.status, 0);
        // The window's clipboard text in the region, in its file form: "-15,5" under de_DE,
        // "-15.5" under fa_IR.
        QLocale::setDefault(QLocale(region.section(u'.', 0, 0)));
        const QByteArray expected = sl::num::fileBytes(sl::pec::curveText(*sl::pec::curve(p)));
        QLocale::setDefault(QLocale::c());
        QCOMPARE(r.out, expected);
        QVERIFY(isAscii(r.out));
    }
};

QTEST_GUILESS_MAIN(TestRegions)
#include "test_regions.moc"
