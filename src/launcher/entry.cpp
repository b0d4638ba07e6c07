#include "launcher/entry.hpp"

#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "json/records.hpp"
#include "launcher/launch.hpp"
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

  if (auto link = start_up_link(app, args)) {
    start_launch_task(app, std::move(*link));
    return {};
  }

  auto home = app.get_window("home");
  if (!home) return {};
  if (auto shown = home->show(); !shown) return shown;
  return home->focus();
}

void on_second_instance(platform::App& app, std::vector<std::string> args, std::string) {
  if (auto link = find_launch_link(args)) {
    start_launch_task(app, std::move(*link));
    return;
  }
  auto window = app.get_window("presenter");
  if (!window) window = app.get_window("home");
  if (!window) return;
  (void)window->show();
  (void)window->focus();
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

void show_launch_error(platform::App& app, std::string_view message) {
  if (auto home = app.get_window("home")) {
    (void)home->show();
    (void)home->focus();
    (void)home->eval(show_error_script(message));
  }
  write_error_line(message);
}

}  // namespace vorla_presenter
