#include "launcher/entry.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "json/writer.hpp"
#include "launcher/launch.hpp"
#include "presentation/follow_monitors.hpp"
#include "presentation/state.hpp"
#include "presentation/handlers.hpp"
#include "presentation/windows.hpp"
#include "url/url.hpp"

namespace vorla_presenter {

namespace {

constexpr std::array<std::string_view, 3> kLinkPrefixes{"https://", "http://", "vorla-present://"};

}  // namespace

std::optional<std::string> find_launch_link(std::span<const std::string> args) {
  if (args.empty()) return std::nullopt;
  for (const auto& arg : args.subspan(1)) {
    for (auto prefix : kLinkPrefixes)
      if (std::string_view(arg).starts_with(prefix)) return arg;
  }
  return std::nullopt;
}

std::optional<std::string> start_up_link(platform::App& app, std::span<const std::string> args) {
  if (auto link = find_launch_link(args)) return link;
  auto links = app.start_links();
  // A facility that cannot answer is no reason to refuse the start: the home window takes over.
  if (!links || links->empty()) return std::nullopt;
  auto parsed = url::Url::parse(links->front());
  if (!parsed) return std::nullopt;
  return parsed->href();
}

platform::Status setup_app(platform::App& app, std::span<const std::string> args) {
  for (const auto& scheme : app.config().url_schemes)
    if (auto registered = app.register_url_scheme(scheme); !registered) return registered;

  app.listen(std::string(kDeepLinkEvent), [&app](const std::string& payload) { on_deep_link_event(app, payload); });
  app.listen(std::string(kPresentationLoadFailedEvent),
             [&app](const std::string& payload) { on_presentation_load_failed(app, payload); });
  follow_monitors(app);
  if (auto home = app.get_window("home"))
    (void)home->add_event_listener([&app](const platform::WindowEvent& event) { on_home_window_event(app, event); });

  if (auto link = start_up_link(app, args)) {
    start_launch_task(app, std::move(*link));
    return {};
  }

  auto home = app.get_window("home");
  if (!home) return {};
  if (auto shown = home->show(); !shown) return shown;
  return home->focus();
}

void HandedOverLinks::record(std::vector<std::string> links) {
  std::lock_guard lock(mutex_);
  links_ = std::move(links);
}

bool HandedOverLinks::take(std::string_view link) {
  auto parsed = url::Url::parse(link);
  std::lock_guard lock(mutex_);
  const bool found = parsed && std::ranges::find(links_, parsed->href()) != links_.end();
  links_.clear();
  return found;
}

void HandedOverLinks::clear() {
  std::lock_guard lock(mutex_);
  links_.clear();
}

void on_second_instance(platform::App& app, std::vector<std::string> args, std::string) {
  auto* handed_over = app.states().find<HandedOverLinks>();
  if (auto link = find_launch_link(args)) {
    // The link event of this same start has launched it already.
    if (handed_over && handed_over->take(*link)) return;
    start_launch_task(app, std::move(*link));
    return;
  }
  if (handed_over) handed_over->clear();
  if (auto presenter = app.get_window(kPresenterLabel)) {
    // Shown, the talk is on screen like any other: a page that fails to load from now on no
    // longer closes it. A window whose talk was closed meanwhile stays hidden.
    if (auto open = presentation_identity(app)) (void)show_presentation_window(app, *presenter, *open);
    (void)presenter->focus();
    return;
  }
  if (auto home = app.get_window(kHomeLabel)) {
    (void)home->show();
    (void)home->focus();
  }
}

void on_deep_link_event(platform::App& app, const std::string& payload) {
  auto document = nlohmann::json::parse(payload, nullptr, false);
  if (document.is_discarded() || !document.is_array()) return;
  std::vector<std::string> links;
  links.reserve(document.size());
  for (const auto& element : document) {
    if (!element.is_string()) return;
    auto parsed = url::Url::parse(element.get_ref<const std::string&>());
    if (!parsed) return;
    links.push_back(parsed->href());
  }
  if (auto* handed_over = app.states().find<HandedOverLinks>()) handed_over->record(links);
  for (auto& link : links) start_launch_task(app, std::move(link));
}

void run_launch_task(platform::App& app, std::string link) {
  if (auto launched = launch_presentation(app, std::move(link)); !launched) show_launch_error(app, launched.error());
}

void start_launch_task(platform::App& app, std::string link) {
  // A launch waits at the gate and for the server, so it gets a blocking thread of its own.
  app.spawn_blocking([&app, link = std::move(link)]() mutable { run_launch_task(app, std::move(link)); });
}

std::string show_error_script(std::string_view message) {
  return "window.__VORLA_SHOW_ERROR__?.(" + json::quote(message) + ")";
}

std::optional<std::string> PendingLaunchError::offer(std::string_view message) {
  std::lock_guard lock(mutex_);
  if (ready_) return show_error_script(message);
  message_ = std::string(message);
  return std::nullopt;
}

void PendingLaunchError::page_loading() {
  std::lock_guard lock(mutex_);
  ready_ = false;
}

std::optional<std::string> PendingLaunchError::page_ready() {
  std::lock_guard lock(mutex_);
  ready_ = true;
  if (!message_) return std::nullopt;
  auto script = show_error_script(*message_);
  message_.reset();
  return script;
}

platform::PageLoadHandler home_page_load_handler(std::shared_ptr<PendingLaunchError> pending) {
  return [pending](platform::Window& window, const std::string&, platform::PageLoadKind kind) {
    if (kind == platform::PageLoadKind::Started) {
      pending->page_loading();
    } else if (kind == platform::PageLoadKind::Finished) {
      if (auto script = pending->page_ready()) (void)window.eval(std::move(*script));
    }
  };
}

void on_home_window_event(platform::App& app, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
  if (!app.get_window(kPresenterLabel) && !app.get_window(kSlidesLabel)) return;
  if (event.prevent_close) event.prevent_close();
  if (auto home = app.get_window("home")) (void)home->hide();
}

void on_presentation_load_failed(platform::App& app, const std::string& payload) {
  auto document = nlohmann::json::parse(payload, nullptr, false);
  auto text = [&document](const char* key) -> std::optional<std::string> {
    if (!document.is_object() || !document.contains(key) || !document[key].is_string()) return std::nullopt;
    return document[key].get<std::string>();
  };
  auto label = text("label");
  auto message = text("message");
  auto line = text("line");
  if (!label || !message || !line) return;
  // The window that failed, taken now on the main thread: a launch may replace it before the
  // task below gets the gate, and then this failure no longer concerns anyone.
  auto failed = app.get_window(*label);
  if (!failed) return;
  app.spawn_blocking([&app, failed = std::move(failed), label = std::move(*label), message = std::move(*message),
                      line = std::move(*line)] {
    UnshownClose closed = UnshownClose::NoTalk;
    {
      // Launches close and open presentations under the gate; this close must not meet one halfway.
      const auto gate = app.state<LaunchGate>().gate.lock();
      if (app.get_window(label) != failed) return;
      closed = close_unshown_presentation(app);
    }
    if (closed == UnshownClose::Closed) {
      show_launch_error(app, message);
    } else if (closed == UnshownClose::OnScreen) {
      // A window came on screen while this waited for the gate: the talk goes on, and the failure
      // is told as it is for a talk on screen.
      write_error_line(line);
    }
  });
}

void show_launch_error(platform::App& app, std::string_view message) {
  if (auto home = app.get_window("home")) {
    (void)home->show();
    (void)home->focus();
    // Without a registered pending error (tests of parts of the program) the script runs at once.
    auto* pending = app.states().find<PendingLaunchError>();
    auto script = pending ? pending->offer(message) : std::optional<std::string>(show_error_script(message));
    if (script) (void)home->eval(std::move(*script));
  }
  write_error_line(message);
}

}  // namespace vorla_presenter
