#pragma once
// The number and text rules the whole system shares. Every reading and writing of a number
// goes through here, under the user's regional settings (QLocale(), the default locale).
#include <QString>
#include <cstdint>

namespace sl::num {

// True when text reads as a decimal number under the regional settings: blanks around it,
// an optional sign, digits with the regional group separator between them, an optional
// regional decimal separator with digits, an optional exponent (1E3).
bool isNumeric(const QString& text);

// The value of a numeric text. Throws sl::Error 13 "Type mismatch" when it is not numeric.
double toDouble(const QString& text);

// Whole numbers: the value rounded to the nearest whole number, halves to the even
// neighbour. Throws 13 "Type mismatch" for a text that is not numeric and 6 "Overflow" when
// the result does not fit (never a silent wrap).
std::int16_t toInt16(const QString& text);
std::int32_t toInt32(const QString& text);
std::int16_t toInt16(double value);
std::int32_t toInt32(double value);

// value rounded to `decimals` places, halves to the even neighbour (2.5 -> 2, 0.125 -> 0.12).
double roundHalfEven(double value, int decimals = 0);

// The general number form: at most 15 significant digits, no trailing zeros, the regional
// decimal separator, no digit grouping ("2.5", "-0.001", "12", "1E+20" for huge values).
// Displayed numbers use this shortest form too. The minus sign is always "-": several regions
// (Swedish, Finnish, ...) name U+2212 as theirs, which the 8-bit journal files cannot hold; the
// regional sign is still accepted when reading.
QString text(double value);
QString text(std::int64_t value);
inline QString text(int value) { return text(static_cast<std::int64_t>(value)); }
inline QString text(std::int16_t value) { return text(static_cast<std::int64_t>(value)); }

// value with exactly `decimals` digits after the regional decimal separator.
QString fixed(double value, int decimals);

// The "integer value" of a text as the system cuts it from fixed-width fields: the leading
// numeric part (blanks skipped) truncated toward zero, 0 when there is none. Never fails.
std::int64_t leadingInteger(const QString& text);

} // namespace sl::num
