#pragma once
// A mount and a camera that pass every call on to the ones they wrap: the benchmarks derive from
// them and override only the calls they time or stamp.
#include <memory>
#include <string>

#include "automation/automation.h"

namespace bench {

class ForwardingTelescope : public sl::automation::Telescope {
public:
    explicit ForwardingTelescope(std::shared_ptr<sl::automation::Telescope> t) : t_(std::move(t)) {}
    void Connect() override { t_->Connect(); }
    void Disconnect() override { t_->Disconnect(); }
    void put_Asynchronous(std::int32_t v) override { t_->put_Asynchronous(v); }
    void GetAzAlt() override { t_->GetAzAlt(); }
    double get_dAz() override { return t_->get_dAz(); }
    double get_dAlt() override { return t_->get_dAlt(); }
    void SlewToAzAlt(double az, double alt, const std::string& name) override { t_->SlewToAzAlt(az, alt, name); }
    std::int32_t IsSlewComplete() override { return t_->IsSlewComplete(); }
    void Abort() override { t_->Abort(); }
    std::int32_t GetLastSlewError() override { return t_->GetLastSlewError(); }
    void GetRaDec() override { t_->GetRaDec(); }
    double get_dRA() override { return t_->get_dRA(); }
    double get_dDec() override { return t_->get_dDec(); }

protected:
    std::shared_ptr<sl::automation::Telescope> t_;
};

class ForwardingCamera : public sl::automation::Camera {
public:
    explicit ForwardingCamera(std::shared_ptr<sl::automation::Camera> c) : c_(std::move(c)) {}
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
    void takeImage() override { c_->takeImage(); }
    std::int32_t get_IsExposureComplete() override { return c_->get_IsExposureComplete(); }
    std::string get_ExposureStatus() override { return c_->get_ExposureStatus(); }
    void Abort() override { c_->Abort(); }

protected:
    std::shared_ptr<sl::automation::Camera> c_;
};

} // namespace bench
