#include "ui/skychart.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/error.h"
#include "core/numbers.h"
#include "points/pointline.h"
#include "ui/chartstyle.h"

namespace sl::ui {

namespace {

using namespace chart;

constexpr double kDeg = std::numbers::pi / 180.0;

const QColor kSky(14, 32, 56);
const QColor kRing(70, 92, 124);
const QColor kRim(150, 170, 200);
const QColor kBelowHorizon(104, 76, 44, 200);
const QColor kLimitLine(255, 170, 60);
const QColor kOutsideRange(70, 70, 70, 120);
const QColor kOutsideHatch(170, 170, 170, 120);
const QColor kMeridian(130, 150, 255, 48);
const QColor kCurrent(255, 255, 255);
const QColor kMount(64, 208, 255);
const QColor kDotOutline(8, 12, 20);

// A sector of the disc from azimuth a0 to a1 (a1 > a0), the degrees increasing towards the east
// (anticlockwise on the chart, as Qt's angles run).
QPainterPath sector(const ChartLayout& l, double radius, double a0, double a1)
{
    QPainterPath path;
    const QRectF box(l.centre.x() - radius, l.centre.y() - radius, 2 * radius, 2 * radius);
    path.moveTo(l.centre);
    path.arcTo(box, 90 + a0, a1 - a0);
    path.closeSubpath();
    return path;
}

double dotRadius(const ChartLayout& l) { return std::clamp(l.radius / 65.0, 3.0, 10.0); }

void paintGrid(QPainter& p, const ChartLayout& l)
{
    QPen ring(kRing);
    ring.setWidthF(1);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    for (int alt = 15; alt < 90; alt += 15) {
        const double r = l.radius * (90 - alt) / 90.0;
        p.drawEllipse(l.centre, r, r);
    }
    for (int az = 0; az < 360; az += 30)
        p.drawLine(l.centre, l.project(az, 0));

    QPen rim(kRim);
    rim.setWidthF(1.5);
    p.setPen(rim);
    p.drawEllipse(l.centre, l.radius, l.radius);

    // Altitude marks just west of the north spoke; azimuth marks outside the rim.
    p.setFont(fontOf(l.fontPx * 0.8));
    p.setPen(kDimText);
    for (int alt = 15; alt < 90; alt += 15) {
        const QPointF at = l.project(0, alt) + QPointF(3, -2);
        p.drawText(at, QString::number(alt) + QChar(0x00B0));
    }
    for (int az = 0; az < 360; az += 30) {
        const bool cardinal = az % 90 == 0;
        const QString text = cardinal ? QString(QStringLiteral("NESW")[az / 90]) : QString::number(az) + QChar(0x00B0);
        const QFont f = fontOf(l.fontPx * (cardinal ? 1.2 : 0.85), cardinal);
        p.setFont(f);
        p.setPen(cardinal ? kText : kDimText);
        const QFontMetricsF fm(f);
        const double gap = l.fontPx * (cardinal ? 1.0 : 1.25);
        const QPointF c = l.centre + (l.project(az, 0) - l.centre) * ((l.radius + gap) / l.radius);
        const QRectF box(c.x() - fm.horizontalAdvance(text) / 2, c.y() - fm.height() / 2, fm.horizontalAdvance(text),
                         fm.height());
        p.drawText(box, Qt::AlignCenter, text);
    }
}

void paintLimits(QPainter& p, const ChartLayout& l, const SkyLimits& lim)
{
    p.setPen(Qt::NoPen);

    // The meridian clearance: a strip of the clearance on either side of the meridian, north and
    // south, and the cap round the zenith that point generation keeps clear as well.
    if (lim.meridianClearance > 0) {
        const double x = std::min(lim.meridianClearance, 90);
        QPainterPath strip = sector(l, l.radius, 180 - x, 180 + x);
        strip.addPath(sector(l, l.radius, -x, x));
        QPainterPath cap;
        cap.addEllipse(l.centre, l.radius * x / 90.0, l.radius * x / 90.0);
        strip = strip.united(cap);
        p.setBrush(kMeridian);
        p.drawPath(strip);
    }

    // Azimuths outside the allowed range, as the bounds check rounds them.
    const double low = num::roundHalfEven(lim.azLow);
    const double high = num::roundHalfEven(lim.azHigh);
    QPainterPath outside;
    if (low > high || low > 360 || high < 0) {
        outside.addEllipse(l.centre, l.radius, l.radius);
    } else {
        const double from = std::max(high, -0.5) + 0.5;
        const double to = std::min(low, 360.5) - 0.5 + 360;
        if (to > from)
            outside = sector(l, l.radius, from, std::min(to, from + 360));
    }
    if (!outside.isEmpty()) {
        p.setBrush(kOutsideRange);
        p.drawPath(outside);
        p.setBrush(QBrush(kOutsideHatch, Qt::BDiagPattern));
        p.drawPath(outside);
    }

    // The sky below the horizon line, then the line.
    QPolygonF line;
    for (int az = 0; az <= 360; ++az) {
        const int alt = std::clamp(lim.line[static_cast<size_t>(az % 360)], 0, 90);
        line << l.project(az, alt);
    }
    QPainterPath below;
    below.setFillRule(Qt::OddEvenFill);
    below.addEllipse(l.centre, l.radius, l.radius);
    below.addPolygon(line);
    p.setBrush(kBelowHorizon);
    p.drawPath(below);
    QPen pen(kLimitLine);
    pen.setWidthF(std::max(1.5, l.radius / 180));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(line);
}

void paintDot(QPainter& p, QPointF at, double r, const QColor& colour)
{
    QPen outline(kDotOutline);
    outline.setWidthF(0.8);
    p.setPen(outline);
    p.setBrush(colour);
    p.drawEllipse(at, r, r);
}

void paintCurrentMark(QPainter& p, QPointF at, double r)
{
    QPen pen(kCurrent);
    pen.setWidthF(std::max(1.5, r / 2.5));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(at, r * 2.4, r * 2.4);
}

void paintMountMark(QPainter& p, QPointF at, double r)
{
    QPen pen(kMount);
    pen.setWidthF(std::max(1.5, r / 2.5));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double s = r * 3.2;
    p.drawEllipse(at, s * 0.6, s * 0.6);
    p.drawLine(at + QPointF(-s, 0), at + QPointF(-s * 0.35, 0));
    p.drawLine(at + QPointF(s * 0.35, 0), at + QPointF(s, 0));
    p.drawLine(at + QPointF(0, -s), at + QPointF(0, -s * 0.35));
    p.drawLine(at + QPointF(0, s * 0.35), at + QPointF(0, s));
}

void paintLegend(QPainter& p, const ChartLayout& l, const SkyChartModel& m)
{
    const QRectF box = l.legend;
    const double fs = l.fontPx;
    const double step = fs * 1.6;
    const double r = dotRadius(l);
    double y = box.top();

    if (!m.title.isEmpty()) {
        p.setFont(fontOf(fs * 1.1, true));
        p.setPen(kText);
        const QRectF t(box.left(), y, box.width(), step * 2);
        p.drawText(t, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m.title);
        y += step * 2;
    }

    std::array<int, kPointStateCount> counts{};
    for (const SkyPosition& pos : m.positions)
        ++counts[static_cast<size_t>(pos.state)];

    p.setFont(fontOf(fs));
    const double textX = box.left() + fs * 2;
    const auto row = [&](const QString& text) {
        p.setPen(kText);
        p.drawText(QRectF(textX, y - step / 2, box.right() - textX, step), Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    const QPointF mark(box.left() + fs * 0.7, 0);

    for (int s = 0; s < kPointStateCount; ++s) {
        const auto state = static_cast<PointState>(s);
        y += step;
        paintDot(p, mark + QPointF(0, y), r, stateColour(state));
        row(stateName(state) + QStringLiteral(" (") + QString::number(counts[static_cast<size_t>(s)]) + u')');
    }
    y += step;
    paintCurrentMark(p, mark + QPointF(0, y), r * 0.55);
    row(QStringLiteral("position being worked on"));
    y += step;
    paintMountMark(p, mark + QPointF(0, y), r * 0.7);
    row(QStringLiteral("the mount"));

    y += step * 1.5;
    QPen linePen(kLimitLine);
    linePen.setWidthF(2);
    p.setPen(linePen);
    p.drawLine(QPointF(box.left(), y), QPointF(box.left() + fs * 1.4, y));
    row(QStringLiteral("horizon limit line"));
    y += step;
    const QRectF swatch(box.left(), y - fs * 0.5, fs * 1.4, fs);
    p.fillRect(swatch, kBelowHorizon);
    row(QStringLiteral("below the horizon limit"));
    y += step;
    const QRectF swatch2 = swatch.translated(0, step);
    p.fillRect(swatch2, kOutsideRange);
    p.fillRect(swatch2, QBrush(kOutsideHatch, Qt::BDiagPattern));
    row(QStringLiteral("outside azimuth ") + num::text(m.limits.azLow) + QStringLiteral(" to ") + num::text(m.limits.azHigh));
    y += step;
    p.fillRect(swatch.translated(0, 2 * step), QColor(130, 150, 255, 110));
    row(QStringLiteral("meridian clearance ") + QString::number(m.limits.meridianClearance) + QChar(0x00B0));
}

} // namespace

QColor stateColour(PointState state)
{
    switch (state) {
    case PointState::Pending: return QColor(176, 186, 204);
    case PointState::Mapped: return QColor(60, 207, 110);
    case PointState::Skipped: return QColor(118, 118, 128);
    case PointState::NorthAngleRetry: return QColor(240, 180, 41);
    case PointState::Failed: return QColor(235, 72, 77);
    case PointState::Refused: return QColor(176, 124, 240);
    }
    return QColor(Qt::white);
}

QString stateName(PointState state)
{
    switch (state) {
    case PointState::Pending: return QStringLiteral("pending");
    case PointState::Mapped: return QStringLiteral("mapped");
    case PointState::Skipped: return QStringLiteral("skipped, out of bounds");
    case PointState::NorthAngleRetry: return QStringLiteral("north angle off, retried");
    case PointState::Failed: return QStringLiteral("failed in this pass");
    case PointState::Refused: return QStringLiteral("refused (star count)");
    }
    return QString();
}

SkyLimits SkyLimits::from(const LimitTable& table)
{
    SkyLimits out;
    LimitPoints rows = table.limitPoints;
    rows.interpolate();
    for (int az = 0; az < LimitPoints::kLineRows; ++az)
        out.line[static_cast<size_t>(az)] = rows[az].altValue();
    out.azLow = table.azLowLimit;
    out.azHigh = table.azHighLimit;
    out.meridianClearance = table.meridianClearance;
    out.active = table.limitsActive;
    return out;
}

bool SkyLimits::inBounds(double az, double alt) const
{
    if (!active)
        return true;
    const double a = num::roundHalfEven(az);
    const double b = num::roundHalfEven(alt);
    if (!(a >= 0 && a <= 360))
        return false;
    if (a < 360 && line[static_cast<size_t>(a)] > b)
        return false;
    return a >= num::roundHalfEven(azLow) && a <= num::roundHalfEven(azHigh);
}

std::vector<SkyPosition> positionsOf(const PointList& list)
{
    std::vector<SkyPosition> out;
    for (int row = 0; row <= PointList::kLastVisited; ++row) {
        const QString& line = list.line(row);
        if (line.isEmpty())
            continue;
        QString az, alt;
        getCoordinates(line, az, alt);
        if (!num::isUngroupedNumeric(az) || !num::isUngroupedNumeric(alt))
            continue;
        SkyPosition p;
        p.row = row;
        p.number = static_cast<int>(num::leadingInteger(line.mid(5, 7)));
        try {
            p.az = num::ungroupedToDouble(az);
            p.alt = num::ungroupedToDouble(alt);
        } catch (const Error&) {
            continue;
        }
        if (!std::isfinite(p.az) || !std::isfinite(p.alt))
            continue;
        out.push_back(p);
    }
    return out;
}

QPointF ChartLayout::project(double az, double alt) const
{
    const double r = radius * (90.0 - alt) / 90.0;
    return QPointF(centre.x() - r * std::sin(az * kDeg), centre.y() - r * std::cos(az * kDeg));
}

ChartLayout chartLayout(const QSizeF& size, bool progressLine)
{
    ChartLayout l;
    const double h = size.height();
    l.fontPx = std::max(9.0, h / 48.0);
    const double progressH = progressLine ? l.fontPx * 2.0 : 0.0;
    const double side = std::max(10.0, std::min(h - progressH, size.width()));
    const double margin = l.fontPx * 2.6;
    l.centre = QPointF(side / 2, side / 2);
    l.radius = std::max(1.0, side / 2 - margin);
    const double legendLeft = side;
    l.legend = QRectF(legendLeft, l.fontPx, std::max(0.0, size.width() - legendLeft - l.fontPx), side - l.fontPx);
    l.progress = QRectF(l.fontPx, h - progressH, std::max(0.0, size.width() - 2 * l.fontPx), progressH);
    return l;
}

QSize pictureSize(int height) { return QSize(static_cast<int>(std::lround(height * 1.4)), height); }

void paintSkyChart(QPainter& p, const QSizeF& size, const SkyChartModel& m, bool progressLine)
{
    const ChartLayout l = chartLayout(size, progressLine);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(QPointF(0, 0), size), kBackground);
    p.setPen(Qt::NoPen);
    p.setBrush(kSky);
    p.drawEllipse(l.centre, l.radius, l.radius);

    paintLimits(p, l, m.limits);
    paintGrid(p, l);

    const double r = dotRadius(l);
    for (const SkyPosition& pos : m.positions)
        paintDot(p, l.project(pos.az, pos.alt), r, stateColour(pos.state));
    if (m.currentRow) {
        for (const SkyPosition& pos : m.positions)
            if (pos.row == *m.currentRow)
                paintCurrentMark(p, l.project(pos.az, pos.alt), r);
    }
    if (m.slitAz) {
        // The slit: a band from the zenith to the horizon at its azimuth.
        QPen slit(QColor(120, 120, 130, 150));
        slit.setWidthF(std::max(3.0, r * 2.2));
        slit.setCapStyle(Qt::FlatCap);
        p.setPen(slit);
        p.drawLine(l.centre, l.project(*m.slitAz, 0));
    }
    if (m.mount)
        paintMountMark(p, l.project(m.mount->x(), m.mount->y()), r);
    if (!m.unsafe.isEmpty()) {
        // An unsafe period: the sky veiled, the reason across it.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 40, 60, 110));
        p.drawEllipse(l.centre, l.radius, l.radius);
        p.setFont(fontOf(l.fontPx * 1.3));
        p.setPen(QColor(255, 235, 180));
        p.drawText(QRectF(l.centre.x() - l.radius, l.centre.y() - l.fontPx * 2, 2 * l.radius, l.fontPx * 4),
                   Qt::AlignCenter, QStringLiteral("Unsafe: ") + m.unsafe);
    }

    paintLegend(p, l, m);
    if (progressLine && !m.progress.isEmpty()) {
        p.setFont(fontOf(l.fontPx));
        p.setPen(kText);
        p.drawText(l.progress, Qt::AlignLeft | Qt::AlignVCenter, m.progress);
    }
    p.restore();
}

void paintSkyDisc(QPainter& p, const ChartLayout& l)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(kSky);
    p.drawEllipse(l.centre, l.radius, l.radius);
    paintGrid(p, l);
    p.restore();
}

QImage renderSkyChart(const SkyChartModel& model, const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(kBackground);
    QPainter p(&image);
    paintSkyChart(p, QSizeF(size), model);
    p.end();
    return image;
}

std::optional<double> estimateTimeLeft(double elapsedSeconds, int attemptsDone, int attemptsAhead)
{
    if (attemptsAhead <= 0)
        return 0.0;
    if (attemptsDone <= 0 || !(elapsedSeconds >= 0))
        return std::nullopt;
    return elapsedSeconds / attemptsDone * attemptsAhead;
}

QString durationText(double seconds)
{
    const long long s = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds) : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace sl::ui
