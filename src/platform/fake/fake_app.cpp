/*
 * Implements the app and window interfaces in memory: each window operation first checks that the
 * window is alive and that no failure was injected for it, then appends a log entry and keeps its
 * effect in fields that accessors read back. Windows live in the app's list until destroyed or
 * closed, and a destroy can be held back until run_deferred_destroys. Page calls pass through
 * CallCheck, with the window's current address as both addresses unless the caller supplies the
 * document's. Spawned tasks are counted so that wait_idle and the destructor can wait for them.
 * Listeners and hooks are always called with no lock held, so they may call back in.
 */
#include "platform/fake/fake_app.hpp"

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

namespace vorla_presenter::platform::fake {

namespace {

// Uses the stream's default formatting: (10, 20.5) gives "10,20.5".
std::string format_point(double x, double y) {
  std::ostringstream out;
  out << x << ',' << y;
  return out.str();
}

}  // namespace

// ---- FakeWindow ----

FakeWindow::FakeWindow(FakeApp* app, WindowOptions options, std::uint64_t id)
    : app_(app), options_(std::move(options)), id_(id), visible_(options_.visible), decorated_(options_.decorations) {
  // Later replaced by load, set_url and show_stopped_page.
  url_ = window_page_address(options_);
}

// A gone window fails with kWindowGone before any injected failure is consulted, and a failed
// operation is not logged. Label "main", name "decorations", detail "off" logs
// "main:decorations(off)"; with an empty detail it logs just "main:show".
Status FakeWindow::op(const std::string& name, const std::string& detail) {
  {
    std::lock_guard lock(mutex_);
    if (!alive_) return std::unexpected(std::string(kWindowGone));
  }
  if (auto text = app_->failure(name, options_.label)) return std::unexpected(*text);
  app_->record(options_.label + ":" + name + (detail.empty() ? "" : "(" + detail + ")"));
  return {};
}

// The state changes only after op succeeded, so an injected "show" failure leaves visible_ as it
// was.
Status FakeWindow::show() {
  auto s = op("show");
  if (s) {
    std::lock_guard lock(mutex_);
    visible_ = true;
  }
  return s;
}

Status FakeWindow::hide() {
  auto s = op("hide");
  if (s) {
    std::lock_guard lock(mutex_);
    visible_ = false;
  }
  return s;
}

Status FakeWindow::focus() { return op("focus"); }

// With destroys deferred, the window stays alive and listed; the pending list's shared pointer
// keeps it until run_deferred_destroys. Otherwise it is marked dead first, then removed from the
// app's list.
Status FakeWindow::destroy() {
  auto s = op("destroy");
  if (!s) return s;
  bool defer = false;
  {
    std::lock_guard lock(app_->mutex_);
    defer = app_->defer_destroys_;
    if (defer) app_->pending_destroys_.push_back(shared_from_this());
  }
  if (!defer) {
    {
      std::lock_guard lock(mutex_);
      alive_ = false;
    }
    app_->forget(id_);
  }
  return {};
}

Status FakeWindow::set_decorations(bool on) {
  auto s = op("decorations", on ? "on" : "off");
  if (s) {
    std::lock_guard lock(mutex_);
    decorated_ = on;
  }
  return s;
}

// The point is kept so that placement can later find the monitor that contains it.
Status FakeWindow::fullscreen_at(double x, double y) {
  auto s = op("fullscreen", format_point(x, y));
  if (s) {
    std::lock_guard lock(mutex_);
    fullscreen_ = std::make_pair(x, y);
  }
  return s;
}

Status FakeWindow::leave_fullscreen() {
  auto s = op("leave_fullscreen");
  if (s) {
    std::lock_guard lock(mutex_);
    fullscreen_.reset();
  }
  return s;
}

Status FakeWindow::eval(std::string script) {
  auto s = op("eval");
  if (s) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  return s;
}

// Kept in the same script list with a "[program] " prefix; the log shows "eval" for both kinds.
Status FakeWindow::eval_in_program_world(std::string script) { return eval("[program] " + script); }
Status FakeWindow::reload() { return op("reload"); }

// Only the address changes; the listeners and fullscreen state are untouched.
Status FakeWindow::show_stopped_page() {
  auto s = op("stopped_page");
  if (s) {
    std::lock_guard lock(mutex_);
    url_ = "about:blank";
  }
  return s;
}

// Checked in the same order as op, but nothing is logged, so reading the address never shows up in
// the log.
Result<std::string> FakeWindow::current_url() {
  {
    std::lock_guard lock(mutex_);
    if (!alive_) return std::unexpected(std::string(kWindowGone));
  }
  if (auto text = app_->failure("url", options_.label)) return std::unexpected(*text);
  std::lock_guard lock(mutex_);
  return url_;
}

Status FakeWindow::add_event_listener(WindowEventListener listener) {
  auto s = op("listen");
  if (s) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
  }
  return s;
}

// The monitor is the first in the list whose half-open bounds hold the fullscreen point: a monitor
// at x 0 with width 1920 holds x 1919.5 but not x 1920. Without a point, or when no monitor holds
// it, monitor stays unset and this still succeeds.
Result<WindowPlacement> FakeWindow::placement() {
  std::optional<std::pair<double, double>> point;
  WindowPlacement placement;
  {
    std::lock_guard lock(mutex_);
    if (!alive_) return std::unexpected(std::string(kWindowGone));
    placement.visible = visible_;
    placement.fullscreen = fullscreen_.has_value();
    point = fullscreen_;
  }
  if (auto text = app_->failure("placement", options_.label)) return std::unexpected(*text);
  if (!point) return placement;
  std::lock_guard lock(app_->mutex_);
  for (const auto& m : app_->monitors_) {
    const double right = static_cast<double>(m.x) + m.width, bottom = static_cast<double>(m.y) + m.height;
    if (point->first >= m.x && point->first < right && point->second >= m.y && point->second < bottom) {
      placement.monitor = m;
      break;
    }
  }
  return placement;
}

// A primary index past the end of the list reads as no primary monitor, not an error: index 2 with
// two monitors gives an empty optional.
Result<std::optional<Monitor>> FakeWindow::primary_monitor() {
  {
    std::lock_guard lock(mutex_);
    if (!alive_) return std::unexpected(std::string(kWindowGone));
  }
  if (auto text = app_->failure("primary_monitor", options_.label)) return std::unexpected(*text);
  std::lock_guard lock(app_->mutex_);
  if (!app_->primary_ || *app_->primary_ >= app_->monitors_.size()) return std::optional<Monitor>{};
  return std::optional<Monitor>(app_->monitors_[*app_->primary_]);
}

Result<std::vector<Monitor>> FakeWindow::available_monitors() {
  {
    std::lock_guard lock(mutex_);
    if (!alive_) return std::unexpected(std::string(kWindowGone));
  }
  if (auto text = app_->failure("monitors", options_.label)) return std::unexpected(*text);
  std::lock_guard lock(app_->mutex_);
  return app_->monitors_;
}

// Cookies are kept for the whole app, not per window; the log detail is the cookie's name only.
Status FakeWindow::set_cookie(Cookie cookie) {
  auto s = op("cookie", cookie.name);
  if (s) {
    std::lock_guard lock(app_->mutex_);
    app_->cookies_.push_back(std::move(cookie));
  }
  return s;
}

bool FakeWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
bool FakeWindow::decorated() const {
  std::lock_guard lock(mutex_);
  return decorated_;
}
std::optional<std::pair<double, double>> FakeWindow::fullscreen_point() const {
  std::lock_guard lock(mutex_);
  return fullscreen_;
}
bool FakeWindow::alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}
std::vector<std::string> FakeWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}
std::size_t FakeWindow::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

// Changes the address only: no log entry, no liveness check and no page-load callback.
void FakeWindow::set_url(std::string url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

// The address is set before on_page_load runs, so the callback's current_url already returns the
// new one.
void FakeWindow::load(const std::string& url, PageLoadKind kind) {
  set_url(url);
  if (options_.on_page_load) options_.on_page_load(*this, url, kind);
}

// The reason is stored before the load, so on_page_load can read it through load_failure; it stays
// until the next fail_load.
void FakeWindow::fail_load(const std::string& url, std::string reason, PageLoadKind kind) {
  {
    std::lock_guard lock(mutex_);
    load_failure_ = std::move(reason);
  }
  load(url, kind);
}

std::string FakeWindow::load_failure() const {
  std::lock_guard lock(mutex_);
  return load_failure_;
}

// Listeners are copied under the lock and called after it is released, so a listener may call back
// into this window; a dead window calls none.
void FakeWindow::end_web_process() {
  std::vector<WindowEventListener> listeners;
  {
    std::lock_guard lock(mutex_);
    if (!alive_) return;
    listeners = listeners_;
  }
  for (auto& listener : listeners) listener(WindowEvent{WindowEvent::Kind::WebProcessEnded, {}});
}

// Bypasses op: no log entry, no injected failure and no liveness check.
void FakeWindow::moved_by_window_manager(double x, double y) {
  std::lock_guard lock(mutex_);
  fullscreen_ = std::make_pair(x, y);
}

// Any listener calling prevent_close keeps the window open and makes this return true; otherwise
// the window is marked dead and dropped from the app's list.
bool FakeWindow::request_close() {
  std::vector<WindowEventListener> listeners;
  {
    std::lock_guard lock(mutex_);
    if (!alive_) return false;
    listeners = listeners_;
  }
  bool prevented = false;
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  event.prevent_close = [&prevented] { prevented = true; };
  for (auto& listener : listeners) listener(event);
  if (!prevented) {
    {
      std::lock_guard lock(mutex_);
      alive_ = false;
    }
    app_->forget(id_);
  }
  return prevented;
}

// ---- FakeApp ----

FakeApp::FakeApp(AppConfig config)
    : config_(std::move(config)),
      call_check_(config_.permissions, config_.capabilities, std::string(kAppPagePrefix)),
      runtime_(4) {
  // Two random_device draws name a fresh temporary root; the config directory lies under
  // config/<identifier>, or config/app when the identifier is empty.
  std::random_device rd;
  temp_root_ = std::filesystem::temp_directory_path() / ("vp-fake-" + std::to_string(rd()) + std::to_string(rd()));
  config_dir_ = temp_root_ / "config" / (config_.identifier.empty() ? "app" : config_.identifier);
  data_dir_ = temp_root_ / "data";
}

// Waits up to 30 seconds for spawned tasks, then deletes the temporary tree; removal errors land
// in ec and are ignored.
FakeApp::~FakeApp() {
  wait_idle(std::chrono::seconds(30));
  std::error_code ec;
  std::filesystem::remove_all(temp_root_, ec);
}

// An injected failure for the exact label wins over one with an empty label, which applies to
// every label: fail("show", "", "x") fails every show, while fail("show", "main", "y") gives
// "main" its own text.
std::optional<std::string> FakeApp::failure(const std::string& op, const std::string& label) const {
  std::lock_guard lock(mutex_);
  if (auto it = failures_.find({op, label}); it != failures_.end()) return it->second;
  if (auto it = failures_.find({op, ""}); it != failures_.end()) return it->second;
  return std::nullopt;
}

void FakeApp::record(const std::string& entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(entry);
}

void FakeApp::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [id](const auto& w) { return w->id_ == id; });
}

WindowPtr FakeApp::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

// The hook runs without the lock so it may call back into the app; the duplicate-label check comes
// after it, so a window the hook builds under the same label makes this build fail. Only a
// successful build is logged.
Result<WindowPtr> FakeApp::build_window(WindowOptions options) {
  if (auto text = failure("build", options.label)) return std::unexpected(*text);
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = before_build_;
  }
  if (hook) hook(options.label);
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w->label() == options.label) return std::unexpected("a window with the label `" + options.label + "` already exists");
  log_.push_back(options.label + ":build");
  auto window = std::make_shared<FakeWindow>(this, std::move(options), next_id_++);
  windows_.push_back(window);
  return window;
}

// The call check compiles the set first: a set it refuses is neither logged nor listed in
// capabilities().
Status FakeApp::add_capability(Capability capability) {
  if (auto text = failure("capability", "")) return std::unexpected(*text);
  if (auto added = call_check_.add(capability); !added) return added;
  std::lock_guard lock(mutex_);
  log_.push_back("app:capability(" + capability.identifier + ")");
  capabilities_.push_back(std::move(capability));
  return {};
}

void FakeApp::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(mutex_);
  invoke_handler_ = std::move(handler);
}

// The handler is copied under the lock, so a handler set during the call affects only later calls.
// For an unknown label the call carries no window and empty addresses; without document_url both
// addresses are equal and judged once.
void FakeApp::page_call(std::string_view label, std::string text, ReplyPtr reply,
                        std::optional<std::string> document_url) {
  PageCall call;
  call.label = std::string(label);
  call.text = std::move(text);
  call.reply = std::move(reply);
  InvokeHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = invoke_handler_;
  }
  if (auto window = this->window(label)) {
    auto url = window->current_url();
    call.committed_url = url ? *url : std::string();
    call.window = std::move(window);
  }
  call.document_url = document_url ? std::move(*document_url) : call.committed_url;
  call_check_.pass(*this, handler, std::move(call));
}

// Only records the code; exit_now is the path that ends the caller's flow.
Status FakeApp::request_exit(int code) {
  if (auto text = failure("exit", "")) return std::unexpected(*text);
  std::lock_guard lock(mutex_);
  log_.push_back("app:exit(" + std::to_string(code) + ")");
  exit_code_ = code;
  return {};
}

// Logged before throwing, so the entry remains even when ExitNow is caught.
void FakeApp::exit_now(int code) {
  record("app:exit_now(" + std::to_string(code) + ")");
  throw ExitNow{code};
}

Result<std::filesystem::path> FakeApp::config_dir() {
  if (auto text = failure("config_dir", "")) return std::unexpected(*text);
  std::lock_guard lock(mutex_);
  if (!config_dir_) return std::unexpected(std::string("unknown path"));
  return *config_dir_;
}

Result<std::filesystem::path> FakeApp::data_dir() {
  if (auto text = failure("data_dir", "")) return std::unexpected(*text);
  std::lock_guard lock(mutex_);
  if (!data_dir_) return std::unexpected(std::string("unknown path"));
  return *data_dir_;
}

void FakeApp::listen(std::string event, EventListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.emplace(std::move(event), std::move(listener));
}

void FakeApp::emit(std::string_view event, std::string payload) {
  std::vector<EventListener> matching;
  {
    std::lock_guard lock(mutex_);
    emitted_.emplace_back(std::string(event), payload);
    auto [begin, end] = listeners_.equal_range(std::string(event));
    for (auto it = begin; it != end; ++it) matching.push_back(it->second);
  }
  for (auto& listener : matching) listener(payload);
}

Status FakeApp::register_url_scheme(std::string_view scheme) {
  if (auto text = failure("register_scheme", "")) return std::unexpected(*text);
  std::lock_guard lock(mutex_);
  schemes_.emplace_back(scheme);
  log_.push_back("app:register_scheme(" + std::string(scheme) + ")");
  return {};
}

Result<std::vector<std::string>> FakeApp::start_links() {
  if (auto text = failure("start_links", "")) return std::unexpected(*text);
  std::lock_guard lock(mutex_);
  return start_links_;
}

void FakeApp::track_task_start() {
  std::lock_guard lock(tasks_mutex_);
  ++running_tasks_;
}

void FakeApp::track_task_end() {
  std::lock_guard lock(tasks_mutex_);
  --running_tasks_;
  tasks_cv_.notify_all();
}

// End's destructor decrements the count even when the task throws, so wait_idle is not left
// waiting on a task that failed.
void FakeApp::spawn(std::function<void()> task) {
  track_task_start();
  runtime_.spawn([this, task = std::move(task)] {
    struct End {
      FakeApp* app;
      ~End() { app->track_task_end(); }
    } end{this};
    task();
  });
}

void FakeApp::spawn_blocking(std::function<void()> task) {
  track_task_start();
  runtime_.spawn_blocking([this, task = std::move(task)] {
    struct End {
      FakeApp* app;
      ~End() { app->track_task_end(); }
    } end{this};
    task();
  });
}

// Not counted: wait_idle does not wait for it.
Status FakeApp::run_blocking(std::function<Status()> fn) { return runtime_.run_blocking(std::move(fn)); }

// True when the count reached zero within the timeout, false when the time ran out first.
bool FakeApp::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(tasks_mutex_);
  return tasks_cv_.wait_for(lock, timeout, [this] { return running_tasks_ == 0; });
}

void FakeApp::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary_index) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary_index;
}

// Stores the monitors before emitting, so listeners of the event read the new list; the payload is
// empty.
void FakeApp::change_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary_index) {
  set_monitors(std::move(monitors), primary_index);
  emit(kMonitorsChangedEvent, std::string());
}

// A second call with the same operation and label replaces the earlier text.
void FakeApp::fail(std::string op, std::string label, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[{std::move(op), std::move(label)}] = std::move(text);
}

void FakeApp::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void FakeApp::defer_destroys(bool defer) {
  std::lock_guard lock(mutex_);
  defer_destroys_ = defer;
}

// The pending list is taken out under the app lock, then each window is marked dead and forgotten
// with that lock released, since forget takes it again.
void FakeApp::run_deferred_destroys() {
  std::vector<std::shared_ptr<FakeWindow>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_destroys_);
  }
  for (auto& w : pending) {
    {
      std::lock_guard lock(w->mutex_);
      w->alive_ = false;
    }
    forget(w->id_);
  }
}

// An empty path makes config_dir fail with "unknown path" from then on.
void FakeApp::set_config_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  if (dir.empty())
    config_dir_.reset();
  else
    config_dir_ = std::move(dir);
}

// As with the config directory, an empty path makes data_dir fail.
void FakeApp::set_data_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  if (dir.empty())
    data_dir_.reset();
  else
    data_dir_ = std::move(dir);
}

void FakeApp::set_start_links(std::vector<std::string> links) {
  std::lock_guard lock(mutex_);
  start_links_ = std::move(links);
}

void FakeApp::before_build(std::function<void(const std::string& label)> hook) {
  std::lock_guard lock(mutex_);
  before_build_ = std::move(hook);
}

std::vector<std::string> FakeApp::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeApp::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::vector<std::shared_ptr<FakeWindow>> FakeApp::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::shared_ptr<FakeWindow> FakeApp::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

std::vector<Capability> FakeApp::capabilities() const {
  std::lock_guard lock(mutex_);
  return capabilities_;
}

std::vector<Cookie> FakeApp::cookies() const {
  std::lock_guard lock(mutex_);
  return cookies_;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::vector<std::string> FakeApp::registered_schemes() const {
  std::lock_guard lock(mutex_);
  return schemes_;
}

std::vector<std::pair<std::string, std::string>> FakeApp::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

}  // namespace vorla_presenter::platform::fake
