#pragma once
// Late-bound calls on an outside program's automation object, by member name, the way a
// scripting client makes them: the member's DISPID is asked once and kept; methods are invoked
// with DISPATCH_METHOD (together with DISPATCH_PROPERTYGET, so that a member the program
// exposes as a property with arguments answers too), property reads with DISPATCH_PROPERTYGET,
// property writes with DISPATCH_PROPERTYPUT and the one named argument DISPID_PROPERTYPUT.
// Arguments are given in their natural order and passed in reverse, as IDispatch expects.
// Every failure raises sl::Error.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "automation/automation.h"
#include "automation/com/comsupport.h"

namespace sl::automation::com {

class Dispatch {
public:
    // label names the object in error texts (its class name).
    Dispatch(ComPtr<IDispatch> object, std::string label);

    Variant call(const std::string& member, const std::vector<Variant>& args = {});
    Variant get(const std::string& member);
    void put(const std::string& member, const Variant& value);

    IDispatch* object() const { return object_.get(); }
    const std::string& label() const { return label_; }

private:
    DISPID dispid(const std::string& member);
    Variant invoke(const std::string& member, WORD flags, const std::vector<Variant>& args);

    ComPtr<IDispatch> object_;
    std::string label_;
    std::unordered_map<std::string, DISPID> ids_;
};

// A returned value in the caller's type. A value that does not convert raises 13
// "Type mismatch" (6 "Overflow" for a number out of range), naming the member.
std::int32_t toLong(const Variant& value, const std::string& member);
double toDouble(const Variant& value, const std::string& member);
bool toBool(const Variant& value, const std::string& member);
std::string toText(const Variant& value, const std::string& member);

// A returned list of one dimension (XYToRADec): its elements from the lower bound on.
std::vector<double> toDoubleList(const Variant& value, const std::string& member);

// A returned list of one or two dimensions (WCSArray): one entry per index of the first
// dimension, from its lower bound to its upper bound, each holding the elements of the second
// dimension (one element for a list of one dimension). An element that is not a number is
// kept as NaN so that the count of entries is never lost over one odd cell.
Array2D toArray2D(const Variant& value, const std::string& member);

// A value as text for display (numbers under the user's regional settings; a list shows its
// bounds and, for one dimension, its elements).
std::string displayText(const Variant& value);

} // namespace sl::automation::com
