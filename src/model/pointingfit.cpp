#include "model/pointingfit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/skyplace.h"

namespace sl::model {

double wrap180(double d)
{
    d = std::fmod(d, 360.0);
    if (d > 180)
        d -= 360;
    else if (d <= -180)
        d += 360;
    return d;
}

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

QString arcsec(double v, int decimals = 2) { return QString::number(v, 'f', decimals); }

// The smallest altitude span (degrees) over which TF is told apart from the index terms.
constexpr double kTfAltitudeSpan = 30.0;
// Warnings: two terms correlated beyond this (a night spread over the sky keeps IA and CA of an
// alt-azimuth mount near 0.985), fewer degrees of freedom than this.
constexpr double kDegenerateCorrelation = 0.995;
constexpr int kFewDegrees = 6;
// Degrees of sidereal time (4 minutes a degree) beyond which the image's time and longitude and
// the mount's alt/az reading made after it disagree.
constexpr double kClockDisagreement = 5.0;

} // namespace

QString mountName(Mount m) { return m == Mount::AltAz ? QStringLiteral("altaz") : QStringLiteral("equatorial"); }

MountChoice mountOfRecords(const std::vector<ModelRecord>& records)
{
    MountChoice c;
    qsizetype equatorial = 0, altaz = 0;
    const ModelRecord* last = nullptr;
    for (const ModelRecord& r : records)
        if (!r.mount.isEmpty()) {
            (r.mount == u"equatorial" ? equatorial : altaz) += 1;
            last = &r;
        }
    if (last) {
        c.mount = last->mount == u"equatorial" ? Mount::Equatorial : Mount::AltAz;
        if (equatorial > 0 && altaz > 0)
            c.note = QStringLiteral("The records name two mounts (%1 German equatorial, %2 alt-azimuth): fitted as %3, "
                                    "the mount of the last record that names one.")
                         .arg(equatorial)
                         .arg(altaz)
                         .arg(c.mount == Mount::AltAz ? QStringLiteral("alt-azimuth") : QStringLiteral("German equatorial"));
        return c;
    }
    // A mount that reports a pier side is a German equatorial one.
    const bool anyPier = std::any_of(records.begin(), records.end(), [](const ModelRecord& r) { return !r.pierSide.isEmpty(); });
    c.mount = anyPier ? Mount::Equatorial : Mount::AltAz;
    if (!anyPier && !records.empty())
        c.note = QStringLiteral("No record names its mount or has a pier side: fitted as an alt-azimuth mount "
                                "(--mount equatorial, in the window \"German equatorial\", for an equatorial one that reports neither).");
    return c;
}

double Residual::after() const { return std::hypot(afterX, afterY); }

void equatorialToHorizontal(double ha, double dec, double latitude, double& az, double& alt)
{
    const double phi = latitude * kDeg, d = dec * kDeg, h = ha * kDeg;
    const double sinAlt = std::sin(phi) * std::sin(d) + std::cos(phi) * std::cos(d) * std::cos(h);
    alt = std::asin(std::clamp(sinAlt, -1.0, 1.0)) / kDeg;
    az = std::atan2(-std::sin(h) * std::cos(d), std::cos(phi) * std::sin(d) - std::sin(phi) * std::cos(d) * std::cos(h)) / kDeg;
    if (az < 0)
        az += 360;
}

void horizontalToEquatorial(double az, double alt, double latitude, double& ha, double& dec)
{
    const double phi = latitude * kDeg, a = az * kDeg, e = alt * kDeg;
    const double sinDec = std::sin(phi) * std::sin(e) + std::cos(phi) * std::cos(e) * std::cos(a);
    dec = std::asin(std::clamp(sinDec, -1.0, 1.0)) / kDeg;
    ha = std::atan2(-std::sin(a) * std::cos(e), std::cos(phi) * std::sin(e) - std::sin(phi) * std::cos(e) * std::cos(a)) / kDeg;
}

double localSiderealDegrees(const QDateTime& utc, double longitude)
{
    // Mean sidereal time at Greenwich (IAU 1982), degrees.
    const double d = static_cast<double>(utc.toMSecsSinceEpoch()) / 86400000.0 + 2440587.5 - 2451545.0;
    const double t = d / 36525.0;
    const double gmst = 280.46061837 + 360.98564736629 * d + 0.000387933 * t * t - t * t * t / 38710000.0;
    double lst = std::fmod(gmst + longitude, 360.0);
    return lst < 0 ? lst + 360 : lst;
}

void j2000ToApparent(double ra, double dec, const QDateTime& utc, double& raOut, double& decOut)
{
    skyplace::icrsToApparent(ra, dec, utc, raOut, decOut);
}

namespace {

// The air of a record's site: its height (sea level when unknown) at the inputs' temperature, the
// humidity and wavelength the simulator and the INDI backend assume.
skyplace::Air airOf(const ModelRecord& r, const SiteInputs& site)
{
    skyplace::Air air;
    air.height = r.siteElevation.value_or(0.0);
    air.temperature = site.temperatureC;
    return air;
}

} // namespace

Prepared prepare(const std::vector<ModelRecord>& records, const SiteInputs& site)
{
    Prepared out;
    // The mount's altitude without the atmosphere's lift, for turning it into hour angle and
    // declination.
    auto trueAlt = [&site](const ModelRecord& r) {
        const double alt = *r.mountAlt;
        return site.refraction ? alt - skyplace::refractionOfObserved(alt, airOf(r, site)) : alt;
    };
    // Latitude from the mount's own pairs: sin d = sin phi sin E + cos phi cos E cos A holds for
    // every pair; least squares for (sin phi, cos phi).
    double s11 = 0, s12 = 0, s22 = 0, b1 = 0, b2 = 0;
    int pairs = 0;
    for (const ModelRecord& r : records) {
        if (!r.mountAz || !r.mountAlt)
            continue;
        const double alt = trueAlt(r);
        const double u = std::sin(alt * kDeg), v = std::cos(alt * kDeg) * std::cos(*r.mountAz * kDeg);
        const double y = std::sin(r.mountDec * kDeg);
        s11 += u * u;
        s12 += u * v;
        s22 += v * v;
        b1 += u * y;
        b2 += v * y;
        ++pairs;
    }
    std::optional<double> latitude;
    const double det = s11 * s22 - s12 * s12;
    if (pairs >= 2 && det > 1e-9 * std::max(1.0, s11 * s22)) {
        const double sp = (b1 * s22 - b2 * s12) / det, cp = (s11 * b2 - s12 * b1) / det;
        const double phi = std::atan2(sp, cp) / kDeg;
        // The pairs must agree with it (a mount that reports them from one site does).
        double worst = 0;
        for (const ModelRecord& r : records)
            if (r.mountAz && r.mountAlt) {
                double ha = 0, dec = 0;
                horizontalToEquatorial(*r.mountAz, trueAlt(r), phi, ha, dec);
                worst = std::max(worst, std::fabs(dec - r.mountDec));
            }
        if (worst < 0.05 && std::fabs(std::hypot(sp, cp) - 1) < 0.01) {
            latitude = phi;
            out.latitudeSource = QStringLiteral("mount");
        }
    }
    if (!latitude) {
        for (const ModelRecord& r : records)
            if (r.siteLatitude) {
                latitude = r.siteLatitude;
                out.latitudeSource = QStringLiteral("image");
                break;
            }
    }
    if (!latitude && site.latitude) {
        latitude = site.latitude;
        out.latitudeSource = QStringLiteral("setting");
    }
    if (!latitude && records.empty())
        return out;  // nothing to fit; the fit says how many positions it needs
    if (!latitude) {
        out.error = QStringLiteral(
            "The site latitude is unknown: the records hold neither the mount's alt/az with its RA/Dec nor the site; "
            "give the latitude (--latitude).");
        return out;
    }
    out.latitude = *latitude;

    int disagreeing = 0;
    // Each record at the instant of its image (the start of the exposure, its utc): the solved
    // place belongs to it, and so do the mount's RA/Dec, which stay put while the mount tracks.
    // The mount's alt/az were read later (after the solution) and move with the sky: they give
    // the sidereal time only when the record has no time or no longitude.
    for (int i = 0; i < static_cast<int>(records.size()); ++i) {
        const ModelRecord& r = records[i];
        const skyplace::Air air = airOf(r, site);
        Observation o;
        o.record = i;
        double solvedRA = r.solvedRA, solvedDec = r.solvedDec;
        if (site.solvedJ2000) {
            if (!r.utc.isValid()) {
                ++out.skipped;
                out.leftOut.push_back({i, QStringLiteral("no time, needed to carry the solved J2000 place to the place of date")});
                continue;
            }
            j2000ToApparent(r.solvedRA, r.solvedDec, r.utc, solvedRA, solvedDec);
        }
        const std::optional<double> lon = r.siteLongitude ? r.siteLongitude : site.longitude;
        const bool pair = r.mountAz && r.mountAlt;
        double lst = 0;  // degrees
        bool atImage = false;
        std::optional<double> pairLst;  // the mount's own pair gives its sidereal time, at the reading
        if (pair) {
            double ha = 0, dec = 0;
            horizontalToEquatorial(*r.mountAz, trueAlt(r), out.latitude, ha, dec);
            pairLst = r.mountRA * 15.0 + ha;
        }
        if (r.utc.isValid() && lon) {
            lst = skyplace::apparentSiderealDegrees(r.utc, *lon);
            atImage = true;
            // The reading comes a little after the image; a clock or a longitude that is wrong
            // (a sign turned round) shows as a sidereal time far from the mount's own.
            if (pairLst && std::fabs(wrap180(*pairLst - lst)) > kClockDisagreement) {
                ++disagreeing;
                lst = *pairLst;
                atImage = false;
            }
        } else if (pairLst) {
            lst = *pairLst;
        } else {
            ++out.skipped;
            out.leftOut.push_back({i, r.utc.isValid() ? QStringLiteral("no site longitude and no mount alt/az to place it on the sky")
                                                      : QStringLiteral("no time and no mount alt/az to place it on the sky")});
            continue;
        }
        o.ha = wrap180(lst - r.mountRA * 15.0);
        o.dec = r.mountDec;
        o.skyHa = o.ha + wrap180((lst - solvedRA * 15.0) - o.ha);
        o.skyDec = solvedDec;
        if (pair && !atImage) {
            o.az = *r.mountAz;
            o.alt = *r.mountAlt;
        } else {
            equatorialToHorizontal(o.ha, o.dec, out.latitude, o.az, o.alt);
            if (site.refraction)
                o.alt += skyplace::refractionOfTrue(o.alt, air);
        }
        equatorialToHorizontal(o.skyHa, o.skyDec, out.latitude, o.skyAz, o.skyAlt);
        if (site.refraction) {
            // The solved place as it is seen, to meet the mount's observed alt/az.
            o.skyAlt += skyplace::refractionOfTrue(o.skyAlt, air);
            // The mount's axes turn in the sky as it is seen: an equatorial mount's hour angle and
            // declination, and its terms, belong to the observed (lifted) places of both the
            // mount and the image.
            double ha = 0, dec = 0;
            horizontalToEquatorial(o.az, o.alt, out.latitude, ha, dec);
            o.ha = ha;
            o.dec = dec;
            horizontalToEquatorial(o.skyAz, o.skyAlt, out.latitude, ha, dec);
            o.skyHa = o.ha + wrap180(ha - o.ha);
            o.skyDec = dec;
        }
        o.lst = lst;
        if (r.pierSide.isEmpty()) {
            o.beyondPole = o.ha < 0;  // a German mount looks east from the west side of its pier
            o.pierGuessed = true;
        } else {
            o.beyondPole = r.pierSide == u"West";
        }
        out.observations.push_back(o);
    }
    if (disagreeing > 0)
        out.notes << QStringLiteral("For %1 records the image's time and site longitude give a sidereal time more than "
                                    "%2 degrees from the mount's own (its alt/az with its RA/Dec): their clock or "
                                    "longitude is taken as wrong and the mount's sidereal time used.")
                         .arg(disagreeing)
                         .arg(kClockDisagreement);
    if (out.observations.empty() && out.skipped > 0)
        out.error = QStringLiteral(
            "No record can be placed on the sky: every one lacks what it needs (its time for the solved J2000 place; "
            "without the mount's alt/az, its time and the site longitude, --longitude).");
    return out;
}

std::vector<QString> termNames(Mount mount, const std::vector<Observation>& obs, const FitOptions& options)
{
    if (mount == Mount::AltAz)
        return {QStringLiteral("IA"), QStringLiteral("IE"), QStringLiteral("CA"), QStringLiteral("NPAE"),
                QStringLiteral("AN"), QStringLiteral("AW")};
    std::vector<QString> t{QStringLiteral("IH"), QStringLiteral("ID"), QStringLiteral("CH"),
                           QStringLiteral("NP"), QStringLiteral("MA"), QStringLiteral("ME")};
    if (options.allowTF && static_cast<int>(obs.size()) >= minimumPositions(7) && !obs.empty()) {
        const auto [lo, hi] = std::minmax_element(obs.begin(), obs.end(),
                                                  [](const Observation& a, const Observation& b) { return a.alt < b.alt; });
        if (hi->alt - lo->alt >= kTfAltitudeSpan)
            t.push_back(QStringLiteral("TF"));
    }
    return t;
}

int minimumPositions(int termCount) { return termCount / 2 + 1; }

Partials termPartials(const QString& term, const Observation& o, double latitude)
{
    if (term.size() <= 2 && (term == u"IH" || term == u"ID" || term == u"CH" || term == u"NP" || term == u"MA" ||
                             term == u"ME" || term == u"TF")) {
        // Mechanical coordinates: beyond the pole, h + 180 and 180 - d.
        const double h = (o.beyondPole ? o.ha + 180.0 : o.ha) * kDeg;
        const double d = (o.beyondPole ? 180.0 - o.dec : o.dec) * kDeg;
        const double cd = std::cos(d);
        const double secD = 1.0 / (std::fabs(cd) < 1e-9 ? std::copysign(1e-9, cd) : cd);
        const double tanD = std::sin(d) * secD;
        if (term == u"IH")
            return {-1, 0};
        if (term == u"ID")
            return {0, -1};
        if (term == u"CH")
            return {-secD, 0};
        if (term == u"NP")
            return {-tanD, 0};
        if (term == u"MA")
            return {-std::cos(h) * tanD, std::sin(h)};
        if (term == u"ME")
            return {std::sin(h) * tanD, std::cos(h)};
        const double phi = latitude * kDeg;  // TF
        return {std::cos(phi) * std::sin(h) * secD,
                std::cos(phi) * std::cos(h) * std::sin(d) - std::sin(phi) * cd};
    }
    const double a = o.az * kDeg;
    const double e = std::clamp(o.alt, -89.9, 89.9) * kDeg;
    const double tanE = std::tan(e), secE = 1.0 / std::cos(e);
    if (term == u"IA")
        return {-1, 0};
    if (term == u"IE")
        return {0, 1};
    if (term == u"CA")
        return {-secE, 0};
    if (term == u"NPAE")
        return {-tanE, 0};
    if (term == u"AN")
        return {-std::sin(a) * tanE, -std::cos(a)};
    if (term == u"AW")
        return {-std::cos(a) * tanE, std::sin(a)};
    return {0, 0};
}

int invertSymmetric(const TermMatrix& n, int m, TermMatrix& inv)
{
    double scale[kMaxFitTerms]{};
    TermMatrix a{};
    for (int i = 0; i < m; ++i)
        scale[i] = n[i][i] > 0 ? 1.0 / std::sqrt(n[i][i]) : 0.0;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            a[i][j] = n[i][j] * scale[i] * scale[j];
            inv[i][j] = i == j ? 1.0 : 0.0;
        }
    for (int c = 0; c < m; ++c) {
        int piv = c;
        for (int r = c + 1; r < m; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[piv][c]))
                piv = r;
        if (scale[c] == 0 || std::fabs(a[piv][c]) < 1e-10)
            return c;
        std::swap(a[c], a[piv]);
        std::swap(inv[c], inv[piv]);
        const double d = a[c][c];
        for (int j = 0; j < m; ++j) {
            a[c][j] /= d;
            inv[c][j] /= d;
        }
        for (int r = 0; r < m; ++r) {
            if (r == c || a[r][c] == 0)
                continue;
            const double f = a[r][c];
            for (int j = 0; j < m; ++j) {
                a[r][j] -= f * a[c][j];
                inv[r][j] -= f * inv[c][j];
            }
        }
    }
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            inv[i][j] *= scale[i] * scale[j];
    return -1;
}

FitResult fit(const std::vector<Observation>& obs, double latitude, const FitOptions& options)
{
    FitResult res;
    res.mount = options.mount;
    res.latitude = latitude;
    const std::vector<QString> names = termNames(options.mount, obs, options);
    const int m = static_cast<int>(names.size());
    const int n = static_cast<int>(obs.size());
    res.count = n;
    if (n < minimumPositions(m)) {
        QStringList list;
        for (const QString& t : names)
            list << t;
        res.message = QStringLiteral("Too few positions for a pointing model: the %1 terms (%2) need at least %3 "
                                     "solved positions, %4 given.")
                          .arg(m)
                          .arg(list.join(QStringLiteral(", ")))
                          .arg(minimumPositions(m))
                          .arg(n);
        return res;
    }
    const bool eq = options.mount == Mount::Equatorial;

    // Per observation: the two weighted rows and their measured values (arcseconds).
    struct Rows {
        double w = 1;       // weight of the first row (cos E, or cos d in the mechanical frame)
        double r1 = 0, r2 = 0;  // residuals in the mechanical frame: first axis (not weighted), second axis
        double p1[8]{}, p2[8]{};
    };
    std::vector<Rows> rows(n);
    TermMatrix N{};
    double b[8]{};
    for (int k = 0; k < n; ++k) {
        const Observation& o = obs[k];
        Rows& row = rows[k];
        if (eq) {
            row.r1 = wrap180(o.skyHa - o.ha) * 3600.0;
            row.r2 = (o.skyDec - o.dec) * 3600.0 * (o.beyondPole ? -1.0 : 1.0);
            row.w = std::cos(o.dec * kDeg);
        } else {
            row.r1 = wrap180(o.skyAz - o.az) * 3600.0;
            row.r2 = (o.skyAlt - o.alt) * 3600.0;
            row.w = std::cos(std::clamp(o.alt, -89.9, 89.9) * kDeg);
        }
        for (int j = 0; j < m; ++j) {
            const Partials p = termPartials(names[j], o, latitude);
            row.p1[j] = p.first;
            row.p2[j] = p.second;
        }
        const double y1 = row.w * row.r1, y2 = row.r2;
        for (int i = 0; i < m; ++i) {
            const double a1 = row.w * row.p1[i], a2 = row.p2[i];
            b[i] += a1 * y1 + a2 * y2;
            for (int j = 0; j <= i; ++j)
                N[i][j] += a1 * row.w * row.p1[j] + a2 * row.p2[j];
        }
    }
    for (int i = 0; i < m; ++i)
        for (int j = i + 1; j < m; ++j)
            N[i][j] = N[j][i];
    // The RMS before the fit needs no fit: it is said also when the terms cannot be separated.
    double sumBefore = 0;
    for (const Rows& row : rows)
        sumBefore += row.w * row.r1 * row.w * row.r1 + row.r2 * row.r2;
    res.rmsBefore = std::sqrt(sumBefore / n);

    TermMatrix inv{};
    if (const int c = invertSymmetric(N, m, inv); c >= 0) {
        res.message = QStringLiteral("The positions do not tell the terms apart (%1 cannot be separated from the "
                                     "others): spread them over more of the sky.")
                          .arg(names[c]);
        return res;
    }
    double x[8]{};
    for (int i = 0; i < m; ++i) {
        double s = 0;
        for (int j = 0; j < m; ++j)
            s += inv[i][j] * b[j];
        x[i] = s;
    }

    // Residuals after the fit, on the sky and on the chart.
    double sumAfter = 0;
    res.residuals.resize(n);
    for (int k = 0; k < n; ++k) {
        const Observation& o = obs[k];
        const Rows& row = rows[k];
        double m1 = 0, m2 = 0;
        for (int j = 0; j < m; ++j) {
            m1 += x[j] * row.p1[j];
            m2 += x[j] * row.p2[j];
        }
        Residual& rr = res.residuals[k];
        rr.record = k;
        rr.az = o.az;
        rr.alt = o.alt;
        const double flip = eq && o.beyondPole ? -1.0 : 1.0;  // second axis back to the sky's sense
        rr.beforeX = row.w * row.r1;
        rr.beforeY = row.r2 * flip;
        rr.afterX = row.w * (row.r1 - m1);
        rr.afterY = (row.r2 - m2) * flip;
        sumAfter += rr.afterX * rr.afterX + rr.afterY * rr.afterY;

        const double cosE = std::cos(std::clamp(o.alt, -89.9, 89.9) * kDeg);
        rr.chartBeforeX = wrap180(o.skyAz - o.az) * 3600.0 * cosE;
        rr.chartBeforeY = (o.skyAlt - o.alt) * 3600.0;
        if (!eq) {
            rr.chartAfterX = rr.afterX;
            rr.chartAfterY = rr.afterY;
        } else {
            // The sky-frame vector (west along h cos d, north along d) turned into azimuth and
            // altitude by a small step from the mount's position.
            const double len = std::hypot(rr.afterX, rr.afterY);
            if (len > 0) {
                const double k1 = 0.36 / len;  // a step of 0.0001 degrees
                const double cd = std::max(1e-6, std::cos(o.dec * kDeg));
                double az0 = 0, alt0 = 0, az1 = 0, alt1 = 0;
                equatorialToHorizontal(o.ha, o.dec, latitude, az0, alt0);
                equatorialToHorizontal(o.ha + k1 * rr.afterX / cd / 3600.0, o.dec + k1 * rr.afterY / 3600.0, latitude, az1, alt1);
                rr.chartAfterX = wrap180(az1 - az0) * std::cos(alt0 * kDeg) * 3600.0 / k1;
                rr.chartAfterY = (alt1 - alt0) * 3600.0 / k1;
            }
        }
    }
    res.rmsAfter = std::sqrt(sumAfter / n);
    const double dof = 2.0 * n - m;
    res.dof = 2 * n - m;
    res.skyRms = std::sqrt(sumAfter / (dof / 2.0));
    const double sigma2 = sumAfter / dof;  // per coordinate
    for (int j = 0; j < m; ++j)
        res.terms.push_back({names[j], x[j], std::sqrt(std::max(0.0, sigma2 * inv[j][j]))});
    // Terms the positions can hardly tell apart: the correlation of two fitted terms (from the
    // inverse normal matrix) near +-1.
    for (int i = 0; i < m; ++i)
        for (int j = i + 1; j < m; ++j) {
            const double c = inv[i][j] / std::sqrt(std::max(1e-300, inv[i][i] * inv[j][j]));
            if (std::fabs(c) > kDegenerateCorrelation)
                res.warnings << QStringLiteral("The positions can hardly tell %1 from %2 (correlation %3): both values are "
                                               "uncertain; spread the positions over more of the sky.")
                                    .arg(names[i], names[j], QString::number(c, 'f', 3));
        }
    if (dof < kFewDegrees)
        res.warnings << QStringLiteral("Only %1 degrees of freedom (%2 positions give %3 equations for %4 terms): the "
                                       "uncertainties are poorly known; add positions.")
                            .arg(static_cast<int>(dof))
                            .arg(n)
                            .arg(2 * n)
                            .arg(m);
    for (int k = 0; k < n; ++k)
        if (res.skyRms > 0 && res.residuals[k].after() > 3.0 * res.skyRms) {
            res.residuals[k].outlier = true;
            res.outliers.push_back(k);
        }
    res.ok = true;
    return res;
}

double studentT95(int dof)
{
    // The table to 30 degrees of freedom, then the Cornish-Fisher expansion about the normal
    // quantile (within 0.0005 from 30 on).
    static constexpr double kTable[] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
                                        2.201,  2.179, 2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086,
                                        2.080,  2.074, 2.069, 2.064, 2.060, 2.056, 2.052, 2.048, 2.045, 2.042};
    if (dof < 1)
        return std::numeric_limits<double>::infinity();
    if (dof <= 30)
        return kTable[dof - 1];
    const double z = 1.959964, v = dof, z3 = z * z * z, z5 = z3 * z * z, z7 = z5 * z * z;
    return z + (z3 + z) / (4 * v) + (5 * z5 + 16 * z3 + 3 * z) / (96 * v * v)
           + (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * v * v * v);
}

Knowledge termsKnown(const FitResult& fit, double limit)
{
    Knowledge k;
    if (!fit.ok || fit.terms.empty() || fit.dof < 1)
        return k;
    k.factor = studentT95(fit.dof);
    for (const TermValue& t : fit.terms) {
        if (!std::isfinite(t.sigma))
            return k;
        k.worstSigma = std::max(k.worstSigma, t.sigma);
    }
    k.known = fit.count >= static_cast<int>(fit.terms.size()) && k.worstSigma * k.factor <= limit;
    return k;
}

PolarAlignment polarAlignment(const FitResult& fit)
{
    PolarAlignment a;
    if (!fit.ok)
        return a;
    auto term = [&fit](const char* name) -> const TermValue* {
        for (const TermValue& t : fit.terms)
            if (t.name == QLatin1String(name))
                return &t;
        return nullptr;
    };
    auto arcmin = [](double v) { return QString::number(v, 'f', v < 0.1 ? 3 : v < 10 ? 2 : 1); };
    auto step = [&](const QString& knob, const QString& move, double value, double sigma, const QString& text) {
        AlignmentStep s;
        s.knob = knob;
        s.move = move;
        s.arcmin = value;
        s.sigma = sigma;
        s.withinNoise = value < 2 * sigma;
        s.text = s.withinNoise ? QStringLiteral("%1: %2' +- %3', within the noise: leave it.")
                                     .arg(knob == u"altitude" ? QStringLiteral("Altitude knob")
                                          : knob == u"azimuth" ? QStringLiteral("Azimuth knob")
                                                               : QStringLiteral("Base"))
                                     .arg(arcmin(value), arcmin(sigma))
                               : text;
        a.steps.push_back(s);
    };
    if (fit.mount == Mount::Equatorial) {
        const TermValue* ma = term("MA");
        const TermValue* me = term("ME");
        if (!ma || !me)
            return a;
        a.available = true;
        const bool north = fit.latitude >= 0;
        const double maM = ma->value / 60, meM = me->value / 60, smaM = ma->sigma / 60, smeM = me->sigma / 60;
        a.errorArcmin = std::hypot(maM, meM);
        a.errorSigma = a.errorArcmin > 0 ? std::hypot(maM * smaM, meM * smeM) / a.errorArcmin : std::hypot(smaM, smeM);
        a.summary = QStringLiteral("Polar axis %1' +- %2' off the %3 pole (from MA and ME):")
                        .arg(arcmin(a.errorArcmin), arcmin(a.errorSigma), north ? QStringLiteral("north") : QStringLiteral("south"));
        // North, +ME: the axis below the pole, raise it; south, +ME: its south end above the
        // south pole, lower it.
        const bool raise = (meM > 0) == north;
        step(QStringLiteral("altitude"), raise ? QStringLiteral("raise") : QStringLiteral("lower"), std::fabs(meM), smeM,
             QStringLiteral("%1 the polar axis by %2' +- %3' (altitude knob).")
                 .arg(raise ? QStringLiteral("Raise") : QStringLiteral("Lower"), arcmin(std::fabs(meM)), arcmin(smeM)));
        // The azimuth knob turns the axis about the vertical: a turn of A moves the pole by
        // A cos(latitude) on the sky. North, +MA: the pole east of north, move it west; south,
        // +MA: its south end west of south, move it east.
        const double cosLat = std::max(0.05, std::cos(fit.latitude * kDeg));
        const bool west = (maM > 0) == north;
        const double turn = std::fabs(maM) / cosLat, sturn = smaM / cosLat;
        step(QStringLiteral("azimuth"), west ? QStringLiteral("west") : QStringLiteral("east"), turn, sturn,
             QStringLiteral("Move the polar axis %1' +- %2' %3 (azimuth knob: MA / cos latitude).")
                 .arg(arcmin(turn), arcmin(sturn), west ? QStringLiteral("west") : QStringLiteral("east")));
        return a;
    }
    const TermValue* an = term("AN");
    const TermValue* aw = term("AW");
    if (!an || !aw)
        return a;
    a.available = true;
    // The top of the azimuth axis leans north by AN and west by AW: the base is low on that side.
    const double tilt = std::hypot(an->value, aw->value);
    const double sigma = tilt > 0 ? std::hypot(an->value * an->sigma, aw->value * aw->sigma) / tilt : std::hypot(an->sigma, aw->sigma);
    double az = std::atan2(-aw->value, an->value) / kDeg;
    if (az < 0)
        az += 360;
    a.lowAzimuth = az;
    a.errorArcmin = tilt / 60;
    a.errorSigma = sigma / 60;
    a.summary = QStringLiteral("Azimuth axis tilted %1\" +- %2\" (from AN and AW):").arg(QString::number(tilt, 'f', 1), QString::number(sigma, 'f', 1));
    step(QStringLiteral("base"), QString::number(az, 'f', 0), tilt / 60, sigma / 60,
         QStringLiteral("The base leans %1\" +- %2\" toward azimuth %3 degrees: raise that side.")
             .arg(QString::number(tilt, 'f', 1), QString::number(sigma, 'f', 1), QString::number(az, 'f', 0)));
    return a;
}

FitResult fitRecords(const std::vector<ModelRecord>& records, const FitOptions& options, const SiteInputs& site)
{
    // The records excluded by their lines stay out of everything (the latitude too).
    std::vector<ModelRecord> kept;
    std::vector<int> keptIndex;  // into records
    std::vector<int> excluded;
    for (int i = 0; i < static_cast<int>(records.size()); ++i) {
        const bool out = records[i].line > 0 && std::find(options.excludeLines.begin(), options.excludeLines.end(),
                                                          records[i].line) != options.excludeLines.end();
        if (out) {
            excluded.push_back(i);
        } else {
            kept.push_back(records[i]);
            keptIndex.push_back(i);
        }
    }
    auto finish = [&](FitResult r, const Prepared* p, const std::vector<int>& clipped) {
        for (int i : excluded) {
            r.excluded.push_back(i);
            r.leftOut.push_back({i, QStringLiteral("excluded")});
        }
        if (p)
            for (const LeftOut& l : p->leftOut)
                r.leftOut.push_back({keptIndex[l.record], l.reason});
        for (int c : clipped) {
            r.clipped.push_back(c);
            r.leftOut.push_back({c, QStringLiteral("clipped (beyond %1 sky RMS)").arg(options.clipSigma)});
        }
        std::sort(r.leftOut.begin(), r.leftOut.end(), [](const LeftOut& a, const LeftOut& b) { return a.record < b.record; });
        return r;
    };

    // Too few records for the terms: say so before anything else.
    const int needed = minimumPositions(static_cast<int>(termNames(options.mount, {}, options).size()));
    if (static_cast<int>(kept.size()) < needed) {
        FitResult r = fit(std::vector<Observation>(kept.size()), 0, options);
        // Said of the night the records are: one run, else the records as given.
        const QStringList runs = runsOf(kept);
        const QString whose = runs.size() == 1 && !runs.front().isEmpty()
                                  ? QStringLiteral("run %1 has %2").arg(runs.front()).arg(kept.size())
                                  : QStringLiteral("the records fitted are %1").arg(kept.size());
        r.message.replace(QStringLiteral("%1 given.").arg(kept.size()), whose + u'.');
        if (!excluded.empty())
            r.message += QStringLiteral(" (%1 more excluded)").arg(excluded.size());
        return finish(r, nullptr, {});
    }
    const Prepared p = prepare(kept, site);
    if (!p.error.isEmpty()) {
        FitResult r;
        r.mount = options.mount;
        r.message = p.error;
        return finish(r, &p, {});
    }
    std::vector<Observation> obs = p.observations;
    for (Observation& o : obs)
        o.record = keptIndex[o.record];
    std::vector<int> clipped;
    FitResult r = fit(obs, p.latitude, options);
    r.latitudeSource = p.latitudeSource;
    r.warnings += p.notes;
    while (r.ok && options.clipSigma > 0) {
        int worst = -1;
        for (int k = 0; k < static_cast<int>(r.residuals.size()); ++k)
            if (r.residuals[k].after() > options.clipSigma * r.skyRms
                && (worst < 0 || r.residuals[k].after() > r.residuals[worst].after()))
                worst = k;
        if (worst < 0)
            break;
        std::vector<Observation> fewer = obs;
        fewer.erase(fewer.begin() + worst);
        FitResult again = fit(fewer, p.latitude, options);
        if (!again.ok) {
            r.warnings << QStringLiteral("Clipping stopped: with one more record left out the fit would refuse (%1)")
                              .arg(again.message);
            break;
        }
        clipped.push_back(obs[worst].record);
        obs = std::move(fewer);
        r = std::move(again);
        r.latitudeSource = p.latitudeSource;
        r.warnings += p.notes;
    }
    // Observations keep their records' indices for the report.
    for (int k = 0; k < static_cast<int>(r.residuals.size()) && k < static_cast<int>(obs.size()); ++k)
        r.residuals[k].record = obs[k].record;
    for (int& k : r.outliers)
        k = obs[k].record;
    if (r.ok && options.mount == Mount::Equatorial) {
        const auto guessed = std::count_if(obs.begin(), obs.end(), [](const Observation& o) { return o.pierGuessed; });
        if (guessed > 0)
            r.warnings << QStringLiteral("%1 of %2 positions have no pier side: each is taken as the telescope west of "
                                         "the pier (looking east) where the mount's hour angle is negative, east of it "
                                         "otherwise; wrong where the mount flips away from the meridian.")
                              .arg(guessed)
                              .arg(obs.size());
    }
    return finish(r, &p, clipped);
}

QString recordName(int record, const std::vector<ModelRecord>* records)
{
    if (!records || record < 0 || record >= static_cast<int>(records->size()))
        return QStringLiteral("position %1").arg(record + 1);
    const ModelRecord& r = (*records)[record];
    QString s = r.line > 0 ? QStringLiteral("line %1").arg(r.line) : QStringLiteral("record %1").arg(record + 1);
    QStringList more;
    if (!r.mapNum.isEmpty())
        more << QStringLiteral("point %1").arg(r.mapNum);
    if (!r.imgNumber.isEmpty())
        more << QStringLiteral("image %1").arg(r.imgNumber);
    if (r.utc.isValid())
        more << r.utc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!more.isEmpty())
        s += QStringLiteral(" (") + more.join(QStringLiteral(", ")) + u')';
    return s;
}

namespace {

QJsonObject recordJson(int record, const std::vector<ModelRecord>* records)
{
    QJsonObject x{{QStringLiteral("record"), record + 1}};
    if (records && record >= 0 && record < static_cast<int>(records->size())) {
        const ModelRecord& r = (*records)[record];
        if (r.line > 0)
            x.insert(QStringLiteral("line"), r.line);
        if (!r.mapNum.isEmpty())
            x.insert(QStringLiteral("mapNum"), r.mapNum);
        if (!r.imgNumber.isEmpty())
            x.insert(QStringLiteral("imgNumber"), r.imgNumber);
        if (r.utc.isValid())
            x.insert(QStringLiteral("utc"), r.utc.toUTC().toString(Qt::ISODateWithMs));
    }
    return x;
}

} // namespace

QString reportText(const FitResult& r, const std::vector<ModelRecord>* records)
{
    QString t;
    if (!r.ok) {
        t = r.message + u'\n';
    } else {
        t += QStringLiteral("Pointing model, %1 mount: %2 positions, site latitude %3 degrees\n")
                 .arg(r.mount == Mount::AltAz ? QStringLiteral("alt-azimuth") : QStringLiteral("German equatorial"))
                 .arg(r.count)
                 .arg(QString::number(r.latitude, 'f', 3));
        t += QStringLiteral("\n  term        value      sigma   (arcseconds)\n");
        for (const TermValue& v : r.terms)
            t += QStringLiteral("  %1 %2 %3\n").arg(v.name, -6).arg(arcsec(v.value), 12).arg(arcsec(v.sigma), 10);
        t += QStringLiteral("\n  RMS before the fit  %1\"\n  RMS after the fit   %2\"\n  sky RMS             %3\"\n")
                 .arg(arcsec(r.rmsBefore), 9)
                 .arg(arcsec(r.rmsAfter), 9)
                 .arg(arcsec(r.skyRms), 9);
        if (const PolarAlignment pa = polarAlignment(r); pa.available) {
            t += u'\n' + QStringLiteral("  ") + pa.summary + u'\n';
            for (const AlignmentStep& s : pa.steps)
                t += QStringLiteral("    ") + s.text + u'\n';
            t += u'\n';
        }
        if (r.outliers.empty()) {
            t += QStringLiteral("  outliers (> 3 sky RMS): none\n");
        } else {
            t += QStringLiteral("  outliers (> 3 sky RMS): %1\n").arg(r.outliers.size());
            for (const Residual& x : r.residuals)
                if (x.outlier)
                    t += QStringLiteral("    %1: %2\"\n").arg(recordName(x.record, records)).arg(arcsec(x.after()));
        }
    }
    const auto refused = std::count_if(r.unread.begin(), r.unread.end(), [](const LineProblem& l) { return l.leftOut; });
    if (refused > 0) {
        t += QStringLiteral("  lines of the file not read: %1\n").arg(refused);
        for (const LineProblem& l : r.unread)
            if (l.leftOut)
                t += QStringLiteral("    line %1: %2\n").arg(l.line).arg(l.reason);
    }
    if (!r.leftOut.empty()) {
        t += QStringLiteral("  records left out: %1\n").arg(r.leftOut.size());
        for (const LeftOut& l : r.leftOut)
            t += QStringLiteral("    %1: %2\n").arg(recordName(l.record, records), l.reason);
    }
    for (const LineProblem& l : r.unread)
        if (!l.leftOut)
            t += QStringLiteral("  warning: line %1: %2\n").arg(l.line).arg(l.reason);
    for (const QString& w : r.warnings)
        t += QStringLiteral("  warning: ") + w + u'\n';
    return t;
}

QByteArray reportJson(const FitResult& r, const std::vector<ModelRecord>* records)
{
    QJsonObject o;
    o.insert(QStringLiteral("ok"), r.ok);
    o.insert(QStringLiteral("mount"), mountName(r.mount));
    if (!r.ok)
        o.insert(QStringLiteral("error"), r.message);
    QJsonArray warnings;
    for (const LineProblem& l : r.unread)
        if (!l.leftOut)
            warnings.append(QStringLiteral("line %1: %2").arg(l.line).arg(l.reason));
    for (const QString& w : r.warnings)
        warnings.append(w);
    o.insert(QStringLiteral("warnings"), warnings);
    QJsonArray leftOut;
    for (const LineProblem& l : r.unread)
        if (l.leftOut)
            leftOut.append(QJsonObject{{QStringLiteral("line"), l.line}, {QStringLiteral("reason"), l.reason}});
    for (const LeftOut& l : r.leftOut) {
        QJsonObject x = recordJson(l.record, records);
        x.insert(QStringLiteral("reason"), l.reason);
        leftOut.append(x);
    }
    o.insert(QStringLiteral("leftOut"), leftOut);
    if (!r.ok) {
        if (r.rmsBefore > 0)
            o.insert(QStringLiteral("rmsBefore"), r.rmsBefore);
        return QJsonDocument(o).toJson(QJsonDocument::Indented);
    }
    o.insert(QStringLiteral("count"), r.count);
    o.insert(QStringLiteral("latitude"), r.latitude);
    QJsonObject terms;
    QJsonArray order;
    for (const TermValue& v : r.terms) {
        terms.insert(v.name, QJsonObject{{QStringLiteral("value"), v.value}, {QStringLiteral("sigma"), v.sigma}});
        order.append(v.name);
    }
    o.insert(QStringLiteral("terms"), terms);
    o.insert(QStringLiteral("termOrder"), order);
    o.insert(QStringLiteral("rmsBefore"), r.rmsBefore);
    o.insert(QStringLiteral("rmsAfter"), r.rmsAfter);
    o.insert(QStringLiteral("skyRms"), r.skyRms);
    QJsonArray outliers;
    for (const Residual& x : r.residuals)
        if (x.outlier) {
            QJsonObject j = recordJson(x.record, records);
            j.insert(QStringLiteral("residual"), x.after());
            outliers.append(j);
        }
    o.insert(QStringLiteral("outliers"), outliers);
    if (const PolarAlignment pa = polarAlignment(r); pa.available) {
        QJsonArray steps;
        for (const AlignmentStep& s : pa.steps)
            steps.append(QJsonObject{{QStringLiteral("knob"), s.knob},
                                     {QStringLiteral("move"), s.move},
                                     {QStringLiteral("arcmin"), s.arcmin},
                                     {QStringLiteral("sigma"), s.sigma},
                                     {QStringLiteral("withinNoise"), s.withinNoise},
                                     {QStringLiteral("text"), s.text}});
        QJsonObject p{{QStringLiteral("errorArcmin"), pa.errorArcmin},
                      {QStringLiteral("sigmaArcmin"), pa.errorSigma},
                      {QStringLiteral("summary"), pa.summary},
                      {QStringLiteral("steps"), steps}};
        if (r.mount == Mount::AltAz)
            p.insert(QStringLiteral("lowAzimuth"), pa.lowAzimuth);
        o.insert(QStringLiteral("polarAlignment"), p);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

} // namespace sl::model
