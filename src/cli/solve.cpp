// starloom solve FILE... [--ra HOURS --dec DEG] [--radius DEG] [--scale ARCSEC [--tolerance PCT]]
//                       [--write] [--json]
// Plate-solves FITS images in this process (SEP and astrometry.net's solver library) and prints
// per file the centre (J2000), the scale, the north angle, the sources used and the time taken.
// Hints not given come from each file's header (RA/DEC or OBJCTRA/OBJCTDEC, XPIXSZ over
// FOCALLEN); without any the solve is blind. The index files are opened once for all files.
// Exit status: 0 every file solved, 3 some not solved, 2 a file unreadable (or not written) or no
// index file installed, 64 bad usage.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdio>
#include <optional>

#include "cli/cli.h"

#if defined(STARLOOM_HAVE_LOCAL_SOLVER)
#include "automation/solver/localsolver.h"

namespace sl::cli {

namespace {

namespace solver = sl::automation::solver;

const QString kCommand = QStringLiteral("starloom solve");
const QString kUsage = QStringLiteral(
    "solve FILE... [--ra HOURS --dec DEG] [--radius DEG] [--scale ARCSEC [--tolerance PCT]] [--write] [--json]   "
    "plate-solve FITS images (the WCS into the file with --write)");

bool write(const QString& s, FILE* to) { return writeStream(to, s.toLocal8Bit()); }

int usage(const QString& why)
{
    write(kCommand + QStringLiteral(": ") + why + QStringLiteral("\nusage: starloom ") + kUsage + u'\n', stderr);
    return 64;
}

std::optional<double> number(const QString& text, double lo, double hi, bool openLow = false)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < lo || v > hi || (openLow && v <= lo))
        return std::nullopt;
    return v;
}

QString sexagesimal(double v, int secondsDecimals, bool sign)
{
    const bool negative = v < 0;
    v = std::abs(v);
    const double scale = std::pow(10.0, secondsDecimals);
    double total = std::round(v * 3600.0 * scale) / scale;
    const int d = static_cast<int>(total / 3600.0);
    total -= d * 3600.0;
    const int m = static_cast<int>(total / 60.0);
    const double s = total - m * 60.0;
    return (sign ? QString(negative ? u'-' : u'+') : QString())
           + QStringLiteral("%1:%2:%3")
                 .arg(d, 2, 10, QChar(u'0'))
                 .arg(m, 2, 10, QChar(u'0'))
                 .arg(s, secondsDecimals + 3, 'f', secondsDecimals, QChar(u'0'));
}

int runSolve(const QStringList& args)
{
    QStringList files;
    std::optional<double> ra, dec, radius, scale, tolerance;
    bool writeWcs = false, json = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const auto value = [&](std::optional<double>& to, double lo, double hi, bool openLow, const char* what) {
            if (i + 1 >= args.size())
                return usage(a + QStringLiteral(" needs a value"));
            to = number(args[++i], lo, hi, openLow);
            if (!to)
                return usage(QStringLiteral("%1 '%2' is not %3").arg(a, args[i], QString::fromLatin1(what)));
            return 0;
        };
        int bad = 0;
        if (a == QLatin1String("--ra"))
            bad = value(ra, 0, 24, false, "a number of hours from 0 to 24");
        else if (a == QLatin1String("--dec"))
            bad = value(dec, -90, 90, false, "a number of degrees from -90 to 90");
        else if (a == QLatin1String("--radius"))
            bad = value(radius, 0, 180, true, "a number of degrees above 0 up to 180");
        else if (a == QLatin1String("--scale"))
            bad = value(scale, 0, 36000, true, "a number of arcseconds per pixel above 0");
        else if (a == QLatin1String("--tolerance"))
            bad = value(tolerance, 0.1, 90, false, "a percentage from 0.1 to 90");
        else if (a == QLatin1String("--write"))
            writeWcs = true;
        else if (a == QLatin1String("--json"))
            json = true;
        else if (a.startsWith(u'-') && a.size() > 1)
            return usage(QStringLiteral("unknown option ") + a);
        else
            files << a;
        if (bad)
            return bad;
    }
    if (files.isEmpty())
        return usage(QStringLiteral("no file named"));
    if (ra.has_value() != dec.has_value())
        return usage(QStringLiteral("--ra and --dec go together"));
    if (tolerance && !scale)
        return usage(QStringLiteral("--tolerance needs --scale"));

    solver::LocalSolver solver;
    QString why;
    if (!solver.open(&why)) {
        write(kCommand + QStringLiteral(": ") + why + u'\n', stderr);
        return 2;
    }
    for (const QString& p : solver.problems())
        write(kCommand + QStringLiteral(": index file left out: ") + p + u'\n', stderr);

    bool unreadable = false, unsolved = false;
    QJsonArray out;
    for (const QString& file : files) {
        solver::SolveOptions o;
        const solver::HeaderHints hints = solver::readHeaderHints(file);
        if (ra)
            o.position = solver::SkyPosition{*ra * 15.0, *dec};
        else
            o.position = hints.position;
        o.radiusDeg = radius.value_or(2.0);
        o.scaleArcsecPerPixel = scale ? *scale : hints.scaleArcsecPerPixel;
        o.scaleTolerance = tolerance.value_or(10.0);
        const solver::SolveResult r = solver.solve(file, o);
        QJsonObject j{{QStringLiteral("file"), file}, {QStringLiteral("solved"), r.solved},
                      {QStringLiteral("seconds"), std::round(r.elapsedSeconds * 1000.0) / 1000.0}};
        QString line;
        if (r.solved && r.wcs) {
            const solver::Wcs& w = *r.wcs;
            const solver::SkyPosition c = w.pixelToSky((w.imageWidth + 1) / 2.0, (w.imageHeight + 1) / 2.0);
            const int sources = static_cast<int>(r.sources.size());
            j[QStringLiteral("ra")] = c.raDeg;
            j[QStringLiteral("dec")] = c.decDeg;
            j[QStringLiteral("scale")] = w.pixelScale();
            j[QStringLiteral("northAngle")] = w.northAngle();
            j[QStringLiteral("sources")] = sources;
            line = QStringLiteral("%1: RA %2 Dec %3 (J2000), %4\"/px, north angle %5 deg, %6 sources, %7 s")
                       .arg(file, sexagesimal(c.raDeg / 15.0, 2, false), sexagesimal(c.decDeg, 1, true))
                       .arg(w.pixelScale(), 0, 'f', 3)
                       .arg(w.northAngle(), 0, 'f', 2)
                       .arg(sources)
                       .arg(r.elapsedSeconds, 0, 'f', 3);
            if (writeWcs) {
                QString whyNot;
                const bool written = solver::writeWcs(file, w, &whyNot);
                j[QStringLiteral("written")] = written;
                if (!written) {
                    unreadable = true;
                    j[QStringLiteral("error")] = QStringLiteral("the solution could not be written: ") + whyNot;
                    write(kCommand + QStringLiteral(": %1: the solution could not be written: %2\n").arg(file, whyNot), stderr);
                }
            }
        } else {
            (r.inputError ? unreadable : unsolved) = true;
            j[QStringLiteral("error")] = r.message;
            if (r.inputError)
                write(kCommand + QStringLiteral(": ") + r.message + u'\n', stderr);
            line = QStringLiteral("%1: not solved: %2, %3 s").arg(file, r.message).arg(r.elapsedSeconds, 0, 'f', 3);
        }
        out.append(j);
        if (!json && !write(line + u'\n', stdout))
            return 2;
    }
    if (json && !write(QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Indented)), stdout))
        return 2;
    return unreadable ? 2 : unsolved ? 3 : 0;
}

} // namespace

void registerSolveCommand();
void registerSolveCommand() { commands()[QStringLiteral("solve")] = {kUsage, runSolve}; }

} // namespace sl::cli

#else

namespace sl::cli {
// The Windows build solves through the planetarium: no solve command.
void registerSolveCommand();
void registerSolveCommand() {}
} // namespace sl::cli

#endif
