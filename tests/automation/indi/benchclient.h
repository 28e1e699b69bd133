#pragma once
// For the tests on the INDI bench (indibench.py): where the bench is, and a private bench of a
// test's own for the cases that stop the server.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include "automation/indi/indiconfig.h"
#include "support/processwait.h"

namespace benchsupport {

// The bench's state folder (set by CTest), empty when there is none.
inline QString benchDir() { return qEnvironmentVariable("STARLOOM_INDI_BENCH"); }
inline QString benchScript() { return qEnvironmentVariable("STARLOOM_INDI_BENCH_SCRIPT"); }

inline bool readServer(const QString& dir, QString& host, quint16& port)
{
    QFile f(QDir(dir).filePath(QStringLiteral("server")));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return sl::automation::indi::parseServer(QString::fromLatin1(f.readAll()).trimmed(), host, port);
}

inline sl::automation::indi::IndiConfig configFor(const QString& dir, const QString& imageFolder)
{
    sl::automation::indi::IndiConfig c;
    readServer(dir, c.host, c.port);
    c.filterWheel = QStringLiteral("Filter Simulator");
    c.imageFolder = imageFolder;
    c.connectTimeout = 10;
    c.solve.cpuLimit = 20;
    return c;
}

// Sets the offset between where the mount points and the sky the camera sees.
inline void setOffset(const QString& dir, double eastArcsec, double northArcsec)
{
    QFile f(QDir(dir).filePath(QStringLiteral("offset")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QByteArray::number(eastArcsec) + ' ' + QByteArray::number(northArcsec) + '\n');
}

// A bench of the test's own, stopped when the object goes. With restarts above 0 its server
// starts a driver that died again (that many times). With mounts, it runs the mounts that keep a
// pointing model too (EQMod and AstroTrac in simulation, where installed).
class PrivateBench {
public:
    explicit PrivateBench(int restarts = 0, bool mounts = false)
    {
        if (benchScript().isEmpty())
            return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STARLOOM_INDI_RESTARTS"), QString::number(restarts));
        env.insert(QStringLiteral("STARLOOM_INDI_MOUNTS"), mounts ? QStringLiteral("1") : QStringLiteral("0"));
        ok_ = script({QStringLiteral("start"), dir_.path()}, env);
    }
    // Starts the stopped bench again on its port (the server's restart).
    bool restart()
    {
        ok_ = script({QStringLiteral("restart"), dir_.path()}, QProcessEnvironment::systemEnvironment());
        return ok_;
    }
    // Kills one of its drivers ("indi_simulator_ccd").
    bool killDriver(const QString& driver)
    {
        return script({QStringLiteral("kill-driver"), dir_.path(), driver}, QProcessEnvironment::systemEnvironment());
    }
    // The bench's chip for a CCD driver that was restarted (once it is back).
    bool ccdSettings() { return script({QStringLiteral("ccd-settings"), dir_.path()}, QProcessEnvironment::systemEnvironment()); }
    // The camera on another mount of the bench ("EQMod Mount"), at that focal length.
    bool lookAt(const QString& mount, int focalMm)
    {
        return script({QStringLiteral("look-at"), dir_.path(), mount, QString::number(focalMm)}, QProcessEnvironment::systemEnvironment());
    }
    ~PrivateBench() { stop(); }
    bool ok() const { return ok_; }
    QString dir() const { return dir_.path(); }
    // Stops the server the pid file names, whoever started it last (this bench, or a restart
    // from outside it).
    void stop()
    {
        if (benchScript().isEmpty() || !QFile::exists(dir_.filePath(QStringLiteral("pid"))))
            return;
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {benchScript(), QStringLiteral("stop"), dir_.path()});
        sl::test::ended(p, 15000);
        ok_ = false;
    }

private:
    static bool script(const QStringList& args, const QProcessEnvironment& env)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("/usr/bin/python3"), QStringList{benchScript()} + args);
        const bool ok = sl::test::ended(p, 40000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok)
            qWarning("%s", p.readAllStandardError().constData());
        return ok;
    }
    QTemporaryDir dir_;
    bool ok_ = false;
};

} // namespace benchsupport
