#pragma once
// The look the program's pictures share (the sky chart and the pointing-model chart): the
// background, the text colours and the text face by pixel size.
#include <QColor>
#include <QFont>
#include <algorithm>
#include <cmath>

namespace sl::ui::chart {

inline const QColor kBackground(22, 27, 34);
inline const QColor kText(200, 208, 220);
inline const QColor kDimText(140, 152, 170);

inline QFont fontOf(double px, bool bold = false)
{
    QFont f;
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    f.setBold(bold);
    return f;
}

} // namespace sl::ui::chart
