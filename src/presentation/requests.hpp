#pragma once
// presenter_request: the pages' one command, its request format and its eight actions.

#include <cstddef>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "presentation/state.hpp"

namespace vorla_presenter {

inline constexpr std::size_t MAX_MESSAGE_BYTES = 16384;
inline constexpr std::string_view kNotPartOfPresentation = "This window is not part of the active presentation";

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

}  // namespace vorla_presenter
