// The gate's reader of page calls on arbitrary text. Whatever it is given, it builds no value
// nested deeper than its limit; where the text is a plain call within the limits, it reads what a
// general JSON reader reads.

#include <vector>

#include "fuzz_check.hpp"
#include "platform/gate.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vp::fuzz::as_text(data, size);
  const auto envelope = vp::platform::read_envelope(text);
  if (!envelope) {
    FUZZ_CHECK(envelope.error() == vp::platform::kInvalidInvokeMessage);
    return 0;
  }
  if (const auto* args = std::get_if<json>(&envelope->body)) {
    // The call object itself is the first level.
    FUZZ_CHECK(depth_of(*args) < vp::platform::kMaxCallDepth);
  }
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&envelope->body)) (void)bytes->size();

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
