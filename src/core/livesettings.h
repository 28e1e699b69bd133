#pragma once
// The values of the controls the engine reads at the moment of use (main window: Exposure and
// Bin mode; settings dialog: every run setting). Start-up fills it from the store, the settings
// dialog edits it, its Done stores it. Widgets show and edit this model; the engine reads only
// the model. Check-box states are 0/1 as the toolkit gives them.
#include <QString>
#include <QStringList>

#include "core/numbers.h"

namespace sl {

struct LiveSettings {
    // Main window
    QString exposure = QStringLiteral("10");  // Text5
    QString binMode;                           // comboBin text (empty until start-up fills it)

    // Settings dialog
    QString numStars = QStringLiteral("10");        // txtNumStars
    int numStarsActive = 0;                         // chkNumStarsActive
    QString maxStars = QStringLiteral("200");       // txtMaxStars
    int maxStarsActive = 0;                         // chkMaxStarsActive
    QString northAngle = QStringLiteral("0");       // txtNorthAngle
    QString northAngleLimit = QStringLiteral("3");  // txtNorthAngleLimit
    int naActive = 0;                               // chkNAActive
    QString passes = QStringLiteral("3");           // Text7
    QString maxErrors = QStringLiteral("0");        // Text4
    QString settleTime = QStringLiteral("0");       // txtSettleTime
    QString imageScale = num::regional(QStringLiteral("1.77"));  // txtImageScale, regional form
    QString meridianClearance = QStringLiteral("5");  // txtMeridianClearance
    QString cancelTime = QStringLiteral("0600");    // txtCancelTime
    // The guard against hung devices. Shown and stored by the dialog; a run reads the stored
    // values at its start (RunState::slewTimeout, exposureMargin).
    QString slewTimeout = QStringLiteral("300");    // txtSlewTimeout
    QString exposureMargin = QStringLiteral("120"); // txtExposureMargin
    // "End when every term is known to within S arcseconds": on (1) or off (0), and S. A run
    // reads them at its start.
    int modelKnownActive = 0;                        // chkModelKnown
    QString modelKnownArcsec = QStringLiteral("1");  // txtModelKnown
    // Unsafe conditions: seconds of safe conditions before the run goes on, and park the mount
    // while unsafe. Shown and stored by the dialog; a run reads the stored values at its start.
    QString safeFor = QStringLiteral("120");        // txtSafeFor
    int parkWhenUnsafe = 0;                         // chkParkWhenUnsafe
    int confirmOn = 0;                              // chkVideo ("Confirm on")
    int allowSubFrames = 0;                         // chkAllowSubFrames ("Use subframes")
    int autoDark = 1;                               // chkAutoDark ("Use autodark")
    bool optHalf = true;                            // Subframe size: Half
    bool optQtr = false;                            //                Qtr
    bool optCust = false;                           //                Cust
    int st6Resize = 0;                              // ST6Resize ("ST-6 Resize")
    QStringList filters;                            // comboFilters entries
    int filterIndex = -1;                           // comboFilters selected entry, -1 none
};

} // namespace sl
