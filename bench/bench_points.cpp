// Point generation with its listing and loading a full points file. The listing grows by
// appending, so the largest list (5001 points) should cost about twice half of it, not four
// times.
#include "core/quietview.h"
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "core/env.h"
#include "points/generator.h"
#include "points/pointsfile.h"

namespace {

using NullView = sl::QuietRunView;

class Entries : public sl::GoToList {
public:
    void clear() override { entries.clear(); }
    void addEntries(const QStringList& e) override { entries += e; }
    void selectFirst() override {}
    QStringList entries;
};

class Host : public sl::GeneratorHost {
public:
    void clearListing() override { listing.clear(); }
    void appendListing(const QString& text) override { listing += text; }
    void listingToEnd() override {}
    void yield() override {}
    sl::GoToList& goToList() override { return goTo; }
    void activateLimits() override {}
    QString listing;
    Entries goTo;
};

class Window : public sl::LoaderWindow {
public:
    explicit Window(QString path) : path_(std::move(path)) {}
    std::optional<QString> openFileDialog(const sl::FileDialogSetup&) override { return path_; }
    void setRunButtonsEnabled(bool) override {}
    sl::GoToList& goToList() override { return goTo; }
    Entries goTo;

private:
    QString path_;
};

// Density 114 over altitudes 20 to 89 and azimuths 1 to 318 gives exactly 5001 points; 57 and
// 80 give about a quarter and a half of that.
void BM_GeneratePoints(benchmark::State& state)
{
    NullView view;
    sl::MemorySettingsStore store;
    sl::EnvHolder holder(view, store);
    holder.env().st.trapErrors = true;
    auto list = std::make_unique<sl::PointList>();
    int points = 0;
    for (auto _ : state) {
        Host host;
        if (sl::generatePoints(holder.env(), *list, host, sl::GeneratorOptions{}, static_cast<int>(state.range(0)), 20,
                               89, 1, 318)
            != 1)
            state.SkipWithError("generation failed");
        points = static_cast<int>(host.goTo.entries.size());
        benchmark::DoNotOptimize(host.listing.size());
    }
    state.counters["points"] = points;
    state.SetComplexityN(points);
}
BENCHMARK(BM_GeneratePoints)->Arg(57)->Arg(80)->Arg(114)->Unit(benchmark::kMillisecond)->Complexity();

void BM_LoadFile5001(benchmark::State& state)
{
    QTemporaryDir dir;
    auto list = std::make_unique<sl::PointList>();
    for (int k = 0; k < 5001; ++k)
        (*list)[k] = sl::PointRow{sl::makePointLine(k, 100 + k * 0.01, 45), false};
    const QString path = dir.filePath(QStringLiteral("5001.dat"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(sl::pointsFileBytes(*list));
        f.write(sl::makePointLine(5000, 1, 2).toLatin1() + "\r\n");  // row 5000 is not saved
    }
    NullView view;
    sl::MemorySettingsStore store;
    sl::EnvHolder holder(view, store);
    Window window(path);
    for (auto _ : state) {
        sl::loadInputFile(holder.env(), *list, window);
        if (list->pointCount != 5001)
            state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_LoadFile5001)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
