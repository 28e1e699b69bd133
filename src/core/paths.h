#pragma once
#include <QString>

namespace sl {

// The user's application-data folder: the variable "appdata" when set and not empty, else the
// platform's per-user data folder ($XDG_DATA_HOME, else ~/.local/share on Linux). No separator
// at the end.
QString appDataPath();

// appDataPath() + separator + "Starloom": the default of the three journal folders.
QString defaultJournalFolder();

// Creates the folder when it does not exist (only its last element; the parent must exist).
// Throws sl::Error 76 "Path not found" when it cannot be created.
void ensureFolder(const QString& path);

// path with the platform's separator appended when it does not end with one.
QString withSeparator(const QString& path);

// True when a folder exists at path.
bool folderExists(const QString& path);

} // namespace sl
