#include "automation/sim/simfactory.h"

#include <QString>
#include <algorithm>
#include <cmath>

#include "core/error.h"

namespace sl::automation::sim {

namespace {

// Class names compare as the system registry compares them: without regard to case.
bool sameClass(const std::string& a, const char* b)
{
    return QString::fromStdString(a).compare(QString::fromLatin1(b), Qt::CaseInsensitive) == 0;
}

[[noreturn]] void cannotCreate() { throw err::make(err::CantCreateObject); }

using Obs = std::shared_ptr<SimObservatory>;

class SimPlanetarium final : public Planetarium {
public:
    explicit SimPlanetarium(Obs o) : o_(std::move(o)) {}
    void Connect() override { o_->connect(Device::Planetarium); }
    void Disconnect() override { o_->disconnect(Device::Planetarium); }
    void AutoMap() override { o_->autoMap(); }

private:
    Obs o_;
};

class SimTelescope final : public Telescope {
public:
    explicit SimTelescope(Obs o) : o_(std::move(o)) {}
    void Connect() override { o_->connect(Device::Telescope); }
    void Disconnect() override { o_->disconnect(Device::Telescope); }
    void put_Asynchronous(std::int32_t value) override { o_->setAsynchronousSlews(value != 0); }
    void GetAzAlt() override
    {
        const AzAlt p = o_->mountAzAlt();
        az_ = p.az;
        alt_ = p.alt;
    }
    double get_dAz() override { return az_; }
    double get_dAlt() override { return alt_; }
    void SlewToAzAlt(double az, double alt, const std::string&) override { o_->slewTo(az, alt); }
    std::int32_t IsSlewComplete() override { return o_->isSlewComplete() ? 1 : 0; }
    void Abort() override { o_->abortSlew(); }
    std::int32_t GetLastSlewError() override { return o_->lastSlewError(); }
    void GetRaDec() override
    {
        const RaDec q = o_->mountRaDec();
        ra_ = q.ra;
        dec_ = q.dec;
    }
    double get_dRA() override { return ra_; }
    double get_dDec() override { return dec_; }
    std::string pierSide() override
    {
        if (o_->config().mount != SimConfig::Mount::Equatorial)
            return {};
        return o_->pierWest() ? "West" : "East";
    }
    std::string mountType() override
    {
        return o_->config().mount == SimConfig::Mount::Equatorial ? "equatorial" : "altaz";
    }

private:
    Obs o_;
    double az_ = 0, alt_ = 0, ra_ = 0, dec_ = 0;
};

class SimCamera final : public Camera {
public:
    explicit SimCamera(Obs o) : o_(std::move(o)) {}
    void Connect() override { o_->connect(Device::Camera); }
    void put_lAsynchronous(std::int32_t v) override { cam().async = v != 0; }
    void put_Frame(std::int32_t v) override
    {
        if (v < 1 || v > 4)
            throw Error(code::BadArgument, "Invalid frame type " + std::to_string(v) + ".");
        cam().frame = v;
    }
    void put_Series(std::int32_t v) override { cam().series = v; }
    void put_AutoSaveOn(std::int32_t v) override { cam().autoSave = v != 0; }
    void put_AutoSavePrefix(const std::string& prefix) override { cam().prefix = QString::fromStdString(prefix); }
    void put_ImageReduction(std::int32_t v) override { cam().reduction = v != 0; }
    void put_FilterIndexZeroBased(std::int32_t index) override
    {
        o_->cameraCall();
        o_->setFilterIndex(index);
    }
    std::int32_t get_lNumberFilters() override
    {
        o_->cameraCall();
        return static_cast<std::int32_t>(o_->config().filters.size());
    }
    std::string szFilterName(std::int32_t index) override
    {
        o_->cameraCall();
        const QStringList& f = o_->config().filters;
        if (index < 0 || index >= f.size())
            throw Error(code::BadArgument, "Invalid filter index " + std::to_string(index) + ".");
        return f[index].toStdString();
    }
    void put_Subframe(bool on) override { cam().subframe = on; }
    std::int32_t get_BinX() override { return cam().binX; }
    void put_BinX(std::int32_t bin) override { o_->setBin(cam().binX, bin); }
    std::int32_t get_BinY() override { return cam().binY; }
    void put_BinY(std::int32_t bin) override { o_->setBin(cam().binY, bin); }
    std::int32_t get_WidthInPixels() override { return o_->config().chipWidth / cam().binX; }
    std::int32_t get_HeightInPixels() override { return o_->config().chipHeight / cam().binY; }
    // The rectangle is kept in unbinned pixels; it is read and written at the present binning.
    // Values far off the chip are kept far off (and refused by takeImage), never wrapped.
    std::int32_t get_SubframeLeft() override { return cam().subLeft / cam().binX; }
    void put_SubframeLeft(std::int32_t v) override { cam().subLeft = unbinned(v, cam().binX); }
    std::int32_t get_SubframeTop() override { return cam().subTop / cam().binY; }
    void put_SubframeTop(std::int32_t v) override { cam().subTop = unbinned(v, cam().binY); }
    void put_SubframeRight(std::int32_t v) override { cam().subRight = unbinned(v, cam().binX); }
    void put_SubframeBottom(std::int32_t v) override { cam().subBottom = unbinned(v, cam().binY); }
    void put_ExposureTime(double seconds) override
    {
        o_->cameraCall();
        if (!std::isfinite(seconds) || seconds < 0 || seconds > 86400)
            throw Error(code::BadArgument, "Invalid exposure time.");
        o_->camera().exposureTime = seconds;
    }
    void takeImage() override { o_->takeImage(); }
    std::int32_t get_IsExposureComplete() override { return o_->isExposureComplete() ? 1 : 0; }
    std::string get_ExposureStatus() override { return o_->exposureStatus().toStdString(); }
    void Abort() override { o_->abortExposure(); }

private:
    static int unbinned(std::int32_t v, int bin) { return std::clamp(v, -1000000, 1000000) * bin; }
    // Every camera call passes the camera's fault check first.
    SimObservatory::CameraSettings& cam()
    {
        o_->cameraCall();
        return o_->camera();
    }
    Obs o_;
};

class SimImageObject final : public Image {
public:
    explicit SimImageObject(Obs o) : o_(std::move(o)) {}
    void AttachToActive() override { img_ = o_->activeImage(); }
    void AttachToActiveImager() override { img_ = o_->activeImage(); }
    std::string get_Path() override { return image().path.toStdString(); }
    void put_ScaleInArcsecondsPerPixel(double scale) override
    {
        scale_ = scale;
        scaleSet_ = true;
    }
    void InsertWCS(bool) override { o_->solve(image(), scale_, scaleSet_); }
    double get_NorthAngle() override { return solved().solution.northAngle; }
    std::vector<double> XYToRADec(double x, double y) override
    {
        const SimImage& img = solved();
        const RaDec q = img.solvedSkyAt(x, y);
        return {q.ra, q.dec};
    }
    Array2D WCSArray(std::int32_t which) override
    {
        const SimImage& img = solved();
        if (which != 0)
            throw Error(code::BadArgument, "Invalid WCS array index " + std::to_string(which) + ".");
        Array2D a;
        a.entries.reserve(img.solvedStars.size());
        // One entry per solution star: x, y, right ascension (hours), declination, magnitude.
        for (const Star& s : img.solvedStars) {
            const RaDec q = img.solvedSkyAt(s.x, s.y);
            a.entries.push_back({s.x, s.y, q.ra, q.dec, s.mag});
        }
        return a;
    }
    void Resize(std::int32_t width, std::int32_t height) override { o_->resize(image(), width, height); }
    void Save() override { o_->save(image()); }

private:
    SimImage& image()
    {
        if (!img_)
            throw Error(code::NoImage, "No image is attached.");
        return *img_;
    }
    const SimImage& solved()
    {
        const SimImage& img = image();
        if (!img.solved)
            throw Error(code::NoWcs, "The image has no astrometric solution.");
        return img;
    }
    Obs o_;
    std::shared_ptr<SimImage> img_;
    double scale_ = 0;
    bool scaleSet_ = false;
};

// The dome and the weather of the simulated observatory.
class SimConditions final : public Conditions {
public:
    explicit SimConditions(Obs o) : o_(std::move(o)) {}
    void Connect() override { o_->conditionsStart(); }
    void Disconnect() override {}
    DomeState dome() override
    {
        DomeState d;
        d.present = o_->config().dome;
        if (d.present) {
            const SimObservatory::DomeReading r = o_->dome();
            d.azimuth = r.azimuth;
            d.target = r.target;
            d.moving = r.moving;
        }
        return d;
    }
    void followMount() override { o_->domeFollow(); }
    std::string unsafeReason() override { return o_->unsafeReason().toStdString(); }
    double seconds() override { return o_->now(); }
    void idleUntil(double t) override { o_->idleUntil(t); }
    void stopTracking() override { o_->stopTracking(); }
    void park() override { o_->park(); }
    void unpark() override { o_->unpark(); }

private:
    Obs o_;
};

} // namespace

std::shared_ptr<Conditions> SimFactory::createConditions()
{
    if (!obs_->config().hasConditions())
        return nullptr;
    return std::make_shared<SimConditions>(obs_);
}

SimFactory::SimFactory(SimConfig cfg, std::shared_ptr<SimClock> clock)
    : obs_(std::make_shared<SimObservatory>(std::move(cfg), std::move(clock)))
{
}

std::shared_ptr<Planetarium> SimFactory::createPlanetarium(const std::string& className)
{
    if (!sameClass(className, kTheSky5) && !sameClass(className, kTheSky6))
        cannotCreate();
    obs_->create(Device::Planetarium);
    return std::make_shared<SimPlanetarium>(obs_);
}

std::shared_ptr<Telescope> SimFactory::createTelescope(const std::string& className)
{
    if (!sameClass(className, kTele5) && !sameClass(className, kTele6))
        cannotCreate();
    obs_->create(Device::Telescope);
    return std::make_shared<SimTelescope>(obs_);
}

std::shared_ptr<Camera> SimFactory::createCamera(const std::string& className)
{
    if (!sameClass(className, kCamera))
        cannotCreate();
    obs_->create(Device::Camera);
    return std::make_shared<SimCamera>(obs_);
}

std::shared_ptr<Image> SimFactory::createImage(const std::string& className)
{
    if (!sameClass(className, kImage))
        cannotCreate();
    obs_->create(Device::Image);
    return std::make_shared<SimImageObject>(obs_);
}

} // namespace sl::automation::sim
