#pragma once
// Real equipment on Linux: the automation objects over one INDI server, images solved locally
// by astrometry.net. The objects of one session share one connection; it closes when the last
// of them is released.
#include <memory>

#include "automation/automation.h"
#include "automation/indi/indiconfig.h"
#include "automation/indi/indisession.h"

namespace sl::automation::indi {


class IndiFactory final : public Factory {
public:
    explicit IndiFactory(IndiConfig cfg, SessionWiring wiring = {});
    std::shared_ptr<Planetarium> createPlanetarium(const std::string& className) override;
    std::shared_ptr<Telescope> createTelescope(const std::string& className) override;
    std::shared_ptr<Camera> createCamera(const std::string& className) override;
    std::shared_ptr<Image> createImage(const std::string& className) override;
    // The dome and weather station, when the settings name either.
    std::shared_ptr<Conditions> createConditions() override;
    std::string runEnding() override;
    bool takesDarkFrames() override { return false; }
    // Given to every session this factory makes (unless its wiring brought hooks of its own).
    void setWaitHooks(WaitHooks hooks) override { *hooks_ = std::move(hooks); }
    std::string planetariumName() override;
    std::string telescopeName() override;

    const IndiConfig& config() const { return cfg_; }
    // The session of the objects alive now, made on first use.
    std::shared_ptr<Session> session();

private:
    IndiConfig cfg_;
    std::shared_ptr<WaitHooks> hooks_ = std::make_shared<WaitHooks>();
    SessionWiring wiring_;
    std::weak_ptr<Session> session_;
};

} // namespace sl::automation::indi
