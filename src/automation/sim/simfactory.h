#pragma once
// The simulated observatory's automation objects, created by the outside programs' class names.
#include <memory>

#include "automation/automation.h"
#include "automation/sim/observatory.h"

namespace sl::automation::sim {

class SimFactory final : public Factory {
public:
    // One observatory for the factory's whole life; the clock defaults to the system's.
    explicit SimFactory(SimConfig cfg, std::shared_ptr<SimClock> clock = std::make_shared<SystemClock>());

    std::shared_ptr<Planetarium> createPlanetarium(const std::string& className) override;
    std::shared_ptr<Telescope> createTelescope(const std::string& className) override;
    std::shared_ptr<Camera> createCamera(const std::string& className) override;
    std::shared_ptr<Image> createImage(const std::string& className) override;
    // The dome and the weather, when the configuration has either; else none.
    std::shared_ptr<Conditions> createConditions() override;
    // The in-process solve keeps the window live and hears Stop through these.
    void setWaitHooks(WaitHooks hooks) override { obs_->setWaitHooks(std::move(hooks)); }

    // The model behind the objects, for tests and tools (pointing model, counters, clock).
    SimObservatory& observatory() { return *obs_; }

private:
    std::shared_ptr<SimObservatory> obs_;
};

} // namespace sl::automation::sim
