// The settings store on disk. Guards against: a key or default that differs from the table the
// windows rely on, values that do not come back unchanged after a restart, "Resume" and
// "resume" merged into one group, a burst of writes rewriting the file once per key, and a
// damaged or unwritable file that crashes the program or is replaced by defaults.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/paths.h"
#include "settings/inistore.h"
#include "settings/keys.h"

using namespace sl;
Q_DECLARE_METATYPE(sl::keys::Key)

namespace {
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
// Whether permission bits stop this process: not for root, and not on Windows, whose read-only
// attribute neither hides a file nor locks a folder.
bool permissionsBind()
{
#ifdef _WIN32
    return false;
#else
    return ::geteuid() != 0;
#endif
}
} // namespace

class TestSettings : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString dir;  // the settings folder of the current test
    QStringList problems;
    SettingsProblemHandler handler()
    {
        return [this](const QString& m) { problems << m; };
    }

private slots:
    void init()
    {
        problems.clear();
        dir = tmp.path() + u'/' + QString::fromLatin1(QTest::currentTestFunction()) + u'-'
              + QString::fromLatin1(QTest::currentDataTag());
        // A row's name may hold characters no Windows file name takes (the colon).
        dir.replace(QRegularExpression(QStringLiteral("[ :]")), QStringLiteral("_"));
        QVERIFY(QDir().mkpath(dir));
    }

    // Every key of the table, read from an empty store, gives the default of the table.
    void defaults_data()
    {
        QTest::addColumn<sl::keys::Key>("key");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("def");
        const QString A = QStringLiteral("Velmont Starloom II");
        auto row = [&](const keys::Key& k, const char* section, const char* name, const char* def,
                       const QString& app = QStringLiteral("Velmont Starloom II")) {
            QTest::addRow("%s/%s", section, name) << k << app << QString::fromLatin1(section) << QString::fromLatin1(name)
                                                  << QString::fromLatin1(def);
        };
        row(keys::txtNumStars, "Resume", "txtNumStars", "10");
        row(keys::chkNumStarsActive, "Resume", "chkNumStarsActive", "0");
        row(keys::txtMaxStars, "Resume", "txtMaxStars", "200");
        row(keys::chkMaxStarsActive, "Resume", "chkMaxStarsActive", "0");
        row(keys::myNorthAngle, "Resume", "myNorthAngle", "0");
        row(keys::myNorthAngleLimit, "Resume", "myNorthAngleLimit", "3");
        row(keys::myNAActive, "Resume", "myNAActive", "0");
        row(keys::myRetries, "Resume", "myRetries", "3");
        row(keys::myMaxErrors, "Resume", "myMaxErrors", "0");
        row(keys::mySettleTime, "Resume", "mySettleTime", "0");
        row(keys::myScale, "Resume", "myScale", "1.77");
        row(keys::confirmMode, "Resume", "confirmMode", "0");
        row(keys::myFilter, "Resume", "myFilter", "0");
        row(keys::myAllowSubFrames, "Resume", "myAllowSubFrames", "0");
        row(keys::chkAutoDark, "Resume", "chkAutoDark", "1");
        row(keys::optHalf, "Resume", "optHalf", "True");
        row(keys::optQtr, "Resume", "optQtr", "False");
        row(keys::myMeridianClearance, "Resume", "myMeridianClearance", "5");
        row(keys::CancelTime, "Resume", "CancelTime", "0600");
        row(keys::myExposure, "Resume", "myExposure", "10");
        row(keys::myBin, "Resume", "myBin", "1x1");
        row(keys::targetVersion, "Resume", "targetVersion", "5");
        row(keys::density, "resume", "density", "20");
        row(keys::txtLowALT, "resume", "txtLowALT", "20");
        row(keys::txtHighALT, "resume", "txtHighALT", "89");
        row(keys::txtLowAZ, "resume", "txtLowAZ", "1");
        row(keys::txtHighAZ, "resume", "txtHighAZ", "359");
        row(keys::txtInitRadius, "resume", "txtInitRadius", "3");
        row(keys::chkInit, "resume", "chkInit", "0");
        row(keys::chkEastFirst, "resume", "chkEastFirst", "1");
        row(keys::limitsClearance, "limits", "txtMeridianClearance", "5");
        row(keys::azLowLimit, "limits", "azLowLimit", "0");
        row(keys::azHighLimit, "limits", "azHighLimit", "359");
        row(keys::limitIndex(0), "limits", "index-0", "0");
        row(keys::limitAlt(0), "limits", "alt-0", "0");
        row(keys::limitAz(0), "limits", "az-0", "0");
        row(keys::limitIndex(1), "limits", "index-1", "-1");
        row(keys::limitAlt(180), "limits", "alt-180", "-1");
        row(keys::limitAz(358), "limits", "az-358", "-1");
        row(keys::limitIndex(359), "limits", "index-359", "1");
        row(keys::limitAlt(359), "limits", "alt-359", "0");
        row(keys::limitAz(359), "limits", "az-359", "359");
        row(keys::scalewrightScale, "Resume", "scale", "0", QStringLiteral("Scalewright"));
    }
    void defaults()
    {
        QFETCH(sl::keys::Key, key);
        QFETCH(QString, app);
        QFETCH(QString, section);
        QFETCH(QString, name);
        QFETCH(QString, def);
        QCOMPARE(key.app, app);
        QCOMPARE(key.section, section);
        QCOMPARE(key.name, name);
        IniSettingsStore store(dir, handler());
        QCOMPARE(keys::read(store, key), def);
        QVERIFY(problems.isEmpty());
        QVERIFY(!QFile::exists(store.filePath(app)));  // reading creates no file
    }

    // The folder defaults follow the application-data folder at the moment of the read.
    void folderDefaults()
    {
        MemorySettingsStore store;
        const QByteArray saved = qgetenv("appdata");
        qputenv("appdata", "/data/ann/");
        // In the platform's own form (backslashes on Windows).
        QCOMPARE(journalFolderSetting(store, keys::myLogPath), QDir::toNativeSeparators(QStringLiteral("/data/ann/Starloom")));
        qputenv("appdata", "/data/bob");
        QCOMPARE(journalFolderSetting(store, keys::myCSVPath), QDir::toNativeSeparators(QStringLiteral("/data/bob/Starloom")));
        keys::write(store, keys::myUnmappedPath, QStringLiteral("/elsewhere/"));
        QCOMPARE(journalFolderSetting(store, keys::myUnmappedPath), QStringLiteral("/elsewhere/"));
        qputenv("appdata", saved);
    }

    // A value comes back unchanged from a new store over the same folder (a restart), and a
    // QSettings reader sees the same text.
    void survivesRestart_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("decimal north angle") << "2.75";
        QTest::newRow("comma decimal") << "1,77";
        QTest::newRow("windows folder") << "C:\\Users\\Ann\\Starloom\\";
        QTest::newRow("unix folder with blank") << "/home/ann/my data/Starloom/";
        QTest::newRow("empty") << "";
        QTest::newRow("blanks around") << "  10 ";
        QTest::newRow("semicolon and quote") << "a;b \"c\"";
        QTest::newRow("equals and hash") << "x=1 #2";
        QTest::newRow("non-ascii") << "C:\\Users\\J\u00f6rg\\";
        QTest::newRow("tab") << "a\tb";
    }
    void survivesRestart()
    {
        QFETCH(QString, value);
        {
            IniSettingsStore store(dir, handler());
            keys::write(store, keys::myNorthAngle, value);
            QCOMPARE(keys::read(store, keys::myNorthAngle), value);  // visible at once
        }
        IniSettingsStore again(dir, handler());
        QCOMPARE(keys::read(again, keys::myNorthAngle), value);
        QSettings qs(again.filePath(keys::kApp), QSettings::IniFormat);
        QCOMPARE(qs.value(QStringLiteral("Resume/myNorthAngle")).toString(), value);
        QVERIFY(problems.isEmpty());
    }

    void resumeAndLowerResumeStayApart()
    {
        {
            IniSettingsStore store(dir, handler());
            store.write(keys::kApp, QStringLiteral("Resume"), QStringLiteral("density"), QStringLiteral("A"));
            store.write(keys::kApp, QStringLiteral("resume"), QStringLiteral("density"), QStringLiteral("b"));
            QCOMPARE(store.read(keys::kApp, QStringLiteral("Resume"), QStringLiteral("density"), {}), QStringLiteral("A"));
        }
        IniSettingsStore again(dir, handler());
        QCOMPARE(again.read(keys::kApp, QStringLiteral("Resume"), QStringLiteral("density"), {}), QStringLiteral("A"));
        QCOMPARE(again.read(keys::kApp, QStringLiteral("resume"), QStringLiteral("density"), {}), QStringLiteral("b"));
        QCOMPARE(again.read(keys::kApp, QStringLiteral("RESUME"), QStringLiteral("density"), QStringLiteral("d")),
                 QStringLiteral("d"));
        const QByteArray file = readBytes(again.filePath(keys::kApp));
        QVERIFY(file.contains("[Resume]\n"));
        QVERIFY(file.contains("[resume]\n"));
        QVERIFY(again.filePath(keys::kApp).endsWith(QStringLiteral("/Velmont Starloom II.ini")));
    }

    // The 1,083 writes of loading the limits cost one rewrite; single writes one each.
    void batchIsOneRewrite()
    {
        IniSettingsStore store(dir, handler());
        {
            SettingsBatch outer(store);
            SettingsBatch inner(store);  // nested batches end with the outer one
            for (int n = 0; n < 360; ++n) {
                keys::write(store, keys::limitIndex(n), QString::number(n % 7));
                keys::write(store, keys::limitAlt(n), QString::number(n % 90));
                keys::write(store, keys::limitAz(n), QString::number(n));
            }
            keys::write(store, keys::azLowLimit, QStringLiteral("12.5"));
            keys::write(store, keys::azHighLimit, QStringLiteral("300"));
            keys::write(store, keys::limitsClearance, QStringLiteral("7"));
            QCOMPARE(keys::read(store, keys::limitAlt(200)), QStringLiteral("20"));  // visible inside the batch
            QCOMPARE(store.rewriteCount(), 0);
        }
        QCOMPARE(store.rewriteCount(), 1);
        keys::write(store, keys::myExposure, QStringLiteral("20"));
        keys::write(store, keys::myBin, QStringLiteral("2x2"));
        QCOMPARE(store.rewriteCount(), 3);
        keys::write(store, keys::myBin, QStringLiteral("2x2"));  // unchanged value: no rewrite
        QCOMPARE(store.rewriteCount(), 3);

        IniSettingsStore again(dir, handler());
        QCOMPARE(keys::read(again, keys::limitIndex(359)), QString::number(359 % 7));
        QCOMPARE(keys::read(again, keys::limitAz(359)), QStringLiteral("359"));
        QCOMPARE(keys::read(again, keys::azLowLimit), QStringLiteral("12.5"));
        QCOMPARE(keys::read(again, keys::myBin), QStringLiteral("2x2"));
    }

    // Files written by hand or by other programs.
    void readsOtherFileForms_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");  // value of [Resume] scale
        QTest::newRow("plain") << QByteArray("[Resume]\nscale=1.5\n") << "1.5";
        QTest::newRow("crlf and bom") << QByteArray("\xEF\xBB\xBF[Resume]\r\nscale=1.5\r\n") << "1.5";
        QTest::newRow("unquoted comma") << QByteArray("[Resume]\nscale=1,77\n") << "1,77";
        QTest::newRow("quoted") << QByteArray("[Resume]\nscale=\" 2 \"\n") << " 2 ";
        QTest::newRow("blanks around") << QByteArray("[Resume]\n  scale =  3  \n") << "3";
        QTest::newRow("comments") << QByteArray("; written by hand\n[Resume]\n# note\nscale=4\n") << "4";
        QTest::newRow("latin-1 bytes") << QByteArray("[Resume]\nscale=J\xF6rg\n") << "J\u00f6rg";
        QTest::newRow("lower-case group only") << QByteArray("[resume]\nscale=9\n") << "0";
        QTest::newRow("repeated key") << QByteArray("[Resume]\nscale=1\nscale=2\n") << "2";
        QTest::newRow("escaped name") << QByteArray("[Res%75me]\nsc%61le=5\n") << "5";
    }
    void readsOtherFileForms()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        writeBytes(dir + QStringLiteral("/Scalewright.ini"), file);
        IniSettingsStore store(dir, handler());
        QCOMPARE(keys::read(store, keys::scalewrightScale), expected);
        QVERIFY(problems.isEmpty());
    }

    // The calculator saves its scale while the program runs; "Get" must see it. A key another
    // program adds to our file survives our next write.
    void seesChangesOfOtherPrograms()
    {
        IniSettingsStore store(dir, handler());
        QCOMPARE(keys::read(store, keys::scalewrightScale), QStringLiteral("0"));
        writeBytes(dir + QStringLiteral("/Scalewright.ini"), "[Resume]\nscale=1.24\n");
        QCOMPARE(keys::read(store, keys::scalewrightScale), QStringLiteral("1.24"));

        keys::write(store, keys::myExposure, QStringLiteral("30"));
        IniSettingsStore other(dir, handler());
        keys::write(other, keys::myBin, QStringLiteral("3x3"));
        keys::write(store, keys::myExposure, QStringLiteral("40"));
        IniSettingsStore again(dir, handler());
        QCOMPARE(keys::read(again, keys::myBin), QStringLiteral("3x3"));
        QCOMPARE(keys::read(again, keys::myExposure), QStringLiteral("40"));
    }

    // A file that cannot be read at all: defaults for every reader, one notice, the file
    // untouched, writes still visible for the rest of the run but reported unsaved by flush.
    void damagedFile()
    {
        QByteArray file("[Resume]\nmyExposure=20\n");
        file.append('\0').append("\x01\x02");
        const QString path = dir + QStringLiteral("/Velmont Starloom II.ini");
        writeBytes(path, file);
        {
            IniSettingsStore store(dir, handler());
            QVERIFY(store.readFailed(keys::kApp));
            QCOMPARE(keys::read(store, keys::myExposure), QStringLiteral("10"));
            QCOMPARE(keys::read(store, keys::myBin), QStringLiteral("1x1"));
            keys::write(store, keys::myBin, QStringLiteral("2x2"));
            {
                SettingsBatch batch(store);
                keys::write(store, keys::myRetries, QStringLiteral("4"));
            }
            QCOMPARE(keys::read(store, keys::myBin), QStringLiteral("2x2"));
            QVERIFY(!store.flush());
            QCOMPARE(problems.size(), 1);
            QVERIFY2(problems[0].contains(QStringLiteral("cannot be read")), qPrintable(problems[0]));
            QVERIFY(problems[0].contains(QStringLiteral("Velmont Starloom II.ini")));
        }
        QCOMPARE(readBytes(path), file);
    }

    // Lines that are no setting (a note typed into the file, a half-written line, a group line
    // without its end): every other line is read, one notice names the file and the lines, and a
    // rewrite keeps the skipped lines where they were.
    void linesThatAreNoSetting_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("exposure");  // [Resume] myExposure as read
        QTest::addColumn<QString>("alt5");      // [limits] alt-5 as read
        QTest::addColumn<QString>("lines");     // as the notice names them
        QTest::addColumn<QStringList>("kept");  // the skipped lines, kept in this order
        QTest::newRow("a note among the settings")
            << QByteArray("[Resume]\nmyExposure=20\nthis is not a setting\n[limits]\nalt-5=70\n") << "20" << "70"
            << "(line 3)" << QStringList{"this is not a setting"};
        QTest::newRow("nameless key") << QByteArray("[Resume]\nmyExposure=20\n=5\n[limits]\nalt-5=70\n") << "20"
                                      << "70" << "(line 3)" << QStringList{"=5"};
        QTest::newRow("half-written last line")
            << QByteArray("[limits]\r\nalt-5=70\r\n[Resume]\r\nmyExposure=20\r\nmyBi") << "20" << "70" << "(line 5)"
            << QStringList{"myBi"};
        QTest::newRow("notes before the first group")
            << QByteArray("my settings\n\nkeep them\n[Resume]\nmyExposure=20\n[limits]\nalt-5=70\n") << "20" << "70"
            << "(lines 1 and 3)" << QStringList{"my settings", "keep them"};
        QTest::newRow("group line without its end: its lines are not read")
            << QByteArray("[Resume]\nmyExposure=20\n[limits\nalt-5=70\nalt-6=71\n[resume]\ndensity=9\n") << "20" << "-1"
            << "(lines 3, 4 and 5)" << QStringList{"[limits", "alt-5=70", "alt-6=71"};
    }
    void linesThatAreNoSetting()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, exposure);
        QFETCH(QString, alt5);
        QFETCH(QString, lines);
        const QString path = dir + QStringLiteral("/Velmont Starloom II.ini");
        writeBytes(path, file);
        QFETCH(QStringList, kept);
        {
            IniSettingsStore store(dir, handler());
            QVERIFY(!store.readFailed(keys::kApp));
            QCOMPARE(keys::read(store, keys::myExposure), exposure);
            QCOMPARE(keys::read(store, keys::limitAlt(5)), alt5);
            QCOMPARE(keys::read(store, keys::myBin), QStringLiteral("1x1"));
            keys::write(store, keys::myBin, QStringLiteral("2x2"));
            QVERIFY2(store.flush(), qPrintable(problems.join(u'|')));
            QCOMPARE(keys::read(store, keys::myExposure), exposure);
            QCOMPARE(problems.size(), 1);
            QVERIFY2(problems[0].contains(QStringLiteral("\"") + QDir::toNativeSeparators(path) + QStringLiteral("\"")),
                     qPrintable(problems[0]));
            QVERIFY2(problems[0].contains(lines), qPrintable(problems[0]));
        }
        // Rewritten with the new value; every skipped line is still there, in its order.
        const QString after = QString::fromLatin1(readBytes(path));
        QVERIFY2(after.contains(QStringLiteral("myBin=2x2\n")), qPrintable(after));
        qsizetype at = 0;
        for (const QString& line : kept) {
            const qsizetype found = after.indexOf(line, at);
            QVERIFY2(found >= 0, qPrintable(line + QStringLiteral(" missing from:\n") + after));
            at = found + line.size();
        }
        IniSettingsStore again(dir, handler());
        QCOMPARE(keys::read(again, keys::myExposure), exposure);
        QCOMPARE(keys::read(again, keys::limitAlt(5)), alt5);
        QCOMPARE(keys::read(again, keys::myBin), QStringLiteral("2x2"));
    }

    void unreadableFile()
    {
        const QString path = dir + QStringLiteral("/Velmont Starloom II.ini");
        QVERIFY(QDir().mkdir(path));  // a folder where the file should be: unreadable even for root
        IniSettingsStore store(dir, handler());
        QCOMPARE(keys::read(store, keys::txtNumStars), QStringLiteral("10"));
        keys::write(store, keys::txtNumStars, QStringLiteral("12"));
        QCOMPARE(keys::read(store, keys::txtNumStars), QStringLiteral("12"));
        QCOMPARE(problems.size(), 1);
        QVERIFY(QFileInfo(path).isDir());

        if (!permissionsBind())
            QSKIP("file permissions do not bind root, nor on Windows");
        const QString app2 = dir + QStringLiteral("/Scalewright.ini");
        writeBytes(app2, "[Resume]\nscale=2\n");
        QFile::setPermissions(app2, QFileDevice::WriteOwner);
        QCOMPARE(keys::read(store, keys::scalewrightScale), QStringLiteral("0"));
        QCOMPARE(problems.size(), 2);
        QFile::setPermissions(app2, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // The folder cannot be written: told once, values kept for the run, no crash; the next
    // flush that succeeds saves them.
    void unwritableFolder()
    {
        const QString blocker = dir + QStringLiteral("/cfg");
        writeBytes(blocker, "not a folder");  // the settings folder is a file: it cannot be created
        {
            IniSettingsStore store(blocker, handler());
            keys::write(store, keys::myExposure, QStringLiteral("25"));
            keys::write(store, keys::myBin, QStringLiteral("3x3"));
            QCOMPARE(keys::read(store, keys::myExposure), QStringLiteral("25"));
            QCOMPARE(problems.size(), 1);
            QVERIFY2(problems[0].contains(QStringLiteral("cannot be written")), qPrintable(problems[0]));
            QCOMPARE(store.rewriteCount(), 0);
        }
        if (!permissionsBind())
            QSKIP("folder permissions do not bind root, nor on Windows");
        const QString ro = dir + QStringLiteral("/ro");
        QVERIFY(QDir().mkdir(ro));
        writeBytes(ro + QStringLiteral("/Velmont Starloom II.ini"), "[Resume]\nmyExposure=15\n");
        QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        {
            IniSettingsStore store(ro, handler());
            QCOMPARE(keys::read(store, keys::myExposure), QStringLiteral("15"));
            keys::write(store, keys::myExposure, QStringLiteral("16"));
            QCOMPARE(keys::read(store, keys::myExposure), QStringLiteral("16"));
            QCOMPARE(problems.size(), 2);
            QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            keys::write(store, keys::myBin, QStringLiteral("2x2"));  // writable again: both saved
        }
        IniSettingsStore again(ro, handler());
        QCOMPARE(keys::read(again, keys::myExposure), QStringLiteral("16"));
        QCOMPARE(keys::read(again, keys::myBin), QStringLiteral("2x2"));
    }

    void platformFolder()
    {
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", "/cfg/ann");
        QCOMPARE(defaultSettingsFolder(), QStringLiteral("/cfg/ann"));
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(defaultSettingsFolder(), QDir::homePath() + QStringLiteral("/.config"));
        qputenv("XDG_CONFIG_HOME", "relative/path");
        QCOMPARE(defaultSettingsFolder(), QDir::homePath() + QStringLiteral("/.config"));
        qputenv("XDG_CONFIG_HOME", saved);
    }

    // STARLOOM_SETTINGS puts the settings in an INI file of the folder it names, on every
    // platform; without it the platform's own store is used (the registry on Windows).
    void chosenFolder()
    {
        const QByteArray saved = qgetenv("STARLOOM_SETTINGS");
        qputenv("STARLOOM_SETTINGS", QFile::encodeName(dir));
        {
            auto store = makePlatformStore();
            keys::write(*store, keys::myExposure, QStringLiteral("17"));
            QVERIFY(store->flush());
        }
        QVERIFY(readBytes(dir + QStringLiteral("/Velmont Starloom II.ini")).contains("myExposure=17"));
        qunsetenv("STARLOOM_SETTINGS");
#ifdef _WIN32
        {
            auto store = makePlatformStore();
            const QString app = QStringLiteral("Starloom II test ") + QString::number(QDateTime::currentMSecsSinceEpoch());
            QCOMPARE(store->read(app, QStringLiteral("Resume"), QStringLiteral("myExposure"), QStringLiteral("none")),
                     QStringLiteral("none"));
            store->write(app, QStringLiteral("Resume"), QStringLiteral("myExposure"), QStringLiteral("18,5 °"));
            QVERIFY(store->flush());
            auto again = makePlatformStore();
            QCOMPARE(again->read(app, QStringLiteral("Resume"), QStringLiteral("myExposure"), QString()),
                     QStringLiteral("18,5 °"));
        }
#endif
        qputenv("STARLOOM_SETTINGS", saved);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
