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

// A bench of the test's own, stopped when the object goes.
class PrivateBench {
public:
    PrivateBench()
    {
        if (benchScript().isEmpty())
            return;
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {benchScript(), QStringLiteral("start"), dir_.path()});
        ok_ = sl::test::ended(p, 30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok_)
            qWarning("%s", p.readAllStandardError().constData());
    }
    ~PrivateBench() { stop(); }
    bool ok() const { return ok_; }
    QString dir() const { return dir_.path(); }
    void stop()
    {
        if (!ok_)
            return;
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {benchScript(), QStringLiteral("stop"), dir_.path()});
        sl::test::ended(p, 15000);
        ok_ = false;
    }

private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

} // namespace benchsupport
