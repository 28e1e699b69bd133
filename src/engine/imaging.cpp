#include "engine/imaging.h"

#include <algorithm>

#include "engine/trap.h"
#include "engine/waiting.h"
#include "core/numbers.h"
#include "settings/keys.h"

namespace sl {

using engine::need;

namespace {
constexpr std::int32_t kResizeWidth = 319;
constexpr std::int32_t kResizeHeight = 242;

// [x]: the nearest whole number, halves to the even neighbour.
std::int32_t nearest(double x) { return num::toInt32(x); }

// The guard: the exposure still runs after its length plus the margin. It is aborted, shown on
// the message line and in the status pane, and thrown as sl::Error TimedOut, which the imaging
// failure report puts in the error pane.
[[noreturn]] void exposureTimedOut(Env& env, automation::Camera& cam, double limit, bool withDark)
{
    const RunState& st = env.st;
    QString why = num::text(st.exposureTime) + QStringLiteral(" s exposure");
    if (withDark)
        why += QStringLiteral(" and ") + num::text(st.exposureTime) + QStringLiteral(" s autodark frame");
    why += QStringLiteral(" + ") + num::text(st.exposureMargin) + QStringLiteral(" s margin");
    QString description = QStringLiteral("The exposure did not complete within ") + num::text(limit)
                          + QStringLiteral(" s (") + why + QStringLiteral("); it was aborted.");
    try {
        cam.Abort();
    } catch (const Error& e) {
        description = QStringLiteral("The exposure did not complete within ") + num::text(limit) + QStringLiteral(" s (")
                      + why + QStringLiteral("); aborting it failed too (ERROR #") + num::text(e.number())
                      + QStringLiteral(": ") + QString::fromStdString(e.description()) + QStringLiteral(").");
    }
    const QString line = QStringLiteral("Exposure timed out after ") + num::text(limit) + QStringLiteral(" s; aborted.");
    env.journal.showMsg(line);
    env.journal.statusMsg(QStringLiteral("  ") + line + kCrLf);
    throw Error(err::TimedOut.number, description.toStdString());
}
} // namespace

void setSubframe(Env& env)
{
    automation::Camera& cam = need(env.st.objCamera);
    // The stored switch, read at every exposure.
    const std::int32_t allow = num::toInt32(keys::read(env.store, keys::myAllowSubFrames));
    if (allow == 0) {
        cam.put_Subframe(false);
        return;
    }
    if (env.live.optCust) {
        // The camera program's own rectangle, at the binning captureImage set.
        cam.put_Subframe(true);
        return;
    }
    cam.put_Subframe(true);
    const std::int32_t b = cam.get_BinX();
    cam.put_BinX(1);
    cam.put_BinY(1);
    const double w = cam.get_WidthInPixels();
    const double h = cam.get_HeightInPixels();
    std::int32_t left = 0;
    std::int32_t top = 0;
    double divisor = 0;
    if (env.live.optHalf) {
        left = nearest(w / 4);
        top = nearest(h / 4);
        divisor = 2;
    } else {
        left = nearest(0.375 * w);
        top = nearest(0.375 * h);
        divisor = 4;
    }
    cam.put_SubframeLeft(left);
    cam.put_SubframeTop(top);
    cam.put_SubframeRight(cam.get_SubframeLeft() + nearest(w / divisor));
    cam.put_SubframeBottom(cam.get_SubframeTop() + nearest(h / divisor));
    cam.put_BinX(b);
    cam.put_BinY(b);
}

void captureImage(Env& env, automation::Factory& factory)
{
    RunState& st = env.st;
    Journal& j = env.journal;
    try {
        j.showMsg(QStringLiteral("Imaging..."));
        st.ctxText = QStringLiteral("Taking an image.");
        automation::Camera& cam = need(st.objCamera);
        cam.put_BinX(st.binning);
        cam.put_BinY(st.binning);
        cam.put_ExposureTime(st.exposureTime);
        setSubframe(env);

        // No exposure starts while the observatory is unsafe: the run waits and comes back.
        if (!unsafeReason(env).isEmpty()) {
            j.statusMsg(kCrLf + QStringLiteral("Image not taken: unsafe conditions.") + kCrLf);
            st.weatherHold = true;
            return;
        }
        st.ctxText = QStringLiteral("Take image method");
        cam.takeImage();

        st.ctxText = QStringLiteral("Waiting for exposure to complete.");
        // The guard's limit, on the monotonic clock from the exposure's start: its length (twice
        // with autodark, which takes a dark frame of the same length) plus the margin for
        // downloads and the camera program's own work.
        const std::int64_t start = env.view.monotonicMs();
        const bool withDark = env.live.autoDark == 1 && factory.takesDarkFrames();
        const double limit = std::max(0.0, st.exposureTime) * (withDark ? 2 : 1) + st.exposureMargin;
        bool cancelled = false;
        while (cam.get_IsExposureComplete() == 0) {
            if (double(env.view.monotonicMs() - start) >= limit * 1000.0)
                exposureTimedOut(env, cam, limit, withDark);
            j.showMsg(QString::fromStdString(cam.get_ExposureStatus()));
            env.view.idle();
            if (st.cancelFlag) {
                cancelled = true;
                break;
            }
            // Unsafe conditions abort the exposure; it is no failure and is not counted.
            if (st.objConditions && !unsafeReason(env).isEmpty()) {
                j.statusMsg(kCrLf + QStringLiteral("Image aborted: unsafe conditions.") + kCrLf);
                st.weatherHold = true;
                cam.Abort();
                return;
            }
        }

        if (cancelled) {
            j.statusMsg(kCrLf + QStringLiteral("Image cancelled.") + kCrLf);
            cam.Abort();
            return;
        }

        if (!st.cancelFlag && env.live.st6Resize == 1) {
            st.ctxText = QStringLiteral("Attaching to active image, ST-6 resize.");
            std::shared_ptr<automation::Image> image = factory.createImage(automation::kImage);
            need(image).AttachToActiveImager();
            st.ctxText = QStringLiteral("Resizing active image, ST-6 resize.");
            image->Resize(kResizeWidth, kResizeHeight);
            image->Save();
        }
    } catch (const Error& e) {
        // The exposure, if started, is left to run out.
        st.errorFlag = true;
        j.errorMsg(QStringLiteral("Error taking image.") + kCrLf + QStringLiteral("Error occurred") + st.ctxText + kCrLf
                   + QStringLiteral("Details: ") + kCrLf + QStringLiteral("  ERROR #") + num::text(e.number())
                   + QStringLiteral(": ") + QString::fromStdString(e.description()));
    }
}

} // namespace sl
