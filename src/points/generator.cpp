#include "points/generator.h"

#include <cmath>

#include "core/error.h"
#include "core/journal.h"
#include "core/numbers.h"

namespace sl {
namespace {

// The degrees-to-radians divisor of the grid, with four decimals as the generator has always
// used it (not 180/pi), so that the lists made stay the same.
constexpr double kDegrees = 57.2957;

constexpr err::Code kDivisionByZero{11, "Division by zero"};

const QString kGridContext = QStringLiteral("generic point generation");
const QString kPatchContext = QStringLiteral("initial point generation");

void reportFailure(Env& env, const QString& context, const Error& e)
{
    env.view.messageBox(QStringLiteral("An error occured while trying to generate mapping points: ") + context + kCrLf
                        + kCrLf + QStringLiteral("ERROR #") + QString::number(e.number()) + QStringLiteral(": ")
                        + QString::fromStdString(e.description()) + kCrLf);
}

// The limits after the clamps, in their order.
struct Band {
    double altMin, altMax, azMin, azMax;
};

Band clampBand(Band b, int x)
{
    if (b.altMin < 1)
        b.altMin = 1;
    if (b.altMax > 89 - x)
        b.altMax = 89 - x;
    if (b.azMin < 1)
        b.azMin = 1;
    if (b.azMin < x)
        b.azMin = x;
    if (b.azMax > 359 - x)
        b.azMax = 359 - x;
    return b;
}

// Makes one point: line into row k, listing line, refresh at every 25 degrees, pending.
void makePoint(PointList& list, GeneratorHost& host, int k, double az, double alt, bool patch)
{
    const QString line = makePointLine(k, az, alt);
    if (k < 0 || k >= PointList::kRows)
        err::raise(err::SubscriptOutOfRange);
    list[k].line = line;
    if (patch)
        host.appendListing(line + QStringLiteral(" - initial radius Position #") + QString::number(k) + kCrLf);
    else
        host.appendListing(line + kCrLf);
    const double rounded = std::nearbyint(az);  // halves to even
    if (std::fmod(rounded, 25.0) == 0) {
        host.listingToEnd();
        host.yield();
    }
    list[k].done = false;
}

// One half of the sky (or one part of the patch): rows of equal altitude from altMin up by
// altStep, the even rows (the first is row 0) from `upper` down, the odd rows from `lower` up.
// Calls point(az, alt) for each position in order.
template <typename MakePoint>
void sweepHalf(double lower, double upper, double altMin, double altMax, double altStep, double d, int x,
               MakePoint&& point)
{
    if (altMin <= altMax && !(altStep > 0))  // would never leave the first row's altitude
        err::raise(err::InvalidProcedureCall, "the altitude step is not positive");
    int row = 0;
    for (double alt = altMin; alt <= altMax; alt += altStep) {
        const double azStep = (358 - x) / (d * std::cos(alt / kDegrees));
        const bool upwards = (row % 2) == 1;
        ++row;
        if (upwards) {
            for (double az = lower; az <= upper; az += azStep)
                point(az, alt);
        } else {
            for (double az = upper; az >= lower; az -= azStep)
                point(az, alt);
        }
    }
}

double eastTop(double azMax, int x) { return azMax < 180 ? azMax : 179 - x; }
double westBottom(double azMin, int x) { return azMin > 180 ? azMin : 181 + x; }

} // namespace

int generateInitPoints(Env& env, PointList& list, GeneratorHost& host, const GeneratorOptions& options, int index,
                       double alt, double az)
{
    const int x = options.meridianClearance;
    QString context;  // empty while the radius itself is read
    try {
        const double r = num::toDouble(options.initRadius);
        if (r == 0)
            err::raise(kDivisionByZero);
        const double d = 365 * (1 / r);
        Band patch{alt - r, alt + r, az - r, az + r};

        context = kPatchContext;
        patch = clampBand(patch, x);
        const double altStep = (90 - x) / (d / 4);

        auto point = [&](double pAz, double pAlt) {
            makePoint(list, host, index, pAz, pAlt, true);
            ++index;
        };
        // Always the eastern part first, whatever "East first" says.
        sweepHalf(patch.azMin, eastTop(patch.azMax, x), patch.altMin, patch.altMax, altStep, d, x, point);
        sweepHalf(westBottom(patch.azMin, x), patch.azMax, patch.altMin, patch.altMax, altStep, d, x, point);

        host.listingToEnd();
        host.yield();
    } catch (const Error& e) {
        if (!env.st.trapErrors)
            throw;
        reportFailure(env, context, e);
    }
    return index;
}

int generatePoints(Env& env, PointList& list, GeneratorHost& host, const GeneratorOptions& options,
                   int densityFactor, int altMin, int altMax, int azMin, int azMax)
{
    const int x = options.meridianClearance;
    try {
        const double d = 2.0 * densityFactor;
        const Band band = clampBand(Band{double(altMin), double(altMax), double(azMin), double(azMax)}, x);
        const double altStep = (90 - x) / (d / 4);

        host.clearListing();
        int next = 0;

        auto sweep = [&](bool east) {
            const double lower = east ? band.azMin : westBottom(band.azMin, x);
            const double upper = east ? eastTop(band.azMax, x) : band.azMax;
            sweepHalf(lower, upper, band.altMin, band.altMax, altStep, d, x, [&](double az, double alt) {
                makePoint(list, host, next, az, alt, false);
                ++next;
                // The patch follows the list's first point when that point is eastern.
                if (east && next == 1 && options.initActive)
                    next = generateInitPoints(env, list, host, options, 1, alt, az);
            });
        };
        sweep(options.eastFirst);
        sweep(!options.eastFirst);

        const int n = next;
        host.listingToEnd();
        env.journal.showMsg(QStringLiteral("[using a generated list of points]"));
        host.yield();
        for (int r = n; r <= PointList::kLastVisited; ++r)
            list[r].done = true;
        host.activateLimits();
        fillGoToList(host.goToList(), list, n);
        env.journal.showMsg(QStringLiteral("Using list; ") + QString::number(n) + QStringLiteral(" points."));
        return 1;
    } catch (const Error& e) {
        if (!env.st.trapErrors)
            throw;
        reportFailure(env, kGridContext, e);
        return 0;
    }
}

} // namespace sl
