/*
 * Answers automation calls from a fixed set of members, so that a client of IDispatch can be
 * tested without any outside program. A client first turns a name into an id with GetIDsOfNames,
 * then passes the id to Invoke, which checks the call flags, converts the arguments and either
 * stores them in public fields for the tests to read or fills in a result. Some members always
 * fail, each in a different way. Strings and arrays handed out belong to the caller. FakeFactory
 * creates the objects, which delete themselves on the last Release.
 */
#include "fakedispatch.h"

#include <cwchar>
#include <string>

namespace faketest {

int FakeDispatch::liveObjects = 0;

namespace {

// The ids run from 1 to 15, clear of DISPID_VALUE (0) and the reserved negative ids. A new member
// needs an entry here and in kNames, a case in Invoke and, if it is a property, a place in
// isProperty.
enum Member : DISPID {
    Connect = 1, BinX, AutoSavePrefix, Subframe, InsertWCS, Save, XYToRADec, WCSArray, Abort,
    szFilterName, ExposureStatus, IsSlewComplete, SlewToAzAlt, dAz, ExposureTime,
};

struct Name {
    const wchar_t* name;
    DISPID id;
};
const Name kNames[] = {
    {L"Connect", Connect}, {L"BinX", BinX}, {L"AutoSavePrefix", AutoSavePrefix},
    {L"Subframe", Subframe}, {L"InsertWCS", InsertWCS}, {L"Save", Save},
    {L"XYToRADec", XYToRADec}, {L"WCSArray", WCSArray}, {L"Abort", Abort},
    {L"szFilterName", szFilterName}, {L"ExposureStatus", ExposureStatus},
    {L"IsSlewComplete", IsSlewComplete}, {L"SlewToAzAlt", SlewToAzAlt}, {L"dAz", dAz},
    {L"ExposureTime", ExposureTime},
};

// Whatever is not listed counts as a method, so IsSlewComplete and szFilterName must be called
// with DISPATCH_METHOD.
bool isProperty(DISPID id)
{
    return id == BinX || id == AutoSavePrefix || id == Subframe || id == ExposureStatus ||
           id == dAz || id == ExposureTime;
}

// Argument n in natural order (IDispatch passes the last one first), converted to vt.
HRESULT argument(DISPPARAMS* p, UINT n, VARTYPE vt, VARIANT* out, UINT* argError)
{
    if (n >= p->cArgs)
        return DISP_E_BADPARAMCOUNT;
    // With three arguments, n = 0 reads slot 2 and n = 2 reads slot 0. argError receives this
    // slot, not n.
    const UINT slot = p->cArgs - 1 - n;
    // out must be initialised, as its old content is cleared first. The caller's own argument is
    // not changed.
    const HRESULT hr = VariantChangeType(out, &p->rgvarg[slot], 0, vt);
    if (FAILED(hr) && argError)
        *argError = slot;
    // Each conversion failure, an overflow included, is reported as a type mismatch.
    return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

// Called by the client, not by Invoke, through the pointer that Save leaves in the record. The
// client frees both strings.
HRESULT STDMETHODCALLTYPE deferredFill(EXCEPINFO* info)
{
    info->scode = kDiskFull;
    info->bstrDescription = SysAllocString(kDeferredText);
    info->bstrSource = SysAllocString(L"FakeCamera");
    return S_OK;
}

SAFEARRAY* raDecList(double x, double y)
{
    SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, 2);
    LONG i = 0;
    // The two offsets differ, so swapped arguments show: (256, 100) gives 256.5 and 99.75, while
    // (100, 256) would give 100.5 and 255.75.
    double ra = x + 0.5, dec = y - 0.25;
    SafeArrayPutElement(a, &i, &ra);
    i = 1;
    SafeArrayPutElement(a, &i, &dec);
    return a;
}

// Three solution stars (first dimension 1 to 3), four values each (second dimension 0 to 3):
// star i, column j holds i * 10 + j, except one cell that holds a text.
SAFEARRAY* starTable()
{
    SAFEARRAYBOUND bounds[2];
    bounds[0].lLbound = 1;  // first dimension
    bounds[0].cElements = 3;
    bounds[1].lLbound = 0;  // second dimension
    bounds[1].cElements = 4;
    SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (LONG i = 1; i <= 3; ++i)
        for (LONG j = 0; j <= 3; ++j) {
            // The star comes first, as in bounds: {3, 2} receives 32.
            LONG index[2] = {i, j};
            VARIANT v;
            VariantInit(&v);
            if (i == 2 && j == 3) {
                V_VT(&v) = VT_BSTR;
                V_BSTR(&v) = SysAllocString(L"n/a");
            } else {
                V_VT(&v) = VT_R8;
                V_R8(&v) = i * 10.0 + j;
            }
            SafeArrayPutElement(a, index, &v);
            // SafeArrayPutElement stores a copy, so the text must be freed here or it would leak.
            VariantClear(&v);
        }
    return a;
}

} // namespace

FakeDispatch::FakeDispatch() { ++liveObjects; }
FakeDispatch::~FakeDispatch() { --liveObjects; }

HRESULT FakeDispatch::QueryInterface(REFIID riid, void** out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
        *out = static_cast<IDispatch*>(this);
        // The pointer handed out carries a reference of its own, which the caller must release.
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// A plain counter without interlocking: an object must be used from one thread at a time.
ULONG FakeDispatch::AddRef() { return ++refs_; }

ULONG FakeDispatch::Release()
{
    // The count is kept in a local because refs_ no longer exists after the delete.
    const ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT FakeDispatch::GetTypeInfoCount(UINT* count)
{
    *count = 0;
    return S_OK;
}

HRESULT FakeDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT FakeDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (count != 1)
        return E_INVALIDARG;
    // Counted before the search, so failed lookups count too. The key is the caller's spelling:
    // "binx" and "BinX" are counted apart although both find BinX.
    ++lookups[names[0]];
    for (const Name& n : kNames)
        if (_wcsicmp(n.name, names[0]) == 0) {  // names are matched without regard to case
            ids[0] = n.id;
            return S_OK;
        }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT FakeDispatch::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result,
                             EXCEPINFO* info, UINT* argError)
{
    const bool put = flags & DISPATCH_PROPERTYPUT;
    if (put) {
        if (!isProperty(id))
            return DISP_E_MEMBERNOTFOUND;
        // A write carries exactly one argument, and it must be named DISPID_PROPERTYPUT.
        if (p->cNamedArgs != 1 || p->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
        if (p->cArgs != 1)
            return DISP_E_BADPARAMCOUNT;
    } else if (isProperty(id) ? !(flags & DISPATCH_PROPERTYGET) : !(flags & DISPATCH_METHOD)) {
        // Only a missing flag ends here; a call with both the method and the property-get flag
        // passes for either kind.
        return DISP_E_MEMBERNOTFOUND;
    } else if (p->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }

    VARIANT a, b, c;
    // All three are cleared at the end whether used or not, so they must start out empty. A case
    // that returns directly has to do so before argument() fills one of them.
    VariantInit(&a);
    VariantInit(&b);
    VariantInit(&c);
    HRESULT hr = S_OK;
    // Gives null when the caller wants no result, so that nothing is allocated for it. The old
    // content of result is overwritten without being freed.
    auto setResult = [&](VARTYPE vt) {
        if (result) {
            VariantInit(result);
            V_VT(result) = vt;
        }
        return result;
    };

    switch (id) {
    case Connect:
        ++connects;
        break;
    case BinX:
        if (put) {
            if (SUCCEEDED(hr = argument(p, 0, VT_I4, &a, argError)))
                binX = V_I4(&a);
        } else if (VARIANT* r = setResult(VT_I2)) {
            V_I2(r) = static_cast<SHORT>(binX);  // read back as a 16-bit integer, as servers do
        }
        break;
    case AutoSavePrefix:
        if (put) {
            // The length comes from the BSTR itself, which keeps embedded null characters and
            // treats a null BSTR as empty.
            if (SUCCEEDED(hr = argument(p, 0, VT_BSTR, &a, argError)))
                prefix.assign(V_BSTR(&a), SysStringLen(V_BSTR(&a)));
        } else if (VARIANT* r = setResult(VT_BSTR)) {
            V_BSTR(r) = SysAllocStringLen(prefix.data(), static_cast<UINT>(prefix.size()));
        }
        break;
    case Subframe:
        if (!put)
            return DISP_E_MEMBERNOTFOUND;
        // The type is noted as sent, before the conversion below would turn a number into VT_BOOL.
        // The checks for a write ensure that slot 0 exists.
        subframeType = V_VT(&p->rgvarg[0]);
        if (SUCCEEDED(hr = argument(p, 0, VT_BOOL, &a, argError)))
            subframe = V_BOOL(&a) != VARIANT_FALSE;
        break;
    case ExposureTime:
        if (!put)
            return DISP_E_MEMBERNOTFOUND;
        if (SUCCEEDED(hr = argument(p, 0, VT_R8, &a, argError)))
            exposure = V_R8(&a);
        break;
    case InsertWCS:
        if (info) {
            *info = EXCEPINFO{};
            info->scode = kNoSolution;
            info->bstrSource = SysAllocString(L"FakeImage");
            info->bstrDescription = SysAllocString(kNoSolutionText);
        }
        return DISP_E_EXCEPTION;
    case Save:
        if (info) {
            *info = EXCEPINFO{};
            // Only the function pointer is set; code and texts stay empty until the client calls
            // it.
            info->pfnDeferredFillIn = deferredFill;
        }
        return DISP_E_EXCEPTION;
    case XYToRADec:
        // With one argument the second conversion reports the wrong count; with three both
        // conversions succeed and the branch below reports it.
        if (SUCCEEDED(hr = argument(p, 0, VT_R8, &a, argError)) &&
            SUCCEEDED(hr = argument(p, 1, VT_R8, &b, argError)) && p->cArgs == 2) {
            if (VARIANT* r = setResult(VT_ARRAY | VT_R8))
                V_ARRAY(r) = raDecList(V_R8(&a), V_R8(&b));
        } else if (SUCCEEDED(hr)) {
            hr = DISP_E_BADPARAMCOUNT;
        }
        break;
    case WCSArray:
        if (SUCCEEDED(hr = argument(p, 0, VT_I4, &a, argError))) {
            if (V_I4(&a) != 0)
                hr = DISP_E_BADINDEX;
            else if (VARIANT* r = setResult(VT_ARRAY | VT_VARIANT))
                V_ARRAY(r) = starTable();
        }
        break;
    case Abort:
        return RPC_E_DISCONNECTED;  // the server went away: a bare result code, no record
    case szFilterName:
        if (SUCCEEDED(hr = argument(p, 0, VT_I4, &a, argError))) {
            // Filter 1 gives H, a Greek alpha, a space and 1, so a text outside ASCII has to
            // survive the conversion.
            std::wstring name = L"H\u03b1 " + std::to_wstring(V_I4(&a));
            if (VARIANT* r = setResult(VT_BSTR))
                V_BSTR(r) = SysAllocString(name.c_str());
        }
        break;
    case ExposureStatus:
        if (VARIANT* r = setResult(VT_BSTR))
            V_BSTR(r) = SysAllocString(L"Exposing: 3 s left");
        break;
    case IsSlewComplete:
        if (VARIANT* r = setResult(VT_R8))
            V_R8(r) = 2.5;
        break;
    case SlewToAzAlt:
        if (p->cArgs != 3)
            return DISP_E_BADPARAMCOUNT;
        // The first failure stops the chain, so slewArgs and slewName change together or not at
        // all.
        if (SUCCEEDED(hr = argument(p, 0, VT_R8, &a, argError)) &&
            SUCCEEDED(hr = argument(p, 1, VT_R8, &b, argError)) &&
            SUCCEEDED(hr = argument(p, 2, VT_BSTR, &c, argError))) {
            slewArgs = {V_R8(&a), V_R8(&b)};
            slewName.assign(V_BSTR(&c), SysStringLen(V_BSTR(&c)));
        }
        break;
    case dAz:
        if (VARIANT* r = setResult(VT_R8))
            V_R8(r) = 123.25;
        break;
    default:
        hr = DISP_E_MEMBERNOTFOUND;
    }
    // Frees the strings that conversions to VT_BSTR created, also after a failure.
    VariantClear(&a);
    VariantClear(&b);
    VariantClear(&c);
    return hr;
}

HRESULT FakeFactory::QueryInterface(REFIID riid, void** out)
{
    // No reference is counted: AddRef and Release return fixed numbers, so whoever owns the
    // factory must keep it alive while it is registered.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT FakeFactory::CreateInstance(IUnknown* outer, REFIID riid, void** out)
{
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    FakeDispatch* object = new FakeDispatch;
    const HRESULT hr = object->QueryInterface(riid, out);
    // A new object starts with one reference and QueryInterface adds the caller's, so this leaves
    // 1. If QueryInterface failed, the count drops to 0 and the object is deleted.
    object->Release();
    return hr;
}

} // namespace faketest
