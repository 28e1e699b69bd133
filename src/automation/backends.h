#pragma once
#include <QString>
#include <memory>

#include "automation/automation.h"

namespace sl::automation {

// The backend chosen at start: "sim" (the simulated observatory, default on every platform but
// Windows' real build) or "com" (Windows only). simConfig names the simulator's INI file (empty:
// the variable STARLOOM_SIM_CONFIG, else built-in defaults). Throws sl::Error for an unknown
// or unavailable backend.
std::shared_ptr<Factory> makeBackend(const QString& name, const QString& simConfig);
QString defaultBackendName();

} // namespace sl::automation
