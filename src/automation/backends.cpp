#include "automation/backends.h"

#include "core/error.h"

namespace sl::automation {

QString defaultBackendName() { return QStringLiteral("sim"); }

std::shared_ptr<Factory> makeBackend(const QString& name, const QString& simConfig)
{
    (void)simConfig;
    throw Error(5, "Unknown automation backend: " + name.toStdString());
}

} // namespace sl::automation
