// The mapping run in process, on the simulated observatory:
//  - the engine's own cost per position: the simulator at time scale 0 (every slew and exposure
//    ends at its first poll), a 64x64 chip, log, results and unmapped files all written;
//  - how long a Stop takes to reach the outside program: a Stop raised by a Qt timer during an
//    exposure or a slew, timed to the Abort call that the run then makes on the camera or mount.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>

#include "runrig.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace automation = sl::automation;

// ---- engine cost per position -------------------------------------------------------------

// 100 positions on a grid above 30 degrees, one pass.
std::vector<bench::Position> grid()
{
    std::vector<bench::Position> p;
    for (int k = 0; k < 100; ++k)
        p.push_back({10.0 + (k % 20) * 17.0, 30.0 + (k / 20) * 10.0});
    return p;
}

void BM_EnginePerPosition(benchmark::State& state)
{
    bench::RunRig rig(QStringLiteral("5"));
    const auto positions = grid();
    rig.writePoints(positions);
    {
        automation::sim::SimFactory factory(bench::smallSim(rig.imageFolder(), 0));
        if (!rig.startUp(factory)) {
            state.SkipWithError("the points file was not loaded");
            return;
        }
    }
    int mapped = 0;
    int k = 0;
    for (auto _ : state) {
        // Each run its own observatory and image folder, so that the simulator's search for the
        // next image number sees only this run's images; the journal files keep growing, as in a
        // night of runs.
        automation::sim::SimFactory factory(bench::smallSim(rig.imageFolder() + QString::number(k++), 0));
        if (!rig.load()) {
            state.SkipWithError("the points file was not loaded");
            return;
        }
        const auto t0 = Clock::now();
        const sl::RunEnd end = rig.run(factory);
        const std::chrono::duration<double> took = Clock::now() - t0;
        if (end != sl::RunEnd::Finished) {
            state.SkipWithError("the run did not finish");
            return;
        }
        mapped = static_cast<int>(rig.env.st.mappedCount);
        state.SetIterationTime(took.count() / static_cast<double>(positions.size()));
    }
    state.counters["mapped"] = mapped;
    state.counters["positions"] = static_cast<double>(positions.size());
}
BENCHMARK(BM_EnginePerPosition)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// ---- Stop until Abort -----------------------------------------------------------------------

// When the Stop was raised and when the outside program saw Abort.
struct Stamps {
    Clock::time_point stop{}, abort{};
    bool stopped = false, aborted = false;
    int delayMs = 50;           // the Stop comes this long after the slew or exposure starts
    sl::RunState* st = nullptr;
    void armStop()
    {
        QTimer::singleShot(delayMs, Qt::PreciseTimer, [this] {
            stop = Clock::now();
            stopped = true;
            st->cancelFlag = true;  // what the Stop button does
        });
    }
    void sawAbort()
    {
        if (!aborted) {
            abort = Clock::now();
            aborted = true;
        }
    }
};

class StampTelescope final : public automation::Telescope {
public:
    StampTelescope(std::shared_ptr<automation::Telescope> t, Stamps& s, bool stopHere) : t_(std::move(t)), s_(s), stopHere_(stopHere) {}
    void Connect() override { t_->Connect(); }
    void Disconnect() override { t_->Disconnect(); }
    void put_Asynchronous(std::int32_t v) override { t_->put_Asynchronous(v); }
    void GetAzAlt() override { t_->GetAzAlt(); }
    double get_dAz() override { return t_->get_dAz(); }
    double get_dAlt() override { return t_->get_dAlt(); }
    void SlewToAzAlt(double az, double alt, const std::string& name) override
    {
        t_->SlewToAzAlt(az, alt, name);
        if (stopHere_ && !s_.stopped)
            s_.armStop();
    }
    std::int32_t IsSlewComplete() override { return t_->IsSlewComplete(); }
    void Abort() override
    {
        s_.sawAbort();
        t_->Abort();
    }
    std::int32_t GetLastSlewError() override { return t_->GetLastSlewError(); }
    void GetRaDec() override { t_->GetRaDec(); }
    double get_dRA() override { return t_->get_dRA(); }
    double get_dDec() override { return t_->get_dDec(); }

private:
    std::shared_ptr<automation::Telescope> t_;
    Stamps& s_;
    bool stopHere_;
};

class StampCamera final : public automation::Camera {
public:
    StampCamera(std::shared_ptr<automation::Camera> c, Stamps& s, bool stopHere) : c_(std::move(c)), s_(s), stopHere_(stopHere) {}
    void Connect() override { c_->Connect(); }
    void put_lAsynchronous(std::int32_t v) override { c_->put_lAsynchronous(v); }
    void put_Frame(std::int32_t v) override { c_->put_Frame(v); }
    void put_Series(std::int32_t v) override { c_->put_Series(v); }
    void put_AutoSaveOn(std::int32_t v) override { c_->put_AutoSaveOn(v); }
    void put_AutoSavePrefix(const std::string& p) override { c_->put_AutoSavePrefix(p); }
    void put_ImageReduction(std::int32_t v) override { c_->put_ImageReduction(v); }
    void put_FilterIndexZeroBased(std::int32_t i) override { c_->put_FilterIndexZeroBased(i); }
    std::int32_t get_lNumberFilters() override { return c_->get_lNumberFilters(); }
    std::string szFilterName(std::int32_t i) override { return c_->szFilterName(i); }
    void put_Subframe(bool on) override { c_->put_Subframe(on); }
    std::int32_t get_BinX() override { return c_->get_BinX(); }
    void put_BinX(std::int32_t b) override { c_->put_BinX(b); }
    std::int32_t get_BinY() override { return c_->get_BinY(); }
    void put_BinY(std::int32_t b) override { c_->put_BinY(b); }
    std::int32_t get_WidthInPixels() override { return c_->get_WidthInPixels(); }
    std::int32_t get_HeightInPixels() override { return c_->get_HeightInPixels(); }
    std::int32_t get_SubframeLeft() override { return c_->get_SubframeLeft(); }
    void put_SubframeLeft(std::int32_t v) override { c_->put_SubframeLeft(v); }
    std::int32_t get_SubframeTop() override { return c_->get_SubframeTop(); }
    void put_SubframeTop(std::int32_t v) override { c_->put_SubframeTop(v); }
    void put_SubframeRight(std::int32_t v) override { c_->put_SubframeRight(v); }
    void put_SubframeBottom(std::int32_t v) override { c_->put_SubframeBottom(v); }
    void put_ExposureTime(double s) override { c_->put_ExposureTime(s); }
    void takeImage() override
    {
        c_->takeImage();
        if (stopHere_ && !s_.stopped)
            s_.armStop();
    }
    std::int32_t get_IsExposureComplete() override { return c_->get_IsExposureComplete(); }
    std::string get_ExposureStatus() override { return c_->get_ExposureStatus(); }
    void Abort() override
    {
        s_.sawAbort();
        c_->Abort();
    }

private:
    std::shared_ptr<automation::Camera> c_;
    Stamps& s_;
    bool stopHere_;
};

// The simulator's objects, with the mount or the camera stamped.
class StampFactory final : public automation::Factory {
public:
    enum class During { Slew, Exposure };
    StampFactory(automation::sim::SimConfig cfg, Stamps& s, During d) : sim_(std::move(cfg)), s_(s), during_(d) {}
    std::shared_ptr<automation::Planetarium> createPlanetarium(const std::string& c) override { return sim_.createPlanetarium(c); }
    std::shared_ptr<automation::Telescope> createTelescope(const std::string& c) override
    {
        return std::make_shared<StampTelescope>(sim_.createTelescope(c), s_, during_ == During::Slew);
    }
    std::shared_ptr<automation::Camera> createCamera(const std::string& c) override
    {
        return std::make_shared<StampCamera>(sim_.createCamera(c), s_, during_ == During::Exposure);
    }
    std::shared_ptr<automation::Image> createImage(const std::string& c) override { return sim_.createImage(c); }

private:
    automation::sim::SimFactory sim_;
    Stamps& s_;
    During during_;
};

// One run of one position in real time, stopped after 20 to 130 ms (a different phase of the
// 4 ms idle wait each time). Slew: 30 degrees (7.5 s); exposure: 5 s at the mount's resting place.
void stopUntilAbort(benchmark::State& state, StampFactory::During during)
{
    bench::RunRig rig(QStringLiteral("5"));
    Stamps stamps;
    stamps.st = &rig.env.st;
    StampFactory factory(bench::smallSim(rig.imageFolder(), 1), stamps, during);
    const bool slew = during == StampFactory::During::Slew;
    rig.writePoints({{slew ? 210.0 : 180.0, 45.0}});  // the mount rests at az 180, alt 45
    if (!rig.startUp(factory)) {
        state.SkipWithError("the points file was not loaded");
        return;
    }
    double worst = 0;
    int k = 0;
    for (auto _ : state) {
        if (slew)  // back and forth, so every run has a long slew ahead of it
            rig.writePoints({{(k % 2) ? 210.0 : 150.0, 45.0}});
        if (!rig.load()) {
            state.SkipWithError("the points file was not loaded");
            return;
        }
        stamps = Stamps{};
        stamps.st = &rig.env.st;
        stamps.delayMs = 20 + (k++ * 37) % 111;
        rig.run(factory);
        if (!stamps.stopped || !stamps.aborted) {
            state.SkipWithError("the Stop did not reach an Abort");
            return;
        }
        const std::chrono::duration<double> latency = stamps.abort - stamps.stop;
        worst = std::max(worst, latency.count());
        state.SetIterationTime(latency.count());
    }
    state.counters["max_ms"] = worst * 1000.0;
}

void BM_StopDuringSlew(benchmark::State& state) { stopUntilAbort(state, StampFactory::During::Slew); }
void BM_StopDuringExposure(benchmark::State& state) { stopUntilAbort(state, StampFactory::During::Exposure); }
BENCHMARK(BM_StopDuringSlew)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_StopDuringExposure)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
