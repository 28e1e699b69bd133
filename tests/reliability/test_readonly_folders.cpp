// A journal folder made read-only during a run: every write that fails is reported through the
// handler of the step that made it (error pane or error report box), the run never crashes, and
// what the file held before stays as it was.
//
// Permissions mean nothing to root, so when started as root this test first becomes the user
// "nobody" for the rest of its process (it is a process of its own).
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "rig.h"

using namespace sl;
using namespace sl::test;

class TestReadOnlyFolders : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            return;
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            QSKIP("running as root and there is no user 'nobody' to become: permissions cannot be tested");
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            QSKIP("running as root and cannot become 'nobody': permissions cannot be tested");
    }

    void readOnlyMidRun_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reportedAs");
        QTest::newRow("csv") << "csv" << "starloom2.csv" << "Mapping failure Position #";
        QTest::newRow("unmapped") << "unmapped" << "starloom_unmapped.dat" << "Mapping failure Position #";
        QTest::newRow("log") << "log" << "starloom2.log" << "";
    }
    void readOnlyMidRun()
    {
        QFETCH(QString, which);
        QFETCH(QString, file);
        QFETCH(QString, reportedAs);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SimRun run(dir.path(), "solveFailEvery=3", 2);
        QVERIFY(run.startProblems.isEmpty());
        run.load(reliabilityPoints(50));
        const QString folder = dir.filePath(which);
        const QString path = folder + u'/' + file;
        QByteArray before;
        bool locked = false;
        run.view.everyYield = [&] {
            if (!locked && run.env.st.mappedCount >= 10) {
                locked = true;
                before = readFile(path);
                QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
            }
        };
        const RunEnd end = run.run();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(locked);
        QVERIFY(!before.isEmpty());
        QVERIFY(end == RunEnd::Finished || end == RunEnd::Failed);

        const QString reported = run.view.errors + run.view.boxes.join(u'\n');
        QVERIFY2(reported.contains(u"ERROR #70: Permission denied") || reported.contains(u"ERROR #75: Path/File access error"),
                 qPrintable(reported.left(600)));
        if (!reportedAs.isEmpty())
            QVERIFY2(run.view.errors.contains(reportedAs), qPrintable(run.view.errors.left(600)));
        QCOMPARE(readFile(path), before);
    }
};

QTEST_GUILESS_MAIN(TestReadOnlyFolders)
#include "test_readonly_folders.moc"
