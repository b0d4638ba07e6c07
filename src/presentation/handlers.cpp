#include <iostream>
#include <string>

#include "presentation/windows.hpp"

namespace vorla_presenter {

namespace {

// Only the path: the query carries the session, which must never reach standard error.
std::string loaded_path(const std::string& address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return {};
  return std::string(parsed->pathname());
}

}  // namespace

void write_error_line(std::string_view message) {
  std::string line = "Vorla Presenter: ";
  line.append(message).push_back('\n');
  std::cerr << line << std::flush;
}

void on_presentation_page_load(platform::App& app, platform::Window& window, const std::string& address,
                               platform::PageLoadKind kind) {
  if (kind != platform::PageLoadKind::Finished) return;
  const std::string path = loaded_path(address);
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
