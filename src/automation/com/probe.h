#pragma once
// The installation probe: creates an outside program's object by class name and reads each
// named member (a property read, or a call of a method without arguments), one line each.
#include <ostream>
#include <string>
#include <vector>

namespace sl::automation::com {

// args: CLASSNAME [MEMBER ...]. Returns 0 when everything worked, 1 when a member failed,
// 2 when the object could not be created or the arguments are wrong.
// COM must be initialised on the calling thread.
int runProbe(const std::vector<std::string>& args, std::ostream& out);

} // namespace sl::automation::com
