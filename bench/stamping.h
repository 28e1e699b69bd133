#pragma once
// A Stop raised by a Qt timer a set time after a slew or an exposure starts, and the moment the
// outside program sees the Abort that follows: the simulator's mount and camera wrapped, the
// wrapped one stamps its Abort call and arms the Stop when its slew or exposure starts.
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "automation/sim/simfactory.h"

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

class StampTelescope final : public automation::Telescope {
public:
    StampTelescope(std::shared_ptr<automation::Telescope> t, Stamps& s, bool stopHere) : t_(std::move(t)), s_(s), stopHere_(stopHere) {}
    void Connect() override { t_->Connect(); }
    void Disconnect() override { t_->Disconnect(); }
    void put_Asynchronous(std::int32_t v) override { t_->put_Asynchronous(v); }
    void GetAzAlt() override { t_->GetAzAlt(); }
    double get_dAz() override { return t_->get_dAz(); }
    double get_dAlt() override { return t_->get_dAlt(); }
    void SlewToAzAlt(double az, double alt, const std::string& name) override
    {
        t_->SlewToAzAlt(az, alt, name);
        if (stopHere_ && !s_.stopped)
            s_.armStop();
    }
    std::int32_t IsSlewComplete() override { return t_->IsSlewComplete(); }
    void Abort() override
    {
        s_.sawAbort();
        t_->Abort();
    }
    std::int32_t GetLastSlewError() override { return t_->GetLastSlewError(); }
    void GetRaDec() override { t_->GetRaDec(); }
    double get_dRA() override { return t_->get_dRA(); }
    double get_dDec() override { return t_->get_dDec(); }

private:
    std::shared_ptr<automation::Telescope> t_;
    Stamps& s_;
    bool stopHere_;
};

class StampCamera final : public automation::Camera {
public:
    StampCamera(std::shared_ptr<automation::Camera> c, Stamps& s, bool stopHere) : c_(std::move(c)), s_(s), stopHere_(stopHere) {}
    void Connect() override { c_->Connect(); }
    void put_lAsynchronous(std::int32_t v) override { c_->put_lAsynchronous(v); }
    void put_Frame(std::int32_t v) override { c_->put_Frame(v); }
    void put_Series(std::int32_t v) override { c_->put_Series(v); }
    void put_AutoSaveOn(std::int32_t v) override { c_->put_AutoSaveOn(v); }
    void put_AutoSavePrefix(const std::string& p) override { c_->put_AutoSavePrefix(p); }
    void put_ImageReduction(std::int32_t v) override { c_->put_ImageReduction(v); }
    void put_FilterIndexZeroBased(std::int32_t i) override { c_->put_FilterIndexZeroBased(i); }
    std::int32_t get_lNumberFilters() override { return c_->get_lNumberFilters(); }
    std::string szFilterName(std::int32_t i) override { return c_->szFilterName(i); }
    void put_Subframe(bool on) override { c_->put_Subframe(on); }
    std::int32_t get_BinX() override { return c_->get_BinX(); }
    void put_BinX(std::int32_t b) override { c_->put_BinX(b); }
    std::int32_t get_BinY() override { return c_->get_BinY(); }
    void put_BinY(std::int32_t b) override { c_->put_BinY(b); }
    std::int32_t get_WidthInPixels() override { return c_->get_WidthInPixels(); }
    std::int32_t get_HeightInPixels() override { return c_->get_HeightInPixels(); }
    std::int32_t get_SubframeLeft() override { return c_->get_SubframeLeft(); }
    void put_SubframeLeft(std::int32_t v) override { c_->put_SubframeLeft(v); }
    std::int32_t get_SubframeTop() override { return c_->get_SubframeTop(); }
    void put_SubframeTop(std::int32_t v) override { c_->put_SubframeTop(v); }
    void put_SubframeRight(std::int32_t v) override { c_->put_SubframeRight(v); }
    void put_SubframeBottom(std::int32_t v) override { c_->put_SubframeBottom(v); }
    void put_ExposureTime(double s) override { c_->put_ExposureTime(s); }
    void takeImage() override
    {
        c_->takeImage();
        if (stopHere_ && !s_.stopped)
            s_.armStop();
    }
    std::int32_t get_IsExposureComplete() override { return c_->get_IsExposureComplete(); }
    std::string get_ExposureStatus() override { return c_->get_ExposureStatus(); }
    void Abort() override
    {
        s_.sawAbort();
        c_->Abort();
    }

private:
    std::shared_ptr<automation::Camera> c_;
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
