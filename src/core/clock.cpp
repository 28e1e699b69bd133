#include "core/clock.h"

namespace sl {

QDateTime localNow()
{
    static qint64 minuteStart = -1;
    static int offsetSeconds = 0;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 minute = ms / 60000;
    if (minute != minuteStart) {
        minuteStart = minute;
        offsetSeconds = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offsetSeconds);
}

} // namespace sl
