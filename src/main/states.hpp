#pragma once
// The shared states the program registers before the application is built, each type once.

#include "platform/platform.hpp"

namespace vorla_presenter {

// No open presentation, a free launch gate, and the real HTTPS client for the ticket exchange.
void register_app_states(platform::StateRegistry& states);

}  // namespace vorla_presenter
