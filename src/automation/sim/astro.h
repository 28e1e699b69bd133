#pragma once
// Geometry of the simulated mounts: the rotation between horizon and hour-angle coordinates,
// the standard pointing terms of both mount types, and the tangent-plane projection of an
// image. The astronomy of date (sidereal time, precession-nutation, aberration, refraction)
// comes from automation/sky. Azimuth runs from north through east; hour angle is positive to
// the west.
#include "automation/sky/skycoords.h"

namespace sl::automation::sim {

inline constexpr double kPi = sky::kPi;
inline constexpr double kDeg = sky::kDeg;

struct AzAlt {
    double az = 0;   // degrees, 0 to 360
    double alt = 0;  // degrees
};
struct RaDec {
    double ra = 0;   // hours, 0 to 24
    double dec = 0;  // degrees
};
// Hour angle and declination, both in degrees. As mechanical axis angles of a German
// equatorial mount the declination runs past the pole (above 90) while the telescope is on the
// west side of the pier (pointing east); the hour angle is then the sky's minus 180 degrees.
struct HaDec {
    double ha = 0;
    double dec = 0;
};

inline double normalizeDegrees(double deg) { return sky::normalizeDegrees(deg); }
inline double normalizeHours(double h) { return sky::normalizeHours(h); }
double wrap180(double deg);  // -180 to 180

HaDec horizontalToHaDec(const AzAlt& h, double latitude);
AzAlt haDecToHorizontal(const HaDec& e, double latitude);

// Mechanical axis angles of a German equatorial mount <-> the sky's hour angle and declination.
HaDec mechanicalToSky(const HaDec& mech);
HaDec skyToMechanical(const HaDec& sky, bool westSide, bool south);
inline bool isWestSide(const HaDec& mech) { return mech.dec > 90.0 || mech.dec < -90.0; }

// The standard terms of telescope pointing analysis, arcminutes, in the sense
//     sky position = mount position + correction
// (the correction is what a pointing model adds to what the mount reads to get where it points).
struct AltAzTerms {
    double ia = 0, ie = 0, ca = 0, npae = 0, an = 0, aw = 0;
};
struct EquatorialTerms {
    double ih = 0, id = 0, ch = 0, np = 0, ma = 0, me = 0, tf = 0;
    double latitude = 0;  // degrees, for TF
};
// dA = -IA - CA sec E - NPAE tan E - AN sin A tan E - AW cos A tan E
// dE = +IE - AN cos A + AW sin A
AzAlt altAzSky(const AzAlt& mount, const AltAzTerms& t);
// On the mechanical angles (h, d): dh = -IH - CH sec d - NP tan d - MA cos h tan d + ME sin h tan d
//                                        + TF cos phi sin h sec d
//                                   dd = -ID + MA sin h + ME cos h + TF (cos phi cos h sin d - sin phi cos d)
// Returns the sky's hour angle and declination.
HaDec equatorialSky(const HaDec& mech, const EquatorialTerms& t);

// Gnomonic projection about centre: tangent-plane offsets xi (toward east) and eta (toward
// north), in degrees, to the sky position.
RaDec fromTangentPlane(const RaDec& centre, double xiDeg, double etaDeg);

// Angular distance in degrees.
double separation(const RaDec& a, const RaDec& b);

} // namespace sl::automation::sim
