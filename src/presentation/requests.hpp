#pragma once
// presenter_request: the pages' one command, its request format, its eight actions, and the
// lanes that keep each window's relayed messages in order.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "platform/tasks.hpp"
#include "presentation/state.hpp"

namespace vorla_presenter {

inline constexpr std::size_t MAX_MESSAGE_BYTES = 16384;

namespace request {
struct Displays {};
struct Display { std::string id; };
struct NotesDisplay { std::string id; };
struct Fullscreen {};
struct Presenter {};
struct Ready {};
struct End {};
struct Message { nlohmann::json payload; };
}  // namespace request

using Request = std::variant<request::Displays, request::Display, request::NotesDisplay, request::Fullscreen,
                             request::Presenter, request::Ready, request::End, request::Message>;

// Reads the argument `request` of one call; errors are the full "invalid args ..." text.
// The argument is taken out of the call, so a relayed payload is not copied.
Result<Request> parse_request(platform::InvokeCall& call);
inline Result<Request> parse_request(platform::InvokeCall&& call) { return parse_request(call); }
// The variant named by an action value (a JSON text); errors are the reader's description.
Result<std::size_t> parse_request_action(const nlohmann::json& value);

// `document_url`: the address of the document that made the request; it must belong to the
// presentation as much as the window's page must.
Result<nlohmann::json> handle_presenter_request(platform::App& app, const platform::WindowPtr& window,
                                                const std::string& document_url, Request request);
// The command task body: parse, handle, reply once.
void presenter_request_command(platform::App& app, platform::InvokeCall call);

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
// refuse), which runs as a task of its own. Reads no more of the call than its request's action.
platform::Strand* relay_lane(platform::App& app, const platform::InvokeCall& call);

}  // namespace vorla_presenter
