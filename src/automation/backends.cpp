#include "automation/backends.h"

#include "automation/sim/simfactory.h"
#include "core/error.h"
#include "settings/keys.h"
#include "settings/settingsstore.h"

#if defined(STARLOOM_HAVE_COM)
#include "automation/com/backend.h"
#endif
#if defined(STARLOOM_HAVE_INDI)
#include "automation/indi/indiconfig.h"
#include "automation/indi/indifactory.h"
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

QString chosenBackendName(const QString& named, const QString& simConfig, const QString& indiServer, const QString& stored)
{
    if (!named.isEmpty())
        return named;
    if (!indiServer.isEmpty())
        return QStringLiteral("indi");
    if (!simConfig.isEmpty())
        return QStringLiteral("sim");
    if (!stored.trimmed().isEmpty())
        return stored.trimmed().toLower();
    return defaultBackendName();
}

QString backendHeading(const QString& name, const Factory* factory)
{
    const QString n = name.trimmed().toLower();
    const QString lead = QStringLiteral("Starloom II - ");
    if (n == u"sim")
        return lead + QStringLiteral("simulated observatory");
    if (n == u"indi") {
#if defined(STARLOOM_HAVE_INDI)
        if (const auto* indi = dynamic_cast<const indi::IndiFactory*>(factory)) {
            const indi::IndiConfig& c = indi->config();
            const QString host = c.host.contains(u':') ? u'[' + c.host + u']' : c.host;
            return lead + QStringLiteral("INDI ") + host + u':' + QString::number(c.port);
        }
#else
        (void)factory;
#endif
        return lead + QStringLiteral("INDI");
    }
    return {};
}

QStringList backendNames()
{
    QStringList n{QStringLiteral("sim")};
#if defined(STARLOOM_HAVE_COM)
    n << QStringLiteral("com");
#endif
#if defined(STARLOOM_HAVE_INDI)
    n << QStringLiteral("indi");
#endif
    return n;
}

#if defined(STARLOOM_HAVE_INDI)
namespace {
std::shared_ptr<Factory> makeIndi(const BackendOptions& options)
{
    std::unique_ptr<SettingsStore> own;
    SettingsStore* store = options.store;
    if (!store) {
        own = makePlatformStore();
        store = own.get();
    }
    indi::IndiConfig cfg = indi::readIndiConfig(
        [&](const QString& key, const QString& def) { return store->read(keys::kApp, keys::kIndi, key, def); });
    if (!options.indiServer.isEmpty()) {
        QString why;
        if (!indi::parseServer(options.indiServer, cfg.host, cfg.port, &why))
            throw Error(err::InvalidProcedureCall.number, "--indi " + why.toStdString());
    }
    return std::make_shared<indi::IndiFactory>(cfg);
}
} // namespace
#endif

std::shared_ptr<Factory> makeBackend(const QString& name, const QString& simConfig)
{
    BackendOptions o;
    o.simConfig = simConfig;
    return createBackend(name, o);
}

std::shared_ptr<Factory> createBackend(const QString& name, const BackendOptions& options)
{
    const QString n = name.trimmed().toLower();
    if (n == u"sim")
        return std::make_shared<sim::SimFactory>(sim::resolveSimConfig(options.simConfig));
    if (n == u"com") {
#if defined(STARLOOM_HAVE_COM)
        return com::makeFactory();
#else
        throw Error(err::InvalidProcedureCall.number,
                    "The automation backend 'com' (TheSky and CCDSoft through COM) exists only in the Windows "
                    "build; use --backend sim");
#endif
    }
    if (n == u"indi") {
#if defined(STARLOOM_HAVE_INDI)
        return makeIndi(options);
#else
        throw Error(err::InvalidProcedureCall.number,
                    "The automation backend 'indi' needs Qt Network, which this build was made without");
#endif
    }
    throw Error(err::InvalidProcedureCall.number,
                "Unknown automation backend '" + name.toStdString() + "': choose " +
                    backendNames().join(QStringLiteral(" or ")).toStdString());
}

} // namespace sl::automation
