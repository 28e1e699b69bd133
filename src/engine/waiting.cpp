#include "engine/waiting.h"

#include <cmath>
#include <limits>

#include "automation/automation.h"
#include "core/numbers.h"
#include "core/runobserver.h"

namespace sl {
namespace {

double turnBetween(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

QString clockText(Env& env) { return env.view.now().toString(QStringLiteral("HH:mm:ss")); }

QString errorText(const Error& e)
{
    return QStringLiteral("ERROR #") + num::text(e.number()) + QStringLiteral(": ") + QString::fromStdString(e.description());
}

// The dome's state; a dome that cannot be read counts as not arrived (the timeout decides).
automation::DomeState readDome(automation::Conditions& c, bool& readable)
{
    try {
        readable = true;
        return c.dome();
    } catch (const Error&) {
        readable = false;
        automation::DomeState d;
        d.present = true;
        d.moving = true;
        return d;
    }
}

void showDome(Env& env, const automation::DomeState& d)
{
    if (d.present)
        notifyObservers(env.st, [&](RunObserver& o) { o.domePosition(d.azimuth, d.target); });
}

} // namespace

void pauseHere(Env& env)
{
    RunState& st = env.st;
    if (!st.pauseFlag)
        return;
    env.journal.showMsg(QStringLiteral("Paused; click Resume button to continue."));
    const QString d36(36, u'-');
    env.journal.statusMsg(d36 + kCrLf + QStringLiteral("    PAUSED") + kCrLf + d36 + kCrLf);
    while (st.pauseFlag && !st.closingFlag)
        env.view.idle();
}

QString elapsedText(double seconds)
{
    const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

SafeWait::SafeWait(double now, QString reason, double safeFor)
    : reason_(std::move(reason)), safeFor_(safeFor), unsafeSince_(now)
{
}

SafeWait::Change SafeWait::look(double now, const QString& reason)
{
    if (reason == reason_)
        return Change::None;
    reason_ = reason;
    if (reason.isEmpty()) {
        safeSince_ = now;
        return Change::Safe;
    }
    return Change::Unsafe;
}

SafeWait::Step SafeWait::step(double now) const
{
    return reason_.isEmpty() && now - safeSince_ >= safeFor_ ? Step::GoOn : Step::Hold;
}

double SafeWait::goOnAt() const { return reason_.isEmpty() ? safeSince_ + safeFor_ : std::numeric_limits<double>::infinity(); }

QString SafeWait::line(double now) const
{
    if (!reason_.isEmpty())
        return QStringLiteral("Unsafe for ") + elapsedText(now - unsafeSince_) + QStringLiteral(": ") + reason_;
    return QStringLiteral("Safe again; going on in ") + num::text(std::max(0.0, std::ceil(safeFor_ - (now - safeSince_))))
           + QStringLiteral(" s");
}

QString unsafeReason(Env& env)
{
    automation::Conditions* c = env.st.objConditions.get();
    if (!c)
        return QString();
    try {
        return QString::fromStdString(c->unsafeReason());
    } catch (const Error& e) {
        return QStringLiteral("the weather monitor cannot be read (") + errorText(e) + u')';
    }
}

void waitForDome(Env& env)
{
    RunState& st = env.st;
    automation::Conditions* c = st.objConditions.get();
    if (!c)
        return;
    bool readable = true;
    automation::DomeState d = readDome(*c, readable);
    if (!d.present)
        return;
    st.ctxText = QStringLiteral("Waiting for the dome.");
    c->followMount();
    const double start = c->seconds();
    QString shown;
    for (;;) {
        d = readDome(*c, readable);
        showDome(env, d);
        if (readable && !d.moving && turnBetween(d.azimuth, d.target) <= st.domeTolerance)
            return;
        if (c->seconds() - start >= st.domeTimeout) {
            const QString line = QStringLiteral("Dome error: not at the slit azimuth after ") + num::text(st.domeTimeout)
                                 + QStringLiteral(" s.");
            env.journal.showMsg(line);
            env.journal.statusMsg(kCrLf + line + kCrLf);
            QString why = QStringLiteral("The dome did not reach the slit azimuth within ") + num::text(st.domeTimeout)
                          + QStringLiteral(" s");
            if (readable)
                why += QStringLiteral(" (dome at ") + num::text(num::roundHalfEven(d.azimuth, 1))
                       + QStringLiteral(" degrees, slit azimuth ") + num::text(num::roundHalfEven(d.target, 1))
                       + QStringLiteral(")");
            else
                why += QStringLiteral(" (the dome could not be read)");
            throw Error(err::TimedOut.number, (why + u'.').toStdString());
        }
        if (shown.isEmpty()) {
            shown = QStringLiteral("Waiting for the dome");
            env.journal.showMsg(shown);
        }
        env.view.idle();
        if (st.cancelFlag || st.closingFlag || !unsafeReason(env).isEmpty())
            return;
        c->idleUntil(start + st.domeTimeout);
    }
}

bool waitUntilSafe(Env& env, const std::function<void()>& tick)
{
    RunState& st = env.st;
    automation::Conditions* c = st.objConditions.get();
    if (!c)
        return false;
    QString reason = unsafeReason(env);
    if (reason.isEmpty())
        return false;

    Journal& j = env.journal;
    const QString ctxBefore = st.ctxText;
    st.ctxText = QStringLiteral("Waiting for safe conditions.");
    j.statusMsg(kCrLf + QStringLiteral("Unsafe: ") + reason + QStringLiteral(" (") + clockText(env) + u')' + kCrLf);
    notifyObservers(st, [&](RunObserver& o) { o.safetyChanged(false, reason); });

    // The mount stops following the sky, or parks; a failure is said and the wait goes on.
    bool parked = false;
    try {
        if (st.parkWhenUnsafe) {
            c->park();
            parked = true;
            j.statusMsg(QStringLiteral("Mount parked.") + kCrLf);
        } else {
            c->stopTracking();
        }
    } catch (const Error& e) {
        j.statusMsg((st.parkWhenUnsafe ? QStringLiteral("Could not park the mount: ") : QStringLiteral("Could not stop tracking: "))
                    + errorText(e) + kCrLf);
    }

    SafeWait wait(c->seconds(), reason, st.safeFor);
    QString shown;
    for (;;) {
        const QString line = wait.line(c->seconds());
        if (line != shown) {
            j.showMsg(line);
            shown = line;
        }
        env.view.idle();
        if (st.cancelFlag || st.closingFlag)
            break;
        tick();
        if (st.cancelFlag || st.closingFlag)
            break;
        pauseHere(env);
        if (st.closingFlag)
            break;

        const QString before = wait.reason();
        switch (wait.look(c->seconds(), unsafeReason(env))) {
        case SafeWait::Change::Safe:
            j.statusMsg(QStringLiteral("Safe (") + clockText(env) + QStringLiteral("); going on after ") + num::text(st.safeFor)
                        + QStringLiteral(" s of safe conditions.") + kCrLf);
            notifyObservers(st, [&](RunObserver& o) { o.safetyChanged(true, QString()); });
            break;
        case SafeWait::Change::Unsafe:
            j.statusMsg(QStringLiteral("Unsafe: ") + wait.reason() + QStringLiteral(" (") + clockText(env) + u')' + kCrLf);
            if (before.isEmpty())
                notifyObservers(st, [&](RunObserver& o) { o.safetyChanged(false, wait.reason()); });
            break;
        case SafeWait::Change::None:
            break;
        }
        if (wait.step(c->seconds()) == SafeWait::Step::GoOn)
            break;
        c->idleUntil(wait.goOnAt());
    }

    if (!st.cancelFlag && !st.closingFlag) {
        if (parked) {
            try {
                c->unpark();
                j.statusMsg(QStringLiteral("Mount unparked.") + kCrLf);
            } catch (const Error& e) {
                j.statusMsg(QStringLiteral("Could not unpark the mount: ") + errorText(e) + kCrLf);
            }
        }
        j.statusMsg(QStringLiteral("Safe for ") + num::text(st.safeFor) + QStringLiteral(" s; going on.") + kCrLf);
        j.showMsg(QString());
    }
    st.ctxText = ctxBefore;
    return true;
}

} // namespace sl
