#pragma once
// What a backend does while one of its own calls waits on something slow (a plate solve on a
// worker thread, a park, a lost server sought again): keeps the caller's window live, sees whether
// the run was stopped, and says what happens. A run hands these to the backend's factory for its
// duration (Factory::setWaitHooks); without them a backend just waits. UI thread only.
#include <functional>
#include <string>

namespace sl::automation {

struct WaitHooks {
    std::function<void()> yield;    // lets the window handle its events
    std::function<bool()> stopped;  // true once the user stopped the run
    std::function<void(const std::string&)> say;  // a line for the status pane and the log
};

} // namespace sl::automation
