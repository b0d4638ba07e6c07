#pragma once
// Developer traces: GLib debug messages in the log domain "VorlaPresenter", silent unless the
// user asks for them (G_MESSAGES_DEBUG=VorlaPresenter, or all). They name the place and the kind
// of fault only: never page data, a page address (its query holds the session), a ticket or a
// cookie. Any thread.

#include <string_view>

namespace vorla_presenter::platform {

inline constexpr const char* kLogDomain = "VorlaPresenter";

void debug_log(std::string_view message);
// For a catch (...) that swallows a fault: "<where>: <type of the exception in flight>".
// Call only inside a handler.
void debug_log_exception(std::string_view where);

}  // namespace vorla_presenter::platform
