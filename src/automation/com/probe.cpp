/*
 * Creates one object by class name, reads the named members in order and prints a line for each.
 * The return value sums up the run: 0 when every read succeeded, 1 when at least one member
 * failed, 2 for missing arguments or a class that could not be created.
 */
#include "automation/com/probe.h"

#include "automation/com/comfactory.h"

namespace sl::automation::com {

namespace {
void printError(std::ostream& out, const Error& e)
{
    out << "ERROR #" << e.number() << ": " << e.description() << "\n";
}
} // namespace

int runProbe(const std::vector<std::string>& args, std::ostream& out)
{
    if (args.empty() || args[0].empty()) {
        out << "Usage: starloom-probe CLASSNAME [MEMBER ...]\n"
               "Creates the class (for example TheSky6.RASCOMTele or CCDSoft.Camera) and reads\n"
               "each member: a property, or a method that takes no arguments.\n";
        return 2;
    }
    const std::string& className = args[0];
    try {
        Dispatch object = createObject(className);
        out << className << ": created\n";
        int status = 0;
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& member = args[i];
            out << "  " << member << ": ";
            // Caught per member, so one failure is printed and the remaining members are still
            // read; status stays 1 afterwards.
            try {
                const Variant value = object.call(member);
                // An empty result, as from a method that returns nothing, prints "OK".
                out << (value.isEmpty() ? std::string("OK") : displayText(value)) << "\n";
            } catch (const Error& e) {
                printError(out, e);
                status = 1;
            }
        }
        return status;
    } catch (const Error& e) {
        out << className << ": ";
        printError(out, e);
        return 2;
    }
}

} // namespace sl::automation::com
