#include "ui/modelchart.h"

#include <QFontMetricsF>

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/chartstyle.h"
#include "ui/skychart.h"

namespace sl::ui {

namespace {

using namespace chart;

const QColor kPanel(30, 37, 47);
const QColor kAxis(70, 92, 124);
const QColor kBefore(120, 160, 255);
const QColor kAfter(255, 170, 60);
const QColor kOutlier(255, 70, 70);
const QColor kDot(230, 235, 245);

// A round length of arcseconds near v (1, 2, 5 times a power of ten).
double niceLength(double v)
{
    if (v <= 0)
        return 1;
    const double p = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= v * 0.999)
            return m * p;
    return 10 * p;
}

QString arcsecText(double v)
{
    if (v >= 60 && std::fmod(v, 60) == 0)
        return QString::number(v / 60) + u'\'';
    return QString::number(v) + u'"';
}

void arrow(QPainter& p, QPointF from, QPointF to, const QColor& c, double width)
{
    QPen pen(c);
    pen.setWidthF(width);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(from, to);
    const QPointF d = to - from;
    const double len = std::hypot(d.x(), d.y());
    if (len < 3)
        return;
    const QPointF u = d / len, n(-u.y(), u.x());
    const double head = std::min(len * 0.35, width * 4 + 3);
    QPainterPath tip;
    tip.moveTo(to);
    tip.lineTo(to - u * head + n * head * 0.45);
    tip.lineTo(to - u * head - n * head * 0.45);
    tip.closeSubpath();
    p.fillPath(tip, c);
}

// A residual (x along the azimuth, towards the east; y up in altitude) as a step on the chart,
// where east is on the left and a higher altitude is nearer the centre.
QPointF chartStep(const ChartLayout& l, double az, double alt, double x, double y, double pixelsPerArcsec)
{
    const QPointF at = l.project(az, alt);
    // Unit steps on the chart towards increasing azimuth and increasing altitude.
    const QPointF towardsAz = l.project(az + 0.5, alt) - at;
    const QPointF towardsAlt = l.project(az, alt + 0.5) - at;
    const double na = std::hypot(towardsAz.x(), towardsAz.y()), ne = std::hypot(towardsAlt.x(), towardsAlt.y());
    const QPointF ua = na > 0 ? towardsAz / na : QPointF(-1, 0), ue = ne > 0 ? towardsAlt / ne : QPointF(0, -1);
    return (ua * x + ue * y) * pixelsPerArcsec;
}

// One scatter plot of residuals (arcseconds on the sky), with its RMS circle.
void scatter(QPainter& p, const QRectF& box, const model::FitResult& fit, bool after, double fs)
{
    p.fillRect(box, kPanel);
    const QColor colour = after ? kAfter : kBefore;
    double extent = 0;
    for (const model::Residual& r : fit.residuals)
        extent = std::max({extent, std::fabs(after ? r.afterX : r.beforeX), std::fabs(after ? r.afterY : r.beforeY)});
    const double rms = after ? fit.rmsAfter : fit.rmsBefore;
    extent = niceLength(std::max({extent, rms, 0.5}) * 1.05);
    const QRectF plot = box.adjusted(fs * 1.2, fs * 2.2, -fs * 1.2, -fs * 2.0);
    const double side = std::min(plot.width(), plot.height());
    const QPointF c = plot.center();
    const double k = side / 2 / extent;

    p.setPen(QPen(kAxis, 1));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(c.x() - side / 2, c.y()), QPointF(c.x() + side / 2, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - side / 2), QPointF(c.x(), c.y() + side / 2));
    p.drawRect(QRectF(c.x() - side / 2, c.y() - side / 2, side, side));
    QPen ring(colour);
    ring.setStyle(Qt::DashLine);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, rms * k, rms * k);

    const double dot = std::clamp(side / 90.0, 1.5, 4.0);
    for (const model::Residual& r : fit.residuals) {
        const double x = after ? r.afterX : r.beforeX, y = after ? r.afterY : r.beforeY;
        // The first axis grows westward for an hour angle and eastward for an azimuth; either
        // way it is drawn to the right, the second axis (altitude, declination) up.
        const QPointF at(c.x() + x * k, c.y() - y * k);
        p.setPen(Qt::NoPen);
        p.setBrush(after && r.outlier ? kOutlier : colour);
        p.drawEllipse(at, dot, dot);
    }

    p.setPen(kText);
    p.setFont(fontOf(fs, true));
    const QString first = fit.mount == model::Mount::AltAz ? QStringLiteral("dA cos E") : QStringLiteral("dH cos Dec");
    const QString second = fit.mount == model::Mount::AltAz ? QStringLiteral("dE") : QStringLiteral("dDec");
    p.drawText(QRectF(box.left() + fs * 0.6, box.top() + fs * 0.3, box.width(), fs * 1.6), Qt::AlignLeft | Qt::AlignVCenter,
               (after ? QStringLiteral("After the fit") : QStringLiteral("Before the fit")) + QStringLiteral(": RMS ")
                   + QString::number(rms, 'f', rms < 10 ? 2 : 1) + u'"');
    // The caption fits the box whole: a smaller face where a narrow box would cut its start.
    const QString caption = first + QStringLiteral(" right, ") + second + QStringLiteral(" up; box +-") + arcsecText(extent);
    const double room = box.width() - fs * 1.2;
    double face = fs * 0.9;
    p.setFont(fontOf(face));
    const double wide = QFontMetricsF(p.font()).horizontalAdvance(caption);
    if (wide > room && wide > 0) {
        face = std::max(1.0, face * room / wide * 0.98);
        p.setFont(fontOf(face));
    }
    p.setPen(kDimText);
    p.drawText(QRectF(box.left() + fs * 0.6, box.bottom() - fs * 1.8, room, fs * 1.6), Qt::AlignRight | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(caption, Qt::ElideLeft, room));
}

constexpr double kAspect = 1.75;  // the picture's width over its height

// The height the picture takes in a widget or image of this size: the whole height where the
// width has room for the side panel beside the chart's square, else the height the width allows
// (the rest stays empty below), so that the panel's text keeps its proportions at every size.
double pictureHeight(const QSizeF& size) { return std::max(1.0, std::min(size.height(), size.width() / kAspect)); }

} // namespace

QSize modelPictureSize(int height) { return QSize(static_cast<int>(std::lround(height * kAspect)), height); }

QPointF modelPicturePoint(const QSizeF& size, double az, double alt)
{
    const double h = pictureHeight(size);
    return chartLayout(QSizeF(h, h), false).project(az, alt);
}

int modelPictureHit(const QSizeF& size, const model::FitResult& fit, const std::vector<ChartMark>& leftOut, QPointF at)
{
    const double h = pictureHeight(size);
    const ChartLayout l = chartLayout(QSizeF(h, h), false);
    const double reachPx = std::max(8.0, l.radius / 40.0);
    int best = -1;
    double bestDistance = reachPx;
    auto consider = [&](double az, double alt, int id) {
        const QPointF d = l.project(az, alt) - at;
        const double distance = std::hypot(d.x(), d.y());
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = id;
        }
    };
    if (fit.ok)
        for (int k = 0; k < static_cast<int>(fit.residuals.size()); ++k)
            consider(fit.residuals[k].az, fit.residuals[k].alt, k);
    for (int k = 0; k < static_cast<int>(leftOut.size()); ++k)
        consider(leftOut[k].az, leftOut[k].alt, -(k + 2));
    return best;
}

void paintModelPicture(QPainter& p, const QSizeF& size, const model::FitResult& fit, const QString& title,
                       const std::vector<ChartMark>& leftOut, std::vector<QRectF>* textRects)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(QPointF(0, 0), size), kBackground);
    const double h = pictureHeight(size);
    const double fs = std::max(6.0, h / 52.0);
    // Every text of the side panel goes through here: drawn, and its rectangle kept for the
    // caller that checks the panel (nothing overlaps, nothing runs out of its place).
    const auto put = [&](const QRectF& r, int flags, const QString& text) {
        p.drawText(r, flags, text);
        if (textRects)
            textRects->push_back(p.boundingRect(r, flags, text));
    };

    // The chart on the left, in a square of the picture's height.
    const ChartLayout l = chartLayout(QSizeF(h, h), false);
    paintSkyDisc(p, l);

    const QRectF right(h, fs, std::max(fs, size.width() - h - fs), h - 2 * fs);
    // Positions the user left out: hollow rings, where a click puts them back.
    for (const ChartMark& m : leftOut) {
        QPen ring(kDimText);
        ring.setWidthF(1.5);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        const double r = std::clamp(l.radius / 80.0, 3.0, 8.0);
        p.drawEllipse(l.project(m.az, m.alt), r, r);
    }
    // The title: its first line (the file, the mount, the run) in bold, a second (the night's
    // date and site) dim; a long line gets a smaller type, down to a little under the legend's,
    // before it is cut short with an ellipsis.
    const QStringList titleLines = title.split(u'\n');
    double y = right.top();
    for (int k = 0; k < titleLines.size() && k < 2; ++k) {
        const bool first = k == 0;
        double px = first ? fs * 1.15 : fs;
        const double width = QFontMetricsF(fontOf(px, first)).horizontalAdvance(titleLines[k]);
        if (width > right.width())
            px = std::max(fs * 0.8, px * right.width() / width);
        p.setFont(fontOf(px, first));
        p.setPen(first ? kText : kDimText);
        const double lineH = first ? fs * 1.8 : fs * 1.5;
        put(QRectF(right.left(), y, right.width(), lineH), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(p.font()).elidedText(titleLines[k], Qt::ElideRight, right.width()));
        y += lineH;
    }

    if (!fit.ok) {
        p.setFont(fontOf(fs));
        p.setPen(kText);
        put(QRectF(right.left(), y + fs * 0.7, right.width(), right.bottom() - y - fs * 0.7),
            Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, fit.message);
        p.restore();
        return;
    }

    // Arrows: the residual before the fit and, on a scale of its own, after it.
    double maxBefore = 0, maxAfter = 0;
    for (const model::Residual& r : fit.residuals) {
        maxBefore = std::max(maxBefore, std::hypot(r.chartBeforeX, r.chartBeforeY));
        maxAfter = std::max(maxAfter, std::hypot(r.chartAfterX, r.chartAfterY));
    }
    const double reach = l.radius * 0.14;
    const double barBefore = niceLength(std::max(maxBefore, 1.0) / 2), barAfter = niceLength(std::max(maxAfter, 0.1) / 2);
    const double kBeforePx = reach / (2 * barBefore), kAfterPx = reach / (2 * barAfter);
    const double dot = std::clamp(l.radius / 110.0, 2.0, 5.0);
    for (const model::Residual& r : fit.residuals) {
        const QPointF at = l.project(r.az, r.alt);
        arrow(p, at, at + chartStep(l, r.az, r.alt, r.chartBeforeX, r.chartBeforeY, kBeforePx), kBefore, std::max(1.2, dot * 0.5));
        arrow(p, at, at + chartStep(l, r.az, r.alt, r.chartAfterX, r.chartAfterY, kAfterPx), kAfter, std::max(1.5, dot * 0.6));
        p.setPen(Qt::NoPen);
        p.setBrush(kDot);
        p.drawEllipse(at, dot * 0.7, dot * 0.7);
        if (r.outlier) {
            QPen ring(kOutlier);
            ring.setWidthF(2);
            p.setPen(ring);
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(at, dot * 2.6, dot * 2.6);
        }
    }

    // The arrows' scales, under the title; a legend line too long for the panel is cut short.
    y += fs * 0.8;
    p.setFont(fontOf(fs));
    const double legendX = right.left() + reach + fs;
    const double legendW = std::max(fs, right.right() - legendX);
    const auto legend = [&](const QString& text) {
        p.setPen(kText);
        put(QRectF(legendX, y - fs, legendW, 2 * fs), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, legendW));
    };
    const auto scaleRow = [&](const QColor& c, double bar, double k, const QString& text) {
        arrow(p, QPointF(right.left(), y), QPointF(right.left() + bar * k, y), c, 2);
        legend(arcsecText(bar) + u' ' + text);
        y += fs * 1.7;
    };
    scaleRow(kBefore, barBefore, kBeforePx, QStringLiteral("residual before the fit (mount to solved centre)"));
    scaleRow(kAfter, barAfter, kAfterPx, QStringLiteral("residual after the fit"));
    p.setPen(QPen(kOutlier, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(right.left() + fs * 0.5, y), fs * 0.5, fs * 0.5);
    legend(QStringLiteral("outlier: after the fit more than 3 sky RMS (%1)").arg(fit.outliers.size()));
    y += fs * 1.6;

    // The two scatter plots side by side, the table under them.
    const double plotSide = std::min((right.width() - fs) / 2, (right.bottom() - y) * 0.45);
    scatter(p, QRectF(right.left(), y, plotSide, plotSide), fit, false, fs);
    scatter(p, QRectF(right.left() + plotSide + fs, y, plotSide, plotSide), fit, true, fs);
    y += plotSide + fs;

    // The terms (name, value, sigma) on the left of the panel, the figures on the right.
    const double rowH = fs * 1.45;
    const double tableW = right.width() * 0.55;
    const double colW[3] = {tableW * 0.28, tableW * 0.36, tableW * 0.36};
    const auto cell = [&](int c, double yy, const QString& text, bool bold = false, const QColor& colour = kText) {
        p.setFont(fontOf(fs, bold));
        p.setPen(colour);
        const double x = right.left() + (c > 0 ? colW[0] : 0) + (c > 1 ? colW[1] : 0);
        put(QRectF(x, yy, colW[c] - fs * 0.4, rowH), (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, text);
    };
    cell(0, y, QStringLiteral("term"), true);
    cell(1, y, QStringLiteral("value \""), true);
    cell(2, y, QStringLiteral("sigma \""), true);
    const double tableTop = y;
    for (const model::TermValue& t : fit.terms) {
        y += rowH;
        cell(0, y, t.name);
        cell(1, y, QString::number(t.value, 'f', 1));
        cell(2, y, QString::number(t.sigma, 'f', 1), false, kDimText);
    }
    y += rowH;
    // The figures beside the table.
    const double fx = right.left() + tableW + fs;
    double fy = tableTop;
    const auto figure = [&](const QString& name, const QString& value) {
        p.setFont(fontOf(fs));
        const double w = right.right() - fx;
        const double valueW = QFontMetricsF(p.font()).horizontalAdvance(value) + fs * 0.2;
        p.setPen(kDimText);
        put(QRectF(fx, fy, std::max(fs, w - valueW - fs * 0.3), rowH), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(p.font()).elidedText(name, Qt::ElideRight, std::max(fs, w - valueW - fs * 0.3)));
        p.setPen(kText);
        put(QRectF(right.right() - valueW, fy, valueW, rowH), Qt::AlignRight | Qt::AlignVCenter, value);
        fy += rowH;
    };
    figure(QStringLiteral("positions"), QString::number(fit.count));
    figure(QStringLiteral("RMS before"), QString::number(fit.rmsBefore, 'f', 1) + u'"');
    figure(QStringLiteral("RMS after"), QString::number(fit.rmsAfter, 'f', 2) + u'"');
    figure(QStringLiteral("sky RMS"), QString::number(fit.skyRms, 'f', 2) + u'"');
    figure(QStringLiteral("outliers"), QString::number(fit.outliers.size()));
    figure(QStringLiteral("latitude"), QString::number(fit.latitude, 'f', 2) + QChar(0x00B0));
    y = std::max(y, fy) + fs * 0.5;

    // Beside the terms, below them: what to turn, then the warnings, each wrapped to the panel's
    // width, as many as there is room for; the rest is counted (the report below has them all).
    QStringList notes;
    if (const model::PolarAlignment pa = model::polarAlignment(fit); pa.available) {
        notes << pa.summary;
        for (const model::AlignmentStep& st : pa.steps)
            notes << QStringLiteral("  ") + st.text;
    }
    const int firstWarning = static_cast<int>(notes.size());
    for (const model::LineProblem& lp : fit.unread)
        notes << QStringLiteral("line %1: %2").arg(lp.line).arg(lp.reason);
    for (const QString& w : fit.warnings)
        notes << w;
    const double noteFs = fs * 0.9;
    p.setFont(fontOf(noteFs));
    const QFontMetricsF nm(p.font());
    for (int k = 0; k < notes.size(); ++k) {
        const bool warning = k >= firstWarning;
        const QString text = warning ? QStringLiteral("warning: ") + notes[k] : notes[k];
        const QRectF need = nm.boundingRect(QRectF(right.left(), y, right.width(), 1e6), Qt::TextWordWrap, text);
        const double moreH = nm.height() * 1.3;
        const bool last = k + 1 == notes.size();
        if (y + need.height() + (last ? 0 : moreH) > right.bottom()) {
            if (y + moreH > right.bottom())
                break;  // not even room to say so: the report has them
            p.setPen(kDimText);
            put(QRectF(right.left(), y, right.width(), moreH), Qt::AlignLeft | Qt::AlignVCenter,
                nm.elidedText(QStringLiteral("(%1 more in the report)").arg(notes.size() - k), Qt::ElideRight, right.width()));
            break;
        }
        p.setPen(warning ? QColor(255, 200, 120) : kText);
        put(QRectF(right.left(), y, right.width(), need.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        y += need.height() + noteFs * 0.25;
    }
    p.restore();
}

QImage renderModelPicture(const model::FitResult& fit, const QString& title, const QSize& size,
                          const std::vector<ChartMark>& leftOut, std::vector<QRectF>* textRects)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(kBackground);
    QPainter p(&image);
    paintModelPicture(p, QSizeF(size), fit, title, leftOut, textRects);
    p.end();
    return image;
}

QString modelPictureTitle(const QString& fileName, model::Mount mount, const std::vector<model::ModelRecord>& records,
                          const model::FitResult& fit, const QString& run)
{
    QString t = fileName + QStringLiteral(": ")
                + (mount == model::Mount::AltAz ? QStringLiteral("alt-azimuth mount") : QStringLiteral("German equatorial mount"));
    if (!run.isEmpty())
        t += QStringLiteral(", run ") + run;
    QStringList second;
    for (const model::ModelRecord& r : records)
        if (r.utc.isValid()) {
            second << r.utc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
            break;
        }
    std::optional<double> lat, lon;
    for (const model::ModelRecord& r : records) {
        if (!lat && r.siteLatitude)
            lat = r.siteLatitude;
        if (!lon && r.siteLongitude)
            lon = r.siteLongitude;
    }
    if (fit.ok)
        lat = fit.latitude;
    if (lat)
        second << QStringLiteral("latitude %1 %2").arg(std::fabs(*lat), 0, 'f', 2).arg(QChar(*lat < 0 ? u'S' : u'N'));
    if (lon)
        second << QStringLiteral("longitude %1 %2").arg(std::fabs(*lon), 0, 'f', 2).arg(QChar(*lon < 0 ? u'W' : u'E'));
    if (!second.isEmpty())
        t += u'\n' + second.join(QStringLiteral(", "));
    return t;
}

} // namespace sl::ui
