#include "engine/mapping.h"

#include <QLocale>
#include <vector>

#include "engine/imaging.h"
#include "engine/modelrecord.h"
#include "engine/trap.h"
#include "core/numbers.h"
#include "core/runinit.h"

namespace sl {

using engine::need;
using engine::Region;

namespace {

// "<lead-in>\r\nError occurred<ctxText>\r\nDetails: \r\n  ERROR #<n>: <description>"
QString handlerText(const QString& leadIn, const QString& ctxText, const Error& e)
{
    return leadIn + kCrLf + QStringLiteral("Error occurred") + ctxText + kCrLf + QStringLiteral("Details: ") + kCrLf
           + QStringLiteral("  ERROR #") + num::text(e.number()) + QStringLiteral(": ")
           + QString::fromStdString(e.description());
}

// The measured north angle: empty until the north angle step, "unavailable" when the read
// failed, else the angle read.
struct MeasuredAngle {
    enum Kind { Empty, Unavailable, Value } kind = Empty;
    double value = 0;

    // The angle as a number; "unavailable" is no number.
    double number() const
    {
        if (kind != Value)
            err::raise(err::TypeMismatch);
        return value;
    }
    QString csvText() const
    {
        switch (kind) {
        case Empty: return QString();
        case Unavailable: return QStringLiteral("unavailable");
        case Value: return csvNumber(value);
        }
        return QString();
    }
};

double element(const std::vector<double>& list, std::size_t i)
{
    if (i >= list.size())
        err::raise(err::SubscriptOutOfRange);
    return list[i];
}

// The point number field of a point line: the 16-bit integer value of characters 6 to 12.
std::int16_t mapNumber(const QString& pointLine)
{
    return num::toInt16(static_cast<double>(num::leadingInteger(pointLine.mid(5, 7))));
}

} // namespace

QString csvNumber(double value)
{
    QString s = num::text(value);
    const QLocale loc;
    if (loc.decimalPoint() != QStringLiteral("."))
        s.replace(loc.decimalPoint(), QStringLiteral("."));
    if (loc.negativeSign() != QStringLiteral("-"))
        s.replace(loc.negativeSign(), QStringLiteral("-"));
    return s;
}

QString csvCoordinate(const QString& cut)
{
    QString s = cut;
    s.replace(u',', u'.');
    const QString dec = QLocale().decimalPoint();
    if (dec != QStringLiteral("."))
        s.replace(dec, QStringLiteral("."));
    return s;
}

bool northAnglePasses(double a, double n, double t)
{
    if (a == -1000)
        return false;
    const double lo = n - t / 2;
    const double hi = n + t / 2;
    if (lo < 0)
        return a > lo + 360 || a < hi;
    if (hi > 360)
        return a > lo || a < hi - 360;
    return lo <= a && a <= hi;
}

std::optional<QString> imageNumberFromPath(const QString& path)
{
    // The saved file is <prefix>.<sequence>.FIT: the number lies between the first two dots of
    // the file name. Only the name is looked at, so that a dot in a folder name (~/.local/share,
    // /home/ann.lee) cannot turn the number into a piece of the path.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString name = path.mid(slash + 1);
    const qsizetype p1 = name.indexOf(u'.');
    const qsizetype p2 = p1 < 0 ? -1 : name.indexOf(u'.', p1 + 1);
    if (p2 < 0)
        return std::nullopt;
    QString result = name.mid(p1 + 1, p2 - p1 - 1);
    while (result.startsWith(u'0'))
        result.remove(0, 1);
    return result;
}

QString getImageNumber(Env& env, automation::Factory& factory)
{
    RunState& st = env.st;
    std::shared_ptr<automation::Image> image;
    try {
        st.ctxText = QStringLiteral("Create image object (imagenumber)");
        image = factory.createImage(automation::kImage);
        st.ctxText = QStringLiteral("Attach to active imager (imagenumber)");
        need(image).AttachToActiveImager();
        st.ctxText = QStringLiteral("Get image path (imagenumber)");
        const QString path = QString::fromStdString(image->get_Path());
        st.ctxText = QStringLiteral("Parse image path (imagenumber)");
        const std::optional<QString> result = imageNumberFromPath(path);
        if (!result)
            err::raise(err::InvalidProcedureCall);  // fewer than two dots
        image.reset();
        return *result;
    } catch (const Error& e) {
        image.reset();
        st.errorFlag = true;
        env.journal.errorMsg(handlerText(QStringLiteral("Error getting image number."), st.ctxText, e));
        return QString();
    }
}

void mapPoint(Env& env, automation::Factory& factory, PointList& pointList, int positionNumber)
{
    RunState& st = env.st;
    Journal& j = env.journal;
    const QString position = num::text(positionNumber);
    const int row = positionNumber - 1;
    const bool hasRow = row >= 0 && row < PointList::kRows;  // Map Cur's position 0 has none

    // Picture: a failure here ends the call with nothing written but the error text.
    st.ctxText = QStringLiteral("Mapping a point.");
    st.northAngleError = false;
    try {
        st.binning = binFromText(env.live);
        st.exposureTime = num::toDouble(env.live.exposure);
        if (!st.errorFlag)
            captureImage(env, factory);
    } catch (const Error& e) {
        if (!st.trapErrors)
            throw;
        st.errorFlag = true;
        j.errorMsg(handlerText(QStringLiteral("Error taking picture Position #") + position
                                   + QStringLiteral("-Check that camera server settings allow remote connections."),
                               st.ctxText, e));
        return;
    }
    // Unsafe conditions held the exposure back or aborted it: nothing is written, the run comes
    // back to this position when it is safe again.
    if (st.weatherHold)
        return;

    env.view.yield();
    if (st.cancelFlag) {
        j.statusMsg(kCrLf + QStringLiteral("Mapping cancelled.") + kCrLf);
        return;
    }

    st.ctxText = QStringLiteral("Getting image number.");
    j.statusMsg(QStringLiteral("  Img #") + getImageNumber(env, factory) + QStringLiteral(":"));

    // Solve: every failing step is reported and the next step runs.
    st.ctxText = QStringLiteral("Regular camera mode.");
    Region solve(st.trapErrors, [&](const Error& e) {
        st.errorFlag = true;
        const QString leadIn = QStringLiteral("Could not insert WCS for Position #") + position;
        if (e.number() == kNoSolutionError)
            j.errorMsg(leadIn + kCrLf
                       + QStringLiteral("Unable to generate an astrometric solution. May be insufficient stars or a "
                                        "similar problem with the image."));
        else
            j.errorMsg(handlerText(leadIn, st.ctxText, e));
    });

    MeasuredAngle angle;
    std::vector<double> centre;
    bool haveCentre = false;
    std::int32_t starCount = 0;
    bool enoughStars = false;
    bool tooManyStars = false;

    if (!st.errorFlag) {
        std::shared_ptr<automation::Image> image;
        st.ctxText = QStringLiteral("Inserting WCS");
        st.ctxText = QStringLiteral(" while creating CCDSoft image object.");
        solve([&] { image = factory.createImage(automation::kImage); });
        st.ctxText = QStringLiteral(" while attaching to image.");
        solve([&] { need(image).AttachToActive(); });
        double scale = 0;
        solve([&] { scale = getImageScale(env).value_or(0); });
        st.ctxText = QStringLiteral(" while setting image scale to ") + num::text(scale);
        solve([&] { need(image).put_ScaleInArcsecondsPerPixel(scale); });
        st.ctxText = QStringLiteral(" while inserting WCS.");
        // A solve that gave up because the run was stopped is the Stop, not a failed image.
        bool stoppedSolving = false;
        solve([&] {
            try {
                need(image).InsertWCS(true);
            } catch (const Error&) {
                if (!st.cancelFlag || !image)
                    throw;
                stoppedSolving = true;
            }
        });
        if (stoppedSolving)
            return;  // the run's loop says it is cancelled
        solve([&] { j.statusMsg(kCrLf); });

        if (!st.errorFlag && st.northAngleActive == 1) {
            st.ctxText = QStringLiteral(" while calculating North angle.");
            angle.kind = MeasuredAngle::Unavailable;
            try {
                angle.value = need(image).get_NorthAngle();
                angle.kind = MeasuredAngle::Value;
            } catch (const Error&) {
                // A failed read is not reported itself: the north angle line reports it below.
            }
            solve.setTrapping(true);  // from here trapped whatever trapErrors says
            solve([&] {
                j.statusMsg(QStringLiteral("    North angle=") + num::text(num::roundHalfEven(angle.number(), 2)) + kCrLf);
            });
            // Without an angle there is nothing to judge; the failure above already set errorFlag.
            if (angle.kind == MeasuredAngle::Value)
                solve([&] {
                    st.northAngleError = !northAnglePasses(angle.value, st.northAngle, st.northAngleTolerance);
                });
        }

        if (!st.errorFlag) {
            st.ctxText = QStringLiteral(" while calculating RA/Dec of image center.");
            solve([&] {
                centre = need(image).XYToRADec(256, 256);
                haveCentre = centre.size() >= 2;
            });
            solve([&] {
                j.statusMsg(QStringLiteral("    Img ctr: RA=") + num::text(num::roundHalfEven(element(centre, 0), 4))
                            + QStringLiteral(" Dec=") + num::text(num::roundHalfEven(element(centre, 1), 4)) + kCrLf);
            });
        }

        starCount = 0;
        if (!st.errorFlag) {
            solve([&] { starCount = need(image).WCSArray(0).upperBound() + 1; });
            solve([&] { j.statusMsg(QStringLiteral("    ") + num::text(starCount) + QStringLiteral(" stars") + kCrLf); });

            if (st.minStarsActive != 1) {
                enoughStars = true;
            } else {
                st.ctxText = QStringLiteral(" while accessing WCS array.");
                solve([&] { enoughStars = starCount >= num::toInt16(st.minStars); });
                env.view.yield();
            }
            tooManyStars = false;
            if (enoughStars && st.maxStarsActive == 1) {
                st.ctxText = QStringLiteral(" while accessing WCS array 2.");
                solve([&] { tooManyStars = starCount > num::toDouble(st.maxStars); });
                env.view.yield();
            }
        }
        image.reset();
    }

    // Mapping: every failing step is reported and the next step runs.
    Region mapping(st.trapErrors, [&](const Error& e) {
        st.errorFlag = true;
        j.errorMsg(handlerText(QStringLiteral("Mapping failure Position #") + position, st.ctxText, e));
    });
    env.view.yield();
    st.ctxText = QStringLiteral(" while mapping.");

    bool mappedHere = false;
    MountReading mountBeforeSync;
    bool synced = false;
    if (!st.errorFlag) {
        bool passes = true;
        if (st.northAngleError) {
            mapping([&] { j.statusMsg(QStringLiteral("  NORTH ANGLE ERROR - not mapped") + kCrLf); });
            passes = false;
        }
        if (!enoughStars) {
            mapping([&] { j.statusMsg(QStringLiteral("  TOO FEW STARS - not mapped") + kCrLf); });
            passes = false;
        }
        if (tooManyStars) {
            mapping([&] { j.statusMsg(QStringLiteral("  TOO MANY STARS - not mapped") + kCrLf); });
            passes = false;
        }
        if (passes) {
            bool mapped = false;
            mapping([&] { need(st.objTele).GetRaDec(); });
            if (haveCentre && !st.errorFlag && !st.closingFlag)  // for the pointing-model record, before the sync
                mountBeforeSync = readMountBeforeSync(env);
            mapping([&] { j.showMsg(QStringLiteral("Mapping...")); });
            synced = true;
            mapping([&] { need(st.objTheSky).AutoMap(); });
            if (!st.errorFlag) {
                st.mappedCount = st.mappedCount + 1;
                mapping([&] { j.statusMsg(QStringLiteral(" OK - mapped point #") + num::text(st.mappedCount)); });
                mapped = true;
                mappedHere = true;
            } else {
                mapping([&] { j.statusMsg(QStringLiteral("  MAP ERROR - could not map")); });
                mapped = false;
            }
            mapping([&] {
                QString mapNum, alt, az;
                if (hasRow) {
                    mapNum = csvNumber(mapNumber(pointList.line(row)));
                    alt = csvCoordinate(st.curAlt);
                    az = csvCoordinate(st.curAz);
                }
                const QString imgNumber = getImageNumber(env, factory);
                j.writeCSV(mapNum, alt, az, imgNumber, csvNumber(starCount), angle.csvText(),
                           haveCentre ? csvNumber(centre[0]) : QString(), haveCentre ? csvNumber(centre[1]) : QString(),
                           mapped);
            });
        } else if (hasRow) {
            mapping([&] { j.writeUnmapped(pointList.line(row)); });
        }
    } else {
        mapping([&] { j.statusMsg(QStringLiteral("  ERROR - not mapped")); });
        if (hasRow)
            mapping([&] { j.writeUnmapped(pointList.line(row)); });
    }
    mapping([&] { j.statusMsg(kCrLf); });

    // Beyond the mapping itself: the record of the solved position for the pointing-model report.
    if (haveCentre && !st.closingFlag) {
        SolvedPosition solved;
        if (hasRow)
            solved.mapNum = csvNumber(mapNumber(pointList.line(row)));
        if (angle.kind == MeasuredAngle::Value)
            solved.northAngle = angle.value;
        solved.mapped = mappedHere;
        solved.mount = mountBeforeSync;
        solved.synced = synced;
        recordSolvedPosition(env, factory, solved);
    }
}

} // namespace sl
