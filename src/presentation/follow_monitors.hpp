#pragma once
// The windows follow the monitors. A projector that sleeps, changes its input or has its cable
// moved goes away and comes back; the window manager puts the slides on the laptop meanwhile and
// leaves them there. So once the monitors have stopped changing, the windows are placed again as
// a `displays` request would place them, whether or not a page asks.

#include <chrono>

#include "presentation/state.hpp"

namespace vorla_presenter {

// How long the monitors must stay unchanged before the windows follow them: a burst of changes
// (a cable wiggled) is followed once, against the layout it ends in.
inline constexpr std::chrono::milliseconds kMonitorsSettle{300};
// After following, the windows are looked at this often, this many times, and put right again
// if the window manager moved one after all (it handles the same change on its own time).
inline constexpr std::chrono::milliseconds kMonitorsRecheck{500};
inline constexpr int kMonitorsRechecks = 3;

// Listens for the platform's monitors-changed event. Once, at setup. Main thread.
void follow_monitors(platform::App& app);

// One round of following: the display choice refreshed, and the windows placed again when the
// displays, the choice or a window's real place differ from what they should be. Worker thread.
Status follow_display_change(platform::App& app);

}  // namespace vorla_presenter
