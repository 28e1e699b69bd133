#include "engine/startup.h"

#include <algorithm>

#include "engine/sessions.h"
#include "core/error.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "limits/limits.h"
#include "settings/keys.h"

namespace sl {
namespace {

// A stored number as it goes into its field: stored in the plain form (the same in every region)
// and shown in the region's form; one stored in a region's form by an older version is read as
// it stands. Anything else gives the fallback.
QString numericOr(const QString& text, const QString& fallback)
{
    const QString shown = num::storedToField(text);
    return num::isNumeric(shown) ? shown : fallback;
}

// A stored check-box state: its whole-number value; a text that is no number, or a value other
// than 0 and 1, leaves the box in its designed state.
int checkState(const QString& text, int designed)
{
    if (!num::isNumeric(text))
        return designed;
    try {
        const std::int32_t v = num::toInt32(text);
        return (v == 0 || v == 1) ? v : designed;
    } catch (const Error&) {
        return designed;
    }
}

std::int32_t wholeOr(const QString& text, std::int32_t fallback)
{
    try {
        return num::toInt32(text);
    } catch (const Error&) {
        return fallback;
    }
}

bool binTextValid(const QString& t) { return t.indexOf(u'x') == 1; }

// Setting the exposure box moves the exposure scroll bar (whole seconds, 1 to 300), and the bar
// writes its value back into the box: a stored fraction comes back as its whole value (halves
// to even), and a value outside the bar's range as the nearest end of the range, so that the
// box and the bar always agree.
QString exposureBoxText(const QString& numeric)
{
    const double whole = num::roundHalfEven(num::toDouble(numeric));
    return num::text(std::clamp(whole, 1.0, 300.0));
}

} // namespace

void restoreSettings(Env& env)
{
    SettingsStore& s = env.store;
    LiveSettings& live = env.live;
    RunState& st = env.st;

    live.numStars = numericOr(keys::read(s, keys::txtNumStars), QStringLiteral("10"));
    st.minStars = num::text(wholeOr(live.numStars, 10));
    live.numStarsActive = checkState(keys::read(s, keys::chkNumStarsActive), 0);
    st.minStarsActive = live.numStarsActive;
    live.maxStars = numericOr(keys::read(s, keys::txtMaxStars), QStringLiteral("200"));
    st.maxStars = num::text(wholeOr(live.maxStars, 200));
    live.maxStarsActive = checkState(keys::read(s, keys::chkMaxStarsActive), 0);
    st.maxStarsActive = live.maxStarsActive;

    // Option buttons of one group: true chooses and clears the others, false only clears.
    const bool half = keys::read(s, keys::optHalf).compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0;
    const bool qtr = keys::read(s, keys::optQtr).compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0;
    live.optHalf = true;  // designed choice
    live.optQtr = false;
    live.optCust = false;
    if (half) {
        live.optHalf = true;
        live.optQtr = live.optCust = false;
    } else {
        live.optHalf = false;
    }
    if (qtr) {
        live.optQtr = true;
        live.optHalf = live.optCust = false;
    } else {
        live.optQtr = false;
    }

    live.autoDark = checkState(keys::read(s, keys::chkAutoDark), 1);
    live.northAngle = numericOr(keys::read(s, keys::myNorthAngle), QStringLiteral("0"));
    st.northAngle = num::toDouble(live.northAngle);
    live.northAngleLimit = numericOr(keys::read(s, keys::myNorthAngleLimit), QStringLiteral("5"));
    st.northAngleTolerance = num::toDouble(live.northAngleLimit);
    live.naActive = checkState(keys::read(s, keys::myNAActive), 0);
    st.northAngleActive = live.naActive;
    live.passes = numericOr(keys::read(s, keys::myRetries), QStringLiteral("3"));
    live.maxErrors = numericOr(keys::read(s, keys::myMaxErrors), QStringLiteral("0"));
    live.settleTime = numericOr(keys::read(s, keys::mySettleTime), QStringLiteral("0"));
    live.exposure = exposureBoxText(numericOr(keys::read(s, keys::myExposure), QStringLiteral("10")));
    const QString bin = keys::read(s, keys::myBin);
    live.binMode = binTextValid(bin) ? bin : QStringLiteral("1x1");
    // The read default and the fallback are the program's own texts: they go into the field in
    // the regional form ("1,77" under de_DE), where "1.77" would read as 177. A stored value
    // stays as stored.
    live.imageScale = numericOr(keys::read(s, keys::myScale, num::regional(keys::myScale.def)),
                                num::regional(QStringLiteral("1.24")));
    live.confirmOn = checkState(keys::read(s, keys::confirmMode), 0);
    st.confirmMode = live.confirmOn == 1;
    live.allowSubFrames = checkState(keys::read(s, keys::myAllowSubFrames), 0);
    live.meridianClearance = numericOr(keys::read(s, keys::myMeridianClearance), QStringLiteral("5"));
    live.cancelTime = keys::read(s, keys::CancelTime);
    live.slewTimeout = numericOr(keys::read(s, keys::mySlewTimeout), keys::mySlewTimeout.def);
    live.exposureMargin = numericOr(keys::read(s, keys::myExposureMargin), keys::myExposureMargin.def);
    live.modelKnownActive = checkState(keys::read(s, keys::chkModelKnown), 0);
    live.modelKnownArcsec = numericOr(keys::read(s, keys::txtModelKnown), keys::txtModelKnown.def);
    live.safeFor = numericOr(keys::read(s, keys::mySafeFor), keys::mySafeFor.def);
    live.parkWhenUnsafe = checkState(keys::read(s, keys::myParkWhenUnsafe), 0);
    st.skyVersion = keys::read(s, keys::targetVersion);
}

QStringList restoreFolders(Env& env)
{
    QStringList problems;
    auto one = [&](const keys::Key& key, QString& folder) {
        const QString stored = keys::read(env.store, key, defaultJournalFolder());
        try {
            ensureFolder(stored);
        } catch (const Error& e) {
            problems << QStringLiteral("The folder ") + stored + QStringLiteral(" cannot be created (")
                            + QString::fromStdString(e.description()) + QStringLiteral(").");
        }
        folder = withSeparator(stored);
    };
    one(keys::myLogPath, env.st.logFolder);
    one(keys::myCSVPath, env.st.csvFolder);
    one(keys::myUnmappedPath, env.st.unmappedFolder);
    return problems;
}

const QString kLimitsUnknown = QStringLiteral(
    "The horizon limits are unknown: the stored settings cannot be read, so the limit line is the "
    "default one and a run would not skip the positions below your horizon. Repair or remove the "
    "settings file before a run, or set the limits again (Tools, Set Limits).");

QStringList startUp(Engine& e)
{
    Env& env = e.env;
    env.st.trapErrors = true;
    env.st.pauseFlag = false;
    env.st.closingFlag = false;
    e.limits.azLowLimit = 1;
    e.limits.azHighLimit = 359;
    e.limits.limitsLoaded = false;
    QStringList problems;
    // Settings that cannot be read at all leave every reader its default: the limit line read
    // below is then not the user's.
    e.limits.limitsUnknown = env.store.readFailed(keys::kApp);
    if (e.limits.limitsUnknown)
        problems << kLimitsUnknown;
    const StoredLineLoad stored = loadStoredLimits(env, e.limits);
    if (stored.failed())
        problems << QStringLiteral("The stored horizon limits hold a value that cannot be read:") + kCrLf
                        + stored.failureText() + kCrLf
                        + QStringLiteral("The limit line is used without it, and the stored limits are left as "
                                         "they are until Set Limits stores the line again (Done).");
    loadLimits(env, e.limits);
    restoreSettings(env);
    loadFilters(env, e.factory);
    problems << restoreFolders(env);
    return problems;
}

void storeMainWindowValues(Env& env)
{
    if (!num::isNumeric(env.live.exposure))
        env.live.exposure = QStringLiteral("10");
    keys::write(env.store, keys::myExposure, num::storedForm(env.live.exposure));
    if (!binTextValid(env.live.binMode))
        env.live.binMode = QStringLiteral("1x1");
    keys::write(env.store, keys::myBin, env.live.binMode);
}

} // namespace sl
