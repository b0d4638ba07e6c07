#include "presentation/windows.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "embedded/presenter_bridge_script.hpp"
#include "json/writer.hpp"
#include "presentation/displays.hpp"
#include "presentation/handlers.hpp"
#include "presentation/placement.hpp"
#include "url/encoding.hpp"

namespace vorla_presenter {

namespace {

constexpr int kWindowWidth = 1100;
constexpr int kWindowHeight = 760;

std::vector<url::QueryPair> decoded_query(const url::Url& address) {
  const auto query = address.query();
  if (!query) return {};
  return url::form_urlencoded_parse(*query);
}

bool is_pdf_presentation(const url::Url& address) {
  const auto pairs = decoded_query(address);
  return std::any_of(pairs.begin(), pairs.end(),
                     [](const url::QueryPair& pair) { return pair.first == "format" && pair.second == "pdf"; });
}

// The display a PDF window opens full screen on: the presenter follows the notes display and falls
// back to the slide display when there is only one.
Result<DisplayInfo> pdf_display(platform::App& app, bool is_presenter) {
  auto displays = refresh_display_choice(app);
  if (!displays) return std::unexpected(std::move(displays.error()));
  auto snapshot = presentation_snapshot(app);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  std::optional<std::string> wanted = snapshot->slide_display;
  if (is_presenter && snapshot->notes_display) wanted = snapshot->notes_display;
  if (auto display = take_display_by_id(std::move(*displays), wanted)) return std::move(*display);
  return std::unexpected(std::string(kDisplayDisconnected));
}

}  // namespace

std::vector<url::QueryPair> query_pairs_without_view(const url::Url& address) {
  auto pairs = decoded_query(address);
  std::erase_if(pairs, [](const url::QueryPair& pair) { return pair.first == "view"; });
  return pairs;
}

url::Url presentation_window_address(const url::Url& address, std::string_view label) {
  auto pairs = query_pairs_without_view(address);
  pairs.emplace_back("view", std::string(label));
  url::Url window_address = address;
  window_address.set_query(url::form_urlencoded_serialize(pairs));
  return window_address;
}

std::string bridge_init_script(const url::Url& window_address, std::string_view session) {
  // Written by hand: the page compares the members in this order, and a sorted object would put
  // "origin" after "path".
  std::string config = "{\"origin\":";
  config += json::quote(window_address.origin().ascii_serialization());
  config += ",\"path\":";
  config += json::quote(window_address.pathname());
  config += ",\"session\":";
  config += json::quote(session);
  config += '}';

  std::string script = "(";
  script += embedded::kPresenterBridgeScript;
  script += ")(";
  script += config;
  script += ')';
  return script;
}

Result<platform::WindowPtr> open_presentation_window(platform::App& app, std::string_view label,
                                                     const ActivePresentation& presentation) {
  const url::Url address = presentation_window_address(presentation.url, label);
  const bool is_presenter = label == kPresenterLabel;
  const bool is_pdf = is_pdf_presentation(presentation.url);

  platform::WindowOptions options;
  options.label = std::string(label);
  options.content = platform::WindowOptions::Content::Remote;
  options.address = address.href();
  options.title = is_presenter ? "Vorla Presenter" : "Vorla Slides";
  options.width = kWindowWidth;
  options.height = kWindowHeight;
  options.visible = false;
  options.decorations = is_presenter;
  options.background = platform::Rgba{0, 0, 0, 255};
  options.init_scripts.push_back(bridge_init_script(address, presentation.session));
  platform::App* owner = &app;
  // The talk the window is built for, as far as telling it from another goes.
  ActivePresentation built_for;
  built_for.url = presentation.url;
  built_for.session = presentation.session;
  options.on_page_load = [owner, built_for](platform::Window& window, const std::string& loaded,
                                            platform::PageLoadKind kind) {
    on_presentation_page_load(*owner, window, loaded, kind, built_for);
  };

  auto window = app.build_window(std::move(options));
  if (!window) return std::unexpected(std::move(window.error()));

  if (is_pdf) {
    // A PDF has no page that reports ready, so its window is placed and shown right away.
    auto display = pdf_display(app, is_presenter);
    if (!display) return std::unexpected(std::move(display.error()));
    if (auto placed = apply_fullscreen(**window, *display); !placed) return std::unexpected(std::move(placed.error()));
    if (auto shown = show_presentation_window(app, **window, presentation); !shown)
      return std::unexpected(std::move(shown.error().text));
  }

  // Without the listener a close would only close this window; losing it is not worth failing
  // a window that is already up.
  auto reloads = std::make_shared<CrashReloads>();
  (void)(*window)->add_event_listener([owner, label = std::string(label),
                                       reloads](const platform::WindowEvent& event) {
    if (event.kind == platform::WindowEvent::Kind::WebProcessEnded) {
      on_presentation_process_ended(*owner, label, *reloads);
    } else {
      on_presentation_window_event(*owner, event);
    }
  });
  return window;
}

Status build_presentation_window(platform::App& app, std::string_view label, const ActivePresentation& presentation) {
  auto window = open_presentation_window(app, label, presentation);
  if (!window) return std::unexpected(std::move(window.error()));
  return {};
}

}  // namespace vorla_presenter
