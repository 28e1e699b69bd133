#pragma once
// The point line: the one text layout of a position, in memory and in points files.
//
//   characters  1 to 7    "Map #  "
//               8 to 22   point number, left-aligned in 15 characters
//              23 to 33   azimuth, formatNumber (11 characters for 0 to 999.9999999)
//              34 to 39   six blanks
//              40 to 50   altitude, formatNumber
//
// Also the go-to list of the main window, whose entries are cut from these lines.
#include <QString>
#include <QStringList>

#include "points/pointlist.h"

namespace sl {

// x with seven decimals (regional decimal separator, halves to even), one blank in front when
// x < 10 and one more when x < 100. The tests look at x itself, not at the rounded text, so
// 99.99999999 gives 12 characters.
QString formatNumber(double x);

// The point line of point number k at (az, alt).
QString makePointLine(int k, double az, double alt);

// Cuts the coordinate texts out of a point line: azimuth = characters 22 to 34 (13 characters,
// a blank on each side of the field), altitude = characters 40 to 50. Characters beyond the end
// of a short line are missing, so short lines give short or empty texts. Never fails.
void getCoordinates(const QString& line, QString& azimuth, QString& altitude);

// The go-to entry of a row: "<row>: az=" + characters 23 to 25 + ", alt=" + characters 41 to 42,
// that is whole degrees cut off, not rounded, leading blanks kept ("0: az=174, alt=20").
QString goToEntry(int row, const QString& line);

// The main window's go-to list (Combo1). The main window implements it; tests fake it.
class GoToList {
public:
    virtual ~GoToList() = default;
    virtual void clear() = 0;                                // remove every entry
    virtual void addEntries(const QStringList& entries) = 0;  // appended in the given order
    virtual void selectFirst() = 0;                          // select entry 0 (the list has one)
};

// Empties the go-to list, adds the entries of rows 0 to n-1 in row order and selects the first.
// With n = 0 the list is left empty and the call throws sl::Error (there is no first entry);
// the caller reports it.
void fillGoToList(GoToList& goTo, const PointList& list, int n);

} // namespace sl
