#include "settings/settingsstore.h"

namespace sl {
namespace {
QString flatKey(const QString& app, const QString& section, const QString& key)
{
    return app + QChar(0x1f) + section + QChar(0x1f) + key;
}
} // namespace

QString MemorySettingsStore::read(const QString& app, const QString& section, const QString& key, const QString& def)
{
    const auto it = values_.constFind(flatKey(app, section, key));
    return it == values_.cend() ? def : *it;
}

void MemorySettingsStore::write(const QString& app, const QString& section, const QString& key, const QString& value)
{
    values_.insert(flatKey(app, section, key), value);
    ++writes_;
}

bool MemorySettingsStore::contains(const QString& app, const QString& section, const QString& key) const
{
    return values_.contains(flatKey(app, section, key));
}

} // namespace sl
