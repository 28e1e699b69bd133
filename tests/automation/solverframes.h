#pragma once
// Frames for the plate solvers' tests: stars of astrometry.net's Tycho-2 indexes (or of a
// synthetic catalogue) drawn through a TAN projection into 16-bit FITS images.
#include <fitsio.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <cmath>
#include <numbers>

#include "support/processwait.h"
#include <random>
#include <vector>

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

[[maybe_unused]] double separationArcsec(double ra1, double dec1, double ra2, double dec2)
{
    const double c = std::sin(dec1 * kDeg) * std::sin(dec2 * kDeg) +
                     std::cos(dec1 * kDeg) * std::cos(dec2 * kDeg) * std::cos((ra1 - ra2) * kDeg);
    const double s = std::hypot(std::cos(dec2 * kDeg) * std::sin((ra1 - ra2) * kDeg),
                                std::cos(dec1 * kDeg) * std::sin(dec2 * kDeg) -
                                    std::sin(dec1 * kDeg) * std::cos(dec2 * kDeg) * std::cos((ra1 - ra2) * kDeg));
    return std::atan2(s, c) / kDeg * 3600.0;
}

struct Star {
    double ra, dec, mag;
};

// Stars of astrometry.net's Tycho-2 indexes around a position, through query-starkd.
[[maybe_unused]] std::vector<Star> indexStars(double ra, double dec, double radiusDeg)
{
    std::vector<Star> stars;
    const QDir dir(QStringLiteral("/usr/share/astrometry"));
    for (const QString& index : dir.entryList({QStringLiteral("index-tycho2-*.fits")})) {
        QProcess p;
        p.start(QStringLiteral("query-starkd"), {QStringLiteral("-r"), QString::number(ra, 'g', 12), QStringLiteral("-d"),
                                                  QString::number(dec, 'g', 12), QStringLiteral("-R"),
                                                  QString::number(radiusDeg), QStringLiteral("-T"), dir.filePath(index)});
        sl::test::ended(p, 30000);
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split(',');
            if (f.size() >= 3 && !line.startsWith('#'))
                stars.push_back({f[0].trimmed().toDouble(), f[1].trimmed().toDouble(), f[2].trimmed().toDouble()});
        }
    }
    return stars;
}

// Draws a 16-bit frame of the index stars seen through a TAN projection with the given
// centre, scale (arcseconds per pixel) and north angle; writes it as FITS.
void drawFrame(const QString& path, const std::vector<Star>& stars, double ra0, double dec0, double scale,
               double northDeg, int w, int h, unsigned seed = 7)
{
    std::vector<float> img(static_cast<size_t>(w) * h);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.f, 12.f);
    for (float& v : img)
        v = 1000.f + noise(rng);
    const double c = std::cos(northDeg * kDeg), s = std::sin(northDeg * kDeg), k = scale / 3600.0;
    // CD = k [[-c, s], [s, c]]: north points along (sin a, cos a) in pixels, east to the left.
    for (const Star& st : stars) {
        const double a = (st.ra - ra0) * kDeg, d = st.dec * kDeg, d0 = dec0 * kDeg;
        const double den = std::sin(d0) * std::sin(d) + std::cos(d0) * std::cos(d) * std::cos(a);
        const double xi = std::cos(d) * std::sin(a) / den / kDeg;
        const double eta = (std::cos(d0) * std::sin(d) - std::sin(d0) * std::cos(d) * std::cos(a)) / den / kDeg;
        // Solve k[[-c, s], [s, c]] (u, v) = (xi, eta).
        const double u = (-c * xi + s * eta) / k, v = (s * xi + c * eta) / k;
        const double px = u + (w + 1) / 2.0 - 1, py = v + (h + 1) / 2.0 - 1;  // 0-based array position
        const double peak = 30000.0 * std::pow(10.0, -0.4 * (st.mag - 9.0));
        for (int y = static_cast<int>(py) - 6; y <= static_cast<int>(py) + 6; ++y)
            for (int x = static_cast<int>(px) - 6; x <= static_cast<int>(px) + 6; ++x)
                if (x >= 0 && y >= 0 && x < w && y < h) {
                    const double r2 = (x - px) * (x - px) + (y - py) * (y - py);
                    img[static_cast<size_t>(y) * w + x] += static_cast<float>(std::min(peak, 40000.0) * std::exp(-r2 / 2.9));
                }
    }
    std::vector<unsigned short> out(img.size());
    for (size_t i = 0; i < img.size(); ++i)
        out[i] = static_cast<unsigned short>(std::clamp(img[i], 0.f, 65535.f));
    fitsfile* f = nullptr;
    int status = 0;
    long axes[2] = {w, h};
    QFile::remove(path);
    fits_create_file(&f, QFile::encodeName(path).constData(), &status);
    fits_create_img(f, USHORT_IMG, 2, axes, &status);
    fits_write_img(f, TUSHORT, 1, static_cast<LONGLONG>(out.size()), out.data(), &status);
    fits_close_file(f, &status);
    QCOMPARE(status, 0);
}

bool haveAstrometry()
{
    return !QStandardPaths::findExecutable(QStringLiteral("solve-field")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("query-starkd")).isEmpty() &&
           !QDir(QStringLiteral("/usr/share/astrometry")).entryList({QStringLiteral("index-tycho2-*.fits")}).isEmpty();
}

} // namespace
