#pragma once
// The simulator's clock. Simulation time runs at timeScale times the real time that passes
// between calls, plus the time skipped when a wait is completed at once (time scale 0, or a
// synchronous slew or exposure). Nothing in the simulator sleeps or spins: every call reads
// the clock and advances the model to "now".
#include <QDateTime>
#include <QElapsedTimer>

namespace sl::automation::sim {

class SimClock {
public:
    virtual ~SimClock() = default;
    // Monotonic real time in seconds from an arbitrary origin.
    virtual double elapsedSeconds() const = 0;
    // The wall clock (UTC): the simulation's start instant when the configuration names none.
    virtual QDateTime utcNow() const = 0;
};

class SystemClock final : public SimClock {
public:
    SystemClock() { timer_.start(); }
    double elapsedSeconds() const override { return static_cast<double>(timer_.nsecsElapsed()) * 1e-9; }
    QDateTime utcNow() const override { return QDateTime::currentDateTimeUtc(); }

private:
    QElapsedTimer timer_;
};

// A clock that moves only when told: tests run a night of slews and exposures in microseconds.
class ManualClock final : public SimClock {
public:
    explicit ManualClock(QDateTime utc = QDateTime(QDate(2024, 1, 15), QTime(3, 0), Qt::UTC))
        : utc_(std::move(utc)) {}
    double elapsedSeconds() const override { return t_; }
    QDateTime utcNow() const override { return utc_.addMSecs(static_cast<qint64>(t_ * 1000.0)); }
    void advance(double seconds) { t_ += seconds; }

private:
    QDateTime utc_;
    double t_ = 0;
};

} // namespace sl::automation::sim
