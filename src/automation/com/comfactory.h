#pragma once
// The Windows backend: the planetarium, telescope, camera and image objects of the outside
// programs, created by class name (CLSIDFromProgID, then CoCreateInstance for an in-process or
// a local server) and driven through IDispatch by member name.
#include <memory>
#include <string>

#include "automation/automation.h"
#include "automation/com/backend.h"
#include "automation/com/dispatch.h"

namespace sl::automation::com {

// Creates an object of the named class and returns its IDispatch. A class that is not
// registered raises 429 "ActiveX component can't create object" with a text naming the class;
// a registered class whose server fails to start or to answer raises 429 naming the class and
// the system's reason.
Dispatch createObject(const std::string& className);

} // namespace sl::automation::com
