/*
 * Solves and resizes images, keeping the file and its ImageRecord in step: the file is changed
 * first and the record after that succeeded, so a failed write leaves the record as it was. A
 * solution of the camera's active image is passed on to the mount for its next sync.
 */
#include "automation/indi/indiimages.h"

#include "automation/indi/fitsfiles.h"
#include "automation/indi/indicamera.h"
#include "automation/indi/indimount.h"
#if defined(STARLOOM_HAVE_LOCAL_SOLVER)
#include "automation/solver/localsolver.h"
#endif
#include "core/error.h"

namespace sl::automation::indi {

ImagePart::ImagePart(Link& link, const CameraPart& camera, MountPart& mount) : link_(link), camera_(camera), mount_(mount) {}

ImagePart::~ImagePart() = default;

void ImagePart::solve(ImageRecord& img, double scaleHint)
{
    Client& client = link_.client();
    const IndiConfig& cfg = link_.config();
    solver::SolveOptions o = cfg.solve;
    o.scaleArcsecPerPixel = scaleHint;
    // Right ascension is kept in hours and the solver takes degrees: 5 h becomes 75.
    if (img.pointing)
        o.position = solver::SkyPosition{img.pointing->ra * 15.0, img.pointing->dec};
    // Keeps the server's messages flowing while the solver works.
    solver::SolveResult r;
#if defined(STARLOOM_HAVE_LOCAL_SOLVER)
    if (cfg.solver == solver::SolverKind::InProcess) {
        // The solve runs on a thread of its own: the window stays live, and Stop gives the run
        // back at once (the solve is left to end by itself).
        if (!localSolver_)
            localSolver_ = std::make_shared<solver::LocalSolver>(cfg.solve.configFile);
        const WaitHooks& hooks = link_.hooks();
        r = localSolver_->solve(
            img.path, o,
            [&client, &hooks] {
                // Takes what has arrived without waiting, so the solver is not held up.
                client.pump(0);
                if (hooks.yield)
                    hooks.yield();
            },
            hooks.stopped);
    } else
#endif
        r = solver::solveImage(img.path, o, [&client] { client.pump(0); });
    // Tested before the general failure, so a stop is not reported as a missing solution. A solve
    // that succeeded is kept even if Stop came at the same time.
    if (const WaitHooks& hooks = link_.hooks(); !r.solved && hooks.stopped && hooks.stopped())
        Link::fail(code::Stopped, QStringLiteral("The plate solve was stopped."));
    if (!r.solved)
        Link::fail(code::NoSolution, QStringLiteral("No astrometric solution found: %1.").arg(r.message));
    QString why;
    if (!solver::writeWcs(img.path, *r.wcs, &why))
        Link::fail(code::FileError, QStringLiteral("The solution could not be written into %1: %2").arg(img.path, why));
    img.wcs = r.wcs;
    img.sources = r.sources;
    noteSolved(img);
}

void ImagePart::noteSolved(const ImageRecord& img)
{
    // Solving an older image must not move the position the mount syncs on.
    if (camera_.isActive(img))
        mount_.noteSolvedCentre(img.chipCentre());
}

void ImagePart::resize(ImageRecord& img, int width, int height)
{
    QString why;
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
        Link::fail(code::BadArgument, QStringLiteral("Invalid image size %1 x %2.").arg(width).arg(height));
    if (!resizeFitsImage(img.path, width, height, &why))
        Link::fail(code::FileError, QStringLiteral("The image %1 could not be resized: %2").arg(img.path, why));
    img.width = width;
    img.height = height;
    // The solution and the sources are in pixels of the old size, so the image has to be solved
    // again.
    img.wcs.reset();
    img.sources.clear();
}

} // namespace sl::automation::indi
