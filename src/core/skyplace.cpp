#include "core/skyplace.h"

#include <erfa.h>

#include <algorithm>
#include <cmath>

namespace sl::skyplace {

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

void dates(const QDateTime& utc, double& utc1, double& utc2, double& tt1, double& tt2)
{
    const QDateTime u = utc.toUTC();
    const QDate day = u.date();
    if (eraDtf2d("UTC", day.year(), day.month(), day.day(), u.time().hour(), u.time().minute(),
                 u.time().second() + u.time().msec() / 1000.0, &utc1, &utc2) < 0) {
        utc1 = 2440587.5;
        utc2 = static_cast<double>(u.toMSecsSinceEpoch()) / 86400000.0;
    }
    double tai1 = 0, tai2 = 0;
    if (eraUtctai(utc1, utc2, &tai1, &tai2) < 0 || eraTaitt(tai1, tai2, &tt1, &tt2) != 0) {
        tt1 = utc1;
        tt2 = utc2 + 69.184 / 86400.0;  // outside ERFA's calendar: close to today's value
    }
}

// A context that holds nothing but the refraction at the pole of the sky (latitude 90 degrees):
// there declination is altitude, so ERFA's own observed-place routines give the refraction alone.
eraASTROM poleContext(const Air& air)
{
    eraASTROM a{};
    a.sphi = 1.0;
    a.cphi = 0.0;
    // The constants of the last air asked for (a night's records share theirs).
    thread_local double last[5] = {-1e300, 0, 0, 0, 0}, refa = 0, refb = 0;
    const double now[5] = {air.height, air.temperature, air.humidity, air.pressure, air.wavelength};
    if (!std::equal(now, now + 5, last)) {
        eraRefco(airPressure(air), air.temperature, air.humidity, air.wavelength, &refa, &refb);
        std::copy(now, now + 5, last);
    }
    a.refa = refa;
    a.refb = refb;
    return a;
}

// Precession-nutation, aberration and the equation of the origins change by less than 0.02" in an
// hour: computed once an hour (per thread) and reused, so that a file of thousands of records
// spread over nights costs a few dozen of them.
struct Celestial {
    bool valid = false;
    qint64 bucket = 0;
    eraASTROM astrom{};
    double eo = 0;
};

const Celestial& celestialAt(const QDateTime& utc, double tt1, double tt2)
{
    thread_local Celestial c;
    const qint64 bucket = utc.toMSecsSinceEpoch() / 3600000;
    if (!c.valid || c.bucket != bucket) {
        eraApci13(tt1, tt2, &c.astrom, &c.eo);
        c.valid = true;
        c.bucket = bucket;
    }
    return c;
}

} // namespace

double airPressure(const Air& air)
{
    if (air.pressure >= 0)
        return air.pressure;
    return 1013.25 * std::exp(-air.height / (29.3 * (air.temperature + 273.15)));
}

double refractionOfTrue(double alt, const Air& air)
{
    eraASTROM a = poleContext(air);
    double aob = 0, zob = 0, hob = 0, dob = 0, rob = 0;
    eraAtioq(0.0, alt * kDeg, &a, &aob, &zob, &hob, &dob, &rob);
    return (90.0 - zob / kDeg) - alt;
}

double refractionOfObserved(double alt, const Air& air)
{
    eraASTROM a = poleContext(air);
    double ri = 0, di = 0;
    eraAtoiq("A", 0.0, (90.0 - alt) * kDeg, &a, &ri, &di);
    return alt - di / kDeg;
}

double apparentSiderealDegrees(const QDateTime& utc, double longitude)
{
    // Greenwich apparent sidereal time = Earth rotation angle - equation of the origins.
    double utc1 = 0, utc2 = 0, tt1 = 0, tt2 = 0;
    dates(utc, utc1, utc2, tt1, tt2);
    const double eo = celestialAt(utc, tt1, tt2).eo;
    return eraAnp(eraEra00(utc1, utc2) - eo + longitude * kDeg) / kDeg;
}

void icrsToApparent(double ra, double dec, const QDateTime& utc, double& raOut, double& decOut)
{
    double utc1 = 0, utc2 = 0, tt1 = 0, tt2 = 0;
    dates(utc, utc1, utc2, tt1, tt2);
    const Celestial& c = celestialAt(utc, tt1, tt2);
    eraASTROM astrom = c.astrom;
    double ri = 0, di = 0;
    eraAtciqz(ra * 15.0 * kDeg, dec * kDeg, &astrom, &ri, &di);
    raOut = eraAnp(ri - c.eo) / kDeg / 15.0;
    decOut = di / kDeg;
}

} // namespace sl::skyplace
