/*
 * Finds where an image points on the sky by matching its stars against index files. solveNow does
 * the work in a straight line: it reads and bins the pixels, extracts sources, matches them, and
 * turns the match into header cards from which a Wcs is built. LocalSolver::solve opens the index
 * files on first use, runs solveNow on a detached thread and waits for it in short steps. Caller
 * and thread share a Job, whose result and done flag are guarded by its mutex while the cancel
 * flag is atomic. A separate process-wide record counts the running threads, so that the program's
 * end can cancel them.
 */
#include "automation/solver/localsolver.h"

#include <atomic>

#include <fitsio.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "automation/solver/anmatch.h"
#include "automation/solver/sources.h"

namespace sl::automation::solver {

namespace {

QString fitsError(int status) { return fitsErrorText(status); }

// Every part of the file that its headers announce is there: a truncated index file would
// otherwise be memory-mapped and fault when a solve reaches its missing end.
bool fitsIsWhole(const QString& path, QString* why)
{
    fitsfile* f = nullptr;
    int status = 0;
    if (fits_open_diskfile(&f, QFile::encodeName(path).constData(), READONLY, &status)) {
        *why = fitsError(status);
        return false;
    }
    const qint64 size = QFileInfo(path).size();
    int hdus = 0;
    fits_get_num_hdus(f, &hdus, &status);
    bool whole = status == 0 && hdus > 0;
    for (int h = 1; whole && h <= hdus; ++h) {
        int type = 0;
        LONGLONG head = 0, data = 0, end = 0;
        fits_movabs_hdu(f, h, &type, &status);
        fits_get_hduaddrll(f, &head, &data, &end, &status);
        // The end offset counts bytes from the start of the file, so a part that ends past the
        // file's size has been cut off. Checking each part also catches a file whose first tables
        // are intact and only the last one is short.
        if (status || end > size)
            whole = false;
    }
    // Closing gets its own status, so that the first error stays in status for the message below.
    int ignored = 0;
    fits_close_file(f, &ignored);
    if (!whole)
        *why = status ? fitsError(status) : QStringLiteral("the file is shorter than its headers say (damaged or cut off)");
    return whole;
}

// Checks each file with fitsIsWhole before an::openIndexes sees it, and appends to problems a line
// for each file it leaves out. One bad file therefore doesn't stop the others from being opened.
std::shared_ptr<const an::IndexSet> openShared(const QStringList& files, bool autoIndexed, QStringList& problems)
{
    // Sessions that name the same files share one opened set.
    static std::mutex m;
    // The pointers are weak so that the cache doesn't keep index files open: a set goes away with
    // its last solver or running solve, and the next request opens the files again. The key is the
    // list itself, order included.
    static std::map<QStringList, std::weak_ptr<const an::IndexSet>> cache;
    std::lock_guard lock(m);
    // The lock is held through the opening below as well, so two threads asking for the same files
    // can't both open them.
    if (auto kept = cache[files].lock())
        return kept;
    std::vector<std::string> paths, left;
    for (const QString& f : files) {
        QString why;
        if (!fitsIsWhole(f, &why)) {
            problems << QStringLiteral("%1: %2").arg(f, why);
            continue;
        }
        paths.push_back(QFile::encodeName(f).toStdString());
    }
    auto set = an::openIndexes(paths, left);
    // A folder may hold FITS files that are not indexes, and for those this one complaint is
    // dropped. A file named one by one is reported whatever the reason.
    for (const std::string& p : left)
        if (!autoIndexed || p.find("not an astrometry.net index file") == std::string::npos)
            problems << QString::fromLocal8Bit(p.c_str());
    cache[files] = set;
    return set;
}

QStringList indexFilesInFolder(const QString& folder)
{
    QStringList out;
    const QDir d(folder);
    // Sorting by name gives an unchanged folder the same list each time, which openShared needs to
    // find the set in its cache.
    for (const QString& name : d.entryList({QStringLiteral("*.fits"), QStringLiteral("*.fit")}, QDir::Files, QDir::Name))
        out << d.filePath(name);
    return out;
}

// Reads the configuration line by line and resolves the names only afterwards, so an add_path line
// also serves index lines that stand above it. When the file can't be opened, *autoIndexed is left
// as the caller set it.
QStringList filesOfConfig(const QString& config, QStringList* problems, bool* autoIndexed)
{
    QFile f(config);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (problems)
            *problems << QStringLiteral("%1: %2").arg(config, f.errorString());
        return {};
    }
    QStringList folders, named, out;
    bool autoIndex = false;
    // Relative paths in the configuration count from its own folder, not from the program's
    // working directory.
    const QString base = QFileInfo(config).absolutePath();
    while (!f.atEnd()) {
        QString line = QString::fromLocal8Bit(f.readLine(4096)).trimmed();
        const int hash = line.indexOf(u'#');
        if (hash >= 0)
            line = line.left(hash).trimmed();
        const int space = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
        const QString key = space < 0 ? line : line.left(space);
        const QString value = space < 0 ? QString() : line.mid(space + 1).trimmed();
        if (key == u"add_path" && !value.isEmpty())
            folders << QDir(base).absoluteFilePath(value);
        else if (key == u"index" && !value.isEmpty())
            named << value;
        else if (key == u"autoindex")
            autoIndex = true;
    }
    // Each name is tried as written and then with .fits added; the first existing file wins. With
    // "add_path data" and "index foo" in /etc/astrometry.cfg the order is /etc/data/foo,
    // /etc/data/foo.fits, /etc/foo, /etc/foo.fits.
    for (const QString& n : named) {
        QStringList tries;
        if (QDir::isAbsolutePath(n))
            tries << n << n + QStringLiteral(".fits");
        for (const QString& folder : folders)
            tries << QDir(folder).filePath(n) << QDir(folder).filePath(n + QStringLiteral(".fits"));
        if (!QDir::isAbsolutePath(n))
            tries << QDir(base).filePath(n) << QDir(base).filePath(n + QStringLiteral(".fits"));
        const auto hit = std::find_if(tries.begin(), tries.end(), [](const QString& t) { return QFileInfo(t).isFile(); });
        if (hit != tries.end())
            out << QFileInfo(*hit).absoluteFilePath();
        else if (problems)
            *problems << QStringLiteral("%1: index %2 not found").arg(config, n);
    }
    if (autoIndex)
        for (const QString& folder : folders)
            out << indexFilesInFolder(folder);
    // One index line is enough to make the whole list count as named, even when autoindex adds
    // folder contents to it.
    if (autoIndexed)
        *autoIndexed = named.isEmpty();
    // A file can be both named by an index line and found by autoindex; it must be opened once
    // only.
    out.removeDuplicates();
    return out;
}

// Builds one 80-column card: the keyword padded to 8 columns, "= " in columns 9 and 10, the value
// from column 11. A comment that runs past column 80 is cut, because a FITS card has a fixed
// length.
QByteArray cardText(const char* key, const QByteArray& value, const char* comment)
{
    QByteArray raw = QByteArray(key).leftJustified(8, ' ') + "= " + value;
    if (comment && *comment)
        raw += " / " + QByteArray(comment);
    return raw.leftJustified(80, ' ', true);
}

void addCard(std::vector<HeaderCard>& cards, const char* key, double v, const char* comment = "")
{
    // Fifteen significant digits carry a coordinate through text with almost no loss.
    // Right-justifying to 20 puts the number's end in column 30, as the fixed format of FITS wants
    // it.
    const QByteArray text = QByteArray::number(v, 'G', 15);
    cards.push_back({QString::fromLatin1(key), QString::fromLatin1(text), cardText(key, text.rightJustified(20), comment)});
}

void addCard(std::vector<HeaderCard>& cards, const char* key, int v, const char* comment = "")
{
    const QByteArray text = QByteArray::number(v);
    cards.push_back({QString::fromLatin1(key), QString::fromLatin1(text), cardText(key, text.rightJustified(20), comment)});
}

void addCard(std::vector<HeaderCard>& cards, const char* key, const char* v, const char* comment = "")
{
    // FITS strings stand in quotes and are padded to at least 8 characters, so "deg" becomes 'deg
    // '. The value is not escaped, so it must not contain a quote itself.
    const QByteArray text = '\'' + QByteArray(v).leftJustified(8, ' ') + '\'';
    cards.push_back({QString::fromLatin1(key), QString::fromLatin1(v), cardText(key, text.leftJustified(20), comment)});
}

// Writes the order card and then one card for each term with p + q up to the order; an order of
// zero or less writes nothing. The coefficients lie in a square table of order + 1 columns, p
// choosing the row: for order 2, A_1_1 is element 1 * 3 + 1 = 4. The vector must reach at least
// index order * (order + 1).
void addPolynomial(std::vector<HeaderCard>& cards, const char* name, int order, const std::vector<double>& c)
{
    if (order <= 0)
        return;
    const QByteArray orderKey = QByteArray(name) + "_ORDER";
    addCard(cards, orderKey.constData(), order, "polynomial order");
    for (int p = 0; p <= order; ++p)
        for (int q = 0; p + q <= order; ++q) {
            const QByteArray key = QByteArray(name) + '_' + QByteArray::number(p) + '_' + QByteArray::number(q);
            addCard(cards, key.constData(), c[static_cast<size_t>(p * (order + 1) + q)]);
        }
}

// The solution as header cards, the way astrometry.net writes them (TAN, with SIP when fitted).
std::vector<HeaderCard> solutionCards(const an::MatchResult& m, int width, int height)
{
    std::vector<HeaderCard> c;
    // One fitted polynomial is enough for the SIP names in CTYPE. They have to agree with the
    // polynomial cards below, since readers decide by CTYPE whether to apply the distortion.
    const bool sip = m.aOrder > 0 || m.bOrder > 0;
    addCard(c, "WCSAXES", 2, "no comment");
    addCard(c, "CTYPE1", sip ? "RA---TAN-SIP" : "RA---TAN", "TAN (gnomic) projection + SIP distortions");
    addCard(c, "CTYPE2", sip ? "DEC--TAN-SIP" : "DEC--TAN", "TAN (gnomic) projection + SIP distortions");
    addCard(c, "EQUINOX", 2000.0, "Equatorial coordinates definition (yr)");
    addCard(c, "LONPOLE", 180.0, "no comment");
    addCard(c, "LATPOLE", 0.0, "no comment");
    addCard(c, "CRVAL1", m.crval[0], "RA  of reference point");
    addCard(c, "CRVAL2", m.crval[1], "DEC of reference point");
    addCard(c, "CRPIX1", m.crpix[0], "X reference pixel");
    addCard(c, "CRPIX2", m.crpix[1], "Y reference pixel");
    addCard(c, "CUNIT1", "deg", "X pixel scale units");
    addCard(c, "CUNIT2", "deg", "Y pixel scale units");
    addCard(c, "CD1_1", m.cd[0], "Transformation matrix");
    addCard(c, "CD1_2", m.cd[1], "no comment");
    addCard(c, "CD2_1", m.cd[2], "no comment");
    addCard(c, "CD2_2", m.cd[3], "no comment");
    addCard(c, "IMAGEW", width, "Image width,  in pixels.");
    addCard(c, "IMAGEH", height, "Image height, in pixels.");
    if (sip) {
        addPolynomial(c, "A", m.aOrder, m.a);
        addPolynomial(c, "B", m.bOrder, m.b);
        addPolynomial(c, "AP", m.apOrder, m.ap);
        addPolynomial(c, "BP", m.bpOrder, m.bp);
    }
    return c;
}

// Adds up to three parts, each worth a sixtieth of the one before: "-12 30 36" gives 12 + 0.5 +
// 0.01, then the sign, so -12.51. Empty text, more than three parts or a part that is no number
// sets *ok to false and returns 0.
double sexagesimal(const QString& text, bool* ok)
{
    const QStringList parts = text.trimmed().split(QRegularExpression(QStringLiteral("[\\s:hmsd'\"]+")), Qt::SkipEmptyParts);
    *ok = false;
    if (parts.isEmpty() || parts.size() > 3)
        return 0;
    double v = 0, unit = 1;
    // The sign is taken from the text, because in "-00 30 00" the first part is zero and would
    // lose it.
    const bool negative = text.trimmed().startsWith(u'-');
    for (const QString& p : parts) {
        bool good = false;
        const double x = std::abs(p.toDouble(&good));
        if (!good)
            return 0;
        v += x / unit;
        unit *= 60;
    }
    *ok = std::isfinite(v);
    return negative ? -v : v;
}

} // namespace

QStringList indexFilesFor(const QString& configFile, QStringList* problems, bool* autoIndexed)
{
    // The folder branches below never write the flag, so true has to be set first; filesOfConfig
    // replaces it once it has read a configuration.
    if (autoIndexed)
        *autoIndexed = true;
    if (!configFile.isEmpty())
        return filesOfConfig(configFile, problems, autoIndexed);
    const QString folder = qEnvironmentVariable("STARLOOM_ASTROMETRY_INDEX_DIR");
    if (!folder.isEmpty())
        return indexFilesInFolder(folder);
    const QString system = QStringLiteral("/etc/astrometry.cfg");
    if (QFileInfo(system).isFile())
        return filesOfConfig(system, problems, autoIndexed);
    return indexFilesInFolder(QStringLiteral("/usr/share/astrometry"));
}

QString noIndexMessage()
{
    return QStringLiteral(
        "No astrometry.net index files are installed. Install Debian's index packages for your field size "
        "(index files with quads of 10 to 100% of the field's width): astrometry-data-tycho2-07 (quads of 22' to 30'), "
        "astrometry-data-tycho2-08 (30' to 44'), astrometry-data-tycho2-09 (44' to 60'), astrometry-data-tycho2-10-19 "
        "(60' to 2000'); for fields of 0.5 to 2 degrees, 07 and 08. Or name a configuration file listing index files "
        "(SolverConfig) or a folder of them (STARLOOM_ASTROMETRY_INDEX_DIR).");
}

HeaderHints readHeaderHints(const QString& image)
{
    HeaderHints h;
    QString why;
    const std::vector<HeaderCard> cards = readPrimaryHeader(image, &why);
    // Gives the first card with that keyword, or an empty string when there is none. Empty text
    // fails to convert to a number, so a missing keyword and an unreadable value end the same way
    // below.
    const auto value = [&](const char* key) -> QString {
        for (const HeaderCard& c : cards)
            if (c.keyword == QLatin1String(key))
                return c.value;
        return {};
    };
    bool okRa = false, okDec = false;
    double ra = 0, dec = 0;
    // RA/DEC in degrees (numbers) or sexagesimal text; OBJCTRA in hours, OBJCTDEC in degrees.
    const QString tRa = value("RA"), tDec = value("DEC");
    if (!tRa.isEmpty() && !tDec.isEmpty()) {
        // A plain number is taken as degrees, while text in parts is hours and needs the factor
        // 15: "05 30 00" is 5.5 hours, so 82.5 degrees.
        ra = tRa.toDouble(&okRa);
        if (!okRa)
            ra = sexagesimal(tRa, &okRa) * 15.0;  // "HH MM SS"
        dec = tDec.toDouble(&okDec);
        if (!okDec)
            dec = sexagesimal(tDec, &okDec);
    }
    // If either coordinate failed, both are read again from the other pair, so that a position
    // never mixes the two sources.
    if (!(okRa && okDec)) {
        const QString oRa = value("OBJCTRA"), oDec = value("OBJCTDEC");
        ra = sexagesimal(oRa, &okRa) * 15.0;
        dec = sexagesimal(oDec, &okDec);
    }
    if (okRa && okDec && ra >= 0 && ra < 360 && std::abs(dec) <= 90)
        h.position = SkyPosition{ra, dec};
    bool okPix = false, okFocal = false;
    const double pixel = value("XPIXSZ").toDouble(&okPix);  // micrometres
    const double focal = value("FOCALLEN").toDouble(&okFocal);  // millimetres
    // The factor is the arcseconds in a radian, 206264.806, divided by 1000 for micrometres over
    // millimetres. Pixels of 3.76 at a focal length of 530 give about 1.46 arcseconds per pixel.
    if (okPix && okFocal && pixel > 0 && focal > 0 && std::isfinite(pixel / focal))
        h.scaleArcsecPerPixel = 206.264806 * pixel / focal;
    return h;
}

std::optional<FitsPixels> readFitsPixels(const QString& path, QString* error, int maxSide)
{
    const auto fail = [&](const QString& why) -> std::optional<FitsPixels> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    fitsfile* f = nullptr;
    int status = 0;
    if (fits_open_diskfile(&f, QFile::encodeName(path).constData(), READONLY, &status))
        return fail(QStringLiteral("%1: %2").arg(path, fitsError(status)));
    // Closes the file on each way out of the function, the early failures included.
    struct Closer {
        fitsfile* f;
        ~Closer()
        {
            int s = 0;
            fits_close_file(f, &s);
        }
    } closer{f};
    int hdus = 0;
    fits_get_num_hdus(f, &hdus, &status);
    LONGLONG size[3] = {0, 0, 0};
    bool found = false;
    // Takes the first image with at least two axes and a size above zero. The primary part of a
    // FITS file is often empty, with the picture in an extension, so stopping at the first part
    // would miss it.
    for (int h = 1; h <= hdus && !status && !found; ++h) {
        int type = 0, naxis = 0;
        fits_movabs_hdu(f, h, &type, &status);
        if (status || type != IMAGE_HDU)
            continue;
        fits_get_img_dim(f, &naxis, &status);
        if (status || naxis < 2)
            continue;
        fits_get_img_sizell(f, 3, size, &status);
        found = !status && size[0] > 0 && size[1] > 0;
    }
    if (status)
        return fail(QStringLiteral("%1: %2").arg(path, fitsError(status)));
    if (!found)
        return fail(QStringLiteral("%1 holds no image").arg(path));
    if (size[0] < 16 || size[1] < 16)
        return fail(QStringLiteral("%1: an image of %2 x %3 pixels is too small to solve").arg(path).arg(size[0]).arg(size[1]));
    if (size[0] > 1000000 || size[1] > 1000000)
        return fail(QStringLiteral("%1: an image of %2 x %3 pixels is too large").arg(path).arg(size[0]).arg(size[1]));
    FitsPixels out;
    out.fullWidth = static_cast<int>(size[0]);
    out.fullHeight = static_cast<int>(size[1]);
    const int side = std::max(out.fullWidth, out.fullHeight);
    // Rounds up, so that the longer side ends within maxSide: 6000 x 4000 with 4096 gives (6000 +
    // 4095) / 4096 = 2 and an image of 3000 x 2000. maxSide must be above zero, as it is the
    // divisor.
    out.bin = std::max(1, (side + maxSide - 1) / maxSide);
    out.width = out.fullWidth / out.bin;
    out.height = out.fullHeight / out.bin;
    out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0.f);
    // Row after row (the first plane of a cube), summed into bins.
    std::vector<float> row(static_cast<size_t>(out.fullWidth));
    float nan = std::numeric_limits<float>::quiet_NaN();
    // Stops at the last full bin: with 9001 rows and bins of 3, the height is 3000 and the last
    // row is not read. Going on to fullHeight would write past the end of the pixels.
    for (int y = 0; y < out.height * out.bin && !status; ++y) {
        // FITS counts pixels from 1, hence y + 1; the last 1 selects the first plane.
        long first[3] = {1, y + 1, 1};
        int anyNull = 0;
        // Undefined pixels arrive as NaN. As bins are sums, one of them makes its whole bin NaN.
        fits_read_pix(f, TFLOAT, first, out.fullWidth, &nan, row.data(), &anyNull, &status);
        float* dst = out.pixels.data() + static_cast<size_t>(y / out.bin) * static_cast<size_t>(out.width);
        if (out.bin == 1)
            std::copy(row.begin(), row.end(), dst);
        else
            for (int x = 0; x < out.width * out.bin; ++x)
                dst[x / out.bin] += row[static_cast<size_t>(x)];
    }
    if (status)
        return fail(QStringLiteral("%1: %2").arg(path, fitsError(status)));
    return out;
}

// Each step either feeds the next or ends the solve through done, which sets the message and the
// time taken. Only an image that can't be read counts as an input error; too few usable stars or
// no match is an ordinary unsolved result.
SolveResult solveNow(const an::IndexSet& indexes, const QString& image, const SolveOptions& o, const std::atomic<bool>* cancel)
{
    SolveResult r;
    QElapsedTimer clock;
    clock.start();
    const auto done = [&](const QString& message) {
        r.message = message;
        r.elapsedSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        return r;
    };
    QString why;
    std::optional<FitsPixels> px = readFitsPixels(image, &why);
    if (!px) {
        r.inputError = true;
        return done(why);
    }
    an::Extraction ex = an::extractSources(px->pixels, px->width, px->height, std::max(4, o.maxSources));
    // Copied out before px is emptied, because the coordinates below still need the bin and the
    // full size.
    const int bin = px->bin, w = px->fullWidth, h = px->fullHeight;
    px.reset();  // the pixels are no longer needed
    if (!ex.ok)
        return done(QString::fromStdString(ex.message));
    r.sourcesFound = ex.found;
    an::MatchRequest rq;
    for (const an::Extracted& s : ex.stars) {
        // Binned pixel centres back on the full image.
        const double x = (s.x - 0.5) * bin + 0.5, y = (s.y - 0.5) * bin + 0.5;
        rq.stars.push_back({x, y, s.flux});
        r.sources.push_back({x, y, s.flux});
    }
    rq.width = w;
    rq.height = h;
    if (o.scaleArcsecPerPixel > 0) {
        // The tolerance is a percentage: 1.5 arcseconds per pixel with 10 searches 1.35 to 1.65.
        // The cap of 90 keeps the lower bound above zero.
        const double tol = std::clamp(o.scaleTolerance, 0.1, 90.0) / 100.0;
        rq.scaleLow = o.scaleArcsecPerPixel * (1 - tol);
        rq.scaleHigh = o.scaleArcsecPerPixel * (1 + tol);
    } else {
        rq.scaleLow = 0.1;
        rq.scaleHigh = 1000.0;
    }
    if (o.position) {
        rq.hasPosition = true;
        rq.raDeg = o.position->raDeg;
        rq.decDeg = o.position->decDeg;
        rq.radiusDeg = std::clamp(o.radiusDeg, 0.01, 180.0);
    }
    rq.sipOrder = std::clamp(o.sipOrder, 0, 5);
    rq.timeLimitSeconds = std::max(1, o.cpuLimit);
    // The match reads this flag while it runs, so it must outlive the call; in LocalSolver::solve
    // the thread's own hold on the Job sees to that.
    rq.cancel = cancel;
    const an::MatchResult m = an::match(indexes, rq);
    if (!m.solved)
        return done(QStringLiteral("%1 (%2 sources found)").arg(QString::fromStdString(m.message)).arg(ex.found));
    // The stars were given in full-size pixels, so the cards carry the full width and height, not
    // the binned ones.
    r.wcs = Wcs::fromCards(solutionCards(m, w, h), &why);
    if (!r.wcs)
        return done(QStringLiteral("unusable solution: %1").arg(why));
    r.solved = true;
    return done({});
}

LocalSolver::LocalSolver(QString configFile) : configFile_(std::move(configFile)) {}

LocalSolver::~LocalSolver() = default;

bool LocalSolver::open(QString* why)
{
    if (!opened_) {
        // Set before the attempt, so that a failure is remembered too and not tried again;
        // openError_ then gives the later answers.
        opened_ = true;
        bool autoIndexed = true;
        const QStringList files = indexFilesFor(configFile_, &problems_, &autoIndexed);
        indexes_ = openShared(files, autoIndexed, problems_);
        // Files that were left out make the opening fail only when none remains. Otherwise they
        // stay in problems_ and the solver works with the rest.
        if (an::indexFiles(*indexes_).empty())
            openError_ = problems_.isEmpty() ? noIndexMessage()
                                             : noIndexMessage() + QStringLiteral(" (") + problems_.join(QStringLiteral("; ")) + u')';
    }
    if (why)
        *why = openError_;
    return openError_.isEmpty();
}

int LocalSolver::indexCount() const { return indexes_ ? static_cast<int>(an::indexFiles(*indexes_).size()) : 0; }

namespace {

// What the waiting caller and the solving thread share. done and result are touched under m only;
// cancel is atomic because the match reads it without taking the lock.
struct Job {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    SolveResult result;
    std::atomic<bool> cancel{false};
};

// The solves still running on their threads (left behind by Stop or a time limit). Each thread
// holds this record itself, so that it outlives the program's own hold on it.
struct Running {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    // Weak, so that this list doesn't keep finished jobs and their results in memory.
    std::vector<std::weak_ptr<Job>> jobs;
};

// At the end of the program the solves still running are cancelled and given a few seconds to
// end before the libraries go away; a thread still running after that touches only what it holds.
struct RunningAtExit {
    std::shared_ptr<Running> running = std::make_shared<Running>();
    ~RunningAtExit()
    {
        std::unique_lock lock(running->m);
        for (const auto& w : running->jobs)
            if (const auto j = w.lock())
                j->cancel = true;
        // Waiting releases the lock, which the ending threads need to lower the count. It returns
        // as soon as the count is zero.
        running->cv.wait_for(lock, std::chrono::seconds(3), [&] { return running->count == 0; });
    }
};

std::shared_ptr<Running> running()
{
    static RunningAtExit r;
    return r.running;
}

} // namespace

int LocalSolver::solvesRunning()
{
    const std::shared_ptr<Running> run = running();
    std::lock_guard lock(run->m);
    return run->count;
}

// Starts the solve on its thread, then alternates between waiting for the result and calling the
// caller's functions, which run on the calling thread. It returns with the result, or without one
// on a stop or at the deadline; the thread then goes on alone until it notices the cancel flag.
SolveResult LocalSolver::solve(const QString& image, const SolveOptions& options, const std::function<void()>& whileWaiting,
                               const std::function<bool()>& stopped)
{
    QElapsedTimer clock;
    clock.start();
    SolveResult r;
    QString why;
    if (!open(&why)) {
        r.message = why;
        r.inputError = true;
        return r;
    }
    auto job = std::make_shared<Job>();
    std::shared_ptr<Running> run = running();
    {
        std::lock_guard lock(run->m);
        // Counted before the thread exists, so that the thread's own decrement can't come first.
        ++run->count;
        std::erase_if(run->jobs, [](const std::weak_ptr<Job>& w) { return w.expired(); });
        run->jobs.push_back(job);
    }
    // The thread keeps what it uses (the job, the index files, copies of its inputs), so that a
    // solve left behind on Stop ends by itself whatever happens here.
    std::thread([job, indexes = indexes_, image, options, run] {
        SolveResult res = solveNow(*indexes, image, options, &job->cancel);
        {
            std::lock_guard lock(job->m);
            job->result = std::move(res);
            job->done = true;
            job->cv.notify_all();
        }
        // The job's lock is already released here, so the thread never holds both. The count falls
        // after the result is handed over, so solvesRunning may still include a solve that has
        // just returned.
        std::lock_guard lock(run->m);
        --run->count;
        run->cv.notify_all();
    }).detach();

    // The library looks at its time limit about once a second: a little more is allowed here.
    const auto limit = std::chrono::seconds(std::max(1, options.cpuLimit) + 5);
    // With a cpuLimit of 30 the deadline lies 35 seconds ahead. The steady clock keeps it in place
    // when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(job->m);
    for (;;) {
        // The step sets how often the functions are called and the deadline is checked. It doesn't
        // delay a result, because the thread's notification ends the wait.
        const auto step = (whileWaiting || stopped) ? std::chrono::milliseconds(20) : std::chrono::milliseconds(200);
        if (job->cv.wait_for(lock, step, [&] { return job->done; })) {
            r = std::move(job->result);
            // Replaces the thread's own figure with the whole time of this call, the opening of
            // the index files included.
            r.elapsedSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            return r;
        }
        // The functions may take long, and the thread needs this lock to deliver its result.
        lock.unlock();
        if (whileWaiting)
            whileWaiting();
        const bool stop = stopped && stopped();
        const bool late = std::chrono::steady_clock::now() > deadline;
        lock.lock();
        // The solve may have finished while the lock was open. Going round again picks the result
        // up at once, so a finished solve wins over a stop or a passed deadline.
        if (job->done)
            continue;
        if (stop || late) {
            job->cancel = true;
            r.message = stop ? QStringLiteral("stopped")
                             : QStringLiteral("no solution within %1 seconds").arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
            r.elapsedSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            return r;
        }
    }
}

} // namespace sl::automation::solver
