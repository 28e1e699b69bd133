#pragma once
#include <QString>

#include "settings/keys.h"

namespace sl {

// The user's application-data folder: the variable "appdata" when set and not empty, else "C:"
// on Windows and the per-user data folder elsewhere ($XDG_DATA_HOME when absolute, else
// ~/.local/share). No separator at the end.
QString appDataPath();

// appDataPath() + separator + "Starloom": the default of the three journal folders.
QString defaultJournalFolder();

// One of the three folder settings (myLogPath, myCSVPath, myUnmappedPath) as stored, or
// defaultJournalFolder() as it is at the moment of the read. The stored text is returned as it
// is; start-up appends the separator.
QString journalFolderSetting(SettingsStore& store, const keys::Key& key);

// Creates the folder when it does not exist (only its last element; the parent must exist).
// Throws sl::Error 76 "Path not found" when it cannot be created.
void ensureFolder(const QString& path);

// path with the platform's separator appended when it does not end with one.
QString withSeparator(const QString& path);

// True when a folder exists at path.
bool folderExists(const QString& path);

} // namespace sl
