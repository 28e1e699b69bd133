#include "model/planner.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace sl::model {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr int kMaxTerms = kMaxFitTerms;

using Vec = std::array<double, kMaxTerms>;
using Mat = std::array<Vec, kMaxTerms>;

// The two rows of a place, weighted as the fit weighs them: the first axis times cos E (or
// cos d), the second as it is.
struct Rows {
    Vec g1{}, g2{};
};

Rows rowsOf(const Observation& o, const std::vector<QString>& terms, double latitude, Mount mount)
{
    Rows r;
    const double w = mount == Mount::Equatorial ? std::cos(o.dec * kDeg) : std::cos(std::clamp(o.alt, -89.9, 89.9) * kDeg);
    for (size_t j = 0; j < terms.size(); ++j) {
        const Partials p = termPartials(terms[j], o, latitude);
        r.g1[j] = w * p.first;
        r.g2[j] = p.second;
    }
    return r;
}

Mount mountOfTerms(const std::vector<QString>& terms)
{
    return !terms.empty() && terms.front() == u"IH" ? Mount::Equatorial : Mount::AltAz;
}

void addRows(Mat& f, const Rows& r, int m, double sign)
{
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            f[i][j] += sign * (r.g1[i] * r.g1[j] + r.g2[i] * r.g2[j]);
}

// The inverse of a symmetric matrix; false when it is singular, as the fit judges it.
bool invert(const Mat& f, int m, Mat& inv)
{
    return invertSymmetric(f, m, inv) < 0;
}

double traceProduct(const Mat& a, const Mat& b, int m)
{
    double t = 0;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            t += a[i][j] * b[j][i];
    return t;
}

Mat product(const Mat& a, const Mat& b, int m)
{
    Mat p{};
    for (int i = 0; i < m; ++i)
        for (int k = 0; k < m; ++k)
            if (a[i][k] != 0)
                for (int j = 0; j < m; ++j)
                    p[i][j] += a[i][k] * b[k][j];
    return p;
}

Vec apply(const Mat& a, const Vec& v, int m)
{
    Vec r{};
    for (int i = 0; i < m; ++i) {
        double s = 0;
        for (int j = 0; j < m; ++j)
            s += a[i][j] * v[j];
        r[i] = s;
    }
    return r;
}

double dot(const Vec& a, const Vec& b, int m)
{
    double s = 0;
    for (int i = 0; i < m; ++i)
        s += a[i] * b[i];
    return s;
}

// The mean of the rows' outer products over the places.
Mat skyMatrix(const std::vector<Rows>& rows, int m)
{
    Mat s{};
    for (const Rows& r : rows)
        addRows(s, r, m, 1.0);
    const double n = rows.empty() ? 1.0 : static_cast<double>(rows.size());
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            s[i][j] /= n;
    return s;
}

// By how much adding a place's rows lowers trace(C M), with C the current inverse and P = C M C
// (the Woodbury identity for a change of rank two).
double gainOf(const Rows& r, const Mat& c, const Mat& p, int m)
{
    const Vec v1 = apply(c, r.g1, m), v2 = apply(c, r.g2, m);
    const double s11 = 1 + dot(r.g1, v1, m), s12 = dot(r.g1, v2, m), s22 = 1 + dot(r.g2, v2, m);
    const Vec p1 = apply(p, r.g1, m), p2 = apply(p, r.g2, m);
    const double q11 = dot(r.g1, p1, m), q12 = dot(r.g1, p2, m), q22 = dot(r.g2, p2, m);
    const double det = s11 * s22 - s12 * s12;
    if (det <= 0)
        return 0;
    // trace(S^-1 Q) for the symmetric 2 x 2 matrices S and Q.
    return (s22 * q11 - 2 * s12 * q12 + s11 * q22) / det;
}

struct Unit {
    double x, y, z;
};
Unit unitOf(double az, double alt)
{
    const double a = az * kDeg, e = alt * kDeg;
    return {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
}
double cosBetween(const Unit& a, const Unit& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The order of visit: nearest neighbour from the position nearest `from`, then reversals of
// stretches (two-opt on an open path, the first position kept) while one shortens the slews.
std::vector<int> orderForSlews(const std::vector<PlannedPosition>& p, Mount mount, double rate, double latitude,
                               const PlannedPosition& from)
{
    const int n = static_cast<int>(p.size());
    std::vector<double> t(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            t[static_cast<size_t>(i) * n + j] = slewSeconds(p[i], p[j], mount, rate, latitude);
    auto cost = [&](int i, int j) { return t[static_cast<size_t>(i) * n + j]; };

    int start = 0;
    for (int i = 1; i < n; ++i)
        if (slewSeconds(from, p[i], mount, rate, latitude) < slewSeconds(from, p[start], mount, rate, latitude))
            start = i;
    std::vector<int> order{start};
    std::vector<char> used(n, 0);
    used[start] = 1;
    for (int k = 1; k < n; ++k) {
        const int last = order.back();
        int best = -1;
        for (int j = 0; j < n; ++j)
            if (!used[j] && (best < 0 || cost(last, j) < cost(last, best)))
                best = j;
        used[best] = 1;
        order.push_back(best);
    }
    // Two-opt: reversing order[i..j] changes the edges (i-1, i) and (j, j+1); the slew times are
    // symmetric, so the inner edges keep their cost.
    for (int pass = 0; pass < 50; ++pass) {
        bool better = false;
        for (int i = 1; i < n - 1; ++i)
            for (int j = i + 1; j < n; ++j) {
                const double before = cost(order[i - 1], order[i]) + (j + 1 < n ? cost(order[j], order[j + 1]) : 0.0);
                const double after = cost(order[i - 1], order[j]) + (j + 1 < n ? cost(order[i], order[j + 1]) : 0.0);
                if (after < before - 1e-9) {
                    std::reverse(order.begin() + i, order.begin() + j + 1);
                    better = true;
                }
            }
        if (!better)
            break;
    }
    return order;
}

QString fail(Plan& plan, const QString& message)
{
    plan.ok = false;
    plan.message = message;
    plan.positions.clear();
    return message;
}

} // namespace

Observation observationAt(double az, double alt, const PlanInput& in)
{
    Observation o;
    o.az = o.skyAz = az;
    o.alt = o.skyAlt = alt;
    horizontalToEquatorial(az, alt, in.latitude, o.ha, o.dec);
    o.skyHa = o.ha;
    o.skyDec = o.dec;
    o.beyondPole = in.mount == Mount::Equatorial && o.ha < in.flipHourAngle;
    return o;
}

double predictedError(const std::vector<Observation>& chosen, const std::vector<Observation>& places,
                      const std::vector<QString>& terms, double latitude)
{
    const int m = static_cast<int>(terms.size());
    const Mount mount = mountOfTerms(terms);
    Mat f{};
    for (const Observation& o : chosen)
        addRows(f, rowsOf(o, terms, latitude, mount), m, 1.0);
    Mat c{};
    if (m == 0 || m > kMaxTerms || !invert(f, m, c))
        return -1;
    std::vector<Rows> rows;
    rows.reserve(places.size());
    for (const Observation& o : places)
        rows.push_back(rowsOf(o, terms, latitude, mount));
    return std::sqrt(std::max(0.0, traceProduct(c, skyMatrix(rows, m), m)));
}

double worstSigma(const std::vector<Observation>& chosen, const std::vector<QString>& terms, double latitude)
{
    const int m = static_cast<int>(terms.size());
    const Mount mount = mountOfTerms(terms);
    Mat f{}, c{};
    for (const Observation& o : chosen)
        addRows(f, rowsOf(o, terms, latitude, mount), m, 1.0);
    if (m == 0 || m > kMaxTerms || !invert(f, m, c))
        return -1;
    double worst = 0;
    for (int j = 0; j < m; ++j)
        worst = std::max(worst, std::sqrt(std::max(0.0, c[j][j])));
    return worst;
}

double slewSeconds(const PlannedPosition& a, const PlannedPosition& b, Mount mount, double rate, double latitude)
{
    double d1 = 0, d2 = 0;
    if (mount == Mount::Equatorial) {
        // Mechanical axes: beyond the pole the hour angle axis is half a turn round and the
        // declination axis past the pole (the north pole, or the south one south of the
        // equator); it does not wrap through the pier.
        const double past = latitude < 0 ? -180 : 180;
        const double h1 = a.beyondPole ? a.ha + 180 : a.ha, h2 = b.beyondPole ? b.ha + 180 : b.ha;
        const double e1 = a.beyondPole ? past - a.dec : a.dec, e2 = b.beyondPole ? past - b.dec : b.dec;
        d1 = std::fabs(h1 - h2);
        d2 = std::fabs(e1 - e2);
    } else {
        d1 = std::fabs(wrap180(a.az - b.az));
        d2 = std::fabs(a.alt - b.alt);
    }
    return std::max(d1, d2) / std::max(rate, 1e-6);
}

namespace {

// One plan at one separation; crowded tells that the sky had no room for the positions at it.
Plan planAt(const PlanInput& in, double separation, bool& crowded)
{
    crowded = false;
    Plan plan;
    const int n = in.count;
    if (n < 6 || n > 500) {
        fail(plan, QStringLiteral("The number of positions must be a whole number from 6 to 500; %1 was asked for.").arg(n));
        return plan;
    }
    if (!(in.coverage > 0)) {
        fail(plan, QStringLiteral("The coverage must be a number of degrees greater than 0."));
        return plan;
    }
    const int ns = static_cast<int>(in.candidates.size());
    if (ns == 0) {
        fail(plan, QStringLiteral("No part of the sky is usable: the horizon limits, the lowest altitude, the azimuth "
                                  "limits and the meridian clearance leave no place to point at."));
        return plan;
    }

    std::vector<Observation> obs;
    std::vector<Unit> unit;
    obs.reserve(ns);
    unit.reserve(ns);
    for (const SkyPlace& s : in.candidates) {
        obs.push_back(observationAt(s.az, s.alt, in));
        unit.push_back(unitOf(s.az, s.alt));
    }
    FitOptions fitOptions;
    fitOptions.mount = in.mount;
    plan.terms = termNames(in.mount, obs, fitOptions);
    const int m = static_cast<int>(plan.terms.size());
    std::vector<Rows> rows;
    rows.reserve(ns);
    for (const Observation& o : obs)
        rows.push_back(rowsOf(o, plan.terms, in.latitude, in.mount));
    const Mat sky = skyMatrix(rows, m);

    // The usable sky as a whole must tell the terms apart, or no choice out of it can.
    {
        Mat all{}, inv{};
        for (const Rows& r : rows)
            addRows(all, r, m, 1.0);
        if (!invert(all, m, inv)) {
            fail(plan, QStringLiteral("The usable sky is too small for the terms %1: no choice of positions in it can "
                                      "tell them apart. Widen the altitude or azimuth limits.")
                           .arg(QStringList(plan.terms.begin(), plan.terms.end()).join(QStringLiteral(", "))));
            return plan;
        }
    }

    std::vector<char> choosable(ns, 1);
    int choosableCount = 0;
    for (int k = 0; k < ns; ++k) {
        const double nearPole = in.mount == Mount::Equatorial ? 90 - std::fabs(obs[k].dec) : 90 - obs[k].alt;
        choosable[k] = nearPole >= in.poleDistance;
        choosableCount += choosable[k];
    }
    if (choosableCount == 0) {
        fail(plan, QStringLiteral("The usable sky lies wholly within %1 degrees of the %2, where no position is chosen.")
                       .arg(in.poleDistance)
                       .arg(in.mount == Mount::Equatorial ? QStringLiteral("pole") : QStringLiteral("zenith")));
        return plan;
    }

    const double cosCover = std::cos(in.coverage * kDeg);
    const double cosSep = std::cos(std::max(separation, 0.0) * kDeg);
    std::vector<int> chosen;
    std::vector<int> cover(ns, 0), block(ns, 0);
    std::vector<char> isChosen(ns, 0);
    auto mark = [&](int k, int sign) {
        for (int c = 0; c < ns; ++c) {
            const double d = cosBetween(unit[k], unit[c]);
            if (d >= cosCover)
                cover[c] += sign;
            if (d > cosSep || c == k)
                block[c] += sign;
        }
        isChosen[k] = sign > 0;
    };

    // The coverage set: from the first usable place, each time the place farthest from every
    // chosen one (or, where that one may not be chosen, the nearest that may), until each usable
    // place lies within the coverage radius.
    {
        std::vector<double> nearest(ns, -2.0);  // cosine of the distance to the nearest chosen place
        auto nearestChoosable = [&](int k) {
            int best = -1;
            for (int c = 0; c < ns; ++c)
                if (choosable[c] && (best < 0 || cosBetween(unit[k], unit[c]) > cosBetween(unit[k], unit[best])))
                    best = c;
            return best;
        };
        int next = nearestChoosable(0);
        while (true) {
            chosen.push_back(next);
            mark(next, 1);
            int far = -1;
            for (int c = 0; c < ns; ++c) {
                nearest[c] = std::max(nearest[c], cosBetween(unit[next], unit[c]));
                if (far < 0 || nearest[c] < nearest[far])
                    far = c;
            }
            if (nearest[far] >= cosCover)
                break;
            next = choosable[far] ? far : nearestChoosable(far);
            if (isChosen[next]) {
                fail(plan, QStringLiteral("No choice of positions leaves every usable place within %1 degrees of one: the "
                                          "places within %2 degrees of the %3 are too far from the others. Ask for a "
                                          "larger coverage.")
                               .arg(in.coverage)
                               .arg(in.poleDistance)
                               .arg(in.mount == Mount::Equatorial ? QStringLiteral("pole") : QStringLiteral("zenith")));
                return plan;
            }
        }
        if (static_cast<int>(chosen.size()) > n) {
            fail(plan, QStringLiteral("The usable sky needs at least %1 positions to have every usable place within %2 "
                                      "degrees of one, more than the %3 asked for: ask for more positions or a larger "
                                      "coverage.")
                           .arg(chosen.size())
                           .arg(in.coverage)
                           .arg(n));
            return plan;
        }
    }

    // The information of the chosen positions, with a trace of ridge so that a start smaller
    // than the terms can still be ranked.
    const double ridge = 1e-6;
    Mat info{};
    for (int i = 0; i < m; ++i)
        info[i][i] = ridge;
    for (int k : chosen)
        addRows(info, rows[k], m, 1.0);
    Mat cInv{}, p{};
    auto refresh = [&] {
        invert(info, m, cInv);
        p = product(product(cInv, sky, m), cInv, m);
    };
    // The best place to add (not blocked; covering every place in mustCover), -1 for none.
    auto bestAddition = [&](const std::vector<int>& mustCover, double& bestGain) {
        int best = -1;
        bestGain = -1;
        for (int c = 0; c < ns; ++c) {
            if (block[c] > 0 || !choosable[c])
                continue;
            const double g = gainOf(rows[c], cInv, p, m);
            if (g <= bestGain)
                continue;
            bool covers = true;
            for (int u : mustCover)
                if (cosBetween(unit[c], unit[u]) < cosCover) {
                    covers = false;
                    break;
                }
            if (covers) {
                best = c;
                bestGain = g;
            }
        }
        return best;
    };

    // The greedy start.
    while (static_cast<int>(chosen.size()) < n) {
        refresh();
        double gain = 0;
        const int c = bestAddition({}, gain);
        if (c < 0) {
            crowded = true;
            fail(plan, QStringLiteral("The usable sky is too small for %1 positions: it has room for only %2. Ask for "
                                      "fewer positions or widen the limits.")
                           .arg(n)
                           .arg(chosen.size()));
            return plan;
        }
        chosen.push_back(c);
        mark(c, 1);
        addRows(info, rows[c], m, 1.0);
    }

    // Exchanges: each position in turn is taken out and the best place put in, when that place
    // lowers the predicted error and keeps the coverage.
    for (int pass = 0; pass < 30; ++pass) {
        bool changed = false;
        for (int& slot : chosen) {
            const int k = slot;
            refresh();
            const double before = traceProduct(cInv, sky, m);
            mark(k, -1);
            addRows(info, rows[k], m, -1.0);
            refresh();
            const double without = traceProduct(cInv, sky, m);
            std::vector<int> uncovered;
            for (int c = 0; c < ns; ++c)
                if (cover[c] == 0)
                    uncovered.push_back(c);
            double gain = 0;
            int c = bestAddition(uncovered, gain);
            if (c < 0 || without - gain > before * (1 - 1e-4))
                c = k;  // no better place: keep it
            if (c != k)
                changed = true;
            slot = c;
            mark(c, 1);
            addRows(info, rows[c], m, 1.0);
        }
        if (!changed)
            break;
    }

    // Exchanges for the worst term: what decides that every term is known is the largest
    // standard error, the largest diagonal element of the inverse information. Each position in
    // turn is taken out and the place put in that makes that largest element smallest (as a
    // smooth maximum, the power mean of order 16 of the diagonal, so that a step that lowers the
    // second worst term counts too), keeping the coverage and the spacing.
    {
        constexpr double kPower = 16;
        auto worstOf = [&](const Vec& diag) {
            double top = 0;
            for (int j = 0; j < m; ++j)
                top = std::max(top, diag[j]);
            if (!(top > 0))
                return std::numeric_limits<double>::infinity();
            double sum = 0;
            for (int j = 0; j < m; ++j)
                sum += std::pow(diag[j] / top, kPower);
            return top * std::pow(sum, 1 / kPower);
        };
        auto diagonalOf = [&](const Mat& c) {
            Vec d{};
            for (int j = 0; j < m; ++j)
                d[j] = c[j][j];
            return d;
        };
        for (int pass = 0; pass < 12; ++pass) {
            bool changed = false;
            for (int& slot : chosen) {
                const int k = slot;
                Mat c0{};
                invert(info, m, c0);
                const double before = worstOf(diagonalOf(c0));
                mark(k, -1);
                addRows(info, rows[k], m, -1.0);
                invert(info, m, c0);
                std::vector<int> uncovered;
                for (int c = 0; c < ns; ++c)
                    if (cover[c] == 0)
                        uncovered.push_back(c);
                int best = k;
                double bestValue = before * (1 - 1e-4);
                for (int c = 0; c < ns; ++c) {
                    if (block[c] > 0 || !choosable[c] || c == k)
                        continue;
                    // The inverse with the place's two rows added (Woodbury, rank two): only its
                    // diagonal, C - V S^-1 V' with V = C [g1 g2], S = I + [g1 g2]' C [g1 g2].
                    const Vec v1 = apply(c0, rows[c].g1, m), v2 = apply(c0, rows[c].g2, m);
                    const double s11 = 1 + dot(rows[c].g1, v1, m), s12 = dot(rows[c].g1, v2, m),
                                 s22 = 1 + dot(rows[c].g2, v2, m);
                    const double det = s11 * s22 - s12 * s12;
                    if (!(det > 0))
                        continue;
                    Vec d{};
                    for (int j = 0; j < m; ++j)
                        d[j] = c0[j][j] - (s22 * v1[j] * v1[j] - 2 * s12 * v1[j] * v2[j] + s11 * v2[j] * v2[j]) / det;
                    const double value = worstOf(d);
                    if (value >= bestValue)
                        continue;
                    bool covers = true;
                    for (int u : uncovered)
                        if (cosBetween(unit[c], unit[u]) < cosCover) {
                            covers = false;
                            break;
                        }
                    if (covers) {
                        best = c;
                        bestValue = value;
                    }
                }
                changed = changed || best != k;
                slot = best;
                mark(best, 1);
                addRows(info, rows[best], m, 1.0);
            }
            if (!changed)
                break;
        }
    }

    // The plan must be one the fit can use.
    std::vector<Observation> chosenObs;
    for (int k : chosen)
        chosenObs.push_back(obs[k]);
    const FitResult check = fit(chosenObs, in.latitude, fitOptions);
    if (!check.ok) {
        fail(plan, QStringLiteral("The usable sky does not allow a list that can be fitted: ") + check.message);
        return plan;
    }
    std::vector<QString> fitted;
    for (const TermValue& t : check.terms)
        fitted.push_back(t.name);
    const int mf = static_cast<int>(fitted.size());
    Mat skyFitted = sky;
    std::vector<Rows> chosenRows;
    if (fitted != plan.terms) {  // the fit leaves a term out that the usable sky allowed
        std::vector<Rows> all;
        all.reserve(ns);
        for (const Observation& o : obs)
            all.push_back(rowsOf(o, fitted, in.latitude, in.mount));
        skyFitted = skyMatrix(all, mf);
    }
    plan.terms = fitted;
    Mat whole{};
    for (const Observation& o : chosenObs) {
        chosenRows.push_back(rowsOf(o, fitted, in.latitude, in.mount));
        addRows(whole, chosenRows.back(), mf, 1.0);
    }
    auto errorOf = [&](const Mat& f) {
        Mat inv{};
        return invert(f, mf, inv) ? std::sqrt(std::max(0.0, traceProduct(inv, skyFitted, mf))) : -1.0;
    };
    plan.predictedError = errorOf(whole);
    {
        Mat inv{};
        if (invert(whole, mf, inv))
            for (int j = 0; j < mf; ++j)
                plan.worstSigma = std::max(plan.worstSigma, std::sqrt(std::max(0.0, inv[j][j])));
    }

    std::vector<PlannedPosition> positions;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const Observation& o = chosenObs[i];
        PlannedPosition pos;
        pos.az = o.az;
        pos.alt = o.alt;
        pos.ha = o.ha;
        pos.dec = o.dec;
        pos.beyondPole = o.beyondPole;
        Mat others = whole;
        addRows(others, chosenRows[i], mf, -1.0);
        const double without = errorOf(others);
        pos.contribution = without < 0 ? std::numeric_limits<double>::infinity()
                                       : 100.0 * (without / plan.predictedError - 1.0);
        positions.push_back(pos);
    }
    // Two rounds. The first (twice as many positions as the terms) is what a run that ends once
    // the model is known maps before it ends, so its order is made for that: from the position
    // that tells the most, each next one is the position whose drop of the predicted error is
    // largest per second it costs (its slew from the last one and the time spent at it). The
    // rest follow in slew order from where the first round ended.
    std::vector<int> order;
    std::vector<int> rest;
    {
        const int k = std::min(static_cast<int>(positions.size()), 2 * mf);
        Mat f{}, c{}, pm{};
        for (int i = 0; i < mf; ++i)
            f[i][i] = ridge;
        std::vector<char> taken(positions.size(), 0);
        // An equatorial mount starts at its park, the tube on the pole.
        PlannedPosition pole;
        pole.dec = in.latitude < 0 ? -90 : 90;
        const PlannedPosition* home = in.mount == Mount::Equatorial ? &pole : nullptr;
        for (int round = 0; round < k; ++round) {
            invert(f, mf, c);
            pm = product(product(c, skyFitted, mf), c, mf);
            int best = -1;
            double bestScore = -1;
            for (size_t i = 0; i < positions.size(); ++i) {
                if (taken[i])
                    continue;
                const PlannedPosition* last = order.empty() ? home : &positions[order.back()];
                const double seconds =
                    in.positionSeconds + (last ? slewSeconds(*last, positions[i], in.mount, in.slewRate, in.latitude) : 0.0);
                const double score = gainOf(chosenRows[i], c, pm, mf) / std::max(seconds, 1e-6);
                if (score > bestScore) {
                    bestScore = score;
                    best = static_cast<int>(i);
                }
            }
            taken[best] = 1;
            order.push_back(best);
            addRows(f, chosenRows[best], mf, 1.0);
        }
        for (size_t i = 0; i < positions.size(); ++i)
            if (!taken[i])
                rest.push_back(static_cast<int>(i));
    }
    auto subset = [&](const std::vector<int>& idx) {
        std::vector<PlannedPosition> s;
        for (int i : idx)
            s.push_back(positions[i]);
        return s;
    };
    if (!rest.empty()) {
        for (int i : orderForSlews(subset(rest), in.mount, in.slewRate, in.latitude, positions[order.back()]))
            order.push_back(rest[i]);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        plan.positions.push_back(positions[order[i]]);
        if (i > 0)
            plan.slewSeconds += slewSeconds(plan.positions[i - 1], plan.positions[i], in.mount, in.slewRate, in.latitude);
    }
    plan.ok = true;
    return plan;
}

} // namespace

Plan planPositions(const PlanInput& in)
{
    bool crowded = false;
    double separation = std::max(in.separation, 0.0);
    while (true) {
        Plan plan = planAt(in, separation, crowded);
        if (!crowded || separation == 0)
            return plan;
        separation = separation > 0.5 ? separation / 2 : 0.0;
    }
}

} // namespace sl::model
