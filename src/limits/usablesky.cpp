#include "limits/usablesky.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/numbers.h"

namespace sl {

bool isUsable(const LimitTable& table, const UsableSkyBand& band, double az, double alt)
{
    const int x = band.clearance;
    if (alt < std::max(1.0, band.altMin) || alt > std::min(band.altMax, 89.0 - x))
        return false;
    if (az < std::max(1, x) || az > 359 - x || (az > 179 - x && az < 181 + x))
        return false;
    const double a = num::roundHalfEven(az), b = num::roundHalfEven(alt);
    if (!LimitPoints::isRow(a))
        return false;
    return table.limitPoints[static_cast<int>(a)].altValue() <= b && a >= num::roundHalfEven(table.azLowLimit)
           && a <= num::roundHalfEven(table.azHighLimit);
}

std::vector<UsablePlace> usableSky(const LimitTable& table, const UsableSkyBand& band, double spacing)
{
    std::vector<UsablePlace> places;
    if (!(spacing > 0))
        return places;
    const double lo = std::max(1.0, band.altMin), hi = std::min(band.altMax, 89.0 - band.clearance);
    for (int i = 0;; ++i) {
        const double alt = lo + i * spacing;
        if (alt > hi)
            break;
        const int count = std::max(1, static_cast<int>(std::lround(360.0 * std::cos(alt * std::numbers::pi / 180.0) / spacing)));
        const double step = 360.0 / count;
        for (int j = 0; j < count; ++j) {
            const double az = (j + 0.5) * step;
            if (isUsable(table, band, az, alt))
                places.push_back({az, alt});
        }
    }
    return places;
}

} // namespace sl
