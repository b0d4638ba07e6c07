#pragma once
// The one road from a launch link to an open presentation.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "platform/tasks.hpp"
#include "presentation/state.hpp"
#include "url/url.hpp"

namespace vorla_presenter {

inline constexpr std::size_t MAX_TICKET_BYTES = 100;
inline constexpr std::string_view kInvalidTicket = "Invalid launch ticket";

// Serialises launches, first come first served. Registered once in the app's managed state.
struct LaunchGate {
  platform::FairGate gate;
};

// Reuse test: same origin, path, first `build` and first `format`.
bool is_same_presentation(const ActivePresentation& open, const url::Url& address);
platform::Capability capability_allow_presenter_request(platform::Capability set);
Status grant_presentation_permission(platform::App& app, const url::Url& address, std::string_view session);

// Blocks the calling thread (a blocking task) until the launch has ended.
Status launch_presentation(platform::App& app, std::string link);

}  // namespace vorla_presenter
