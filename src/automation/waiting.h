#pragma once
// What a backend does while one of its own calls waits on something slow (a plate solve on a
// worker thread): keeps the caller's window live and sees whether the run was stopped. A run
// sets these for its duration (WaitHooksScope); without them a backend just waits. UI thread only.
#include <functional>
#include <string>
#include <utility>

namespace sl::automation {

struct WaitHooks {
    std::function<void()> yield;    // lets the window handle its events
    std::function<bool()> stopped;  // true once the user stopped the run
    std::function<void(const std::string&)> say;  // a line for the status pane and the log
};

inline WaitHooks& waitHooks()
{
    static WaitHooks hooks;
    return hooks;
}

class WaitHooksScope {
public:
    explicit WaitHooksScope(WaitHooks hooks) : saved_(std::exchange(waitHooks(), std::move(hooks))) {}
    ~WaitHooksScope() { waitHooks() = std::move(saved_); }
    WaitHooksScope(const WaitHooksScope&) = delete;
    WaitHooksScope& operator=(const WaitHooksScope&) = delete;

private:
    WaitHooks saved_;
};

} // namespace sl::automation
