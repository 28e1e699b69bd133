#pragma once
// A Stop raised by a Qt timer a set time after a slew or an exposure starts, and the moment the
// outside program sees the Abort that follows: the simulator's mount and camera wrapped, the
// wrapped one stamps its Abort call and arms the Stop when its slew or exposure starts.
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "automation/sim/simfactory.h"
#include "forwarding.h"

namespace bench {

namespace automation = sl::automation;
using Clock = std::chrono::steady_clock;

// When the Stop was raised and when the outside program saw Abort.
struct Stamps {
    Clock::time_point stopAt{}, abort{};
    bool stopped = false, aborted = false;
    int delayMs = 50;            // the Stop comes this long after the slew or exposure starts
    std::function<void()> stop;  // what the Stop button does
    void reset(int delay)
    {
        stopped = aborted = false;
        delayMs = delay;
    }
    void armStop()
    {
        QTimer::singleShot(delayMs, Qt::PreciseTimer, [this] {
            stopAt = Clock::now();
            stopped = true;
            stop();
        });
    }
    void sawAbort()
    {
        if (!aborted) {
            abort = Clock::now();
            aborted = true;
        }
    }
};

class StampTelescope final : public ForwardingTelescope {
public:
    StampTelescope(std::shared_ptr<automation::Telescope> t, Stamps& s, bool stopHere)
        : ForwardingTelescope(std::move(t)), s_(s), stopHere_(stopHere) {}
    void SlewToAzAlt(double az, double alt, const std::string& name) override
    {
        t_->SlewToAzAlt(az, alt, name);
        if (stopHere_ && !s_.stopped)
            s_.armStop();
    }
    void Abort() override
    {
        s_.sawAbort();
        t_->Abort();
    }

private:
    Stamps& s_;
    bool stopHere_;
};

class StampCamera final : public ForwardingCamera {
public:
    StampCamera(std::shared_ptr<automation::Camera> c, Stamps& s, bool stopHere)
        : ForwardingCamera(std::move(c)), s_(s), stopHere_(stopHere) {}
    void takeImage() override
    {
        c_->takeImage();
        if (stopHere_ && !s_.stopped)
            s_.armStop();
    }
    void Abort() override
    {
        s_.sawAbort();
        c_->Abort();
    }

private:
    Stamps& s_;
    bool stopHere_;
};

// The simulator's objects, with the mount or the camera stamped.
class StampFactory final : public automation::Factory {
public:
    enum class During { Slew, Exposure };
    StampFactory(automation::sim::SimConfig cfg, Stamps& s, During d) : sim_(std::move(cfg)), s_(s), during_(d) {}
    std::shared_ptr<automation::Planetarium> createPlanetarium(const std::string& c) override { return sim_.createPlanetarium(c); }
    std::shared_ptr<automation::Telescope> createTelescope(const std::string& c) override
    {
        return std::make_shared<StampTelescope>(sim_.createTelescope(c), s_, during_ == During::Slew);
    }
    std::shared_ptr<automation::Camera> createCamera(const std::string& c) override
    {
        return std::make_shared<StampCamera>(sim_.createCamera(c), s_, during_ == During::Exposure);
    }
    std::shared_ptr<automation::Image> createImage(const std::string& c) override { return sim_.createImage(c); }

private:
    automation::sim::SimFactory sim_;
    Stamps& s_;
    During during_;
};

} // namespace bench
