#pragma once
// The camera (and filter wheel) of an INDI session: sets it up for this program's images (FITS,
// uncompressed; written by the camera into the image folder when the server is on this machine,
// else sent as BLOBs), takes an exposure after the wheel has moved, and keeps each image under
// the next free name in the image folder (a path the server gives is taken only when it is a
// plain FITS file the camera wrote there). An image taken while the mount moved is not kept.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "automation/indi/indilink.h"
#include "automation/sky/skycoords.h"
#include "automation/solver/platesolver.h"

namespace sl::automation::indi {

class MountPart;

// An image this session saved, with its solution once solved.
struct ImageRecord {
    QString path;
    int width = 0, height = 0;          // pixels of the image (binned)
    int binX = 1, binY = 1;
    int frameX = 0, frameY = 0;         // the frame's corner on the chip, unbinned pixels
    int chipWidth = 0, chipHeight = 0;  // unbinned
    std::optional<sky::Equatorial> pointing;  // the mount's ICRS position at the exposure
    std::optional<solver::Wcs> wcs;
    std::vector<solver::Source> sources;
    // The sky (ICRS) at the chip centre, from the solution.
    std::optional<sky::Equatorial> chipCentre() const;
    // The sky at image pixel (x, y), x and y from the image's corner (the first pixel covers
    // 0 to 1): FITS pixel x + 0.5.
    sky::Equatorial skyAt(double x, double y) const;
};

// The file name stem the camera is given for the images it writes into the image folder.
inline constexpr const char* kUploadStem = "indi-upload_";

// Whether a path the server gave for an image the camera wrote may be taken: an absolute path
// of a plain file (no link) directly in folder, named with kUploadStem, that starts as a FITS
// file does. Otherwise false, with the reason in *why.
bool acceptedUploadPath(const QString& given, const QString& folder, QString* why);

class CameraPart final : public Part {
public:
    // mount: where the mount stands at the start and end of each exposure.
    CameraPart(Link& link, const MountPart& mount);
    const QString& device() const { return link_.config().camera; }

    void connect();
    struct Settings {
        int binX = 1, binY = 1;
        bool subframe = false;
        int left = 0, top = 0, right = 0, bottom = 0;  // unbinned; right and bottom exclusive
        double exposure = 1;
        int frameType = 1;  // 1 light, 2 bias, 3 dark, 4 flat
        QString prefix;
        bool reduction = false;
    };
    Settings& settings() { return cam_; }
    int chipWidth();   // unbinned
    int chipHeight();
    int filterCount();
    QString filterName(int index);
    void selectFilter(int index);
    void takeImage();
    bool isExposureComplete();
    QString exposureStatus();
    void abortExposure();

    // The last image kept (throws NoImage when there is none).
    std::shared_ptr<ImageRecord> activeImage() const;
    bool isActive(const ImageRecord& img) const { return &img == active_.get(); }
    // The file the next image is saved to: prefix.nnnnn.FIT in the image folder, numbered after
    // the highest such number there.
    QString nextImagePath(const QString& prefix) const;

    void noteProperty(const Property& p) override;
    void noteBlob(const Property& p, const Element& e) override;
    void forget(const QString& device, std::int32_t number, const QString& why) override;
    bool needsRelink() const override;
    void relink() override;

private:
    void setUp();
    void startExposure();
    void takeFile(const Property& p);

    Link& link_;
    const MountPart& mount_;
    bool up_ = false;
    Settings cam_;
    enum class Exposure { None, WaitingFilter, Exposing, Done, Failed } exposure_ = Exposure::None;
    quint64 exposureSent_ = 0, filterSent_ = 0;
    bool filterMoving_ = false, exposureSawBusy_ = false;
    QString exposureError_;
    std::int32_t exposureErrorNumber_ = 0;
    std::shared_ptr<ImageRecord> pending_, active_;
    // Where the mount stood (apparent, as it reported) when the exposure started: a mount that
    // has moved by its end spoils the image.
    std::optional<sky::Equatorial> exposureFrom_;
    Stopwatch exposureClock_;
    // Images written by the camera into the image folder (a server on this machine), not BLOBs.
    bool localFiles_ = false;
    bool uploadLocal_ = false;  // the camera has taken it
};

} // namespace sl::automation::indi
