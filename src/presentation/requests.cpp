#include "presentation/requests.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "json/records.hpp"
#include "json/writer.hpp"
#include "platform/debug_log.hpp"
#include "presentation/displays.hpp"
#include "presentation/handlers.hpp"
#include "presentation/placement.hpp"
#include "presentation/preferences.hpp"
#include "presentation/windows.hpp"

namespace vorla_presenter {

namespace {

constexpr std::string_view kCommand = "presenter_request";
constexpr std::string_view kArgument = "request";
constexpr std::string_view kMessageTooLarge = "Presentation message is too large";
constexpr std::string_view kSelectedDisconnected = "The selected display disconnected";
constexpr std::string_view kRequestFailed = "Presenter request failed";
// Defined by the invoke world's script in every top document; in a document without it (none of
// the program's scripts ran there) the script fails and nothing is delivered.
constexpr std::string_view kRelayCall = "__VORLA_RELAY__([";
// A key __proto__ in a relayed message's compact text, and what the relay script writes in its
// place (relay_script).
constexpr std::string_view kProtoKey = "\"__proto__\":";
constexpr std::string_view kProtoKeyMark = "\"\\udfff\":";

// In declaration order: the index is the variant's index in `Request`.
constexpr std::array<std::string_view, 8> kActions = {"displays", "display",   "notesDisplay", "fullscreen",
                                                      "presenter", "ready",    "end",          "message"};
static_assert(kActions.size() == std::variant_size_v<Request>);

enum Action : std::size_t { kDisplays, kDisplay, kNotesDisplay, kFullscreen, kPresenter, kReady, kEnd, kMessage };

// The reader's descriptions name what they found the way the shared record reader does, so
// every argument error of the program reads alike. Only the kind and a scalar's value matter; a
// long string is quoted only in part.
json::Value describe_as_value(const nlohmann::json& value) {
  json::Value out;
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      out.kind = json::Value::Kind::Bool;
      out.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      out.kind = json::Value::Kind::Uint;
      out.uint_value = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      if (number < 0) {
        out.kind = json::Value::Kind::Int;
        out.int_value = number;
      } else if (number == 0) {
        // nlohmann reads "-0" as a signed zero integer; the peers read it as a float.
        out.kind = json::Value::Kind::Float;
        out.float_value = -0.0;
      } else {
        out.kind = json::Value::Kind::Uint;
        out.uint_value = static_cast<std::uint64_t>(number);
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      out.kind = json::Value::Kind::Float;
      out.float_value = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      out.kind = json::Value::Kind::String;
      out.string = platform::quoted_piece(value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: out.kind = json::Value::Kind::Array; break;
    case nlohmann::json::value_t::object: out.kind = json::Value::Kind::Object; break;
    default: out.kind = json::Value::Kind::Null; break;
  }
  return out;
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return json::invalid_type(describe_as_value(value), expected);
}

std::string missing_field(std::string_view name) {
  std::string out = "missing field `";
  out.append(name).append("`");
  return out;
}

std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

Result<std::string> read_id(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<Request> with_id(std::size_t action, std::string id) {
  if (action == kDisplay) return Request{request::Display{std::move(id)}};
  return Request{request::NotesDisplay{std::move(id)}};
}

Request without_fields(std::size_t action) {
  switch (action) {
    case kDisplays: return request::Displays{};
    case kFullscreen: return request::Fullscreen{};
    case kPresenter: return request::Presenter{};
    case kReady: return request::Ready{};
    default: return request::End{};
  }
}

// Where a request names its action: the member "action" of the object form, the first element of
// the array form. Null when it names none.
const nlohmann::json* action_tag(const nlohmann::json& value) {
  if (value.is_object()) {
    const auto tag = value.find("action");
    return tag == value.end() ? nullptr : &*tag;
  }
  if (value.is_array() && !value.empty()) return &value.front();
  return nullptr;
}

// The action a tag names, without the text that refuses any other.
std::optional<std::size_t> find_action(const nlohmann::json& tag) {
  if (!tag.is_string()) return std::nullopt;
  const auto& name = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kActions.size(); ++i)
    if (name == kActions[i]) return i;
  return std::nullopt;
}

Result<Request> read_object_form(nlohmann::json& object) {
  const auto* tag = action_tag(object);
  if (!tag) return std::unexpected(missing_field("action"));
  auto action = parse_request_action(*tag);
  if (!action) return std::unexpected(std::move(action.error()));

  switch (*action) {
    case kDisplay:
    case kNotesDisplay: {
      const auto id = object.find("id");
      if (id == object.end()) return std::unexpected(missing_field("id"));
      auto text = read_id(*id);
      if (!text) return std::unexpected(std::move(text.error()));
      return with_id(*action, std::move(*text));
    }
    case kMessage: {
      const auto payload = object.find("payload");
      if (payload == object.end()) return std::unexpected(missing_field("payload"));
      return Request{request::Message{std::move(*payload)}};
    }
    default: return without_fields(*action);
  }
}

Result<Request> read_array_form(nlohmann::json& array) {
  const auto* tag = action_tag(array);
  if (!tag) return std::unexpected(missing_field("action"));
  auto action = parse_request_action(*tag);
  if (!action) return std::unexpected(std::move(action.error()));
  const std::size_t rest = array.size() - 1;

  switch (*action) {
    case kDisplay:
    case kNotesDisplay:
    case kMessage: {
      if (rest == 0) {
        const std::string_view variant = *action == kDisplay        ? "Display"
                                         : *action == kNotesDisplay ? "NotesDisplay"
                                                                    : "Message";
        return std::unexpected(
            json::invalid_length(0, "struct variant Request::" + std::string(variant) + " with 1 element"));
      }
      if (rest > 1) return std::unexpected(json::invalid_length(rest, elements_in_sequence(1)));
      if (*action == kMessage) return Request{request::Message{std::move(array[1])}};
      auto text = read_id(array[1]);
      if (!text) return std::unexpected(std::move(text.error()));
      return with_id(*action, std::move(*text));
    }
    default:
      if (rest > 0) return std::unexpected(json::invalid_length(rest, elements_in_sequence(0)));
      return without_fields(*action);
  }
}

// Takes the payload of a message out of `value` rather than copying it.
Result<Request> read_request(nlohmann::json& value) {
  if (value.is_object()) return read_object_form(value);
  if (value.is_array()) return read_array_form(value);
  return std::unexpected(invalid_type(value, "internally tagged enum Request"));
}

// The membership check: a request counts only from one of the two presentation windows while it
// still shows the presentation's own page with its session.
bool belongs_to_presentation(const std::string& label, const url::Url& page, const ActivePresentation& presentation) {
  if (label != kPresenterLabel && label != kSlidesLabel) return false;
  if (!(page.origin() == presentation.url.origin())) return false;
  if (page.pathname() != presentation.url.pathname()) return false;
  const auto query = page.query();
  if (!query) return false;
  for (const auto& [key, value] : url::form_urlencoded_parse(*query))
    if (key == "session" && value == presentation.session) return true;
  return false;
}

// What an action gives the page: a value, or the text it is refused with.
using Answer = Result<nlohmann::json>;

Answer from_status(Status status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return nlohmann::json(nullptr);
}

nlohmann::json id_or_null(const std::optional<std::string>& id) {
  return id ? nlohmann::json(*id) : nlohmann::json(nullptr);
}

Answer list_screens(platform::App& app, const ActivePresentation& before) {
  auto displays = refresh_display_choice(app);
  if (!displays) return std::unexpected(std::move(displays.error()));
  auto after = presentation_snapshot(app);
  if (!after) return std::unexpected(std::move(after.error()));
  // Windows move only when the displays or the choice changed, or one is not where the answer
  // says it is (the window manager moved it), so polling the list is cheap.
  if (auto placed = place_if_changed(app, before, *after, *displays); !placed)
    return std::unexpected(std::move(placed.error()));
  nlohmann::json reply = nlohmann::json::object();
  reply["screens"] = screens_to_json(*displays);
  reply["selected"] = id_or_null(after->slide_display);
  reply["presenterSelected"] = id_or_null(after->notes_display);
  return reply;
}

// The page learns that the save failed, not where the file lives: the detailed text, with the
// local path, goes to standard error only.
Answer save_for_page(platform::App& app) {
  auto saved = save_display_preferences_detailed(app);
  if (saved) return nlohmann::json(nullptr);
  if (saved.error().detail != saved.error().for_page) write_error_line(saved.error().detail);
  return std::unexpected(std::move(saved.error().for_page));
}

Answer choose_display(platform::App& app, std::string id, bool for_notes) {
  auto displays = list_displays(app);
  if (!displays) return std::unexpected(std::move(displays.error()));
  // The speaker view needs a display of its own, so one display offers it none.
  if ((for_notes && displays->size() < 2) || !display_list_has_id(*displays, id))
    return std::unexpected(std::string(kSelectedDisconnected));
  const bool several = displays->size() >= 2;
  auto chosen =
      for_notes ? set_notes_display(app, std::move(id), several) : set_slide_display(app, std::move(id), several);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (auto placed = place_presentation_windows(app); !placed) return std::unexpected(std::move(placed.error()));
  return save_for_page(app);
}

Answer toggle_fullscreen(platform::App& app) {
  {
    auto guard = map_lock_error(app.state<Runtime>().lock());
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto& presentation = guard->presentation();
    if (!presentation) return std::unexpected(std::string(kNoPresentation));
    presentation->fullscreen = !presentation->fullscreen;
  }
  auto snapshot = presentation_snapshot(app);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto slides = app.get_window(kSlidesLabel);
  if (!slides) return std::unexpected(std::string(kSlideWindowUnavailable));
  if (!snapshot->fullscreen) return from_status(apply_fullscreen(*slides, std::nullopt));

  auto displays = list_displays(app);
  if (!displays) return std::unexpected(std::move(displays.error()));
  auto display = take_display_by_id(std::move(*displays), snapshot->slide_display);
  if (!display) return std::unexpected(std::string(kDisplayDisconnected));
  return from_status(apply_fullscreen(*slides, display));
}

Answer bring_presenter_forward(platform::App& app, const ActivePresentation& before) {
  auto presenter = app.get_window(kPresenterLabel);
  if (!presenter) return std::unexpected(std::string(kNotesWindowUnavailable));
  if (!before.notes_display) {
    // Sharing one display: the slides make room for the speaker view.
    if (auto slides = app.get_window(kSlidesLabel)) (void)apply_fullscreen(*slides, std::nullopt);
    if (auto cleared = clear_fullscreen(app); !cleared) return std::unexpected(std::move(cleared.error()));
  }
  if (auto shown = show_presentation_window(app, *presenter, before); !shown)
    return std::unexpected(std::move(shown.error().text));
  return from_status(map_framework_error(presenter->focus()));
}

// A launch can close the presentation a request was checked against, and open another, while the
// request runs: what the request does to the record or the windows must still be for its own.
bool is_unchanged(const ActivePresentation& now, const ActivePresentation& before) {
  return now.session == before.session && now.url == before.url;
}

Status mark_ready_if_unchanged(platform::App& app, const ActivePresentation& before, bool is_presenter) {
  auto guard = map_lock_error(app.state<Runtime>().lock());
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto& presentation = guard->presentation();
  if (!presentation) return std::unexpected(std::string(kNoPresentation));
  if (!is_unchanged(*presentation, before)) return std::unexpected(std::string(kNotPartOfPresentation));
  (is_presenter ? presentation->presenter_ready : presentation->slides_ready) = true;
  return {};
}

Answer mark_ready(platform::App& app, const std::string& label, const ActivePresentation& before) {
  const bool is_presenter = label == kPresenterLabel;
  // Only the first ready counts: a reloaded presenter page must not build a second slides window.
  if (is_presenter ? before.presenter_ready : before.slides_ready) return nlohmann::json(nullptr);
  if (auto marked = mark_ready_if_unchanged(app, before, is_presenter); !marked)
    return std::unexpected(std::move(marked.error()));
  if (is_presenter) {
    auto snapshot = presentation_snapshot(app);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    if (!is_unchanged(*snapshot, before)) return std::unexpected(std::string(kNotPartOfPresentation));
    auto slides = open_presentation_window(app, kSlidesLabel, *snapshot);
    if (!slides) return std::unexpected(std::move(slides.error()));
    // A launch that closed this presentation while the window was being built destroyed the
    // windows it found before this one existed; left standing, it would show the old presentation
    // and keep the launch waiting for it to go.
    auto now = presentation_snapshot(app);
    if (!now || !is_unchanged(*now, before)) {
      (void)(*slides)->destroy();
      return std::unexpected(now ? std::string(kNotPartOfPresentation) : std::move(now.error()));
    }
  }
  if (auto placed = place_presentation_windows(app); !placed) return std::unexpected(std::move(placed.error()));
  return save_for_page(app);
}

Answer end_presentation(platform::App& app) {
  if (!app.request_exit(0)) app.exit_now(0);
  return nlohmann::json(nullptr);
}

// A window's address read as a URL. Both windows keep their address for as long as a page is
// shown, and every relay reads both: each worker keeps the last two it read.
Result<url::Url> read_page_address(const std::string& address) {
  struct Read {
    std::string address;
    url::Url url;
  };
  thread_local std::array<std::optional<Read>, 2> recent;
  thread_local std::size_t oldest = 0;
  for (const auto& read : recent)
    if (read && read->address == address) return read->url;
  auto parsed = url::Url::parse(address);
  if (!parsed) return parsed;
  recent[oldest] = Read{address, *parsed};
  oldest = (oldest + 1) % recent.size();
  return parsed;
}

// Whether the window shows a page of the presentation now, by the same check its own requests pass.
bool shows_presentation(platform::Window& window, const ActivePresentation& presentation) {
  auto address = window.current_url();
  if (!address) return false;
  auto page = read_page_address(*address);
  return page && belongs_to_presentation(window.label(), *page, presentation);
}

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

Answer relay_message(platform::App& app, const std::string& label, const nlohmann::json& payload,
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

}  // namespace

Result<std::size_t> parse_request_action(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "variant identifier"));
  if (auto action = find_action(value)) return *action;
  return std::unexpected(json::unknown_variant(platform::quoted_piece(value.get_ref<const std::string&>()), kActions));
}

Result<Request> parse_request(platform::InvokeCall& call) {
  auto value = platform::take_arg_value(call, kArgument);
  if (!value) return std::unexpected(std::move(value.error()));
  auto request = read_request(*value);
  if (!request) return std::unexpected(platform::invalid_args_text(kArgument, kCommand, request.error()));
  return request;
}

namespace {

// Whether the call's request asks to relay a message, by the reader's own rules for the argument
// and its action; anything the reader would refuse is not a relay.
bool relays_message(const platform::InvokeCall& call) {
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  if (!args || !args->is_object()) return false;
  const auto request = args->find(kArgument);
  if (request == args->end()) return false;
  const auto* tag = action_tag(*request);
  return tag && find_action(*tag) == kMessage;
}

}  // namespace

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
    platform::debug_log_exception("relay check of a page command");
  }
  if (!sender) return nullptr;
  return &app.state<RelayLanes>().lane(app, *sender);
}

namespace {

// The prologue of every request: the open presentation, and both the calling window's page and
// the document that made the call belong to it. The window may show the presentation's page while
// the call comes from another document of its origin (one that is leaving, or one still loading
// in its place). `whole`: the copy holds the whole record, not only what the membership check
// reads.
Result<ActivePresentation> admit(platform::App& app, const platform::WindowPtr& window, const std::string& document_url,
                                 bool whole = true) {
  auto presentation = whole ? presentation_snapshot(app) : presentation_identity(app);
  if (!presentation) return std::unexpected(std::move(presentation.error()));
  if (!window) return std::unexpected(std::string(platform::kWindowGone));
  auto address = window->current_url();
  if (!address) return std::unexpected(std::move(address.error()));
  auto page = read_page_address(*address);
  if (!page) return std::unexpected(std::move(page.error()));
  if (!belongs_to_presentation(window->label(), *page, *presentation))
    return std::unexpected(std::string(kNotPartOfPresentation));
  if (document_url != *address) {
    auto document = read_page_address(document_url);
    if (!document || !belongs_to_presentation(window->label(), *document, *presentation))
      return std::unexpected(std::string(kNotPartOfPresentation));
  }
  return presentation;
}

}  // namespace

Result<nlohmann::json> handle_presenter_request(platform::App& app, const platform::WindowPtr& window,
                                                const std::string& document_url, Request request) {
  auto presentation = admit(app, window, document_url, !std::holds_alternative<request::Message>(request));
  if (!presentation) return std::unexpected(std::move(presentation.error()));
  const std::string& label = window->label();

  switch (request.index()) {
    case kDisplays: return list_screens(app, *presentation);
    case kDisplay: return choose_display(app, std::move(std::get<request::Display>(request).id), false);
    case kNotesDisplay: return choose_display(app, std::move(std::get<request::NotesDisplay>(request).id), true);
    case kFullscreen: return toggle_fullscreen(app);
    case kPresenter: return bring_presenter_forward(app, *presentation);
    case kReady: return mark_ready(app, label, *presentation);
    case kEnd: return end_presentation(app);
    default: return relay_message(app, label, std::get<request::Message>(request).payload, *presentation);
  }
}

void presenter_request_command(platform::App& app, platform::InvokeCall call) {
  // Arguments too big for the call check to read could only have carried a message far beyond the relay
  // limit; they are answered like one, once the caller has passed the same checks as any request.
  if (std::holds_alternative<platform::OversizedArguments>(call.body)) {
    try {
      auto admitted = admit(app, call.window, call.document_url);
      call.reply->reject(admitted ? std::string(kMessageTooLarge) : std::move(admitted.error()));
    } catch (...) {
      call.reply->reject(std::string(kRequestFailed));
    }
    return;
  }
  auto request = parse_request(call);
  if (!request) {
    call.reply->reject(std::move(request.error()));
    return;
  }
  // The page's promise must settle whatever happens; a fault's own text may quote page data, so
  // the page gets a fixed one.
  try {
    auto answer = handle_presenter_request(app, call.window, call.document_url, std::move(*request));
    if (answer)
      call.reply->resolve(std::move(*answer));
    else
      call.reply->reject(std::move(answer.error()));
  } catch (...) {
    call.reply->reject(std::string(kRequestFailed));
  }
}

}  // namespace vorla_presenter
