#include "automation/sim/astro.h"

#include <algorithm>
#include <cmath>

namespace sl::automation::sim {

double julianDate(const QDateTime& utc)
{
    return static_cast<double>(utc.toMSecsSinceEpoch()) / 86400000.0 + 2440587.5;
}

double normalizeDegrees(double deg)
{
    double d = std::fmod(deg, 360.0);
    if (d < 0)
        d += 360.0;
    return d >= 360.0 ? 0.0 : d;
}

double normalizeHours(double h)
{
    double d = std::fmod(h, 24.0);
    if (d < 0)
        d += 24.0;
    return d >= 24.0 ? 0.0 : d;
}

double localSiderealTime(const QDateTime& utc, double longitude)
{
    // Mean sidereal time at Greenwich (IAU 1982 expression in degrees).
    const double d = julianDate(utc) - 2451545.0;
    const double t = d / 36525.0;
    const double gmst = 280.46061837 + 360.98564736629 * d + 0.000387933 * t * t - t * t * t / 38710000.0;
    return normalizeDegrees(gmst + longitude) / 15.0;
}

RaDec toEquatorial(const AzAlt& h, double latitude, double lst)
{
    const double phi = latitude * kDeg, a = h.az * kDeg, e = h.alt * kDeg;
    const double sinDec = std::sin(phi) * std::sin(e) + std::cos(phi) * std::cos(e) * std::cos(a);
    const double dec = std::asin(std::clamp(sinDec, -1.0, 1.0));
    const double ha = std::atan2(-std::sin(a) * std::cos(e), std::cos(phi) * std::sin(e) - std::sin(phi) * std::cos(e) * std::cos(a));
    return {normalizeHours(lst - ha / kDeg / 15.0), dec / kDeg};
}

AzAlt toHorizontal(const RaDec& q, double latitude, double lst)
{
    const double phi = latitude * kDeg, dec = q.dec * kDeg, ha = (lst - q.ra) * 15.0 * kDeg;
    const double sinAlt = std::sin(phi) * std::sin(dec) + std::cos(phi) * std::cos(dec) * std::cos(ha);
    const double alt = std::asin(std::clamp(sinAlt, -1.0, 1.0));
    const double az = std::atan2(-std::sin(ha) * std::cos(dec), std::cos(phi) * std::sin(dec) - std::sin(phi) * std::cos(dec) * std::cos(ha));
    return {normalizeDegrees(az / kDeg), alt / kDeg};
}

AzAlt truePointing(const AzAlt& m, const PointingErrors& p)
{
    // The terms grow as sec and tan of the altitude; keep them finite at the zenith.
    const double e = std::clamp(m.alt, -89.5, 89.5) * kDeg;
    const double a = m.az * kDeg;
    const double tanE = std::tan(e), secE = 1.0 / std::cos(e);
    const double dAz = p.ia + p.ca * secE + p.npae * tanE + (p.an * std::sin(a) + p.aw * std::cos(a)) * tanE;
    const double dAlt = p.ie + p.an * std::cos(a) - p.aw * std::sin(a);
    return {normalizeDegrees(m.az + dAz / 60.0), m.alt + dAlt / 60.0};
}

RaDec fromTangentPlane(const RaDec& c, double xiDeg, double etaDeg)
{
    const double xi = xiDeg * kDeg, eta = etaDeg * kDeg, d0 = c.dec * kDeg;
    const double denom = std::cos(d0) - eta * std::sin(d0);
    const double ra = c.ra * 15.0 * kDeg + std::atan2(xi, denom);
    const double dec = std::atan2(std::sin(d0) + eta * std::cos(d0), std::hypot(xi, denom));
    return {normalizeHours(ra / kDeg / 15.0), dec / kDeg};
}

double separation(const RaDec& a, const RaDec& b)
{
    const double d1 = a.dec * kDeg, d2 = b.dec * kDeg, dra = (a.ra - b.ra) * 15.0 * kDeg;
    const double x = std::cos(d1) * std::sin(d2) - std::sin(d1) * std::cos(d2) * std::cos(dra);
    const double y = std::cos(d2) * std::sin(dra);
    const double z = std::sin(d1) * std::sin(d2) + std::cos(d1) * std::cos(d2) * std::cos(dra);
    return std::atan2(std::hypot(x, y), z) / kDeg;
}

} // namespace sl::automation::sim
