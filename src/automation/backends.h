#pragma once
#include <QString>
#include <QStringList>
#include <memory>

#include "automation/automation.h"

namespace sl {
class SettingsStore;
}

namespace sl::automation {

struct BackendOptions {
    QString simConfig;   // the simulator's INI file (see below)
    QString indiServer;  // "HOST:PORT" given on the command line: overrides the stored server
    SettingsStore* store = nullptr;  // where the INDI settings are read; null: the platform's store
};

// createBackend: the backend chosen at start: "sim" (the simulated observatory, default on every platform but
// Windows' real build), "com" (Windows only) or "indi" (an INDI server's devices, images solved by
// astrometry.net; where Qt Network is available). simConfig names the simulator's INI file
// (empty: the variable STARLOOM_SIM_CONFIG, else built-in defaults). Throws sl::Error for an
// unknown or unavailable backend, or an unusable INDI server text.
std::shared_ptr<Factory> createBackend(const QString& name, const BackendOptions& options);
std::shared_ptr<Factory> makeBackend(const QString& name, const QString& simConfig);
// The names makeBackend accepts in this build.
QStringList backendNames();
QString defaultBackendName();
// The backend a command starts: the one named by --backend; without it the INDI backend when a
// server is named (--indi), the simulator when its configuration is named (--sim-config), else
// the stored choice of the equipment dialog, else the platform's default (the COM backend in the
// Windows build).
QString chosenBackendName(const QString& named, const QString& simConfig, const QString& indiServer,
                          const QString& stored = QString());
// The main window's heading for the backend in use: "Starloom II - INDI HOST:PORT",
// "Starloom II - simulated observatory"; empty for the COM backend, whose heading names the
// planetarium's version. factory may be null (the backend could not be made).
QString backendHeading(const QString& name, const Factory* factory);

} // namespace sl::automation
