#include "core/numbers.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.h"

namespace sl::num {
namespace {

// Exact powers of ten: every one up to 10^22 is a double without rounding.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The marks that right-to-left regions put round numbers and dates (left-to-right mark,
// right-to-left mark, Arabic letter mark): invisible, and never part of the number.
bool isDirectionMark(QChar c) { return c == QChar(0x200E) || c == QChar(0x200F) || c == QChar(0x061C); }

QString withoutDirectionMarks(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!isDirectionMark(c))
            out += c;
    return out;
}

// The value 0 to 9 of an ASCII digit or of a digit of the region's own (zero: its zero digit),
// -1 for anything else.
int digitValue(QChar c, QChar zero)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (zero != u'0' && c.unicode() >= zero.unicode() && c.unicode() <= zero.unicode() + 9)
        return c.unicode() - zero.unicode();
    return -1;
}

// Regional: the region's separators. Ungrouped: no group separator, ".", "," and the regional
// decimal separator all decimal. Plain: no group separator, "." the only decimal separator.
enum class Grammar { Regional, Ungrouped, Plain };

// The length of the first of `options` that text holds at position i, 0 when none.
int matchAt(const QString& text, int i, const QStringList& options)
{
    for (const QString& o : options)
        if (!o.isEmpty() && QStringView(text).mid(i).startsWith(o))
            return int(o.size());
    return 0;
}

// Parses text under the locale's separators. Returns false when it is not a number.
bool parse(const QString& input, Grammar grammar, double* out)
{
    // Plain ASCII digits ("0959", "5": the usual stored value) read the same in every region and
    // under both grammars; up to 15 of them are an exact double. Read at once: the engine asks for
    // such numbers on each of the pass loop's 5000 rows.
    if (!input.isEmpty() && input.size() <= 15
        && std::all_of(input.begin(), input.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        if (out) {
            double v = 0;
            for (const QChar c : input)
                v = v * 10 + (c.unicode() - u'0');
            *out = v;
        }
        return true;
    }
    const QLocale loc;
    const QString dec = withoutDirectionMarks(loc.decimalPoint());
    const QString zeroText = loc.zeroDigit();
    const QChar zero = zeroText.size() == 1 ? zeroText[0] : QChar(u'0');
    const QString s = withoutDirectionMarks(input).trimmed();
    if (s.isEmpty())
        return false;

    QStringList decimals{dec};
    QStringList groups;
    if (grammar == Grammar::Plain) {
        decimals = QStringList{QStringLiteral(".")};
    } else if (grammar == Grammar::Ungrouped) {
        decimals << QStringLiteral(".") << QStringLiteral(",");
    } else {
        const QString grp = withoutDirectionMarks(loc.groupSeparator());
        if (!grp.isEmpty() && grp != dec) {
            groups << grp;
            if (grp.size() == 1 && grp[0].isSpace())  // the blank a user types groups as well
                groups << QStringLiteral(" ") << QString(QChar(0x00A0)) << QString(QChar(0x202F));
            if (grp == QString(QChar(0x2019)))
                groups << QStringLiteral("'");
        }
    }
    const QString neg = withoutDirectionMarks(loc.negativeSign());
    const QString pos = withoutDirectionMarks(loc.positiveSign());

    QString plain;  // C-locale form handed to the standard conversion
    plain.reserve(s.size());
    int i = 0;
    const int n = s.size();
    if (s[i] == u'+' || (!pos.isEmpty() && s.startsWith(pos))) {
        plain += u'+';
        i += s[i] == u'+' ? 1 : int(pos.size());
    } else if (s[i] == u'-' || s[i] == QChar(0x2212) || (!neg.isEmpty() && s.startsWith(neg))) {
        plain += u'-';
        i += (s[i] == u'-' || s[i] == QChar(0x2212)) ? 1 : int(neg.size());
    }

    // The integer part, with the sizes of its digit groups.
    int intDigits = 0;
    int groupDigits = 0;
    QList<int> groupSizes;
    QChar firstDigit;
    while (i < n) {
        if (const int d = digitValue(s[i], zero); d >= 0) {
            if (intDigits == 0)
                firstDigit = QChar(u'0' + d);
            plain += QChar(u'0' + d);
            ++i;
            ++intDigits;
            ++groupDigits;
        } else if (const int g = matchAt(s, i, groups); g > 0 && groupDigits > 0 && i + g < n
                                                            && digitValue(s[i + g], zero) >= 0) {
            groupSizes << groupDigits;
            groupDigits = 0;
            i += g;
        } else {
            break;
        }
    }
    if (!groupSizes.isEmpty()) {
        // Grouped: 1 to 3 leading digits (not a lone 0), then groups of exactly three.
        groupSizes << groupDigits;
        if (groupSizes.first() > 3 || firstDigit == u'0')
            return false;
        for (int k = 1; k < groupSizes.size(); ++k)
            if (groupSizes[k] != 3)
                return false;
    }

    int fracDigits = 0;
    if (const int d = matchAt(s, i, decimals); i < n && d > 0) {
        plain += u'.';
        i += d;
        while (i < n && digitValue(s[i], zero) >= 0) {
            plain += QChar(u'0' + digitValue(s[i++], zero));
            ++fracDigits;
        }
    }
    if (intDigits + fracDigits == 0)
        return false;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        int j = i + 1;
        QString exp = QStringLiteral("e");
        if (j < n && (s[j] == u'+' || s[j] == u'-'))
            exp += s[j++];
        int expDigits = 0;
        while (j < n && s[j].isDigit() && s[j].unicode() < 128) {
            exp += s[j++];
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
        plain += exp;
        i = j;
    }
    if (i != n)
        return false;
    bool ok = false;
    const double v = plain.toDouble(&ok);  // QString::toDouble is C-locale
    if (!ok || !std::isfinite(v))
        return false;
    if (out)
        *out = v;
    return true;
}

template <typename T>
T toWhole(double value)
{
    if (!std::isfinite(value))
        err::raise(err::Overflow);
    const double r = std::nearbyint(value);  // default rounding mode: halves to even
    if (r < static_cast<double>(std::numeric_limits<T>::min()) || r > static_cast<double>(std::numeric_limits<T>::max()))
        err::raise(err::Overflow);
    return static_cast<T>(r);
}

} // namespace

bool isNumeric(const QString& text) { return parse(text, Grammar::Regional, nullptr); }

double toDouble(const QString& text)
{
    double v = 0;
    if (!parse(text, Grammar::Regional, &v))
        err::raise(err::TypeMismatch);
    return v;
}

bool isUngroupedNumeric(const QString& text) { return parse(text, Grammar::Ungrouped, nullptr); }

double ungroupedToDouble(const QString& text)
{
    double v = 0;
    if (!parse(text, Grammar::Ungrouped, &v))
        err::raise(err::TypeMismatch);
    return v;
}

bool isFieldNumeric(const QString& text)
{
    return parse(text, Grammar::Regional, nullptr) || parse(text, Grammar::Plain, nullptr);
}

double fieldToDouble(const QString& text)
{
    double v = 0;
    if (!parse(text, Grammar::Regional, &v) && !parse(text, Grammar::Plain, &v))
        err::raise(err::TypeMismatch);
    return v;
}

QString fieldForm(const QString& text)
{
    if (parse(text, Grammar::Regional, nullptr) || !parse(text, Grammar::Plain, nullptr))
        return text;
    return regional(text.trimmed());
}

QString storedForm(const QString& text)
{
    // The value is the one the field reads (the region's form first): "1.234" under de_DE is
    // 1234 and is stored so.
    double r = 0, p = 0;
    const bool regionalOk = parse(text, Grammar::Regional, &r);
    const bool plainOk = parse(text, Grammar::Plain, &p);
    if (plainOk && (!regionalOk || r == p))
        return fileForm(text.trimmed());  // as typed, in ASCII
    if (regionalOk)
        return QString::number(r, 'g', 15);
    return text;
}

QString storedToField(const QString& stored)
{
    if (parse(stored, Grammar::Plain, nullptr))
        return regional(stored.trimmed());
    return stored;
}

std::int16_t toInt16(double value) { return toWhole<std::int16_t>(value); }
std::int32_t toInt32(double value) { return toWhole<std::int32_t>(value); }
std::int16_t toInt16(const QString& text) { return toInt16(toDouble(text)); }
std::int32_t toInt32(const QString& text) { return toInt32(toDouble(text)); }

double roundHalfEven(double value, int decimals)
{
    if (!std::isfinite(value))
        return value;
    if (decimals == 0)
        return std::nearbyint(value);
    // Most values lie well away from a half: then the scaled product, whose error is at most
    // half a unit in its last place, falls on the same side of the half as the exact value, and
    // n / 10^decimals (one correctly rounded division) is the double nearest to the decimal
    // text that the exact way below would read back. This keeps long listings fast.
    if (decimals > 0 && decimals <= 15) {
        const double scale = kPowersOfTen[decimals];
        const double p = value * scale;
        const double a = std::abs(p);
        if (a < 1e12) {  // fractions of the product still fine; 10^-decimals steps still far apart
            const double frac = a - std::floor(a);
            const double margin = 4.0 * (std::nextafter(a, std::numeric_limits<double>::infinity()) - a);
            if (std::abs(frac - 0.5) > margin) {
                const double r = std::round(p) / scale;
                return r == 0 ? 0.0 : r;  // a zero reads back without its sign
            }
        }
    }
    // Decide the half on the decimal text of the value, not on the binary product, so that
    // 0.125 rounds to 0.12 and 2.675 (stored as 2.67499...) to 2.67 the way it reads.
    const QString exact = QString::number(value, 'f', decimals + 17);
    const int dot = exact.indexOf(u'.');
    const QString head = exact.left(dot + 1 + decimals);
    const QString tail = exact.mid(dot + 1 + decimals);
    double base = head.toDouble();
    const double unit = std::pow(10.0, -decimals);
    const QChar first = tail.isEmpty() ? QChar(u'0') : tail[0];
    bool up = false;
    if (first > u'5') {
        up = true;
    } else if (first == u'5') {
        bool rest = false;
        for (int k = 1; k < tail.size(); ++k)
            if (tail[k] != u'0') { rest = true; break; }
        if (rest) {
            up = true;
        } else {
            const QChar last = head.back() == u'.' ? head[head.size() - 2] : head.back();
            up = (last.digitValue() % 2) == 1;
        }
    }
    if (up)
        base += (value < 0 ? -unit : unit);
    return QString::number(base, 'f', decimals).toDouble();
}

QString text(double value)
{
    if (value == 0)
        return QStringLiteral("0");
    QString s = QString::number(value, 'g', 15);
    const QLocale loc;
    int e = s.indexOf(u'e');
    QString mant = e >= 0 ? s.left(e) : s;
    QString exp = e >= 0 ? s.mid(e + 1) : QString();
    if (!exp.isEmpty()) {
        // 1e+20 -> 1E+20, keep at least two exponent digits.
        const QChar sign = (exp[0] == u'-') ? u'-' : u'+';
        QString digits = exp;
        if (digits[0] == u'-' || digits[0] == u'+')
            digits.remove(0, 1);
        while (digits.size() > 2 && digits[0] == u'0')
            digits.remove(0, 1);
        if (digits.size() < 2)
            digits.prepend(u'0');
        exp = QStringLiteral("E") + sign + digits;
    }
    mant.replace(u'.', loc.decimalPoint());
    return mant + exp;
}

QString text(std::int64_t value)
{
    return QString::number(value);
}

QString fixed(double value, int decimals)
{
    QString s = QString::number(roundHalfEven(value, decimals), 'f', decimals);
    const QLocale loc;
    s.replace(u'.', loc.decimalPoint());
    return s;
}

QString regional(const QString& pointText)
{
    QString s = pointText;
    s.replace(u'.', QLocale().decimalPoint());
    return s;
}

QString fileForm(const QString& text)
{
    const QLocale loc;
    const QString dec = withoutDirectionMarks(loc.decimalPoint());
    const QChar regionalPoint = (dec.size() == 1 && dec[0].unicode() >= 128) ? dec[0] : QChar(0x066B);
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 128) {
            out += c;
        } else if (isDirectionMark(c)) {
            continue;
        } else if (c.isDigit()) {  // a decimal digit of another script (Persian, Arabic-Indic, ...)
            out += QChar(u'0' + c.digitValue());
        } else if (c == QChar(0x066B) || c == regionalPoint) {
            out += u'.';
        } else if (c == QChar(0x2212)) {
            out += u'-';
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray fileBytes(const QString& text) { return fileForm(text).toLatin1(); }

std::int64_t leadingInteger(const QString& text)
{
    int i = 0;
    const int n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool neg = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        neg = text[i] == u'-';
        ++i;
    }
    std::int64_t v = 0;
    while (i < n && text[i].isDigit() && text[i].unicode() < 128 && v < (std::numeric_limits<std::int64_t>::max() / 10 - 9))
        v = v * 10 + text[i++].digitValue();
    return neg ? -v : v;
}

} // namespace sl::num
