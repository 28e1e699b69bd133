#pragma once
// What a mount's driver says of the mount itself: the side of the pier the telescope stands on
// and the kind of mount, read from the driver's own properties.
//   pier side  TELESCOPE_PIER_SIDE: PIER_EAST (the telescope east of the pier, looking west) or
//              PIER_WEST (west of it, looking east beyond the pole); nothing while neither is on
//              or the property is in Alert.
//   kind       a mount-type switch (MOUNT_TYPE, TELESCOPE_MOUNT_TYPE) whose element on names it
//              (MOUNT_GEM, MOUNT_SINGLE_ARM, MOUNT_EQ_FORK: equatorial; MOUNT_ALTAZ: alt-azimuth);
//              else a driver that names itself alt-azimuth (DRIVER_INFO's DRIVER_EXEC or
//              DRIVER_NAME, "indi_skywatcherAltAzMount"); else equatorial for a mount with a pier
//              side on, or one that tells its equatorial head (MOUNTINFORMATION.MOUNT_TYPE, "EQ6").
#include <QString>
#include <functional>

#include "automation/indi/indiclient.h"

namespace sl::automation::indi {

struct MountSelf {
    QString pierSide;  // "East", "West" or empty
    QString type;      // "equatorial", "altaz" or empty
};

// property(name): the mount's property of that name, null when the driver has not defined it.
MountSelf mountSelfOf(const std::function<const Property*(const QString& name)>& property);

} // namespace sl::automation::indi
