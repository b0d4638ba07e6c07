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

// The reason comes from the network layer; the session must not travel on with it.
std::string failure_reason(const platform::Window& window, const std::string& session) {
  std::string reason = window.load_failure();
  if (reason.empty() || (!session.empty() && reason.find(session) != std::string::npos))
    reason = "the page did not load";
  return reason;
}

// What a failed load in `window` is told as: its cause for the home window, and its line for
// standard error while the talk goes on.
struct Failure {
  std::string cause;
  std::string line;
};

Failure load_failure_of(const platform::Window& window, const std::string& path, const std::string& session) {
  std::string reason = failure_reason(window, session);
  return {reason, window.label() + " could not load " + path + ": " + reason};
}

// A presentation whose page cannot be loaded before any of its windows has been shown would stay
// hidden for good: it is closed, and the launcher shows why like any launch error (or, when a
// window comes on screen before it gets there, writes the line). Answers false once a window has
// been shown: the talk goes on, and the line is the caller's to write.
template <class Describe>
bool fail_unshown_presentation(platform::App& app, platform::Window& window, Describe describe) {
  auto presentation = presentation_snapshot(app);
  if (!presentation) return true;  // closed meanwhile: this failure concerns no one
  auto current = app.get_window(window.label());
  if (current.get() != &window) return true;  // a window of a presentation already replaced
  if (presentation->shown) return false;
  const Failure failure = describe(presentation->session);
  nlohmann::json payload = nlohmann::json::object();
  payload["label"] = window.label();
  payload["message"] = std::string(kPresentationNotLoaded) + failure.cause;
  payload["line"] = failure.line;
  app.emit(kPresentationLoadFailedEvent, payload.dump());
  return true;
}

}  // namespace

bool CrashReloads::allow(Clock::time_point now) {
  if (spent_) return false;
  while (!recent_.empty() && now - recent_.front() >= kWithin) recent_.pop_front();
  if (recent_.size() >= kMaxReloads) {
    spent_ = true;
    return false;
  }
  recent_.push_back(now);
  return true;
}

void write_error_line(std::string_view message) {
  std::string line = "Vorla Presenter: ";
  line.append(message).push_back('\n');
  std::cerr << line << std::flush;
}

void on_presentation_page_load(platform::App& app, platform::Window& window, const std::string& address,
                               platform::PageLoadKind kind, const ActivePresentation& built_for) {
  if (kind == platform::PageLoadKind::Started) return;
  const std::string path = loaded_path(address);
  // A login page that loaded is the server asking for the user, whatever its status: it is shown
  // below. One that could not be loaded is a failure like any other.
  const bool login = kind != platform::PageLoadKind::Failed && path.starts_with("/login");
  if (kind != platform::PageLoadKind::Finished && !login &&
      fail_unshown_presentation(app, window,
                                [&](const std::string& session) { return load_failure_of(window, path, session); }))
    return;
  if (kind == platform::PageLoadKind::Failed) {
    // The talk is on screen and goes on; the window keeps what it showed.
    auto presentation = presentation_identity(app);
    write_error_line(load_failure_of(window, path, presentation ? presentation->session : std::string()).line);
    return;
  }
  write_error_line(window.label() + " loaded " + path);

  if (!login) return;
  // The presentation windows are still hidden while the server asks for a login; bring this one
  // forward so the user can answer it. A window whose talk was closed meanwhile stays hidden, and
  // the home window keeps telling why.
  if (auto shown = show_presentation_window(app, window, built_for); !shown && shown.error().refused) return;
  (void)window.focus();
  if (auto home = app.get_window(kHomeLabel)) (void)home->hide();
}

void on_presentation_process_ended(platform::App& app, const std::string& label, CrashReloads& reloads,
                                   CrashReloads::Clock::time_point now) {
  auto window = app.get_window(label);
  if (!window) return;
  if (reloads.allow(now)) {
    // The page is loaded again: it reports ready again, which changes nothing that is set up, and
    // a talk not on screen yet goes on from there (or fails like any load).
    write_error_line(label + " page stopped (its web process ended); loading it again");
    if (auto reloaded = window->reload(); !reloaded)
      write_error_line(label + " page could not be loaded again: " + reloaded.error());
    return;
  }
  // A page that keeps ending its process is not loaded again. The window says so in place of its
  // last frame, which would otherwise stand there frozen as if the talk went on in it.
  (void)window->show_stopped_page();
  const std::string line = label + " page stopped (its web process ended) too often; it is not loaded again";
  if (fail_unshown_presentation(app, *window, [&](const std::string&) {
        return Failure{std::string(kPageKeptStopping), line};
      }))
    return;
  write_error_line(line);
}

void on_presentation_window_event(platform::App& app, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
  // Closing either presentation window ends the whole presentation, and with it the program.
  if (event.prevent_close) event.prevent_close();
  if (!app.request_exit(0)) app.exit_now(0);
}

}  // namespace vorla_presenter
