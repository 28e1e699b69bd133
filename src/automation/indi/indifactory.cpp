/*
 * Adapts the abstract automation objects to one Session. Each adapter shares ownership of the
 * session, forwards its calls to the mount, camera, image or conditions part, and converts between
 * Qt and standard strings. The factory holds the session weakly, so objects created while others
 * are alive join the same one. A create function checks the class name first and may already talk
 * to the equipment; failures come out as thrown errors.
 */
#include "automation/indi/indifactory.h"

#include <QString>
#include <cmath>

#include "automation/indi/indisession.h"
#include "core/error.h"

namespace sl::automation::indi {

namespace {

// Class names match without regard to case; b must be Latin-1.
bool sameClass(const std::string& a, const char* b)
{
    return QString::fromStdString(a).compare(QString::fromLatin1(b), Qt::CaseInsensitive) == 0;
}

[[noreturn]] void cannotCreate() { throw err::make(err::CantCreateObject); }

using S = std::shared_ptr<Session>;

// Reaches the mount and syncs it on the last solution. Disconnect does nothing because the
// connection belongs to the session, which other objects may still be using.
class IndiPlanetarium final : public Planetarium {
public:
    explicit IndiPlanetarium(S s) : s_(std::move(s)) {}
    void Connect() override { s_->mount().connect(); }
    void Disconnect() override {}
    void AutoMap() override { s_->mount().syncOnLastSolution(); }

private:
    S s_;
};

// GetAzAlt and GetRaDec take one reading and store both coordinates, so the getters that follow
// return a pair from the same moment. Until the first reading they return 0.
class IndiTelescope final : public Telescope {
public:
    explicit IndiTelescope(S s) : s_(std::move(s)) {}
    void Connect() override { mount().connect(); }
    void Disconnect() override { mount().disconnect(); }
    void put_Asynchronous(std::int32_t) override {}  // slews are always watched by polling
    void GetAzAlt() override
    {
        const sky::Horizontal h = mount().azAlt();
        az_ = h.az;
        alt_ = h.alt;
    }
    double get_dAz() override { return az_; }
    double get_dAlt() override { return alt_; }
    void SlewToAzAlt(double az, double alt, const std::string&) override { mount().slewToAzAlt(az, alt); }
    std::int32_t IsSlewComplete() override { return mount().isSlewComplete() ? 1 : 0; }
    void Abort() override { mount().abortSlew(); }
    std::int32_t GetLastSlewError() override { return mount().lastSlewError(); }
    void GetRaDec() override
    {
        const sky::Equatorial e = mount().raDec();
        ra_ = e.ra;
        dec_ = e.dec;
    }
    double get_dRA() override { return ra_; }
    double get_dDec() override { return dec_; }
    std::string pierSide() override { return mount().self().pierSide.toStdString(); }
    std::string mountType() override { return mount().self().type.toStdString(); }

private:
    MountPart& mount() { return s_->mount(); }
    S s_;
    double az_ = 0, alt_ = 0, ra_ = 0, dec_ = 0;
};

// Most setters write into the camera part's Settings, which live in the session and not in this
// object. Two camera objects of one session therefore see the same frame type, binning and
// subframe.
class IndiCamera final : public Camera {
public:
    explicit IndiCamera(S s) : s_(std::move(s)) {}
    void Connect() override { s_->camera().connect(); }
    void put_lAsynchronous(std::int32_t) override {}  // exposures are always watched by polling
    void put_Frame(std::int32_t value) override { cam().frameType = value; }
    void put_Series(std::int32_t) override {}
    void put_AutoSaveOn(std::int32_t) override {}  // every image is saved
    void put_AutoSavePrefix(const std::string& prefix) override { cam().prefix = QString::fromStdString(prefix); }
    void put_ImageReduction(std::int32_t value) override { cam().reduction = value != 0; }
    void put_FilterIndexZeroBased(std::int32_t index) override { s_->camera().selectFilter(index); }
    std::int32_t get_lNumberFilters() override { return s_->camera().filterCount(); }
    std::string szFilterName(std::int32_t index) override { return s_->camera().filterName(index).toStdString(); }
    void put_Subframe(bool on) override { cam().subframe = on; }
    std::int32_t get_BinX() override { return cam().binX; }
    void put_BinX(std::int32_t bin) override { cam().binX = checkedBin(bin); }
    std::int32_t get_BinY() override { return cam().binY; }
    void put_BinY(std::int32_t bin) override { cam().binY = checkedBin(bin); }
    // Size in binned pixels, rounded down: a chip 1001 pixels wide gives 500 at binning 2.
    std::int32_t get_WidthInPixels() override { return s_->camera().chipWidth() / cam().binX; }
    std::int32_t get_HeightInPixels() override { return s_->camera().chipHeight() / cam().binY; }
    // The rectangle is kept in unbinned pixels; it is read and written at the present binning.
    std::int32_t get_SubframeLeft() override { return cam().left / cam().binX; }
    // Uses the binning in force at this call, so the binning has to be set before the rectangle.
    // At binning 2 a left edge of 100 is kept as 200; if the binning then goes to 4, it reads back
    // as 50.
    void put_SubframeLeft(std::int32_t v) override { cam().left = unbinned(v, cam().binX); }
    std::int32_t get_SubframeTop() override { return cam().top / cam().binY; }
    void put_SubframeTop(std::int32_t v) override { cam().top = unbinned(v, cam().binY); }
    void put_SubframeRight(std::int32_t v) override { cam().right = unbinned(v, cam().binX); }
    void put_SubframeBottom(std::int32_t v) override { cam().bottom = unbinned(v, cam().binY); }
    void put_ExposureTime(double seconds) override
    {
        // The finite test is needed for NaN, which would pass both comparisons. The upper limit is
        // one day.
        if (!std::isfinite(seconds) || seconds < 0 || seconds > 86400)
            throw Error(code::BadArgument, "Invalid exposure time.");
        cam().exposure = seconds;
    }
    void takeImage() override { s_->camera().takeImage(); }
    std::int32_t get_IsExposureComplete() override { return s_->camera().isExposureComplete() ? 1 : 0; }
    std::string get_ExposureStatus() override { return s_->camera().exposureStatus().toStdString(); }
    void Abort() override { s_->camera().abortExposure(); }

private:
    CameraPart::Settings& cam() { return s_->camera().settings(); }
    // Clamped before multiplying, so the product cannot overflow an int: at the largest binning
    // accepted, 1000000 * 64 is 64000000.
    static int unbinned(std::int32_t v, int bin) { return std::clamp(v, -1000000, 1000000) * bin; }
    // The binning is a divisor in the size and subframe getters, so zero must not get into the
    // settings.
    static int checkedBin(std::int32_t bin)
    {
        if (bin < 1 || bin > 64)
            throw Error(code::BadArgument, "Invalid binning " + std::to_string(bin) + ".");
        return bin;
    }
    S s_;
};

// Works on the image record it was last attached to and shares ownership of it. The accessors
// image() and solved() check the preconditions, so a call made too early throws an error instead
// of reading through a null pointer.
class IndiImage final : public Image {
public:
    explicit IndiImage(S s) : s_(std::move(s)) {}
    void AttachToActive() override { img_ = s_->camera().activeImage(); }
    void AttachToActiveImager() override { img_ = s_->camera().activeImage(); }
    std::string get_Path() override { return image().path.toStdString(); }
    // A scale that is not finite becomes 0, the same value as when none was given. It is used at
    // the next InsertWCS, so it has to be set before that call.
    void put_ScaleInArcsecondsPerPixel(double scale) override { scale_ = std::isfinite(scale) ? scale : 0; }
    void InsertWCS(bool) override { s_->images().solve(image(), scale_); }
    double get_NorthAngle() override { return solved().wcs->northAngle(); }
    std::vector<double> XYToRADec(double x, double y) override
    {
        const sky::Equatorial e = solved().skyAt(x, y);
        return {e.ra, e.dec};
    }
    Array2D WCSArray(std::int32_t which) override
    {
        // The solution is checked before the index, so an unsolved image reports NoWcs whatever
        // index was asked for.
        const ImageRecord& img = solved();
        if (which != 0)
            throw Error(code::BadArgument, "Invalid WCS array index " + std::to_string(which) + ".");
        Array2D a;
        a.entries.reserve(img.sources.size());
        // One entry per source found: x, y, right ascension (hours), declination, instrumental magnitude.
        for (const solver::Source& s : img.sources) {
            // The shifted position is both listed and converted to the sky, so the two halves of
            // an entry agree: a source at 100.5 is listed at 100.
            const double x = s.x - 0.5, y = s.y - 0.5;
            const sky::Equatorial e = img.skyAt(x, y);
            // A flux of 100 gives magnitude -5. Zero or negative flux has no logarithm and is
            // listed as 0.
            a.entries.push_back({x, y, e.ra, e.dec, s.flux > 0 ? -2.5 * std::log10(s.flux) : 0.0});
        }
        return a;
    }
    void Resize(std::int32_t width, std::int32_t height) override { s_->images().resize(image(), width, height); }
    // The call to image() remains so that saving with nothing attached still throws NoImage.
    void Save() override { image(); }  // every change is written to the file at once

private:
    ImageRecord& image()
    {
        if (!img_)
            throw Error(code::NoImage, "No image is attached.");
        return *img_;
    }
    // For calls that need a solution: throws NoImage when nothing is attached and NoWcs before a
    // solve or after a resize, which drops the solution.
    const ImageRecord& solved()
    {
        const ImageRecord& img = image();
        if (!img.wcs)
            throw Error(code::NoWcs, "The image has no astrometric solution.");
        return img;
    }
    S s_;
    std::shared_ptr<ImageRecord> img_;
    double scale_ = 0;
};

// Passes dome and weather questions to the conditions part, but tracking and parking to the mount
// part of the same session.
class IndiConditions final : public Conditions {
public:
    explicit IndiConditions(S s) : s_(std::move(s)) {}
    void Connect() override { s_->conditions().connect(); }
    void Disconnect() override {}
    DomeState dome() override
    {
        const ConditionsPart::DomeReading r = s_->conditions().domeState();
        DomeState d;
        d.present = r.present;
        d.moving = r.moving;
        d.azimuth = r.azimuth;
        d.target = r.target;
        return d;
    }
    void followMount() override { s_->conditions().followMount(); }
    std::string unsafeReason() override { return s_->conditions().unsafeReason().toStdString(); }
    double seconds() override { return s_->conditions().seconds(); }
    void idleUntil(double) override {}
    // The mount is stopped, parked and unparked whatever the dome and the weather station do.
    void stopTracking() override { s_->mount().stopTracking(); }
    void park() override { s_->mount().park(); }
    void unpark() override { s_->mount().unpark(); }

private:
    S s_;
};

} // namespace

// Returns null when the settings name neither a dome nor a weather station; the test comes first
// so that no session is made for nothing.
std::shared_ptr<Conditions> IndiFactory::createConditions()
{
    if (cfg_.dome.isEmpty() && cfg_.weather.isEmpty())
        return nullptr;
    return std::make_shared<IndiConditions>(session());
}

IndiFactory::IndiFactory(IndiConfig cfg, SessionWiring wiring) : cfg_(std::move(cfg)), wiring_(std::move(wiring))
{
    // The sessions get the same WaitHooks object that setWaitHooks() writes into, so hooks set
    // after a session was made still reach it. With hooks from the wiring, setWaitHooks() changes
    // an object the sessions do not use.
    if (!wiring_.hooks)
        wiring_.hooks = hooks_;
}

std::shared_ptr<Session> IndiFactory::session()
{
    // The caller must hold the returned pointer: session_ is weak, and with no other owner the
    // session would end at once.
    auto s = session_.lock();
    // A session that has failed for good (the server away longer than ReconnectFor) serves no
    // new object: the objects of a later run get a session of their own.
    if (!s || !s->runEnding().isEmpty()) {
        s = std::make_shared<Session>(cfg_, wiring_);
        // Objects of the failed run keep their old session through their own pointers; from here
        // on new objects join this one.
        session_ = s;
    }
    return s;
}

std::string IndiFactory::runEnding()
{
    // Looks without creating: with no session alive the answer is empty.
    const auto s = session_.lock();
    return s ? s->runEnding().toStdString() : std::string();
}

std::string IndiFactory::planetariumName()
{
    return QStringLiteral("INDI server %1:%2").arg(cfg_.host).arg(cfg_.port).toStdString();
}

std::string IndiFactory::telescopeName() { return QStringLiteral("INDI mount '%1'").arg(cfg_.mount).toStdString(); }

// The planetarium is the first object of a session: the server and every named device must be
// there, or the session does not start (a run reports it and does not begin).
std::shared_ptr<Planetarium> IndiFactory::createPlanetarium(const std::string& className)
{
    if (!sameClass(className, kTheSky5) && !sameClass(className, kTheSky6))
        cannotCreate();
    // Held in s for the whole function, since a second call to session() with no other object
    // alive would make a second session. If checkDevices() throws, s goes out of scope and a
    // session made just here ends with it.
    auto s = session();
    s->checkDevices();
    return std::make_shared<IndiPlanetarium>(s);
}

// The mount is reached and, if parked, unparked; a driver that refuses stops the start.
std::shared_ptr<Telescope> IndiFactory::createTelescope(const std::string& className)
{
    if (!sameClass(className, kTele5) && !sameClass(className, kTele6))
        cannotCreate();
    auto s = session();
    // Done before the object exists, so a mount that cannot be reached or unparked leaves the
    // caller with an error and no telescope.
    s->mount().connect();
    s->mount().unparkAtStart();
    return std::make_shared<IndiTelescope>(s);
}

std::shared_ptr<Camera> IndiFactory::createCamera(const std::string& className)
{
    if (!sameClass(className, kCamera))
        cannotCreate();
    // Unlike the mount, the camera is not reached here; that waits for the object's Connect().
    return std::make_shared<IndiCamera>(session());
}

std::shared_ptr<Image> IndiFactory::createImage(const std::string& className)
{
    if (!sameClass(className, kImage))
        cannotCreate();
    // The new object has no image yet and must be attached before its other calls can work.
    return std::make_shared<IndiImage>(session());
}

} // namespace sl::automation::indi
