#pragma once
// An in-process automation object that answers like the outside programs do, for the tests of
// the late-binding layer. It is strict where a real server is strict: a property write needs
// the named DISPID_PROPERTYPUT argument, a method needs DISPATCH_METHOD, a property read
// DISPATCH_PROPERTYGET, and arguments arrive last first.
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <map>
#include <string>
#include <vector>

namespace faketest {

class FakeDispatch final : public IDispatch {
public:
    FakeDispatch();
    ~FakeDispatch();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* info, UINT* argError) override;

    // What the tests look at.
    static int liveObjects;                // objects not yet released to zero
    std::map<std::wstring, int> lookups;   // GetIDsOfNames calls per member name
    int connects = 0;
    long binX = 1;
    std::wstring prefix = L"none";
    VARTYPE subframeType = VT_EMPTY;
    bool subframe = true;
    double exposure = 0;
    std::vector<double> slewArgs;          // az, alt as received
    std::wstring slewName = L"unset";

private:
    ULONG refs_ = 1;
};

// A class factory making FakeDispatch objects, for registration with CoRegisterClassObject.
class FakeFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// Codes and texts the fake raises.
inline constexpr HRESULT kNoSolution = static_cast<HRESULT>(0x800443EDL);
inline constexpr const wchar_t* kNoSolutionText = L"No astrometric solution found.";
inline constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80040207L);
inline constexpr const wchar_t* kDeferredText = L"Could not save the image: disk full.";

} // namespace faketest
