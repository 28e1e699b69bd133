#include "model/modelfile.h"

#include <QFile>
#include <QRegularExpression>
#include <cmath>

#include "core/error.h"
#include "core/journal.h"

namespace sl::model {

namespace {

constexpr int kFields = 17;
constexpr int kFewestFields = 14;  // a file without a header, begun by a version before siteElevation

QString optionalNumber(const std::optional<double>& v) { return v ? fileNumber(*v) : QString(); }

std::optional<double> readNumber(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);  // QString::toDouble: "." always, whatever the region
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// A FITS angle: a number, or "d m s" / "d:m:s" with an optional sign.
std::optional<double> readAngle(const QString& text)
{
    if (auto v = readNumber(text))
        return v;
    QString t = text.trimmed();
    t.replace(u':', u' ');
    const QStringList parts = t.split(u' ', Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > 3)
        return std::nullopt;
    const bool negative = parts[0].startsWith(u'-');
    double value = 0, unit = 1;
    for (const QString& part : parts) {
        auto v = readNumber(part);
        if (!v)
            return std::nullopt;
        value += std::fabs(*v) * unit;
        unit /= 60.0;
    }
    return negative ? -value : value;
}

QDateTime readUtc(const QString& text)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    if (!t.endsWith(u'Z') && !t.contains(u'+') && t.lastIndexOf(u'-') < 8)
        t += u'Z';
    QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!d.isValid())
        d = QDateTime::fromString(t, Qt::ISODate);
    return d.isValid() ? d.toUTC() : QDateTime();
}

} // namespace

QString normalPierSide(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == u"east" || t == u"e" || t == u"piereast" || t == u"pier_east")
        return QStringLiteral("East");
    if (t == u"west" || t == u"w" || t == u"pierwest" || t == u"pier_west")
        return QStringLiteral("West");
    return QString();
}

QString normalMount(const QString& text)
{
    QString t = text.trimmed().toLower();
    t.remove(u'-').remove(u' ').remove(u'_');
    if (t == u"equatorial" || t == u"germanequatorial" || t == u"eq" || t == u"gem")
        return QStringLiteral("equatorial");
    if (t == u"altaz" || t == u"altazimuth" || t == u"altazimuthal")
        return QStringLiteral("altaz");
    return QString();
}

QString fileNumber(double value)
{
    if (value == 0)
        return QStringLiteral("0");  // never "-0"
    return QString::number(value, 'g', 15);
}

namespace {

QStringList recordFields(const ModelRecord& r)
{
    QStringList f;
    f << (r.utc.isValid() ? r.utc.toUTC().toString(Qt::ISODateWithMs) : QString()) << r.mapNum << r.imgNumber
      << optionalNumber(r.mountAz) << optionalNumber(r.mountAlt) << fileNumber(r.mountRA) << fileNumber(r.mountDec)
      << fileNumber(r.solvedRA) << fileNumber(r.solvedDec) << optionalNumber(r.northAngle) << r.pierSide
      << (r.mapped ? QStringLiteral("True") : QStringLiteral("False")) << optionalNumber(r.siteLatitude)
      << optionalNumber(r.siteLongitude) << optionalNumber(r.siteElevation) << r.run << r.mount;
    for (QString& s : f)
        s.remove(u',').remove(u'\r').remove(u'\n');  // a field never splits the record
    return f;
}

} // namespace

QString recordLine(const ModelRecord& r) { return recordFields(r).join(u','); }

void appendRecord(const QString& path, const ModelRecord& r)
{
    QString text;
    QFile file(path);
    if (file.size() == 0) {
        text = QString::fromLatin1(kModelHeader) + kCrLf + recordLine(r) + kCrLf;
    } else {
        // A file begun by an earlier version keeps its own columns: the record follows its header.
        QString header;
        if (file.open(QIODevice::ReadOnly)) {
            header = QString::fromLatin1(file.readLine(4096)).trimmed();
            file.close();
        }
        if (header.startsWith(QChar(0xEF)))  // a byte order mark read as Latin-1
            header = header.mid(3);
        const QStringList columns = header.split(u',');
        const QStringList known = QString::fromLatin1(kModelHeader).split(u',');
        if (header == QLatin1String(kModelHeader) || !columns.contains(QStringLiteral("solvedRA"))) {
            text = recordLine(r) + kCrLf;
        } else {
            const QStringList fields = recordFields(r);
            QStringList out;
            for (const QString& c : columns)
                out << (known.contains(c) ? fields[known.indexOf(c)] : QString());
            text = out.join(u',') + kCrLf;
        }
    }
    Journal::appendToFile(path, text);
}

ReadResult parseModelText(const QString& text)
{
    ReadResult out;
    QString all = text;
    if (all.startsWith(QChar(0xFEFF)))
        all.remove(0, 1);  // a UTF-8 byte order mark
    else if (all.startsWith(QStringLiteral("\u00EF\u00BB\u00BF")))
        all.remove(0, 3);  // the same read as Latin-1
    // CR LF, LF or CR alone end a line.
    all.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    all.replace(u'\r', u'\n');
    const QStringList lines = all.split(u'\n');

    // The columns by name; without a header line, in the order of kModelHeader.
    const QStringList known = QString::fromLatin1(kModelHeader).split(u',');
    std::vector<int> at(known.size());
    for (int k = 0; k < known.size(); ++k)
        at[k] = k;
    auto column = [&](const char* name) { return at[known.indexOf(QString::fromLatin1(name))]; };
    int fieldCount = -1;  // the header's, when there is one
    auto refuse = [&out](int line, const QString& reason, bool leftOut = true) {
        out.problems << QStringLiteral("line %1: ").arg(line) + reason;
        out.lines.push_back({line, reason, leftOut});
    };
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.trimmed().isEmpty())
            continue;
        const QStringList f = line.split(u',');
        if (f[0].trimmed() == u"utc" || f.contains(QStringLiteral("solvedRA"))) {  // the header line
            fieldCount = static_cast<int>(f.size());
            for (int k = 0; k < known.size(); ++k)
                at[k] = static_cast<int>(f.indexOf(known[k]));
            QStringList missing;
            for (const char* need : {"mountRA", "mountDec", "solvedRA", "solvedDec"})
                if (column(need) < 0)
                    missing << QString::fromLatin1(need);
            if (!missing.isEmpty()) {
                refuse(i + 1, QStringLiteral("the header lacks the column(s) %1; no record can be read")
                                  .arg(missing.join(QStringLiteral(", "))));
                return out;
            }
            continue;
        }
        if (fieldCount >= 0 ? f.size() != fieldCount : (f.size() < kFewestFields || f.size() > kFields)) {
            refuse(i + 1, QStringLiteral("%1 fields, a record has %2").arg(f.size()).arg(fieldCount >= 0 ? fieldCount : kFields));
            continue;
        }
        auto field = [&](const char* name) {
            const int c = column(name);
            return c >= 0 && c < f.size() ? f[c] : QString();
        };
        ModelRecord r;
        r.line = i + 1;
        const QString utcText = field("utc").trimmed();
        r.utc = readUtc(utcText);
        if (!utcText.isEmpty() && !r.utc.isValid()) {
            refuse(i + 1, QStringLiteral("the time '%1' is unreadable").arg(utcText));
            continue;
        }
        r.mapNum = field("mapNum").trimmed();
        r.imgNumber = field("imgNumber").trimmed();
        r.mountAz = readNumber(field("mountAz"));
        r.mountAlt = readNumber(field("mountAlt"));
        const auto ra = readNumber(field("mountRA")), dec = readNumber(field("mountDec"));
        const auto sra = readNumber(field("solvedRA")), sdec = readNumber(field("solvedDec"));
        if (!ra || !dec || !sra || !sdec) {
            refuse(i + 1, QStringLiteral("the mount's or the solved right ascension or declination is no number"));
            continue;
        }
        if (*ra < 0 || *ra > 24 || *sra < 0 || *sra > 24) {
            refuse(i + 1, QStringLiteral("a right ascension outside 0 to 24 hours"));
            continue;
        }
        if (std::fabs(*dec) > 90 || std::fabs(*sdec) > 90 || (r.mountAlt && std::fabs(*r.mountAlt) > 90)) {
            refuse(i + 1, QStringLiteral("a declination or altitude outside -90 to 90 degrees"));
            continue;
        }
        if (r.mountAz.has_value() != r.mountAlt.has_value()) {
            r.mountAz.reset();
            r.mountAlt.reset();
        }
        r.mountRA = *ra;
        r.mountDec = *dec;
        r.solvedRA = *sra;
        r.solvedDec = *sdec;
        r.northAngle = readNumber(field("northAngle"));
        r.pierSide = normalPierSide(field("pierSide"));
        r.mapped = field("isMapped").trimmed().compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0;
        // A site field that cannot be used is dropped from the record, with a word.
        auto site = [&](const char* name, double limit, const QString& what) -> std::optional<double> {
            const QString text = field(name).trimmed();
            if (text.isEmpty())
                return std::nullopt;
            const std::optional<double> v = readNumber(text);
            if (!v || std::fabs(*v) > limit) {
                refuse(i + 1,
                       QStringLiteral("the %1 '%2' is %3; the record is read without it")
                           .arg(what, text, v ? QStringLiteral("outside -%1 to %1").arg(limit) : QStringLiteral("no number")),
                       false);
                return std::nullopt;
            }
            return v;
        };
        r.siteLatitude = site("siteLatitude", 90, QStringLiteral("site latitude"));
        r.siteLongitude = site("siteLongitude", 360, QStringLiteral("site longitude"));
        r.siteElevation = site("siteElevation", 12000, QStringLiteral("site height"));
        r.run = field("run").trimmed();
        r.mount = normalMount(field("mount"));
        out.records.push_back(std::move(r));
    }
    return out;
}

QStringList runsOf(const std::vector<ModelRecord>& records)
{
    QStringList runs;
    for (const ModelRecord& r : records)
        if (!runs.contains(r.run))
            runs << r.run;
    return runs;
}

std::vector<ModelRecord> recordsOfRun(const std::vector<ModelRecord>& records, const QString& run)
{
    QString which = run;
    if (which.isEmpty() && !records.empty())
        which = records.back().run;
    std::vector<ModelRecord> out;
    for (const ModelRecord& r : records)
        if (r.run == which)
            out.push_back(r);
    return out;
}

ReadResult readModelFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        err::raise(err::FileNotFound, path.toStdString());
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);  // a UTF-8 byte order mark (the file is ASCII, read as Latin-1)
    return parseModelText(QString::fromLatin1(bytes));
}

std::optional<ImageFacts> readImageFacts(const QString& path)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    ImageFacts facts;
    bool simple = false, end = false;
    QString dateObs, timeObs;
    // The primary header: 80-character cards in blocks of 2880 bytes, up to END.
    for (int block = 0; block < 64 && !end; ++block) {
        const QByteArray data = f.read(2880);
        if (data.size() != 2880)
            return std::nullopt;
        for (int c = 0; c < 36; ++c) {
            const QString card = QString::fromLatin1(data.mid(c * 80, 80));
            const QString key = card.left(8).trimmed();
            if (block == 0 && c == 0) {
                simple = key == u"SIMPLE";
                if (!simple)
                    return std::nullopt;
            }
            if (key == u"END") {
                end = true;
                break;
            }
            if (card.mid(8, 2) != u"= ")
                continue;
            QString value = card.mid(10);
            if (value.trimmed().startsWith(u'\'')) {
                const qsizetype a = value.indexOf(u'\'');
                const qsizetype b = value.indexOf(u'\'', a + 1);
                value = b > a ? value.mid(a + 1, b - a - 1).trimmed() : QString();
            } else {
                const qsizetype slash = value.indexOf(u'/');
                if (slash >= 0)
                    value.truncate(slash);
                value = value.trimmed();
            }
            if (key == u"NAXIS1")
                facts.width = value.toInt();
            else if (key == u"NAXIS2")
                facts.height = value.toInt();
            else if (key == u"DATE-OBS")
                dateObs = value;
            else if (key == u"TIME-OBS")
                timeObs = value;
            else if (key == u"EXPTIME" || key == u"EXPOSURE")
                facts.exposure = readNumber(value);
            else if ((key == u"SITELAT" || key == u"LAT-OBS" || key == u"OBSGEO-B" || key == u"LATITUDE") && !facts.latitude)
                facts.latitude = readAngle(value);
            else if ((key == u"SITELONG" || key == u"LONG-OBS" || key == u"OBSGEO-L" || key == u"LONGITUD") && !facts.longitude)
                facts.longitude = readAngle(value);
            else if ((key == u"SITEELEV" || key == u"ALT-OBS" || key == u"OBSGEO-H") && !facts.elevation)
                facts.elevation = readAngle(value);
            else if (key == u"PIERSIDE")
                facts.pierSide = normalPierSide(value);
        }
    }
    if (!end || facts.width <= 0 || facts.height <= 0)
        return std::nullopt;
    if (!dateObs.contains(u'T') && !timeObs.isEmpty())
        dateObs += u'T' + timeObs;
    facts.dateObs = readUtc(dateObs);
    if (facts.latitude && std::fabs(*facts.latitude) > 90)
        facts.latitude.reset();
    return facts;
}

} // namespace sl::model
