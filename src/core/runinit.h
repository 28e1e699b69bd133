#pragma once
#include <cstdint>
#include <optional>

#include "core/env.h"

namespace sl {

// Resets the run counters and flags and takes the snapshot of the user's inputs.
void initRun(Env& env);
// Bin factor of the Bin mode text: "1x1" 1, "2x2" 2, "3x3" 3, anything else 2.
std::int16_t binFromText(const LiveSettings& live);
// Unbinned image scale times the bin factor; no value (after its message box) when invalid.
std::optional<double> getImageScale(Env& env);

} // namespace sl
