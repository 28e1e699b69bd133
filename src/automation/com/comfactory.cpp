#include "automation/com/comfactory.h"

#include <sstream>
#include <iomanip>

namespace sl::automation::com {

namespace {

std::string hex(HRESULT hr)
{
    std::ostringstream s;
    s << std::hex << std::uppercase << std::setw(8) << std::setfill('0')
      << static_cast<unsigned long>(static_cast<ULONG>(hr));
    return s.str();
}

Error cannotCreate(const std::string& className, const std::string& reason)
{
    return err::make(err::CantCreateObject, "\"" + className + "\" " + reason);
}

// Every object keeps COM up (its apartment) until its reference is released: members are
// destroyed in reverse order, so the Dispatch goes before the apartment.
class ObjectBase {
protected:
    ObjectBase(std::shared_ptr<Apartment> apartment, Dispatch d)
        : apartment_(std::move(apartment)), d_(std::move(d)) {}

    void method(const char* name, const std::vector<Variant>& args = {}) { d_.call(name, args); }
    std::int32_t longMethod(const char* name, const std::vector<Variant>& args = {})
    {
        return toLong(d_.call(name, args), name);
    }
    std::int32_t getLong(const char* name) { return toLong(d_.get(name), name); }
    double getDouble(const char* name) { return toDouble(d_.get(name), name); }
    std::string getText(const char* name) { return toText(d_.get(name), name); }
    void putLong(const char* name, std::int32_t v) { d_.put(name, Variant::fromLong(v)); }
    void putDouble(const char* name, double v) { d_.put(name, Variant::fromDouble(v)); }
    void putBool(const char* name, bool v) { d_.put(name, Variant::fromBool(v)); }
    void putText(const char* name, const std::string& v) { d_.put(name, Variant::fromString(v)); }

    std::shared_ptr<Apartment> apartment_;
    Dispatch d_;
};

class ComPlanetarium final : public Planetarium, ObjectBase {
public:
    ComPlanetarium(std::shared_ptr<Apartment> a, Dispatch d) : ObjectBase(std::move(a), std::move(d)) {}
    void Connect() override { method("Connect"); }
    void Disconnect() override { method("Disconnect"); }
    void AutoMap() override { method("AutoMap"); }
};

class ComTelescope final : public Telescope, ObjectBase {
public:
    ComTelescope(std::shared_ptr<Apartment> a, Dispatch d) : ObjectBase(std::move(a), std::move(d)) {}
    void Connect() override { method("Connect"); }
    void Disconnect() override { method("Disconnect"); }
    void put_Asynchronous(std::int32_t value) override { putLong("Asynchronous", value); }
    void GetAzAlt() override { method("GetAzAlt"); }
    double get_dAz() override { return getDouble("dAz"); }
    double get_dAlt() override { return getDouble("dAlt"); }
    void SlewToAzAlt(double az, double alt, const std::string& name) override
    {
        method("SlewToAzAlt",
               {Variant::fromDouble(az), Variant::fromDouble(alt), Variant::fromString(name)});
    }
    std::int32_t IsSlewComplete() override { return longMethod("IsSlewComplete"); }
    void Abort() override { method("Abort"); }
    std::int32_t GetLastSlewError() override { return longMethod("GetLastSlewError"); }
    void GetRaDec() override { method("GetRaDec"); }
    double get_dRA() override { return getDouble("dRA"); }
    double get_dDec() override { return getDouble("dDec"); }
};

class ComCamera final : public Camera, ObjectBase {
public:
    ComCamera(std::shared_ptr<Apartment> a, Dispatch d) : ObjectBase(std::move(a), std::move(d)) {}
    void Connect() override { method("Connect"); }
    void put_lAsynchronous(std::int32_t v) override { putLong("lAsynchronous", v); }
    void put_Frame(std::int32_t v) override { putLong("Frame", v); }
    void put_Series(std::int32_t v) override { putLong("Series", v); }
    void put_AutoSaveOn(std::int32_t v) override { putLong("AutoSaveOn", v); }
    void put_AutoSavePrefix(const std::string& prefix) override { putText("AutoSavePrefix", prefix); }
    void put_ImageReduction(std::int32_t v) override { putLong("ImageReduction", v); }
    void put_FilterIndexZeroBased(std::int32_t i) override { putLong("FilterIndexZeroBased", i); }
    std::int32_t get_lNumberFilters() override { return getLong("lNumberFilters"); }
    std::string szFilterName(std::int32_t index) override
    {
        return toText(d_.call("szFilterName", {Variant::fromLong(index)}), "szFilterName");
    }
    void put_Subframe(bool on) override { putBool("Subframe", on); }
    std::int32_t get_BinX() override { return getLong("BinX"); }
    void put_BinX(std::int32_t bin) override { putLong("BinX", bin); }
    std::int32_t get_BinY() override { return getLong("BinY"); }
    void put_BinY(std::int32_t bin) override { putLong("BinY", bin); }
    std::int32_t get_WidthInPixels() override { return getLong("WidthInPixels"); }
    std::int32_t get_HeightInPixels() override { return getLong("HeightInPixels"); }
    std::int32_t get_SubframeLeft() override { return getLong("SubframeLeft"); }
    void put_SubframeLeft(std::int32_t v) override { putLong("SubframeLeft", v); }
    std::int32_t get_SubframeTop() override { return getLong("SubframeTop"); }
    void put_SubframeTop(std::int32_t v) override { putLong("SubframeTop", v); }
    void put_SubframeRight(std::int32_t v) override { putLong("SubframeRight", v); }
    void put_SubframeBottom(std::int32_t v) override { putLong("SubframeBottom", v); }
    void put_ExposureTime(double seconds) override { putDouble("ExposureTime", seconds); }
    void takeImage() override { method("TakeImage"); }
    std::int32_t get_IsExposureComplete() override { return getLong("IsExposureComplete"); }
    std::string get_ExposureStatus() override { return getText("ExposureStatus"); }
    void Abort() override { method("Abort"); }
};

class ComImage final : public Image, ObjectBase {
public:
    ComImage(std::shared_ptr<Apartment> a, Dispatch d) : ObjectBase(std::move(a), std::move(d)) {}
    void AttachToActive() override { method("AttachToActive"); }
    void AttachToActiveImager() override { method("AttachToActiveImager"); }
    std::string get_Path() override { return getText("Path"); }
    void put_ScaleInArcsecondsPerPixel(double s) override { putDouble("ScaleInArcsecondsPerPixel", s); }
    void InsertWCS(bool all) override { method("InsertWCS", {Variant::fromBool(all)}); }
    double get_NorthAngle() override { return getDouble("NorthAngle"); }
    std::vector<double> XYToRADec(double x, double y) override
    {
        return toDoubleList(d_.call("XYToRADec", {Variant::fromDouble(x), Variant::fromDouble(y)}),
                            "XYToRADec");
    }
    Array2D WCSArray(std::int32_t which) override
    {
        return toArray2D(d_.call("WCSArray", {Variant::fromLong(which)}), "WCSArray");
    }
    void Resize(std::int32_t width, std::int32_t height) override
    {
        method("Resize", {Variant::fromLong(width), Variant::fromLong(height)});
    }
    void Save() override { method("Save"); }
};

class ComFactory final : public Factory {
public:
    ComFactory() : apartment_(std::make_shared<Apartment>()) {}

    std::shared_ptr<Planetarium> createPlanetarium(const std::string& c) override
    {
        return std::make_shared<ComPlanetarium>(apartment_, createObject(c));
    }
    std::shared_ptr<Telescope> createTelescope(const std::string& c) override
    {
        return std::make_shared<ComTelescope>(apartment_, createObject(c));
    }
    std::shared_ptr<Camera> createCamera(const std::string& c) override
    {
        return std::make_shared<ComCamera>(apartment_, createObject(c));
    }
    std::shared_ptr<Image> createImage(const std::string& c) override
    {
        return std::make_shared<ComImage>(apartment_, createObject(c));
    }

private:
    std::shared_ptr<Apartment> apartment_;
};

} // namespace

Dispatch createObject(const std::string& className)
{
    const std::wstring progId = toWide(className);
    CLSID clsid{};
    HRESULT hr = className.empty() ? CO_E_CLASSSTRING : CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr))
        throw cannotCreate(className, "is not a registered class (is its program installed?)");

    ComPtr<IDispatch> object;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER, IID_IDispatch,
                          object.putVoid());
    if (FAILED(hr)) {
        std::string reason = systemMessage(hr);
        if (reason.empty())
            reason = "error";
        throw cannotCreate(className, "could not be started: " + reason + " (" + hex(hr) + ")");
    }
    return Dispatch(std::move(object), className);
}

std::shared_ptr<Factory> makeFactory()
{
    return std::make_shared<ComFactory>();
}

} // namespace sl::automation::com
