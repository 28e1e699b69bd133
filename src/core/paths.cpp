#include "core/paths.h"

#include <QDir>
#include <QFileInfo>

#include "core/error.h"

namespace sl {

QString appDataPath()
{
    // The variable is read by its lower-case name; Windows matches it to APPDATA.
    QString p = qEnvironmentVariable("appdata");
    if (p.isEmpty()) {
#ifdef _WIN32
        return QStringLiteral("C:");
#else
        p = qEnvironmentVariable("XDG_DATA_HOME");
        if (p.isEmpty() || !QDir::isAbsolutePath(p))
            p = QDir::homePath() + QStringLiteral("/.local/share");
        // Windows' application-data folder always exists; its Linux counterpart may not yet on
        // a fresh account, and the journal folders are made inside it.
        QDir().mkpath(p);
#endif
    }
    while (p.size() > 1 && (p.endsWith(u'/') || p.endsWith(u'\\')))
        p.chop(1);
    return QDir::toNativeSeparators(p);
}

QString defaultJournalFolder() { return appDataPath() + QDir::separator() + QStringLiteral("Starloom"); }

QString journalFolderSetting(SettingsStore& store, const keys::Key& key)
{
    return keys::read(store, key, defaultJournalFolder());
}

bool folderExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

void ensureFolder(const QString& path)
{
    if (folderExists(path))
        return;
    QString p = QDir::fromNativeSeparators(path);
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    const QFileInfo fi(p);
    if (p.isEmpty() || !QDir().mkdir(fi.absoluteFilePath()))
        err::raise(err::PathNotFound);
}

QString withSeparator(const QString& path)
{
    if (path.endsWith(u'/') || path.endsWith(u'\\'))
        return path;
    return path + QDir::separator();
}

} // namespace sl
