#include "presentation/relay.hpp"

#include <optional>
#include <string>
#include <utility>

#include "json/writer.hpp"
#include "platform/debug_log.hpp"
#include "presentation/admission.hpp"
#include "presentation/request_reader.hpp"
#include "presentation/windows.hpp"

namespace vorla_presenter {

namespace {

// Defined by the invoke world's script in every top document; in a document without it (none of
// the program's scripts ran there) the script fails and nothing is delivered.
constexpr std::string_view kRelayCall = "__VORLA_RELAY__([";
// A key __proto__ in a relayed message's compact text, and what the relay script writes in its
// place (relay_script).
constexpr std::string_view kProtoKey = "\"__proto__\":";
constexpr std::string_view kProtoKeyMark = "\"\\udfff\":";

// Whether the window shows a page of the presentation now, by the same check its own requests pass.
bool shows_presentation(platform::Window& window, const ActivePresentation& presentation) {
  auto address = window.current_url();
  if (!address) return false;
  auto page = read_page_address(*address);
  return page && belongs_to_presentation(window.label(), *page, presentation);
}

}  // namespace

// The relay script, run in the program's own script world of the receiving page. That world's
// bridge (invoke_world.js) hands the message on to the page only if, when the script runs, the
// document there is the presentation's own page, by the same test a sender passes: the web
// process may have committed another document since the address was read here. One JSON array
// as the only argument of a plain call, a script JavaScriptCore reads without compiling it.
//
// The message goes in as the JSON value it is, not as a string of its text, which would escape
// every quote and backslash again and could make the script nearly twice as long as the message.
// Read as script, though, a member named __proto__ would set the prototype of its object instead
// of becoming a member, and be lost on the way to the page: such keys are written as a lone
// surrogate, a key that no message can hold (the request reader refuses one, and the writer
// writes only well-formed text), and a fifth element tells the world to name them back. The
// script is then shorter than the template and the message together, never longer.
std::string relay_script(const ActivePresentation& presentation, std::string_view message) {
  std::string script;
  script.reserve(message.size() + 256);
  script.append(kRelayCall);
  json::append_quoted(script, presentation.url.origin().ascii_serialization());
  script += ',';
  json::append_quoted(script, presentation.url.pathname());
  script += ',';
  json::append_quoted(script, presentation.session);
  script += ',';
  // In compact text a key's opening quote follows "{" or ",", which inside a string would be an
  // escaped quote; and what follows a string's closing quote is never "_". So this finds every
  // key __proto__ and nothing else.
  bool renamed = false;
  std::size_t copied = 0;
  for (std::size_t at = message.find(kProtoKey); at != std::string_view::npos; at = message.find(kProtoKey, at + 1)) {
    if (at == 0 || (message[at - 1] != '{' && message[at - 1] != ',')) continue;
    script.append(message.substr(copied, at - copied));
    script.append(kProtoKeyMark);
    copied = at + kProtoKey.size();
    renamed = true;
  }
  script.append(message.substr(copied));
  script += renamed ? ",1])" : "])";
  return script;
}

ActionResult relay_message(platform::App& app, const std::string& label, const nlohmann::json& payload,
                     const ActivePresentation& presentation) {
  // The payload is written once, measured, and only then put into the script around it; a
  // payload over the limit never reaches a page.
  thread_local std::string message;
  message.clear();
  json::append_compact(message, payload);
  if (message.size() > MAX_MESSAGE_BYTES) return std::unexpected(std::string(kMessageTooLarge));
  auto target = app.get_window(label == kSlidesLabel ? kPresenterLabel : kSlidesLabel);
  if (!target) return nlohmann::json(nullptr);
  // The speaker's messages go only into the presentation's own pages: a page the other window was
  // navigated or redirected to gets nothing, and the sender hears what it hears of a missing
  // window.
  if (!shows_presentation(*target, presentation)) return nlohmann::json(nullptr);
  return from_status(map_framework_error(target->eval_in_program_world(relay_script(presentation, message))));
}

platform::Strand& RelayLanes::lane(platform::App& app, const std::string& sender) {
  std::lock_guard lock(mutex_);
  auto& lane = lanes_[sender];
  if (!lane) lane = std::make_unique<platform::Strand>([&app](std::function<void()> task) { app.spawn(std::move(task)); });
  return *lane;
}

platform::Strand* relay_lane(platform::App& app, const platform::InvokeCall& call) {
  std::optional<std::string> sender;
  try {
    if (call.window && relays_message(call)) sender = call.window->label();
  } catch (...) {
    // A call that cannot even name its window is left to the command, which answers it.
    platform::debug_log_exception("relay check of a page call");
  }
  if (!sender) return nullptr;
  return &app.state<RelayLanes>().lane(app, *sender);
}

}  // namespace vorla_presenter
