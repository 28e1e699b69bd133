#include "model/tpoint.h"

#include <cmath>

#include "core/skyplace.h"

namespace sl::model {

QString sexagesimal(double value, bool sign, int degreeDigits, int decimals)
{
    const bool negative = value < 0;
    const double scale = std::pow(10.0, decimals);
    // Whole units of the last decimal, so that rounding never gives 60 seconds.
    const long long units = std::llround(std::fabs(value) * 3600.0 * scale);
    const long long whole = units / static_cast<long long>(3600 * scale);
    const long long rest = units - whole * static_cast<long long>(3600 * scale);
    const long long minutes = rest / static_cast<long long>(60 * scale);
    const double seconds = static_cast<double>(rest - minutes * static_cast<long long>(60 * scale)) / scale;
    QString s;
    if (sign)
        s += negative ? u'-' : u'+';
    else if (negative)
        s += u'-';
    s += QStringLiteral("%1 %2 %3")
             .arg(whole, degreeDigits, 10, QLatin1Char('0'))
             .arg(minutes, 2, 10, QLatin1Char('0'))
             .arg(seconds, decimals > 0 ? decimals + 3 : 2, 'f', decimals, QLatin1Char('0'));
    return s;
}

namespace {

double hours24(double degrees)
{
    double h = std::fmod(degrees / 15.0, 24.0);
    if (h < 0)
        h += 24.0;
    return h >= 24.0 ? 0.0 : h;
}

// "hh mm.mmmm": hours and minutes, the sidereal time's form in the records.
QString hoursMinutes(double hours)
{
    long long units = std::llround(hours * 600000.0);  // 0.0001 minutes
    units %= 24LL * 600000;
    if (units < 0)
        units += 24LL * 600000;
    const long long h = units / 600000;
    const double minutes = static_cast<double>(units - h * 600000) / 10000.0;
    return QStringLiteral("%1 %2").arg(h, 2, 10, QLatin1Char('0')).arg(minutes, 7, 'f', 4, QLatin1Char('0'));
}

} // namespace

void apparentToJ2000(double ra, double dec, const QDateTime& utc, double& raOut, double& decOut)
{
    // The inverse of j2000ToApparent by iteration: the step changes by far less than a
    // microarcsecond after three rounds.
    raOut = ra;
    decOut = dec;
    for (int k = 0; k < 4; ++k) {
        double a = 0, d = 0;
        j2000ToApparent(raOut, decOut, utc, a, d);
        raOut += std::remainder(ra - a, 24.0);
        decOut += dec - d;
    }
    raOut = std::fmod(raOut + 24.0, 24.0);
}

QString tpointText(const std::vector<ModelRecord>& records, const Prepared& p, Mount mount, const SiteInputs& site,
                   const QString& caption, int* leftOut)
{
    const QString eol = QStringLiteral("\r\n");
    QString t = QString(caption).remove(u'\r').remove(u'\n') + eol;
    t += QStringLiteral(":NODA") + eol;
    t += (mount == Mount::Equatorial ? QStringLiteral(":EQUAT") : QStringLiteral(":ALTAZ")) + eol;

    const ModelRecord* first = nullptr;
    for (const Observation& o : p.observations)
        if (!first || (records[o.record].utc.isValid() && !first->utc.isValid()))
            first = &records[o.record];
    // The date: the reader takes the stars' apparent places at its start (0h UT), so the day
    // whose start lies nearest the middle of the records' times.
    double sum = 0;
    int timed = 0;
    for (const Observation& o : p.observations)
        if (records[o.record].utc.isValid()) {
            sum += static_cast<double>(records[o.record].utc.toMSecsSinceEpoch());
            ++timed;
        }
    const QDate day = timed > 0 ? QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(sum / timed), Qt::UTC).addSecs(12 * 3600).date()
                                : QDate(2000, 1, 1);
    skyplace::Air air;
    air.height = first ? first->siteElevation.value_or(0.0) : 0.0;
    air.temperature = site.temperatureC;
    // The pressure says how the reader is to refract the stars: the places of the mount below
    // are the observed ones (the fit's own frame) with refraction, the airless ones with pressure 0.
    t += QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
             .arg(sexagesimal(p.latitude, true, 2, 1))
             .arg(day.year(), 4, 10, QLatin1Char('0'))
             .arg(day.month(), 2, 10, QLatin1Char('0'))
             .arg(day.day(), 2, 10, QLatin1Char('0'))
             .arg(air.temperature, 0, 'f', 1)
             .arg(site.refraction ? skyplace::airPressure(air) : 0.0, 0, 'f', 1)
             .arg(air.height, 0, 'f', 0)
             .arg(QStringLiteral("%1 %2").arg(air.humidity, 0, 'f', 2).arg(air.wavelength, 0, 'f', 2))
         + eol;

    int skipped = 0;
    for (const Observation& o : p.observations) {
        const ModelRecord& r = records[o.record];
        // The star: its catalogue place (J2000), the format's own; a place of date is carried
        // back to J2000 at the record's time.
        double ra = r.solvedRA, dec = r.solvedDec;
        if (!site.solvedJ2000) {
            if (!r.utc.isValid()) {
                ++skipped;
                continue;
            }
            apparentToJ2000(r.solvedRA, r.solvedDec, r.utc, ra, dec);
        }
        QString line = sexagesimal(ra, false, 2, 3) + u' ' + sexagesimal(dec, true, 2, 2) + u' ';
        if (mount == Mount::Equatorial) {
            // The mount's place as its axes stand, in the fit's frame: the right ascension from
            // the sidereal time and the hour angle; beyond the pole RA + 12h and the declination
            // past the pole the polar axis points at.
            const bool south = p.latitude < 0;
            const double mountRa = hours24((o.lst - o.ha) + (o.beyondPole ? 180.0 : 0.0));
            const double mountDec = !o.beyondPole ? o.dec : south ? -180.0 - o.dec : 180.0 - o.dec;
            line += sexagesimal(mountRa, false, 2, 3) + u' ' + sexagesimal(mountDec, true, 2, 2);
        } else {
            double az = std::fmod(o.az, 360.0);
            if (az < 0)
                az += 360.0;
            line += sexagesimal(az, false, 3, 2) + u' ' + sexagesimal(o.alt, true, 2, 2);
        }
        line += u' ' + hoursMinutes(hours24(o.lst));
        t += line + eol;
    }
    t += QStringLiteral("END") + eol;
    if (leftOut)
        *leftOut = skipped;
    return t;
}

} // namespace sl::model
