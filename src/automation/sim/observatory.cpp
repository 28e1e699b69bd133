#include "automation/sim/observatory.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <limits>

#include "automation/sim/random.h"
#include "automation/solver/platesolver.h"
#if defined(STARLOOM_HAVE_LOCAL_SOLVER)
#include "automation/solver/localsolver.h"
#endif
#include "core/error.h"
#include "core/numbers.h"

namespace sl::automation::sim {

namespace {

// Purposes of the random streams, so that one image's stars never shift another's.
enum Purpose : std::uint64_t { kField = 1, kNoise = 2, kSolve = 3, kRotation = 4 };

constexpr int kMaxStars = 5000;
constexpr int kMaxImageSide = 8192;

const char* deviceName(Device d)
{
    switch (d) {
    case Device::Planetarium:
        return "planetarium";
    case Device::Telescope:
        return "telescope";
    case Device::Camera:
        return "camera";
    case Device::Image:
        return "image";
    }
    return "";
}

[[noreturn]] void raise(std::int32_t number, const QString& text) { throw Error(number, text.toStdString()); }

// Magnitudes lost to the atmosphere at an altitude (0.25 per air mass, Pickering's air mass).
double extinction(double altDeg)
{
    const double h = std::max(altDeg, 0.5);
    const double airmass = 1.0 / std::sin((h + 244.0 / (165.0 + 47.0 * std::pow(h, 1.1))) * kDeg);
    return 0.25 * (airmass - 1.0);
}

// exp(-u) for u from 0 to 32 from a table (linear between entries; 0 beyond): the star
// images' Gaussian without a call to exp for every pixel.
double gauss(double u)
{
    constexpr int kSize = 4096;
    constexpr double kMax = 32.0;
    static const std::vector<double> table = [] {
        std::vector<double> t(kSize + 2);
        for (int i = 0; i < kSize + 2; ++i)
            t[static_cast<size_t>(i)] = std::exp(-kMax * i / kSize);
        return t;
    }();
    if (!(u < kMax))
        return 0.0;
    const double f = u * (kSize / kMax);
    const int i = static_cast<int>(f);
    const double w = f - i;
    return table[static_cast<size_t>(i)] * (1 - w) + table[static_cast<size_t>(i) + 1] * w;
}

double shortestTurn(double from, double to)
{
    double d = std::fmod(to - from, 360.0);
    if (d > 180.0)
        d -= 360.0;
    if (d <= -180.0)
        d += 360.0;
    return d;
}

} // namespace

double SimImage::scale() const { return pixelScale * std::sqrt(ax * ay * pixelAspect); }

RaDec SimImage::solvedSkyAt(double x, double y) const
{
    if (solverWcs) {
        const solver::SkyPosition p = solverWcs->pixelToSky(x + 0.5, y + 0.5);
        return {normalizeHours(p.raDeg / 15.0), p.decDeg};
    }
    return skyAt(solution, x, y);
}

RaDec SimImage::skyAt(const Solution& s, double x, double y) const
{
    const double du = (offX + ax * x - chipWidth / 2.0) * pixelScale / 3600.0;
    const double dv = (offY + ay * y - chipHeight / 2.0) * pixelScale * pixelAspect / 3600.0;
    const double c = std::cos(s.northAngle * kDeg), sn = std::sin(s.northAngle * kDeg);
    return fromTangentPlane(s.axis, -c * du + sn * dv, sn * du + c * dv);
}

SimObservatory::SimObservatory(SimConfig cfg, std::shared_ptr<SimClock> clock)
    : cfg_(std::move(cfg)), clock_(std::move(clock))
{
    real0_ = clock_->elapsedSeconds();
    utc0_ = cfg_.startTime.isValid() ? cfg_.startTime : clock_->utcNow();
    imageFolder_ = effectiveImageFolder(cfg_);
    altAzTerms_ = {cfg_.errIA, cfg_.errIE, cfg_.errCA, cfg_.errNPAE, cfg_.errAN, cfg_.errAW};
    eqTerms_ = {cfg_.errIH, cfg_.errID, cfg_.errCH, cfg_.errNP, cfg_.errMA, cfg_.errME, cfg_.errTF, cfg_.latitude};
    equatorial_ = cfg_.mount == SimConfig::Mount::Equatorial;
    // At rest: an alt-azimuth mount looks south at 45 degrees, an equatorial one at the pole
    // above the horizon.
    restAt(equatorial_ ? Axes{0.0, poleDec()} : Axes{180.0, 45.0}, 0.0);
    cam_.subRight = cfg_.chipWidth;
    cam_.subBottom = cfg_.chipHeight;
}

// ---------------------------------------------------------------- clock

double SimObservatory::now() const { return cfg_.timeScale * (clock_->elapsedSeconds() - real0_) + skipped_; }

QDateTime SimObservatory::utcAt(double t) const { return utc0_.addMSecs(static_cast<qint64>(std::llround(t * 1000.0))); }

double SimObservatory::siderealTime(double t) const
{
    // Whole milliseconds from utcAt, the fraction added on the sidereal rate.
    const QDateTime utc = utcAt(t);
    const double frac = t - static_cast<double>(utc0_.msecsTo(utc)) / 1000.0;
    return normalizeHours(sky::localApparentSiderealTime(utc, cfg_.longitude) + frac * 1.00273790935 / 3600.0);
}

sky::Site SimObservatory::site() const
{
    sky::Site s;
    s.latitude = cfg_.latitude;
    s.longitude = cfg_.longitude;
    s.height = cfg_.elevation;
    return s;
}

void SimObservatory::skipTo(double t)
{
    const double n = now();
    if (t > n)
        skipped_ += t - n;
}

// ---------------------------------------------------------------- objects and connections

void SimObservatory::create(Device d) const
{
    if (cfg_.unavailable.contains(QString::fromLatin1(deviceName(d))))
        throw err::make(err::CantCreateObject);
}

void SimObservatory::connect(Device d)
{
    if (d == Device::Camera)
        cameraCall();
    if (cfg_.connectFail.contains(QString::fromLatin1(deviceName(d)))) {
        static const char* const what[] = {"TheSky", "the telescope", "the camera", "the image"};
        raise(code::ConnectFailed, QStringLiteral("Unable to connect to %1.").arg(QString::fromLatin1(what[int(d)])));
    }
    connected_[int(d)] = true;
}

void SimObservatory::disconnect(Device d)
{
    if (d == Device::Telescope && slewing_)
        abortSlew();
    connected_[int(d)] = false;
}

bool SimObservatory::isConnected(Device d) const { return connected_[int(d)]; }

void SimObservatory::requireConnected(Device d) const
{
    if (!connected_[int(d)]) {
        static const char* const what[] = {"TheSky is", "The telescope is", "The camera is", "The image is"};
        raise(code::NotConnected, QStringLiteral("%1 not connected.").arg(QString::fromLatin1(what[int(d)])));
    }
}

// ---------------------------------------------------------------- mount

namespace {
constexpr double kSiderealDegPerSec = 360.98564736629 / 86400.0;
}

SimObservatory::Axes SimObservatory::mountAt(double t) const
{
    // The latest motion that had begun by t (an exposure looks back over its whole length).
    const Segment* m = &history_.front();
    for (auto it = history_.rbegin(); it != history_.rend(); ++it)
        if (it->start <= t) {
            m = &*it;
            break;
        }
    if (m->slew) {
        const double moved = cfg_.slewRate * std::max(0.0, t - m->start);
        const double a1 = m->axes.a1 + std::copysign(std::min(std::abs(m->d1), moved), m->d1);
        const double a2 = m->axes.a2 + std::copysign(std::min(std::abs(m->d2), moved), m->d2);
        return {equatorial_ ? a1 : normalizeDegrees(a1), a2};
    }
    if (!m->tracking)
        return m->axes;
    if (equatorial_)
        return {m->axes.a1 + kSiderealDegPerSec * (t - m->start), m->axes.a2};
    const sky::Horizontal h = sky::apparentToHorizontal({m->track.ra, m->track.dec}, site(), utcAt(t), cfg_.refraction);
    return {h.az, h.alt};
}

void SimObservatory::restAt(const Axes& p, double t, bool tracking)
{
    Segment m;
    m.start = t;
    m.axes = p;
    m.tracking = cfg_.tracking && tracking;
    if (m.tracking && !equatorial_) {
        const auto e = sky::horizontalToApparent({p.a1, p.a2}, site(), utcAt(t), cfg_.refraction);
        m.track = {e.ra, e.dec};
    }
    pushMotion(m);
}

void SimObservatory::pushMotion(const Segment& m)
{
    history_.push_back(m);
    if (history_.size() > 16)
        history_.erase(history_.begin());
}

AzAlt SimObservatory::believedDirection(const Axes& a) const
{
    if (!equatorial_)
        return {normalizeDegrees(a.a1), a.a2};
    return haDecToHorizontal(mechanicalToSky({a.a1, a.a2}), cfg_.latitude);
}

AzAlt SimObservatory::trueDirection(const Axes& a) const
{
    if (!equatorial_)
        return altAzSky({normalizeDegrees(a.a1), a.a2}, altAzTerms_);
    return haDecToHorizontal(equatorialSky({a.a1, a.a2}, eqTerms_), cfg_.latitude);
}

RaDec SimObservatory::observedToIcrs(const AzAlt& h, const QDateTime& utc) const
{
    const sky::Equatorial app = sky::horizontalToApparent({h.az, h.alt}, site(), utc, cfg_.refraction);
    const sky::Equatorial icrs = sky::apparentToIcrs(app, utc);
    return {icrs.ra, icrs.dec};
}

Solution SimObservatory::truePointing(const Axes& a, double t) const
{
    // The camera turns with the mount's second axis: its +y axis points along that axis's
    // increase (up for an alt-azimuth mount, toward the pole on the east side of a German
    // equatorial mount, away from it on the west side), turned by the camera angle.
    const QDateTime utc = utcAt(t);
    constexpr double kStep = 1.0 / 60.0;  // degrees
    const RaDec axis = observedToIcrs(trueDirection(a), utc);
    const RaDec ahead = observedToIcrs(trueDirection({a.a1, a.a2 + kStep}), utc);
    const double up = sky::positionAngle({axis.ra, axis.dec}, {ahead.ra, ahead.dec});
    return {axis, normalizeDegrees(up + cfg_.northAngle)};
}

void SimObservatory::updateMount(double t)
{
    if (slewing_ && !slewHangs_ && t >= slewStart_ + slewDuration_) {
        const double end = slewStart_ + slewDuration_;
        const Axes arrived = mountAt(end);
        slewing_ = false;
        lastSlewError_ = slewResult_;
        restAt(arrived, end);
    }
}

void SimObservatory::slewTo(double az, double alt)
{
    requireConnected(Device::Telescope);
    if (!std::isfinite(az) || !std::isfinite(alt) || alt > 90.0)
        raise(code::BadArgument, QStringLiteral("Invalid azimuth or altitude."));
    if (parked_)
        raise(code::Parked, QStringLiteral("The mount is parked."));
    const double t = now();
    updateMount(t);
    const Axes from = mountAt(t);
    ++slewCount_;
    ++slewSerial_;
    solvedSinceSlew_ = false;
    if (alt < cfg_.horizon) {
        // Refused at once: the mount stays where it is and the slew ends with the limit code.
        if (slewing_) {
            slewing_ = false;
            restAt(from, t);
        }
        lastSlewError_ = code::BelowHorizon;
        return;
    }
    slewing_ = true;
    slewStart_ = t;
    if (equatorial_) {
        // The pier side follows the target's hour angle: east of the flip hour angle the
        // telescope works from the west side of the pier; crossing it turns both axes round.
        const HaDec target = horizontalToHaDec({normalizeDegrees(az), alt}, cfg_.latitude);
        const HaDec mech = skyToMechanical(target, target.ha < cfg_.flipHourAngle, cfg_.latitude < 0);
        slewD1_ = mech.ha - from.a1;
        slewD2_ = mech.dec - from.a2;
    } else {
        slewD1_ = shortestTurn(from.a1, normalizeDegrees(az));
        slewD2_ = alt - from.a2;
    }
    slewDuration_ = std::max(std::abs(slewD1_), std::abs(slewD2_)) / cfg_.slewRate;
    Segment m;
    m.start = t;
    m.slew = true;
    m.axes = from;
    m.d1 = slewD1_;
    m.d2 = slewD2_;
    pushMotion(m);
    slewResult_ = (cfg_.failSlewEvery > 0 && slewCount_ % static_cast<std::uint64_t>(cfg_.failSlewEvery) == 0)
                      ? cfg_.slewErrorCode
                      : 0;
    slewHangs_ = cfg_.slewHangEvery > 0 && slewCount_ % static_cast<std::uint64_t>(cfg_.slewHangEvery) == 0;
    lastSlewError_ = 0;
    if (!asyncSlew_) {
        // A synchronous slew returns when it has arrived: the simulation clock jumps there.
        skipTo(slewStart_ + slewDuration_);
        updateMount(now());
    }
}

bool SimObservatory::isSlewComplete()
{
    requireConnected(Device::Telescope);
    if (slewing_ && cfg_.timeScale == 0)
        skipTo(slewStart_ + slewDuration_);
    updateMount(now());
    return !slewing_;
}

void SimObservatory::abortSlew()
{
    requireConnected(Device::Telescope);
    const double t = now();
    updateMount(t);
    if (!slewing_)
        return;
    const Axes p = mountAt(t);
    slewing_ = false;
    lastSlewError_ = code::SlewAborted;
    restAt(p, t);
}

std::int32_t SimObservatory::lastSlewError()
{
    requireConnected(Device::Telescope);
    updateMount(now());
    return lastSlewError_;
}

AzAlt SimObservatory::mountAzAlt()
{
    requireConnected(Device::Telescope);
    const double t = now();
    updateMount(t);
    return believedDirection(mountAt(t));
}

RaDec SimObservatory::mountRaDec()
{
    requireConnected(Device::Telescope);
    const double t = now();
    updateMount(t);
    const AzAlt h = believedDirection(mountAt(t));
    const sky::Equatorial e = sky::horizontalToApparent({h.az, h.alt}, site(), utcAt(t), cfg_.refraction);
    return {e.ra, e.dec};
}

bool SimObservatory::pierWest()
{
    requireConnected(Device::Telescope);
    const double t = now();
    updateMount(t);
    return equatorial_ && isWestSide({mountAt(t).a1, mountAt(t).a2});
}

// ---------------------------------------------------------------- camera

void SimObservatory::cameraCall()
{
    if (cfg_.cameraLostAfter > 0 && imagesCompleted_ >= cfg_.cameraLostAfter)
        raise(code::CameraLost, QStringLiteral("The camera is not responding."));
    updateCamera(now());
}

void SimObservatory::setBin(int& axis, int bin)
{
    if (bin < 1 || bin > 9)
        raise(code::BadArgument, QStringLiteral("Invalid binning %1.").arg(bin));
    axis = bin;
}

void SimObservatory::setFilterIndex(int index)
{
    const int n = static_cast<int>(cfg_.filters.size());
    if (index < 0 || (n > 0 && index >= n) || (n == 0 && index != 0))
        raise(code::BadArgument, QStringLiteral("Invalid filter index %1.").arg(index));
    cam_.filterIndex = index;
}

void SimObservatory::takeImage()
{
    cameraCall();
    requireConnected(Device::Camera);
    if (exposing_)
        raise(code::CameraBusy, QStringLiteral("The camera is busy with an exposure."));
    ++takeCount_;
    if (cfg_.takeImageFailEvery > 0 && takeCount_ % cfg_.takeImageFailEvery == 0)
        raise(code::ExposureFailed, QStringLiteral("The exposure failed."));
    expHangs_ = cfg_.exposureHangEvery > 0 && takeCount_ % cfg_.exposureHangEvery == 0;
    if (cam_.subframe) {
        const bool inside = cam_.subLeft >= 0 && cam_.subTop >= 0 && cam_.subRight <= cfg_.chipWidth &&
                            cam_.subBottom <= cfg_.chipHeight;
        if (!inside || (cam_.subRight - cam_.subLeft) / cam_.binX < 1 || (cam_.subBottom - cam_.subTop) / cam_.binY < 1)
            raise(code::BadArgument, QStringLiteral("Invalid subframe %1, %2, %3, %4.")
                                         .arg(cam_.subLeft)
                                         .arg(cam_.subTop)
                                         .arg(cam_.subRight)
                                         .arg(cam_.subBottom));
    }
    const double t = now();
    updateMount(t);
    exposing_ = true;
    expStart_ = t;
    expDuration_ = std::max(0.0, cam_.exposureTime);
    expSettings_ = cam_;
    expAxes_ = mountAt(t);
    expSerial_ = slewSerial_;
    {
        ExposureRecord r;
        r.start = t;
        if (cfg_.dome) {
            const DomeReading d = dome();
            r.domeAz = d.azimuth;
            r.slitAz = d.target;
            r.domeMoving = d.moving;
        }
        r.unsafe = unsafeReason();
        exposures_.push_back(r);
        if (exposures_.size() > 100000)
            exposures_.erase(exposures_.begin(), exposures_.begin() + 50000);
    }
    if (!cam_.async) {
        skipTo(expStart_ + expDuration_);
        finishExposure();
    }
}

void SimObservatory::updateCamera(double t)
{
    if (exposing_ && !expHangs_ && t >= expStart_ + expDuration_)
        finishExposure();
}

bool SimObservatory::isExposureComplete()
{
    cameraCall();
    if (exposing_ && cfg_.timeScale == 0) {
        // The clock jumps to the exposure's end, or first to a change of the weather during it.
        const double change = cfg_.hasConditions() ? nextWeatherChange(now()) : std::numeric_limits<double>::infinity();
        if (change < expStart_ + expDuration_ && !expHangs_) {
            skipTo(change);
            return false;
        }
        skipTo(expStart_ + expDuration_);
        updateCamera(now());
    }
    return !exposing_;
}

QString SimObservatory::exposureStatus()
{
    cameraCall();
    if (!exposing_)
        return imagesCompleted_ > 0 ? QStringLiteral("Exposure complete") : QStringLiteral("Ready");
    const double remaining = std::max(0.0, expStart_ + expDuration_ - now());
    static const char* const kinds[] = {"Light", "Light", "Bias", "Dark", "Flat Field"};
    const int f = expSettings_.frame >= 1 && expSettings_.frame <= 4 ? expSettings_.frame : 1;
    return QStringLiteral("Exposing %1 Frame (%2 of %3 secs remaining)")
        .arg(QString::fromLatin1(kinds[f]), num::fixed(remaining, 1), num::fixed(expDuration_, 1));
}

void SimObservatory::abortExposure()
{
    cameraCall();
    if (exposing_ && !exposures_.empty()) {
        exposures_.back().aborted = true;
        exposures_.back().end = now();
        exposures_.back().unsafeAtEnd = unsafeReason();
    }
    exposing_ = false;  // the exposure in progress is thrown away
}

// ---------------------------------------------------------------- dome and weather

void SimObservatory::conditionsStart()
{
    conditions0_ = now();
    domeT_ = conditions0_;
}

void SimObservatory::updateDome(double t)
{
    if (!cfg_.dome)
        return;
    updateMount(t);
    const double target = believedDirection(mountAt(t)).az;
    if (!domeStuck_ && t > domeT_) {
        const double d = shortestTurn(domeAz_, target);
        const double step = cfg_.domeRate * (t - domeT_);
        domeAz_ = std::abs(d) <= step ? target : normalizeDegrees(domeAz_ + std::copysign(step, d));
    }
    domeT_ = std::max(domeT_, t);
}

SimObservatory::DomeReading SimObservatory::dome()
{
    DomeReading r;
    if (!cfg_.dome)
        return r;
    const double t = now();
    updateDome(t);
    const double target = believedDirection(mountAt(t)).az;
    r.azimuth = domeAz_;
    r.target = target;
    r.moving = domeStuck_ || std::abs(shortestTurn(domeAz_, target)) > 1e-6;
    return r;
}

void SimObservatory::domeFollow()
{
    if (!cfg_.dome)
        return;
    updateDome(now());
    ++domeMoves_;
    domeStuck_ = cfg_.domeTimeoutEvery > 0 && domeMoves_ % static_cast<std::uint64_t>(cfg_.domeTimeoutEvery) == 0;
}

bool SimObservatory::unsafeAtTime(double t) const
{
    if (cfg_.unsafeAt < 0)
        return false;
    double k = t - conditions0_ - cfg_.unsafeAt;
    if (k < 0)
        return false;
    if (cfg_.unsafeEvery > 0)
        k = std::fmod(k, cfg_.unsafeEvery);
    return k < cfg_.unsafeFor;
}

double SimObservatory::nextWeatherChange(double t) const
{
    constexpr double kNever = std::numeric_limits<double>::infinity();
    if (cfg_.unsafeAt < 0)
        return kNever;
    const double first = conditions0_ + cfg_.unsafeAt;
    if (t < first)
        return first;
    const double k = t - first;
    if (cfg_.unsafeEvery <= 0)
        return k < cfg_.unsafeFor ? first + cfg_.unsafeFor : kNever;
    if (cfg_.unsafeFor >= cfg_.unsafeEvery)
        return kNever;  // unsafe for good
    const double cycle = std::floor(k / cfg_.unsafeEvery);
    const double in = k - cycle * cfg_.unsafeEvery;
    const double base = first + cycle * cfg_.unsafeEvery;
    return in < cfg_.unsafeFor ? base + cfg_.unsafeFor : base + cfg_.unsafeEvery;
}

QString SimObservatory::unsafeReason()
{
    if (cfg_.shutterClosed)
        return QStringLiteral("shutter closed");
    if (unsafeAtTime(now()))
        return QStringLiteral("rain");
    return QString();
}

void SimObservatory::idleUntil(double t)
{
    if (cfg_.timeScale != 0)
        return;
    const double n = now();
    double until = std::min(t, nextWeatherChange(n));
    // Nothing runs by itself at time scale 0: a turning dome arrives when the caller idles.
    if (cfg_.dome && !domeStuck_ && !slewing_) {
        const DomeReading d = dome();
        if (d.moving)
            until = std::min(until, n + std::abs(shortestTurn(d.azimuth, d.target)) / cfg_.domeRate);
    }
    if (std::isfinite(until))
        skipTo(until);
}

void SimObservatory::stopTracking()
{
    requireConnected(Device::Telescope);
    const double t = now();
    updateMount(t);
    if (slewing_)
        abortSlew();
    restAt(mountAt(t), t, false);
}

void SimObservatory::park()
{
    requireConnected(Device::Telescope);
    const double t = now();
    updateMount(t);
    if (slewing_)
        abortSlew();
    // The park position: the pole above the horizon for a German equatorial mount, the horizon
    // due south for an alt-azimuth one (reached at once; the simulated park is not timed).
    restAt(equatorial_ ? Axes{0.0, poleDec()} : Axes{180.0, 0.0}, t, false);
    parked_ = true;
}

void SimObservatory::unpark()
{
    requireConnected(Device::Telescope);
    parked_ = false;
}

void SimObservatory::finishExposure()
{
    exposing_ = false;
    if (!exposures_.empty() && exposures_.back().end < 0) {
        exposures_.back().end = expStart_ + expDuration_;
        exposures_.back().unsafeAtEnd = unsafeAtTime(expStart_ + expDuration_) ? QStringLiteral("rain") : QString();
    }
    ++imagesCompleted_;
    updateMount(expStart_ + expDuration_);
    auto img = makeImage();
    active_ = img;
    if (expSettings_.autoSave) {
        const QString path = nextImagePath();
        writeFitsImage(path, *img, cfg_);
        img->path = path;  // only a file that was written is the image's file
    }
}

std::shared_ptr<SimImage> SimObservatory::makeImage()
{
    const CameraSettings& c = expSettings_;
    auto img = std::make_shared<SimImage>();
    img->index = imagesCompleted_;
    img->chipWidth = cfg_.chipWidth;
    img->chipHeight = cfg_.chipHeight;
    img->pixelScale = cfg_.pixelScale;
    img->pixelAspect = cfg_.pixelAspect;
    img->binX = c.binX;
    img->binY = c.binY;
    const int left = c.subframe ? c.subLeft : 0, top = c.subframe ? c.subTop : 0;
    const int right = c.subframe ? c.subRight : cfg_.chipWidth, bottom = c.subframe ? c.subBottom : cfg_.chipHeight;
    img->subLeft = left;
    img->subTop = top;
    img->width = (right - left) / c.binX;
    img->height = (bottom - top) / c.binY;
    img->offX = left;
    img->offY = top;
    img->ax = c.binX;
    img->ay = c.binY;
    img->exposure = expDuration_;
    img->frame = c.frame;
    if (c.filterIndex >= 0 && c.filterIndex < cfg_.filters.size())
        img->filter = cfg_.filters[c.filterIndex];
    img->obsDate = utcAt(expStart_);
    img->slewSerial = expSerial_;

    img->lst = siderealTime(expStart_);
    img->equatorial = equatorial_;
    img->pierWest = equatorial_ && isWestSide({expAxes_.a1, expAxes_.a2});
    img->mountAzAlt = believedDirection(expAxes_);
    {
        const sky::Equatorial e = sky::horizontalToApparent({img->mountAzAlt.az, img->mountAzAlt.alt}, site(),
                                                            img->obsDate, cfg_.refraction);
        img->mountRaDec = {e.ra, e.dec};
    }
    renderImage(*img, c);
    return img;
}

void SimObservatory::renderImage(SimImage& im, const CameraSettings& c)
{
    // Where the camera points during the exposure: a few instants, start to end. The truth is
    // the middle one; the stars are drawn along the path from the first to the last.
    const bool light = c.frame == 1;
    const int samples = expDuration_ > 0 ? 9 : 1;
    std::vector<Solution> path(static_cast<size_t>(samples));
    for (int k = 0; k < samples; ++k) {
        const double t = samples == 1 ? expStart_ : expStart_ + expDuration_ * k / (samples - 1);
        path[static_cast<size_t>(k)] = truePointing(mountAt(t), t);
    }
    const double tMid = expStart_ + expDuration_ / 2.0;
    im.truth = path[static_cast<size_t>(samples / 2)];
    im.trueAltitude = trueDirection(mountAt(tMid)).alt;

    // Photometry: a star of magnitude m gives 10^(-0.4 (m - zero)) electrons a second above
    // the air; the zero point puts the limiting magnitude at five times the noise of one
    // second's sky and read noise in the peak pixel, at the zenith, unbinned.
    const double binArea = static_cast<double>(im.binX) * im.binY;
    const double sigmaX = std::max(0.6, cfg_.seeing / 2.3548 / (im.pixelScale * im.ax));
    const double sigmaY = std::max(0.6, cfg_.seeing / 2.3548 / (im.pixelScale * im.pixelAspect * im.ay));
    const double sigma0 = std::max(0.6, cfg_.seeing / 2.3548 / im.pixelScale);
    const double rn2 = cfg_.readNoise * cfg_.readNoise;
    const double zero = cfg_.limitingMagnitude +
                        2.5 * std::log10(5.0 * std::sqrt(cfg_.skyBackground + rn2) * 2.0 * kPi * sigma0 * sigma0);
    const double t = std::max(im.exposure, 0.0);
    const double skyE = light ? cfg_.skyBackground * binArea * t : 0.0;
    const double noiseFloor = std::sqrt(skyE + rn2);
    const double ext = extinction(im.trueAltitude);
    const double peakNorm = 1.0 / (2.0 * kPi * sigmaX * sigmaY);
    // The faintest star whose peak stands five noise levels above the sky.
    im.limitMagnitude = t > 0 ? zero + 2.5 * std::log10(t * peakNorm / (5.0 * std::max(noiseFloor, 1e-9))) - ext : -100.0;

    std::vector<float> signal(static_cast<size_t>(im.width) * im.height, 0.0f);
    if (light && t > 0 && im.trueAltitude > 0) {
        const double radius = std::hypot(im.chipWidth, im.chipHeight * im.pixelAspect) * im.pixelScale / 7200.0;
        double travel = 0;
        for (const Solution& p : path)
            travel = std::max(travel, separation(p.axis, im.truth.axis));
        // A path longer than a few fields spreads every star too thin to show.
        if (travel < 6.0 * radius) {
            if (!catalogueLoaded_) {
                catalogue_ = catalogueFor(cfg_.catalog);
                catalogueLoaded_ = true;
            }
            const double drawLimit = im.limitMagnitude + 1.0;  // fainter ones peak below twice the noise
            const std::vector<SkyStar> stars =
                skyCone(catalogue_.get(), im.truth.axis.ra * 15.0, im.truth.axis.dec, radius * 1.05 + travel, drawLimit);
            const int reachX = std::min(31, static_cast<int>(std::ceil(4.0 * sigmaX)));
            const int reachY = std::min(31, static_cast<int>(std::ceil(4.0 * sigmaY)));
            // Each instant of the path as a projection of unit vectors onto the image: the axis,
            // east and north there, turned by the north angle.
            struct Projector {
                double a[3], e[3], n[3], c, s;
            };
            std::vector<Projector> proj;
            bool still = true;
            for (const Solution& p : path) {
                const double al = p.axis.ra * 15.0 * kDeg, de = p.axis.dec * kDeg;
                proj.push_back({{std::cos(de) * std::cos(al), std::cos(de) * std::sin(al), std::sin(de)},
                                {-std::sin(al), std::cos(al), 0.0},
                                {-std::sin(de) * std::cos(al), -std::sin(de) * std::sin(al), std::cos(de)},
                                std::cos(p.northAngle * kDeg), std::sin(p.northAngle * kDeg)});
                still = still && separation(p.axis, path.front().axis) * 3600.0 < 0.01 * im.scale() &&
                        std::abs(std::remainder(p.northAngle - path.front().northAngle, 360.0)) < 1e-5;
            }
            if (still)
                proj.resize(1);  // nothing moves: one instant draws every star
            const double kx = 3600.0 / kDeg / (im.pixelScale * im.ax), ky = 3600.0 / kDeg / (im.pixelScale * im.pixelAspect * im.ay);
            const double ox = (im.chipWidth / 2.0 - im.offX) / im.ax, oy = (im.chipHeight / 2.0 - im.offY) / im.ay;
            std::vector<double> xs(proj.size()), ys(proj.size());
            for (const SkyStar& st : stars) {
                const double al = st.ra * kDeg, de = st.dec * kDeg;
                const double v[3] = {std::cos(de) * std::cos(al), std::cos(de) * std::sin(al), std::sin(de)};
                bool seen = true;
                double length = 0;
                for (size_t k = 0; k < proj.size() && seen; ++k) {
                    const Projector& q = proj[k];
                    const double den = v[0] * q.a[0] + v[1] * q.a[1] + v[2] * q.a[2];
                    seen = den > 1e-6;
                    const double xi = (v[0] * q.e[0] + v[1] * q.e[1] + v[2] * q.e[2]) / den;
                    const double eta = (v[0] * q.n[0] + v[1] * q.n[1] + v[2] * q.n[2]) / den;
                    xs[k] = (-q.c * xi + q.s * eta) * kx + ox;
                    ys[k] = (q.s * xi + q.c * eta) * ky + oy;
                    if (k > 0)
                        length += std::hypot(xs[k] - xs[k - 1], ys[k] - ys[k - 1]);
                }
                if (!seen)
                    continue;
                const double margin = 4.0 * std::max(sigmaX, sigmaY);
                double minX = xs[0], maxX = xs[0], minY = ys[0], maxY = ys[0];
                for (size_t k = 1; k < proj.size(); ++k) {
                    minX = std::min(minX, xs[k]);
                    maxX = std::max(maxX, xs[k]);
                    minY = std::min(minY, ys[k]);
                    maxY = std::max(maxY, ys[k]);
                }
                if (maxX < -margin || minX > im.width + margin || maxY < -margin || minY > im.height + margin)
                    continue;
                const double flux = t * std::pow(10.0, -0.4 * (st.mag + ext - zero));
                // A trail lowers the peak: the light spreads along its length.
                const double spread = std::min(1.0, std::sqrt(2.0 * kPi) * std::min(sigmaX, sigmaY) / std::max(length, 1e-9));
                const double peak = flux * peakNorm * (length > 0.5 ? spread : 1.0);
                const size_t mid = proj.size() / 2;
                if (peak >= 5.0 * noiseFloor && xs[mid] >= 0 && xs[mid] < im.width && ys[mid] >= 0 && ys[mid] < im.height &&
                    im.stars.size() < static_cast<size_t>(kMaxStars))
                    im.stars.push_back({xs[mid], ys[mid], st.mag});
                // Points along the path, half a sigma apart.
                const int steps = length > 0.5 ? std::min(4000, static_cast<int>(std::ceil(length / (0.5 * std::min(sigmaX, sigmaY))))) : 1;
                const double share = flux / steps;
                double segLen = 0;
                size_t seg = 0;
                std::vector<double> cum(proj.size(), 0.0);
                for (size_t k = 1; k < proj.size(); ++k)
                    cum[k] = cum[k - 1] + std::hypot(xs[k] - xs[k - 1], ys[k] - ys[k - 1]);
                for (int i = 0; i < steps; ++i) {
                    double px = xs[mid], py = ys[mid];
                    if (steps > 1) {
                        const double at = length * (i + 0.5) / steps;
                        while (seg + 2 < proj.size() && cum[seg + 1] < at)
                            ++seg;
                        segLen = cum[seg + 1] - cum[seg];
                        const double f = segLen > 0 ? (at - cum[seg]) / segLen : 0.0;
                        px = xs[seg] + f * (xs[seg + 1] - xs[seg]);
                        py = ys[seg] + f * (ys[seg + 1] - ys[seg]);
                    }
                    const int cx = static_cast<int>(std::floor(px)), cy = static_cast<int>(std::floor(py));
                    const double a = share * peakNorm;
                    // The Gaussian separates: one row of x factors, one of y factors.
                    const int x0 = std::max(0, cx - reachX), x1 = std::min(im.width - 1, cx + reachX);
                    const int y0 = std::max(0, cy - reachY), y1 = std::min(im.height - 1, cy + reachY);
                    if (x0 > x1 || y0 > y1)
                        continue;
                    double gx[64];
                    for (int x = x0; x <= x1 && x - x0 < 64; ++x) {
                        const double dx = x + 0.5 - px;
                        gx[x - x0] = gauss(dx * dx / (2 * sigmaX * sigmaX));
                    }
                    for (int y = y0; y <= y1; ++y) {
                        const double dy = y + 0.5 - py;
                        const double gy = a * gauss(dy * dy / (2 * sigmaY * sigmaY));
                        float* row = signal.data() + static_cast<size_t>(y) * im.width;
                        for (int x = x0; x <= x1 && x - x0 < 64; ++x)
                            row[x] += static_cast<float>(gy * gx[x - x0]);
                    }
                }
            }
        }
    }

    // Pixels: bias, sky and star light with their shot noise, read noise; flats are evenly lit.
    const double bias = 1000.0;
    const double level = c.frame == 4 ? 20000.0 : skyE;
    Random noise(cfg_.seed, static_cast<std::uint64_t>(im.index), kNoise);
    im.pixels.resize(signal.size());
    const double flatSigma = std::sqrt(level + rn2);
    for (size_t i = 0; i < signal.size(); ++i) {
        const std::uint64_t r = noise.next();
        // A sum of four uniform numbers: close enough to a normal one, and quick.
        const double u = (static_cast<double>(r & 0xFFFF) + static_cast<double>((r >> 16) & 0xFFFF) +
                          static_cast<double>((r >> 32) & 0xFFFF) + static_cast<double>(r >> 48)) /
                             65536.0 -
                         2.0;
        const double s = signal[i];
        const double sd = s > 0 ? std::sqrt(level + s + rn2) : flatSigma;
        const double v = bias + level + s + u * 1.7320508 * sd;
        im.pixels[i] = static_cast<std::uint16_t>(std::clamp(v + 0.5, 0.0, 65535.0));
    }
}

QString SimObservatory::nextImagePath()
{
    if (!QDir().mkpath(imageFolder_))
        raise(code::FileError, QStringLiteral("Path not found: cannot create the image folder %1.").arg(imageFolder_));
    // The prefix names a file in the image folder and nothing else.
    QString prefix = expSettings_.prefix;
    prefix.replace(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|]")), QStringLiteral("_"));
    if (prefix.isEmpty())
        prefix = QStringLiteral("Image");
    // Number after the highest one in the folder, so that no earlier image is overwritten.
    const QRegularExpression re(QStringLiteral("^") + QRegularExpression::escape(prefix) +
                                    QStringLiteral("\\.(\\d+)\\.FIT$"),
                                QRegularExpression::CaseInsensitiveOption);
    qint64 highest = 0;
    const QStringList names = QDir(imageFolder_).entryList(QDir::Files);
    for (const QString& name : names) {
        const auto m = re.match(name);
        if (m.hasMatch())
            highest = std::max(highest, m.captured(1).toLongLong());
    }
    const QString name = QStringLiteral("%1.%2.FIT").arg(prefix).arg(highest + 1, 5, 10, QChar(u'0'));
    return QDir::toNativeSeparators(QDir(imageFolder_).filePath(name));
}

// ---------------------------------------------------------------- images

std::shared_ptr<SimImage> SimObservatory::activeImage()
{
    updateCamera(now());
    if (!active_)
        raise(code::NoImage, QStringLiteral("There is no active image."));
    return active_;
}

void SimObservatory::solve(SimImage& img, double scaleSet, bool scaleWasSet)
{
    ++solveCount_;
    const auto fail = [](const QString& why) {
        raise(code::NoSolution, QStringLiteral("No astrometric solution found: %1.").arg(why));
    };
    if (cfg_.solveFailEvery > 0 && solveCount_ % cfg_.solveFailEvery == 0)
        fail(QStringLiteral("no match with the catalogue"));
    const double scale = img.scale();
    if (!scaleWasSet)
        scaleSet = scale;  // the scale of the file itself
    if (!(scaleSet > 0) || std::abs(scaleSet / scale - 1.0) * 100.0 > cfg_.scaleTolerance)
        fail(QStringLiteral("image scale %1 does not match the image (%2 arcseconds per pixel)")
                 .arg(num::text(scaleSet), num::text(num::roundHalfEven(scale, 3))));
    if (cfg_.solver != SimConfig::Solver::Truth) {
        solveWithAstrometry(img, scaleSet);
    } else {
        if (static_cast<int>(img.stars.size()) < cfg_.minSolveStars)
            fail(QStringLiteral("%1 stars found, %2 needed").arg(img.stars.size()).arg(cfg_.minSolveStars));
        solveWithTruth(img);
    }
    if (!img.path.isEmpty())
        writeFitsSolution(img.path, img, cfg_);
    solvedSerial_ = img.slewSerial;
    solvedSinceSlew_ = img.slewSerial == slewSerial_;
    solvedCentre_ = img.solvedSkyAt(img.width / 2.0, img.height / 2.0);
}

void SimObservatory::solveWithTruth(SimImage& img)
{
    // The solver's own small errors: half an arcsecond in position, a hundredth of a degree.
    Random r(cfg_.seed, static_cast<std::uint64_t>(img.index) * 7919u + static_cast<std::uint64_t>(solveCount_), kSolve);
    Solution s;
    s.axis = fromTangentPlane(img.truth.axis, 0.5 * r.normal() / 3600.0, 0.5 * r.normal() / 3600.0);
    s.northAngle = normalizeDegrees(img.truth.northAngle + 0.01 * r.normal());
    img.solution = s;
    img.solverWcs.reset();
    img.solverStars = -1;
    img.solvedStars = img.stars;
    img.solved = true;
}

void SimObservatory::solveWithAstrometry(SimImage& img, double scaleSet)
{
    // astrometry.net reads the image from its file; an image never saved is written to a
    // temporary one first.
    QTemporaryDir tmp;
    QString file = img.path;
    if (file.isEmpty()) {
        if (!tmp.isValid())
            raise(code::FileError, QStringLiteral("Cannot make a temporary folder for the solver."));
        file = tmp.filePath(QStringLiteral("image.fits"));
        writeFitsImage(file, img, cfg_);
    } else if (img.resized) {
        writeFitsImage(file, img, cfg_);  // the file as the image is now
    }
    solver::SolveOptions o;
    o.configFile = cfg_.solverConfig;
    o.scaleArcsecPerPixel = scaleSet;
    o.scaleTolerance = std::max(cfg_.scaleTolerance, 1.0);
    o.cpuLimit = cfg_.solverCpuLimit;
    // The position hint: where the mount believed it pointed, as a catalogue place.
    const sky::Equatorial hint = sky::apparentToIcrs({img.mountRaDec.ra, img.mountRaDec.dec}, img.obsDate);
    o.position = solver::SkyPosition{hint.ra * 15.0, hint.dec};
    o.radiusDeg = 2.0;
    solver::SolveResult r;
#if defined(STARLOOM_HAVE_LOCAL_SOLVER)
    if (cfg_.solver == SimConfig::Solver::Astrometry) {
        if (!localSolver_)
            localSolver_ = std::make_shared<solver::LocalSolver>(cfg_.solverConfig);
        // The window stays live during the solve, and Stop ends the wait.
        r = localSolver_->solve(file, o, waitHooks_.yield, waitHooks_.stopped);
    } else
#endif
        r = solver::solveImage(file, o);
    if (!r.solved || !r.wcs)
        raise(code::NoSolution, QStringLiteral("No astrometric solution found: %1.").arg(r.message));
    auto wcs = std::make_shared<solver::Wcs>(*r.wcs);
    img.solverWcs = wcs;
    img.solverStars = static_cast<int>(r.sources.size());
    img.solvedStars.clear();
    for (const solver::Source& src : r.sources)
        img.solvedStars.push_back({src.x - 0.5, src.y - 0.5, src.flux > 0 ? 25.0 - 2.5 * std::log10(src.flux) : 25.0});
    // The optical axis meets the chip at its centre.
    const double ax = (img.chipWidth / 2.0 - img.offX) / img.ax, ay = (img.chipHeight / 2.0 - img.offY) / img.ay;
    const solver::SkyPosition c = wcs->pixelToSky(ax + 0.5, ay + 0.5);
    img.solution.axis = {normalizeHours(c.raDeg / 15.0), c.decDeg};
    img.solution.northAngle = wcs->northAngle();
    img.solved = true;
}

void SimObservatory::resize(SimImage& img, int width, int height)
{
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide)
        raise(code::BadArgument, QStringLiteral("Invalid image size %1 x %2.").arg(width).arg(height));
    const double fx = static_cast<double>(img.width) / width, fy = static_cast<double>(img.height) / height;
    std::vector<std::uint16_t> out(static_cast<size_t>(width) * height);
    const auto at = [&](int x, int y) {
        x = std::clamp(x, 0, img.width - 1);
        y = std::clamp(y, 0, img.height - 1);
        return static_cast<double>(img.pixels[static_cast<size_t>(y) * img.width + x]);
    };
    for (int y = 0; y < height; ++y) {
        const double sy = (y + 0.5) * fy - 0.5;
        const int y0 = static_cast<int>(std::floor(sy));
        const double wy = sy - y0;
        for (int x = 0; x < width; ++x) {
            const double sx = (x + 0.5) * fx - 0.5;
            const int x0 = static_cast<int>(std::floor(sx));
            const double wx = sx - x0;
            const double v = (at(x0, y0) * (1 - wx) + at(x0 + 1, y0) * wx) * (1 - wy) +
                             (at(x0, y0 + 1) * (1 - wx) + at(x0 + 1, y0 + 1) * wx) * wy;
            out[static_cast<size_t>(y) * width + x] = static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
        }
    }
    for (Star& s : img.stars) {
        s.x /= fx;
        s.y /= fy;
    }
    img.pixels = std::move(out);
    img.width = width;
    img.height = height;
    img.ax *= fx;
    img.ay *= fy;
    img.solved = false;  // a resampled image needs a new solution
    img.solverWcs.reset();
    img.resized = true;
}

void SimObservatory::save(SimImage& img)
{
    if (img.path.isEmpty())
        raise(code::FileError, QStringLiteral("The image has no file name."));
    writeFitsImage(img.path, img, cfg_);
}

// ---------------------------------------------------------------- planetarium

void SimObservatory::autoMap()
{
    requireConnected(Device::Planetarium);
    requireConnected(Device::Telescope);
    if (!solvedSinceSlew_ || solvedSerial_ != slewSerial_)
        raise(code::NothingSolved, QStringLiteral("No image has been solved since the last slew."));
    ++autoMapCount_;
    if (cfg_.autoMapFailEvery > 0 && autoMapCount_ % cfg_.autoMapFailEvery == 0)
        raise(code::AutoMapFailed, QStringLiteral("The position could not be added to the pointing model."));
    const double t = now();
    updateMount(t);
    MapRecord rec;
    rec.mountAzAlt = believedDirection(mountAt(t));
    rec.utc = utcAt(t);
    const sky::Equatorial m = sky::horizontalToApparent({rec.mountAzAlt.az, rec.mountAzAlt.alt}, site(), rec.utc, cfg_.refraction);
    rec.mountRaDec = {m.ra, m.dec};
    rec.solvedCentre = solvedCentre_;
    // The planetarium works in the apparent place of date, as the mount does.
    const sky::Equatorial a = sky::icrsToApparent({solvedCentre_.ra, solvedCentre_.dec}, rec.utc);
    rec.solvedApparent = {a.ra, a.dec};
    model_.push_back(rec);
}

} // namespace sl::automation::sim
