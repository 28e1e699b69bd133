// Linux store: one INI file per application. (Hardened in the settings work.)
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <map>

#include "settings/settingsstore.h"

namespace sl {
namespace {
class IniStore : public SettingsStore {
public:
    IniStore(QString dir, SettingsProblemHandler h) : dir_(std::move(dir)), onProblem_(std::move(h)) {}
    QString read(const QString& app, const QString& section, const QString& key, const QString& def) override
    {
        return file(app).value(section + "/" + key, def).toString();
    }
    void write(const QString& app, const QString& section, const QString& key, const QString& value) override
    {
        file(app).setValue(section + "/" + key, value);
        if (batch_ == 0)
            file(app).sync();
    }
    void beginBatch() override { ++batch_; }
    void endBatch() override
    {
        if (--batch_ == 0)
            flush();
    }
    void flush() override
    {
        for (auto& [app, s] : files_)
            s->sync();
    }

private:
    QSettings& file(const QString& app)
    {
        auto it = files_.find(app);
        if (it == files_.end())
            it = files_.emplace(app, std::make_unique<QSettings>(dir_ + "/" + app + ".ini", QSettings::IniFormat)).first;
        return *it->second;
    }
    QString dir_;
    SettingsProblemHandler onProblem_;
    std::map<QString, std::unique_ptr<QSettings>> files_;
    int batch_ = 0;
};
} // namespace

std::unique_ptr<SettingsStore> makePlatformStore(const QString& configDir, SettingsProblemHandler onProblem)
{
    QString dir = configDir;
    if (dir.isEmpty()) {
        dir = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (dir.isEmpty())
            dir = QDir::homePath() + "/.config";
    }
    return std::make_unique<IniStore>(dir, std::move(onProblem));
}

} // namespace sl
