#pragma once
// Waiting for a program that a test started, on both platforms: on the notice of its end that the
// event loop delivers (a process handle or a child-exit notifier), within a limit, with the
// program's output read as it comes. A program that has already ended when the wait begins is
// simply ended: no error. Anything else is said in words, so a failing check shows why.
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <algorithm>

namespace sl::test {

// Waits up to ms for p to end. Empty when it ended by itself (its exit status and code are then
// valid: a crash is an end too, which the caller checks); otherwise why not: it could not be
// started, or it still ran at the limit (it is then killed, so no program outlives its test).
inline QString waitForEnd(QProcess& p, int ms)
{
    const QDeadlineTimer deadline(ms);
    if (p.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        const auto a = QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
        const auto b = QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            limit.start(std::max<qint64>(1, deadline.remainingTime()));
            loop.exec();
        }
        QObject::disconnect(a);
        QObject::disconnect(b);
    }
    if (p.error() == QProcess::FailedToStart)
        return QStringLiteral("%1 could not be started: %2").arg(p.program(), p.errorString());
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        QEventLoop loop;
        QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        if (p.state() != QProcess::NotRunning)
            loop.exec();
        return QStringLiteral("%1 was still running after %2 ms; it was killed").arg(p.program()).arg(ms);
    }
    return {};
}

// True when p ended by itself within ms; a failure is printed as a warning with its reason.
inline bool ended(QProcess& p, int ms)
{
    const QString why = waitForEnd(p, ms);
    if (!why.isEmpty())
        qWarning("%s", qPrintable(why));
    return why.isEmpty();
}

} // namespace sl::test
