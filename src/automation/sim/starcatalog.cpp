#include "automation/sim/starcatalog.h"

#include <fitsio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "automation/sim/random.h"

namespace sl::automation::sim {

namespace {

constexpr double kRad = 3.14159265358979323846 / 180.0;
constexpr std::uint32_t kGroup = 32;

QString fitsError(int status)
{
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return QString::fromLatin1(text);
}

// Moves to the binary table whose first column is named `column`; its row count in rows.
bool findTable(fitsfile* f, const char* column, long& rows, int& status)
{
    int count = 0;
    fits_get_num_hdus(f, &count, &status);
    for (int i = 2; i <= count && !status; ++i) {
        int type = 0;
        fits_movabs_hdu(f, i, &type, &status);
        char name[FLEN_VALUE] = {};
        int s = 0;
        if (type == BINARY_TBL && !fits_read_key(f, TSTRING, "TTYPE1", name, nullptr, &s) &&
            std::strcmp(name, column) == 0) {
            fits_get_num_rows(f, &rows, &status);
            return !status;
        }
    }
    return false;
}

void toVector(double raDeg, double decDeg, double v[3])
{
    const double a = raDeg * kRad, d = decDeg * kRad;
    v[0] = std::cos(d) * std::cos(a);
    v[1] = std::cos(d) * std::sin(a);
    v[2] = std::sin(d);
}

} // namespace

std::shared_ptr<const IndexCatalogue> IndexCatalogue::open(const QString& path, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why);
        return std::shared_ptr<const IndexCatalogue>();
    };
    fitsfile* f = nullptr;
    int status = 0;
    const QByteArray name = QFile::encodeName(path);
    if (fits_open_diskfile(&f, name.constData(), READONLY, &status))
        return fail(fitsError(status));
    struct Closer {
        fitsfile* f;
        ~Closer()
        {
            int s = 0;
            fits_close_file(f, &s);
        }
    } closer{f};

    // The file's byte order: ENDIAN holds the bytes of 0x01020304 as the writer stored them.
    char endian[FLEN_VALUE] = {};
    int s = 0;
    fits_read_key(f, TSTRING, "ENDIAN", endian, nullptr, &s);
    const bool fileLittle = s != 0 || std::strcmp(endian, "04:03:02:01") == 0;
    const bool swap = fileLittle != (std::endian::native == std::endian::little);

    long n = 0, rangeRows = 0;
    if (!findTable(f, "kdtree_range_stars", rangeRows, status) || rangeRows < 7)
        return fail(QStringLiteral("no star kd-tree (kdtree_range_stars)"));
    unsigned char raw[7 * 8];
    fits_read_tblbytes(f, 1, 1, 7 * 8, raw, &status);
    double range[7];
    for (int i = 0; i < 7; ++i) {
        unsigned char b[8];
        std::memcpy(b, raw + 8 * i, 8);
        if (swap)
            std::reverse(b, b + 8);
        std::memcpy(&range[i], b, 8);
    }
    if (status || !(range[6] > 0))
        return fail(QStringLiteral("unreadable kdtree_range_stars"));
    if (!findTable(f, "kdtree_data_stars", n, status) || n <= 0)
        return fail(QStringLiteral("no star kd-tree (kdtree_data_stars)"));
    int width = 0;
    fits_read_key(f, TINT, "NAXIS1", &width, nullptr, &status);
    if (status || width != 12)
        return fail(QStringLiteral("star kd-tree rows are not 3 x 32 bits"));
    std::vector<std::uint32_t> data(static_cast<size_t>(n) * 3);
    fits_read_tblbytes(f, 1, 1, static_cast<LONGLONG>(n) * 12, reinterpret_cast<unsigned char*>(data.data()), &status);
    if (status)
        return fail(fitsError(status));
    if (swap)
        for (auto& w : data)
            w = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);

    auto cat = std::make_shared<IndexCatalogue>();
    cat->path_ = path;
    cat->mag_.assign(static_cast<size_t>(n), 0.0f);
    long magRows = 0;
    for (const char* column : {"MAG_VT", "MAG", "mag", "MAG_BT", "VT", "BT"}) {
        status = 0;
        if (findTable(f, column, magRows, status) && magRows == n) {
            fits_read_col(f, TFLOAT, 1, 1, 1, n, nullptr, cat->mag_.data(), nullptr, &status);
            break;
        }
        magRows = 0;
    }
    if (status || magRows != n)
        return fail(QStringLiteral("no magnitude column beside the stars"));

    cat->xyz_.resize(static_cast<size_t>(n) * 3);
    const double scale = 1.0 / range[6];
    for (size_t i = 0; i < data.size(); ++i)
        cat->xyz_[i] = static_cast<float>(range[i % 3] + data[i] * scale);
    // Groups of up to 32 neighbours in the file's (tree) order, each within half a degree of its
    // first star.
    const double near = std::cos(0.5 * kRad);
    for (std::uint32_t first = 0; first < static_cast<std::uint32_t>(n);) {
        std::uint32_t count = 1;
        while (count < kGroup && first + count < static_cast<std::uint32_t>(n)) {
            const std::uint32_t k = first + count;
            const double d = cat->xyz_[3 * first] * cat->xyz_[3 * k] + cat->xyz_[3 * first + 1] * cat->xyz_[3 * k + 1] +
                             cat->xyz_[3 * first + 2] * cat->xyz_[3 * k + 2];
            if (d < near)
                break;
            ++count;
        }
        double c[3] = {0, 0, 0};
        for (std::uint32_t k = first; k < first + count; ++k)
            for (int j = 0; j < 3; ++j)
                c[j] += cat->xyz_[3 * k + j];
        const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        if (len > 0) {
            for (double& v : c)
                v /= len;
            double minDot = 1.0;
            for (std::uint32_t k = first; k < first + count; ++k)
                minDot = std::min(minDot, c[0] * cat->xyz_[3 * k] + c[1] * cat->xyz_[3 * k + 1] + c[2] * cat->xyz_[3 * k + 2]);
            const double r = std::acos(std::clamp(minDot, -1.0, 1.0)) + 1e-6;
            cat->groups_.push_back({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                                    static_cast<float>(std::cos(r)), static_cast<float>(std::sin(r)), static_cast<float>(r),
                                    static_cast<float>(std::asin(std::clamp(c[2], -1.0, 1.0)) / kRad), first, count});
            cat->maxGroupDeg_ = std::max(cat->maxGroupDeg_, r / kRad);
        }
        first += count;
    }
    std::sort(cat->groups_.begin(), cat->groups_.end(), [](const Group& a, const Group& b) { return a.dec < b.dec; });
    return cat;
}

void IndexCatalogue::cone(double raDeg, double decDeg, double radiusDeg, double magLimit, std::vector<SkyStar>& out) const
{
    double q[3];
    toVector(raDeg, decDeg, q);
    const double r = std::min(radiusDeg, 180.0) * kRad, cr = std::cos(r), sr = std::sin(r);
    // Groups sorted by the declination of their centre: only those within reach are looked at.
    const double reach = radiusDeg + maxGroupDeg_;
    const auto first = std::lower_bound(groups_.begin(), groups_.end(), decDeg - reach,
                                        [](const Group& g, double d) { return g.dec < d; });
    for (auto it = first; it != groups_.end() && it->dec <= decDeg + reach; ++it) {
        const Group& g = *it;
        // The group can reach the cone when the angle between the centres is at most r + R.
        const double d = q[0] * g.x + q[1] * g.y + q[2] * g.z;
        const double cosSum = cr * g.cosR - sr * g.sinR;
        if (r + g.r < 3.14159 && d < cosSum)
            continue;
        for (std::uint32_t k = g.first; k < g.first + g.count; ++k) {
            if (mag_[k] > magLimit)
                continue;
            const double x = xyz_[3 * k], y = xyz_[3 * k + 1], z = xyz_[3 * k + 2];
            if (q[0] * x + q[1] * y + q[2] * z < cr)
                continue;
            double ra = std::atan2(y, x) / kRad;
            if (ra < 0)
                ra += 360.0;
            out.push_back({ra, std::asin(std::clamp(z / std::sqrt(x * x + y * y + z * z), -1.0, 1.0)) / kRad, mag_[k]});
        }
    }
}

std::shared_ptr<const IndexCatalogue> catalogueFor(const QString& setting, QString* error)
{
    if (setting.compare(QStringLiteral("synthetic"), Qt::CaseInsensitive) == 0)
        return nullptr;
    static std::mutex lock;
    static std::map<QString, std::shared_ptr<const IndexCatalogue>> cache;
    const std::lock_guard<std::mutex> guard(lock);
    QString path = setting;
    if (setting.isEmpty() || setting.compare(QStringLiteral("auto"), Qt::CaseInsensitive) == 0) {
        // The all-sky index with the most stars (the finer scales keep more of them).
        QString folder = qEnvironmentVariable("STARLOOM_ASTROMETRY_INDEX_DIR");
#ifndef _WIN32
        // Debian's astrometry-data packages. Windows has no such place (there "/usr/share" would
        // lie on whatever drive the current folder is on): only the variable names one.
        if (folder.isEmpty())
            folder = QStringLiteral("/usr/share/astrometry");
#endif
        if (folder.isEmpty())
            return nullptr;
        path.clear();
        qint64 best = 0;
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("index-tycho2-*.fits")}, QDir::Files, QDir::Name);
        for (const QFileInfo& fi : files)
            if (fi.size() > best) {
                best = fi.size();
                path = fi.absoluteFilePath();
            }
        if (path.isEmpty())
            return nullptr;
    }
    const auto it = cache.find(path);
    if (it != cache.end())
        return it->second;
    auto cat = IndexCatalogue::open(path, error);
    cache[path] = cat;
    return cat;
}

// ---------------------------------------------------------------- synthetic sky

double starDensity(double m) { return std::pow(10.0, -0.92 + 0.42 * (m - 6.0)); }

namespace {

// Cells of the synthetic sky: declination bands of a quarter degree, each cut into cells about a
// quarter degree wide. Each cell's stars come in magnitude shells of half a magnitude, each shell from
// its own random stream, so that a fainter limit adds stars and never moves one.
constexpr double kBand = 0.25;
constexpr int kBands = 720;
constexpr double kShell = 0.5;
constexpr double kBrightest = -1.0;

int cellsInBand(int band)
{
    const double dec = -90.0 + (band + 0.5) * kBand;
    return std::max(1, static_cast<int>(std::floor(360.0 / kBand * std::cos(dec * kRad))));
}

struct Window {
    double q[3];
    double cosR;
    double sinLo, sinHi;   // sine of the declinations the cone spans
    double ra, halfRa;     // degrees; halfRa 180: every right ascension
};

void cellStars(int band, int cell, int cells, double magFrom, double magTo, std::vector<SkyStar>& out, const Window& w)
{
    const double dec0 = -90.0 + band * kBand, dec1 = dec0 + kBand;
    const double s0 = std::sin(dec0 * kRad), s1 = std::sin(dec1 * kRad);
    const double width = 360.0 / cells;
    const double area = width * kRad * (s1 - s0) / (kRad * kRad);  // square degrees
    for (int shell = 0; kBrightest + shell * kShell < magTo; ++shell) {
        const double m0 = kBrightest + shell * kShell, m1 = m0 + kShell;
        if (m1 <= magFrom)
            continue;
        Random r(0x5EEDu, (static_cast<std::uint64_t>(band) << 20) | static_cast<std::uint64_t>(cell),
                 1000u + static_cast<std::uint64_t>(shell));
        const double n0 = m0 <= kBrightest ? 0.0 : starDensity(m0), d1 = starDensity(m1);
        const std::int64_t count = r.poisson((d1 - n0) * area);
        for (std::int64_t i = 0; i < count; ++i) {
            const double ra = (cell + r.uniform()) * width;
            const double sinDec = s0 + (s1 - s0) * r.uniform();
            const double u = r.uniform();
            if (sinDec < w.sinLo || sinDec > w.sinHi)
                continue;
            if (w.halfRa < 180.0 && std::abs(std::remainder(ra - w.ra, 360.0)) > w.halfRa)
                continue;
            const double dec = std::asin(sinDec) / kRad;
            // Magnitude within the shell, following the density law.
            const double mag = 6.0 + (std::log10(n0 + u * (d1 - n0)) + 0.92) / 0.42;
            if (mag <= magFrom || mag > magTo)
                continue;
            double v[3];
            toVector(ra, dec, v);
            if (v[0] * w.q[0] + v[1] * w.q[1] + v[2] * w.q[2] < w.cosR)
                continue;
            out.push_back({ra, dec, static_cast<float>(mag)});
        }
    }
}

} // namespace

void syntheticCone(double raDeg, double decDeg, double radiusDeg, double magFrom, double magTo, std::vector<SkyStar>& out)
{
    Window w;
    toVector(raDeg, decDeg, w.q);
    radiusDeg = std::min(radiusDeg, 180.0);
    w.cosR = std::cos(radiusDeg * kRad);
    const double lo = decDeg - radiusDeg, hi = decDeg + radiusDeg;
    w.sinLo = std::sin(std::max(lo, -90.0) * kRad);
    w.sinHi = std::sin(std::min(hi, 90.0) * kRad);
    w.ra = raDeg;
    w.halfRa = 180.0;
    if (std::abs(decDeg) + radiusDeg < 89.9)
        w.halfRa = std::asin(std::min(1.0, std::sin(radiusDeg * kRad) / std::cos(decDeg * kRad))) / kRad + 1e-6;
    const int b0 = std::clamp(static_cast<int>(std::floor((lo + 90.0) / kBand)), 0, kBands - 1);
    const int b1 = std::clamp(static_cast<int>(std::floor((hi + 90.0) / kBand)), 0, kBands - 1);
    for (int band = b0; band <= b1; ++band) {
        const int cells = cellsInBand(band);
        const double width = 360.0 / cells;
        // The right ascensions the cone spans (all of them when it reaches a pole).
        double halfRa = 180.0;
        if (std::abs(decDeg) + radiusDeg < 89.9)
            halfRa = std::asin(std::min(1.0, std::sin(radiusDeg * kRad) / std::cos(decDeg * kRad))) / kRad + width;
        if (halfRa >= 180.0) {
            for (int cell = 0; cell < cells; ++cell)
                cellStars(band, cell, cells, magFrom, magTo, out, w);
            continue;
        }
        const int c0 = static_cast<int>(std::floor((raDeg - halfRa) / width));
        const int c1 = static_cast<int>(std::floor((raDeg + halfRa) / width));
        for (int c = c0; c <= c1 && c - c0 < cells; ++c)
            cellStars(band, ((c % cells) + cells) % cells, cells, magFrom, magTo, out, w);
    }
}

std::vector<SkyStar> skyCone(const IndexCatalogue* catalogue, double raDeg, double decDeg, double radiusDeg, double magLimit)
{
    std::vector<SkyStar> out;
    if (catalogue) {
        catalogue->cone(raDeg, decDeg, radiusDeg, magLimit, out);
        if (magLimit > kCatalogueFaintLimit)
            syntheticCone(raDeg, decDeg, radiusDeg, kCatalogueFaintLimit, magLimit, out);
    } else {
        syntheticCone(raDeg, decDeg, radiusDeg, -100.0, magLimit, out);
    }
    return out;
}

} // namespace sl::automation::sim
