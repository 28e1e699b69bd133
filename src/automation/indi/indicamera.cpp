#include "automation/indi/indicamera.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <utility>

#include "automation/indi/fitsfiles.h"
#include "automation/indi/indimount.h"
#include "automation/indi/indiproperties.h"
#include "core/error.h"

namespace sl::automation::indi {

using namespace props;

namespace {

// The name the camera gives the files it writes into the image folder (XXX: its own number).
const QString kUploadPrefix = QLatin1String(kUploadStem) + QStringLiteral("XXX");
// A mount that stood still (tracking) during an exposure reports the same place at its end, give
// or take this; a mount that does not track drifts by the sky's turn as well.
constexpr double kStillArcsec = 10;
constexpr double kSiderealArcsecPerSecond = 15.0411;

} // namespace

std::optional<sky::Equatorial> ImageRecord::chipCentre() const
{
    if (!wcs)
        return std::nullopt;
    // The chip centre in image pixels, measured from the image's corner.
    const double x = (chipWidth / 2.0 - frameX) / binX, y = (chipHeight / 2.0 - frameY) / binY;
    return skyAt(x, y);
}

sky::Equatorial ImageRecord::skyAt(double x, double y) const
{
    const solver::SkyPosition p = wcs->pixelToSky(x + 0.5, y + 0.5);
    return {p.raDeg / 15.0, p.decDeg};
}

CameraPart::CameraPart(Link& link, const MountPart& mount) : link_(link), mount_(mount), exposureClock_(link.clock())
{
    localFiles_ = link.config().filesWhenLocal && isLoopbackHost(link.config().host);
}

bool CameraPart::needsRelink() const
{
    const QString& wheel = link_.config().filterWheel;
    return up_ && (!link_.linked(device()) || (!wheel.isEmpty() && !link_.linked(wheel)));
}

void CameraPart::relink()
{
    setUp();
    link_.say(QStringLiteral("The camera '%1' is connected again.").arg(device()));
}

void CameraPart::forget(const QString& device, std::int32_t number, const QString& why)
{
    const bool all = device.isEmpty();
    if ((all || device == this->device() || device == link_.config().filterWheel)
        && (exposure_ == Exposure::WaitingFilter || exposure_ == Exposure::Exposing)) {
        exposure_ = Exposure::Failed;
        exposureErrorNumber_ = number;
        exposureError_ = why;
        pending_.reset();
        filterMoving_ = false;
    }
}

void CameraPart::noteProperty(const Property& p)
{
    if (p.device == device() && p.name == kFilePath)
        takeFile(p);
}

void CameraPart::connect()
{
    link_.ready();
    link_.ensureServer();
    setUp();
    up_ = true;
    if (cam_.right <= cam_.left || cam_.bottom <= cam_.top) {
        cam_.right = chipWidth();
        cam_.bottom = chipHeight();
    }
}

void CameraPart::setUp()
{
    Client& client = link_.client();
    const IndiConfig& cfg = link_.config();
    link_.ensureDevice(device(), {kExposure, kCcdInfo});
    if (!cfg.filterWheel.isEmpty()) {
        // The wheel's names, defined after its slot numbers, are here once its definitions have
        // settled: no made-up name is given while the server's own are coming.
        link_.ensureDevice(cfg.filterWheel, {kFilterSlot});
    }
    chooseSwitch(client, device(), QStringLiteral("CCD_TRANSFER_FORMAT"), QStringLiteral("FORMAT_FITS"));
    chooseSwitch(client, device(), QStringLiteral("CCD_COMPRESSION"), QStringLiteral("INDI_DISABLED"));
    // Selects an upload mode and waits until the camera has answered it.
    const auto selectUploadMode = [&](const QString& element) {
        link_.selectAndAwait(device(), kUploadMode, element);
    };
    // With the server on this machine the camera writes each image into the image folder itself
    // (no base64 on the wire); elsewhere, or where it cannot, images come as BLOBs.
    // The upload properties, defined after the exposure's, are here once the camera's definitions
    // have settled.
    bool local = false;
    const Property* mode = client.property(device(), kUploadMode);
    if (localFiles_ && mode && mode->element(QStringLiteral("UPLOAD_LOCAL")) && client.property(device(), kUploadSettings)) {
        const QString folder = effectiveImageFolder(link_.config());
        if (QDir().mkpath(folder)) {
            client.sendTexts(device(), kUploadSettings,
                              {{QStringLiteral("UPLOAD_DIR"), QDir::toNativeSeparators(folder)},
                               {QStringLiteral("UPLOAD_PREFIX"), kUploadPrefix}});
            selectUploadMode(QStringLiteral("UPLOAD_LOCAL"));
            const Property* p = client.property(device(), kUploadMode);
            const Element* on = p ? p->element(QStringLiteral("UPLOAD_LOCAL")) : nullptr;
            local = p && p->state != State::Alert && on && on->on();
        }
    }
    uploadLocal_ = local;
    if (const Property* p = client.property(device(), kUploadMode); !local && p) {
        // Back to BLOBs, confirmed before the first exposure.
        const Element* client = p->element(QStringLiteral("UPLOAD_CLIENT"));
        if (client && !client->on())
            selectUploadMode(QStringLiteral("UPLOAD_CLIENT"));
    }
    client.enableBlob(device(), local ? QStringLiteral("Never") : QStringLiteral("Also"));
}

int CameraPart::chipWidth()
{
    if (!up_)
        Link::fail(code::NotConnected, QStringLiteral("The camera is not connected."));
    return static_cast<int>(numberOf(link_.need(device(), kCcdInfo), QStringLiteral("CCD_MAX_X")));
}

int CameraPart::chipHeight()
{
    if (!up_)
        Link::fail(code::NotConnected, QStringLiteral("The camera is not connected."));
    return static_cast<int>(numberOf(link_.need(device(), kCcdInfo), QStringLiteral("CCD_MAX_Y")));
}

int CameraPart::filterCount()
{
    Client& client = link_.client();
    const IndiConfig& cfg = link_.config();
    if (!up_)
        Link::fail(code::NotConnected, QStringLiteral("The camera is not connected."));
    if (cfg.filterWheel.isEmpty())
        return 0;
    if (const Property* n = client.property(cfg.filterWheel, kFilterName))
        return static_cast<int>(n->elements.size());
    // A wheel without names: as many slots as the slot number goes up to.
    const Property& slot = link_.need(cfg.filterWheel, kFilterSlot);
    return slot.elements.empty() ? 0 : std::clamp(static_cast<int>(slot.elements.front().max), 0, 1000);
}

QString CameraPart::filterName(int index)
{
    Client& client = link_.client();
    const IndiConfig& cfg = link_.config();
    const int n = filterCount();
    if (index < 0 || index >= n)
        Link::fail(code::BadArgument, QStringLiteral("Invalid filter index %1.").arg(index));
    if (const Property* p = client.property(cfg.filterWheel, kFilterName))
        return p->elements[static_cast<size_t>(index)].text;
    return QStringLiteral("Filter %1").arg(index + 1);
}

void CameraPart::selectFilter(int index)
{
    Client& client = link_.client();
    const IndiConfig& cfg = link_.config();
    const int n = filterCount();
    if (n == 0 && index == 0)
        return;  // no wheel: the one light path
    if (index < 0 || index >= n)
        Link::fail(code::BadArgument, QStringLiteral("Invalid filter index %1.").arg(index));
    link_.ready();
    filterSent_ = client.serial();
    client.sendNumbers(cfg.filterWheel, kFilterSlot, {{QStringLiteral("FILTER_SLOT_VALUE"), index + 1.0}});
    filterMoving_ = true;
}

void CameraPart::takeImage()
{
    Client& client = link_.client();
    if (!up_)
        Link::fail(code::NotConnected, QStringLiteral("The camera is not connected."));
    link_.ready();
    if (exposure_ == Exposure::WaitingFilter || exposure_ == Exposure::Exposing)
        Link::fail(code::CameraBusy, QStringLiteral("The camera is already exposing."));
    const int w = chipWidth(), h = chipHeight();
    const Property& binning = link_.need(device(), kBinning);
    const int maxBin = binning.elements.empty() ? 1 : std::max(1, static_cast<int>(binning.elements.front().max));
    if (cam_.binX < 1 || cam_.binY < 1 || cam_.binX > maxBin || cam_.binY > maxBin)
        Link::fail(code::BadArgument, QStringLiteral("Invalid binning %1 x %2.").arg(cam_.binX).arg(cam_.binY));
    int x = 0, y = 0, fw = w, fh = h;
    if (cam_.subframe) {
        x = cam_.left;
        y = cam_.top;
        fw = cam_.right - cam_.left;
        fh = cam_.bottom - cam_.top;
        if (x < 0 || y < 0 || fw < 1 || fh < 1 || x + fw > w || y + fh > h)
            Link::fail(code::BadArgument, QStringLiteral("The subframe %1,%2 to %3,%4 is not on the %5 x %6 chip.")
                                        .arg(cam_.left)
                                        .arg(cam_.top)
                                        .arg(cam_.right)
                                        .arg(cam_.bottom)
                                        .arg(w)
                                        .arg(h));
    }
    if (!std::isfinite(cam_.exposure) || cam_.exposure < 0 || cam_.exposure > 86400)
        Link::fail(code::BadArgument, QStringLiteral("Invalid exposure time."));
    client.sendNumbers(device(), kBinning,
                        {{QStringLiteral("HOR_BIN"), double(cam_.binX)}, {QStringLiteral("VER_BIN"), double(cam_.binY)}});
    client.sendNumbers(device(), kFrame,
                        {{QStringLiteral("X"), double(x)},
                         {QStringLiteral("Y"), double(y)},
                         {QStringLiteral("WIDTH"), double(fw)},
                         {QStringLiteral("HEIGHT"), double(fh)}});
    if (client.property(device(), kFrameType)) {
        static const char* const types[] = {"FRAME_LIGHT", "FRAME_BIAS", "FRAME_DARK", "FRAME_FLAT"};
        const int t = cam_.frameType >= 1 && cam_.frameType <= 4 ? cam_.frameType : 1;
        client.selectSwitch(device(), kFrameType, QString::fromLatin1(types[t - 1]));
    }
    auto img = std::make_shared<ImageRecord>();
    img->binX = cam_.binX;
    img->binY = cam_.binY;
    img->frameX = x;
    img->frameY = y;
    img->chipWidth = w;
    img->chipHeight = h;
    img->width = fw / cam_.binX;
    img->height = fh / cam_.binY;
    exposureFrom_ = mount_.reportedPlace();
    if (exposureFrom_) {
        img->pointing = sky::apparentToIcrs(*exposureFrom_, link_.clock()->utc());
        mount_.noteImage(*exposureFrom_);  // a 10micron's point: the mount's place and side at the image
    }
    exposureClock_.start();
    pending_ = img;
    exposureError_.clear();
    exposure_ = Exposure::WaitingFilter;
    startExposure();
}

void CameraPart::startExposure()
{
    Client& client = link_.client();
    const IndiConfig& cfg = link_.config();
    if (filterMoving_) {
        const Property* f = client.property(cfg.filterWheel, kFilterSlot);
        // The wheel has answered the move and stands still.
        if (f && f->serial > filterSent_ && f->state == State::Busy)
            return;
        if (f && f->serial <= filterSent_)
            return;
        filterMoving_ = false;
        if (f && f->state == State::Alert) {
            exposure_ = Exposure::Failed;
            exposureErrorNumber_ = code::DeviceFailed;
            exposureError_ = QStringLiteral("The filter wheel failed to move: %1")
                                 .arg(f->message.isEmpty() ? link_.lastMessage(cfg.filterWheel) : f->message);
            return;
        }
    }
    exposureSent_ = client.serial();
    exposureSawBusy_ = false;
    client.sendNumbers(device(), kExposure, {{QStringLiteral("CCD_EXPOSURE_VALUE"), std::max(cam_.exposure, 0.0)}});
    exposure_ = Exposure::Exposing;
}

bool CameraPart::isExposureComplete()
{
    Client& client = link_.client();
    const IndiConfig& cfg = link_.config();
    if (exposure_ == Exposure::None || exposure_ == Exposure::Done)
        return true;
    if (exposure_ == Exposure::Exposing || exposure_ == Exposure::WaitingFilter)
        link_.poll();
    if (exposure_ == Exposure::WaitingFilter)
        startExposure();
    if (exposure_ == Exposure::Exposing) {
        const Property& e = link_.need(device(), kExposure);
        if (e.serial > exposureSent_ && e.state == State::Busy)
            exposureSawBusy_ = true;
        if (e.serial > exposureSent_ && e.state == State::Alert) {
            exposure_ = Exposure::Failed;
            exposureErrorNumber_ = code::DeviceFailed;
            exposureError_ = QStringLiteral("The camera failed the exposure: %1")
                                 .arg(e.message.isEmpty() ? link_.lastMessage(device()) : e.message);
        }
    }
    if (exposure_ == Exposure::Failed) {
        exposure_ = Exposure::None;
        Link::fail(exposureErrorNumber_, exposureError_);
    }
    if (exposure_ == Exposure::Done && exposureFrom_) {
        // The mount must have stood where the image was taken: an image of a mount moved
        // meanwhile (by another program, a hand on the handset) shows another field than the one
        // the mount reports, and is neither solved nor synced on.
        const sky::Equatorial from = *std::exchange(exposureFrom_, std::nullopt);
        if (const Property* m = client.property(cfg.mount, kEqCoord)) {
            const sky::Equatorial to{numberOf(*m, QStringLiteral("RA")), numberOf(*m, QStringLiteral("DEC"))};
            const double seconds = static_cast<double>(exposureClock_.elapsed()) / 1000.0;
            const double allowed = kStillArcsec + kSiderealArcsecPerSecond * seconds * std::cos(from.dec * M_PI / 180.0);
            const double moved = sky::separation(from, to) * 3600.0;
            if (moved > allowed) {
                active_.reset();
                exposure_ = Exposure::None;
                Link::fail(code::MountMoved,
                     QStringLiteral("The mount moved by %1 arcseconds during the exposure (from RA %2 h Dec %3 deg to RA %4 h "
                                    "Dec %5 deg): the image is not used, and the mount is not synced on it.")
                         .arg(moved, 0, 'f', 0)
                         .arg(from.ra, 0, 'f', 4)
                         .arg(from.dec, 0, 'f', 3)
                         .arg(to.ra, 0, 'f', 4)
                         .arg(to.dec, 0, 'f', 3));
            }
        }
    }
    return exposure_ == Exposure::Done;
}

QString CameraPart::exposureStatus()
{
    Client& client = link_.client();
    switch (exposure_) {
    case Exposure::WaitingFilter:
        return QStringLiteral("Moving the filter wheel");
    case Exposure::Exposing: {
        const Property* e = client.property(device(), kExposure);
        if (!e || !exposureSawBusy_)
            return QStringLiteral("Exposing");
        if (e->state == State::Busy)
            return QStringLiteral("Exposing: %1 s left").arg(numberOf(*e, QStringLiteral("CCD_EXPOSURE_VALUE")), 0, 'f', 1);
        return QStringLiteral("Downloading");
    }
    case Exposure::Done:
        return QStringLiteral("Image saved");
    default:
        return QStringLiteral("Idle");
    }
}

void CameraPart::abortExposure()
{
    Client& client = link_.client();
    link_.checkLink();
    if (exposure_ == Exposure::Exposing || exposure_ == Exposure::WaitingFilter) {
        client.sendSwitches(device(), kAbortExposure, {{QStringLiteral("ABORT"), true}});
        exposure_ = Exposure::None;
        pending_.reset();
    }
}

void CameraPart::noteBlob(const Property& p, const Element& e)
{
    if (p.device != device() || exposure_ != Exposure::Exposing || !pending_ || e.blob.isEmpty())
        return;  // not ours, or not asked for
    QString why;
    QString path;
    try {
        path = nextImagePath(cam_.prefix);  // called from the stream's parser: nothing may be thrown
    } catch (const Error& err) {
        exposure_ = Exposure::Failed;
        exposureErrorNumber_ = code::FileError;
        exposureError_ = QString::fromStdString(err.description());
        return;
    }
    if (!saveFitsBlob(e.blob, e.format, path, &why)) {
        exposure_ = Exposure::Failed;
        exposureErrorNumber_ = code::FileError;
        exposureError_ = QStringLiteral("The image could not be saved to %1: %2").arg(QDir::toNativeSeparators(path), why);
        return;
    }
    pending_->path = QDir::toNativeSeparators(path);
    int w = 0, h = 0;
    if (fitsImageSize(path, w, h)) {
        pending_->width = w;
        pending_->height = h;
    }
    active_ = std::move(pending_);
    exposure_ = Exposure::Done;
}

bool acceptedUploadPath(const QString& given, const QString& folder, QString* why)
{
    const auto no = [&](const QString& w) {
        if (why)
            *why = w;
        return false;
    };
    // The path comes from the server: only a plain file the camera wrote into the image folder,
    // under the name it was given, is taken (renamed, never copied or followed).
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QFileInfo fi(given);
    if (given.isEmpty() || !fi.isAbsolute() || given.contains(QChar(0)))
        return no(QStringLiteral("the camera gave no absolute path"));
    if (canonicalFolder.isEmpty() || QFileInfo(fi.absolutePath()).canonicalFilePath() != canonicalFolder)
        return no(QStringLiteral("it is not in the image folder %1").arg(QDir::toNativeSeparators(folder)));
    if (!fi.fileName().startsWith(QLatin1String(kUploadStem)) || fi.fileName().contains(u'\\'))
        return no(QStringLiteral("it does not have the name the camera was given"));
    if (fi.isSymLink() || !fi.isFile())
        return no(QStringLiteral("it is not a plain file"));
    QFile f(fi.absoluteFilePath());
    if (!f.open(QIODevice::ReadOnly) || f.read(9) != "SIMPLE  =")
        return no(QStringLiteral("it is not a FITS image"));
    return true;
}

void CameraPart::takeFile(const Property& p)
{
    // A definition repeats the last image's path: only an update names a new one.
    if (!uploadLocal_ || exposure_ != Exposure::Exposing || !pending_ || p.serial <= exposureSent_ || p.state != State::Ok
        || p.defined == p.serial)
        return;
    const Element* e = p.element(QStringLiteral("FILE_PATH"));
    const QString given = e ? e->text : QString();
    const auto refuse = [&](const QString& why) {
        exposure_ = Exposure::Failed;
        exposureErrorNumber_ = code::FileError;
        exposureError_ = QStringLiteral("The camera's image '%1' was not taken: %2.").arg(given.left(300), why);
    };
    QString why;
    if (!acceptedUploadPath(given, effectiveImageFolder(link_.config()), &why))
        return refuse(why);
    const QFileInfo fi(given);
    try {
        const QString path = nextImagePath(cam_.prefix);
        if (!QFile::rename(fi.absoluteFilePath(), path))
            return refuse(QStringLiteral("it could not be renamed to %1").arg(QDir::toNativeSeparators(path)));
        pending_->path = QDir::toNativeSeparators(path);
        int w = 0, h = 0;
        if (fitsImageSize(path, w, h)) {
            pending_->width = w;
            pending_->height = h;
        }
    } catch (const Error& err) {
        return refuse(QString::fromStdString(err.description()));
    }
    active_ = std::move(pending_);
    exposure_ = Exposure::Done;
}

std::shared_ptr<ImageRecord> CameraPart::activeImage() const
{
    if (!active_)
        Link::fail(code::NoImage, QStringLiteral("There is no active image."));
    return active_;
}

QString CameraPart::nextImagePath(const QString& givenPrefix) const
{
    const QString folder = effectiveImageFolder(link_.config());
    if (!QDir().mkpath(folder))
        Link::fail(code::FileError, QStringLiteral("Path not found: cannot create the image folder %1.").arg(folder));
    // The prefix names a file in the image folder and nothing else.
    QString prefix = givenPrefix;
    for (QChar& c : prefix)
        if (c.unicode() < 0x20 || QStringView(u"/\\:*?\"<>|").contains(c))
            c = u'_';
    if (prefix.isEmpty() || prefix == u"." || prefix == u"..")
        prefix = QStringLiteral("Image");
    // Number after the highest one in the folder, so that no earlier image is overwritten: names
    // "<prefix>.<digits>.FIT", the prefix and the ending in any case.
    qint64 highest = 0;
    const QString ending = QStringLiteral(".FIT");
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        if (name.size() < prefix.size() + 1 + 1 + ending.size() || !name.startsWith(prefix, Qt::CaseInsensitive)
            || name[prefix.size()] != u'.' || !name.endsWith(ending, Qt::CaseInsensitive))
            continue;
        const QStringView digits = QStringView(name).mid(prefix.size() + 1, name.size() - prefix.size() - 1 - ending.size());
        if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            continue;
        highest = std::max(highest, digits.toLongLong());
    }
    return QDir(folder).filePath(QStringLiteral("%1.%2.FIT").arg(prefix).arg(highest + 1, 5, 10, QChar(u'0')));
}

} // namespace sl::automation::indi
