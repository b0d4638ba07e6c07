#pragma once
// Reading a page call's arguments, and the texts that refuse them (invoke_args.cpp).

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace vorla_presenter::platform {

// Argument extraction with the platform's texts:
//   "invalid args `{key}` for command `{command}`: {detail}"
//   detail: "command {command} missing required key {key}"
//           "command {command} expected a value for key {key} but the IPC call used a bytes payload"
//           "command {command} sent arguments too large or too deeply nested to read"
//           or the JSON reader's description of a type mismatch.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);
// Text a page sent, as a refusal quotes it: whole up to kMaxQuotedPiece bytes, beyond that only its
// beginning (cut between characters) followed by "...".
inline constexpr std::size_t kMaxQuotedPiece = 64;
std::string quoted_piece(std::string_view text);
// The member `key` of the call's arguments, or the argument text above.
Result<nlohmann::json> arg_value(const InvokeCall& call, std::string_view key);
// The same, moved out of the call's arguments (which keep a null in its place): a relayed message
// is read once, not copied on its way.
Result<nlohmann::json> take_arg_value(InvokeCall& call, std::string_view key);
Result<std::string> arg_string(const InvokeCall& call, std::string_view key);

}  // namespace vorla_presenter::platform
