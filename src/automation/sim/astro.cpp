#include "automation/sim/astro.h"

#include <erfa.h>

#include <algorithm>
#include <cmath>

namespace sl::automation::sim {

namespace {
constexpr double kMaxTan = 89.5;  // the sec and tan terms stay finite at the zenith and the pole
}

double wrap180(double deg)
{
    double d = std::fmod(deg, 360.0);
    if (d >= 180.0)
        d -= 360.0;
    if (d < -180.0)
        d += 360.0;
    return d;
}

HaDec horizontalToHaDec(const AzAlt& h, double latitude)
{
    double ha = 0, dec = 0;
    eraAe2hd(h.az * kDeg, h.alt * kDeg, latitude * kDeg, &ha, &dec);
    return {wrap180(ha / kDeg), dec / kDeg};
}

AzAlt haDecToHorizontal(const HaDec& e, double latitude)
{
    double az = 0, alt = 0;
    eraHd2ae(e.ha * kDeg, e.dec * kDeg, latitude * kDeg, &az, &alt);
    return {normalizeDegrees(az / kDeg), alt / kDeg};
}

HaDec mechanicalToSky(const HaDec& m)
{
    if (m.dec > 90.0)
        return {wrap180(m.ha + 180.0), 180.0 - m.dec};
    if (m.dec < -90.0)
        return {wrap180(m.ha + 180.0), -180.0 - m.dec};
    return {wrap180(m.ha), m.dec};
}

HaDec skyToMechanical(const HaDec& s, bool westSide, bool south)
{
    // The declination axis goes past the pole the polar axis points at: the north one, or the
    // south one south of the equator (past the other, a flip would turn it round most of a turn).
    if (westSide)
        return {wrap180(s.ha - 180.0), south ? -180.0 - s.dec : 180.0 - s.dec};
    return {wrap180(s.ha), s.dec};
}

AzAlt altAzSky(const AzAlt& m, const AltAzTerms& t)
{
    const double e = std::clamp(m.alt, -kMaxTan, kMaxTan) * kDeg, a = m.az * kDeg;
    const double tanE = std::tan(e), secE = 1.0 / std::cos(e);
    const double dA = -t.ia - t.ca * secE - t.npae * tanE - t.an * std::sin(a) * tanE - t.aw * std::cos(a) * tanE;
    const double dE = t.ie - t.an * std::cos(a) + t.aw * std::sin(a);
    return {normalizeDegrees(m.az + dA / 60.0), m.alt + dE / 60.0};
}

HaDec equatorialSky(const HaDec& m, const EquatorialTerms& t)
{
    // tan d and sec d of the mechanical declination change sign past the pole: that is how ID, CH
    // and NP turn round with the pier side while IH, MA and ME (the sky's own geometry) do not.
    double d = m.dec;
    if (std::abs(std::cos(d * kDeg)) < std::cos(kMaxTan * kDeg))
        d = d < 90.0 && d > -90.0 ? std::copysign(kMaxTan, d) : (d > 0 ? 180.0 - kMaxTan : -180.0 + kMaxTan);
    const double h = m.ha * kDeg, dr = d * kDeg;
    const double tanD = std::tan(dr), secD = 1.0 / std::cos(dr);
    const double phi = t.latitude * kDeg;
    const double dH = -t.ih - t.ch * secD - t.np * tanD - t.ma * std::cos(h) * tanD + t.me * std::sin(h) * tanD
                      + t.tf * std::cos(phi) * std::sin(h) * secD;
    const double dD = -t.id + t.ma * std::sin(h) + t.me * std::cos(h)
                      + t.tf * (std::cos(phi) * std::cos(h) * std::sin(dr) - std::sin(phi) * std::cos(dr));
    return mechanicalToSky({m.ha + dH / 60.0, m.dec + dD / 60.0});
}

RaDec fromTangentPlane(const RaDec& c, double xiDeg, double etaDeg)
{
    const double xi = xiDeg * kDeg, eta = etaDeg * kDeg, d0 = c.dec * kDeg;
    const double denom = std::cos(d0) - eta * std::sin(d0);
    const double ra = c.ra * 15.0 * kDeg + std::atan2(xi, denom);
    const double dec = std::atan2(std::sin(d0) + eta * std::cos(d0), std::hypot(xi, denom));
    return {normalizeHours(ra / kDeg / 15.0), dec / kDeg};
}

double separation(const RaDec& a, const RaDec& b) { return sky::separation({a.ra, a.dec}, {b.ra, b.dec}); }

} // namespace sl::automation::sim
