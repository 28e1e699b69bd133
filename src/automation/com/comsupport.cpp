/*
 * Supplies the owning wrappers and the text and error helpers that calls into COM build on. Texts
 * cross between UTF-8 and UTF-16 through toUtf8 and toWide, which Bstr and Variant::fromString
 * rely on. Failed result codes and exception records become Error values that are returned for the
 * caller to throw. Ownership moves by emptying the source, so each resource has one owner to free
 * it.
 */
#include "automation/com/comsupport.h"

#include <vector>

namespace sl::automation::com {

Apartment::Apartment()
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // RPC_E_CHANGED_MODE means the thread already runs under another threading model. That failed
    // call added no count, so the flag stays false and the destructor leaves COM alone.
    if (SUCCEEDED(hr)) {
        mustUninitialize_ = true;  // S_OK and S_FALSE are both counted and undone once
    } else if (hr != RPC_E_CHANGED_MODE) {
        throw errorFromHresult(hr, "initialising COM");
    }
}

// COM counts initialisations per thread, so the guard must be destroyed on the thread that created
// it.
Apartment::~Apartment()
{
    if (mustUninitialize_)
        CoUninitialize();
}

std::string toUtf8(const wchar_t* text, int length)
{
    if (!text)
        return {};
    // A negative length asks for text up to its terminator; an explicit length also carries
    // embedded null characters, which a BSTR may hold.
    if (length < 0)
        length = static_cast<int>(wcslen(text));
    if (length == 0)
        return {};
    // The first call only measures. Because the length is explicit, n counts no terminator: one
    // "é" gives n = 2, exactly the bytes to store.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring toWide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int len = static_cast<int>(utf8.size());
    // The strict flag makes malformed UTF-8 return 0 instead of substitute characters, and that 0
    // selects the fallback. A lone byte 0xE9, for example, fails here.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, nullptr, 0);
    UINT codePage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    if (n == 0) {  // not UTF-8: take the bytes as the system's single-byte code page
        codePage = CP_ACP;
        flags = 0;
        n = MultiByteToWideChar(codePage, flags, utf8.data(), len, nullptr, 0);
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    // Must use the same code page and flags as the call that measured n, or the buffer size would
    // not match.
    MultiByteToWideChar(codePage, flags, utf8.data(), len, out.data(), n);
    return out;
}

Bstr::Bstr(const std::string& utf8)
{
    const std::wstring w = toWide(utf8);
    s_ = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    if (!s_)
        throw errorFromHresult(E_OUTOFMEMORY, "allocating a text");
}

std::string Bstr::utf8() const
{
    return s_ ? toUtf8(s_, static_cast<int>(SysStringLen(s_))) : std::string();
}

Variant::Variant(const Variant& o)
{
    // VariantCopy clears its destination first, so v_ must already be a valid empty VARIANT.
    VariantInit(&v_);
    const HRESULT hr = VariantCopy(&v_, const_cast<VARIANT*>(&o.v_));
    if (FAILED(hr))
        throw errorFromHresult(hr, "copying a value");
}

Variant& Variant::operator=(const Variant& o)
{
    if (this != &o) {
        // Copying before touching *this means a failed copy throws with the old value intact.
        Variant copy(o);
        *this = std::move(copy);
    }
    return *this;
}

Variant::Variant(Variant&& o) noexcept
{
    v_ = o.v_;  // a VARIANT is moved by taking its bits; the source is left empty
    VariantInit(&o.v_);
}

Variant& Variant::operator=(Variant&& o) noexcept
{
    if (this != &o) {
        VariantClear(&v_);
        v_ = o.v_;
        VariantInit(&o.v_);
    }
    return *this;
}

Variant Variant::fromLong(std::int32_t value)
{
    Variant v;
    V_VT(&v.v_) = VT_I4;
    V_I4(&v.v_) = value;
    return v;
}

Variant Variant::fromDouble(double value)
{
    Variant v;
    V_VT(&v.v_) = VT_R8;
    V_R8(&v.v_) = value;
    return v;
}

Variant Variant::fromBool(bool value)
{
    Variant v;
    V_VT(&v.v_) = VT_BOOL;
    V_BOOL(&v.v_) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Variant Variant::fromString(const std::string& utf8)
{
    Bstr s(utf8);
    Variant v;
    V_VT(&v.v_) = VT_BSTR;
    // release() passes the BSTR to v; with get() both s and v would free it.
    V_BSTR(&v.v_) = s.release();
    return v;
}

std::string systemMessage(HRESULT hr)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n && buffer)
        text = toUtf8(buffer, static_cast<int>(n));
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

Error errorFromHresult(HRESULT hr, const std::string& what)
{
    std::string text = systemMessage(hr);
    if (text.empty())
        text = "Automation error";
    if (!what.empty())
        text += " (" + what + ")";
    return Error(static_cast<std::int32_t>(hr), text);
}

Error errorFromExcepInfo(EXCEPINFO& info, const std::string& what)
{
    // A deferred record has its fields filled only by this callback, so it must run before the
    // texts and codes are read.
    if (info.pfnDeferredFillIn) {
        info.pfnDeferredFillIn(&info);
        info.pfnDeferredFillIn = nullptr;
    }
    // Take ownership of the record's texts so that they are freed on every path.
    Bstr source, description, helpFile;
    *source.put() = std::exchange(info.bstrSource, nullptr);
    *description.put() = std::exchange(info.bstrDescription, nullptr);
    *helpFile.put() = std::exchange(info.bstrHelpFile, nullptr);

    // The outside program's own number: its result code, else its application code.
    std::int32_t number = static_cast<std::int32_t>(info.scode);
    // With scode 0 and wCode 1004 the number is 1004; with both 0 it is DISP_E_EXCEPTION, so the
    // error number is not 0.
    if (number == 0)
        number = info.wCode ? static_cast<std::int32_t>(info.wCode)
                            : static_cast<std::int32_t>(DISP_E_EXCEPTION);

    // The program's own description is used unchanged; what is appended only to a substitute text.
    std::string text = description.utf8();
    if (text.empty()) {
        if (info.scode != 0)
            text = systemMessage(info.scode);
        if (text.empty())
            text = source.utf8();
        if (text.empty())
            text = "Automation error";
        if (!what.empty())
            text += " (" + what + ")";
    }
    return Error(number, text);
}

} // namespace sl::automation::com
