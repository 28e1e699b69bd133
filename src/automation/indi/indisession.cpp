#include "automation/indi/indisession.h"

namespace sl::automation::indi {

Session::Session(IndiConfig cfg, SessionWiring wiring) : link_(std::move(cfg), std::move(wiring))
{
    link_.attach(&mount_);
    link_.attach(&camera_);
    link_.attach(&conditions_);
}

// The connection ends before the parts go, so that nothing that comes reaches a part destroyed.
Session::~Session() { link_.client().close(); }

} // namespace sl::automation::indi
