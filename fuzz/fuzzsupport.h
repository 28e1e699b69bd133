#pragma once
// What the fuzz targets share: a window that shows nothing, a check that stops the fuzzer with a
// message when an invariant breaks, and the text of an input.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "core/quietview.h"

namespace sl::fuzz {

class NullView : public QuietRunView {
public:
    void setMessage(const QString& text) override { message = text; }
    void messageBox(const QString& text) override { box = text; }
    QDateTime now() const override { return QDateTime(QDate(2026, 1, 1), QTime(21, 0)); }
    QString message, box;
};

// An invariant the input broke: print it and abort, so that libFuzzer keeps the input.
#define SL_FUZZ_CHECK(cond, what)                                                                  \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "invariant broken: %s (%s)\n", what, #cond);                      \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

} // namespace sl::fuzz
