// Tests of the Windows automation backend against an in-process fake object: late binding by
// member name (DISPIDs asked once), property writes with the named argument, arguments in
// their natural order, texts, lists of one and two dimensions, and every failure turned into
// the system's error with the outside program's own number and description.
// A plain Win32 program: prints "N passed, N failed" and returns non-zero on a failure.
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include "automation/com/comfactory.h"
#include "automation/com/probe.h"
#include "fakedispatch.h"

using namespace sl::automation;
using namespace sl::automation::com;
using faketest::FakeDispatch;

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const char* expr, int line)
{
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL line %d: %s\n", line, expr);
    }
}
#define CHECK(cond) check((cond), #cond, __LINE__)

// Runs f, which must raise sl::Error with the number and a description holding the part.
void expectError(const std::function<void()>& f, std::int32_t number, const std::string& part,
                 int line)
{
    try {
        f();
        ++failed;
        std::printf("FAIL line %d: no error raised (expected #%d)\n", line, number);
    } catch (const sl::Error& e) {
        const bool ok = e.number() == number && e.description().find(part) != std::string::npos;
        check(ok, "error number and description", line);
        if (!ok)
            std::printf("     got #%d \"%s\", expected #%d with \"%s\"\n", e.number(),
                        e.description().c_str(), number, part.c_str());
    }
}
#define EXPECT_ERROR(f, number, part) expectError([&] { f; }, number, part, __LINE__)

// A fresh fake object behind the late-binding layer; fake stays valid while d lives.
struct Fixture {
    FakeDispatch* fake = new FakeDispatch;
    Dispatch d{ComPtr<IDispatch>(fake), "Fake"};
};

void testCallsAndProperties()
{
    Fixture f;
    f.d.call("Connect");
    f.d.call("Connect");
    CHECK(f.fake->connects == 2);
    CHECK(f.fake->lookups[L"Connect"] == 1);  // the DISPID is asked once, then kept

    f.d.put("BinX", Variant::fromLong(3));  // the fake refuses a write without DISPID_PROPERTYPUT
    CHECK(f.fake->binX == 3);
    CHECK(toLong(f.d.get("BinX"), "BinX") == 3);  // returned as a 16-bit integer
    CHECK(f.fake->lookups[L"BinX"] == 1);

    f.d.put("Subframe", Variant::fromBool(false));
    CHECK(f.fake->subframeType == VT_BOOL);
    CHECK(!f.fake->subframe);

    const std::string prefix = "M\xC3\xA9rak";  // "Mérak" in UTF-8 survives the BSTR round trip
    f.d.put("AutoSavePrefix", Variant::fromString(prefix));
    CHECK(f.fake->prefix == L"M\u00e9rak");
    CHECK(toText(f.d.get("AutoSavePrefix"), "AutoSavePrefix") == prefix);
    f.d.put("AutoSavePrefix", Variant::fromString(""));
    CHECK(f.fake->prefix.empty());

    // A number returned where a whole number is wanted: halves go to the even neighbour.
    CHECK(toLong(f.d.call("IsSlewComplete"), "IsSlewComplete") == 2);
    EXPECT_ERROR(toLong(f.d.get("ExposureStatus"), "ExposureStatus"), 13, "ExposureStatus");
    EXPECT_ERROR(toText(f.d.call("XYToRADec", {Variant::fromLong(1), Variant::fromLong(2)}),
                        "XYToRADec"),
                 13, "Type mismatch");
}

void testFailures()
{
    Fixture f;
    // The outside program's own error record, filled at once ...
    EXPECT_ERROR(f.d.call("InsertWCS", {Variant::fromBool(true)}), -2147204115,
                 "No astrometric solution found.");
    // ... or filled in on request (deferred fill-in).
    EXPECT_ERROR(f.d.call("Save"), static_cast<std::int32_t>(faketest::kDiskFull),
                 "Could not save the image: disk full.");
    // A bare failure code: its signed number, and a text naming what failed.
    EXPECT_ERROR(f.d.call("Abort"), static_cast<std::int32_t>(RPC_E_DISCONNECTED), "Fake.Abort");
    EXPECT_ERROR(f.d.call("NoSuchMember"), static_cast<std::int32_t>(DISP_E_UNKNOWNNAME),
                 "Fake.NoSuchMember");
    EXPECT_ERROR(f.d.put("Connect", Variant::fromLong(1)),
                 static_cast<std::int32_t>(DISP_E_MEMBERNOTFOUND), "Fake.Connect");
    EXPECT_ERROR(f.d.call("SlewToAzAlt", {Variant::fromDouble(1)}),
                 static_cast<std::int32_t>(DISP_E_BADPARAMCOUNT), "Fake.SlewToAzAlt");
    EXPECT_ERROR(f.d.call("WCSArray", {Variant::fromLong(7)}),
                 static_cast<std::int32_t>(DISP_E_BADINDEX), "Fake.WCSArray");
    // A failed lookup is not kept: asking again asks the object again.
    EXPECT_ERROR(f.d.call("NoSuchMember"), static_cast<std::int32_t>(DISP_E_UNKNOWNNAME), "");
    CHECK(f.fake->lookups[L"NoSuchMember"] == 2);
    // The object still works after its failures.
    f.d.call("Connect");
    CHECK(f.fake->connects == 1);
}

void testLists()
{
    Fixture f;
    // Arguments arrive in their natural order: x, then y.
    const std::vector<double> raDec = toDoubleList(
        f.d.call("XYToRADec", {Variant::fromDouble(256), Variant::fromDouble(100)}), "XYToRADec");
    CHECK(raDec.size() == 2);
    CHECK(raDec.size() == 2 && raDec[0] == 256.5 && raDec[1] == 99.75);

    // Three stars in the first dimension (1 to 3), four values each in the second (0 to 3).
    const Array2D stars = toArray2D(f.d.call("WCSArray", {Variant::fromLong(0)}), "WCSArray");
    CHECK(stars.lowerBound == 1);
    CHECK(stars.upperBound() == 3);
    CHECK(stars.entries.size() == 3);
    bool cells = stars.entries.size() == 3;
    for (size_t i = 0; cells && i < 3; ++i) {
        cells = stars.entries[i].size() == 4;
        for (size_t j = 0; cells && j < 4; ++j) {
            const double v = stars.entries[i][j];
            cells = (i == 1 && j == 3) ? std::isnan(v) : v == (i + 1) * 10.0 + j;
        }
    }
    CHECK(cells);  // a text cell is kept as NaN, the count of stars is unchanged

    EXPECT_ERROR(toArray2D(f.d.get("dAz"), "WCSArray"), 13, "WCSArray");
    EXPECT_ERROR(toDoubleList(f.d.call("WCSArray", {Variant::fromLong(0)}), "XYToRADec"), 13,
                 "XYToRADec");
}

// The fake class registered under a class name of its own, reached like the outside programs:
// CLSIDFromProgID, then CoCreateInstance.
const wchar_t* const kProgIdKey = L"Software\\Classes\\Starloom.TestFake";
const wchar_t* const kClsidText = L"{5F1C2A77-3D0B-4E0C-9A61-274B8E1152C3}";
const char* const kFakeClass = "Starloom.TestFake";

struct Registration {
    faketest::FakeFactory factory;
    DWORD cookie = 0;
    HKEY root = nullptr;
    bool ok = false;

    Registration()
    {
        CLSID clsid{};
        CLSIDFromString(kClsidText, &clsid);
        for (HKEY r : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            if (!writeProgId(r))
                continue;
            CLSID found{};
            if (SUCCEEDED(CLSIDFromProgID(L"Starloom.TestFake", &found)) && IsEqualCLSID(found, clsid)) {
                root = r;
                break;
            }
            RegDeleteTreeW(r, kProgIdKey);
        }
        ok = root && SUCCEEDED(CoRegisterClassObject(clsid, &factory, CLSCTX_LOCAL_SERVER,
                                                     REGCLS_MULTIPLEUSE, &cookie));
    }
    ~Registration()
    {
        if (cookie)
            CoRevokeClassObject(cookie);
        if (root)
            RegDeleteTreeW(root, kProgIdKey);
    }
    static bool writeProgId(HKEY r)
    {
        HKEY key = nullptr;
        const std::wstring path = std::wstring(kProgIdKey) + L"\\CLSID";
        if (RegCreateKeyExW(r, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr))
            return false;
        const LONG rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kClsidText),
                                       static_cast<DWORD>((wcslen(kClsidText) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        return rc == ERROR_SUCCESS;
    }
};

void testFactory()
{
    const std::shared_ptr<Factory> factory = makeFactory();
    // A class that is not registered: 429, and the text names the class.
    EXPECT_ERROR(factory->createCamera("Starloom.NoSuchClass"), 429, "\"Starloom.NoSuchClass\"");
    EXPECT_ERROR(factory->createPlanetarium(""), 429, "ActiveX component can't create object");

    Registration reg;
    CHECK(reg.ok);
    if (!reg.ok)
        return;

    std::shared_ptr<Camera> camera = factory->createCamera(kFakeClass);
    camera->Connect();
    camera->put_BinX(2);
    CHECK(camera->get_BinX() == 2);
    camera->put_Subframe(true);
    camera->put_ExposureTime(12.5);
    camera->put_AutoSavePrefix("MAP");
    CHECK(camera->szFilterName(1) == "H\xCE\xB1 1");
    CHECK(camera->get_ExposureStatus() == "Exposing: 3 s left");
    EXPECT_ERROR(camera->Abort(), static_cast<std::int32_t>(RPC_E_DISCONNECTED),
                 "Starloom.TestFake.Abort");
    EXPECT_ERROR(camera->get_WidthInPixels(), static_cast<std::int32_t>(DISP_E_UNKNOWNNAME),
                 "WidthInPixels");

    std::shared_ptr<Telescope> tele = factory->createTelescope(kFakeClass);
    tele->SlewToAzAlt(181.5, 42.25, "");
    CHECK(tele->get_dAz() == 123.25);
    CHECK(tele->IsSlewComplete() == 2);

    std::shared_ptr<Image> image = factory->createImage(kFakeClass);
    EXPECT_ERROR(image->InsertWCS(true), -2147204115, "No astrometric solution found.");
    EXPECT_ERROR(image->Save(), static_cast<std::int32_t>(faketest::kDiskFull), "disk full");
    CHECK(image->XYToRADec(256, 256) == (std::vector<double>{256.5, 255.75}));
    CHECK(image->WCSArray(0).upperBound() == 3);

    CHECK(FakeDispatch::liveObjects == 3);
    camera.reset();
    tele.reset();
    image.reset();
    CHECK(FakeDispatch::liveObjects == 0);  // every reference the backend took is given back
}

void testProbe()
{
    Registration reg;
    if (!reg.ok)
        return;
    std::ostringstream out;
    CHECK(runProbe({kFakeClass, "Connect", "BinX", "InsertWCS", "XYToRADec"}, out) == 1);
    const std::string text = out.str();
    CHECK(text.find("Starloom.TestFake: created") != std::string::npos);
    CHECK(text.find("  Connect: OK\n") != std::string::npos);
    CHECK(text.find("  BinX: 1\n") != std::string::npos);
    CHECK(text.find("  InsertWCS: ERROR #-2147204115: No astrometric solution found.\n") !=
          std::string::npos);
    CHECK(text.find("  XYToRADec: ERROR #" + std::to_string(static_cast<std::int32_t>(DISP_E_BADPARAMCOUNT))) !=
          std::string::npos);
    if (failed)
        std::printf("probe printed:\n%s", text.c_str());

    std::ostringstream none;
    CHECK(runProbe({"Starloom.NoSuchClass", "Connect"}, none) == 2);
    CHECK(none.str().find("Starloom.NoSuchClass: ERROR #429: ") != std::string::npos);

    std::ostringstream good;
    CHECK(runProbe({kFakeClass, "dAz", "szFilterName"}, good) == 1);
    CHECK(runProbe({kFakeClass, "ExposureStatus", "Connect"}, good) == 0);
    CHECK(runProbe({}, good) == 2);
}

} // namespace

int main()
{
    try {
        Apartment apartment;
        testCallsAndProperties();
        testFailures();
        testLists();
        testFactory();
        testProbe();
        CHECK(FakeDispatch::liveObjects == 0);
    } catch (const sl::Error& e) {
        ++failed;
        std::printf("FAIL: unexpected error #%d: %s\n", e.number(), e.description().c_str());
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
