#pragma once
// Every key the system stores, with the default its readers supply.
#include <QString>

namespace sl::keys {

inline const QString kApp = QStringLiteral("Velmont Starloom II");
inline const QString kResume = QStringLiteral("Resume");   // run settings, main window, folders
inline const QString kPoints = QStringLiteral("resume");   // points list dialog (lower-case section)
inline const QString kLimits = QStringLiteral("limits");
// The INDI backend's server, devices and solver; its keys and defaults are those of
// automation/indi/indiconfig.h (readIndiConfig).
inline const QString kIndi = QStringLiteral("INDI");

inline const QString kScalewrightApp = QStringLiteral("Scalewright");
inline const QString kScalewrightSection = QStringLiteral("Resume");

struct Key {
    QString section;
    QString name;
    QString def;
    QString app = kApp;  // every key but Scalewright's belongs to the system itself
};

// Section "Resume"
inline const Key txtNumStars{kResume, "txtNumStars", "10"};
inline const Key chkNumStarsActive{kResume, "chkNumStarsActive", "0"};
inline const Key txtMaxStars{kResume, "txtMaxStars", "200"};
inline const Key chkMaxStarsActive{kResume, "chkMaxStarsActive", "0"};
inline const Key myNorthAngle{kResume, "myNorthAngle", "0"};
inline const Key myNorthAngleLimit{kResume, "myNorthAngleLimit", "3"};
inline const Key myNAActive{kResume, "myNAActive", "0"};
inline const Key myRetries{kResume, "myRetries", "3"};
inline const Key myMaxErrors{kResume, "myMaxErrors", "0"};
inline const Key mySettleTime{kResume, "mySettleTime", "0"};
inline const Key myScale{kResume, "myScale", "1.77"};
inline const Key confirmMode{kResume, "confirmMode", "0"};
inline const Key myFilter{kResume, "myFilter", "0"};
inline const Key myAllowSubFrames{kResume, "myAllowSubFrames", "0"};
inline const Key chkAutoDark{kResume, "chkAutoDark", "1"};
inline const Key optHalf{kResume, "optHalf", "True"};
inline const Key optQtr{kResume, "optQtr", "False"};
inline const Key myMeridianClearance{kResume, "myMeridianClearance", "5"};
inline const Key CancelTime{kResume, "CancelTime", "0600"};
inline const Key myExposure{kResume, "myExposure", "10"};
inline const Key myBin{kResume, "myBin", "1x1"};
inline const Key targetVersion{kResume, "targetVersion", "5"};
// The automation backend chosen in the equipment dialog ("sim", "indi", "com"), used at the next
// start unless a command-line option names one; empty: the platform's default.
inline const Key myBackend{kResume, "myBackend", QString()};
// The guard against hung devices, whole seconds: a slew's limit, and what an exposure may take
// beyond its length.
inline const Key mySlewTimeout{kResume, "mySlewTimeout", "300"};
inline const Key myExposureMargin{kResume, "myExposureMargin", "120"};
// The run that ends when the pointing model is known: on (1) or off (0), and the standard error
// in arcseconds that every fitted term must reach.
inline const Key chkModelKnown{kResume, "chkModelKnown", "0"};
inline const Key txtModelKnown{kResume, "txtModelKnown", "1"};
// The dome and the weather: the slit's tolerance (degrees) and time limit (seconds); park the
// mount while unsafe ("0"/"1"); seconds of safe conditions before the run goes on.
inline const Key DomeTolerance{kResume, "DomeTolerance", "3"};
inline const Key DomeTimeout{kResume, "DomeTimeout", "180"};
inline const Key myParkWhenUnsafe{kResume, "myParkWhenUnsafe", "0"};
inline const Key mySafeFor{kResume, "mySafeFor", "120"};
// The three folders: their default, the application-data folder followed by "Starloom", is
// computed at the moment of the read (journalFolderSetting() in core/paths.h).
inline const Key myLogPath{kResume, "myLogPath", QString()};
inline const Key myCSVPath{kResume, "myCSVPath", QString()};
inline const Key myUnmappedPath{kResume, "myUnmappedPath", QString()};

// Section "resume" (points list dialog)
inline const Key density{kPoints, "density", "20"};
inline const Key txtLowALT{kPoints, "txtLowALT", "20"};
inline const Key txtHighALT{kPoints, "txtHighALT", "89"};
inline const Key txtLowAZ{kPoints, "txtLowAZ", "1"};
inline const Key txtHighAZ{kPoints, "txtHighAZ", "359"};
inline const Key txtInitRadius{kPoints, "txtInitRadius", "3"};
inline const Key chkInit{kPoints, "chkInit", "0"};
inline const Key chkEastFirst{kPoints, "chkEastFirst", "1"};
// The list planned for the pointing model: the mount ("equatorial" or "altaz"), the number of
// positions, the coverage radius (degrees) and the site latitude (degrees, north positive; no
// value until one is given). The mount, once stored, also names the mount in the pointing-model
// records of positions whose image tells no pier side.
inline const Key planMount{kPoints, "planMount", "equatorial"};
inline const Key planCount{kPoints, "planCount", "30"};
inline const Key planCoverage{kPoints, "planCoverage", "60"};
inline const Key planLatitude{kPoints, "planLatitude", QString()};

// Section "limits"
inline const Key limitsClearance{kLimits, "txtMeridianClearance", "5"};
inline const Key azLowLimit{kLimits, "azLowLimit", "0"};
inline const Key azHighLimit{kLimits, "azHighLimit", "359"};
// Rows 0 to 359 of the limit line: "index-N", "alt-N", "az-N".
inline Key limitIndex(int n) { return {kLimits, QStringLiteral("index-%1").arg(n), n == 0 ? "0" : n == 359 ? "1" : "-1"}; }
inline Key limitAlt(int n) { return {kLimits, QStringLiteral("alt-%1").arg(n), (n == 0 || n == 359) ? "0" : "-1"}; }
inline Key limitAz(int n) { return {kLimits, QStringLiteral("az-%1").arg(n), n == 0 ? "0" : n == 359 ? "359" : "-1"}; }

// Scalewright, the image-scale calculator: "0" means no value. Never written by the system.
inline const Key scalewrightScale{kScalewrightSection, "scale", "0", kScalewrightApp};

} // namespace sl::keys

#include "settings/settingsstore.h"

namespace sl::keys {
inline QString read(SettingsStore& s, const Key& k) { return s.read(k.app, k.section, k.name, k.def); }
inline QString read(SettingsStore& s, const Key& k, const QString& def) { return s.read(k.app, k.section, k.name, def); }
inline void write(SettingsStore& s, const Key& k, const QString& value) { s.write(k.app, k.section, k.name, value); }
} // namespace sl::keys
