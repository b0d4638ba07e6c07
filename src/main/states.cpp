/*
 * Registers four shared states that tasks look up by type (runtime, launch gate, HTTP client
 * factory, relay lanes), each freshly default-constructed.
 */
#include "main/states.hpp"

#include <memory>

#include "launcher/http_client.hpp"
#include "launcher/launch.hpp"
#include "presentation/relay.hpp"
#include "presentation/state.hpp"

namespace vorla_presenter {

void register_app_states(platform::StateRegistry& states) {
  states.manage(std::make_shared<Runtime>());
  states.manage(std::make_shared<LaunchGate>());
  states.manage(std::make_shared<HttpClientFactory>());
  states.manage(std::make_shared<RelayLanes>());
}

}  // namespace vorla_presenter
