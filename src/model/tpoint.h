#pragma once
// A night's records in the plain text input format of pointing-analysis programs, so that an
// astronomer can take the night to their own analysis:
//   line 1      a caption
//   options     ":NODA", then ":EQUAT" (German equatorial) or ":ALTAZ"
//   site line   latitude "+dd mm ss", date "yyyy mm dd" (of the first record), temperature (C),
//               pressure (hPa), height (m), relative humidity (0 to 1), wavelength (micrometres)
//   one line a record, fields separated by spaces:
//               the solved place as the file holds it: RA "hh mm ss.sss", Dec "+dd mm ss.ss";
//               the mount's place: equatorial RA "hh mm ss.sss", Dec "+dd mm ss.ss" (west of the
//               pier, beyond the pole, as the axes stand: RA + 12h and 180 - Dec); alt-azimuth
//               azimuth "ddd mm ss.ss" (north through east), altitude "+dd mm ss.ss", both at the
//               image's instant;
//               the local apparent sidereal time of the image "hh mm ss.ss"
//   "END"
// Lines end in CR LF.
#include <QString>
#include <vector>

#include "model/modelfile.h"
#include "model/pointingfit.h"

namespace sl::model {

// The text of the records placed on the sky (p: prepare() of the same records and site).
QString tpointText(const std::vector<ModelRecord>& records, const Prepared& p, Mount mount, const SiteInputs& site,
                   const QString& caption);

// "hh mm ss.sss" / "+dd mm ss.ss" / "ddd mm ss.ss": sexagesimal with the given decimals.
QString sexagesimal(double value, bool sign, int degreeDigits, int decimals);

} // namespace sl::model
