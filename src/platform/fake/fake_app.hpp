#pragma once
// The in-memory twin of the platform layer, for unit tests. Everything runs at once on the
// calling thread (there is no main loop to post to); window operations are recorded in one log in
// call order, monitors and page addresses are scripted, and any operation can be made to fail.
// Thread-safe: tests drive it from several task threads at once.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/call_check.hpp"
#include "platform/platform.hpp"
#include "platform/tasks.hpp"

namespace vorla_presenter::platform::fake {

class FakeApp;

// Thrown by FakeApp::exit_now so a test can observe the immediate exit.
struct ExitNow {
  int code;
};

class FakeWindow final : public Window, public std::enable_shared_from_this<FakeWindow> {
 public:
  FakeWindow(FakeApp* app, WindowOptions options, std::uint64_t id);

  const std::string& label() const override { return options_.label; }
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status destroy() override;
  Status set_decorations(bool on) override;
  Status fullscreen_at(double x, double y) override;
  Status leave_fullscreen() override;
  Status eval(std::string script) override;
  // Recorded among the scripts as "[program] " and the script.
  Status eval_in_program_world(std::string script) override;
  Status reload() override;
  // Recorded as "stopped_page"; the window's address becomes "about:blank".
  Status show_stopped_page() override;
  Result<std::string> current_url() override;
  Status add_event_listener(WindowEventListener listener) override;
  // Visible and full screen as last asked; the monitor is the one holding the full-screen point.
  Result<WindowPlacement> placement() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Status set_cookie(Cookie cookie) override;

  // Inspection (thread-safe copies).
  const WindowOptions& options() const { return options_; }
  bool visible() const;
  bool decorated() const;
  std::optional<std::pair<double, double>> fullscreen_point() const;  // absent: not full screen
  bool alive() const;
  std::vector<std::string> scripts() const;  // evaluated scripts, in order
  std::size_t listener_count() const;

  // Test drivers, standing in for the main loop.
  void set_url(std::string url);
  void load(const std::string& url, PageLoadKind kind);  // calls the page-load handler
  // A load of `url` that failed for `reason`: the handler sees `kind` and load_failure().
  void fail_load(const std::string& url, std::string reason, PageLoadKind kind = PageLoadKind::Failed);
  std::string load_failure() const override;
  // Fires CloseRequested; answers whether a listener prevented the close. Unprevented: destroyed.
  bool request_close();
  // Fires WebProcessEnded, as when the page's web process crashes.
  void end_web_process();
  // The window manager put the full-screen window on the monitor holding (x, y) by itself, as
  // it does with a window whose monitor goes away. Not logged: the program asked for nothing.
  void moved_by_window_manager(double x, double y);

 private:
  friend class FakeApp;
  Status op(const std::string& name, const std::string& detail = {});
  FakeApp* app_;
  WindowOptions options_;
  std::uint64_t id_;
  mutable std::mutex mutex_;
  bool alive_ = true;
  bool visible_;
  bool decorated_;
  std::optional<std::pair<double, double>> fullscreen_;
  std::string url_;
  std::vector<std::string> scripts_;
  std::vector<WindowEventListener> listeners_;
  std::string load_failure_;
};

class FakeApp final : public App {
 public:
  explicit FakeApp(AppConfig config = {});
  ~FakeApp() override;

  // App.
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
  const AppConfig& config() const override { return config_; }

  // Page calls, through the same call check as the GTK platform's. The handler stands in for the one the
  // application registers.
  void set_invoke_handler(InvokeHandler handler);
  // A call made by the top document of the window `label` (a missing window: a call from nowhere,
  // which no set covers). `text` is the call as the page side sends it: {"c": command, "a": args}.
  // The calling document is the one the window shows unless `document_url` names another (a page
  // that is being replaced).
  void page_call(std::string_view label, std::string text, ReplyPtr reply,
                 std::optional<std::string> document_url = std::nullopt);

  // Scripting.
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary_index);
  // The same, then the monitors-changed event, as the real display raises it.
  void change_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary_index);
  // Makes every later operation `op` ("show", "hide", "focus", "destroy", "decorations", "fullscreen",
  // "leave_fullscreen", "eval", "reload", "stopped_page", "url", "listen", "placement", "monitors",
  // "primary_monitor", "cookie", "build", "capability", "exit", "config_dir", "data_dir",
  // "register_scheme", "start_links") on windows with `label` (empty: any window / the app) fail
  // with `text`, until clear_failures().
  void fail(std::string op, std::string label, std::string text);
  void clear_failures();
  // Destroy requests are carried out at once unless deferred; deferred ones wait for
  // run_deferred_destroys() (a main loop that has not got round to them yet).
  void defer_destroys(bool defer);
  void run_deferred_destroys();
  void set_config_dir(std::filesystem::path dir);  // empty path: config_dir() fails
  void set_data_dir(std::filesystem::path dir);
  void set_start_links(std::vector<std::string> links);
  // Runs `hook` with the label of each window about to be built from now on, on the building
  // thread, just before the window comes to exist: what another thread does in that moment.
  // Null removes it.
  void before_build(std::function<void(const std::string& label)> hook);

  // Inspection.
  std::vector<std::string> log() const;  // "label:op(detail)" in call order
  void clear_log();
  std::vector<std::shared_ptr<FakeWindow>> windows() const;  // alive ones
  std::shared_ptr<FakeWindow> window(std::string_view label) const;
  std::vector<Capability> capabilities() const;
  std::vector<Cookie> cookies() const;
  std::optional<int> exit_code() const;  // set by request_exit
  std::vector<std::string> registered_schemes() const;
  std::vector<std::pair<std::string, std::string>> emitted() const;
  // Waits until every spawned task has finished (or the timeout passed); answers whether idle.
  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  friend class FakeWindow;
  std::optional<std::string> failure(const std::string& op, const std::string& label) const;
  void record(const std::string& entry);
  void forget(std::uint64_t id);
  void track_task_start();
  void track_task_end();

  AppConfig config_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::uint64_t next_id_ = 1;
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  std::map<std::pair<std::string, std::string>, std::string> failures_;
  std::vector<std::string> log_;
  std::vector<Capability> capabilities_;
  CallCheck call_check_;
  InvokeHandler invoke_handler_;
  std::vector<Cookie> cookies_;
  std::optional<int> exit_code_;
  std::optional<std::filesystem::path> config_dir_;
  std::optional<std::filesystem::path> data_dir_;
  std::filesystem::path temp_root_;
  std::multimap<std::string, EventListener> listeners_;
  std::vector<std::pair<std::string, std::string>> emitted_;
  std::vector<std::string> schemes_;
  std::vector<std::string> start_links_;
  std::function<void(const std::string&)> before_build_;
  bool defer_destroys_ = false;
  std::vector<std::shared_ptr<FakeWindow>> pending_destroys_;
  std::mutex tasks_mutex_;
  std::condition_variable tasks_cv_;
  int running_tasks_ = 0;
  TaskRuntime runtime_;  // last: its threads stop before the rest goes
};

}  // namespace vorla_presenter::platform::fake
