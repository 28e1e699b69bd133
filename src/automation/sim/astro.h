#pragma once
// Spherical astronomy of the simulated observatory: sidereal time, horizon and equatorial
// coordinates, the mount's pointing errors and the tangent-plane projection of an image.
// Coordinates of date, no refraction, precession or aberration: the simulator's sky is exact
// in its own frame, which is all the mapping needs. Azimuth runs from north through east.
#include <QDateTime>

namespace sl::automation::sim {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDeg = kPi / 180.0;

struct AzAlt {
    double az = 0;   // degrees, 0 to 360
    double alt = 0;  // degrees
};
struct RaDec {
    double ra = 0;   // hours, 0 to 24
    double dec = 0;  // degrees
};

double julianDate(const QDateTime& utc);
// Local sidereal time in hours (0 to 24) for an east-positive longitude in degrees.
double localSiderealTime(const QDateTime& utc, double longitude);

double normalizeDegrees(double deg);  // 0 to 360
double normalizeHours(double h);      // 0 to 24

RaDec toEquatorial(const AzAlt& h, double latitude, double lst);
AzAlt toHorizontal(const RaDec& e, double latitude, double lst);

// The classic alt-azimuth pointing terms, arcminutes.
struct PointingErrors {
    double ia = 0, ie = 0, ca = 0, npae = 0, an = 0, aw = 0;
};
// Where the optical axis points on the sky when the mount believes it points at `mount`.
AzAlt truePointing(const AzAlt& mount, const PointingErrors& e);

// Gnomonic projection about centre: tangent-plane offsets xi (toward east) and eta (toward
// north), in degrees, to the sky position.
RaDec fromTangentPlane(const RaDec& centre, double xiDeg, double etaDeg);

// Angular distance in degrees.
double separation(const RaDec& a, const RaDec& b);

} // namespace sl::automation::sim
