#include "main/dispatcher.hpp"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "installation/installation.hpp"
#include "platform/debug_log.hpp"
#include "launcher/open_presentation.hpp"
#include "platform/invoke_args.hpp"
#include "presentation/relay.hpp"
#include "presentation/requests.hpp"

namespace vorla_presenter {

namespace {

// A command that dies of an exception must still answer, or the page's promise never settles;
// inline, the exception would also run into the platform's event loop.
constexpr std::string_view kTaskFailed = "task panicked";

template <class Body>
auto guarded(platform::ReplyPtr reply, Body body) {
  return [reply = std::move(reply), body = std::move(body)]() mutable {
    try {
      body();
    } catch (...) {
      platform::debug_log_exception("page call task");
      reply->reject(std::string(kTaskFailed));  // ignored when the body had already replied
    }
  };
}

void reply_with(platform::Reply& reply, const platform::Status& outcome) {
  if (outcome)
    reply.resolve(nullptr);
  else
    reply.reject(outcome.error());
}

// Calls from our own layer always name their window; a missing one is refused rather than
// dereferenced.
bool has_window(const platform::InvokeCall& call) {
  if (call.window) return true;
  call.reply->reject(std::string(platform::kWindowGone));
  return false;
}

void installation_info_command(platform::App& app, const platform::InvokeCall& call) {
  if (!has_window(call)) return;
  auto info = installation_info(app, *call.window);
  if (info)
    call.reply->resolve_json_text(installation_info_text(*info));
  else
    call.reply->reject(info.error());
}

void install_application_command(platform::App& app, const platform::InvokeCall& call) {
  if (!has_window(call)) return;
  reply_with(*call.reply, install_application(app, *call.window));
}

void open_presentation_command(platform::App& app, const platform::InvokeCall& call) {
  if (!has_window(call)) return;
  auto input = platform::arg_string(call, "input");
  if (!input) {
    call.reply->reject(input.error());
    return;
  }
  reply_with(*call.reply, open_presentation(app, *call.window, std::move(*input)));
}

}  // namespace

bool handle_invoke(platform::App& app, platform::InvokeCall call) {
  const std::string_view command = call.command;
  if (command == "installation_info") {
    guarded(call.reply, [&app, &call] { installation_info_command(app, call); })();
    return true;
  }
  if (command == "install_application") {
    auto reply = call.reply;
    app.spawn(guarded(std::move(reply), [&app, call = std::move(call)] { install_application_command(app, call); }));
    return true;
  }
  if (command == "open_presentation") {
    // The launch waits at the gate and for the server: a blocking thread, not a worker.
    auto reply = call.reply;
    app.spawn_blocking(
        guarded(std::move(reply), [&app, call = std::move(call)] { open_presentation_command(app, call); }));
    return true;
  }
  if (command == "presenter_request") {
    // A relay goes to its sender's lane, so a window's messages arrive in the order it sent them.
    auto* lane = relay_lane(app, call);
    auto reply = call.reply;
    auto task = guarded(std::move(reply), [&app, call = std::move(call)]() mutable {
      presenter_request_command(app, std::move(call));
    });
    if (lane)
      lane->post(std::move(task));
    else
      app.spawn(std::move(task));
    return true;
  }
  return false;
}

}  // namespace vorla_presenter
