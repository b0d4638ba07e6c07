#pragma once
// The application object behind App on GTK: the window registry, the permission check, the
// shared web context, events, the URL-scheme facility and the task runtime.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/call_check.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/tasks.hpp"

namespace vorla_presenter::platform::gtk {

class GtkWindowHandle;

// The scheme the app's own pages are served on (under kAppPagePrefix).
inline constexpr const char* kAppScheme = "vorla-app";
// The name of the script message handler behind the page-side invoke function, and of the script
// world it lives in: no page script of any frame can reach that world.
inline constexpr const char* kInvokeHandler = "vorla";
inline constexpr const char* kInvokeWorld = "vorla-invoke";

class GtkApp final : public App {
 public:
  GtkApp(RunSpec spec, GtkApplication* application);
  ~GtkApp() override;

  // App
  WindowPtr get_window(std::string_view label) override;
  Result<WindowPtr> build_window(WindowOptions options) override;
  Status add_capability(Capability capability) override;
  Status request_exit(int code) override;
  [[noreturn]] void exit_now(int code) override;
  Result<std::filesystem::path> config_dir() override;
  Result<std::filesystem::path> data_dir() override;
  void listen(std::string event, EventListener listener) override;
  void emit(std::string_view event, std::string payload) override;
  Status register_url_scheme(std::string_view scheme) override;
  Result<std::vector<std::string>> start_links() override;
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;
  Status run_blocking(std::function<Status()> fn) override;
  const AppConfig& config() const override { return spec_.config; }

  // Lifecycle, GTK thread.
  Status start_up();
  void first_start(std::vector<std::string> args);
  void later_start(std::vector<std::string> args, std::string cwd);
  void shut_down();
  int exit_code() const { return exit_code_.load(); }
  bool started() const { return loop_ != nullptr; }
  // Set when a declared window could not be built: the application could not be built.
  std::optional<std::string> build_error() const { return build_error_; }

  // For windows.
  GtkApplication* application() const { return application_; }
  // Judges one page call and hands it to the program. GTK thread.
  void deliver_invoke(PageCall call);
  void forget_window(const std::string& label, std::uint64_t id);
  WebKitCookieManager* cookie_manager() const;
  // The inspector and console output were asked for at start (kPageToolsVariable).
  bool page_tools() const { return page_tools_; }

 private:
  Result<WindowPtr> create_window(WindowOptions options);
  // Records the link of a start when its one argument is a URL of a configured scheme.
  std::optional<std::string> scheme_link(const std::vector<std::string>& args) const;
  std::filesystem::path website_data_dir() const;

  RunSpec spec_;
  GtkApplication* application_;
  std::shared_ptr<MainLoop> loop_;
  TaskRuntime* tasks_;  // lives until the process ends: detached work may still use it
  CallCheck call_check_;
  std::atomic<int> exit_code_{0};
  std::atomic<std::uint64_t> next_window_id_{1};

  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkWindowHandle>, std::less<>> windows_;

  std::mutex events_mutex_;
  std::map<std::string, std::vector<EventListener>, std::less<>> listeners_;

  std::mutex links_mutex_;
  std::vector<std::string> start_links_;
  std::vector<std::string> registered_schemes_;

  // GTK thread only.
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::string invoke_script_;
  std::string invoke_world_script_;
  std::string app_pages_policy_;
  bool page_tools_ = false;
  std::optional<std::string> build_error_;
};

}  // namespace vorla_presenter::platform::gtk
