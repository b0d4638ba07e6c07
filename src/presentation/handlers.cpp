#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "presentation/handlers.hpp"
#include "presentation/windows.hpp"

namespace vorla_presenter {

namespace {

// Only the path: the query carries the session, which must never reach standard error.
std::string loaded_path(const std::string& address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return {};
  return std::string(parsed->pathname());
}

// A presentation whose page cannot be loaded before its windows are placed would stay hidden for
// good: it is closed, and the launcher shows why like any launch error.
void fail_unplaced_presentation(platform::App& app, platform::Window& window) {
  auto presentation = presentation_snapshot(app);
  if (!presentation || (presentation->presenter_ready && presentation->slides_ready)) return;
  auto current = app.get_window(window.label());
  if (current.get() != &window) return;  // a window of a presentation already replaced
  std::string reason = window.load_failure();
  // The reason comes from the network layer; the session must not travel on with it.
  if (reason.empty() || (!presentation->session.empty() && reason.find(presentation->session) != std::string::npos))
    reason = "the page did not load";
  nlohmann::json payload = nlohmann::json::object();
  payload["label"] = window.label();
  payload["message"] = std::string(kPresentationNotLoaded) + reason;
  app.emit(kPresentationLoadFailedEvent, payload.dump());
}

}  // namespace

void write_error_line(std::string_view message) {
  std::string line = "Vorla Presenter: ";
  line.append(message).push_back('\n');
  std::cerr << line << std::flush;
}

void on_presentation_page_load(platform::App& app, platform::Window& window, const std::string& address,
                               platform::PageLoadKind kind) {
  if (kind == platform::PageLoadKind::Started) return;
  const std::string path = loaded_path(address);
  // A login page is the server asking for the user, whatever its status: it is shown below.
  if (kind == platform::PageLoadKind::Failed && !path.starts_with("/login")) {
    fail_unplaced_presentation(app, window);
    return;
  }
  // One write, so lines of concurrent writers do not interleave.
  std::cerr << ("Vorla Presenter: " + window.label() + " loaded " + path + "\n") << std::flush;

  if (!path.starts_with("/login")) return;
  // The presentation windows are still hidden while the server asks for a login; bring this one
  // forward so the user can answer it.
  (void)window.show();
  (void)window.focus();
  if (auto home = app.get_window(kHomeLabel)) (void)home->hide();
}

void on_presentation_window_event(platform::App& app, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
  // Closing either presentation window ends the whole presentation, and with it the program.
  if (event.prevent_close) event.prevent_close();
  if (!app.request_exit(0)) app.exit_now(0);
}

}  // namespace vorla_presenter
