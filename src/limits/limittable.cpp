#include "limits/limittable.h"

#include "core/error.h"
#include "core/numbers.h"

namespace sl {

LimitRow& LimitPoints::operator[](int row)
{
    if (row < 0 || row >= kRows)
        err::raise(err::SubscriptOutOfRange);
    return rows_[static_cast<size_t>(row)];
}

const LimitRow& LimitPoints::operator[](int row) const
{
    if (row < 0 || row >= kRows)
        err::raise(err::SubscriptOutOfRange);
    return rows_[static_cast<size_t>(row)];
}

int LimitPoints::rowOfIndex(std::int32_t labelIndex) const
{
    for (int r = 0; r < kLineRows; ++r)
        if (rows_[static_cast<size_t>(r)].indexValue() == labelIndex)
            return r;
    return kLineRows;
}

namespace {
// start + step * (end - start) / n, rounded with halves to the even neighbour. The product is
// exact and the quotient correctly rounded, so a true half stays a half. The result lies
// between start and end, so it always fits.
std::int32_t between(std::int32_t start, std::int32_t end, int step, int n)
{
    const double v = static_cast<double>(start)
                     + static_cast<double>(step) * (static_cast<double>(end) - static_cast<double>(start)) / n;
    return static_cast<std::int32_t>(num::roundHalfEven(v));
}
} // namespace

void LimitPoints::interpolate()
{
    for (int i = 0; i < kLineRows; ++i) {
        const LimitRow& left = rows_[static_cast<size_t>(i)];
        if (!left.holdsPoint())
            continue;
        int j = i + 1;
        while (j < kLineRows && !rows_[static_cast<size_t>(j)].holdsPoint())
            ++j;
        if (j >= kLineRows)
            continue;
        const LimitRow& right = rows_[static_cast<size_t>(j)];
        const int n = j - i;
        for (int k = i + 1; k < j; ++k) {
            LimitRow& row = rows_[static_cast<size_t>(k)];
            row.alt = between(left.altValue(), right.altValue(), k - i, n);
            row.az = between(left.azValue(), right.azValue(), k - i, n);
        }
    }
}

void LimitPoints::resetLine()
{
    for (int r = 0; r < kLineRows; ++r)
        rows_[static_cast<size_t>(r)].clear();
    rows_[kStartRow].set(0, 0, 0);
    rows_[kEndRow].set(1, 0, 359);
}

} // namespace sl
