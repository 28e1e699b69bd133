// Cost of the horizon limits at start-up and at the editor's Done: one loadLimits on the
// platform store (an INI file in a temporary folder) writes 1,083 keys in one batch, flushes
// once and interpolates the line; one load of the stored line reads the 1,083 keys back.
#include "core/quietview.h"
#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "core/env.h"
#include "limits/limits.h"

namespace {

using QuietView = sl::QuietRunView;

// A line with a point every 15 degrees, so every segment is interpolated.
void fillLine(sl::LimitTable& table)
{
    table.limitPoints.resetLine();
    int label = 2;
    for (int row = 15; row < 359; row += 15)
        table.limitPoints[row].set(label++, (row * 7) % 60, row);
    table.azLowLimit = 10.5;
    table.azHighLimit = 350;
}

void BM_loadLimits(benchmark::State& state)
{
    QTemporaryDir dir;
    auto store = sl::makePlatformStore(dir.path());
    QuietView view;
    sl::EnvHolder holder(view, *store);
    sl::LimitTable table;
    for (auto _ : state) {
        state.PauseTiming();
        fillLine(table);  // the editor's points, before the interpolation
        state.ResumeTiming();
        sl::loadLimits(holder.env(), table);
    }
}
BENCHMARK(BM_loadLimits)->Unit(benchmark::kMillisecond);

void BM_loadStoredLimits(benchmark::State& state)
{
    QTemporaryDir dir;
    auto store = sl::makePlatformStore(dir.path());
    QuietView view;
    sl::EnvHolder holder(view, *store);
    sl::LimitTable table;
    fillLine(table);
    sl::loadLimits(holder.env(), table);
    for (auto _ : state)
        benchmark::DoNotOptimize(sl::loadStoredLimits(holder.env(), table));
}
BENCHMARK(BM_loadStoredLimits)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
