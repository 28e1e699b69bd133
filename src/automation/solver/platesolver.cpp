/*
 * Solves an image by running an external solve-field program, and holds the FITS helpers around
 * it. solveImage starts the program in a temporary folder with the arguments from
 * solveFieldArguments, waits for it with a time limit, then reads the source list and the solution
 * from that folder before it is deleted. writeWcs is a separate step for the caller: it puts a
 * solution's cards into the image by way of an altered copy that replaces the original.
 * fitsErrorText serves the in-process solver as well.
 */
#include "automation/solver/platesolver.h"

#include <fitsio.h>

#include <QDir>
#include <algorithm>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <filesystem>

namespace sl::automation::solver {

namespace {

// The number of bytes of the program's output that are kept, counted from its end, where the
// reason for a failure usually stands.
constexpr int kOutputTail = 4000;

QString fitsError(int status) { return fitsErrorText(status); }

// Ten significant digits, with a point as the decimal sign whatever the locale, as a command line
// needs it.
QString number(double v) { return QString::number(v, 'g', 10); }

} // namespace

// Builds the fixed options first and adds scale, position, downsampling and configuration only
// when they are set, so that solve-field keeps its defaults for the rest. The output name "solve"
// must match the solve.axy and solve.wcs that solveImage looks for.
QStringList solveFieldArguments(const QString& image, const QString& outDir, const SolveOptions& o)
{
    QStringList a{QStringLiteral("--overwrite"),     QStringLiteral("--no-plots"),
                  QStringLiteral("--no-verify"),     QStringLiteral("--crpix-center"),
                  QStringLiteral("--no-remove-lines"), QStringLiteral("--uniformize"), QStringLiteral("0"),
                  QStringLiteral("--new-fits"),      QStringLiteral("none"),
                  QStringLiteral("--index-xyls"),    QStringLiteral("none"),
                  QStringLiteral("--rdls"),          QStringLiteral("none"),
                  QStringLiteral("--match"),         QStringLiteral("none"),
                  QStringLiteral("--corr"),          QStringLiteral("none"),
                  QStringLiteral("--solved"),        QStringLiteral("none"),
                  QStringLiteral("--cpulimit"),      QString::number(std::max(1, o.cpuLimit)),
                  QStringLiteral("--dir"),           outDir,
                  QStringLiteral("--temp-dir"),      outDir,
                  QStringLiteral("--out"),           QStringLiteral("solve")};
    if (o.scaleArcsecPerPixel > 0) {
        // A percentage again turned into bounds: 2 arcseconds per pixel with a tolerance of 20
        // gives 1.6 and 2.4. The cap of 90 keeps the lower one above zero.
        const double tol = std::clamp(o.scaleTolerance, 0.1, 90.0) / 100.0;
        a << QStringLiteral("--scale-units") << QStringLiteral("arcsecperpix") << QStringLiteral("--scale-low")
          << number(o.scaleArcsecPerPixel * (1 - tol)) << QStringLiteral("--scale-high")
          << number(o.scaleArcsecPerPixel * (1 + tol));
    }
    if (o.position) {
        a << QStringLiteral("--ra") << number(o.position->raDeg) << QStringLiteral("--dec")
          << number(o.position->decDeg) << QStringLiteral("--radius") << number(std::max(0.01, o.radiusDeg));
    }
    if (o.downsample >= 2)
        a << QStringLiteral("--downsample") << QString::number(o.downsample);
    if (!o.configFile.isEmpty())
        a << QStringLiteral("--config") << o.configFile;
    // The image last, as an absolute path: it can never be read as an option.
    a << QFileInfo(image).absoluteFilePath();
    return a;
}

SolveResult solveImage(const QString& image, const SolveOptions& options, const std::function<void()>& whileWaiting)
{
    SolveResult r;
    QElapsedTimer clock;
    clock.start();
    const auto done = [&](const QString& message) {
        r.message = message;
        r.elapsedSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        return r;
    };
    if (!QFileInfo(image).isFile())
        return done(QStringLiteral("the image %1 does not exist").arg(image));
    // The folder and its files are deleted when this function returns, so all results have to be
    // read into r before that.
    QTemporaryDir dir(options.tempParent.isEmpty()
                          ? QDir::tempPath() + QStringLiteral("/starloom-solve-XXXXXX")
                          : QDir(options.tempParent).filePath(QStringLiteral("starloom-solve-XXXXXX")));
    if (!dir.isValid())
        return done(QStringLiteral("cannot make a temporary folder: %1").arg(dir.errorString()));

    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(dir.path());
    // With an empty input the program can't sit waiting for someone to type.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(options.program, solveFieldArguments(image, dir.path(), options));
    if (!p.waitForStarted(10000))
        return done(QStringLiteral("cannot start %1: %2").arg(options.program, p.errorString()));
    QByteArray output;
    // The program is given cpuLimit to end by itself, and 30 seconds more cover the work around
    // the search: a limit of 60 allows 90 seconds in all.
    const qint64 limitMs = (static_cast<qint64>(std::max(1, options.cpuLimit)) + 30) * 1000;
    while (!p.waitForFinished(whileWaiting ? 50 : 1000)) {
        output += p.readAll();
        // Trimmed only once it passes 16000 bytes, and then to the last 4000, so a talkative
        // program can't fill the memory and the buffer isn't cut on each round.
        if (output.size() > 4 * kOutputTail)
            output = output.right(kOutputTail);
        // waitForFinished also answers false for a process that has already ended. Without this
        // check the loop would run on to the time limit and report a timeout.
        if (p.state() == QProcess::NotRunning)
            break;
        if (clock.elapsed() > limitMs) {
            p.kill();
            p.waitForFinished(5000);
            return done(QStringLiteral("%1 did not finish within %2 seconds").arg(options.program).arg(limitMs / 1000));
        }
        if (whileWaiting)
            whileWaiting();
    }
    output += p.readAll();
    r.output = QString::fromLocal8Bit(output.right(kOutputTail));
    if (p.exitStatus() != QProcess::NormalExit)
        return done(QStringLiteral("%1 ended abnormally").arg(options.program));

    // solve-field ends with 0 whether or not it solved: the solution file tells.
    QString why;
    // Read before looking for a solution, so that a failed solve can still tell how many sources
    // there were. A list that can't be read comes back empty and doesn't fail the solve.
    r.sources = readSources(dir.filePath(QStringLiteral("solve.axy")), &why);
    const QString wcsPath = dir.filePath(QStringLiteral("solve.wcs"));
    if (!QFileInfo::exists(wcsPath)) {
        if (p.exitCode() != 0)
            return done(QStringLiteral("%1 failed (exit code %2)").arg(options.program).arg(p.exitCode()));
        return done(QStringLiteral("no match with the catalogue (%1 sources found)").arg(r.sources.size()));
    }
    r.wcs = Wcs::fromFile(wcsPath, &why);
    if (!r.wcs)
        return done(QStringLiteral("unreadable solution: %1").arg(why));
    r.solved = true;
    return done({});
}

// Reads the first table of the file, which must have X and Y columns; FLUX is optional. It gives
// all rows or, after an error, an empty list. An empty table is no error, so only *error tells the
// two apart.
std::vector<Source> readSources(const QString& path, QString* error)
{
    std::vector<Source> out;
    fitsfile* f = nullptr;
    int status = 0;
    const QByteArray name = QFile::encodeName(path);
    // A disk file: the name is never read as cfitsio's extended file name syntax.
    if (fits_open_diskfile(&f, name.constData(), READONLY, &status)) {
        if (error)
            *error = fitsError(status);
        return out;
    }
    int hdus = 0, type = IMAGE_HDU;
    fits_get_num_hdus(f, &hdus, &status);
    // Starts at 2 because the first part of a FITS file can't be a table.
    for (int h = 2; h <= hdus && !status && type != BINARY_TBL && type != ASCII_TBL; ++h)
        fits_movabs_hdu(f, h, &type, &status);
    if (!status && type != BINARY_TBL && type != ASCII_TBL)
        status = NOT_TABLE;
    long rows = 0;
    int cx = 0, cy = 0, cf = 0;
    // cfitsio calls do nothing once status holds an error, so this chain needs only the one check
    // below.
    fits_get_num_rows(f, &rows, &status);
    fits_get_colnum(f, CASEINSEN, const_cast<char*>("X"), &cx, &status);
    fits_get_colnum(f, CASEINSEN, const_cast<char*>("Y"), &cy, &status);
    if (!status && rows > 0) {
        std::vector<double> x(static_cast<size_t>(rows)), y(static_cast<size_t>(rows)), flux(static_cast<size_t>(rows), 0.0);
        fits_read_col(f, TDOUBLE, cx, 1, 1, rows, nullptr, x.data(), nullptr, &status);
        fits_read_col(f, TDOUBLE, cy, 1, 1, rows, nullptr, y.data(), nullptr, &status);
        // A status of its own lets the FLUX column be missing: the fluxes then stay 0 and the
        // positions are still used.
        int fs = 0;
        if (!fits_get_colnum(f, CASEINSEN, const_cast<char*>("FLUX"), &cf, &fs))
            fits_read_col(f, TDOUBLE, cf, 1, 1, rows, nullptr, flux.data(), nullptr, &fs);
        if (!status)
            for (size_t i = 0; i < x.size(); ++i)
                out.push_back({x[i], y[i], flux[i]});
    }
    if (status && error)
        *error = fitsError(status);
    int ignored = 0;
    fits_close_file(f, &ignored);
    return status ? std::vector<Source>{} : out;
}

QString fitsErrorText(int status)
{
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return QString::fromLatin1(text);
}

// Decided when the program is built, not by looking for index files on the machine.
bool inProcessSolverAvailable()
{
#if defined(STARLOOM_HAVE_LOCAL_SOLVER)
    return true;
#else
    return false;
#endif
}

// Copies the image, updates the header of the copy and renames it over the original. The image
// itself is not touched before the rename, so a failure at an earlier step leaves it as it was,
// and the copy is deleted on return.
bool writeWcs(const QString& image, const Wcs& wcs, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo info(image);
    QFile source(image);
    if (!info.isFile() || !source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(image, source.errorString()));
    // The new file is made beside the old one (same folder, so the rename replaces it at once).
    QTemporaryFile copy(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!copy.open())
        return fail(QStringLiteral("cannot write in %1: %2").arg(info.absolutePath(), copy.errorString()));
    while (!source.atEnd()) {
        const QByteArray block = source.read(1 << 20);
        if (block.isEmpty() && source.error() != QFileDevice::NoError)
            return fail(QStringLiteral("cannot read %1: %2").arg(image, source.errorString()));
        if (copy.write(block) != block.size())
            return fail(QStringLiteral("cannot write in %1: %2").arg(info.absolutePath(), copy.errorString()));
    }
    source.close();
    // A temporary file is readable by its owner only; without this the image would lose its
    // permissions when the copy replaces it.
    copy.setPermissions(info.permissions());
    // cfitsio opens the copy by its name below, so everything still buffered here must be in the
    // file first.
    if (!copy.flush())
        return fail(QStringLiteral("cannot write in %1: %2").arg(info.absolutePath(), copy.errorString()));
    const QString copyName = copy.fileName();
    copy.close();

    fitsfile* f = nullptr;
    int status = 0;
    const QByteArray name = QFile::encodeName(copyName);
    if (fits_open_diskfile(&f, name.constData(), READWRITE, &status))
        return fail(fitsError(status));
    // A card whose keyword exists is replaced and others are added, so writing a solution twice
    // doesn't double its cards. Keywords of an earlier solution that are absent from this one
    // stay.
    for (const HeaderCard& c : wcs.cards) {
        QByteArray key = c.keyword.toLatin1();
        QByteArray card = c.raw.left(80);
        fits_update_card(f, key.data(), card.data(), &status);
    }
    // cfitsio may write its buffers only on closing, so a failure there counts too, unless an
    // earlier error is already recorded.
    int closeStatus = 0;
    fits_close_file(f, &closeStatus);
    if (!status)
        status = closeStatus;
    if (status)
        return fail(fitsError(status));
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(copyName.toStdWString()), std::filesystem::path(image.toStdWString()), ec);
    if (ec)
        return fail(QStringLiteral("cannot replace %1: %2").arg(image, QString::fromLocal8Bit(ec.message().c_str())));
    // The copy now is the image under its final name, so its automatic deletion is switched off
    // only here; every earlier return still needs it.
    copy.setAutoRemove(false);
    return true;
}

} // namespace sl::automation::solver
