// The program's window start-up, step for step as main() takes it (toolkit, backend, settings
// store, main window, load, show), ended as soon as the shown window has had its first turn of
// the event loop. scripts/bench.sh times this whole process with hyperfine and takes its peak
// memory with GNU time.
#include <QApplication>
#include <QTimer>
#include <memory>

#include "automation/backends.h"
#include "cli/cli.h"
#include "settings/settingsstore.h"
#include "ui/frmstart.h"

int main(int argc, char** argv)
{
    sl::cli::registerCommands();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Starloom II"));
    std::shared_ptr<sl::automation::Factory> factory =
        sl::automation::makeBackend(sl::automation::defaultBackendName(), QString());
    auto store = sl::makePlatformStore(QString(), [](const QString&) {});
    sl::ui::MainWindow w(*store, factory, nullptr, QString());
    w.load();
    w.show();
    QTimer::singleShot(0, &app, &QApplication::quit);
    return app.exec();
}
