#pragma once
// The entry of the Windows backend for the rest of the program; free of Windows headers.
#include <memory>

#include "automation/automation.h"

namespace sl::automation::com {

// The factory of the outside programs' objects through COM. It initialises COM on the calling
// thread (single-threaded apartment; call it on the user-interface thread) and keeps it up while
// the factory or any object it made is alive.
std::shared_ptr<Factory> makeFactory();

} // namespace sl::automation::com
