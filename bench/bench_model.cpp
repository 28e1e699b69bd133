// The pointing-model fit of a long night: 5,000 solved positions, alt-azimuth and German
// equatorial, from records in memory (the fit) and from the results file on disk (reading and
// fitting, as the `model` command and the window do after every solved position).
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "forwardmodel.h"
#include "model/modelfile.h"
#include "model/pointingfit.h"

namespace {

std::vector<sl::model::ModelRecord> records(bool equatorial, int count)
{
    forward::Night n;
    n.equatorial = equatorial;
    const forward::Terms t = equatorial ? forward::Terms{{"IH", 120}, {"ID", -90}, {"CH", 60}, {"NP", -30}, {"MA", 150}, {"ME", -80}}
                                        : forward::Terms{{"IA", 240}, {"IE", -150}, {"CA", 90}, {"NPAE", 48}, {"AN", 72}, {"AW", -54}};
    // The equatorial grid leaves out positions near the pole: ask for more to keep count.
    auto r = forward::night(t, n, forward::randomSky(equatorial ? count * 13 / 10 : count));
    r.resize(std::min<size_t>(r.size(), count));
    return r;
}

// Argument: 0 alt-azimuth, 1 German equatorial.
void BM_Fit5000(benchmark::State& state)
{
    const bool eq = state.range(0) == 1;
    const auto recs = records(eq, 5000);
    sl::model::FitOptions o;
    o.mount = eq ? sl::model::Mount::Equatorial : sl::model::Mount::AltAz;
    for (auto _ : state) {
        const sl::model::FitResult r = sl::model::fitRecords(recs, o);
        if (!r.ok || r.count != 5000)
            state.SkipWithError("fit failed");
        benchmark::DoNotOptimize(r.skyRms);
    }
}
BENCHMARK(BM_Fit5000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole road as the command takes it: J2000 solutions carried to the date, the sidereal time
// of each image from its time and the site's longitude, the refraction at the site's height.
// Argument: 0 alt-azimuth, 1 German equatorial.
void BM_Fit5000FromTheSky(benchmark::State& state)
{
    const bool eq = state.range(0) == 1;
    auto recs = records(eq, 5000);
    for (auto& r : recs) {
        r.siteLatitude = 40;  // the night has no atmosphere: its alt/az pairs would disagree on it
        r.siteLongitude = 10.5;
        r.siteElevation = 600;
    }
    sl::model::FitOptions o;
    o.mount = eq ? sl::model::Mount::Equatorial : sl::model::Mount::AltAz;
    sl::model::SiteInputs site;
    site.solvedJ2000 = true;
    site.refraction = true;
    for (auto _ : state) {
        const sl::model::FitResult r = sl::model::fitRecords(recs, o, site);
        if (!r.ok || r.count != 5000)
            state.SkipWithError(qPrintable(QStringLiteral("fit failed: ") + r.message));
        benchmark::DoNotOptimize(r.skyRms);
    }
}
BENCHMARK(BM_Fit5000FromTheSky)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Reading the 5,000-record file and fitting it.
void BM_ReadAndFit5000(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(sl::model::kModelFile));
    for (const auto& r : records(false, 5000))
        sl::model::appendRecord(path, r);
    sl::model::FitOptions o;
    for (auto _ : state) {
        const auto read = sl::model::readModelFile(path);
        const sl::model::FitResult r = sl::model::fitRecords(read.records, o);
        if (!r.ok || r.count != 5000)
            state.SkipWithError("fit failed");
        benchmark::DoNotOptimize(r.skyRms);
    }
}
BENCHMARK(BM_ReadAndFit5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
