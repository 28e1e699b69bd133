// starloom: the main window, or a headless command.
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QTextStream>
#include <cstdio>

#include "cli/cli.h"
#include "core/runstate.h"

namespace {
void print(const QString& s, FILE* to = stdout)
{
    const QByteArray b = s.toLocal8Bit();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), to);
    std::fflush(to);
}
} // namespace

int main(int argc, char** argv)
{
    sl::cli::registerCommands();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    if (args.contains(QStringLiteral("--version"))) {
        print(QStringLiteral("Starloom II ") + QString::fromLatin1(sl::kAppVersion) + u'\n');
        return 0;
    }
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        print(sl::cli::helpText());
        return 0;
    }
    if (!args.isEmpty() && !args.first().startsWith(u'-')) {
        auto& table = sl::cli::commands();
        const auto it = table.find(args.first());
        if (it == table.end()) {
            print(QStringLiteral("starloom: unknown command '") + args.first() + QStringLiteral("'\n\n") + sl::cli::helpText(),
                  stderr);
            return 64;
        }
        if (it->second.gui) {
            // A command that paints needs the toolkit's fonts, never a screen.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            QGuiApplication app(argc, argv);
            return it->second.run(args.mid(1));
        }
        QCoreApplication app(argc, argv);
        return it->second.run(args.mid(1));
    }

    QApplication app(argc, argv);
    QLabel w(QStringLiteral("Starloom II - Velmont Software"));
    w.setWindowTitle(QStringLiteral("Starloom II - Velmont Software"));
    w.resize(400, 100);
    w.show();
    return app.exec();
}
