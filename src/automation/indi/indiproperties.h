#pragma once
// The standard INDI property names the backend, its dome and weather part and the equipment
// dialog's probe use: one list, so that a device is asked for the same names everywhere.

#include <QString>

namespace sl::automation::indi::props {

// Every device
inline const QString kConnection = QStringLiteral("CONNECTION");
inline const QString kDriverInfo = QStringLiteral("DRIVER_INFO");
// Mount
inline const QString kEqCoord = QStringLiteral("EQUATORIAL_EOD_COORD");
inline const QString kCoordSet = QStringLiteral("ON_COORD_SET");
inline const QString kGeo = QStringLiteral("GEOGRAPHIC_COORD");
inline const QString kTrack = QStringLiteral("TELESCOPE_TRACK_STATE");
inline const QString kAbortMotion = QStringLiteral("TELESCOPE_ABORT_MOTION");
inline const QString kPark = QStringLiteral("TELESCOPE_PARK");
inline const QString kPierSide = QStringLiteral("TELESCOPE_PIER_SIDE");
// Camera
inline const QString kExposure = QStringLiteral("CCD_EXPOSURE");
inline const QString kFrame = QStringLiteral("CCD_FRAME");
inline const QString kBinning = QStringLiteral("CCD_BINNING");
inline const QString kFrameType = QStringLiteral("CCD_FRAME_TYPE");
inline const QString kCcdInfo = QStringLiteral("CCD_INFO");
inline const QString kAbortExposure = QStringLiteral("CCD_ABORT_EXPOSURE");
inline const QString kUploadMode = QStringLiteral("UPLOAD_MODE");
inline const QString kUploadSettings = QStringLiteral("UPLOAD_SETTINGS");
inline const QString kFilePath = QStringLiteral("CCD_FILE_PATH");
// Filter wheel
inline const QString kFilterSlot = QStringLiteral("FILTER_SLOT");
inline const QString kFilterName = QStringLiteral("FILTER_NAME");
// Dome
inline const QString kDomePosition = QStringLiteral("ABS_DOME_POSITION");
inline const QString kDomeAutosync = QStringLiteral("DOME_AUTOSYNC");
inline const QString kActiveDevices = QStringLiteral("ACTIVE_DEVICES");
inline const QString kDomeMeasurements = QStringLiteral("DOME_MEASUREMENTS");
inline const QString kDomeShutter = QStringLiteral("DOME_SHUTTER");
// Weather station
inline const QString kWeatherStatus = QStringLiteral("WEATHER_STATUS");
inline const QString kWeatherUpdate = QStringLiteral("WEATHER_UPDATE");

} // namespace sl::automation::indi::props
