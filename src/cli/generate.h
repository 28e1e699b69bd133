#pragma once
// starloom generate: a generated point list written as a points file.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "cli/cli.h"
#include "settings/settingsstore.h"

namespace sl::cli {

// The "generate" command for the command table.
CommandInfo generateCommand();

// Runs "generate" with its arguments. Without --output the result (the points file bytes, or
// the listing with --listing) goes to out; messages go to err. Reads the stored meridian
// clearance from store when --clearance is not given. Returns the exit status: 0, or 1 on any
// failure, in which case no output file is created or changed.
int runGenerate(const QStringList& args, SettingsStore& store, QByteArray& out, QString& err);

} // namespace sl::cli
