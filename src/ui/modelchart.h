#pragma once
// The pointing model's picture: the residuals as arrows on the sky chart (north up, east left),
// the residuals before and after the fit as two scatter plots, and the report's table. The
// `model` command writes it to a PNG file; the pointing model window shows it. Qt Gui only.
#include <QImage>
#include <QSizeF>
#include <QPointF>
#include <QString>
#include <vector>

#include "model/pointingfit.h"

class QPainter;

namespace sl::ui {

// A position drawn as left out (a hollow ring), at the mount's azimuth and altitude, degrees.
struct ChartMark {
    double az = 0, alt = 0;
};

// The picture in a widget or image of any size: where the size is taller than the picture's
// proportions (width 1.75 times the height) it takes the height the width allows, at the top.
// The title may have a second line (after "\n": the night's date and site). The side panel
// holds the legend, the scatter plots, the terms and figures and, below them, what to turn
// (the polar alignment) and the warnings, as many as there is room for. textRects, when given,
// receives the rectangle of every text drawn in the side panel.
void paintModelPicture(QPainter& p, const QSizeF& size, const model::FitResult& fit, const QString& title,
                       const std::vector<ChartMark>& leftOut = {}, std::vector<QRectF>* textRects = nullptr);
QImage renderModelPicture(const model::FitResult& fit, const QString& title, const QSize& size,
                          const std::vector<ChartMark>& leftOut = {}, std::vector<QRectF>* textRects = nullptr);

// The picture's title: "FILE: MOUNT mount, run RUN" and on a second line the night's date (of
// its first record with a time, UTC) and site ("2026-03-10 20:00 UTC, latitude 52.00, longitude
// 10.50 E"), as far as the records tell.
QString modelPictureTitle(const QString& fileName, model::Mount mount, const std::vector<model::ModelRecord>& records,
                          const model::FitResult& fit, const QString& run);

// Where a position at the mount's az/alt lies on a picture of this size.
QPointF modelPicturePoint(const QSizeF& size, double az, double alt);
// The position under the point at of a picture of this size (within a few pixels): the index into
// fit.residuals, -(k + 2) for leftOut[k], -1 for none.
int modelPictureHit(const QSizeF& size, const model::FitResult& fit, const std::vector<ChartMark>& leftOut, QPointF at);

// The picture's size for a height: the chart and the plots beside it.
QSize modelPictureSize(int height);

} // namespace sl::ui
