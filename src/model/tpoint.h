#pragma once
// A night's records in the plain text input format of pointing-analysis programs, so that an
// astronomer can take the night to their own analysis:
//   line 1      a caption
//   options     ":NODA", then ":EQUAT" (German equatorial) or ":ALTAZ"
//   site line   latitude "+dd mm ss.s", date "yyyy mm dd" (the day whose 0h UT is nearest the
//               middle of the records' times), temperature (C),
//               pressure (hPa), height (m), relative humidity (0 to 1), wavelength (micrometres)
//   one line a record, fields separated by spaces:
//               the star: the solved place, J2000 (a place of date carried back to J2000), RA
//               "hh mm ss.sss", Dec "+dd mm ss.ss";
//               the mount: equatorial RA "hh mm ss.sss" (the sidereal time less the mount's hour
//               angle), Dec "+dd mm ss.ss"; beyond the pole (west of the pier) RA + 12h and the
//               declination past the pole, as the axes stand (180 - Dec north, -180 - Dec
//               south); alt-azimuth azimuth "ddd mm ss.ss" (north through east), altitude
//               "+dd mm ss.ss";
//               the local apparent sidereal time of the image, hours and minutes "hh mm.mmmm"
//   "END"
// The mount's places are those the fit uses: with refraction the observed ones, and the site
// line then gives the air's pressure, so that the reader refracts the stars to meet them; without,
// the airless places and pressure 0. Lines end in CR LF.
#include <QString>
#include <vector>

#include "model/modelfile.h"
#include "model/pointingfit.h"

namespace sl::model {

// The text of the records placed on the sky (p: prepare() of the same records and site).
// Records without a time cannot carry a place of date back to J2000: they are left out, and
// *leftOut (when given) says how many.
QString tpointText(const std::vector<ModelRecord>& records, const Prepared& p, Mount mount, const SiteInputs& site,
                   const QString& caption, int* leftOut = nullptr);

// A place of date (true equator and equinox, RA hours, Dec degrees) back to J2000 (ICRS).
void apparentToJ2000(double ra, double dec, const QDateTime& utc, double& raOut, double& decOut);

// "hh mm ss.sss" / "+dd mm ss.ss" / "ddd mm ss.ss": sexagesimal with the given decimals.
QString sexagesimal(double value, bool sign, int degreeDigits, int decimals);

} // namespace sl::model
