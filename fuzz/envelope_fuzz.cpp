// The call check's reader of page calls on arbitrary text. Whatever it is given, it builds no value
// nested deeper than its limit; where the text is a plain call within the limits, it reads what a
// general JSON reader reads, and the event reader under it reads any text as nlohmann does. The
// input is also read as the arguments of a call, set just below the depth limit and padded to just
// below the size limit, so what the fuzzer makes crosses both.

#include <vector>

#include "fuzz_check.hpp"
#include "json/event_reader.hpp"
#include "platform/call_check.hpp"

namespace vp = vorla_presenter;
using nlohmann::json;

namespace {

// The nesting depth of a value, counted without recursion.
std::size_t depth_of(const json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> todo{{&value, 1}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// The deepest nesting of brackets and braces in a JSON text, strings skipped.
std::size_t written_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The input as the arguments of a call, inside `levels` arrays and after `padding` blanks: read
// whole exactly when it stays within both limits. (No second reading here: these texts are large,
// and the plain texts below compare the reading with nlohmann's.)
void check_wrapped(std::string_view input, std::size_t levels, std::size_t padding) {
  std::string text = R"({"c":"x","a":)";
  text.append(padding, ' ').append(levels, '[').append(input).append(levels, ']').append("}");
  const auto envelope = vp::platform::read_envelope(text);
  if (!envelope) {
    FUZZ_CHECK(envelope.error() == vp::platform::kInvalidInvokeMessage);
    return;
  }
  // Only where the input left the call as it was built (it may close the arguments and add members).
  if (envelope->command != "x" || std::holds_alternative<std::vector<std::uint8_t>>(envelope->body)) return;
  // The nesting as written counts, also of a member that a later one of the same name replaces.
  const std::size_t written = written_depth(text);
  const bool within = text.size() <= vp::platform::kMaxCallBytes && written <= vp::platform::kMaxCallDepth;
  FUZZ_CHECK(std::holds_alternative<vp::platform::OversizedArguments>(envelope->body) == !within);
  if (within) FUZZ_CHECK(depth_of(std::get<json>(envelope->body)) < written);
}

// Judged readings of the same text: where every command passes, the call reads as it does
// unjudged; where none does, it is refused by the first command it names, and a call that reads
// unjudged always names one.
void check_judged(std::string_view text, const vp::platform::Result<vp::platform::Envelope>& unjudged) {
  std::vector<std::string> judged;
  const vp::platform::CommandJudge all = [&](std::string_view command) {
    judged.emplace_back(command);
    return true;
  };
  const auto passed = vp::platform::read_envelope(text, all);
  FUZZ_CHECK(passed.has_value() == unjudged.has_value());
  if (passed) {
    FUZZ_CHECK(passed->command == unjudged->command && passed->body == unjudged->body);
    FUZZ_CHECK(!judged.empty() && judged.back() == passed->command);
  } else {
    FUZZ_CHECK(passed.error() == unjudged.error());
  }

  std::vector<std::string> refused_commands;
  const vp::platform::CommandJudge none = [&](std::string_view command) {
    refused_commands.emplace_back(command);
    return false;
  };
  const auto refused = vp::platform::read_envelope(text, none);
  FUZZ_CHECK(!refused && refused_commands.size() <= 1);
  if (!refused_commands.empty()) {
    FUZZ_CHECK(refused.error() == vp::platform::Acl::not_allowed_text(refused_commands.front()));
  } else {
    FUZZ_CHECK(!unjudged && refused.error() == vp::platform::kInvalidInvokeMessage);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vp::fuzz::as_text(data, size);
  // The wrapped texts are large and slow to read; one input in sixteen gets them.
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  if (sum % 16 == 0) {
    check_wrapped(text, vp::platform::kMaxCallDepth - 4, 0);
    check_wrapped(text, 0, vp::platform::kMaxCallBytes - 16 - size / 2);
  }

  // The call check's event reader reads what nlohmann reads: the same texts, the same values.
  if (size <= vp::platform::kMaxCallBytes) {
    json built;
    nlohmann::detail::json_sax_dom_parser<json> builder(built, false);
    const bool read = vp::json::read_events(text, builder);
    const auto expected = json::parse(text, nullptr, false);
    FUZZ_CHECK(read == !expected.is_discarded());
    if (read) FUZZ_CHECK(built == expected);
  }

  const auto envelope = vp::platform::read_envelope(text);
  check_judged(text, envelope);
  if (!envelope) {
    FUZZ_CHECK(envelope.error() == vp::platform::kInvalidInvokeMessage);
    return 0;
  }
  if (const auto* args = std::get_if<json>(&envelope->body)) {
    // The call object itself is the first level.
    FUZZ_CHECK(depth_of(*args) < vp::platform::kMaxCallDepth);
  }
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&envelope->body)) (void)bytes->size();

  // Only the beginning of a longer call: no JSON to compare, and never arguments to read.
  if (text.starts_with('\0')) {
    FUZZ_CHECK(std::holds_alternative<vp::platform::OversizedArguments>(envelope->body));
    return 0;
  }

  // Against nlohmann's own reader, on texts it can read safely.
  if (size > vp::platform::kMaxCallBytes) return 0;
  const auto whole = json::parse(text, nullptr, false);
  FUZZ_CHECK(!whole.is_discarded());
  FUZZ_CHECK(whole.is_object() && whole.contains("c") && whole["c"].is_string());
  FUZZ_CHECK(whole["c"].get<std::string>() == envelope->command);
  if (whole.contains("b") && whole["b"].is_array()) {
    FUZZ_CHECK(std::holds_alternative<std::vector<std::uint8_t>>(envelope->body));
    const auto& bytes = std::get<std::vector<std::uint8_t>>(envelope->body);
    FUZZ_CHECK(bytes.size() == whole["b"].size());
    for (std::size_t i = 0; i < bytes.size(); ++i) FUZZ_CHECK(whole["b"][i] == bytes[i]);
  } else if (!whole.contains("a")) {
    FUZZ_CHECK(std::get<json>(envelope->body) == json::object());
  } else if (const auto* args = std::get_if<json>(&envelope->body)) {
    FUZZ_CHECK(*args == whole["a"]);
  } else {
    FUZZ_CHECK(depth_of(whole["a"]) >= vp::platform::kMaxCallDepth);
  }
  return 0;
}
