#include "automation/com/dispatch.h"

#include <cmath>
#include <limits>

namespace sl::automation::com {

Dispatch::Dispatch(ComPtr<IDispatch> object, std::string label)
    : object_(std::move(object)), label_(std::move(label))
{
    if (!object_)
        err::raise(err::ObjectVariableNotSet, label_);
}

// Looks up in the cache first and asks the object only on a miss. Names are cached exactly as
// spelled, and a failed lookup is not stored, so the next call asks again.
DISPID Dispatch::dispid(const std::string& member)
{
    if (auto it = ids_.find(member); it != ids_.end())
        return it->second;
    // GetIDsOfNames takes a non-const pointer, so the name needs its own writable wide string that
    // lives through the call.
    std::wstring wide = toWide(member);
    LPOLESTR names[1] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        throw errorFromHresult(hr, label_ + "." + member);
    ids_.emplace(member, id);
    return id;
}

Variant Dispatch::invoke(const std::string& member, WORD flags, const std::vector<Variant>& args)
{
    const DISPID id = dispid(member);

    // IDispatch takes the last argument first. The VARIANTs are lent, not copied: the
    // caller's Variant objects keep ownership and free them.
    std::vector<VARIANTARG> reversed(args.size());
    // With three arguments, args[0] lands in reversed[2] and args[2] in reversed[0]. These are
    // bitwise copies, so clearing them here would free the caller's contents twice.
    for (size_t i = 0; i < args.size(); ++i)
        reversed[args.size() - 1 - i] = *args[i].get();

    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    // A property write must mark the new value as the named argument DISPID_PROPERTYPUT. putId is
    // declared outside this block because params keeps its address until Invoke returns.
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }

    Variant result;
    EXCEPINFO info{};
    UINT argError = 0;
    // A property write returns no value, so it passes null for the result slot.
    const HRESULT hr = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                       (flags & DISPATCH_PROPERTYPUT) ? nullptr : result.get(),
                                       &info, &argError);
    // Handled before the general failure case because only this code says that info was filled;
    // errorFromExcepInfo also frees its texts.
    if (hr == DISP_E_EXCEPTION)
        throw errorFromExcepInfo(info, label_ + "." + member);
    if (FAILED(hr)) {
        std::string what = label_ + "." + member;
        // argError indexes the reversed array, so it is turned back into a position counted from
        // 1: of three arguments, argError 0 is argument 3 and argError 2 is argument 1.
        if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND)
            what += ", argument " + std::to_string(args.size() - argError);
        throw errorFromHresult(hr, what);
    }
    return result;
}

Variant Dispatch::call(const std::string& member, const std::vector<Variant>& args)
{
    return invoke(member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
}

Variant Dispatch::get(const std::string& member)
{
    return invoke(member, DISPATCH_PROPERTYGET, {});
}

void Dispatch::put(const std::string& member, const Variant& value)
{
    invoke(member, DISPATCH_PROPERTYPUT, {value});
}

namespace {

// Converting 3000000000 to VT_I4 overflows and gives Overflow; text such as "abc" gives
// TypeMismatch, as does any other conversion failure.
Error conversionError(HRESULT hr, const std::string& member)
{
    return hr == DISP_E_OVERFLOW ? err::make(err::Overflow, member)
                                 : err::make(err::TypeMismatch, member);
}

// value converted to vt, or an error naming the member.
Variant converted(const Variant& value, VARTYPE vt, const std::string& member)
{
    Variant out;
    const HRESULT hr = VariantChangeTypeEx(out.get(), const_cast<VARIANT*>(value.get()),
                                           LOCALE_USER_DEFAULT, 0, vt);
    if (FAILED(hr))
        throw conversionError(hr, member);
    return out;
}

// The array a value holds, looking through a reference. Null for a value that is no array.
SAFEARRAY* arrayOf(const VARIANT* v)
{
    // The value may be a reference to another VARIANT that holds the array, so the search
    // recurses. The returned pointer is borrowed: the value still owns the array and must outlive
    // its use.
    if (V_VT(v) == (VT_VARIANT | VT_BYREF) && V_VARIANTREF(v))
        return arrayOf(V_VARIANTREF(v));
    if (!(V_VT(v) & VT_ARRAY))
        return nullptr;
    if (V_VT(v) & VT_BYREF)
        return V_ARRAYREF(v) ? *V_ARRAYREF(v) : nullptr;
    return V_ARRAY(v);
}

// One element of an array as a Variant, whatever the array's element type.
Variant element(SAFEARRAY* array, LONG* indices, const std::string& member)
{
    VARTYPE vt = VT_EMPTY;
    HRESULT hr = SafeArrayGetVartype(array, &vt);
    if (FAILED(hr))
        throw errorFromHresult(hr, member);
    Variant out;
    if (vt == VT_VARIANT) {
        // An array of VARIANTs yields a complete VARIANT, type included, so no type is set
        // afterwards.
        hr = SafeArrayGetElement(array, indices, out.get());
    } else {
        // Scalar elements are read into the VARIANT's value field and typed afterwards;
        // only the types a list of numbers or texts can hold are accepted.
        switch (vt) {
        case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
        case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8:
        case VT_BOOL: case VT_CY: case VT_DATE: case VT_BSTR: case VT_ERROR: case VT_DECIMAL:
            break;
        default:
            throw err::make(err::TypeMismatch, member);
        }
        // A DECIMAL fills the whole VARIANT and overlaps its type field, so the type can only be
        // written after the read. The other accepted types fit in the 8-byte value field, whose
        // members all start at the same address.
        if (vt == VT_DECIMAL) {
            hr = SafeArrayGetElement(array, indices, &V_DECIMAL(out.get()));
        } else {
            hr = SafeArrayGetElement(array, indices, &V_I8(out.get()));
        }
        // Set only on success: after a failed read the type is still VT_EMPTY, and the destructor
        // frees nothing.
        if (SUCCEEDED(hr))
            V_VT(out.get()) = vt;  // BSTR elements come back as copies the Variant now owns
    }
    if (FAILED(hr))
        throw errorFromHresult(hr, member);
    return out;
}

// Does not throw for a failed conversion. A null element becomes NaN, but an empty one converts to
// 0.
double numberOrNaN(const Variant& v)
{
    Variant out;
    if (FAILED(VariantChangeTypeEx(out.get(), const_cast<VARIANT*>(v.get()), LOCALE_USER_DEFAULT,
                                   0, VT_R8)))
        return std::numeric_limits<double>::quiet_NaN();
    return V_R8(out.get());
}

// The defaults describe an empty range, so a loop from lower to upper runs zero times.
struct Bounds {
    LONG lower = 0;
    LONG upper = -1;
};

// Dimensions are counted from 1, as the SafeArray functions expect.
Bounds boundsOf(SAFEARRAY* array, UINT dimension, const std::string& member)
{
    Bounds b;
    HRESULT hr = SafeArrayGetLBound(array, dimension, &b.lower);
    if (SUCCEEDED(hr))
        hr = SafeArrayGetUBound(array, dimension, &b.upper);
    if (FAILED(hr))
        throw errorFromHresult(hr, member);
    return b;
}

} // namespace

std::int32_t toLong(const Variant& value, const std::string& member)
{
    // The temporary Variant lives until the end of the full expression, so the number is copied
    // out before it is cleared.
    return V_I4(converted(value, VT_I4, member).get());
}

double toDouble(const Variant& value, const std::string& member)
{
    return V_R8(converted(value, VT_R8, member).get());
}

bool toBool(const Variant& value, const std::string& member)
{
    // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
    return V_BOOL(converted(value, VT_BOOL, member).get()) != VARIANT_FALSE;
}

std::string toText(const Variant& value, const std::string& member)
{
    // Null and lists are refused up front as a type mismatch. An empty value passes and converts
    // to an empty text.
    if (value.type() == VT_NULL || arrayOf(value.get()))
        throw err::make(err::TypeMismatch, member);
    const Variant text = converted(value, VT_BSTR, member);
    BSTR s = V_BSTR(text.get());
    return s ? toUtf8(s, static_cast<int>(SysStringLen(s))) : std::string();
}

std::vector<double> toDoubleList(const Variant& value, const std::string& member)
{
    SAFEARRAY* array = arrayOf(value.get());
    // The null test must come first, since a value that is no array has no dimensions to ask for.
    if (!array || SafeArrayGetDim(array) != 1)
        throw err::make(err::TypeMismatch, member);
    const Bounds b = boundsOf(array, 1, member);
    std::vector<double> out;
    // Bounds may start anywhere: 1 To 3 gives three numbers, with index 1 at out[0]. The first
    // element that does not convert throws, so no partial list is returned.
    for (LONG i = b.lower; i <= b.upper; ++i) {
        LONG index[1] = {i};
        out.push_back(toDouble(element(array, index, member), member));
    }
    return out;
}

Array2D toArray2D(const Variant& value, const std::string& member)
{
    SAFEARRAY* array = arrayOf(value.get());
    const UINT dims = array ? SafeArrayGetDim(array) : 0;
    if (dims != 1 && dims != 2)
        throw err::make(err::TypeMismatch, member);

    const Bounds first = boundsOf(array, 1, member);
    const Bounds second = dims == 2 ? boundsOf(array, 2, member) : Bounds{0, 0};
    Array2D out;
    // Keeping the lower bound lets a caller map back: entries[k] belongs to index lowerBound + k.
    // Bounds 1 To 3 and 0 To 1 give lowerBound 1 and three entries of two numbers.
    out.lowerBound = static_cast<std::int32_t>(first.lower);
    for (LONG i = first.lower; i <= first.upper; ++i) {
        std::vector<double> entry;
        if (dims == 1) {
            LONG index[1] = {i};
            entry.push_back(numberOrNaN(element(array, index, member)));
        } else {
            for (LONG j = second.lower; j <= second.upper; ++j) {
                LONG index[2] = {i, j};  // the first dimension's index comes first
                // Only conversion failures become NaN; element still throws when the array's type
                // is not accepted or the read fails.
                entry.push_back(numberOrNaN(element(array, index, member)));
            }
        }
        out.entries.push_back(std::move(entry));
    }
    return out;
}

std::string displayText(const Variant& value)
{
    if (SAFEARRAY* array = arrayOf(value.get())) {
        const UINT dims = SafeArrayGetDim(array);
        std::string text = "list(";
        for (UINT d = 1; d <= dims; ++d) {
            // The bound calls are not checked here; if one fails, the preset 0 To -1 stands and
            // the list shows as empty.
            LONG lo = 0, hi = -1;
            SafeArrayGetLBound(array, d, &lo);
            SafeArrayGetUBound(array, d, &hi);
            text += (d > 1 ? ", " : "") + std::to_string(lo) + " To " + std::to_string(hi);
        }
        text += ")";
        if (dims == 1) {
            LONG lo = 0, hi = -1;
            SafeArrayGetLBound(array, 1, &lo);
            SafeArrayGetUBound(array, 1, &hi);
            text += " {";
            for (LONG i = lo; i <= hi; ++i) {
                LONG index[1] = {i};
                try {
                    // Recursion shows nested lists too. Three numbers print as "list(0 To 2) {1;
                    // 2; 3}", and an element that cannot be read prints as "?" without losing the
                    // rest.
                    text += (i > lo ? "; " : "") + displayText(element(array, index, "list"));
                } catch (const Error&) {
                    text += (i > lo ? "; ?" : "?");
                }
            }
            text += "}";
        }
        return text;
    }
    switch (value.type()) {
    case VT_EMPTY:
        return "(nothing)";
    case VT_NULL:
        return "(null)";
    // Objects are answered before the default case, because converting one to text would call its
    // default property.
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return "(object)";
    // Handled here because the plain conversion to text would give "-1" or "0".
    case VT_BOOL:
        return V_BOOL(value.get()) ? "True" : "False";
    default:
        try {
            return toText(value, "value");
        } catch (const Error&) {
            return "(value of type " + std::to_string(value.type()) + ")";
        }
    }
}

} // namespace sl::automation::com
