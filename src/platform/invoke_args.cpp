/*
 * Reads members of an InvokeCall's arguments and builds the texts that refuse them. find_arg is
 * the one lookup: a bytes body, an oversized body or a missing key each gets its own detail,
 * wrapped by invalid_args_text. arg_value copies the member, take_arg_value moves it, and
 * arg_string also requires a string.
 */
#include <string>
#include <utility>

#include "platform/invoke_args.hpp"
#include "platform/platform.hpp"

namespace vorla_presenter::platform {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return text;
}

std::string quoted_piece(std::string_view text) {
  if (text.size() <= kMaxQuotedPiece) return std::string(text);
  // Steps back while the byte at end is a UTF-8 continuation byte (10xxxxxx), so the cut falls
  // where a character begins. If a two-byte character starts at byte 63, text[64] continues it,
  // end becomes 63, and the piece is 63 bytes plus "...".
  std::size_t end = kMaxQuotedPiece;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string piece(text.substr(0, end));
  piece += "...";
  return piece;
}

namespace {

// The member `key` of the call's arguments, or the text that refuses the call. `Call` is
// InvokeCall, const or not, and the member is as const as the call.
template <class Call>
auto find_arg(Call& call, std::string_view key) -> Result<decltype(&std::get<nlohmann::json>(call.body))> {
  if (std::holds_alternative<std::vector<std::uint8_t>>(call.body)) {
    std::string detail = "command ";
    detail.append(call.command).append(" expected a value for key ").append(key).append(
        " but the IPC call used a bytes payload");
    return std::unexpected(invalid_args_text(key, call.command, detail));
  }
  if (std::holds_alternative<OversizedArguments>(call.body)) {
    std::string detail = "command ";
    detail.append(call.command).append(" sent arguments too large or too deeply nested to read");
    return std::unexpected(invalid_args_text(key, call.command, detail));
  }
  auto& args = std::get<nlohmann::json>(call.body);
  // A JSON body that is not an object, such as an array or null, falls through to the missing-key
  // refusal.
  if (args.is_object()) {
    if (auto it = args.find(std::string(key)); it != args.end()) return &*it;
  }
  std::string detail = "command ";
  detail.append(call.command).append(" missing required key ").append(key);
  return std::unexpected(invalid_args_text(key, call.command, detail));
}

}  // namespace

Result<nlohmann::json> arg_value(const InvokeCall& call, std::string_view key) {
  auto found = find_arg(call, key);
  if (!found) return std::unexpected(std::move(found.error()));
  return **found;
}

Result<nlohmann::json> take_arg_value(InvokeCall& call, std::string_view key) {
  auto found = find_arg(call, key);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(**found);
}

Result<std::string> arg_string(const InvokeCall& call, std::string_view key) {
  auto value = arg_value(call, key);
  if (!value) return std::unexpected(value.error());
  // The detail takes nlohmann's type name, so a number gives "invalid type: number, expected a
  // string".
  if (!value->is_string()) {
    std::string detail = "invalid type: ";
    detail.append(value->type_name()).append(", expected a string");
    return std::unexpected(invalid_args_text(key, call.command, detail));
  }
  return value->get<std::string>();
}

}  // namespace vorla_presenter::platform
