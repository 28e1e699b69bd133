// The platform's settings store: the registry on Windows, INI files elsewhere.
#include <QDir>

#include "settings/inistore.h"
#include "settings/settingsstore.h"
#include "settings/winregistry.h"

namespace sl {

#ifdef _WIN32
namespace {
class RegistrySettingsStore : public SettingsStore {
public:
    explicit RegistrySettingsStore(SettingsProblemHandler h) : onProblem_(std::move(h)) {}
    QString read(const QString& app, const QString& section, const QString& key, const QString& def) override
    {
        winreg::Result r;
        const auto v = winreg::read(app.toStdWString(), section.toStdWString(), key.toStdWString(), &r);
        if (!r.ok) {
            readFailed_ = true;
            tell(QStringLiteral("The settings cannot be read from the registry (%1). The program uses its default "
                                "settings.")
                     .arg(QString::fromStdWString(r.message)));
        }
        return v ? QString::fromStdWString(*v) : def;
    }
    bool readFailed(const QString&) override { return readFailed_; }
    void write(const QString& app, const QString& section, const QString& key, const QString& value) override
    {
        const auto r = winreg::write(app.toStdWString(), section.toStdWString(), key.toStdWString(),
                                     value.toStdWString());
        if (!r.ok) {
            writeFailed_ = true;
            tell(QStringLiteral("The settings cannot be saved in the registry (%1).")
                     .arg(QString::fromStdWString(r.message)));
        }
    }
    bool flush() override { return !writeFailed_; }

private:
    void tell(const QString& message)
    {
        if (told_)
            return;
        told_ = true;
        if (onProblem_)
            onProblem_(message);
        else
            qWarning("%s", qPrintable(message));
    }
    SettingsProblemHandler onProblem_;
    bool told_ = false;
    bool readFailed_ = false;
    bool writeFailed_ = false;
};
} // namespace
#endif

QString defaultSettingsFolder()
{
    // An unset or relative XDG_CONFIG_HOME means ~/.config.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

std::unique_ptr<SettingsStore> makePlatformStore(const QString& configDir, SettingsProblemHandler onProblem)
{
    QString folder = configDir;
    if (folder.isEmpty()) {
        const QString chosen = qEnvironmentVariable("STARLOOM_SETTINGS");
        if (!chosen.isEmpty())
            folder = QDir(chosen).absolutePath();  // a relative folder: from the current folder
    }
#ifdef _WIN32
    if (folder.isEmpty())
        return std::make_unique<RegistrySettingsStore>(std::move(onProblem));
#endif
    return std::make_unique<IniSettingsStore>(folder.isEmpty() ? defaultSettingsFolder() : folder,
                                              std::move(onProblem));
}

} // namespace sl
