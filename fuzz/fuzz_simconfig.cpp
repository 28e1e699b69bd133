// The simulated observatory's configuration text: a bad line, key or value is an sl::Error
// naming it; what is accepted lies within the documented ranges.
#include <cmath>

#include "automation/sim/simconfig.h"
#include "core/error.h"
#include "fuzzsupport.h"

using namespace sl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    try {
        const automation::sim::SimConfig c = automation::sim::parseSimConfig(text, QStringLiteral("fuzz.ini"));
        SL_FUZZ_CHECK(c.timeScale >= 0 && std::isfinite(c.timeScale), "time scale");
        SL_FUZZ_CHECK(c.slewRate > 0 && c.pixelScale > 0, "rates and scales above 0");
        SL_FUZZ_CHECK(c.chipWidth >= 16 && c.chipHeight >= 16, "chip size");
        SL_FUZZ_CHECK(c.failSlewEvery >= 0 && c.takeImageFailEvery >= 0 && c.solveFailEvery >= 0
                          && c.autoMapFailEvery >= 0 && c.cameraLostAfter >= 0,
                      "fault counts");
        SL_FUZZ_CHECK(c.slewErrorCode != 0, "a slew error code is not success");
        SL_FUZZ_CHECK(!c.startTime.isValid() || c.startTime.timeSpec() == Qt::UTC, "start time in UTC");
    } catch (const Error& e) {
        SL_FUZZ_CHECK(QString::fromStdString(e.description()).contains(u"fuzz.ini"), "the message names the file");
    }
    return 0;
}
