#pragma once
// A user of the headless commands: the program (STARLOOM_BINARY) run with a home, a settings
// folder and a data folder of its own in a temporary folder, so a test never touches the
// machine's settings or journal files.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/processwait.h"

namespace sl::test {

struct CliResult {
    int status = -1;  // -1 when the program crashed or did not end within two minutes
    QByteArray out;
    QByteArray err;
};

// Variables to set for one run; an empty value removes the variable.
using EnvVars = QList<QPair<QString, QString>>;

struct CliUser {
    QTemporaryDir home;

    QString path(const QString& name) const { return home.path() + u'/' + name; }
    // The journal folder of an empty store (the data folder + "Starloom/"), or a file in it.
    QString data(const QString& name = {}) const { return path(QStringLiteral("data/Starloom/") + name); }

    void write(const QString& name, const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(path(name)).path());
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const QString& file) const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void setUp(QProcess& p, const EnvVars& vars = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
#ifdef _WIN32
        // Windows: settings in an INI file of this user's, not the registry; the journal folder
        // in the same data folder as on Linux, which exists as Windows' own always does.
        env.insert(QStringLiteral("STARLOOM_SETTINGS"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("appdata"), path(QStringLiteral("data")));
        QDir().mkpath(path(QStringLiteral("data")));
#else
        env.remove(QStringLiteral("appdata"));
#endif
        env.remove(QStringLiteral("STARLOOM_SIM_CONFIG"));
        for (const auto& [name, value] : vars) {
            if (value.isEmpty())
                env.remove(name);
            else
                env.insert(name, value);
        }
        p.setProcessEnvironment(env);
        p.setProgram(qEnvironmentVariable("STARLOOM_BINARY"));
    }
    CliResult run(const QStringList& args, const EnvVars& vars = {}) const
    {
        QProcess p;
        setUp(p, vars);
        p.setArguments(args);
        p.start();
        CliResult r;
        if (!ended(p, 120000))
            return r;
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
};

} // namespace sl::test
