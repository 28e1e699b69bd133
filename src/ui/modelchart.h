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

void paintModelPicture(QPainter& p, const QSizeF& size, const model::FitResult& fit, const QString& title,
                       const std::vector<ChartMark>& leftOut = {});
QImage renderModelPicture(const model::FitResult& fit, const QString& title, const QSize& size,
                          const std::vector<ChartMark>& leftOut = {});

// Where a position at the mount's az/alt lies on a picture of this size.
QPointF modelPicturePoint(const QSizeF& size, double az, double alt);
// The position under the point at of a picture of this size (within a few pixels): the index into
// fit.residuals, -(k + 2) for leftOut[k], -1 for none.
int modelPictureHit(const QSizeF& size, const model::FitResult& fit, const std::vector<ChartMark>& leftOut, QPointF at);

// The picture's size for a height: the chart and the plots beside it.
QSize modelPictureSize(int height);

} // namespace sl::ui
