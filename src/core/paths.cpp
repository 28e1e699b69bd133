#include "core/paths.h"

#include <QDir>
#include <QFileInfo>

#include "core/error.h"

namespace sl {

QString appDataPath()
{
    QString p = qEnvironmentVariable("appdata");
    if (p.isEmpty())
        p = qEnvironmentVariable("APPDATA");
    if (p.isEmpty())
        p = qEnvironmentVariable("XDG_DATA_HOME");
    if (p.isEmpty())
        p = QDir::homePath() + QStringLiteral("/.local/share");
    while (p.size() > 1 && (p.endsWith(u'/') || p.endsWith(u'\\')))
        p.chop(1);
    return QDir::toNativeSeparators(p);
}

QString defaultJournalFolder() { return appDataPath() + QDir::separator() + QStringLiteral("Starloom"); }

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
