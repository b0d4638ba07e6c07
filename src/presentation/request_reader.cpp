#include "presentation/request_reader.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "json/records.hpp"
#include "platform/invoke_args.hpp"

namespace vorla_presenter {

namespace {

using namespace request;

constexpr std::string_view kCommand = "presenter_request";
constexpr std::string_view kArgument = "request";

// In declaration order: the index is the variant's index in `Request`.
constexpr std::array<std::string_view, 8> kActions = {"displays", "display",   "notesDisplay", "fullscreen",
                                                      "presenter", "ready",    "end",          "message"};
static_assert(kActions.size() == std::variant_size_v<Request>);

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
        // nlohmann reads "-0" as a signed zero integer; the error texts describe it as the float -0.0.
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

}  // namespace vorla_presenter
