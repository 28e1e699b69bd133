#pragma once
// The usable sky of the stored settings: the places above the horizon limit line, between the
// lowest and highest altitude, inside the azimuth limits and clear of the meridian by the
// meridian clearance (the band the point generator keeps to), as an even spread of places.
#include <vector>

#include "limits/limittable.h"

namespace sl {

struct UsableSkyBand {
    double altMin = 20;     // the lowest altitude, degrees
    double altMax = 89;     // the highest altitude, degrees
    int clearance = 5;      // the meridian clearance, whole degrees
};

struct UsablePlace {
    double az = 0, alt = 0;
};

// Whether a position is usable: inside the band as the generator clamps it (altitudes 1 to
// 89 - clearance, azimuths from the clearance (at least 1) to 359 - clearance, not within the
// clearance of azimuth 180), and passing the run's horizon test (whole degrees, halves to even:
// not below the line at its row, inside the azimuth limits).
bool isUsable(const LimitTable& table, const UsableSkyBand& band, double az, double alt);

// The usable places on rows of equal altitude `spacing` degrees apart, each row's places
// `spacing` degrees apart on the sky, so that each stands for about the same area.
std::vector<UsablePlace> usableSky(const LimitTable& table, const UsableSkyBand& band, double spacing = 1.5);

} // namespace sl
