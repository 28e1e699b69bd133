#include "core/numbers.h"

#include <QLocale>
#include <cmath>
#include <limits>

#include "core/error.h"

namespace sl::num {
namespace {

// Exact powers of ten: every one up to 10^22 is a double without rounding.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Parses text under the locale's separators. Returns false when it is not a number.
bool parse(const QString& input, double* out)
{
    const QLocale loc;
    const QString dec = loc.decimalPoint();
    const QString grp = loc.groupSeparator();
    const QString s = input.trimmed();
    if (s.isEmpty())
        return false;

    QString plain;  // C-locale form handed to the standard conversion
    plain.reserve(s.size());
    int i = 0;
    const int n = s.size();
    if (s[i] == u'+' || s[i] == u'-' || s.mid(i, loc.negativeSign().size()) == loc.negativeSign()) {
        plain += (s[i] == u'+') ? u'+' : u'-';
        i += (s[i] == u'+' || s[i] == u'-') ? 1 : loc.negativeSign().size();
    }
    int intDigits = 0;
    while (i < n) {
        if (s[i].isDigit() && s[i].unicode() < 128) {
            plain += s[i++];
            ++intDigits;
        } else if (intDigits > 0 && !grp.isEmpty() && s.mid(i, grp.size()) == grp && i + grp.size() < n
                   && s[i + grp.size()].isDigit()) {
            i += grp.size();  // digit grouping between digits is accepted and ignored
        } else {
            break;
        }
    }
    int fracDigits = 0;
    if (i < n && s.mid(i, dec.size()) == dec) {
        plain += u'.';
        i += dec.size();
        while (i < n && s[i].isDigit() && s[i].unicode() < 128) {
            plain += s[i++];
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

bool isNumeric(const QString& text) { return parse(text, nullptr); }

double toDouble(const QString& text)
{
    double v = 0;
    if (!parse(text, &v))
        err::raise(err::TypeMismatch);
    return v;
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
