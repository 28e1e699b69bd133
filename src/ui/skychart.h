#pragma once
// The sky chart: a polar chart of the observer's sky with the positions of the point list, the
// horizon limits and the run's progress. Zenith in the centre, the horizon on the rim, north up
// and east on the LEFT (the sky seen from below), altitude rings every 15 degrees and azimuth
// spokes every 30 degrees. The sky view window shows it live; "starloom sky" draws it into a PNG
// file. Qt Gui only: painting on any QPaintDevice, no widget.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "limits/limittable.h"
#include "points/pointlist.h"

class QPainter;

namespace sl::ui {

// What the chart shows of a position.
enum class PointState {
    Pending,          // not yet tried, or to be tried again
    Mapped,           // in the pointing model
    Skipped,          // skipped: below the horizon line or outside the azimuth range
    NorthAngleRetry,  // its north angle was off; tried again in the next pass
    Failed,           // failed in the current pass (slew, image, solve or map)
    Refused,          // solved, but too few or too many stars; not tried again
};
inline constexpr int kPointStateCount = 6;

QColor stateColour(PointState state);
QString stateName(PointState state);  // the legend's text

// One position of the list.
struct SkyPosition {
    int row = 0;     // row of the point list
    int number = 0;  // point number of its line
    double az = 0;
    double alt = 0;
    PointState state = PointState::Pending;
};

// The horizon limits as the chart draws them: the interpolated limit line of rows 0 to 359 (a
// row without a value reads as altitude 0) and the allowed azimuth range.
struct SkyLimits {
    std::array<int, 360> line{};
    double azLow = 0;
    double azHigh = 359;
    int meridianClearance = 0;
    bool active = false;  // the run applies the bounds check

    static SkyLimits from(const LimitTable& table);
    // The run's bounds check on a position: its rounded azimuth outside 0 to 360 or outside the
    // rounded azimuth range, or its rounded altitude below the line at that azimuth. Row 360 has
    // no limit altitude. Always true when the limits are not active.
    bool inBounds(double az, double alt) const;
};

// Everything one picture of the chart shows.
struct SkyChartModel {
    std::vector<SkyPosition> positions;
    SkyLimits limits;
    std::optional<int> currentRow;  // the position being worked on
    std::optional<QPointF> mount;   // the mount's az (x) and alt (y), degrees
    std::optional<double> slitAz;   // the dome's slit azimuth, degrees (a dome is there)
    QString unsafe;                 // why the observatory is unsafe now; empty while safe
    QString title;
    QString progress;  // one line under the chart; none when empty
};

// The positions of rows 0 to 4999 whose lines hold readable coordinates, in row order, all
// pending. Rows without a line or with coordinates that are not numbers are left out (a run
// reports them as bad coordinates and never slews there).
std::vector<SkyPosition> positionsOf(const PointList& list);

// Where things go on a picture of a given size: the chart's disc on the left, the legend on the
// right, the progress line at the bottom (when the picture has one).
struct ChartLayout {
    QPointF centre;
    double radius = 0;
    QRectF legend;
    QRectF progress;
    double fontPx = 12;

    // The point of the chart at (az, alt): altitude 90 in the centre, 0 on the rim, azimuth 0
    // up, 90 left, 180 down, 270 right. Altitudes below 0 lie outside the rim.
    QPointF project(double az, double alt) const;
};
ChartLayout chartLayout(const QSizeF& size, bool progressLine = true);

// The picture's size for a chart height: the legend widens it by two fifths.
QSize pictureSize(int height);

// Paints the whole picture onto a device of the given size; without the progress line the chart
// takes its room (the sky view window shows the line in a label of its own).
void paintSkyChart(QPainter& p, const QSizeF& size, const SkyChartModel& model, bool progressLine = true);
QImage renderSkyChart(const SkyChartModel& model, const QSize& size);

// The sky disc alone: the sky, the altitude rings and the azimuth spokes with their labels, for
// pictures that draw marks of their own on the chart (the pointing model's residuals).
void paintSkyDisc(QPainter& p, const ChartLayout& l);

// Time left from the time per position so far: elapsed / attemptsDone * attemptsAhead. No value
// before the first attempt has ended (nothing to go by), 0 when nothing is ahead.
std::optional<double> estimateTimeLeft(double elapsedSeconds, int attemptsDone, int attemptsAhead);

// "h:mm:ss" of a number of seconds (rounded to whole seconds, never negative).
QString durationText(double seconds);

} // namespace sl::ui
