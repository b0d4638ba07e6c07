#pragma once
// The platform layer: everything the program needs from a desktop web-view toolkit, as one
// interface. Two implementations exist: src/platform/gtk (GTK 3 + WebKitGTK 4.1, the real program)
// and src/platform/fake (in memory, for unit tests). Nothing outside src/platform/gtk and src/main
// sees a GTK type.
//
// Threads. Unless a method says otherwise it may be called from any thread.
// - Window operations that answer `Status` are requests: from a worker they are posted to the main
//   loop in call order and not awaited; the result only says whether the request was delivered
//   (the window still existed when it was posted). On the main thread they run at once.
// - Questions (monitors, `build_window`) wait for the main loop's answer; asked on the main
//   thread they run inline. `current_url` answers from the address the main loop last published
//   for the window (updated as documents commit), so it is current without a round trip.
// - Callbacks given to the layer (page-load handler, window-event listener, event listeners,
//   second-instance handler, setup hook) run on the main thread. Invoke handlers are called on the
//   main thread too and must hand slow work to the task runtime.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorla_presenter::platform {

using Status = std::expected<void, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

// Error text of an operation on a window that no longer exists.
inline constexpr std::string_view kWindowGone = "window not found";

struct Monitor {
  std::optional<std::string> name;  // absent when the system reports no name
  std::int32_t x = 0;               // physical pixels of the desktop
  std::int32_t y = 0;
  std::uint32_t width = 0;  // physical pixels
  std::uint32_t height = 0;
  double scale = 1.0;  // logical = physical / scale
};

// Where a window is on the screen, as the window system last told the main loop.
struct WindowPlacement {
  bool visible = false;     // mapped by the window manager
  bool fullscreen = false;  // full screen, as the window manager has confirmed it
  // The monitor that holds the largest part of the window; absent when it lies on none.
  std::optional<Monitor> monitor;
  // The window manager has not answered the program's last request for this window yet (made
  // moments ago), so the fields above still show the window as it was. `heading` is then the
  // monitor that request puts the window on full screen, absent when it asked for no full screen.
  bool settling = false;
  std::optional<Monitor> heading;
};

// App-wide event raised on the main thread whenever the monitors change: one is added or removed,
// or one is moved, resized or rescaled. Its payload is empty. The layout may still be changing
// when it comes; a burst of changes raises a burst of events.
inline constexpr std::string_view kMonitorsChangedEvent = "vorla://monitors-changed";

// Failed: the main document could not be loaded (a network failure); ErrorStatus: it loaded, but
// with an HTTP error status. Either comes in place of Finished, and Window::load_failure() says why.
enum class PageLoadKind { Started, Finished, Failed, ErrorStatus };

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

class Window;
using WindowPtr = std::shared_ptr<Window>;

using PageLoadHandler = std::function<void(Window& window, const std::string& url, PageLoadKind kind)>;

struct WindowEvent {
  // WebProcessEnded: the window's web process ended abnormally (it crashed or was killed); the
  // window shows its last frame, and no script of the page runs until it is loaded again.
  enum class Kind { CloseRequested, Destroyed, Focused, WebProcessEnded, Other };
  Kind kind = Kind::Other;
  // Only for CloseRequested: keeps the window open.
  std::function<void()> prevent_close;
};
using WindowEventListener = std::function<void(const WindowEvent&)>;

struct WindowOptions {
  std::string label;
  // Exactly one of: a page of the app's own (a path such as "index.html") or a remote address.
  enum class Content { AppPage, Remote };
  Content content = Content::AppPage;
  std::string address;
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool focus_on_show = true;
  std::optional<Rgba> background;        // window and web view
  std::vector<std::string> init_scripts;  // main frame only, at document start, before page scripts
  PageLoadHandler on_page_load;
};

// Where the app's own pages are served: "vorla-app://app/" followed by the page's path. Both
// platforms give their windows these addresses, so the permission sets read them alike.
inline constexpr std::string_view kAppPagePrefix = "vorla-app://app/";

// The address a window built from `options` shows: an app page under kAppPagePrefix, a remote
// address as it is.
inline std::string window_page_address(const WindowOptions& options) {
  if (options.content == WindowOptions::Content::Remote) return options.address;
  std::string_view page = options.address;
  while (page.starts_with('/')) page.remove_prefix(1);
  return std::string(kAppPagePrefix) + std::string(page);
}

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  std::int64_t expires_unix = 0;  // UTC seconds
  bool secure = false;
  bool http_only = true;
};

class Window {
 public:
  virtual ~Window() = default;
  // Stable for the life of the window; also the label of its web view.
  virtual const std::string& label() const = 0;
  // A window of a remote page comes on screen once its first document has loaded (or failed),
  // and a few seconds after the request at the latest.
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  // Removes the window without a close request: listeners see no CloseRequested.
  virtual Status destroy() = 0;
  virtual Status set_decorations(bool on) = 0;
  // Full screen on the monitor that contains the physical point (x, y).
  virtual Status fullscreen_at(double x, double y) = 0;
  virtual Status leave_fullscreen() = 0;
  // Evaluates a script in the window's page; its outcome is not awaited.
  virtual Status eval(std::string script) = 0;
  // The same in the program's own script world of the window's top document, the one its invoke
  // bridge lives in: page scripts share the document with it but none of its objects.
  virtual Status eval_in_program_world(std::string script) = 0;
  // Loads the window's page again: the document it shows, or the page it was built for while
  // none has been shown yet. Its outcome comes to the page-load handler.
  virtual Status reload() = 0;
  // Shows a page of the program's own in place of the window's page, saying that it stopped and
  // could not be loaded again. Its load does not reach the page-load handler; the window's address
  // is then "about:blank".
  virtual Status show_stopped_page() = 0;
  // The address of the document the web view shows now (as last published by the main loop).
  virtual Result<std::string> current_url() = 0;
  // Why the last load failed, in words fit for the user (no address): "the server answered 500".
  // Read it in the page-load handler of a Failed or ErrorStatus event. Main thread.
  virtual std::string load_failure() const { return {}; }
  virtual Status add_event_listener(WindowEventListener listener) = 0;
  // Where the window is now. Waits for the main loop. A platform that cannot tell fails.
  virtual Result<WindowPlacement> placement() { return std::unexpected(std::string("placement unknown")); }
  // Monitor queries made through this window. Wait for the main loop.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  // Sets a cookie in the shared cookie store through this window's web view (posted in order).
  // From a worker it waits for the store's answer and fails with the store's text when it refuses
  // the cookie; work posted afterwards runs only once the store has answered.
  virtual Status set_cookie(Cookie cookie) = 0;
};

// A permission set. Commands are allowed through permission identifiers ("allow-open-presentation")
// that the app declares in its configuration (AppConfig::permissions).
struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;      // labels
  std::vector<std::string> remote_urls;  // patterns such as "https://host/*"; empty: app pages only
  bool local = true;                     // also covers the app's own pages
  std::vector<std::string> permissions;
};

struct Permission {
  std::string identifier;  // "allow-open-presentation"
  std::string command;     // "open_presentation"
  bool allow = true;
};

// The answer channel of one page call. Usable once, from any thread; a second use is ignored.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(nlohmann::json value) = 0;
  // Resolves with JSON text exactly as written, so a record keeps its member order on the page.
  // The text must be one valid JSON value.
  virtual void resolve_json_text(std::string text) { resolve(nlohmann::json::parse(text)); }
  virtual void reject(std::string message) = 0;
};
using ReplyPtr = std::shared_ptr<Reply>;

// Arguments the call check would not read into a value: larger or more deeply nested than any call of
// the program needs (see call_check.hpp). The command still hears of the call, so it can answer it in
// its own words.
struct OversizedArguments {
  bool operator==(const OversizedArguments&) const = default;
};

// The arguments object as the page sent it, raw bytes, or word that they were too big to read.
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>, OversizedArguments>;

struct InvokeCall {
  std::string command;
  InvokeBody body;
  WindowPtr window;  // the calling window (its label is also its web view's)
  ReplyPtr reply;
  // The address of the document that made the call, as the platform's own script in it saw it: a
  // command that asks where the call came from checks this as well as the window's address.
  std::string document_url;
};

class App;
using InvokeHandler = std::function<bool(App& app, InvokeCall call)>;  // false: unknown command
using SetupHook = std::function<Status(App& app)>;
using SecondInstanceHandler =
    std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;
using EventListener = std::function<void(const std::string& payload)>;

struct HomeWindowConfig {
  WindowOptions options;
};

// The compiled-in configuration the platform builds the application from.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; names folders and single-instance objects
  std::vector<WindowOptions> windows;  // created hidden or shown before the setup hook
  std::string csp;                     // for the app's own pages
  std::vector<std::string> url_schemes;
  std::vector<Permission> permissions;
  std::vector<Capability> capabilities;  // static sets
};

// Managed state: one value per type, registered before the app runs and looked up by type.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    states_.emplace(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  T& state() const {
    std::lock_guard lock(mutex_);
    return *static_cast<T*>(states_.at(std::type_index(typeid(T))).get());
  }
  // The registered value, or null when no value of this type is registered.
  template <class T>
  T* find() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// The application handle. One per process; handlers receive it by reference.
class App {
 public:
  virtual ~App() = default;

  StateRegistry& states() { return states_; }
  template <class T>
  T& state() const {
    return states_.state<T>();
  }

  // Windows, looked up by label. Null when no such window exists.
  virtual WindowPtr get_window(std::string_view label) = 0;
  // Creates a window on the main loop and waits for it. Fails when the label is taken.
  virtual Result<WindowPtr> build_window(WindowOptions options) = 0;

  // Adds a permission set at run time. Sets are never removed.
  virtual Status add_capability(Capability capability) = 0;

  // Asks the main loop to end the process with `code`. Fails when it cannot be delivered.
  virtual Status request_exit(int code) = 0;
  // The fallback when request_exit fails: tidy up and end the process now.
  [[noreturn]] virtual void exit_now(int code) = 0;

  // Per-user folders: configuration (XDG config home + identifier) and data (XDG data home).
  virtual Result<std::filesystem::path> config_dir() = 0;
  virtual Result<std::filesystem::path> data_dir() = 0;

  // App-wide events with JSON text payloads.
  virtual void listen(std::string event, EventListener listener) = 0;
  virtual void emit(std::string_view event, std::string payload) = 0;

  // URL-scheme facility.
  virtual Status register_url_scheme(std::string_view scheme) = 0;
  // The link recorded for this start (exactly one argument of a configured scheme); may be empty.
  virtual Result<std::vector<std::string>> start_links() = 0;

  // Task runtime. `spawn` runs short work on the worker pool; `spawn_blocking` runs work that
  // may wait for a long time (launches, sleeps) on threads of its own, so it never starves the
  // workers; `run_blocking` runs `fn` on such a thread and waits for its result.
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> task) = 0;
  virtual Status run_blocking(std::function<Status()> fn) = 0;

  virtual const AppConfig& config() const = 0;

 private:
  StateRegistry states_;
};

}  // namespace vorla_presenter::platform
