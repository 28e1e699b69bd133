// starloom-probe CLASSNAME [MEMBER ...]: checks an outside program's automation before a night.
#include <iostream>
#include <string>
#include <vector>

#include "automation/com/comsupport.h"
#include "automation/com/probe.h"

int wmain(int argc, wchar_t** argv)
{
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(sl::automation::com::toUtf8(argv[i]));
    try {
        sl::automation::com::Apartment apartment;
        return sl::automation::com::runProbe(args, std::cout);
    } catch (const sl::Error& e) {
        std::cout << "ERROR #" << e.number() << ": " << e.description() << "\n";
        return 2;
    }
}
