#pragma once
#include <QDateTime>

namespace sl {

// The local date and time, cheap enough to read for every row of a pass: the offset from UTC is
// looked up again only when the minute changes (QDateTime::currentDateTime() consults the
// system's time-zone data on every call).
QDateTime localNow();

} // namespace sl
