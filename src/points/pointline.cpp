#include "points/pointline.h"

#include "core/error.h"
#include "core/numbers.h"

namespace sl {

QString formatNumber(double x)
{
    QString s = num::fixed(x, 7);
    if (x < 10)
        s.prepend(u' ');
    if (x < 100)
        s.prepend(u' ');
    return s;
}

QString makePointLine(int k, double az, double alt)
{
    QString line;
    line.reserve(52);
    line += QStringLiteral("Map #  ");
    line += QString::number(k).leftJustified(15, u' ');
    line += formatNumber(az);
    line += QStringLiteral("      ");
    line += formatNumber(alt);
    return line;
}

void getCoordinates(const QString& line, QString& azimuth, QString& altitude)
{
    azimuth = line.mid(21, 13);
    altitude = line.mid(39, 11);
}

QString goToEntry(int row, const QString& line)
{
    return QString::number(row) + QStringLiteral(": az=") + line.mid(22, 3) + QStringLiteral(", alt=") + line.mid(40, 2);
}

void fillGoToList(GoToList& goTo, const PointList& list, int n)
{
    goTo.clear();
    if (n < 0 || n > PointList::kRows)
        err::raise(err::SubscriptOutOfRange);
    QStringList entries;
    entries.reserve(n);
    for (int r = 0; r < n; ++r)
        entries << goToEntry(r, list[r].line);
    goTo.addEntries(entries);
    if (n == 0)
        err::raise(err::InvalidProcedureCall, "the go-to list has no entry to select");
    goTo.selectFirst();
}

} // namespace sl
