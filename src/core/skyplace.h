#pragma once
// The few places of the sky that more than one room computes the same way, on the IAU standard
// routines (ERFA): the refraction of the air (the constants A tan z + B tan^3 z of the site's
// pressure, temperature, humidity and wavelength, applied exactly as ERFA's observed-place
// routines apply them), the apparent sidereal time and the ICRS -> apparent place of date.
// UT1 is taken as UTC. Degrees throughout; right ascension in hours.
#include <QDateTime>

namespace sl::skyplace {

// The air of a site, as the simulator and the INDI backend assume it when nothing better is known.
struct Air {
    double height = 0;         // metres above sea level
    double temperature = 10;   // degrees Celsius
    double humidity = 0.5;     // 0 to 1
    double pressure = -1;      // hPa; negative: the standard atmosphere at the height and temperature
    double wavelength = 0.55;  // micrometres
};

// The pressure used: the given one, else 1013.25 exp(-height / (29.3 T)) hPa.
double airPressure(const Air& air);

// How far the air lifts a place: observed altitude minus true (airless) altitude, degrees, for a
// place at true altitude alt, and for one observed at alt. The two are inverse to far below 0.01".
double refractionOfTrue(double alt, const Air& air);
double refractionOfObserved(double alt, const Air& air);

// Greenwich apparent sidereal time plus the east longitude, degrees 0 to 360.
double apparentSiderealDegrees(const QDateTime& utc, double longitude);

// An ICRS (J2000 catalogue) place to the apparent place of date (true equator and equinox).
void icrsToApparent(double ra, double dec, const QDateTime& utc, double& raOut, double& decOut);

} // namespace sl::skyplace
