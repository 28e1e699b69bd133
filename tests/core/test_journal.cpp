// The run journal. Guards against: pane and log drifting apart, a log line split or joined
// differently from the pane, an error budget that aborts too early, too late or never, CSV
// records with quoting, trimmed fields or wrong line ends, texts written while the program
// closes, and a missing folder that stops the run instead of showing its message.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/env.h"
#include "core/error.h"
#include "core/paths.h"
#include "support/fakerunview.h"

using namespace sl;

namespace {
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
const QString kSeparator = QString(35, u'-') + QStringLiteral("\r\n");
const QString kAbort = QStringLiteral("Maximum number of errors reached. Aborting.\r\n");
} // namespace

class TestJournal : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    std::unique_ptr<test::FakeRunView> view;
    std::unique_ptr<MemorySettingsStore> store;
    std::unique_ptr<EnvHolder> holder;
    QString logPath, csvPath, unmappedPath;

    Env& env() { return holder->env(); }
    Journal& journal() { return holder->env().journal; }

private slots:
    // Each test gets fresh panes and three empty journal folders.
    void init()
    {
        view = std::make_unique<test::FakeRunView>();
        store = std::make_unique<MemorySettingsStore>();
        holder = std::make_unique<EnvHolder>(*view, *store);
        const QString base = tmp.path() + u'/' + QString::fromLatin1(QTest::currentTestFunction()) + u'-'
                             + QString::number(QRandomGenerator::global()->generate());
        for (const char* sub : {"log", "csv", "unmapped"})
            QVERIFY(QDir().mkpath(base + u'/' + QLatin1String(sub)));
        env().st.logFolder = base + QStringLiteral("/log/");
        env().st.csvFolder = base + QStringLiteral("/csv/");
        env().st.unmappedFolder = base + QStringLiteral("/unmapped/");
        logPath = env().st.logFolder + QStringLiteral("starloom2.log");
        csvPath = env().st.csvFolder + QStringLiteral("starloom2.csv");
        unmappedPath = env().st.unmappedFolder + QStringLiteral("starloom_unmapped.dat");
    }

    // A text without a line end and then a bare CR LF make one line in the pane and in the log;
    // every status text yields once; the log is appended, never held open.
    void statusPaneAndLog()
    {
        journal().statusMsg(QStringLiteral("Slewing to Az 180"));
        journal().statusMsg(QStringLiteral("\r\n"));
        QCOMPARE(view->status, QStringLiteral("Slewing to Az 180\r\n"));
        QCOMPARE(readBytes(logPath), QByteArray("Slewing to Az 180\r\n"));
        QCOMPARE(view->yieldsSoFar, 2);

        view->clearStatus();  // a new run empties the pane; the log keeps growing
        journal().statusMsg(QStringLiteral("Gr\u00fc\u00dfe\r\n"));
        QCOMPARE(readBytes(logPath), QByteArray("Slewing to Az 180\r\nGr\xFC\xDF" "e\r\n"));

        QVERIFY(QFile::remove(logPath));  // no handle kept: the next text makes a new file
        journal().statusMsg(QStringLiteral("next\r\n"));
        QCOMPARE(readBytes(logPath), QByteArray("next\r\n"));
        QVERIFY(view->errors.isEmpty());
        QVERIFY(view->messages.isEmpty());
    }

    void errorBudget_data()
    {
        QTest::addColumn<QString>("maxErrors");
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("abortLines");
        QTest::newRow("0 means no limit") << "0" << 100 << 0;
        QTest::newRow("2 allows two") << "2" << 2 << 0;
        QTest::newRow("2, third aborts") << "2" << 3 << 1;
        QTest::newRow("3, every further error repeats") << "3" << 6 << 3;
        QTest::newRow("not a number: no limit") << "many" << 40 << 0;
    }
    void errorBudget()
    {
        QFETCH(QString, maxErrors);
        QFETCH(int, errors);
        QFETCH(int, abortLines);
        env().live.maxErrors = maxErrors;
        for (int n = 1; n <= errors; ++n)
            journal().errorMsg(QStringLiteral("Error %1").arg(n));
        QCOMPARE(view->errors.count(kAbort), abortLines);
        QCOMPARE(env().st.cancelFlag, abortLines > 0);
        QCOMPARE(view->errorHeading, QStringLiteral("Errors: %1").arg(errors));
        QCOMPARE(int(env().st.errorCount), errors);
        const QString last = QStringLiteral("Error %1\r\n").arg(errors) + kSeparator + (abortLines ? kAbort : QString());
        QVERIFY2(view->errors.endsWith(last), qPrintable(view->errors.right(200)));
        QVERIFY(view->status.isEmpty());
        QCOMPARE(view->yieldsSoFar, 0);
        QVERIFY(!QFile::exists(logPath));
    }

    // A missing folder shows its message on each write, loses the text and lets the run go on.
    void missingFolder_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("message");
        QTest::newRow("log") << 0 << "Path for saving log file is invalid.";
        QTest::newRow("csv") << 1 << "Path for saving comma-delimiated version of log file is invalid.";
        QTest::newRow("unmapped") << 2 << "Path for saving unmapped points log file is invalid.";
    }
    void missingFolder()
    {
        QFETCH(int, which);
        QFETCH(QString, message);
        QString& folder = which == 0 ? env().st.logFolder : which == 1 ? env().st.csvFolder : env().st.unmappedFolder;
        const QString path = which == 0 ? logPath : which == 1 ? csvPath : unmappedPath;
        QVERIFY(QDir(folder).removeRecursively());
        for (int n = 0; n < 2; ++n) {
            if (which == 0)
                journal().statusMsg(QStringLiteral("Pass 1\r\n"));
            else if (which == 1)
                journal().writeCSV("1", "x", "y", "", "", "", "", "", false);
            else
                journal().writeUnmapped(QStringLiteral("Map #  1"));
        }
        QCOMPARE(view->messages, (QStringList{message, message}));
        QVERIFY(!QFile::exists(path));
        if (which == 0)
            QCOMPARE(view->status, QStringLiteral("Pass 1\r\nPass 1\r\n"));
    }

    // A file that cannot be opened is not the journal's to trap: its caller reports it.
    void unopenableFileGoesToCaller()
    {
        QVERIFY(QDir().mkdir(csvPath));
        QVERIFY_THROWS_EXCEPTION(Error, journal().writeCSV("1", "a", "b", "c", "d", "e", "f", "g", true));
    }

    void closingSilencesEverything()
    {
        journal().showMsg(QStringLiteral("before"));
        env().st.closingFlag = true;
        journal().statusMsg(QStringLiteral("late status\r\n"));
        journal().showMsg(QStringLiteral("late message"));
        journal().errorMsg(QStringLiteral("late error"));
        QVERIFY(view->status.isEmpty());
        QVERIFY(view->errors.isEmpty());
        QCOMPARE(view->messages, QStringList{QStringLiteral("before")});
        QCOMPARE(view->errorHeading, QStringLiteral("Errors"));
        QCOMPARE(int(env().st.errorCount), 0);
        QCOMPARE(view->yieldsSoFar, 0);
        QVERIFY(!QFile::exists(logPath));
    }

    // Nine fields, no quoting, no trimming, CR LF; records are appended.
    void csvRecords()
    {
        // Fields cut from "Map #  12             180.0000000         5.0000000": the altitude
        // field keeps its two leading blanks, the azimuth keeps the blank on each side.
        const QString alt = QStringLiteral("  5.0000000");
        const QString az = QStringLiteral(" 180.0000000 ");
        journal().writeCSV("12", alt, az, "347", "58", "0.25", "12.5", "-20.75", true);
        journal().writeCSV("13", " 45.0000000", "   1.0000000 ", "", "", "", "", "", false);
        QCOMPARE(readBytes(csvPath), QByteArray("12,  5.0000000, 180.0000000 ,347,58,0.25,12.5,-20.75,True\r\n"
                                                "13, 45.0000000,   1.0000000 ,,,,,,False\r\n"));
    }

    void unmappedLines()
    {
        const QString line = QStringLiteral("Map #  7                90.0000000        45.5000000");
        journal().writeUnmapped(line);
        journal().writeUnmapped(line);
        QCOMPARE(readBytes(unmappedPath), (line + QStringLiteral("\r\n") + line + QStringLiteral("\r\n")).toLatin1());
    }

    void folders()
    {
        const QString parent = tmp.path() + QStringLiteral("/folders");
        QVERIFY(QDir().mkdir(parent));
        ensureFolder(parent + QStringLiteral("/Starloom/"));
        QVERIFY(QFileInfo(parent + QStringLiteral("/Starloom")).isDir());
        ensureFolder(parent + QStringLiteral("/Starloom"));  // exists: nothing happens
        try {
            ensureFolder(parent + QStringLiteral("/missing/Starloom"));  // only the last element is made
            QFAIL("a folder with a missing parent was created");
        } catch (const Error& e) {
            QCOMPARE(e.number(), 76);
        }
        QVERIFY(!QFileInfo::exists(parent + QStringLiteral("/missing")));

        const QByteArray saved = qgetenv("appdata");
        qputenv("appdata", "/srv/ann/AppData/");
        // The folders are given in the platform's own form (backslashes on Windows).
        QCOMPARE(appDataPath(), QDir::toNativeSeparators(QStringLiteral("/srv/ann/AppData")));
        QCOMPARE(defaultJournalFolder(), QDir::toNativeSeparators(QStringLiteral("/srv/ann/AppData/Starloom")));
        qputenv("appdata", "");
#ifdef _WIN32
        QCOMPARE(appDataPath(), QStringLiteral("C:"));  // Windows without the variable: the drive's root
#else
        const QByteArray xdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", "/srv/data");
        QCOMPARE(appDataPath(), QStringLiteral("/srv/data"));
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(appDataPath(), QDir::homePath() + QStringLiteral("/.local/share"));
        qputenv("XDG_DATA_HOME", xdg);
#endif
        qputenv("appdata", saved);
    }
};

QTEST_GUILESS_MAIN(TestJournal)
#include "test_journal.moc"
