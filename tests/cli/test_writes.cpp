// Every write the headless commands make is checked: a write that fails (a full device, a folder
// without write access, settings that cannot be saved) gives a message naming what could not be
// written and a non-zero exit status, never a success line; a FIFO or a device given as the
// output is written to and never replaced by a regular file; an output that is one of the inputs
// is refused.
//
// Permissions mean nothing to root: started as root, the commands run as the user "nobody".
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include "support/processwait.h"

namespace {

// status stays -1 when the wait for the command gives up or the command crashes. No test expects
// -1, so such a run fails its status check and cannot pass for a refusal.
struct Result {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// A file that cannot be opened reads as empty, just like an empty one. On a FIFO the open waits
// for a writer and the read goes on until the writer closes its end, so fifoOutput calls this on a
// thread of its own.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool isRegular(const QString& path)
{
    // lstat does not follow links, so a symbolic link is no regular file here. A missing path
    // gives false too; a test that needs the path to exist must check that separately.
    struct stat st {};
    return ::lstat(path.toLocal8Bit().constData(), &st) == 0 && S_ISREG(st.st_mode);
}

const QByteArray kPoint = "Map #  1               100.0000000       40.0000000\r\n";

} // namespace

// Each data row works in a folder of its own: init builds it with its input files, run starts the
// command in it, and the test function looks at the files afterwards. Nothing is removed between
// rows; tmp deletes the whole tree at the end.
class TestWrites : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString home;
    // Both stay 0 unless the tests start as root; run reads them only in that case.
    uid_t uid = 0;
    gid_t gid = 0;

    QString path(const QString& name) const { return home + u'/' + name; }
    void put(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path(name)).path());
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        // The command may run as another user than the one creating the file. Write access for
        // everybody also means that a row naming an input as its output tests the refusal, not a
        // lack of permission.
        QFile::setPermissions(path(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                              | QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup);
    }
    Result run(const QStringList& args, const QString& stdoutFile = QString())
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Settings and data are looked up below the row's folder, so the command reads the file
        // init wrote and leaves the settings of the person running the tests alone.
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.remove(QStringLiteral("appdata"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        // Relative names in args, such as "ro/list.dat", thus mean the same files as path() gives.
        p.setWorkingDirectory(home);
        if (!stdoutFile.isEmpty())
            p.setStandardOutputFile(stdoutFile);
        // The groups go first and the user last, because after setuid the process no longer has
        // the right to change its groups. The modifier runs in the child before the command
        // starts; if a step fails, status 120 matches no expected status, so the command never
        // runs as root unnoticed.
        if (::geteuid() == 0) {
            const uid_t u = uid;
            const gid_t g = gid;
            p.setChildProcessModifier([u, g] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(g) != 0 || ::setuid(u) != 0)
                    ::_exit(120);
            });
        }
        p.start(qEnvironmentVariable("STARLOOM_BINARY"), args);
        Result r;
        if (!sl::test::ended(p, 60000))
            return r;
        // exitCode means nothing after a crash, so a crash is reported as -1.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        // Empty when standard output was sent to stdoutFile.
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() == 0) {
            // getpwnam returns storage that a later call may overwrite, so the two ids are copied
            // out at once. Skipping here skips every test in the class.
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody)
                QSKIP("running as root and there is no user 'nobody' to run the commands as");
            uid = nobody->pw_uid;
            gid = nobody->pw_gid;
        }
        QVERIFY(tmp.isValid());
        // QTemporaryDir gives access to its owner only; without this the user "nobody" could not
        // reach the row folders inside.
        QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }

    void init()
    {
        // The tag becomes a folder name: "generate to /dev/full" gives "generate_to__dev_full".
        // Tags must stay distinct across both test functions after this replacement, or two rows
        // would share a folder and its leftovers.
        home = tmp.path() + u'/' + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_').replace(u'/', u'_');
        // The umask may take write access away from a new folder, so the mode is set explicitly
        // after each mkpath.
        QVERIFY(QDir().mkpath(home));
        ::chmod(home.toLocal8Bit().constData(), 0777);
        QVERIFY(QDir().mkpath(path(QStringLiteral("config"))));
        ::chmod(path(QStringLiteral("config")).toLocal8Bit().constData(), 0777);
        // Mode 0555 lets a command enter and list the folder but create nothing in it, even as its
        // owner. failedWrites checks after each run that it is still empty.
        QVERIFY(QDir().mkpath(path(QStringLiteral("ro"))));
        ::chmod(path(QStringLiteral("ro")).toLocal8Bit().constData(), 0555);
        put(QStringLiteral("points.dat"), kPoint);
        put(QStringLiteral("horizon.txt"), "0 10\n90 20\n180 30\n270 20\n");
        put(QStringLiteral("config/Velmont Starloom II.ini"), "[Resume]\nmyExposure=12\nCancelTime=0959\n");
        put(QStringLiteral("sim.ini"), "[Simulator]\ntimeScale=0\nimageFolder=data/images\n");
        // One results row with all 15 fields of the header; utc, pierSide and the three site
        // fields are empty. The solved position differs from the mount's by 0.001 in RA and 0.01
        // in Dec.
        put(QStringLiteral("model.csv"), "utc,mapNum,imgNumber,mountAz,mountAlt,mountRA,mountDec,solvedRA,solvedDec,northAngle,"
                                         "pierSide,isMapped,siteLatitude,siteLongitude,siteElevation\r\n"
                                         ",1,1,100,40,5,20,5.001,20.01,0,,True,,,\r\n");
    }

    void failedWrites_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("stdoutTo");   // a file standard output goes to, or none
        QTest::addColumn<QString>("setup");      // "ro-config": the settings folder read-only; "bad-config": unreadable
        // 1 stands for a write that failed, 64 for an output refused because it is also an input.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stderrHas");  // names what could not be written
        QTest::addColumn<QString>("unchanged");  // a file (in home) that must stay as it was, or a device
        // /dev/full can be opened, but every write to it fails for lack of space, so the error
        // shows only when the output is written or flushed.
        QTest::newRow("generate to /dev/full") << QStringList{"generate"} << "/dev/full" << "" << 1
                                               << "cannot write to standard output" << "";
        QTest::newRow("generate --listing to /dev/full") << QStringList{"generate", "--listing"} << "/dev/full" << "" << 1
                                                         << "cannot write to standard output" << "";
        QTest::newRow("pec to /dev/full") << QStringList{"pec"} << "/dev/full" << "" << 1 << "cannot write to standard output"
                                          << "";
        QTest::newRow("run to /dev/full") << QStringList{"run", "points.dat", "--sim-config", "sim.ini"} << "/dev/full" << ""
                                          << 1 << "standard output could not be written" << "";
        QTest::newRow("generate --output /dev/full") << QStringList{"generate", "--output", "/dev/full"} << "" << "" << 1
                                                     << "/dev/full.\nERROR #61: Disk full" << "/dev/full";
        // The target does not exist beforehand, so there is nothing to compare; the check that
        // "ro" stays empty covers this row.
        QTest::newRow("generate --output in a read-only folder")
            << QStringList{"generate", "--output", "ro/list.dat"} << "" << "" << 1 << "ro/list.dat.\nERROR #70: Permission denied"
            << "";
        QTest::newRow("horizon export to /dev/full") << QStringList{"horizon", "export", "/dev/full"} << "" << "" << 1
                                                     << "Cannot write the horizon file /dev/full: Disk full" << "/dev/full";
        QTest::newRow("horizon export in a read-only folder")
            << QStringList{"horizon", "export", "ro/h.txt"} << "" << "" << 1 << "Cannot write the horizon file ro/h.txt" << "";
        QTest::newRow("horizon import, settings folder read-only")
            << QStringList{"horizon", "import", "horizon.txt"} << "" << "ro-config" << 1 << "cannot be written"
            << "config/Velmont Starloom II.ini";
        QTest::newRow("horizon import, settings cannot be read")
            << QStringList{"horizon", "import", "horizon.txt"} << "" << "bad-config" << 1 << "the limits were not stored" << "";
        QTest::newRow("sky to /dev/full") << QStringList{"sky", "points.dat", "--output", "/dev/full"} << "" << "" << 1
                                          << "cannot write the picture /dev/full: Disk full" << "/dev/full";
        QTest::newRow("sky --output is the points file")
            << QStringList{"sky", "points.dat", "--output", "points.dat"} << "" << "" << 64
            << "the output points.dat is one of the input files" << "points.dat";
        QTest::newRow("model --json to /dev/full") << QStringList{"model", "model.csv", "--json"} << "/dev/full" << "" << 1
                                                   << "cannot write to standard output" << "";
        QTest::newRow("model --png /dev/full") << QStringList{"model", "model.csv", "--png", "/dev/full"} << "" << "" << 1
                                               << "cannot write the picture /dev/full: Disk full" << "/dev/full";
        // "./model.csv" and "model.csv" name one file in two spellings, so comparing the arguments
        // as text would miss it.
        QTest::newRow("model --png is the results file")
            << QStringList{"model", "model.csv", "--png", "./model.csv"} << "" << "" << 64 << "is the results file" << "model.csv";
        QTest::newRow("sky --output is the results file")
            << QStringList{"sky", "points.dat", "--csv", "points.dat", "--output", "./points.dat"} << "" << "" << 64
            << "is one of the input files" << "points.dat";
    }
    void failedWrites()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, stdoutTo);
        QFETCH(QString, setup);
        QFETCH(int, status);
        QFETCH(QString, stderrHas);
        QFETCH(QString, unchanged);
        if (!stdoutTo.isEmpty() || args.contains(QStringLiteral("/dev/full")))
            if (!QFileInfo::exists(QStringLiteral("/dev/full")))
                QSKIP("no /dev/full on this machine");
        const QString ini = path(QStringLiteral("config/Velmont Starloom II.ini"));
        // Both modes are needed: a read-only file in a writable folder could still be replaced by
        // renaming a new one over it, and a writable file in a read-only folder could be changed
        // in place.
        if (setup == QStringLiteral("ro-config")) {
            ::chmod(ini.toLocal8Bit().constData(), 0444);
            ::chmod(path(QStringLiteral("config")).toLocal8Bit().constData(), 0555);
        } else if (setup == QStringLiteral("bad-config")) {
            // A folder takes the place of the settings file, so the path exists but cannot be read
            // as a file.
            QVERIFY(QFile::remove(ini));
            QVERIFY(QDir().mkdir(ini));
        }
        const QString kept = unchanged.startsWith(u'/') ? unchanged : path(unchanged);
        // A device is never read: /dev/full delivers zero bytes without end.
        const QByteArray before = unchanged.isEmpty() || unchanged.startsWith(u'/') ? QByteArray() : readAll(kept);

        // Write access to config comes back right after the run, ahead of the checks: a failed
        // check returns at once, and the files in a read-only folder could not be deleted with
        // tmp.
        const Result r = run(args, stdoutTo);
        ::chmod(path(QStringLiteral("config")).toLocal8Bit().constData(), 0777);
        QVERIFY2(r.status == status, r.err.constData());
        QVERIFY2(r.err.contains(stderrHas.toLocal8Bit()), r.err.constData());
        QVERIFY2(!r.out.startsWith("Wrote") && !r.out.startsWith("Stored"), r.out.constData());
        if (unchanged.startsWith(u'/'))
            QVERIFY2(!isRegular(kept), "a device was replaced by a regular file");
        else if (!unchanged.isEmpty())
            QCOMPARE(readAll(kept), before);
        // Hidden files count too, so a temporary file left behind under a dotted name is found.
        QVERIFY(QDir(path(QStringLiteral("ro"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // A FIFO given as the output is written to, not replaced by a regular file.
    void fifoOutput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("starts");  // what the reader gets first
        QTest::newRow("generate --output") << QStringList{"generate", "--output", "out.fifo"} << QByteArray("Map #  0 ");
        QTest::newRow("generate --listing --output") << QStringList{"generate", "--listing", "--output", "out.fifo"}
                                                     << QByteArray("Map #");
        QTest::newRow("horizon export") << QStringList{"horizon", "export", "out.fifo"} << QByteArray("# Starloom II horizon");
        // The first four bytes of the PNG signature. The hex escape ends before the P, which is no
        // hex digit.
        QTest::newRow("sky --output") << QStringList{"sky", "points.dat", "--output", "out.fifo"} << QByteArray("\x89PNG");
    }
    void fifoOutput()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, starts);
        const QString fifo = path(QStringLiteral("out.fifo"));
        // mkfifo fails if the name exists, so this relies on the fresh folder from init.
        QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0666), 0);
        ::chmod(fifo.toLocal8Bit().constData(), 0666);
        QByteArray got;
        // The reader must be started first: opening a FIFO for writing waits until someone opens
        // it for reading, so the command would hang without it.
        std::thread reader([&] { got = readAll(fifo); });
        const Result r = run(args);
        if (r.status != 0) {  // let the reader go if the command never opened the FIFO
            // Opening the write end releases a reader still waiting in its open. Nothing is
            // written and the end closes with this block, so the reader gets an empty result.
            QFile unblock(fifo);
            unblock.open(QIODevice::WriteOnly);
        }
        // The join comes before any check: got belongs to the thread until then, and a check
        // returning early would destroy a joinable thread, which ends the whole program.
        reader.join();
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY2(got.startsWith(starts), got.left(80).constData());
        QVERIFY(!isRegular(fifo));
        // Needed beside the line above, since isRegular is also false when the FIFO has been
        // deleted.
        QVERIFY(QFileInfo(fifo).exists());
    }
};

QTEST_GUILESS_MAIN(TestWrites)
#include "test_writes.moc"
