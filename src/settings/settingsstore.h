#pragma once
// The per-user settings area: text values addressed by application, section and key.
#include <QHash>
#include <QString>
#include <functional>
#include <memory>

namespace sl {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored text, or `def` when the key was never written. A stored empty text is returned
    // as the empty text.
    virtual QString read(const QString& app, const QString& section, const QString& key, const QString& def) = 0;
    // Stores value; visible to every later read at once and kept across restarts.
    virtual void write(const QString& app, const QString& section, const QString& key, const QString& value) = 0;
    // Writes made between beginBatch and endBatch may be kept in memory and cost one flush.
    virtual void beginBatch() {}
    virtual void endBatch() {}
    // Makes every write so far durable. False when a write could not be saved (the file cannot
    // be written, or it could not be read and is left as it is).
    virtual bool flush() { return true; }
    // True when the application's stored settings exist but cannot be read at all, so every
    // read gives its default.
    virtual bool readFailed(const QString& app) { (void)app; return false; }
};

// One flush for a burst of writes, for as long as the object lives.
class SettingsBatch {
public:
    explicit SettingsBatch(SettingsStore& s) : s_(s) { s_.beginBatch(); }
    ~SettingsBatch() { s_.endBatch(); }
    SettingsBatch(const SettingsBatch&) = delete;
    SettingsBatch& operator=(const SettingsBatch&) = delete;

private:
    SettingsStore& s_;
};

inline QString readSetting(SettingsStore& s, const QString& app, const QString& section, const QString& key,
                           const QString& def)
{
    return s.read(app, section, key, def);
}
inline void writeSetting(SettingsStore& s, const QString& app, const QString& section, const QString& key,
                         const QString& value)
{
    s.write(app, section, key, value);
}

// Kept in memory only; serves the tests.
class MemorySettingsStore : public SettingsStore {
public:
    QString read(const QString& app, const QString& section, const QString& key, const QString& def) override;
    void write(const QString& app, const QString& section, const QString& key, const QString& value) override;
    int writeCount() const { return writes_; }
    bool contains(const QString& app, const QString& section, const QString& key) const;
    // Stands for stored settings that cannot be read at all.
    bool unreadable = false;
    bool readFailed(const QString&) override { return unreadable; }

private:
    QHash<QString, QString> values_;
    int writes_ = 0;
};

// Receives the one-time notice that a settings file cannot be read or written.
using SettingsProblemHandler = std::function<void(const QString& message)>;

// The folder of the INI files: $XDG_CONFIG_HOME when set to an absolute path, else ~/.config.
QString defaultSettingsFolder();

// The platform's store: INI files under the configuration folder on Linux
// ($XDG_CONFIG_HOME, else ~/.config; one "<application>.ini" per application, one group per
// section, see settings/inistore.h), the registry on Windows. configDir names the INI folder
// instead (tests; on Windows too). Without it, the variable STARLOOM_SETTINGS, when set, names the
// folder of the INI files on every platform (relative: from the current folder): a program
// carried on a removable disk, or one test's settings apart from every other's.
std::unique_ptr<SettingsStore> makePlatformStore(const QString& configDir = QString(),
                                                 SettingsProblemHandler onProblem = {});

} // namespace sl
