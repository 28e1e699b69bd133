#pragma once
// Small owners for the COM resources the Windows backend handles: the apartment of the
// user-interface thread, interface pointers, BSTR texts and VARIANT values. Each releases what
// it holds exactly once, so no call path leaks a string, an array or an object reference.
// Plain Win32, no Qt.
#include <windows.h>
#include <oaidl.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <utility>

#include "core/error.h"

namespace sl::automation::com {

// COM on the calling thread, single-threaded apartment, for the lifetime of the guard.
// The program holds one on its user-interface thread; every object of this backend also holds
// one (shared), so COM stays up until the last outside object is released. A thread that is
// already in COM (for instance through the window toolkit's OLE set-up) keeps its apartment.
class Apartment {
public:
    Apartment();
    ~Apartment();
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

private:
    bool mustUninitialize_ = false;
};

// An owned interface pointer (one reference).
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* adopted) : p_(adopted) {}  // takes over a reference already counted
    ComPtr(const ComPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept { std::swap(p_, o.p_); return *this; }
    ~ComPtr() { reset(); }

    void reset() { if (p_) std::exchange(p_, nullptr)->Release(); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held and hands out the slot.
    T** put() { reset(); return &p_; }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

private:
    T* p_ = nullptr;
};

// An owned BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const std::string& utf8);
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Bstr& operator=(Bstr&& o) noexcept { std::swap(s_, o.s_); return *this; }
    ~Bstr() { if (s_) SysFreeString(s_); }

    BSTR get() const { return s_; }
    BSTR* put() { if (s_) SysFreeString(std::exchange(s_, nullptr)); return &s_; }
    BSTR release() { return std::exchange(s_, nullptr); }
    std::string utf8() const;

private:
    BSTR s_ = nullptr;
};

// An owned VARIANT, cleared (with its BSTR, array or object) when it goes.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    Variant(const Variant& o);
    Variant& operator=(const Variant& o);
    Variant(Variant&& o) noexcept;
    Variant& operator=(Variant&& o) noexcept;
    ~Variant() { VariantClear(&v_); }

    static Variant fromLong(std::int32_t value);
    static Variant fromDouble(double value);
    static Variant fromBool(bool value);
    static Variant fromString(const std::string& utf8);

    VARIANT* get() { return &v_; }
    const VARIANT* get() const { return &v_; }
    VARTYPE type() const { return V_VT(&v_); }
    bool isEmpty() const { return V_VT(&v_) == VT_EMPTY; }

private:
    VARIANT v_;
};

std::string toUtf8(const wchar_t* text, int length = -1);
std::wstring toWide(const std::string& utf8);

// The system's text for a result code, without its trailing line end; empty when none exists.
std::string systemMessage(HRESULT hr);

// A failed result code as the system's error: the signed 32-bit number of the code and the
// system's text for it ("Automation error" when there is none), followed by what failed.
Error errorFromHresult(HRESULT hr, const std::string& what);

// The error an outside program raised (DISP_E_EXCEPTION): its code and its description.
// Honours a deferred fill-in; frees the texts of the record.
Error errorFromExcepInfo(EXCEPINFO& info, const std::string& what);

} // namespace sl::automation::com
