#pragma once
// The "message" action of presenter_request: a message relayed to the other presentation window,
// and the lanes that keep each window's relays in order.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "platform/tasks.hpp"
#include "presentation/actions.hpp"

namespace vorla_presenter {

inline constexpr std::size_t MAX_MESSAGE_BYTES = 16384;
inline constexpr std::string_view kMessageTooLarge = "Presentation message is too large";

// Relays `payload` from the window labelled `label` to the other one, if that shows the
// presentation's page. Worker thread.
ActionResult relay_message(platform::App& app, const std::string& label, const nlohmann::json& payload,
                           const ActivePresentation& presentation);

// The script that delivers `message` (its compact JSON text) in the receiving window: never longer
// than its template and the message together.
std::string relay_script(const ActivePresentation& presentation, std::string_view message);

// Messages one window relays to the other arrive in the order they were sent: a sender's
// `message` requests run one after another on its lane, while every other request runs on its
// own. Without this a burst of slide changes could land out of order and leave the audience on a
// stale slide. Registered in the app's managed state.
class RelayLanes {
 public:
  platform::Strand& lane(platform::App& app, const std::string& sender);

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<platform::Strand>> lanes_;
};

// Where a presenter_request call runs: the lane of its sending window when it relays a message,
// as the request reader reads its action; null for every other call (or one the command will
// refuse), which runs as a task of its own.
platform::Strand* relay_lane(platform::App& app, const platform::InvokeCall& call);

}  // namespace vorla_presenter
