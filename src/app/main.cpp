// starloom: the main window, or a headless command.
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>
#include <memory>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

#include "automation/backends.h"
#include "cli/cli.h"
#include "core/error.h"
#include "core/runstate.h"
#include "settings/keys.h"
#include "settings/settingsstore.h"
#include "core/env.h"
#include "core/quietview.h"
#include "ui/frmmodel.h"
#include "ui/frmstart.h"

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
#ifdef _WIN32
    // The bytes written are the bytes meant: the points, the curve and the run's log text carry
    // their own CR LF, which a text-mode stream would turn into CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The arguments as typed: argv holds them in the ANSI code page, which loses every file name
    // character outside it.
    int wideCount = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wideCount)) {
        for (int i = 1; i < wideCount; ++i)
            args << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
#endif

    if (args.contains(QStringLiteral("--version"))) {
        print(QStringLiteral("Starloom II ") + QString::fromLatin1(sl::kAppVersion) + u'\n');
        return 0;
    }
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        print(sl::cli::helpText());
        return 0;
    }
    if (args.size() >= 2 && args.first() == QStringLiteral("model") && args.contains(QStringLiteral("--window"))) {
        // starloom model RESULTS --window: the pointing model window on that file, alone.
        const QStringList rest = args.mid(1);
        QString file;
        for (const QString& a : rest)
            if (a != QStringLiteral("--window")) {
                if (!file.isEmpty() || a.startsWith(u'-')) {
                    print(QStringLiteral("starloom model: --window takes the results file alone (the window has its own "
                                         "choices)\n"),
                          stderr);
                    return 64;
                }
                file = a;
            }
        if (file.isEmpty()) {
            print(QStringLiteral("starloom model: --window needs the results file\n"), stderr);
            return 64;
        }
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Starloom II"));
        sl::QuietRunView view;
        sl::MemorySettingsStore store;
        sl::EnvHolder holder(view, store);
        sl::ui::ModelWindow window(holder.env());
        window.showFile(file);
        window.show();
        return app.exec();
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

    // The main window. Options: --backend NAME, --sim-config FILE, --indi HOST:PORT.
    QString backend, simConfig, indiServer;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QStringLiteral("--backend") && i + 1 < args.size())
            backend = args[++i];
        else if (a == QStringLiteral("--sim-config") && i + 1 < args.size())
            simConfig = args[++i];
        else if (a == QStringLiteral("--indi") && i + 1 < args.size())
            indiServer = args[++i];
        else if (a.startsWith(QStringLiteral("-platform")) || a.startsWith(QStringLiteral("-style")))
            ++i;  // the toolkit's own options
        else {
            print(QStringLiteral("starloom: unexpected argument '") + a + QStringLiteral("'\n\n") + sl::cli::helpText(), stderr);
            return 64;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Starloom II"));

    // The store's notices go to the window, which says those of its start-up in one box.
    sl::ui::MainWindow* window = nullptr;
    auto store = sl::makePlatformStore(QString(), [&window](const QString& m) {
        if (window) {
            window->settingsProblem(m);
            return;
        }
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Starloom II"), m, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
    // The options name the backend; without them the equipment dialog's stored choice does.
    backend = sl::automation::chosenBackendName(backend, simConfig, indiServer,
                                                sl::keys::read(*store, sl::keys::myBackend));

    // A backend that cannot be made is said once; the window still opens, and every command
    // that needs the planetarium or the camera then fails with its own message.
    std::shared_ptr<sl::automation::Factory> factory;
    QString backendProblem;
    try {
        sl::automation::BackendOptions options;
        options.simConfig = simConfig;
        options.indiServer = indiServer;
        options.store = store.get();
        factory = sl::automation::createBackend(backend, options);
    } catch (const sl::Error& e) {
        backendProblem = QString::fromStdString(e.description());
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Starloom II"),
                        QStringLiteral("The automation backend '") + backend + QStringLiteral("' cannot be used:\n")
                            + backendProblem
                            + QStringLiteral("\n\nThe window opens, but the commands that reach the planetarium or the "
                                             "camera will fail. Options > Equipment chooses another."),
                        QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }

    sl::ui::MainWindow w(*store, factory, nullptr, backendProblem);
    w.setBackendHeading(sl::automation::backendHeading(backend, factory.get()));
    window = &w;
    w.load();
    w.show();
    const int status = app.exec();
    window = nullptr;  // the store's last flush comes after the window is gone
    return status;
}
