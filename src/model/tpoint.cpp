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

} // namespace

QString tpointText(const std::vector<ModelRecord>& records, const Prepared& p, Mount mount, const SiteInputs& site,
                   const QString& caption)
{
    const QString eol = QStringLiteral("\r\n");
    QString t = QString(caption).remove(u'\r').remove(u'\n') + eol;
    t += QStringLiteral(":NODA") + eol;
    t += (mount == Mount::Equatorial ? QStringLiteral(":EQUAT") : QStringLiteral(":ALTAZ")) + eol;

    const ModelRecord* first = nullptr;
    for (const Observation& o : p.observations)
        if (!first || (records[o.record].utc.isValid() && !first->utc.isValid()))
            first = &records[o.record];
    const QDate day = first && first->utc.isValid() ? first->utc.toUTC().date() : QDate(2000, 1, 1);
    skyplace::Air air;
    air.height = first ? first->siteElevation.value_or(0.0) : 0.0;
    air.temperature = site.temperatureC;
    t += QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
             .arg(sexagesimal(p.latitude, true, 2, 0))
             .arg(day.year(), 4, 10, QLatin1Char('0'))
             .arg(day.month(), 2, 10, QLatin1Char('0'))
             .arg(day.day(), 2, 10, QLatin1Char('0'))
             .arg(air.temperature, 0, 'f', 1)
             .arg(site.refraction ? skyplace::airPressure(air) : 0.0, 0, 'f', 1)
             .arg(air.height, 0, 'f', 0)
             .arg(QStringLiteral("%1 %2").arg(air.humidity, 0, 'f', 2).arg(air.wavelength, 0, 'f', 2))
         + eol;

    for (const Observation& o : p.observations) {
        const ModelRecord& r = records[o.record];
        const double lst = o.lst;  // degrees
        QString line = sexagesimal(r.solvedRA, false, 2, 3) + u' ' + sexagesimal(r.solvedDec, true, 2, 2) + u' ';
        if (mount == Mount::Equatorial) {
            const double ra = o.beyondPole ? r.mountRA + 12.0 : r.mountRA;
            const double dec = o.beyondPole ? 180.0 - r.mountDec : r.mountDec;
            line += sexagesimal(hours24(ra * 15.0), false, 2, 3) + u' ' + sexagesimal(dec, true, 2, 2);
        } else {
            double az = std::fmod(o.az, 360.0);
            if (az < 0)
                az += 360.0;
            line += sexagesimal(az, false, 3, 2) + u' ' + sexagesimal(o.alt, true, 2, 2);
        }
        line += u' ' + sexagesimal(hours24(lst), false, 2, 2);
        t += line + eol;
    }
    t += QStringLiteral("END") + eol;
    return t;
}

} // namespace sl::model
