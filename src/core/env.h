#pragma once
// The shared state and services every procedure works with: the run state, the live control
// values, the window (or its stand-in), the settings store and the journal. One Env lives for the
// whole program run; procedures take it by reference instead of reaching for globals.
#include "core/journal.h"
#include "core/livesettings.h"
#include "core/runstate.h"
#include "core/runview.h"
#include "settings/settingsstore.h"

namespace sl {

struct Env {
    RunState& st;
    LiveSettings& live;
    RunView& view;
    SettingsStore& store;
    Journal& journal;
};

// Owns the run state, live settings and journal for a given view and store.
class EnvHolder {
public:
    EnvHolder(RunView& view, SettingsStore& store) : journal_(st_, view, live_), env_{st_, live_, view, store, journal_} {}
    Env& env() { return env_; }
    EnvHolder(const EnvHolder&) = delete;
    EnvHolder& operator=(const EnvHolder&) = delete;

private:
    RunState st_;
    LiveSettings live_;
    Journal journal_;
    Env env_;
};

// The error report box of a failed command: "An error occured. Details: " ...
QString errorReportText(std::int32_t number, const QString& description, const QString& ctxText);

} // namespace sl
