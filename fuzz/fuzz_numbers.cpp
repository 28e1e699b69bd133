// The number rules under several regional settings: reading never crashes, what reads as a
// number converts, and a number written in the general form reads back as (nearly) itself.
#include <QLocale>
#include <cmath>

#include "core/error.h"
#include "core/numbers.h"
#include "fuzzsupport.h"

using namespace sl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const QLocale locales[] = {QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                                      QLocale(QLocale::Swedish, QLocale::Sweden),
                                      QLocale(QLocale::French, QLocale::France)};
    QLocale::setDefault(locales[data[0] % 4]);
    const int decimals = (data[0] >> 2) % 16;
    const QString text = QString::fromUtf8(fuzz::bytes(data + 1, size - 1));

    const bool numeric = num::isNumeric(text);
    double d = 0;
    bool converted = true;
    try {
        d = num::toDouble(text);
    } catch (const Error& e) {
        converted = false;
        SL_FUZZ_CHECK(e.number() == 13, "a text that is no number is a type mismatch");
    }
    SL_FUZZ_CHECK(numeric == converted, "isNumeric agrees with toDouble");
    for (auto f : {+[](const QString& t) { return double(num::toInt16(t)); },
                   +[](const QString& t) { return double(num::toInt32(t)); }}) {
        try {
            const double w = f(text);
            SL_FUZZ_CHECK(numeric && std::fabs(w - d) <= 0.5, "a whole number is the value rounded");
        } catch (const Error& e) {
            SL_FUZZ_CHECK(e.number() == 13 || e.number() == 6, "type mismatch or overflow");
        }
    }
    (void)num::leadingInteger(text);
    if (numeric && std::isfinite(d)) {
        const QString general = num::text(d);
        SL_FUZZ_CHECK(num::isNumeric(general), "the general form reads as a number");
        const double back = num::toDouble(general);
        SL_FUZZ_CHECK(std::fabs(back - d) <= std::fabs(d) * 1e-14 || std::fabs(d) < 1e-300,
                      "the general form keeps 15 significant digits");
        const double r = num::roundHalfEven(d, decimals);
        SL_FUZZ_CHECK(!std::isfinite(d) || std::isfinite(r) || std::fabs(d) > 1e290, "rounding stays finite");
        (void)num::fixed(d, decimals);
    }
    return 0;
}
