#include "cli/cli.h"

#include "cli/generate.h"

#include <QBuffer>
#include <QImage>

#include "automation/backends.h"
#include "core/error.h"
#include "core/savefile.h"

#include <cerrno>
#include <cstring>

namespace sl::cli {

std::map<QString, CommandInfo>& commands()
{
    static std::map<QString, CommandInfo> table;
    return table;
}

void registerCommands()
{
    // Commands register here as they are built.
    void registerPec(); registerPec();
    commands().emplace(QStringLiteral("generate"), generateCommand());
    void registerRunCommand(); registerRunCommand();
    void registerSkyCommand(); registerSkyCommand();
    void registerHorizonCommand(); registerHorizonCommand();
    void registerModelCommand(); registerModelCommand();
    void registerSolveCommand(); registerSolveCommand();
}

bool writeStream(FILE* to, const QByteArray& bytes, QString* why)
{
    errno = 0;
    const bool ok = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to)
                        == static_cast<size_t>(bytes.size())
                    && std::fflush(to) == 0 && !std::ferror(to);
    if (!ok && why)
        *why = QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
    return ok;
}

bool savePicture(const QImage& picture, const QString& path, QString* why)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) {
        *why = QStringLiteral("the picture could not be made");
        return false;
    }
    try {
        saveWholeFile(path, png);
    } catch (const Error& e) {
        *why = QString::fromStdString(e.description());
        return false;
    }
    return true;
}

QString helpText()
{
    QString t = QStringLiteral(
        "Starloom II - builds a telescope pointing map unattended.\n"
        "\n"
        "Usage: starloom [--backend NAME] [--sim-config FILE] [--indi HOST:PORT]   open the main window\n"
        "       starloom COMMAND [ARGS...]                                        run a headless command\n"
        "\n"
        "Options:\n"
        "  --version            print the program name and version\n"
        "  --help               print this text\n"
        "  --backend NAME       automation backend, one of:\n");
    // The backends of this build, its default marked.
    for (const QString& name : automation::backendNames()) {
        QString what = name == QStringLiteral("sim")   ? QStringLiteral("the simulated observatory")
                       : name == QStringLiteral("com") ? QStringLiteral("TheSky and CCDSoft through COM automation")
                                                       : QStringLiteral("an INDI server's mount, camera and filter wheel");
        if (name == automation::defaultBackendName())
            what += QStringLiteral(" (default)");
        t += QStringLiteral("                         ") + name.leftJustified(6) + what + u'\n';
    }
    t += QStringLiteral(
        "  --sim-config FILE    simulator configuration (INI, group [Simulator]); selects the\n"
        "                       simulator when no --backend is given\n");
    if (automation::backendNames().contains(QStringLiteral("indi")))
        t += QStringLiteral(
            "  --indi HOST:PORT     the INDI server (real equipment on Linux; devices and solver\n"
            "                       in the settings' [INDI] section); selects the INDI backend\n"
            "                       when no --backend is given\n");
    t += QStringLiteral(
        "\n"
        "Commands:\n");
    for (const auto& [name, info] : commands())
        t += QStringLiteral("  ") + info.usage + u'\n';
    return t;
}

} // namespace sl::cli
