// Planned point lists against the generator's grid, on nights made with known pointing terms:
// both mounts, three sites, random basic terms up to 10 arcminutes, the simulator's solver noise
// (half an arcsecond on each axis). Prints the README's table:
//   - the predicted pointing error averaged over the usable sky after N positions, planned
//     over grid (grid: the generator's density whose list is nearest N);
//   - the positions a run needs until every term is known to 1 arcsecond (ending on a known
//     model, over each list in its order), planned over grid, and the night's time for them;
//   - how often the fitted terms lie within 3 sigma of the injected ones, planned and grid;
//   - the time to plan 50 positions out of about 10,000 usable places.
// With a file name, also writes the picture of a planned list beside a grid on the sky chart;
// with --timing, only the planning time; with --sigma, only the worst term's sigma, planned
// against the grid. SL_PLAN_COVERAGE (degrees) plans with another coverage than the default 30.
//   bench_plan [picture.png | --timing | --sigma]
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

#include "cli/generate.h"
#include "forwardmodel.h"
#include "limits/usablesky.h"
#include "model/planner.h"
#include "points/pointline.h"
#include "settings/settingsstore.h"
#include "ui/skychart.h"

using namespace sl;

namespace {

// The simulator's rates: slews of 4 degrees a second on each axis; per position the settle, the
// exposure (the stored default) and the download and solve.
constexpr double kSlewRate = 4.0, kSettle = 2.0, kExposure = 10.0, kSolve = 5.0;
constexpr double kNoise = 0.5;  // arcseconds on each axis: the simulator's solver
constexpr double kKnown = 1.0;  // arcseconds: the run's ending
constexpr int kTrials = 12;

struct Site {
    const char* name;
    double latitude;
    LimitTable table;
};

std::vector<Site> sites()
{
    auto flat = [] {
        LimitTable t;
        t.azLowLimit = 0;
        t.azHighLimit = 359;
        return t;
    };
    std::vector<Site> s{{"52 N, flat horizon", 52, flat()}, {"32 N, wall in the east", 32, flat()},
                        {"30 S, flat horizon", -30, flat()}};
    for (int r = 60; r <= 120; ++r)  // nothing below 45 degrees from azimuth 60 to 120
        s[1].table.limitPoints[r].alt = 45;
    return s;
}

using Places = std::vector<std::pair<double, double>>;

// The generator's list at a density, its unusable positions left out (the run skips them).
Places gridList(int density, const LimitTable& table, const UsableSkyBand& band)
{
    MemorySettingsStore store;
    QByteArray out;
    QString err;
    cli::runGenerate({"--density", QString::number(density)}, store, out, err);
    Places p;
    for (const QByteArray& l : out.split('\n')) {
        if (l.trimmed().isEmpty())
            continue;
        QString az, alt;
        getCoordinates(QString::fromLatin1(l.trimmed()), az, alt);
        const double a = az.trimmed().toDouble(), e = alt.trimmed().toDouble();
        if (isUsable(table, band, a, e))
            p.emplace_back(a, e);
    }
    return p;
}

// The generator's list whose size is nearest n among those that can be fitted for the terms.
Places nearestGrid(int n, const LimitTable& table, const UsableSkyBand& band, const std::function<bool(const Places&)>& fits)
{
    Places best;
    for (int d = 5; d <= 30; ++d) {
        Places g = gridList(d, table, band);
        if (fits(g) && (best.empty() || std::abs(int(g.size()) - n) < std::abs(int(best.size()) - n)))
            best = g;
    }
    return best;
}

model::PlanInput planInput(const Site& s, model::Mount mount, const std::vector<UsablePlace>& sky, int n)
{
    model::PlanInput in;
    in.mount = mount;
    in.latitude = s.latitude;
    in.count = n;
    in.slewRate = kSlewRate;
    if (qEnvironmentVariableIsSet("SL_PLAN_COVERAGE"))
        in.coverage = qEnvironmentVariableIntValue("SL_PLAN_COVERAGE");
    for (const UsablePlace& p : sky)
        in.candidates.push_back({p.az, p.alt});
    return in;
}

std::vector<model::Observation> observations(const Places& p, const model::PlanInput& in)
{
    std::vector<model::Observation> o;
    for (const auto& [az, alt] : p)
        o.push_back(model::observationAt(az, alt, in));
    return o;
}

Places placesOf(const model::Plan& plan)
{
    Places p;
    for (const model::PlannedPosition& q : plan.positions)
        p.emplace_back(q.az, q.alt);
    return p;
}

forward::Terms randomTerms(model::Mount mount, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(-600, 600);
    forward::Terms t;
    const char* eq[] = {"IH", "ID", "CH", "NP", "MA", "ME", "TF"};
    const char* az[] = {"IA", "IE", "CA", "NPAE", "AN", "AW"};
    if (mount == model::Mount::Equatorial)
        for (const char* n : eq)
            t[QString::fromLatin1(n)] = u(rng);
    else
        for (const char* n : az)
            t[QString::fromLatin1(n)] = u(rng);
    return t;
}

std::vector<model::ModelRecord> night(const Places& p, const Site& s, model::Mount mount, const forward::Terms& t,
                                      unsigned seed)
{
    forward::Night n;
    n.latitude = s.latitude;
    n.noise = kNoise;
    n.equatorial = mount == model::Mount::Equatorial;
    n.seed = seed;
    n.maxDec = 90;
    return forward::night(t, n, p);
}

model::FitResult fitOf(const std::vector<model::ModelRecord>& r, model::Mount mount)
{
    model::FitOptions o;
    o.mount = mount;
    return model::fitRecords(r, o);
}

// The positions a run over the list maps until every term is known (as the run's ending judges
// it), or 0 when the list ends first.
int positionsUntilKnown(const std::vector<model::ModelRecord>& r, model::Mount mount)
{
    for (size_t k = 1; k <= r.size(); ++k) {
        const model::FitResult f = fitOf({r.begin(), r.begin() + static_cast<std::ptrdiff_t>(k)}, mount);
        if (!f.ok || f.count < static_cast<int>(f.terms.size()))
            continue;
        bool known = true;
        for (const model::TermValue& v : f.terms)
            known = known && v.sigma <= kKnown;
        if (known)
            return static_cast<int>(k);
    }
    return 0;
}

double nightSeconds(const Places& p, int count, const model::PlanInput& in)
{
    double t = 0;
    model::PlannedPosition last;
    for (int k = 0; k < count; ++k) {
        model::PlannedPosition q;
        const model::Observation o = model::observationAt(p[k].first, p[k].second, in);
        q.az = o.az;
        q.alt = o.alt;
        q.ha = o.ha;
        q.dec = o.dec;
        q.beyondPole = o.beyondPole;
        if (k > 0)
            t += model::slewSeconds(last, q, in.mount, kSlewRate, in.latitude);
        t += kSettle + kExposure + kSolve;
        last = q;
    }
    return t;
}

// Terms within 3 sigma of the injected values, and all terms fitted.
void agreement(const std::vector<model::ModelRecord>& r, model::Mount mount, const forward::Terms& t, int& within, int& all)
{
    const model::FitResult f = fitOf(r, mount);
    if (!f.ok)
        return;
    for (const model::TermValue& v : f.terms) {
        const auto it = t.find(v.name);
        const double truth = it == t.end() ? 0.0 : it->second;
        ++all;
        within += std::fabs(v.value - truth) <= 3 * v.sigma ? 1 : 0;
    }
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The rows of the places as the fit weighs them (first axis times cos E or cos d).
struct DesignRows {
    int m = 0;
    std::vector<std::array<double, model::kMaxFitTerms>> g1, g2;
};

DesignRows designRows(const std::vector<model::Observation>& places, const std::vector<QString>& terms,
                      double latitude, model::Mount mount)
{
    DesignRows d;
    d.m = static_cast<int>(terms.size());
    for (const model::Observation& o : places) {
        const double w = std::cos((mount == model::Mount::Equatorial ? o.dec : o.alt) * forward::kDeg);
        std::array<double, model::kMaxFitTerms> a{}, b{};
        for (int j = 0; j < d.m; ++j) {
            const model::Partials p = model::termPartials(terms[j], o, latitude);
            a[j] = w * p.first;
            b[j] = p.second;
        }
        d.g1.push_back(a);
        d.g2.push_back(b);
    }
    return d;
}

model::TermMatrix informationOf(const DesignRows& d, const std::vector<double>& w)
{
    model::TermMatrix f{};
    for (size_t k = 0; k < w.size(); ++k)
        if (w[k] > 0)
            for (int i = 0; i < d.m; ++i)
                for (int j = 0; j < d.m; ++j)
                    f[i][j] += w[k] * (d.g1[k][i] * d.g1[k][j] + d.g2[k][i] * d.g2[k][j]);
    return f;
}

// The best any list can do: the least of trace(M^-1 S) over every spread of weights on the places
// (M the information of one position on average: N times it is a list's A'A), with no coverage,
// no spacing and no pole distance. Found by the multiplicative algorithm; since the criterion is
// convex in M, 2 Phi - max phi_k (phi_k = g_k' M^-1 S M^-1 g_k) lies below the least value, so
// `lower` is a true bound: no list of N positions has trace((A'A)^-1 S) below lower / N.
struct DesignBound {
    double value = 0, lower = 0;
};

DesignBound optimalDesign(const DesignRows& d, const model::TermMatrix& s)
{
    const int m = d.m;
    const size_t n = d.g1.size();
    std::vector<double> w(n, 1.0 / static_cast<double>(n)), phi(n);
    DesignBound best{0, -1e300};
    for (int it = 0; it < 4000; ++it) {
        model::TermMatrix c{}, p{};
        if (model::invertSymmetric(informationOf(d, w), m, c) >= 0)
            return {-1, -1};
        model::TermMatrix cs{};
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j)
                for (int k = 0; k < m; ++k)
                    cs[i][j] += c[i][k] * s[k][j];
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j)
                for (int k = 0; k < m; ++k)
                    p[i][j] += cs[i][k] * c[k][j];
        double value = 0, top = 0;
        for (int i = 0; i < m; ++i)
            value += cs[i][i];
        for (size_t k = 0; k < n; ++k) {
            double q = 0;
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < m; ++j)
                    q += p[i][j] * (d.g1[k][i] * d.g1[k][j] + d.g2[k][i] * d.g2[k][j]);
            phi[k] = std::max(0.0, q);
            top = std::max(top, phi[k]);
        }
        best.value = value;
        best.lower = std::max(best.lower, 2 * value - top);
        if (best.lower > value * (1 - 1e-3))
            break;
        double sum = 0;
        for (size_t k = 0; k < n; ++k)
            sum += (w[k] *= std::sqrt(phi[k] / value));
        for (double& x : w)
            x /= sum;
    }
    return best;
}

// The mean over the places of the rows' outer products: the S of the averaged predicted error.
model::TermMatrix skyAverage(const DesignRows& d)
{
    return informationOf(d, std::vector<double>(d.g1.size(), 1.0 / static_cast<double>(d.g1.size())));
}

// Every term known to 1 arcsecond, with nothing but the solver's noise (the fit's own sigma also
// carries what the basic terms lack, so a real night does worse). For the term hardest to know:
// the least sigma any 30 positions out of the usable sky can give it (the spread best for that
// term alone, c-optimal), the positions that spread needs for 1 arcsecond (and a list needs at
// least as many positions as terms), and the sigma the planned list of 30 gives it.
QString knownLimit(model::Mount mount, const Site& s, const DesignRows& skyRows, const std::vector<QString>& terms,
                   const std::vector<UsablePlace>& sky)
{
    const model::PlanInput in = planInput(s, mount, sky, 30);
    const model::Plan plan = model::planPositions(in);
    model::TermMatrix planInv{};
    bool planFits = false;
    if (plan.ok) {
        std::vector<model::Observation> obs;
        for (const model::PlannedPosition& q : plan.positions)
            obs.push_back(model::observationAt(q.az, q.alt, in));
        const DesignRows rows = designRows(obs, terms, s.latitude, mount);
        planFits = model::invertSymmetric(informationOf(rows, std::vector<double>(obs.size(), 1.0)), rows.m, planInv) < 0;
    }
    int hardest = 0;
    double worst = -1;
    for (int j = 0; j < skyRows.m; ++j) {
        model::TermMatrix e{};
        e[j][j] = 1;
        const double lower = std::max(0.0, optimalDesign(skyRows, e).lower);
        if (lower > worst) {
            worst = lower;
            hardest = j;
        }
    }
    double planWorst = 0;
    for (int j = 0; j < skyRows.m; ++j)
        planWorst = std::max(planWorst, kNoise * std::sqrt(planInv[j][j]));
    const int needed = std::max(skyRows.m, static_cast<int>(std::ceil(worst * (kNoise / kKnown) * (kNoise / kKnown))));
    return QStringLiteral("| %1 | %2 | %3 | %4\" | %5 | %6 |\n")
        .arg(model::mountName(mount), QString::fromLatin1(s.name), terms[hardest])
        .arg(kNoise * std::sqrt(worst / 30), 0, 'f', 2)
        .arg(needed)
        .arg(planFits ? QStringLiteral("%1\"").arg(planWorst, 0, 'f', 2) : QStringLiteral("-"));
}

QImage chartOf(const Places& p, const LimitTable& table, const QString& title, ui::PointState state, int height)
{
    ui::SkyChartModel m;
    m.limits = ui::SkyLimits::from(table);
    m.limits.meridianClearance = 5;
    m.limits.active = true;
    m.title = title;
    int k = 0;
    for (const auto& [az, alt] : p) {
        ui::SkyPosition q;
        q.row = q.number = k++;
        q.az = az;
        q.alt = alt;
        q.state = state;
        m.positions.push_back(q);
    }
    return ui::renderSkyChart(m, ui::pictureSize(height));
}

// The worst term's standard error (what decides that every term is known), per unit error of a
// position: planned over grid at the grid's N, and the fewest planned positions whose worst
// sigma reaches that of the grid nearest 24 positions.
void sigmaTable()
{
    const UsableSkyBand band;
    std::printf("\n| mount | site | worst sigma at N = 20 / 30 / 50, planned / grid | grid of 24: N, worst sigma "
                "| planned positions for that sigma | their share of the grid's N |\n|---|---|---|---|---|---|\n");
    for (model::Mount mount : {model::Mount::Equatorial, model::Mount::AltAz}) {
        for (const Site& s : sites()) {
            const std::vector<UsablePlace> sky = usableSky(s.table, band);
            const model::PlanInput probe = planInput(s, mount, sky, 6);
            const std::vector<model::Observation> all = observations(
                [&] {
                    Places p;
                    for (const UsablePlace& u : sky)
                        p.emplace_back(u.az, u.alt);
                    return p;
                }(),
                probe);
            const std::vector<QString> terms = model::termNames(mount, all, {});
            auto worst = [&](const Places& p) { return model::worstSigma(observations(p, probe), terms, s.latitude); };
            QStringList ratios;
            for (int target : {20, 30, 50}) {
                const Places grid = nearestGrid(target, s.table, band, [&](const Places& g) { return worst(g) > 0; });
                const model::Plan plan = model::planPositions(planInput(s, mount, sky, static_cast<int>(grid.size())));
                ratios << (plan.ok ? QStringLiteral("%1 / %2 = **%3**")
                                         .arg(worst(placesOf(plan)), 0, 'f', 3)
                                         .arg(worst(grid), 0, 'f', 3)
                                         .arg(worst(placesOf(plan)) / worst(grid), 0, 'f', 2)
                                   : QStringLiteral("no plan"));
            }
            const Places grid24 = nearestGrid(24, s.table, band, [&](const Places& g) { return worst(g) > 0; });
            const double w24 = worst(grid24);
            int needed = 0;
            for (int n = 6; n <= static_cast<int>(grid24.size()) && !needed; ++n) {
                const model::Plan plan = model::planPositions(planInput(s, mount, sky, n));
                if (plan.ok && worst(placesOf(plan)) > 0 && worst(placesOf(plan)) <= w24)
                    needed = n;
            }
            std::printf("| %s | %s | %s | %d, %.3f | %s | %s |\n", qPrintable(model::mountName(mount)), s.name,
                        qPrintable(ratios.join(QStringLiteral("; "))), static_cast<int>(grid24.size()), w24,
                        needed ? qPrintable(QString::number(needed)) : "more than the grid",
                        needed ? qPrintable(QStringLiteral("**%1**").arg(double(needed) / grid24.size(), 0, 'f', 2)) : "-");
            std::fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);  // the picture's text needs fonts
    const UsableSkyBand band;         // altitudes 20 to 89, clearance 5: the generator's defaults
    std::printf("| mount | site | N, both lists | predicted error, planned / grid | the least any list of N can have / grid "
                "| positions until known to 1\", planned / grid | night's time, planned / grid "
                "| terms within 3 sigma, planned / grid |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    QStringList known;  // the second table: what any list needs for every term known to 1 arcsecond
    std::mt19937 rng(2026);
    const bool timingOnly = argc > 1 && QByteArray(argv[1]) == "--timing";
    const bool sigmaOnly = argc > 1 && QByteArray(argv[1]) == "--sigma";
    if (sigmaOnly) {
        sigmaTable();
        return 0;
    }
    for (model::Mount mount : {model::Mount::Equatorial, model::Mount::AltAz}) {
        if (timingOnly)
            break;
        for (const Site& s : sites()) {
            const std::vector<UsablePlace> sky = usableSky(s.table, band);
            const std::vector<model::Observation> all = observations(
                [&] {
                    Places p;
                    for (const UsablePlace& u : sky)
                        p.emplace_back(u.az, u.alt);
                    return p;
                }(),
                planInput(s, mount, sky, 6));
            const std::vector<QString> terms = model::termNames(mount, all, {});
            const DesignRows skyRows = designRows(all, terms, s.latitude, mount);
            const DesignBound bound = optimalDesign(skyRows, skyAverage(skyRows));
            for (int target : {20, 30, 50}) {
                // The grid nearest the size asked for, and a plan of just as many positions.
                const model::PlanInput probe = planInput(s, mount, sky, target);
                const Places grid = nearestGrid(target, s.table, band, [&](const Places& g) {
                    return model::predictedError(observations(g, probe), all, terms, s.latitude) > 0;
                });
                const int n = static_cast<int>(grid.size());
                const model::PlanInput in = planInput(s, mount, sky, n);
                const model::Plan plan = model::planPositions(in);
                if (!plan.ok) {
                    std::printf("| %s | %s | %d | no plan: %s |\n", qPrintable(model::mountName(mount)), s.name, n,
                                qPrintable(plan.message));
                    continue;
                }
                const Places planned = placesOf(plan);
                const double ePlan = model::predictedError(observations(planned, in), all, terms, in.latitude);
                const double eGrid = model::predictedError(observations(grid, in), all, terms, in.latitude);
                const double eBest = std::sqrt(std::max(0.0, bound.lower) / n);

                std::vector<double> kPlan, kGrid, tPlan, tGrid;
                int inPlan = 0, allPlan = 0, inGrid = 0, allGrid = 0, unknownPlan = 0, unknownGrid = 0;
                for (int trial = 0; trial < kTrials; ++trial) {
                    const forward::Terms t = randomTerms(mount, rng);
                    const auto rPlan = night(planned, s, mount, t, 100 + trial);
                    const auto rGrid = night(grid, s, mount, t, 100 + trial);
                    const int a = positionsUntilKnown(rPlan, mount), b = positionsUntilKnown(rGrid, mount);
                    unknownPlan += a == 0;
                    unknownGrid += b == 0;
                    // A list that ends before the model is known counts all its positions.
                    kPlan.push_back(a ? a : double(planned.size()));
                    kGrid.push_back(b ? b : double(grid.size()));
                    tPlan.push_back(nightSeconds(planned, a ? a : int(planned.size()), in));
                    tGrid.push_back(nightSeconds(grid, b ? b : int(grid.size()), in));
                    agreement(rPlan, mount, t, inPlan, allPlan);
                    agreement(rGrid, mount, t, inGrid, allGrid);
                }
                auto countText = [](double k, int unknown) {
                    return QString::number(k, 'f', 0) + (unknown ? QStringLiteral(" (%1 of 12 never)").arg(unknown) : QString());
                };
                std::printf("| %s | %s | %d | %.3f / %.3f = **%.2f** | %.2f | %s / %s = **%.2f** | %.0f / %.0f s = **%.2f** "
                            "| %.0f%% / %.0f%% |\n",
                            qPrintable(model::mountName(mount)), s.name, n, ePlan, eGrid, ePlan / eGrid, eBest / eGrid,
                            qPrintable(countText(median(kPlan), unknownPlan)), qPrintable(countText(median(kGrid), unknownGrid)),
                            median(kPlan) / median(kGrid), median(tPlan), median(tGrid), median(tPlan) / median(tGrid),
                            allPlan ? 100.0 * inPlan / allPlan : 0.0, allGrid ? 100.0 * inGrid / allGrid : 0.0);
                std::fflush(stdout);
            }
            known << knownLimit(mount, s, skyRows, terms, sky);
        }
    }
    std::printf("\n| mount | site | term hardest to know | its least sigma, any list of 30 | positions any list needs for "
                "every term to 1\" | largest sigma of the planned 30 |\n|---|---|---|---|---|---|\n");
    for (const QString& line : known)
        std::printf("%s", qPrintable(line));
    if (!timingOnly)
        sigmaTable();

    // Planning time: 50 positions out of about 10,000 usable places (rows 1.3 degrees apart,
    // altitudes 10 to 84), the best of three.
    {
        LimitTable flat;
        flat.azLowLimit = 0;
        flat.azHighLimit = 359;
        UsableSkyBand wide;
        wide.altMin = 10;
        const std::vector<UsablePlace> sky = usableSky(flat, wide, 1.3);
        const model::PlanInput in = planInput(sites()[0], model::Mount::Equatorial, sky, 50);
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const model::Plan p = model::planPositions(in);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            if (!p.ok)
                std::printf("planning failed: %s\n", qPrintable(p.message));
        }
        std::printf("\nPlanning 50 positions out of %zu usable places: %.3f s (best of 3)\n", sky.size(), best);
    }

    if (argc > 1 && !timingOnly) {
        const Site s = sites()[0];
        const std::vector<UsablePlace> sky = usableSky(s.table, band);
        const model::Plan plan = model::planPositions(planInput(s, model::Mount::Equatorial, sky, 30));
        const Places grid = nearestGrid(30, s.table, band, [](const Places&) { return true; });
        const int h = 560;
        const QImage a = chartOf(placesOf(plan), s.table, QStringLiteral("Planned for the model: 30 positions (52 N, equatorial)"),
                                 ui::PointState::Pending, h);
        const QImage b = chartOf(grid, s.table, QStringLiteral("Generator grid: %1 positions").arg(grid.size()),
                                 ui::PointState::Pending, h);
        QImage both(a.width() + b.width(), std::max(a.height(), b.height()), QImage::Format_RGB32);
        both.fill(Qt::white);
        QPainter p(&both);
        p.drawImage(0, 0, a);
        p.drawImage(a.width(), 0, b);
        p.end();
        if (!both.save(QString::fromLocal8Bit(argv[1])))
            std::printf("cannot write %s\n", argv[1]);
    }
    return 0;
}
