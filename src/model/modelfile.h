#pragma once
// The pointing-model results file, "starloom2-model.csv" beside the CSV results file: one
// record for every solved position (run and Map Cur), what a fit of the mount's pointing
// terms needs. Plain ASCII, a header line, fields separated by ",", "." as decimal point
// whatever the regional settings, lines ended by CR LF; reading accepts LF too.
//
// Fields, in order:
//   utc          UTC middle of the exposure (the image's DATE-OBS + EXPTIME / 2), ISO 8601
//                ("2024-01-15T03:00:12.500Z"); may be empty
//   mapNum       point number of the position (empty for Map Cur)
//   imgNumber    number of the saved image
//   mountAz      the mount's azimuth as read for the position, degrees (north 0, east 90)
//   mountAlt     the mount's altitude as read, degrees
//   mountRA      the mount's right ascension as read, hours
//   mountDec     the mount's declination as read, degrees
//   solvedRA     right ascension of the image's centre from its astrometric solution, hours
//   solvedDec    declination of the image's centre, degrees
//   northAngle   north angle of the solution, degrees
//   pierSide     "East" or "West" (where the telescope stands of the pier), empty when unknown
//   isMapped     "True" when the position was added to the pointing model, else "False"
//   siteLatitude, siteLongitude   the site as the camera program's image reports it, degrees
//                (north and east positive); empty when unknown
//   siteElevation the site's height above sea level as the image reports it, metres; empty when
//                unknown (the fit then takes sea level for the air pressure of the refraction)
//   run          the name of the run the position belongs to (the UTC time of its start to the
//                millisecond, "20240115T030012.345Z"; files of earlier versions have whole
//                seconds); empty for Map Cur outside a run
//   mount        "equatorial" (German equatorial) or "altaz" (alt-azimuth), the mount that took
//                the position; empty when unknown
// The mount's columns hold where the mount said it pointed when the image was taken: they are
// read after the image is solved and before AutoMap syncs the mount on it (the mount tracks, so
// its RA/Dec are those of the exposure; its alt/az belong to the instant of the reading and only
// serve the site's latitude).
// Reading finds the columns by the header's names (in any order; a file without a header line
// has them in the order above), skips a UTF-8 byte order mark and takes CR, LF or CR LF as line
// ends.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace sl::model {

inline constexpr const char* kModelFile = "starloom2-model.csv";
inline constexpr const char* kModelHeader =
    "utc,mapNum,imgNumber,mountAz,mountAlt,mountRA,mountDec,solvedRA,solvedDec,northAngle,pierSide,isMapped,"
    "siteLatitude,siteLongitude,siteElevation,run,mount";

struct ModelRecord {
    QDateTime utc;  // invalid when unknown
    QString mapNum;
    QString imgNumber;
    std::optional<double> mountAz, mountAlt;  // degrees
    double mountRA = 0;                       // hours
    double mountDec = 0;                      // degrees
    double solvedRA = 0;                      // hours
    double solvedDec = 0;                     // degrees
    std::optional<double> northAngle;
    QString pierSide;  // "East", "West" or empty
    bool mapped = false;
    std::optional<double> siteLatitude, siteLongitude;
    std::optional<double> siteElevation;  // metres
    QString run;   // the run's name, empty when unknown
    QString mount;  // "equatorial", "altaz" or empty when unknown
    int line = 0;  // the line of the file the record was read from (1 = first), 0 when not from a file
};

// "East", "West" or empty for a pier side as devices write it ("EAST", "pierWest", "W", ...).
QString normalPierSide(const QString& text);

// "equatorial", "altaz" or empty for a mount type as the file or a setting may spell it
// ("Equatorial", "German equatorial", "alt-azimuth", "AltAz", ...).
QString normalMount(const QString& text);

// A number in the file's form: "." decimal point, up to 15 significant digits.
QString fileNumber(double value);

// The record as one line of the file, without the line end.
QString recordLine(const ModelRecord& r);

// Appends one record to the file (opened for appending, created when missing, closed); a new or
// empty file gets the header line first. Throws sl::Error when it cannot be written.
void appendRecord(const QString& path, const ModelRecord& r);

// A line of the file the reader left out (leftOut) or read with a field dropped, and why.
struct LineProblem {
    int line = 0;  // 1 = the file's first line
    QString reason;
    bool leftOut = true;  // false: the record was read without the field named
};

struct ReadResult {
    std::vector<ModelRecord> records;
    QStringList problems;                // "line 7: ..." for each of lines, in the same order
    std::vector<LineProblem> lines;      // every line left out, and every field dropped, with the reason
};

// The runs of the records, in the order of their first record; an empty name stands for records
// without one.
QStringList runsOf(const std::vector<ModelRecord>& records);
// The records of one run (the last of runsOf when run is empty).
std::vector<ModelRecord> recordsOfRun(const std::vector<ModelRecord>& records, const QString& run = QString());
// Reads the records of a file. Lines that are not records (a wrong field count, a required
// number that is not a number or out of its range, an unreadable time) are left out and named in
// problems and lines with the reason; a site field that is no number or out of its range is
// dropped from its record and named the same way; blank lines are ignored.
// Throws sl::Error (53 "File not found" with the path) when the file cannot be read.
ReadResult readModelFile(const QString& path);
// The same from text (the whole file's contents).
ReadResult parseModelText(const QString& text);

// What the saved image file tells beyond the automation interface: its size, the exposure's
// start, the site and the pier side, from the FITS header (NAXIS1, NAXIS2, DATE-OBS, EXPTIME,
// SITELAT/SITELONG or their usual other names, PIERSIDE). No value when the file is no
// readable FITS file.
struct ImageFacts {
    int width = 0, height = 0;
    QDateTime dateObs;  // invalid when missing
    std::optional<double> exposure;  // EXPTIME, seconds
    // The instant the image stands for: the middle of the exposure (DATE-OBS + EXPTIME / 2;
    // DATE-OBS when the exposure is not given). The solved centre is where the camera pointed
    // on average over the exposure, and a tracking mount's terms change during it.
    QDateTime middle() const
    {
        return dateObs.isValid() && exposure && *exposure > 0 ? dateObs.addMSecs(static_cast<qint64>(*exposure * 500.0)) : dateObs;
    }
    std::optional<double> latitude, longitude, elevation;
    QString pierSide;
};
std::optional<ImageFacts> readImageFacts(const QString& path);

} // namespace sl::model
