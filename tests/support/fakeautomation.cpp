#include "support/fakeautomation.h"

namespace sl::test {

QString callArg(double value) { return QString::number(value, 'g', 15); }

namespace {

QString boolArg(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }
QString intArg(std::int32_t v) { return QString::number(v); }

QString memberOf(const QString& call)
{
    const qsizetype paren = call.indexOf(u'(');
    const qsizetype eq = call.indexOf(u'=');
    if (paren >= 0 && (eq < 0 || paren < eq))
        return call.left(paren);
    if (eq >= 0)
        return call.left(eq + 1);
    return call;
}

class FakeTheSky : public automation::Planetarium {
public:
    explicit FakeTheSky(FakeAutomation& f) : f_(f) {}
    void Connect() override { f_.enter(QStringLiteral("TheSky.Connect()")); }
    void Disconnect() override { f_.enter(QStringLiteral("TheSky.Disconnect()")); }
    void AutoMap() override
    {
        f_.enter(QStringLiteral("TheSky.AutoMap()"));
        if (f_.syncTo) {
            f_.ra = f_.syncTo->first;
            f_.dec = f_.syncTo->second;
        }
    }

private:
    FakeAutomation& f_;
};

class FakeTelescope : public automation::Telescope {
public:
    explicit FakeTelescope(FakeAutomation& f) : f_(f) {}
    void Connect() override { f_.enter(QStringLiteral("Telescope.Connect()")); }
    void Disconnect() override { f_.enter(QStringLiteral("Telescope.Disconnect()")); }
    void put_Asynchronous(std::int32_t v) override { f_.enter(QStringLiteral("Telescope.Asynchronous=") + intArg(v)); }
    void GetAzAlt() override
    {
        f_.enter(QStringLiteral("Telescope.GetAzAlt()"));
        if (!f_.azAlt.empty()) {
            f_.position = f_.azAlt.front();
            if (f_.azAlt.size() > 1)
                f_.azAlt.pop_front();
        }
    }
    double get_dAz() override
    {
        f_.enter(QStringLiteral("Telescope.dAz"));
        return f_.position.first;
    }
    double get_dAlt() override
    {
        f_.enter(QStringLiteral("Telescope.dAlt"));
        return f_.position.second;
    }
    void SlewToAzAlt(double az, double alt, const std::string& name) override
    {
        f_.enter(QStringLiteral("Telescope.SlewToAzAlt(") + callArg(az) + u',' + callArg(alt) + u','
                 + QString::fromStdString(name) + u')');
        f_.slewAborted = false;
        f_.slewHanging = f_.hangingSlews.count(++f_.slewsIssued) > 0;
    }
    std::int32_t IsSlewComplete() override
    {
        f_.enter(QStringLiteral("Telescope.IsSlewComplete()"));
        if (f_.slewAborted)
            return 1;
        if (f_.slewHanging)
            return 0;
        if (f_.slewComplete.empty())
            return 1;
        const std::int32_t v = f_.slewComplete.front();
        f_.slewComplete.pop_front();
        return v;
    }
    void Abort() override
    {
        f_.enter(QStringLiteral("Telescope.Abort()"));
        f_.slewAborted = true;
        f_.slewHanging = false;
    }
    std::int32_t GetLastSlewError() override
    {
        f_.enter(QStringLiteral("Telescope.GetLastSlewError()"));
        if (f_.slewAborted) {
            f_.slewAborted = false;
            return 212;
        }
        if (f_.slewErrors.empty())
            return 0;
        const std::int32_t v = f_.slewErrors.front();
        f_.slewErrors.pop_front();
        return v;
    }
    void GetRaDec() override { f_.enter(QStringLiteral("Telescope.GetRaDec()")); }
    double get_dRA() override
    {
        f_.enter(QStringLiteral("Telescope.dRA"));
        return f_.ra;
    }
    double get_dDec() override
    {
        f_.enter(QStringLiteral("Telescope.dDec"));
        return f_.dec;
    }
    // Not in the call log: the planetarium programs have no such calls, and the logs compared
    // stay theirs.
    std::string pierSide() override
    {
        if (f_.mountSelfFails)
            throw Error(91, "The mount did not answer");
        return f_.pierSide;
    }
    std::string mountType() override
    {
        if (f_.mountSelfFails)
            throw Error(91, "The mount did not answer");
        return f_.mountType;
    }

private:
    FakeAutomation& f_;
};

class FakeCamera : public automation::Camera {
public:
    explicit FakeCamera(FakeAutomation& f) : f_(f) {}
    void Connect() override { f_.enter(QStringLiteral("Camera.Connect()")); }
    void put_lAsynchronous(std::int32_t v) override { f_.enter(QStringLiteral("Camera.lAsynchronous=") + intArg(v)); }
    void put_Frame(std::int32_t v) override { f_.enter(QStringLiteral("Camera.Frame=") + intArg(v)); }
    void put_Series(std::int32_t v) override { f_.enter(QStringLiteral("Camera.Series=") + intArg(v)); }
    void put_AutoSaveOn(std::int32_t v) override { f_.enter(QStringLiteral("Camera.AutoSaveOn=") + intArg(v)); }
    void put_AutoSavePrefix(const std::string& p) override
    {
        f_.enter(QStringLiteral("Camera.AutoSavePrefix=") + QString::fromStdString(p));
    }
    void put_ImageReduction(std::int32_t v) override { f_.enter(QStringLiteral("Camera.ImageReduction=") + intArg(v)); }
    void put_FilterIndexZeroBased(std::int32_t v) override
    {
        f_.enter(QStringLiteral("Camera.FilterIndexZeroBased=") + intArg(v));
    }
    std::int32_t get_lNumberFilters() override
    {
        f_.enter(QStringLiteral("Camera.lNumberFilters"));
        return static_cast<std::int32_t>(f_.filterNames.size());
    }
    std::string szFilterName(std::int32_t i) override
    {
        f_.enter(QStringLiteral("Camera.szFilterName(") + intArg(i) + u')');
        if (i < 0 || i >= f_.filterNames.size())
            throw Error(9, "Subscript out of range");
        return f_.filterNames.at(i).toStdString();
    }
    void put_Subframe(bool on) override { f_.enter(QStringLiteral("Camera.Subframe=") + boolArg(on)); }
    std::int32_t get_BinX() override
    {
        f_.enter(QStringLiteral("Camera.BinX"));
        return f_.binX;
    }
    void put_BinX(std::int32_t b) override
    {
        f_.enter(QStringLiteral("Camera.BinX=") + intArg(b));
        f_.binX = b;
    }
    std::int32_t get_BinY() override
    {
        f_.enter(QStringLiteral("Camera.BinY"));
        return f_.binY;
    }
    void put_BinY(std::int32_t b) override
    {
        f_.enter(QStringLiteral("Camera.BinY=") + intArg(b));
        f_.binY = b;
    }
    std::int32_t get_WidthInPixels() override
    {
        f_.enter(QStringLiteral("Camera.WidthInPixels"));
        return f_.chipWidth / (f_.binX > 0 ? f_.binX : 1);
    }
    std::int32_t get_HeightInPixels() override
    {
        f_.enter(QStringLiteral("Camera.HeightInPixels"));
        return f_.chipHeight / (f_.binY > 0 ? f_.binY : 1);
    }
    std::int32_t get_SubframeLeft() override
    {
        f_.enter(QStringLiteral("Camera.SubframeLeft"));
        return f_.subframeLeft;
    }
    void put_SubframeLeft(std::int32_t v) override
    {
        f_.enter(QStringLiteral("Camera.SubframeLeft=") + intArg(v));
        f_.subframeLeft = v;
    }
    std::int32_t get_SubframeTop() override
    {
        f_.enter(QStringLiteral("Camera.SubframeTop"));
        return f_.subframeTop;
    }
    void put_SubframeTop(std::int32_t v) override
    {
        f_.enter(QStringLiteral("Camera.SubframeTop=") + intArg(v));
        f_.subframeTop = v;
    }
    void put_SubframeRight(std::int32_t v) override { f_.enter(QStringLiteral("Camera.SubframeRight=") + intArg(v)); }
    void put_SubframeBottom(std::int32_t v) override { f_.enter(QStringLiteral("Camera.SubframeBottom=") + intArg(v)); }
    void put_ExposureTime(double s) override { f_.enter(QStringLiteral("Camera.ExposureTime=") + callArg(s)); }
    void takeImage() override
    {
        f_.enter(QStringLiteral("Camera.takeImage()"));
        f_.exposureHanging = f_.hangingExposures.count(++f_.exposuresTaken) > 0;
    }
    std::int32_t get_IsExposureComplete() override
    {
        f_.enter(QStringLiteral("Camera.IsExposureComplete"));
        if (f_.exposureHanging)
            return 0;
        if (f_.exposureComplete.empty())
            return 1;
        const std::int32_t v = f_.exposureComplete.front();
        f_.exposureComplete.pop_front();
        return v;
    }
    std::string get_ExposureStatus() override
    {
        f_.enter(QStringLiteral("Camera.ExposureStatus"));
        return f_.exposureStatus.toStdString();
    }
    void Abort() override
    {
        f_.enter(QStringLiteral("Camera.Abort()"));
        f_.exposureHanging = false;
    }

private:
    FakeAutomation& f_;
};

class FakeImage : public automation::Image {
public:
    explicit FakeImage(FakeAutomation& f) : f_(f) {}
    void AttachToActive() override { f_.enter(QStringLiteral("Image.AttachToActive()")); }
    void AttachToActiveImager() override { f_.enter(QStringLiteral("Image.AttachToActiveImager()")); }
    std::string get_Path() override
    {
        f_.enter(QStringLiteral("Image.Path"));
        return f_.path.toStdString();
    }
    void put_ScaleInArcsecondsPerPixel(double s) override
    {
        f_.enter(QStringLiteral("Image.ScaleInArcsecondsPerPixel=") + callArg(s));
    }
    void InsertWCS(bool all) override { f_.enter(QStringLiteral("Image.InsertWCS(") + boolArg(all) + u')'); }
    double get_NorthAngle() override
    {
        f_.enter(QStringLiteral("Image.NorthAngle"));
        return f_.northAngle;
    }
    std::vector<double> XYToRADec(double x, double y) override
    {
        f_.enter(QStringLiteral("Image.XYToRADec(") + callArg(x) + u',' + callArg(y) + u')');
        return f_.centre;
    }
    automation::Array2D WCSArray(std::int32_t which) override
    {
        f_.enter(QStringLiteral("Image.WCSArray(") + intArg(which) + u')');
        automation::Array2D a;
        a.entries.assign(static_cast<std::size_t>(f_.stars > 0 ? f_.stars : 0), std::vector<double>{0, 0});
        return a;
    }
    void Resize(std::int32_t w, std::int32_t h) override
    {
        f_.enter(QStringLiteral("Image.Resize(") + intArg(w) + u',' + intArg(h) + u')');
    }
    void Save() override { f_.enter(QStringLiteral("Image.Save()")); }

private:
    FakeAutomation& f_;
};

} // namespace

void FakeAutomation::enter(const QString& call)
{
    calls << call;
    if (onCall)
        onCall(call);
    const QString member = memberOf(call);
    for (Failure& f : failures_) {
        if (f.member != member)
            continue;
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        if (f.times == 0)
            continue;
        if (f.times > 0)
            --f.times;
        throw Error(f.number, f.description.toStdString());
    }
}

void FakeAutomation::fail(const QString& member, std::int32_t number, const QString& description, int times, int skip)
{
    failures_.push_back({member, number, description, times, skip});
}

QStringList FakeAutomation::callsStartingWith(const QString& prefix) const
{
    QStringList out;
    for (const QString& c : calls)
        if (c.startsWith(prefix))
            out << c;
    return out;
}

std::shared_ptr<automation::Planetarium> FakeAutomation::createPlanetarium(const std::string& className)
{
    enter(QStringLiteral("create ") + QString::fromStdString(className));
    return std::make_shared<FakeTheSky>(*this);
}

std::shared_ptr<automation::Telescope> FakeAutomation::createTelescope(const std::string& className)
{
    enter(QStringLiteral("create ") + QString::fromStdString(className));
    return std::make_shared<FakeTelescope>(*this);
}

std::shared_ptr<automation::Camera> FakeAutomation::createCamera(const std::string& className)
{
    enter(QStringLiteral("create ") + QString::fromStdString(className));
    return std::make_shared<FakeCamera>(*this);
}

std::shared_ptr<automation::Image> FakeAutomation::createImage(const std::string& className)
{
    enter(QStringLiteral("create ") + QString::fromStdString(className));
    return std::make_shared<FakeImage>(*this);
}

} // namespace sl::test
