#pragma once
// Horizon files: the horizon line as planetarium and imaging programs exchange it. Plain text,
// one "azimuth altitude" pair per line in degrees, the two numbers separated by blanks, a tab or
// a comma, a "." as decimal point; blank lines and lines starting with "#" are ignored.
//
// Import puts a limit point at each whole azimuth the file gives (numbers are rounded to whole
// degrees, halves to the even neighbour; of two lines on the same azimuth the later wins). The
// start and end points of the line (rows 0 and 359) take the file's altitude there, or, when
// the file gives none, the altitude on the straight line between the file's last and first
// points round north. Export writes the 360 rows of the interpolated line, "azimuth altitude".
#include <QByteArray>
#include <QString>
#include <vector>

#include "limits/limittable.h"

namespace sl {

struct HorizonPoint {
    int az = 0;   // 0 to 359
    int alt = 0;  // 0 to 90
    friend bool operator==(const HorizonPoint&, const HorizonPoint&) = default;
};

struct HorizonRead {
    std::vector<HorizonPoint> points;  // one per azimuth, ascending
    QString error;                     // empty when the whole file was read
    bool ok() const { return error.isEmpty(); }
};

// Reads the text of a horizon file. A line that is not two numbers, or whose values round
// outside azimuth 0 to 359 or altitude 0 to 90, refuses the whole file with a message naming
// the line ("Line 7: ..."); so does a file without any pair.
HorizonRead parseHorizon(const QByteArray& text);
// Reads the file at path; a file that cannot be read is refused with a message naming it.
HorizonRead readHorizonFile(const QString& path);

// Replaces the limit line (rows 0 to 359) with the points: row 0 holds the start point (label
// index 0), row 359 the end point (label index 1), every other given azimuth a point with label
// indexes 2, 3, ... in azimuth order; the rows between hold no point and are interpolated.
// Row 360 and the azimuth range are left as they are. Returns the highest label index.
int applyHorizon(LimitPoints& rows, const std::vector<HorizonPoint>& points);

// The 360 rows of the interpolated line (a row without a value reads as altitude 0; altitudes
// are kept within 0 to 90).
std::vector<HorizonPoint> horizonLine(const LimitPoints& rows);
// The file text of the line: a comment line, then "az alt" for rows 0 to 359, CR LF line ends.
QByteArray horizonText(const LimitPoints& rows);
// Writes horizonText(rows) to path, replacing the file only once the new one is complete.
// Returns an empty text on success, else a message naming the file.
QString writeHorizonFile(const QString& path, const LimitPoints& rows);

} // namespace sl
