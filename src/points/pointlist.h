#pragma once
// The point list: rows 0 to 5000, each a point line and a done flag. A row whose done flag is
// true is skipped by every pass; rows beyond the loaded points have it true.
#include <QString>
#include <array>

namespace sl {

struct PointRow {
    QString line;
    bool done = true;
};

class PointList {
public:
    static constexpr int kRows = 5001;   // rows 0 to 5000
    static constexpr int kLastVisited = 4999;

    PointRow& operator[](int row) { return rows_.at(static_cast<size_t>(row)); }
    const PointRow& operator[](int row) const { return rows_.at(static_cast<size_t>(row)); }
    QString& line(int row) { return (*this)[row].line; }
    const QString& line(int row) const { return (*this)[row].line; }
    bool& done(int row) { return (*this)[row].done; }

    int pointCount = 0;  // number of points loaded or generated

private:
    std::array<PointRow, kRows> rows_{};
};

} // namespace sl
