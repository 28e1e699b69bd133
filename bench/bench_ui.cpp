// The main window (offscreen):
//  - one more line in the status pane, with the pane empty and holding 100,000 lines; the time
//    includes the turn of the event loop that follows every status text in a run (layout and
//    painting of the pane);
//  - Stop during an exposure or a slew until the outside program's Abort, with the window
//    itself as the run's view: its idle() is the one every run waits in, its Stop button's
//    handler raises the Stop.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>

#include "runrig.h"
#include "stamping.h"
#include "ui/frmstart.h"

namespace {

using Clock = std::chrono::steady_clock;

// The window on a temporary journal folder, an in-memory store and the given backend, loaded
// and shown as main() shows it.
struct Window {
    QTemporaryDir dir;
    sl::MemorySettingsStore store;
    std::unique_ptr<sl::ui::MainWindow> w;
    explicit Window(std::shared_ptr<sl::automation::Factory> factory)
    {
        const QString folder = dir.path() + QStringLiteral("/journal");
        sl::keys::write(store, sl::keys::myLogPath, folder);
        sl::keys::write(store, sl::keys::myCSVPath, folder);
        sl::keys::write(store, sl::keys::myUnmappedPath, folder);
        sl::keys::write(store, sl::keys::myExposure, QStringLiteral("5"));
        sl::keys::write(store, sl::keys::myRetries, QStringLiteral("1"));
        sl::keys::write(store, sl::keys::myScale, QStringLiteral("20"));
        sl::keys::write(store, sl::keys::CancelTime,
                        QTime::currentTime().hour() < 10 ? QStringLiteral("0959") : QStringLiteral("2359"));
        w = std::make_unique<sl::ui::MainWindow>(store, std::move(factory));
        w->setMessageHook([](const QString&) {});
        w->load();
        w->show();
        QCoreApplication::processEvents();
    }
};

// A status line as a run writes them, with its CR LF.
const QString kLine = QStringLiteral("Position #1234: Az=123.45  Alt=67.89  Img #1234:") + sl::kCrLf;

void BM_StatusAppend(benchmark::State& state)
{
    Window win(nullptr);
    const int held = static_cast<int>(state.range(0));
    auto fill = [&] {
        if (held == 0) {
            win.w->clearStatus();
        } else {
            QString text;
            text.reserve(held * kLine.size());
            for (int k = 0; k < held; ++k)
                text += kLine;
            win.w->replaceStatus(text);
        }
        QCoreApplication::processEvents();
    };
    fill();
    for (auto _ : state) {
        if (held == 0) {  // the first append: to an empty pane every time
            state.PauseTiming();
            win.w->clearStatus();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        win.w->appendStatus(kLine);
        QCoreApplication::processEvents();
    }
    state.counters["lines"] = win.w->findChild<QPlainTextEdit*>(QStringLiteral("txtStatus"))->blockCount();
}
BENCHMARK(BM_StatusAppend)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

// One run of one position in real time on the window, stopped by its Stop button 20 to 130 ms
// after the slew or the exposure starts.
void stopUntilAbort(benchmark::State& state, bench::StampFactory::During during)
{
    QTemporaryDir images;
    bench::Stamps stamps;
    auto factory = std::make_shared<bench::StampFactory>(bench::smallSim(images.path(), 1), stamps, during);
    Window win(factory);
    stamps.stop = [&win] { win.w->stopClicked(); };
    const bool slew = during == bench::StampFactory::During::Slew;
    const QString points = win.dir.filePath(QStringLiteral("points.dat"));
    win.w->setOpenDialog([points](const sl::FileDialogSetup&) { return std::optional<QString>(points); });
    double worst = 0;
    int k = 0;
    for (auto _ : state) {
        bench::writePoints(points, {{slew ? ((k % 2) ? 210.0 : 150.0) : 180.0, 45.0}});
        win.w->fileInput();
        stamps.reset(20 + (k++ * 37) % 111);
        win.w->goClicked();
        if (!stamps.stopped || !stamps.aborted) {
            state.SkipWithError("the Stop did not reach an Abort");
            return;
        }
        const std::chrono::duration<double> latency = stamps.abort - stamps.stopAt;
        worst = std::max(worst, latency.count());
        state.SetIterationTime(latency.count());
    }
    state.counters["max_ms"] = worst * 1000.0;
}
void BM_WindowStopDuringSlew(benchmark::State& state) { stopUntilAbort(state, bench::StampFactory::During::Slew); }
void BM_WindowStopDuringExposure(benchmark::State& state) { stopUntilAbort(state, bench::StampFactory::During::Exposure); }
BENCHMARK(BM_WindowStopDuringSlew)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_WindowStopDuringExposure)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
