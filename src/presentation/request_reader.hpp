#pragma once
// The request of presenter_request: its eight variants and how a page's call is read into one.
// Pure code, safe from any thread.

#include <cstddef>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace vorla_presenter {

using platform::Result;

namespace request {
struct Displays {};
struct Display { std::string id; };
struct NotesDisplay { std::string id; };
struct Fullscreen {};
struct Presenter {};
struct Ready {};
struct End {};
struct Message { nlohmann::json payload; };

// The variants' indexes in `Request`, in declaration order (also the order the error for an
// unknown action lists them in).
enum Action : std::size_t { kDisplays, kDisplay, kNotesDisplay, kFullscreen, kPresenter, kReady, kEnd, kMessage };
}  // namespace request

using Request = std::variant<request::Displays, request::Display, request::NotesDisplay, request::Fullscreen,
                             request::Presenter, request::Ready, request::End, request::Message>;

// Reads the argument `request` of one call; errors are the full "invalid args ..." text.
// The argument is taken out of the call, so a relayed payload is not copied.
Result<Request> parse_request(platform::InvokeCall& call);
inline Result<Request> parse_request(platform::InvokeCall&& call) { return parse_request(call); }
// The variant named by an action value (a JSON text); errors are the reader's description.
Result<std::size_t> parse_request_action(const nlohmann::json& value);

// Whether the call's request asks to relay a message, by the reader's own rules for the argument
// and its action; anything the reader would refuse is not a relay. Reads no more of the call than
// its request's action.
bool relays_message(const platform::InvokeCall& call);

}  // namespace vorla_presenter
