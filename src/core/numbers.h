#pragma once
// The number and text rules the whole system shares. Every reading and writing of a number
// goes through here, under the user's regional settings (QLocale(), the default locale).
#include <QString>
#include <cstdint>

namespace sl::num {

// The number grammar under the regional settings: blanks around it, an optional sign (+, -,
// U+2212 or the regional sign), digits, an optional regional decimal separator with digits, an
// optional exponent (1E3). Digits are ASCII or the region's own. A regional group separator is
// accepted only where it groups whole thousands in the integer part: 1.234.567,5 (de_DE) or
// 1,234,567.5 (C), never 1.5 under de_DE, 1,0 under C, 0.500 or 1,234.567,8. Where the group
// separator is a blank (fr_FR, sv_SE), any of the three blanks (U+0020, U+00A0, U+202F) groups.
bool isNumeric(const QString& text);

// The value of a numeric text. Throws sl::Error 13 "Type mismatch" when it is not numeric.
double toDouble(const QString& text);

// The grammar of the fields the program writes itself without grouping, the two coordinates of a
// point line: no group separator at all, and ".", "," and the regional decimal separator all read
// as the decimal separator, so that a points file made in one region reads the same in any other.
bool isUngroupedNumeric(const QString& text);
double ungroupedToDouble(const QString& text);  // throws 13 "Type mismatch" like toDouble

// Numbers a person types into a window: the region's form (as isNumeric reads it) and, where
// that does not read, the plain form with "." as decimal point and no grouping ("20.5" under
// de_DE as well as "20,5"). fieldToDouble throws 13 "Type mismatch" like toDouble.
bool isFieldNumeric(const QString& text);
double fieldToDouble(const QString& text);
// The field's text as the rest of the system reads it (regionally): a text that reads only in the
// plain form gets the regional decimal separator ("20.5" -> "20,5" under de_DE); any other text
// is returned unchanged.
QString fieldForm(const QString& text);
// A field's number as it goes into the settings store, the same in every region: a text that
// reads in the plain form stays as typed (in ASCII); one that reads only regionally is written
// in the plain form ("20,5" -> "20.5", "1.234,5" -> "1234.5"); other text unchanged.
QString storedForm(const QString& text);
// A stored number as it goes into a field: the plain form read first (a stored "20.5" shows as
// "20,5" under de_DE); a text that does not read in the plain form (stored by an older version
// in its region's form) is returned unchanged.
QString storedToField(const QString& stored);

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

// A decimal text the program supplies ("1.77", a default or a fallback) in the regional form, as
// it goes into a field: "1,77" under de_DE, 1 U+066B 77 under fa_IR.
QString regional(const QString& pointText);

// Text as it goes into a file: where the regional decimal separator, minus sign or digits are
// not ASCII (fa_IR, ar_EG, sv_SE), ".", "-" and 0 to 9 take their place, and the invisible
// direction marks those regions put round numbers and dates are left out. Everything else is
// unchanged. fileBytes gives it as the single-byte (Latin-1) text of the journal and points
// files.
QString fileForm(const QString& text);
QByteArray fileBytes(const QString& text);

// The "integer value" of a text as the system cuts it from fixed-width fields: the leading
// numeric part (blanks skipped) truncated toward zero, 0 when there is none. Never fails.
std::int64_t leadingInteger(const QString& text);

} // namespace sl::num
