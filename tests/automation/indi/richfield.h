#pragma once
// Where the INDI bench's camera sees many Tycho-2 stars at this hour: for the run test and the
// INDI benchmark, whose images must solve whatever the hour.
#include <QDateTime>
#include <cmath>
#include <vector>

namespace benchsupport {

// Fields rich in Tycho-2 stars (open clusters, the Milky Way), RA in hours and Dec in degrees.
// The run's five positions go round whichever stands highest at the bench's site (40 N, 105 W)
// now: a sparse field may not solve, and the sky under fixed alt/az changes with the hour.
inline void richFieldNow(double& az, double& alt)
{
    constexpr double kDeg = M_PI / 180.0;
    const double fields[][2] = {{3.79, 24.1},  {2.33, 57.1},  {4.45, 15.9},  {5.87, 32.5}, {6.90, 20.6},
                                {8.67, 19.7},  {12.40, 26.0}, {18.60, 38.8}, {20.40, 38.5},
                                {20.80, 44.0}, {21.50, 48.4}, {23.95, 56.7}};
    const double lat = 40.0 * kDeg;
    const double days = QDateTime::currentMSecsSinceEpoch() / 86400000.0 + 2440587.5 - 2451545.0;
    const double lst = std::fmod(18.697374558 + 24.06570982441908 * days - 105.0 / 15.0, 24.0);
    alt = -90;
    for (const auto& f : fields) {
        const double h = (lst - f[0]) * 15.0 * kDeg, d = f[1] * kDeg;
        const double a = std::asin(std::sin(lat) * std::sin(d) + std::cos(lat) * std::cos(d) * std::cos(h)) / kDeg;
        if (a <= alt || a > 82)  // near the zenith the five azimuths would spread the positions
            continue;
        alt = a;
        az = std::atan2(-std::cos(d) * std::sin(h), std::sin(d) * std::cos(lat) - std::cos(d) * std::cos(h) * std::sin(lat)) / kDeg;
        if (az < 0)
            az += 360;
    }
}

struct AzAlt {
    double az, alt;
};

// Five positions close together round that field, so that every image holds its middle (a degree
// away, one image at some hours held too few Tycho-2 stars to solve; 0.3 degrees south of the
// cluster at 5.87 h +32.5, the fifth image failed to solve at 07:25 to 07:35 UTC).
inline std::vector<AzAlt> fivePositionsInARichField()
{
    double az = 150, alt = 60;
    richFieldNow(az, alt);
    const double d[5][2] = {{0, 0}, {0.3, 0}, {0, 0.12}, {-0.3, 0.06}, {0.15, -0.12}};
    std::vector<AzAlt> out;
    for (const auto& o : d)
        out.push_back({std::fmod(az + o[0] + 360.0, 360.0), alt + o[1]});
    return out;
}

} // namespace benchsupport
