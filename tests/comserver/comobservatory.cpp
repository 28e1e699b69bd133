// comobservatory: an out-of-process automation server (a local server .exe) that answers under
// the planetarium's, the telescope's, the camera's and the image's class names, the way the
// outside programs are reached on Windows: registered by class name, started by COM on the first
// CoCreateInstance, every call crossing the process boundary through IDispatch. For end-to-end
// tests of the Windows backend under wine. Plain Win32, no Qt.
//
//   comobservatory /RegServer [OPTIONS]   registers the classes; OPTIONS go into the command line
//                                          COM starts the server with
//   comobservatory /UnregServer           removes them again
//   comobservatory [OPTIONS]              the server started by hand, as a program the user opened:
//                                          serves until /Stop
//   comobservatory /Stop                  ends the server started by hand
//   (COM starts it with -Embedding; it then ends with its last object)
// Options (the fault switches count calls over the server's lifetime):
//   --log FILE                 one line per slew, image, solve and AutoMap, and the server's pid
//   --stars N                  stars in every solution (default 40)
//   --north-angle X            north angle of every solution (default 0.4)
//   --fail-slew-every N        every Nth slew ends with --slew-error (default 5)
//   --fail-image-every N       every Nth TakeImage fails (1004)
//   --fail-solve-every N       every Nth InsertWCS finds no solution (-2147204115)
//   --fail-automap-every N     every Nth AutoMap fails (1010)
//   --connect-fail WHAT        Connect of planetarium|telescope|camera fails (1001)
//   --unavailable WHAT[,...]   planetarium|telescope|camera|image is left unregistered (429)
//   --exit-after-images N      the server process ends after its Nth image, as a crash would
//   --exposure-polls N         IsExposureComplete answers 0 this many times first (default 2)
//   --slew-polls N             IsSlewComplete answers 0 this many times first (default 2)
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

// ---- the classes served ---------------------------------------------------------------------

enum class Kind { Planetarium, Telescope, Camera, Image };

// The class id is kept as text with its braces because it is used in two forms: as part of a
// registry key under CLSID, and parsed by CLSIDFromString when the server starts.
struct ClassInfo {
    const wchar_t* progId;
    const wchar_t* clsid;
    Kind kind;
};
// Two class names can share one kind: both planetarium names lead to the same behaviour and the
// same g_obs, and so do both telescope names. The class ids must still differ, since each entry is
// registered on its own, in the registry and with COM.
const ClassInfo kClasses[] = {
    {L"TheSky6.RASCOMTheSky", L"{6A1D0F30-3B8E-4C55-9E61-5B2A7C1D4E01}", Kind::Planetarium},
    {L"TheSky6.RASCOMTele", L"{6A1D0F30-3B8E-4C55-9E61-5B2A7C1D4E02}", Kind::Telescope},
    {L"TheSky.RASCOMTheSky", L"{6A1D0F30-3B8E-4C55-9E61-5B2A7C1D4E03}", Kind::Planetarium},
    {L"TheSky.RASCOMTele", L"{6A1D0F30-3B8E-4C55-9E61-5B2A7C1D4E04}", Kind::Telescope},
    {L"CCDSoft.Camera", L"{6A1D0F30-3B8E-4C55-9E61-5B2A7C1D4E05}", Kind::Camera},
    {L"CCDSoft.Image", L"{6A1D0F30-3B8E-4C55-9E61-5B2A7C1D4E06}", Kind::Image},
};

// These are the words that --connect-fail and --unavailable are compared with, so changing one
// changes what the command line accepts.
const wchar_t* kindName(Kind k)
{
    switch (k) {
    case Kind::Planetarium: return L"planetarium";
    case Kind::Telescope: return L"telescope";
    case Kind::Camera: return L"camera";
    case Kind::Image: return L"image";
    }
    return L"";
}

// ---- options and the shared state of the observatory ----------------------------------------

struct Options {
    std::wstring log;
    int stars = 40;
    double northAngle = 0.4;
    int failSlewEvery = 0;
    int slewError = 5;
    int failImageEvery = 0;
    int failSolveEvery = 0;
    int failAutoMapEvery = 0;
    std::wstring connectFail;
    std::wstring unavailable;
    int exitAfterImages = 0;
    int exposurePolls = 2;
    int slewPolls = 2;
};
// The server that COM starts gets these values from the registered command line, not from the
// process that ran /RegServer.
Options g_opt;

// One instance serves all clients and all objects of the process, which is how a slew made through
// a telescope object shows up in the position the camera object records. Nothing here is locked:
// calls arrive through the message loop of the single apartment thread in serve(). A client that
// disconnects and creates new objects finds the state as it was left, as long as the process
// lives.
struct Observatory {
    // telescope
    double az = 180, alt = 45;         // where the mount points
    // az and alt move towards this target only while IsSlewComplete is being polled; no clock is
    // involved.
    double targetAz = 180, targetAlt = 45;
    int slewPollsLeft = 0;
    int lastSlewError = 0;
    int slews = 0;
    // A snapshot taken by GetRaDec, not a live value: dRA and dDec give zero until GetRaDec has
    // been called, and do not follow a later slew until it is called again.
    double ra = 0, dec = 0;
    // camera
    int binX = 1, binY = 1;
    int subLeft = 0, subTop = 0, subRight = 0, subBottom = 0;
    bool subframe = false;
    double exposure = 0;
    std::wstring prefix = L"Image";
    int filterIndex = 0;
    int exposurePollsLeft = 0;
    bool exposing = false;
    // Counts the TakeImage calls that were accepted, including those made to fail, so a failed
    // exposure uses up a number and the file names skip it.
    int images = 0;
    std::wstring lastImage;            // path of the newest image
    // Kept apart from az and alt because the mount may have moved on by the time the image is
    // solved or mapped.
    double imageAz = 0, imageAlt = 0;  // where the mount pointed when it was taken
    // image
    bool solved = false;
    double scale = 0;
    int solves = 0;
    // planetarium
    int autoMaps = 0;
    int mapped = 0;
} g_obs;

FILE* g_log = nullptr;
// Does nothing when there is no log, so callers need no check. The flush after each line lets a
// test read the log while the server runs, and keeps the lines written before a forced exit.
void logLine(const char* format, ...)
{
    if (!g_log)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(g_log, format, args);
    va_end(args);
    std::fputc('\n', g_log);
    std::fflush(g_log);
}

// True on each nth count. With n = 3 it holds for counts 3, 6 and 9. Zero or a negative n means
// never, and testing that first also keeps the remainder from dividing by zero.
bool every(int n, int count) { return n > 0 && count % n == 0; }

bool listed(const std::wstring& list, const wchar_t* name)
{
    // Commas on both ends make every entry look alike, so only whole words match:
    // "planetarium,camera" becomes ",planetarium,camera,", which contains ",camera,". An empty
    // list becomes ",," and matches no kind. Blanks are not trimmed, so "telescope, camera" does
    // not list the camera.
    const std::wstring l = L"," + list + L",";
    return l.find(L"," + std::wstring(name) + L",") != std::wstring::npos;
}

// Right ascension (hours) and declination (degrees) of an azimuth and altitude, for a site at
// latitude 40 degrees and a fixed sidereal time of 6 hours: the numbers only need to be a known
// function of the position so that a test can recompute them.
void toRaDec(double az, double alt, double& ra, double& dec)
{
    // Worked example: the start position, azimuth 180 and altitude 45, is due south. The hour
    // angle is 0, so the right ascension is 6 hours, and the declination is 45 + 40 - 90 = -5
    // degrees.
    const double d2r = 3.14159265358979323846 / 180;
    const double lat = 40 * d2r, A = az * d2r, h = alt * d2r;
    const double sinDec = std::sin(h) * std::sin(lat) + std::cos(h) * std::cos(lat) * std::cos(A);
    const double decR = std::asin(sinDec);
    const double ha = std::atan2(-std::sin(A) * std::cos(h),
                                 std::sin(h) * std::cos(lat) - std::cos(h) * std::sin(lat) * std::cos(A));
    dec = decR / d2r;
    // The hour angle in hours lies between -12 and 12. Adding 48 keeps the value positive, since
    // fmod would otherwise keep a negative sign, and the result falls in 0 to 24. Due east on the
    // horizon the hour angle is -6, so 6 + 6 + 48 = 60 gives 12 hours.
    ra = std::fmod(6.0 - ha / d2r / 15 + 48, 24.0);
}

// ---- errors the way an automation server raises them ----------------------------------------

HRESULT raise(EXCEPINFO* info, long code, const wchar_t* text)
{
    // A caller may pass no EXCEPINFO; it then learns only that an exception was raised. Clearing
    // the structure first leaves wCode at zero, which is what marks scode as the field that holds
    // the error. The two strings belong to the caller afterwards.
    if (info) {
        *info = EXCEPINFO{};
        info->scode = code;
        info->bstrDescription = SysAllocString(text);
        info->bstrSource = SysAllocString(L"comobservatory");
    }
    return DISP_E_EXCEPTION;
}

// Argument n in natural order (IDispatch passes the last one first), converted to vt. A property
// write's value is its one named argument (DISPID_PROPERTYPUT), in rgvarg[0]: argument 0.
HRESULT argument(DISPPARAMS* p, UINT n, VARTYPE vt, VARIANT* out, UINT* argError)
{
    // A property write is recognised by its named argument alone, so the same function serves
    // methods and property writes without being told which it is.
    const bool putValue = p->cNamedArgs == 1 && p->rgdispidNamedArgs && p->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
    // Named arguments are not counted as positional ones. For a write only argument 0 exists.
    if (putValue ? n != 0 : n >= p->cArgs - p->cNamedArgs)
        return DISP_E_BADPARAMCOUNT;
    // With three arguments, argument 0 is in slot 2 and argument 2 in slot 0.
    const UINT slot = putValue ? 0 : p->cArgs - 1 - n;
    // The callers pass uninitialised variants, and VariantChangeType releases what its destination
    // holds, so the variant must be made empty first. After success the caller owns the content: a
    // VT_BSTR result needs VariantClear, while numbers and booleans need nothing.
    VariantInit(out);
    const HRESULT hr = VariantChangeType(out, &p->rgvarg[slot], 0, vt);
    if (FAILED(hr)) {
        if (argError)
            *argError = slot;
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// The result pointer is null when the caller does not want a value, so these three helpers accept
// that. They overwrite the variant without clearing it, which relies on Invoke having just made it
// empty.
void setLong(VARIANT* r, long v) { if (r) { VariantInit(r); r->vt = VT_I4; r->lVal = v; } }
void setDouble(VARIANT* r, double v) { if (r) { VariantInit(r); r->vt = VT_R8; r->dblVal = v; } }
void setText(VARIANT* r, const std::wstring& v)
{
    // The string is a fresh allocation that passes to the caller with the result.
    if (r) { VariantInit(r); r->vt = VT_BSTR; r->bstrVal = SysAllocString(v.c_str()); }
}

// ---- the automation objects -----------------------------------------------------------------

LONG g_objects = 0;  // live objects and server locks; a server COM started ends when it drops to zero
// Set in serve() before any class is registered, because objectGone() needs it as soon as the
// first object can go away.
DWORD g_mainThread = 0;
bool g_byHand = false;  // started by hand (no -Embedding): runs until /Stop, as a program the user opened
void objectGone()
{
    // Posting to the main thread lets the current call finish and return its reply before the loop
    // in serve() sees WM_QUIT. A server started by hand stays up at zero objects so that its state
    // is still there for the next client.
    if (InterlockedDecrement(&g_objects) == 0 && !g_byHand)
        PostThreadMessageW(g_mainThread, WM_QUIT, 0, 0);
}
// The event /Stop sets to end a server started by hand.
const wchar_t kStopEvent[] = L"Local\\comobservatory-stop";

// The flag decides which kinds of call Invoke lets through: a property answers reads and writes,
// anything else answers method calls only.
struct Member {
    const wchar_t* name;
    bool property;
};
// The members of each class, by the outside program's names; the DISPID is the index + 1.
const std::vector<Member>& members(Kind k)
{
    // Each name here must have a matching branch in the handler of its kind, and the spelling must
    // be the same in both, since the handlers compare exactly. Only the lookup in GetIDsOfNames
    // ignores case.
    static const std::vector<Member> planetarium = {{L"Connect", false}, {L"Disconnect", false}, {L"AutoMap", false}};
    static const std::vector<Member> telescope = {
        {L"Connect", false}, {L"Disconnect", false}, {L"Asynchronous", true}, {L"GetAzAlt", false},
        {L"dAz", true}, {L"dAlt", true}, {L"SlewToAzAlt", false}, {L"IsSlewComplete", false},
        {L"Abort", false}, {L"GetLastSlewError", false}, {L"GetRaDec", false}, {L"dRA", true}, {L"dDec", true}};
    static const std::vector<Member> camera = {
        {L"Connect", false}, {L"lAsynchronous", true}, {L"Frame", true}, {L"Series", true},
        {L"AutoSaveOn", true}, {L"AutoSavePrefix", true}, {L"ImageReduction", true},
        {L"FilterIndexZeroBased", true}, {L"lNumberFilters", true}, {L"szFilterName", false},
        {L"Subframe", true}, {L"BinX", true}, {L"BinY", true}, {L"WidthInPixels", true},
        {L"HeightInPixels", true}, {L"SubframeLeft", true}, {L"SubframeTop", true},
        {L"SubframeRight", true}, {L"SubframeBottom", true}, {L"ExposureTime", true},
        {L"TakeImage", false}, {L"IsExposureComplete", true}, {L"ExposureStatus", true}, {L"Abort", false}};
    static const std::vector<Member> image = {
        {L"AttachToActive", false}, {L"AttachToActiveImager", false}, {L"Path", true},
        {L"ScaleInArcsecondsPerPixel", true}, {L"InsertWCS", false}, {L"NorthAngle", true},
        {L"XYToRADec", false}, {L"WCSArray", false}, {L"Resize", false}, {L"Save", false}};
    switch (k) {
    case Kind::Planetarium: return planetarium;
    case Kind::Telescope: return telescope;
    case Kind::Camera: return camera;
    case Kind::Image: return image;
    }
    return planetarium;
}

const std::vector<std::wstring> kFilters = {L"Luminance", L"Red", L"Green", L"Blue"};
// The size of the unbinned frame; WidthInPixels and HeightInPixels divide it by the binning.
constexpr int kWidth = 1530, kHeight = 1020;

// One class plays all four kinds; kind_ selects the member table and the handler. A call comes in
// two steps: GetIDsOfNames turns the name into an index, then Invoke turns the index back into the
// table's spelling, checks the kind of call and passes it to the handler. Apart from attached_,
// objects hold no state of their own; the rest is in g_obs.
class Automation final : public IDispatch {
public:
    // The count goes up at construction and down in Release, so it also covers an object whose
    // first QueryInterface fails.
    explicit Automation(Kind kind) : kind_(kind) { InterlockedIncrement(&g_objects); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            // The pointer handed out carries its own reference, which the client releases.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The new count is kept in a local because the object no longer exists when it is
        // returned. objectGone() comes after the delete, so the server is not told to end while
        // the object is still there.
        const ULONG n = InterlockedDecrement(&refs_);
        if (n == 0) {
            delete this;
            objectGone();
        }
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        // No type information is offered, so clients have to bind late, by name.
        if (count)
            *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            // Each id starts as unknown, so one bad name leaves a defined value in its own place
            // while the others are still resolved.
            ids[i] = DISPID_UNKNOWN;
            // The first name is the member and the rest would be names of its arguments. Asking
            // for them fails the whole call, though the member's own id is still filled in.
            if (i > 0) {
                hr = DISP_E_UNKNOWNNAME;  // no named arguments
                continue;
            }
            const auto& list = members(kind_);
            for (size_t m = 0; m < list.size(); ++m)
                if (_wcsicmp(list[m].name, names[i]) == 0)
                    ids[i] = static_cast<DISPID>(m + 1);
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* info, UINT* argError) override
    {
        const auto& list = members(kind_);
        // Ids start at 1, so 0, which COM reserves for the default member, and negative ids are
        // refused here, before they could be used as an index.
        if (id < 1 || static_cast<size_t>(id) > list.size())
            return DISP_E_MEMBERNOTFOUND;
        // An empty argument list stands in for a null one, so the handlers and argument() can read
        // the counts without a check.
        DISPPARAMS none{};
        if (!params)
            params = &none;
        const Member& m = list[static_cast<size_t>(id) - 1];
        const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
        // A write to a method, or one with extra index arguments, is refused as an unknown member.
        if (put) {
            // A property write carries exactly one named argument, DISPID_PROPERTYPUT.
            if (!m.property || params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT ||
                params->cArgs != 1)
                return DISP_E_MEMBERNOTFOUND;
        } else if (m.property ? !(flags & DISPATCH_PROPERTYGET) : !(flags & DISPATCH_METHOD)) {
            // One matching bit is enough. Late-bound clients often set the method and
            // property-read bits together because they cannot tell the two apart, and such a call
            // passes for either kind of member.
            return DISP_E_MEMBERNOTFOUND;
        }
        // Members that return nothing leave the result empty this way, and the set functions can
        // write to it without clearing.
        if (result)
            VariantInit(result);
        const std::wstring name = m.name;
        switch (kind_) {
        case Kind::Planetarium: return planetarium(name, params, result, info, argError);
        case Kind::Telescope: return telescope(name, put, params, result, info, argError);
        case Kind::Camera: return camera(name, put, params, result, info, argError);
        case Kind::Image: return image(name, put, params, result, info, argError);
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    HRESULT connect(EXCEPINFO* info)
    {
        // The word names a kind, so it affects every class name of that kind.
        if (listed(g_opt.connectFail, kindName(kind_)))
            return raise(info, 1001, L"Connect failed: the device does not answer.");
        return S_OK;
    }

    HRESULT planetarium(const std::wstring& n, DISPPARAMS*, VARIANT*, EXCEPINFO* info, UINT*)
    {
        // Invoke lets through only names from the member table, so what is left after these two
        // tests is AutoMap.
        if (n == L"Connect")
            return connect(info);
        if (n == L"Disconnect")
            return S_OK;
        // AutoMap adds the newest solved image's position to the pointing model.
        ++g_obs.autoMaps;
        // The attempt is counted before any check, so calls refused for want of a solution also
        // move the fault counter forward. mapped grows only on success. With --fail-automap-every
        // 3 the third call fails even if the image is solved.
        if (every(g_opt.failAutoMapEvery, g_obs.autoMaps)) {
            logLine("automap failed az=%.4f alt=%.4f", g_obs.imageAz, g_obs.imageAlt);
            return raise(info, 1010, L"AutoMap failed: the pointing model refused the point.");
        }
        if (!g_obs.solved)
            return raise(info, 1009, L"AutoMap needs a solved image.");
        ++g_obs.mapped;
        logLine("automap %d az=%.4f alt=%.4f", g_obs.mapped, g_obs.imageAz, g_obs.imageAlt);
        return S_OK;
    }

    HRESULT telescope(const std::wstring& n, bool put, DISPPARAMS* p, VARIANT* r, EXCEPINFO* info, UINT* argError)
    {
        VARIANT a, b, c;
        HRESULT hr = S_OK;
        if (n == L"Connect")
            return connect(info);
        // GetAzAlt has no work to do because dAz and dAlt read the live position directly.
        if (n == L"Disconnect" || n == L"GetAzAlt")
            return S_OK;
        if (n == L"Asynchronous")
            return put ? argument(p, 0, VT_I4, &a, argError) : (setLong(r, 1), S_OK);
        if (n == L"dAz")
            return setDouble(r, g_obs.az), S_OK;
        if (n == L"dAlt")
            return setDouble(r, g_obs.alt), S_OK;
        if (n == L"SlewToAzAlt") {
            // All three arguments are converted before anything changes, so a bad call neither
            // counts as a slew nor moves the target. The text is last, so a failure in the numbers
            // leaves no string to free.
            if (FAILED(hr = argument(p, 0, VT_R8, &a, argError)) || FAILED(hr = argument(p, 1, VT_R8, &b, argError)) ||
                FAILED(hr = argument(p, 2, VT_BSTR, &c, argError)))
                return hr;
            // The text is required but not used; the converted copy is freed at once.
            VariantClear(&c);
            ++g_obs.slews;
            g_obs.targetAz = a.dblVal;
            g_obs.targetAlt = b.dblVal;
            g_obs.slewPollsLeft = g_opt.slewPolls;
            // The outcome is fixed when the slew starts, but the client learns it only from
            // GetLastSlewError. The call itself succeeds either way, and a new slew replaces the
            // error of the one before.
            g_obs.lastSlewError = every(g_opt.failSlewEvery, g_obs.slews) ? g_opt.slewError : 0;
            logLine("slew %d az=%.4f alt=%.4f%s", g_obs.slews, a.dblVal, b.dblVal,
                    g_obs.lastSlewError ? " failed" : "");
            return S_OK;
        }
        if (n == L"IsSlewComplete") {
            // With two polls, a slew from azimuth 180 to 200 gives 190 and then 195, both answered
            // with 0; the third call sets 200 and answers 1.
            if (g_obs.slewPollsLeft > 0) {
                --g_obs.slewPollsLeft;
                // Half way there.
                g_obs.az = (g_obs.az + g_obs.targetAz) / 2;
                g_obs.alt = (g_obs.alt + g_obs.targetAlt) / 2;
                return setLong(r, 0), S_OK;
            }
            // A slew that failed or was aborted still reports completion, but the mount stays
            // where the last poll left it, 195 in the example above. Clients must read the error
            // to tell the cases apart.
            if (g_obs.lastSlewError == 0) {
                g_obs.az = g_obs.targetAz;
                g_obs.alt = g_obs.targetAlt;
            }
            return setLong(r, 1), S_OK;
        }
        if (n == L"Abort") {
            // No polls are left, so the next IsSlewComplete answers 1, and the non-zero error
            // keeps it from jumping to the target.
            g_obs.slewPollsLeft = 0;
            g_obs.lastSlewError = 212;
            return S_OK;
        }
        if (n == L"GetLastSlewError")
            return setLong(r, g_obs.lastSlewError), S_OK;
        if (n == L"GetRaDec")
            return toRaDec(g_obs.az, g_obs.alt, g_obs.ra, g_obs.dec), S_OK;
        if (n == L"dRA")
            return setDouble(r, g_obs.ra), S_OK;
        if (n == L"dDec")
            return setDouble(r, g_obs.dec), S_OK;
        return DISP_E_MEMBERNOTFOUND;
    }

    // Reads or writes one integer. The field changes only if the value converts, so a failed write
    // leaves the old one. There is no range check; a caller that needs limits must add them, as
    // FilterIndexZeroBased does.
    static HRESULT longProperty(int& field, bool put, DISPPARAMS* p, VARIANT* r, UINT* argError)
    {
        if (!put)
            return setLong(r, field), S_OK;
        VARIANT v;
        const HRESULT hr = argument(p, 0, VT_I4, &v, argError);
        if (SUCCEEDED(hr))
            field = v.lVal;
        return hr;
    }

    HRESULT camera(const std::wstring& n, bool put, DISPPARAMS* p, VARIANT* r, EXCEPINFO* info, UINT* argError)
    {
        VARIANT v;
        HRESULT hr = S_OK;
        // One shared slot behind the settings that have no effect here: writes are accepted, and a
        // read gives the last value written to any of them.
        static int ignored = 0;
        if (n == L"Connect")
            return connect(info);
        if (n == L"lAsynchronous" || n == L"Frame" || n == L"Series" || n == L"AutoSaveOn" || n == L"ImageReduction")
            return longProperty(ignored, put, p, r, argError);
        if (n == L"AutoSavePrefix") {
            if (!put)
                return setText(r, g_obs.prefix), S_OK;
            if (FAILED(hr = argument(p, 0, VT_BSTR, &v, argError)))
                return hr;
            // The string is copied before the variant is cleared. A null BSTR is a valid empty
            // string in COM and must not reach the wide string's assignment.
            g_obs.prefix = v.bstrVal ? v.bstrVal : L"";
            VariantClear(&v);
            return S_OK;
        }
        if (n == L"FilterIndexZeroBased") {
            // The write goes into a copy, so an index out of range is refused without touching the
            // current filter. With four filters, 0 to 3 are accepted and 4 raises 1006. On a read
            // the copy supplies the result and is stored back unchanged.
            int index = g_obs.filterIndex;
            if (FAILED(hr = longProperty(index, put, p, r, argError)))
                return hr;
            if (index < 0 || index >= static_cast<int>(kFilters.size()))
                return raise(info, 1006, L"No such filter.");
            g_obs.filterIndex = index;
            return S_OK;
        }
        if (n == L"lNumberFilters")
            return setLong(r, static_cast<long>(kFilters.size())), S_OK;
        if (n == L"szFilterName") {
            if (FAILED(hr = argument(p, 0, VT_I4, &v, argError)))
                return hr;
            if (v.lVal < 0 || v.lVal >= static_cast<long>(kFilters.size()))
                return raise(info, 1006, L"No such filter.");
            return setText(r, kFilters[static_cast<size_t>(v.lVal)]), S_OK;
        }
        if (n == L"Subframe") {
            if (!put)
                return setLong(r, g_obs.subframe ? 1 : 0), S_OK;
            if (FAILED(hr = argument(p, 0, VT_BOOL, &v, argError)))
                return hr;
            // Conversion to VT_BOOL accepts numbers and booleans alike; a read gives 1 or 0 as an
            // integer, not a VARIANT_BOOL.
            g_obs.subframe = v.boolVal != VARIANT_FALSE;
            return S_OK;
        }
        if (n == L"BinX")
            return longProperty(g_obs.binX, put, p, r, argError);
        if (n == L"BinY")
            return longProperty(g_obs.binY, put, p, r, argError);
        // The size follows the binning: 1530 at BinX 2 gives 765. BinX is stored unchecked, so a
        // value below 1 is treated as 1 here to avoid dividing by zero.
        if (n == L"WidthInPixels")
            return setLong(r, kWidth / (g_obs.binX > 0 ? g_obs.binX : 1)), S_OK;
        if (n == L"HeightInPixels")
            return setLong(r, kHeight / (g_obs.binY > 0 ? g_obs.binY : 1)), S_OK;
        if (n == L"SubframeLeft")
            return longProperty(g_obs.subLeft, put, p, r, argError);
        if (n == L"SubframeTop")
            return longProperty(g_obs.subTop, put, p, r, argError);
        if (n == L"SubframeRight")
            return longProperty(g_obs.subRight, put, p, r, argError);
        if (n == L"SubframeBottom")
            return longProperty(g_obs.subBottom, put, p, r, argError);
        if (n == L"ExposureTime") {
            if (!put)
                return setDouble(r, g_obs.exposure), S_OK;
            if (FAILED(hr = argument(p, 0, VT_R8, &v, argError)))
                return hr;
            g_obs.exposure = v.dblVal;
            return S_OK;
        }
        if (n == L"TakeImage") {
            // Tested before counting, so a call refused as busy neither uses an image number nor
            // moves the fault counter.
            if (g_obs.exposing)
                return raise(info, 1005, L"The camera is busy.");
            ++g_obs.images;
            if (every(g_opt.failImageEvery, g_obs.images)) {
                logLine("image %d failed", g_obs.images);
                return raise(info, 1004, L"The exposure failed.");
            }
            // Nothing runs in the background. The exposure ends only when IsExposureComplete has
            // been asked often enough, whatever ExposureTime says.
            g_obs.exposing = true;
            g_obs.exposurePollsLeft = g_opt.exposurePolls;
            return S_OK;
        }
        if (n == L"IsExposureComplete") {
            // With two polls the counter goes 2, 1, 0: two calls answer 0 and the third completes
            // the image. The first test keeps the counter still when no exposure is running.
            if (g_obs.exposing && g_obs.exposurePollsLeft-- > 0)
                return setLong(r, 0), S_OK;
            if (g_obs.exposing) {
                // The image comes into being here, in the poll that finds it complete, and not in
                // TakeImage. The position stored is therefore that of the mount at this moment.
                // Clearing the flag first makes later polls answer 1 without making another image.
                g_obs.exposing = false;
                wchar_t path[MAX_PATH];
                // Prefix "Image" and number 7 give C:\images\Image.00007.FIT. The path is only
                // text for the client; no file is written.
                std::swprintf(path, MAX_PATH, L"C:\\images\\%ls.%05d.FIT", g_obs.prefix.c_str(), g_obs.images);
                g_obs.lastImage = path;
                g_obs.imageAz = g_obs.az;
                g_obs.imageAlt = g_obs.alt;
                // A new image has to be solved before AutoMap or the coordinate members accept it.
                g_obs.solved = false;
                logLine("image %d az=%.4f alt=%.4f bin=%d exposure=%g", g_obs.images, g_obs.az, g_obs.alt, g_obs.binX,
                        g_obs.exposure);
                // The test is "at least" because numbers can be skipped: if image 5 failed or was
                // aborted and N is 5, the process ends after image 6.
                if (g_opt.exitAfterImages > 0 && g_obs.images >= g_opt.exitAfterImages) {
                    logLine("exit after image %d", g_obs.images);
                    // The process ends inside the call, so the waiting client gets no reply and
                    // sees an RPC failure. Neither the closing steps nor the summary line in
                    // serve() are reached.
                    ExitProcess(3);
                }
            }
            return setLong(r, 1), S_OK;
        }
        if (n == L"ExposureStatus")
            return setText(r, g_obs.exposing ? L"Exposing..." : L"Ready"), S_OK;
        if (n == L"Abort") {
            // The number of the aborted image is not used again, and lastImage still names the
            // image before it.
            g_obs.exposing = false;
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    HRESULT image(const std::wstring& n, bool put, DISPPARAMS* p, VARIANT* r, EXCEPINFO* info, UINT* argError)
    {
        VARIANT a, b;
        HRESULT hr = S_OK;
        if (n == L"AttachToActive" || n == L"AttachToActiveImager") {
            if (g_obs.lastImage.empty())
                return raise(info, 1007, L"There is no image.");
            // Attaching concerns this object only and records no particular image: Path and the
            // solution always refer to the newest one, even if it was taken after attaching.
            attached_ = true;
            return S_OK;
        }
        // From here on the order of the tests carries the rules: Path, scale and InsertWCS need an
        // attached image, and everything below the second gate also needs a solution.
        if (!attached_)
            return raise(info, 1007, L"The image object is not attached to an image.");
        if (n == L"Path")
            return setText(r, g_obs.lastImage), S_OK;
        if (n == L"ScaleInArcsecondsPerPixel") {
            if (!put)
                return setDouble(r, g_obs.scale), S_OK;
            if (FAILED(hr = argument(p, 0, VT_R8, &a, argError)))
                return hr;
            g_obs.scale = a.dblVal;
            return S_OK;
        }
        if (n == L"InsertWCS") {
            if (FAILED(hr = argument(p, 0, VT_BOOL, &a, argError)))
                return hr;
            // Attempts are counted whether or not they succeed. A failed one leaves the solved
            // flag as it was, so an earlier solution of the same image stays usable.
            ++g_obs.solves;
            if (every(g_opt.failSolveEvery, g_obs.solves)) {
                logLine("solve %d failed", g_obs.solves);
                // As a 32-bit long this constant is -2147204115, the number a client sees as the
                // error code.
                return raise(info, static_cast<long>(0x800443EDL), L"No astrometric solution found.");
            }
            g_obs.solved = true;
            logLine("solve %d", g_obs.solves);
            return S_OK;
        }
        if (!g_obs.solved)
            return raise(info, 1008, L"The image has no solution.");
        if (n == L"NorthAngle")
            return setDouble(r, g_opt.northAngle), S_OK;
        if (n == L"XYToRADec") {
            if (FAILED(hr = argument(p, 0, VT_R8, &a, argError)) || FAILED(hr = argument(p, 1, VT_R8, &b, argError)))
                return hr;
            double ra = 0, dec = 0;
            // The pixel is required but does not change the answer: every pixel gives the position
            // the mount had when the image was taken, as right ascension in hours followed by
            // declination in degrees.
            toRaDec(g_obs.imageAz, g_obs.imageAlt, ra, dec);
            SAFEARRAY* list = SafeArrayCreateVector(VT_R8, 0, 2);
            LONG i = 0;
            SafeArrayPutElement(list, &i, &ra);
            i = 1;
            SafeArrayPutElement(list, &i, &dec);
            // With a result variant the array passes to the caller, who frees it; without one it
            // must be destroyed here or it would leak. WCSArray follows the same rule.
            if (r) {
                r->vt = VT_ARRAY | VT_R8;
                r->parray = list;
            } else {
                SafeArrayDestroy(list);
            }
            return S_OK;
        }
        if (n == L"WCSArray") {
            // The argument must be present and convert to an integer, but its value makes no
            // difference to the table.
            if (FAILED(hr = argument(p, 0, VT_I4, &a, argError)))
                return hr;
            // One row per solution star (first dimension), five values each.
            SAFEARRAYBOUND bounds[2];
            bounds[0].lLbound = 0;
            bounds[0].cElements = static_cast<ULONG>(g_opt.stars);
            bounds[1].lLbound = 0;
            bounds[1].cElements = 5;
            SAFEARRAY* table = SafeArrayCreate(VT_R8, 2, bounds);
            for (LONG s = 0; s < g_opt.stars; ++s)
                for (LONG c = 0; c < 5; ++c) {
                    LONG index[2] = {s, c};
                    // Each cell encodes its own place, so a test can spot swapped dimensions: row
                    // 3, column 2 holds 32.
                    double value = s * 10.0 + c;
                    SafeArrayPutElement(table, index, &value);
                }
            if (r) {
                r->vt = VT_ARRAY | VT_R8;
                r->parray = table;
            } else {
                SafeArrayDestroy(table);
            }
            return S_OK;
        }
        if (n == L"Resize") {
            // The two numbers are checked for type only; the image keeps its size.
            if (FAILED(hr = argument(p, 0, VT_I4, &a, argError)) || FAILED(hr = argument(p, 1, VT_I4, &b, argError)))
                return hr;
            return S_OK;
        }
        if (n == L"Save")
            return S_OK;
        return DISP_E_MEMBERNOTFOUND;
    }

    Kind kind_;
    // The creator holds the first reference, which CreateInstance gives up after its
    // QueryInterface.
    LONG refs_ = 1;
    bool attached_ = false;
};

// Creates the objects of one kind. Factories are not counted in g_objects, so being registered
// with COM does not by itself keep the server running.
class Factory final : public IClassFactory {
public:
    explicit Factory(Kind kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because serve() owns the factories and deletes them at the end; a
    // Release from COM must not free one.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* object = new Automation(kind_);
        const HRESULT hr = object->QueryInterface(riid, out);
        // After a successful QueryInterface the client's reference is the only one left. If the
        // interface was refused, this Release deletes the object, and when it was the last one a
        // server started by COM is told to end.
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            InterlockedIncrement(&g_objects);
        else
            objectGone();
        return S_OK;
    }

private:
    Kind kind_;
};

// ---- registration ---------------------------------------------------------------------------

bool setValue(const std::wstring& key, const std::wstring& value)
{
    HKEY h = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminating null: three characters take (3 + 1) * 2 =
    // 8 bytes.
    const LONG rc = RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

int unregister()
{
    // Covers all classes, whatever options are given. Results are ignored because a key that is
    // absent is the normal case before a first registration.
    for (const ClassInfo& c : kClasses) {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, c.progId);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + c.clsid).c_str());
    }
    return 0;
}

int registerClasses(const std::wstring& options)
{
    // Starting from a clean state matters for --unavailable: a class registered by an earlier run
    // would otherwise stay reachable.
    unregister();
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The quotes keep a path with blanks in one piece. The options already begin with a blank, so
    // the result reads like "C:\dir\comobservatory.exe" --stars "10", and COM adds -Embedding when
    // it starts the server.
    const std::wstring command = L"\"" + std::wstring(exe) + L"\"" + options;
    for (const ClassInfo& c : kClasses) {
        // A class left out has no entry to look up, so creating it by name fails in the client
        // before any server is started. Only registration looks at this option; serve() offers
        // every class.
        if (listed(g_opt.unavailable, kindName(c.kind)))
            continue;
        const std::wstring clsidKey = std::wstring(L"CLSID\\") + c.clsid;
        if (!setValue(c.progId, c.progId) || !setValue(std::wstring(c.progId) + L"\\CLSID", c.clsid) ||
            !setValue(clsidKey, c.progId) || !setValue(clsidKey + L"\\ProgID", c.progId) ||
            !setValue(clsidKey + L"\\LocalServer32", command)) {
            std::fwprintf(stderr, L"comobservatory: cannot register %ls\n", c.progId);
            return 1;
        }
    }
    return 0;
}

int serve()
{
    // Opened for appending, so several servers started one after another, as after a simulated
    // crash, write to the same log.
    if (!g_opt.log.empty())
        g_log = _wfopen(g_opt.log.c_str(), L"a");
    logLine("server pid=%lu", GetCurrentProcessId());
    g_mainThread = GetCurrentThreadId();
    // In a single-threaded apartment COM delivers calls as window messages to this thread. That is
    // why the loop below must keep pumping, and why g_obs needs no lock.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    std::vector<Factory*> factories;
    std::vector<DWORD> cookies;
    for (const ClassInfo& c : kClasses) {
        CLSID clsid;
        CLSIDFromString(c.clsid, &clsid);
        auto* f = new Factory(c.kind);
        DWORD cookie = 0;
        // Multiple use lets one process answer all clients, which the shared g_obs depends on. A
        // class that cannot be registered is skipped, and the number in the "ready" line shows it.
        if (SUCCEEDED(CoRegisterClassObject(clsid, f, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
            cookies.push_back(cookie);
        factories.push_back(f);
    }
    logLine("ready: %zu classes", cookies.size());  // a server started by hand may be used now
    // Started by COM: without any client within a minute the server ends by itself. Started by
    // hand: it runs until /Stop sets the stop event.
    HANDLE stop = g_byHand ? CreateEventW(nullptr, TRUE, FALSE, kStopEvent) : nullptr;
    if (!g_byHand)
        SetTimer(nullptr, 0, 60000, nullptr);
    MSG msg;
    bool running = true;
    while (running) {
        const DWORD woke = MsgWaitForMultipleObjects(stop ? 1 : 0, stop ? &stop : nullptr, FALSE, INFINITE, QS_ALLINPUT);
        // Without an event the same return value means that messages have arrived, so the handle
        // has to be tested first.
        if (stop && woke == WAIT_OBJECT_0)
            break;
        // The queue is emptied each time because the wait wakes only for new input; a message left
        // behind could sit there until another one came.
        while (running && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A timer message counts only when no object or lock is alive; otherwise it is
            // dispatched like the rest and the server goes on.
            if (msg.message == WM_QUIT || (msg.message == WM_TIMER && g_objects == 0))
                running = false;
            else
                DispatchMessageW(&msg);
        }
    }
    if (stop)
        CloseHandle(stop);
    // The order matters: revoking stops new clients and makes COM drop its pointers to the
    // factories, and only then may they be deleted.
    for (DWORD cookie : cookies)
        CoRevokeClassObject(cookie);
    CoUninitialize();
    for (Factory* f : factories)
        delete f;
    logLine("server end: %d slews, %d images, %d solves, %d mapped", g_obs.slews, g_obs.images, g_obs.solves,
            g_obs.mapped);
    if (g_log)
        std::fclose(g_log);
    return 0;
}

// Accepts text only if all of it is a decimal number: "12" passes, "12x" and "" do not. The empty
// text needs its own test because wcstol stops at its end and would look successful. out is left
// alone on failure. Negative numbers pass, and every() treats them as switched off.
bool number(const wchar_t* text, int& out)
{
    wchar_t* end = nullptr;
    const long v = std::wcstol(text, &end, 10);
    if (!*text || *end)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    enum { Serve, Register, Unregister, Stop } mode = Serve;
    // By hand is the assumption until -Embedding is seen, the switch COM adds to the command line.
    g_byHand = true;
    std::wstring passOn;  // the options, for the registered command line
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        // The mode switches ignore case and are not added to passOn, so the registered command
        // line holds options only. If several are given, the last one decides.
        if (_wcsicmp(a.c_str(), L"/RegServer") == 0 || _wcsicmp(a.c_str(), L"-RegServer") == 0) {
            mode = Register;
            continue;
        }
        if (_wcsicmp(a.c_str(), L"/UnregServer") == 0 || _wcsicmp(a.c_str(), L"-UnregServer") == 0) {
            mode = Unregister;
            continue;
        }
        if (_wcsicmp(a.c_str(), L"/Stop") == 0) {
            mode = Stop;
            continue;
        }
        if (_wcsicmp(a.c_str(), L"-Embedding") == 0 || _wcsicmp(a.c_str(), L"/Embedding") == 0) {
            g_byHand = false;  // started by COM for a client
            continue;
        }
        // Everything that is not a mode switch takes a value, so an unknown word at the end of the
        // line is reported as lacking one.
        if (i + 1 >= argc) {
            std::fwprintf(stderr, L"comobservatory: %ls needs a value\n", a.c_str());
            return 64;
        }
        const std::wstring v = argv[++i];
        bool ok = true;
        if (a == L"--log") g_opt.log = v;
        else if (a == L"--stars") ok = number(v.c_str(), g_opt.stars) && g_opt.stars >= 0;
        else if (a == L"--north-angle") g_opt.northAngle = std::wcstod(v.c_str(), nullptr);
        else if (a == L"--fail-slew-every") ok = number(v.c_str(), g_opt.failSlewEvery);
        else if (a == L"--slew-error") ok = number(v.c_str(), g_opt.slewError);
        else if (a == L"--fail-image-every") ok = number(v.c_str(), g_opt.failImageEvery);
        else if (a == L"--fail-solve-every") ok = number(v.c_str(), g_opt.failSolveEvery);
        else if (a == L"--fail-automap-every") ok = number(v.c_str(), g_opt.failAutoMapEvery);
        else if (a == L"--connect-fail") g_opt.connectFail = v;
        else if (a == L"--unavailable") g_opt.unavailable = v;
        else if (a == L"--exit-after-images") ok = number(v.c_str(), g_opt.exitAfterImages);
        else if (a == L"--exposure-polls") ok = number(v.c_str(), g_opt.exposurePolls);
        else if (a == L"--slew-polls") ok = number(v.c_str(), g_opt.slewPolls);
        else ok = false;
        // Options are checked in every mode, so a bad value stops /RegServer before the registry
        // is touched and never reaches the command line COM uses.
        if (!ok) {
            std::fwprintf(stderr, L"comobservatory: bad option %ls %ls\n", a.c_str(), v.c_str());
            return 64;
        }
        // Each value is quoted again so that one with blanks, such as a log path, stays a single
        // argument when COM starts the server.
        passOn += L" " + a + L" \"" + v + L"\"";
    }
    switch (mode) {
    case Register: return registerClasses(passOn);
    case Unregister: return unregister();
    case Stop: {
        // Ends the server started by hand; 1 when none is running.
        HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, kStopEvent);
        if (!stop)
            return 1;
        // The event is of the manual-reset kind and stays set until the server notices it. This
        // process does not wait for the server to end.
        SetEvent(stop);
        CloseHandle(stop);
        return 0;
    }
    case Serve: break;
    }
    return serve();
}
