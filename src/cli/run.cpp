// starloom run POINTSFILE: a whole mapping run without a window.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "automation/backends.h"
#include "cli/cli.h"
#include "engine/rundriver.h"
#include "engine/startup.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/numbers.h"
#include "limits/limits.h"
#include "points/pointsfile.h"
#include "settings/keys.h"
#include "settings/settingsstore.h"

namespace sl::cli {
namespace {

std::atomic<int> g_interrupts{0};
extern "C" void onInterrupt(int) { g_interrupts.fetch_add(1); }

void out(FILE* to, const QString& text)
{
    const QByteArray b = text.toLocal8Bit();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), to);
    std::fflush(to);
}

// The run's window on a terminal: the status pane is standard output (the text the log receives,
// in UTF-8 where the log is Latin-1), the error pane and message boxes go to standard error, the message line only
// with --verbose. Message boxes and the confirm prompt are answered OK.
class TerminalView : public RunView {
public:
    explicit TerminalView(bool verbose) : verbose_(verbose)
    {
        settleTimer_.setSingleShot(true);
        QObject::connect(&settleTimer_, &QTimer::timeout, [this] {
            settleTimer_.stop();
            if (st)
                st->settleWait = false;
        });
    }
    RunState* st = nullptr;

    // Standard output carries the text the log receives: the file form of the numbers (ASCII
    // digits, "." and "-" in every region) and "?" for what Latin-1 cannot hold, so the two
    // differ only in encoding. The one pane text that is not logged (the session's first line,
    // which replaces the pane) is a note on standard error with --verbose.
    void appendStatus(const QString& text) override
    {
        QString why;
        if (!writeStream(stdout, QString::fromLatin1(num::fileBytes(text)).toLocal8Bit(), &why)
            && stdoutProblem.isEmpty())
            stdoutProblem = why;
    }
    QString stdoutProblem;  // why standard output could not be written, the first time
    void clearStatus() override {}
    void replaceStatus(const QString& text) override
    {
        if (verbose_)
            out(stderr, text);
    }
    void appendErrors(const QString& text) override { out(stderr, text); }
    void clearErrors() override {}
    // While the points file loads, its messages (the only report of a file that cannot be
    // read) go to standard error whatever --verbose says.
    bool loading = false;
    void setMessage(const QString& text) override
    {
        if ((verbose_ || loading) && !text.isEmpty())
            out(stderr, QStringLiteral("[") + text + QStringLiteral("]\n"));
    }
    void setStatusHeading(const QString&) override {}
    void setErrorHeading(const QString&) override {}
    void setCaption(const QString&) override {}
    void setGoEnabled(bool) override {}
    void setRunButtonsEnabled(bool on) override { runButtons = on; }
    void messageBox(const QString& text) override { out(stderr, text + QStringLiteral("\n")); }
    void yield() override
    {
        QCoreApplication::processEvents();
        handleInterrupts();
    }
    void idle() override
    {
        // Wait for the next event (the settle timer) or at most a few milliseconds.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QEventLoop loop;
        QTimer::singleShot(4, &loop, &QEventLoop::quit);
        loop.exec();
        handleInterrupts();
    }
    void startSettleTimer(int ms) override { settleTimer_.start(ms); }
    void stopSettleTimer() override { settleTimer_.stop(); }
    QDateTime now() const override { return localNow(); }

    bool runButtons = false;

private:
    // Ctrl+C acts as Stop; a second Ctrl+C acts as Exit.
    void handleInterrupts()
    {
        const int seen = g_interrupts.load();
        if (seen == handled_ || !st)
            return;
        handled_ = seen;
        st->cancel(CancelCause::Stop);
        settleTimer_.stop();
        if (seen >= 2) {
            st->closingFlag = true;
        } else {
            if (!st->closingFlag)
                setMessage(QStringLiteral("Canceling...."));
            out(stderr, QStringLiteral("Stop requested; press Ctrl+C again to exit at once.\n"));
        }
    }
    bool verbose_;
    int handled_ = 0;
    QTimer settleTimer_;
};

// The points-file dialog of the headless run: the path from the command line.
class GivenPath : public LoaderWindow, public GoToList {
public:
    GivenPath(QString path, TerminalView& v) : path_(std::move(path)), view_(v) {}
    std::optional<QString> openFileDialog(const FileDialogSetup&) override { return path_; }
    void setRunButtonsEnabled(bool on) override { view_.runButtons = on; }
    GoToList& goToList() override { return *this; }
    void clear() override {}
    void addEntries(const QStringList&) override {}
    void selectFirst() override {}

private:
    QString path_;
    TerminalView& view_;
};

int runCommand(const QStringList& args)
{
    QString pointsPath, backend, simConfig, indiServer;
    bool verbose = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QStringLiteral("--backend") && i + 1 < args.size())
            backend = args[++i];
        else if (a == QStringLiteral("--sim-config") && i + 1 < args.size())
            simConfig = args[++i];
        else if (a == QStringLiteral("--indi") && i + 1 < args.size())
            indiServer = args[++i];
        else if (a == QStringLiteral("--verbose"))
            verbose = true;
        else if (!a.startsWith(u'-') && pointsPath.isEmpty())
            pointsPath = a;
        else {
            out(stderr, QStringLiteral("starloom run: unexpected argument '") + a + QStringLiteral("'\n"));
            return 64;
        }
    }
    if (pointsPath.isEmpty()) {
        out(stderr, QStringLiteral("usage: starloom run POINTSFILE [--backend NAME] [--sim-config FILE] [--indi HOST:PORT] [--verbose]\n"));
        return 64;
    }

    auto store = makePlatformStore(QString(), [](const QString& m) { out(stderr, m + u'\n'); });
    // The options name the backend; without them the equipment dialog's stored choice does.
    const QString stored = keys::read(*store, keys::myBackend);
    const QString named = backend;
    backend = automation::chosenBackendName(backend, simConfig, indiServer, stored);
    std::shared_ptr<automation::Factory> factory;
    try {
        automation::BackendOptions options;
        options.simConfig = simConfig;
        options.indiServer = indiServer;
        options.store = store.get();
        factory = automation::createBackend(backend, options);
    } catch (const Error& e) {
        // Say where a name nobody typed came from.
        const bool fromStore = named.isEmpty() && simConfig.isEmpty() && indiServer.isEmpty() && !stored.trimmed().isEmpty();
        out(stderr, QStringLiteral("starloom run: ") + QString::fromStdString(e.description())
                        + (fromStore ? QStringLiteral(" (the stored choice of Options > Equipment; --backend overrides it)")
                                     : QString())
                        + u'\n');
        return 2;
    }

    TerminalView view(verbose);
    EnvHolder holder(view, *store);
    Env& env = holder.env();
    view.st = &env.st;
    PointList points;
    LimitTable limits;
    Engine engine{env, points, limits, *factory};

    std::signal(SIGINT, onInterrupt);
    for (QString problem : startUp(engine)) {
        if (limits.limitsUnknown && problem == kLimitsUnknown)
            continue;  // said below, as the reason for not starting
        problem.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        out(stderr, problem + u'\n');
    }
    if (limits.limitsUnknown) {
        // No horizon at all would slew to positions below the user's: no run.
        out(stderr, QStringLiteral("starloom run: the stored settings cannot be read, so the horizon limits are "
                                   "unknown; no run was started. Repair or remove the settings file.\n"));
        return 2;
    }

    GivenPath ui(pointsPath, view);
    view.loading = true;
    loadInputFile(env, points, ui);
    view.loading = false;
    if (!view.runButtons) {
        out(stderr, QStringLiteral("starloom run: the points file was not loaded.\n"));
        return 2;
    }

    if (!limits.limitsLoaded)
        loadLimits(env, limits);
    const RunEnd end = runMapping(engine);
    std::signal(SIGINT, SIG_DFL);

    // The summary: the positions of the list (rows a pass visits), those mapped and those still
    // pending, and what ended the run.
    int positions = 0, pending = 0;
    for (int r = 0; r <= PointList::kLastVisited && r < points.pointCount; ++r) {
        ++positions;
        pending += points[r].done ? 0 : 1;
    }
    int status = 3;
    QString endedBy = QStringLiteral("failure");
    if (end == RunEnd::NotStarted) {
        status = 2;
        endedBy = QStringLiteral("could not start");
    } else if (end == RunEnd::Finished) {
        status = pending == 0 ? 0 : 4;
        switch (env.st.cancelFlag ? env.st.cancelCause : CancelCause::None) {
        case CancelCause::Stop: endedBy = QStringLiteral("stop"); break;
        case CancelCause::ErrorBudget: endedBy = QStringLiteral("error budget"); break;
        case CancelCause::CancelTime: endedBy = QStringLiteral("cancel time"); break;
        case CancelCause::ModelKnown:
            // The positions left are not needed: the run has done its work.
            endedBy = QStringLiteral("model known");
            status = 0;
            break;
        case CancelCause::None:
            endedBy = pending == 0 ? QStringLiteral("complete") : QStringLiteral("passes used up");
            break;
        }
    }
    // The log holds the status pane's text too; a standard output that lost some is still said,
    // and a run that was otherwise complete does not end with 0.
    if (!view.stdoutProblem.isEmpty()) {
        out(stderr, QStringLiteral("starloom run: standard output could not be written (") + view.stdoutProblem
                        + QStringLiteral("); the log file holds the whole status.\n"));
        if (status == 0)
            status = 1;
    }
    out(stderr, QStringLiteral("Mapped %1 of %2 positions; %3 pending; ended by: %4\n")
                    .arg(static_cast<qint64>(env.st.mappedCount))
                    .arg(positions)
                    .arg(pending)
                    .arg(endedBy));
    return status;
}

} // namespace

void registerRunCommand();
void registerRunCommand()
{
    commands()[QStringLiteral("run")] = {
        QStringLiteral("run POINTSFILE [--backend NAME] [--sim-config FILE] [--indi HOST:PORT] [--verbose]   map a list without a window"),
        runCommand};
}

} // namespace sl::cli
