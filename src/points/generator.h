#pragma once
// The point generator: a grid of positions between an altitude band and an azimuth band, kept
// clear of a strip on either side of the meridian (azimuth 180), in back-and-forth rows of equal
// altitude, one half of the sky after the other; optionally a denser patch of initial-radius
// points round the list's first point.
#include <QString>

#include "core/env.h"
#include "points/pointline.h"
#include "points/pointlist.h"

namespace sl {

// The values the generator reads besides its arguments, as they stand at the moment of
// Make List.
struct GeneratorOptions {
    int meridianClearance = 5;               // X, whole degrees (the horizon limits' clearance)
    bool eastFirst = true;                   // "East first" (chkEastFirst)
    bool initActive = false;                 // "Init Active" (chkInit)
    QString initRadius = QStringLiteral("3");  // text of "Initial radius (deg.)" (txtInitRadius)
};

// What the generator needs of the windows: the points list dialog's listing box (txtPoints),
// the window system's yield, the main window's go-to list, and the horizon limits.
class GeneratorHost {
public:
    virtual ~GeneratorHost() = default;
    virtual void clearListing() = 0;
    // Appends text at the end of the listing. Called once per point: its cost must not grow
    // with the length of the listing.
    virtual void appendListing(const QString& text) = 0;
    virtual void listingToEnd() = 0;  // caret to the end, so that the box scrolls
    virtual void yield() = 0;
    virtual GoToList& goToList() = 0;
    // Called once the list is complete, before the go-to list is filled: the horizon limits must
    // apply to a run over this list, so the caller sets limitsActive to true here.
    virtual void activateLimits() = 0;
};

// Makes the list: rows 0 to N-1 of `list` get the N points in the order made, pending; rows N to
// 4999 become done; the listing gets one line per point; the go-to list N entries; the message
// line "Using list; N points.". pointCount is not changed. Returns 1 when the list is made, 0
// when a failure stopped it (a 5002nd point, or a list without any point). Failures are
// reported in a message box when env.st.trapErrors is set; otherwise the sl::Error passes to the
// caller.
int generatePoints(Env& env, PointList& list, GeneratorHost& host, const GeneratorOptions& options,
                   int densityFactor, int altMin, int altMax, int azMin, int azMax);

// The initial-radius patch round the point just made at (az, alt); its points get numbers from
// `index` up. Returns the next free point number, also when a failure stopped the patch (the
// failure is reported in a message box when trapErrors is set). Called by generatePoints only.
int generateInitPoints(Env& env, PointList& list, GeneratorHost& host, const GeneratorOptions& options, int index,
                       double alt, double az);

} // namespace sl
