#pragma once
// The images of an INDI session: plate solving (astrometry.net in this process on a thread of its
// own, or its solve-field program), with the link's messages read and the window kept live
// meanwhile and Stop heard; the solution of the camera's last image becomes what the mount syncs
// on; resizing. The index files stay open for the session; a solve that Stop left running ends by
// itself, holding what it uses, whenever the session goes.
#include <memory>

#include "automation/indi/indilink.h"

namespace sl::automation::solver {
class LocalSolver;
}

namespace sl::automation::indi {

struct ImageRecord;
class CameraPart;
class MountPart;

class ImagePart {
public:
    ImagePart(Link& link, const CameraPart& camera, MountPart& mount);
    ~ImagePart();
    void solve(ImageRecord& img, double scaleHint);
    // A solution given to img: the active image's chip centre is what the next sync uses.
    void noteSolved(const ImageRecord& img);
    void resize(ImageRecord& img, int width, int height);

private:
    Link& link_;
    const CameraPart& camera_;
    MountPart& mount_;
    // astrometry.net's solver in this process: its index files are opened at the first solve
    // and kept for the session.
    std::shared_ptr<solver::LocalSolver> localSolver_;
};

} // namespace sl::automation::indi
