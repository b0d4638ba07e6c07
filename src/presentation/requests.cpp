#include "presentation/requests.hpp"

#include <string>
#include <utility>

#include "presentation/actions.hpp"
#include "presentation/admission.hpp"
#include "presentation/relay.hpp"

namespace vorla_presenter {

namespace {

constexpr std::string_view kRequestFailed = "Presenter request failed";

}  // namespace

Result<nlohmann::json> handle_presenter_request(platform::App& app, const platform::WindowPtr& window,
                                                const std::string& document_url, Request request) {
  auto presentation = admit(app, window, document_url, !std::holds_alternative<request::Message>(request));
  if (!presentation) return std::unexpected(std::move(presentation.error()));
  const std::string& label = window->label();

  switch (request.index()) {
    case request::kDisplays: return list_screens(app, *presentation);
    case request::kDisplay: return choose_display(app, std::move(std::get<request::Display>(request).id), false);
    case request::kNotesDisplay: return choose_display(app, std::move(std::get<request::NotesDisplay>(request).id), true);
    case request::kFullscreen: return toggle_fullscreen(app);
    case request::kPresenter: return bring_presenter_forward(app, *presentation);
    case request::kReady: return mark_ready(app, label, *presentation);
    case request::kEnd: return end_presentation(app);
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
    auto result = handle_presenter_request(app, call.window, call.document_url, std::move(*request));
    if (result)
      call.reply->resolve(std::move(*result));
    else
      call.reply->reject(std::move(result.error()));
  } catch (...) {
    call.reply->reject(std::string(kRequestFailed));
  }
}

}  // namespace vorla_presenter
