#pragma once
// The Windows backend: the planetarium, telescope, camera and image objects of the outside
// programs, created by class name (CLSIDFromProgID, then CoCreateInstance for an in-process or
// a local server) and driven through IDispatch by member name.
#include <memory>
#include <string>

#include "automation/automation.h"
#include "automation/com/dispatch.h"

namespace sl::automation::com {

// Creates an object of the named class and returns its IDispatch. A class that is not
// registered raises 429 "ActiveX component can't create object" with a text naming the class;
// a registered class whose server fails to start or to answer raises 429 naming the class and
// the system's reason.
Dispatch createObject(const std::string& className);

// The factory of this backend. It holds COM (a single-threaded apartment on the calling thread,
// which must be the user-interface thread) while it or any object it made is alive.
std::shared_ptr<Factory> makeFactory();

} // namespace sl::automation::com
