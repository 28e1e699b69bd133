#include "automation/backends.h"

#include "automation/sim/simfactory.h"
#include "core/error.h"

#if defined(STARLOOM_HAVE_COM)
#include "automation/com/backend.h"
#endif

namespace sl::automation {

QString defaultBackendName()
{
#if defined(STARLOOM_HAVE_COM)
    return QStringLiteral("com");
#else
    return QStringLiteral("sim");
#endif
}

std::shared_ptr<Factory> makeBackend(const QString& name, const QString& simConfig)
{
    const QString n = name.trimmed().toLower();
    if (n == u"sim")
        return std::make_shared<sim::SimFactory>(sim::resolveSimConfig(simConfig));
    if (n == u"com") {
#if defined(STARLOOM_HAVE_COM)
        return com::makeFactory();
#else
        throw Error(err::InvalidProcedureCall.number,
                    "The automation backend 'com' (TheSky and CCDSoft through COM) exists only in the Windows "
                    "build; use --backend sim");
#endif
    }
    throw Error(err::InvalidProcedureCall.number,
                "Unknown automation backend '" + name.toStdString() + "': choose sim" +
#if defined(STARLOOM_HAVE_COM)
                    " or com"
#else
                    ""
#endif
    );
}

} // namespace sl::automation
