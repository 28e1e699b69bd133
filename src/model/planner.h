#pragma once
// The planner of point lists for the pointing model: out of the usable places of the sky it
// chooses the positions that make the fitted model's predicted pointing error, averaged over
// those places, as small as it can for the basic terms of the mount (the terms the fit uses),
// while every usable place stays within a coverage radius of a chosen position, so that what
// the basic terms lack still shows in the residuals. It works in az/alt only (a German
// equatorial mount's hour angle, declination and pier side follow from the latitude), so a list
// does not depend on the night's time.
//
// The predicted error of a place is the standard error of the fitted model's correction there,
// for a unit error of one position on each axis: with the design matrix A of the chosen
// positions (both axes, weighted as the fit weighs them) and the rows g of the place,
// sqrt(g1' (A'A)^-1 g1 + g2' (A'A)^-1 g2). The planner makes its mean square over the usable
// places small: a greedy start after the coverage set, then exchanges of one position for a
// better one until no exchange helps. Then, since a run ends once every term is known, it makes
// the worst term's standard error (the largest diagonal element of (A'A)^-1) small by a second
// exchange search. Everything is deterministic: the same input gives the same plan.
#include <QString>
#include <vector>

#include "model/pointingfit.h"

namespace sl::model {

// A usable place of the sky, degrees.
struct SkyPlace {
    double az = 0, alt = 0;
};

struct PlanInput {
    std::vector<SkyPlace> candidates;  // the usable sky, evenly spread (each stands for an equal area)
    Mount mount = Mount::Equatorial;
    double latitude = 0;               // degrees, north positive (equatorial terms and pier sides)
    double flipHourAngle = 0;          // degrees: a smaller hour angle is taken west of the pier
    int count = 20;                    // positions wanted, 6 to 500
    double coverage = 60;              // degrees: no usable place farther from a chosen position
    // Degrees: no two chosen positions closer than this, where the sky has room for it (else
    // half of it, and so on). It costs the predicted error next to nothing, and keeps the plan
    // from gathering its positions in a few places, where a fault of the model would go into
    // the terms instead of showing in the residuals.
    double separation = 8;
    // Degrees: no position is chosen nearer the pole (equatorial) or the zenith (alt-azimuth).
    // There the basic terms' first-order formulas (tan d, sec d, tan E) fail for errors of
    // arcminutes, and a plan gathered there would fit biased terms. Those places are still
    // covered and still count in the average.
    double poleDistance = 10;
    double slewRate = 4;               // degrees per second on each axis, for the order
    double positionSeconds = 17;       // the time spent at a position (settle, exposure, solve), for the order
};

struct PlannedPosition {
    double az = 0, alt = 0;
    double ha = 0, dec = 0;   // degrees, at the plan's latitude
    bool beyondPole = false;  // equatorial: west of the pier, looking east
    // How much the predicted error averaged over the sky would grow without this position,
    // percent.
    double contribution = 0;
};

struct Plan {
    bool ok = false;
    QString message;                        // why there is no plan, when not ok
    // In the order to visit them: two rounds; the first holds twice as many positions as the
    // terms, each the one that lowers the predicted error most per second of slew and stay, the
    // second the rest in slew order.
    std::vector<PlannedPosition> positions;
    std::vector<QString> terms;             // the terms planned for
    double predictedError = 0;              // root mean square over the usable sky, per unit error of a position
    double worstSigma = 0;                  // the largest standard error of a term, per unit error of a position
    double slewSeconds = 0;                 // the slews between the positions in their order
};

// The observation the fit would see at a place: mount and sky alike (no error), pier side by the
// flip rule.
Observation observationAt(double az, double alt, const PlanInput& in);

// The predicted error (root mean square over the places) of a set of observed positions, per
// unit error of one position on each axis, for the given terms; a negative value when the terms
// cannot be told apart by them.
double predictedError(const std::vector<Observation>& chosen, const std::vector<Observation>& places,
                      const std::vector<QString>& terms, double latitude);

// The largest standard error of the terms fitted to the positions, per unit error of one
// position on each axis; negative when the terms cannot be told apart by them.
double worstSigma(const std::vector<Observation>& chosen, const std::vector<QString>& terms, double latitude);

// Slew time in seconds between two positions, both axes moving at once at the given rate; for
// an equatorial mount the axes are the mechanical ones, so that a change of pier side (a
// meridian flip) costs its long way round (the latitude tells which pole the tube passes).
double slewSeconds(const PlannedPosition& a, const PlannedPosition& b, Mount mount, double rate, double latitude);

Plan planPositions(const PlanInput& in);

} // namespace sl::model
