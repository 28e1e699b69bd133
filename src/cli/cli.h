#pragma once
#include <QStringList>
#include <functional>
#include <map>

namespace sl::cli {

// A headless command: receives its arguments (after the command name), returns the exit status.
using Command = std::function<int(const QStringList& args)>;

struct CommandInfo {
    QString usage;    // one line for --help
    Command run;
    bool gui = false;  // paints pictures: runs under a QGuiApplication on the offscreen platform
};

// Every headless command by name ("generate", "run", "pec", ...). Each module registers its own
// in registerCommands().
std::map<QString, CommandInfo>& commands();
void registerCommands();

// --help text: the program, its options and every command.
QString helpText();

} // namespace sl::cli
