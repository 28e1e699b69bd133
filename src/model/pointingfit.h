#pragma once
// The basic pointing terms of a mount, fitted by linear least squares to the small-angle
// residuals (solved - mount) of the positions of a night.
//
// Sign conventions (those of the field's standard analysis tools): a term's formula gives the
// correction D = sky - mount, where the telescope really points minus where the mount believes
// it points, in the mount's own coordinates. Azimuth A runs from north through east, hour angle
// h grows towards the west, E is the altitude, d the declination, phi the site latitude.
//   alt-azimuth:  IA   dA = -IA
//                 IE   dE = +IE
//                 CA   dA = -CA sec E
//                 NPAE dA = -NPAE tan E
//                 AN   dA = -AN sin A tan E,  dE = -AN cos A    (+: azimuth axis tilted north)
//                 AW   dA = -AW cos A tan E,  dE = +AW sin A    (+: azimuth axis tilted west)
//                 (the top of the azimuth axis leans that way: the base is low on that side)
//   equatorial:   IH   dh = -IH
//                 ID   dd = -ID
//                 CH   dh = -CH sec d
//                 NP   dh = -NP tan d
//                 MA   dh = -MA cos h tan d,  dd = +MA sin h    (+ north of the equator: the polar axis
//                      east of the pole; south of it: the axis's south end west of the south pole)
//                 ME   dh = +ME sin h tan d,  dd = +ME cos h    (+ north: the polar axis below the
//                      pole; south: the axis's south end above the south pole)
//                 TF   dh = +TF cos phi sin h sec d,
//                      dd = +TF (cos phi cos h sin d - sin phi cos d)   (+: the tube droops)
// A German equatorial mount with the telescope west of the pier (looking east, beyond the pole)
// has the mechanical coordinates h + 12h and 180 - d; ID, CH and NP change sign there.
//
// Each position gives two equations, weighted as distances on the sky: dA cos E and dE, or
// dh cos d and dd. The values come out in arcseconds with their standard errors.
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "model/modelfile.h"

namespace sl::model {

enum class Mount { AltAz, Equatorial };

QString mountName(Mount m);  // "altaz", "equatorial"

// The mount of a night's records when the user names none: the mount the records name (their
// last one where they disagree); for records that name none (files of earlier versions), a
// German equatorial mount when any record has a pier side, else an alt-azimuth one. note says
// what was taken on a guess or against some records; empty when the records agree.
struct MountChoice {
    Mount mount = Mount::AltAz;
    QString note;
};
MountChoice mountOfRecords(const std::vector<ModelRecord>& records);

// One position as the fit sees it.
struct Observation {
    double az = 0, alt = 0;          // the mount's azimuth and altitude, degrees
    // With refraction, every place is the observed one (lifted by the air), the frame the
    // mount's axes turn in; without, the apparent place of date.
    double ha = 0, dec = 0;          // the mount's hour angle and declination, degrees
    double skyAz = 0, skyAlt = 0;    // where the image's centre lies, degrees
    double skyHa = 0, skyDec = 0;    // the same as hour angle and declination, degrees
    double lst = 0;                  // local apparent sidereal time of the position, degrees
    bool beyondPole = false;         // German equatorial mount, telescope west of the pier
    bool pierGuessed = false;        // the record has no pier side: beyondPole from the hour angle
    int record = 0;                  // index into the records read
};

struct SiteInputs {
    std::optional<double> latitude;   // the setting of last resort, degrees
    std::optional<double> longitude;  // degrees east
    // The solved positions are catalogue places (J2000 / ICRS), as plate solvers give them,
    // while the mount reads apparent places of date: each solved place is carried to the
    // apparent place of its record's time (precession, nutation, annual aberration) before the
    // fit. Records without a time are then left out.
    bool solvedJ2000 = false;
    // The mount's alt/az are observed places, lifted by the atmosphere as the sky is (a mount
    // pointed at a star reads where the star is seen), and its axes turn in that observed sky:
    // the fit carries the mount's RA/Dec and the solved places to their observed places (the
    // refraction put in at their altitudes) and fits the terms between those, for both mount
    // types. Air pressure from the site's height (the record's, else sea level) at
    // temperatureC. The command and the window switch it on.
    bool refraction = false;
    double temperatureC = 10;
};

// How the records turn into observations. The site latitude comes from the mount's own alt/az
// and RA/Dec pairs where they agree on one; otherwise from the site the records carry; otherwise
// from the inputs. Each record is taken at the instant of its image (its utc): the sidereal time
// of that instant from the time and the longitude (the record's, else the inputs'), the mount's
// alt/az there from its RA/Dec. A record without time or longitude, or whose time and longitude
// give a sidereal time more than 5 degrees from its pair's, takes the sidereal time from the
// mount's pair (read a little later than the image).
struct LeftOut {
    int record = 0;  // index into the records given
    QString reason;
};
struct Prepared {
    std::vector<Observation> observations;
    double latitude = 0;
    QString latitudeSource;  // "mount", "image" or "setting"
    QString error;           // why the records cannot be used; empty when they can
    int skipped = 0;         // records left out (no time or no site for them)
    std::vector<LeftOut> leftOut;  // the same with the reasons
    QStringList notes;             // what the fit's result should say (a clock that disagrees)
};
Prepared prepare(const std::vector<ModelRecord>& records, const SiteInputs& site = {});

struct TermValue {
    QString name;
    double value = 0;  // arcseconds
    double sigma = 0;  // standard error, arcseconds
};

struct Residual {
    double az = 0, alt = 0;           // the mount's position, degrees
    double beforeX = 0, beforeY = 0;  // arcseconds on the sky: along the first axis (x cos), second axis
    double afterX = 0, afterY = 0;
    double chartBeforeX = 0, chartBeforeY = 0;  // the same in azimuth (x cos E) and altitude, for the chart
    double chartAfterX = 0, chartAfterY = 0;
    bool outlier = false;
    int record = -1;  // index into the records (fitRecords), else the observation's index
    double after() const;  // the residual's length after the fit
};

struct FitOptions {
    Mount mount = Mount::AltAz;
    bool allowTF = true;  // equatorial: fit TF when the altitudes span enough
    // fitRecords: refit without the record farthest beyond clipSigma sky RMS, again and again
    // until none is beyond (0: no clipping); the records of these file lines are left out first.
    double clipSigma = 0;
    std::vector<int> excludeLines;
};

struct FitResult {
    bool ok = false;
    QString message;  // the refusal, when not ok
    Mount mount = Mount::AltAz;
    double latitude = 0;
    QString latitudeSource;  // fitRecords: "mount", "image" or "setting" (see Prepared)
    std::vector<TermValue> terms;
    int count = 0;
    int dof = 0;           // degrees of freedom: equations (two a position) less terms
    double rmsBefore = 0;  // arcseconds: root mean square of the residuals' lengths
    double rmsAfter = 0;
    double skyRms = 0;     // after the fit, corrected for the terms fitted: sqrt(sum / (n - terms / 2))
    std::vector<Residual> residuals;  // one per observation, in their order
    std::vector<int> outliers;        // records (fitRecords; else observations) whose residual after the fit exceeds 3 sky RMS
    // Said aloud beside the result: terms the positions can hardly tell apart, few degrees of
    // freedom, pier sides guessed.
    QStringList warnings;
    std::vector<LeftOut> leftOut;     // fitRecords: records not fitted and why (excluded, clipped, unplaceable)
    std::vector<int> clipped;         // fitRecords: records clipped, in the order they were
    std::vector<int> excluded;        // fitRecords: records excluded by their lines
    // The file's lines the reader left out or read without a field (the caller gives them, from
    // ReadResult::lines): the reports list them with the records left out.
    std::vector<LineProblem> unread;
};

// The terms the fit uses for a mount and a set of observations.
std::vector<QString> termNames(Mount mount, const std::vector<Observation>& obs, const FitOptions& options = {});
// The fewest positions a set of terms needs: more equations than terms.
int minimumPositions(int termCount);

// The partial derivatives of one term at an observation: (dA or dh, dE or dd) per unit of the
// term, in the mechanical frame (see above).
struct Partials {
    double first = 0, second = 0;
};
Partials termPartials(const QString& term, const Observation& o, double latitude);

// An angle difference brought into -180 to 180 degrees.
double wrap180(double d);

// Symmetric matrices of the fit's size (at most 8 terms), of which the first m rows and columns
// are used.
constexpr int kMaxFitTerms = 8;
using TermMatrix = std::array<std::array<double, kMaxFitTerms>, kMaxFitTerms>;

// The inverse of the first m rows and columns of a symmetric matrix (the normal matrix of the
// fit): Gauss-Jordan with partial pivoting on the matrix scaled to a unit diagonal. -1 when it
// is found, else the first column that the others cannot be told apart from (the matrix is then
// singular and inv is left undefined).
int invertSymmetric(const TermMatrix& n, int m, TermMatrix& inv);

FitResult fit(const std::vector<Observation>& obs, double latitude, const FitOptions& options);

// The two-sided 95 % factor of Student's t for dof degrees of freedom (dof >= 1): a term's value
// lies within factor * sigma of the truth 19 times in 20 when sigma comes from the fit's own
// scatter with that many degrees of freedom (12.71 for 1, 2.23 for 10, 1.96 for many).
double studentT95(int dof);

// Whether the fit knows every term to within limit (arcseconds): each term's sigma times the
// Student-t 95 % factor of the fit's degrees of freedom is at most limit, and there are at
// least as many positions as terms (a sigma from barely more equations than terms says little).
struct Knowledge {
    bool known = false;
    double worstSigma = 0;  // the largest standard error, arcseconds
    double factor = 0;      // the Student-t factor used
};
Knowledge termsKnown(const FitResult& fit, double limit);

// What to turn, from the fitted terms, as a person acts on it. German equatorial: the polar
// axis's error from MA and ME (the conventions of telescope pointing analysis: north of the
// equator +ME is the mounting's pole below the true pole and +MA the mounting's pole east of due
// north; south of it the mirror, +ME the axis above the south pole and +MA its pole west of due
// south), and the two knob moves: the altitude knob by ME, the azimuth knob by MA / cos latitude.
// Alt-azimuth: the base's tilt from AN and AW, and the side to raise. A move smaller than twice
// its standard error is within the noise: leave it.
struct AlignmentStep {
    QString knob;       // "altitude", "azimuth" (equatorial) or "base" (alt-azimuth)
    QString move;       // "raise", "lower", "east", "west"; for the base the azimuth of the low side
    double arcmin = 0;  // the move, arcminutes (for the base, the tilt)
    double sigma = 0;   // its standard error, arcminutes
    bool withinNoise = false;
    QString text;       // the sentence: "Raise the polar axis by 2.3' (altitude knob) ..."
};
struct PolarAlignment {
    bool available = false;  // the fit holds the terms it needs (MA and ME, or AN and AW)
    double errorArcmin = 0;  // how far the axis is off, arcminutes
    double errorSigma = 0;
    QString summary;         // "Polar axis 3.9' +- 0.2' off the pole (MA, ME):"
    std::vector<AlignmentStep> steps;
    double lowAzimuth = 0;   // alt-azimuth: the azimuth the base leans toward, degrees
};
PolarAlignment polarAlignment(const FitResult& fit);

// The whole road from records to a result.
FitResult fitRecords(const std::vector<ModelRecord>& records, const FitOptions& options, const SiteInputs& site = {});

// A record as the reports name it: "line 12 (point 7, image 37, 2024-01-15 03:00:12)".
QString recordName(int record, const std::vector<ModelRecord>* records);

// The report as text: the terms with their standard errors, the RMS figures, the outliers, the
// records left out with their reasons and the warnings; a refused fit gives its message first.
QString reportText(const FitResult& r, const std::vector<ModelRecord>* records = nullptr);
// The report as a JSON object: {"ok", "mount", "error" (when not ok), "warnings": [text],
// "leftOut": [{record, line, mapNum, imgNumber, utc, reason}] (a line the reader refused:
// {line, reason} alone; a field it dropped is a warning "line 7: ..."), and when ok "count", "latitude",
// "terms": {name: {value, sigma}}, "termOrder", "rmsBefore", "rmsAfter", "skyRms",
// "outliers": [{record, line, ..., residual}]} in arcseconds; a fit refused because the terms
// cannot be separated still gives "rmsBefore".
QByteArray reportJson(const FitResult& r, const std::vector<ModelRecord>* records = nullptr);

// Astronomy shared with the tests: horizontal <-> equatorial (degrees; hour angle westward) and
// the local sidereal time (degrees) of a UTC instant at an east-positive longitude.
void equatorialToHorizontal(double ha, double dec, double latitude, double& az, double& alt);
void horizontalToEquatorial(double az, double alt, double latitude, double& ha, double& dec);
double localSiderealDegrees(const QDateTime& utc, double longitude);
// A J2000 (ICRS) place to the apparent place of date (true equator and equinox): IAU 1976
// precession, the four largest nutation terms and annual aberration; about an arcsecond.
// Right ascension in hours, declination in degrees.
void j2000ToApparent(double ra, double dec, const QDateTime& utc, double& raOut, double& decOut);

} // namespace sl::model
