#pragma once
// A mount with known pointing errors, built from the geometry rather than from the fit's own
// formulas: the azimuth axis really tilted (north, west), the polar axis really turned (below the
// pole, east of it), the encoders' zero points really offset. What the mount reads and where its
// images really point become records of the model file, as the engine would write them.
#include <QDateTime>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <vector>

#include "model/modelfile.h"
#include "model/pointingfit.h"

namespace forward {

inline constexpr double kDeg = std::numbers::pi / 180.0;
using Terms = std::map<QString, double>;  // arcseconds
using Vec = std::array<double, 3>;

inline double term(const Terms& t, const char* name)
{
    auto it = t.find(QString::fromLatin1(name));
    return it == t.end() ? 0.0 : it->second / 3600.0;  // degrees
}

// Rotation of v about axis x (0), y (1) or z (2) by angle (degrees), right-handed.
inline Vec rotate(const Vec& v, int axis, double angle)
{
    const double c = std::cos(angle * kDeg), s = std::sin(angle * kDeg);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    Vec r = v;
    r[i] = c * v[i] - s * v[j];
    r[j] = s * v[i] + c * v[j];
    return r;
}

// Horizontal frame: x north, y east, z up.
inline Vec fromAzAlt(double az, double alt)
{
    return {std::cos(alt * kDeg) * std::cos(az * kDeg), std::cos(alt * kDeg) * std::sin(az * kDeg), std::sin(alt * kDeg)};
}
inline void toAzAlt(const Vec& v, double& az, double& alt)
{
    alt = std::asin(std::clamp(v[2], -1.0, 1.0)) / kDeg;
    az = std::atan2(v[1], v[0]) / kDeg;
    if (az < 0)
        az += 360;
}
// Equatorial frame: x towards hour angle 0 on the equator, y towards the east (h = -90), z the pole.
// Also right for declinations past 90 (the other side of the pole).
inline Vec fromHaDec(double ha, double dec)
{
    return {std::cos(dec * kDeg) * std::cos(ha * kDeg), -std::cos(dec * kDeg) * std::sin(ha * kDeg), std::sin(dec * kDeg)};
}
inline void toHaDec(const Vec& v, double& ha, double& dec)
{
    dec = std::asin(std::clamp(v[2], -1.0, 1.0)) / kDeg;
    ha = std::atan2(-v[1], v[0]) / kDeg;
}

// Where an alt-azimuth mount that reads (az, alt) really points.
inline void altazSky(const Terms& t, double az, double alt, double& skyAz, double& skyAlt)
{
    // Encoder zero points, then collimation and axis non-perpendicularity (first order), in the
    // mount's own frame.
    const double e = alt + term(t, "IE");
    const double a = az - term(t, "IA") - term(t, "CA") / std::cos(e * kDeg) - term(t, "NPAE") * std::tan(e * kDeg);
    Vec v = fromAzAlt(a, e);
    // The azimuth axis tilted: its top leans north by AN (about the east axis) and west by AW.
    v = rotate(v, 1, term(t, "AN"));   // rotation about y (east) moving up towards north
    v = rotate(v, 0, term(t, "AW"));   // rotation about x (north) moving up towards west
    toAzAlt(v, skyAz, skyAlt);
}

// Where a German equatorial mount that reads (ha, dec) really points; beyondPole: the telescope
// west of the pier, the axes at h + 180 and 180 - dec.
inline void equatorialSky(const Terms& t, double latitude, double ha, double dec, bool beyondPole, double& skyHa,
                          double& skyDec)
{
    double h = beyondPole ? ha + 180.0 : ha;
    double d = beyondPole ? 180.0 - dec : dec;
    const double phi = latitude * kDeg;
    const double tf = term(t, "TF");
    const double dh = -term(t, "IH") - term(t, "CH") / std::cos(d * kDeg) - term(t, "NP") * std::tan(d * kDeg)
                      + tf * std::cos(phi) * std::sin(h * kDeg) / std::cos(d * kDeg);
    const double dd = -term(t, "ID")
                      + tf * (std::cos(phi) * std::cos(h * kDeg) * std::sin(d * kDeg) - std::sin(phi) * std::cos(d * kDeg));
    Vec v = fromHaDec(h + dh, d + dd);
    // The polar axis turned: below the pole by ME (towards the horizon under the pole, -x), east of
    // it by MA (+y).
    v = rotate(v, 1, -term(t, "ME"));
    v = rotate(v, 0, -term(t, "MA"));
    toHaDec(v, skyHa, skyDec);
}

struct Night {
    double latitude = 40;
    double lst = 100;     // degrees
    double noise = 2;     // arcseconds per axis on the sky
    bool equatorial = false;
    bool writePierSide = true;
    unsigned seed = 7;
    double maxDec = 80;   // a German mount's positions nearer the pole are left out
};

// A grid over the sky: altitudes 20 to 80 degrees, azimuths every 30 degrees (fewer near the
// zenith), as a point list of a night would give.
inline std::vector<std::pair<double, double>> skyGrid()
{
    std::vector<std::pair<double, double>> g;
    for (double alt = 20; alt <= 80.5; alt += 12)
        for (double az = alt > 70 ? 15 : 5; az < 360; az += alt > 70 ? 60 : 30)
            g.emplace_back(az, alt);
    return g;
}

// count positions spread at random over altitudes 20 to 85 degrees.
inline std::vector<std::pair<double, double>> randomSky(int count, unsigned seed = 3)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> az(0, 360), alt(20, 85);
    std::vector<std::pair<double, double>> g;
    for (int i = 0; i < count; ++i)
        g.emplace_back(az(rng), alt(rng));
    return g;
}

inline std::vector<sl::model::ModelRecord> night(const Terms& t, const Night& n,
                                                 const std::vector<std::pair<double, double>>& grid = skyGrid())
{
    std::mt19937 rng(n.seed);
    std::normal_distribution<double> gauss(0.0, n.noise / 3600.0);
    std::vector<sl::model::ModelRecord> out;
    int k = 0;
    for (const auto& [az, alt] : grid) {
        sl::model::ModelRecord r;
        double ha = 0, dec = 0;
        sl::model::horizontalToEquatorial(az, alt, n.latitude, ha, dec);
        if (n.equatorial && std::fabs(dec) > n.maxDec)
            continue;  // a German mount's grid keeps away from the pole
        double skyHa = 0, skyDec = 0;
        bool beyond = false;
        if (n.equatorial) {
            beyond = ha < 0;
            equatorialSky(t, n.latitude, ha, dec, beyond, skyHa, skyDec);
            if (n.writePierSide)
                r.pierSide = beyond ? QStringLiteral("West") : QStringLiteral("East");
        } else {
            double skyAz = 0, skyAlt = 0;
            altazSky(t, az, alt, skyAz, skyAlt);
            sl::model::horizontalToEquatorial(skyAz, skyAlt, n.latitude, skyHa, skyDec);
        }
        const double nx = gauss(rng), ny = gauss(rng);
        skyDec += ny;
        skyHa += nx / std::cos(skyDec * kDeg);
        r.mountAz = az;
        r.mountAlt = alt;
        r.mountRA = std::fmod(n.lst - ha + 720.0, 360.0) / 15.0;
        r.mountDec = dec;
        r.solvedRA = std::fmod(n.lst - skyHa + 720.0, 360.0) / 15.0;
        r.solvedDec = skyDec;
        r.mapNum = QString::number(++k);
        r.mapped = true;
        r.utc = QDateTime(QDate(2024, 1, 15), QTime(3, 0), Qt::UTC).addSecs(60 * k);
        out.push_back(r);
    }
    return out;
}

} // namespace forward
