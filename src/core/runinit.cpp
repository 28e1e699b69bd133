#include "core/runinit.h"

#include <cmath>

#include "core/error.h"
#include "core/numbers.h"
#include "settings/keys.h"

namespace sl {

QString errorReportText(std::int32_t number, const QString& description, const QString& ctxText)
{
    return QStringLiteral("An error occured. Details: ") + kCrLf + QStringLiteral("  ERROR #") + num::text(number)
           + QStringLiteral(": ") + description + kCrLf + QStringLiteral("Context: ") + ctxText;
}

namespace {

// A stored number of seconds; a text that is no number, or a value not above 0, gives the key's
// default, so that a slip in the store never makes the guard abort every slew or never fire.
double storedSeconds(SettingsStore& store, const keys::Key& key)
{
    const double fallback = num::toDouble(key.def);
    const QString text = keys::read(store, key);
    if (!num::isNumeric(text))
        return fallback;
    const double v = num::toDouble(text);
    return std::isfinite(v) && v > 0 ? v : fallback;
}

} // namespace

void initRun(Env& env)
{
    RunState& st = env.st;
    st.errorCount = 0;
    st.errorFlag = false;
    st.cancelFlag = false;
    st.cancelCause = CancelCause::None;
    getImageScale(env);
    // Passes is a whole number once the settings dialog's Done accepted it, but its Cancel leaves
    // a typed text in the field. A numeric text is rounded halves to even, and below 1 counts as
    // 1. Any other text refuses the run rather than guessing a number of passes: the conversion
    // throws 13 "Type mismatch" (6 "Overflow" beyond 32767) to the caller with ctxText naming the
    // Passes field, the caller shows its error report box ("... ERROR #13: Type mismatch ...
    // Context: Attempting to read number of passes.") and starts no run. Nothing else of the
    // state has changed by then but the resets above.
    std::int16_t passes = 1;
    try {
        passes = num::toInt16(env.live.passes);
    } catch (const Error&) {
        st.ctxText = QStringLiteral("Attempting to read number of passes.");
        throw;
    }
    st.numPasses = passes < 1 ? std::int16_t(1) : passes;
    st.confirmMode = env.live.confirmOn == 1;
    st.mappedCount = 0;
    // The star limits as the settings dialog holds them: start-up put its fallback there for a
    // stored text that is not a number, and the dialog's Done stored what it holds.
    st.minStars = env.live.numStars;
    st.maxStars = env.live.maxStars;
    st.slewTimeout = storedSeconds(env.store, keys::mySlewTimeout);
    st.exposureMargin = storedSeconds(env.store, keys::myExposureMargin);
    st.domeTolerance = storedSeconds(env.store, keys::DomeTolerance);
    st.domeTimeout = storedSeconds(env.store, keys::DomeTimeout);
    // Zero is a usable safe period (go on as soon as it is safe); a text that is no number or a
    // negative one gives the default.
    const QString safeFor = keys::read(env.store, keys::mySafeFor);
    st.safeFor = num::isNumeric(safeFor) && num::toDouble(safeFor) >= 0 && std::isfinite(num::toDouble(safeFor))
                     ? num::toDouble(safeFor)
                     : num::toDouble(keys::mySafeFor.def);
    st.parkWhenUnsafe = keys::read(env.store, keys::myParkWhenUnsafe).trimmed() == QStringLiteral("1");
    st.weatherHold = false;
}

std::int16_t binFromText(const LiveSettings& live)
{
    if (live.binMode == QStringLiteral("1x1"))
        return 1;
    if (live.binMode == QStringLiteral("3x3"))
        return 3;
    return 2;
}

std::optional<double> getImageScale(Env& env)
{
    env.st.ctxText = QStringLiteral("Attempting to read image scale.");
    auto fail = [&](std::int32_t number, const QString& description) -> std::optional<double> {
        env.view.messageBox(QStringLiteral("Error getting image scale. An invalid value was found.") + kCrLf
                            + QStringLiteral("Error #") + num::text(number) + QStringLiteral(" - ") + description);
        return std::nullopt;
    };
    try {
        const QString& scaleText = env.live.imageScale;
        if (!num::isNumeric(scaleText))
            return fail(1, QStringLiteral("Image scale is non-numeric; cannot continue."));
        const double scale = num::toDouble(scaleText);
        if (!(scale > 0))
            return fail(1, QStringLiteral("Image scale is too small or zero; cannot continue."));
        const QString first = env.live.binMode.left(1);
        if (!num::isNumeric(first))
            return fail(1, QStringLiteral("Bin mode is non-numeric; cannot continue."));
        return num::toDouble(first) * scale;
    } catch (const Error& e) {
        return fail(e.number(), QString::fromStdString(e.description()));
    }
}

} // namespace sl
