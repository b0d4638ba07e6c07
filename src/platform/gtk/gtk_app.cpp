/*
 * Runs the program's application object on GTK 3 and WebKitGTK. run() first lets a second start
 * forward its arguments to a running instance through a probe GApplication, then builds the
 * GtkApplication and a GtkApp that is never freed, and wires its "startup" and "command-line"
 * signals to start_up, first_start and later_start. start_up builds the main loop and the one data
 * manager and web context that every window shares. Windows sit in a label-keyed registry under
 * windows_mutex_, and event listeners are copied out under events_mutex_ and called on the GTK
 * thread. shut_down closes the loop before it destroys each registered window quietly.
 */
#include "platform/gtk/gtk_app.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "embedded/invoke_script.hpp"
#include "embedded/invoke_world_script.hpp"
#include "platform/debug_log.hpp"
#include "platform/gtk/app_pages.hpp"
#include "platform/gtk/desktop_entry.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/gtk_app_impl.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "url/url.hpp"

namespace vorla_presenter::platform::gtk {

namespace {

constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// Copies each argument into a string, with a null entry becoming empty, so the GLib array can be
// freed before returning.
std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  g_strfreev(argv);
  return args;
}

// Lowercases ASCII letters only; other bytes, including those of UTF-8 sequences, pass through
// unchanged, so "Vorla" becomes "vorla".
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Every kind of change GDK reports of the monitors comes out as one event of the program's.
void on_monitors_changed(gpointer data) { static_cast<GtkApp*>(data)->emit(kMonitorsChangedEvent, std::string()); }

// Without a default display nothing is watched. The connections are never removed, which relies on
// the GtkApp living until the process ends.
void watch_monitors(GtkApp* app) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  g_signal_connect_swapped(gdk_display_get_default_screen(display), "monitors-changed",
                           G_CALLBACK(on_monitors_changed), app);
  g_signal_connect_swapped(display, "monitor-added", G_CALLBACK(on_monitors_changed), app);
  g_signal_connect_swapped(display, "monitor-removed", G_CALLBACK(on_monitors_changed), app);
}

}  // namespace

// tasks_ is allocated here and never deleted. call_check_ judges page calls against the configured
// permissions and capabilities, with the app page prefix marking the program's own pages.
GtkApp::GtkApp(RunSpec spec, GtkApplication* application)
    : spec_(std::move(spec)),
      application_(application),
      tasks_(new TaskRuntime()),
      call_check_(spec_.config.permissions, spec_.config.capabilities, std::string(kAppPagePrefix)),
      invoke_script_(embedded::kInvokeScript),
      invoke_world_script_(embedded::kInvokeWorldScript) {}

// The application object lives until the process ends (see run()); nothing to undo here.
GtkApp::~GtkApp() = default;

// Returns null for an unknown label. The transparent comparator lets the string_view be looked up
// without building a string.
WindowPtr GtkApp::get_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// Callable from any thread: it waits for create_window to run on the GTK thread. Before start_up,
// when loop_ is still null, it fails with kLoopStopped.
Result<WindowPtr> GtkApp::build_window(WindowOptions options) {
  if (!loop_) return std::unexpected(std::string(kLoopStopped));
  auto built = loop_->ask<Result<WindowPtr>>([this, options = std::move(options)]() mutable {
    return create_window(std::move(options));
  });
  if (!built) return std::unexpected(built.error());
  return std::move(*built);
}

// The label is copied out before the options are moved into the handle.
Result<WindowPtr> GtkApp::create_window(WindowOptions options) {
  loop_->assert_main("GtkApp::create_window");
  std::string label = options.label;
  std::string address = window_page_address(options);
  // Remote pages of one origin share a web process: the two windows of a presentation then cost
  // one process, not two. The app's own pages keep a process of their own.
  std::string origin;
  if (options.content == WindowOptions::Content::Remote) {
    if (auto parsed = url::Url::parse(address)) origin = parsed->origin().ascii_serialization();
  }
  // The id is taken even when the label turns out to be a duplicate below.
  auto window = std::make_shared<GtkWindowHandle>(*this, loop_, next_window_id_++, std::move(options));
  WebKitWebView* related = nullptr;
  {
    std::lock_guard lock(windows_mutex_);
    if (windows_.contains(label)) {
      return std::unexpected("a window with the label `" + label + "` already exists");
    }
    // "null" is how an opaque origin serializes, so pages of such origins never share a process.
    if (!origin.empty() && origin != "null") {
      for (const auto& [other_label, other] : windows_) {
        if (other->web_view() && other->process_origin() == origin) {
          related = other->web_view();
          break;
        }
      }
    }
    // The window is registered under the lock, but create runs after the lock is released: the
    // window's own callbacks reach forget_window, which takes the same non-recursive mutex.
    window->set_process_origin(origin);
    windows_.emplace(label, window);
  }
  window->create(web_context_, invoke_script_, invoke_world_script_, address, related);
  return window;
}

// Erases only when the id matches, so a late destroy of an old window does not remove a newer
// window that took the same label.
void GtkApp::forget_window(const std::string& label, std::uint64_t id) {
  std::lock_guard lock(windows_mutex_);
  if (auto it = windows_.find(label); it != windows_.end() && it->second->id() == id) windows_.erase(it);
}

Status GtkApp::add_capability(Capability capability) { return call_check_.add(std::move(capability)); }

// The code is stored before the quit, so run() reads it once g_application_run returns. From other
// threads the quit is posted and fails if the loop is closed.
Status GtkApp::request_exit(int code) {
  if (!loop_) return std::unexpected(std::string(kLoopStopped));
  auto quit = [this, code] {
    exit_code_.store(code);
    g_application_quit(G_APPLICATION(application_));
  };
  if (loop_->on_main_thread()) {
    quit();
    return {};
  }
  if (!loop_->post(quit)) return std::unexpected(std::string(kLoopStopped));
  return {};
}

// _exit skips stdio flushing and atexit handlers, so every C stream is flushed first. No
// destructor runs.
void GtkApp::exit_now(int code) {
  std::fflush(nullptr);
  _exit(code);
}

Result<std::filesystem::path> GtkApp::config_dir() {
  return std::filesystem::path(g_get_user_config_dir()) / spec_.config.identifier;
}

// Unlike config_dir and website_data_dir, this path carries no identifier.
Result<std::filesystem::path> GtkApp::data_dir() { return std::filesystem::path(g_get_user_data_dir()); }

std::filesystem::path GtkApp::website_data_dir() const {
  return std::filesystem::path(g_get_user_data_dir()) / spec_.config.identifier;
}

void GtkApp::listen(std::string event, EventListener listener) {
  std::lock_guard lock(events_mutex_);
  listeners_[std::move(event)].push_back(std::move(listener));
}

// Listeners are copied under the lock, so a listener may call listen or emit without deadlocking.
// Before start_up, or on the GTK thread, delivery is synchronous; otherwise it is posted, and it
// is dropped if posting fails.
void GtkApp::emit(std::string_view event, std::string payload) {
  std::vector<EventListener> targets;
  {
    std::lock_guard lock(events_mutex_);
    if (auto it = listeners_.find(event); it != listeners_.end()) targets = it->second;
  }
  if (targets.empty()) return;
  auto deliver = [targets = std::move(targets), payload = std::move(payload)] {
    for (const auto& listener : targets) {
      try {
        listener(payload);
      } catch (...) {
        // One listener's failure does not keep the event from the others.
        debug_log_exception("app event listener");
      }
    }
  };
  if (!loop_ || loop_->on_main_thread()) {
    deliver();
  } else {
    loop_->post(std::move(deliver));
  }
}

// Schemes are lowercased and kept once each. The full list goes to install_scheme_handler every
// time, outside the lock, so the installed handler covers every scheme registered so far.
Status GtkApp::register_url_scheme(std::string_view scheme) {
  std::vector<std::string> schemes;
  {
    std::lock_guard lock(links_mutex_);
    const std::string wanted = lower(scheme);
    if (std::find(registered_schemes_.begin(), registered_schemes_.end(), wanted) == registered_schemes_.end()) {
      registered_schemes_.push_back(wanted);
    }
    schemes = registered_schemes_;
  }
  return install_scheme_handler(g_get_user_data_dir(), spec_.config.identifier, spec_.config.product_name,
                                schemes);
}

Result<std::vector<std::string>> GtkApp::start_links() {
  std::lock_guard lock(links_mutex_);
  return start_links_;
}

void GtkApp::spawn(std::function<void()> task) { tasks_->spawn(std::move(task)); }
void GtkApp::spawn_blocking(std::function<void()> task) { tasks_->spawn_blocking(std::move(task)); }
Status GtkApp::run_blocking(std::function<Status()> fn) { return tasks_->run_blocking(std::move(fn)); }

WebKitCookieManager* GtkApp::cookie_manager() const {
  return webkit_website_data_manager_get_cookie_manager(data_manager_);
}

// GTK thread only: call_check_ decides whether the call reaches spec_.on_invoke.
void GtkApp::deliver_invoke(PageCall call) {
  loop_->assert_main("GtkApp::deliver_invoke");
  call_check_.pass(*this, spec_.on_invoke, std::move(call));
}

std::optional<std::string> GtkApp::scheme_link(const std::vector<std::string>& args) const {
  if (args.size() != 2) return std::nullopt;
  auto parsed = url::Url::parse(args[1]);
  if (!parsed) return std::nullopt;
  for (const auto& scheme : spec_.config.url_schemes) {
    if (lower(scheme) == parsed->scheme()) return parsed->href();
  }
  return std::nullopt;
}

// The loop comes first, because started(), create_window and emit all depend on it. The status is
// always success, and on_startup ignores it.
Status GtkApp::start_up() {
  loop_ = std::make_shared<MainLoop>(g_main_context_default());
  // Only the exact value "1" turns the page tools on.
  page_tools_ = std::string_view(g_getenv(kPageToolsVariable) ? g_getenv(kPageToolsVariable) : "") == "1";
  register_app_pages();
  set_window_icons();

  // One data manager and one context: every web view shares one cookie store and one data folder.
  const auto base = website_data_dir();
  const auto data = (base / "webview").string();
  const auto cache = (base / "webview-cache").string();
  data_manager_ = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
  // The cookie manager comes from data_manager_, so it must be set up after the data manager is
  // created.
  webkit_cookie_manager_set_persistent_storage(cookie_manager(), (base / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  // serve_app_pages receives a pointer to this member, which stays valid because the app is never
  // freed.
  app_pages_policy_ = app_pages_policy(spec_.config.csp);
  serve_app_pages(web_context_, &app_pages_policy_);
  watch_monitors(this);
  return {};
}

// The first start only records the link for start_links; no deep-link event is emitted here.
void GtkApp::first_start(std::vector<std::string> args) {
  if (auto link = scheme_link(args)) {
    std::lock_guard lock(links_mutex_);
    start_links_ = {*link};
  }
  for (const auto& options : spec_.config.windows) {
    // The first window that fails stops the rest and quits; run() returns build_error_ in place of
    // the exit code.
    if (auto built = create_window(options); !built) {
      build_error_ = built.error();
      g_application_quit(G_APPLICATION(application_));
      return;
    }
  }
  // An exception from the setup hook becomes an error status, so a failing hook always ends with
  // exit code 1.
  Status setup = {};
  if (spec_.setup) {
    try {
      setup = spec_.setup(*this);
    } catch (const std::exception& e) {
      setup = std::unexpected(std::string(e.what()));
    } catch (...) {
      setup = std::unexpected(std::string("unknown error"));
    }
  }
  if (!setup) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", setup.error().c_str());
    std::fflush(stderr);
    exit_code_.store(1);
    g_application_quit(G_APPLICATION(application_));
  }
}

// Each later start replaces the recorded link with its own, then emits it.
void GtkApp::later_start(std::vector<std::string> args, std::string cwd) {
  // The URL-scheme facility looks at the arguments first, then the program's own handler.
  if (auto link = scheme_link(args)) {
    {
      std::lock_guard lock(links_mutex_);
      start_links_ = {*link};
    }
    emit(kDeepLinkEvent, nlohmann::json::array({*link}).dump());
  }
  if (spec_.on_second_instance) {
    try {
      spec_.on_second_instance(*this, std::move(args), std::move(cwd));
    } catch (...) {
      // The running instance must outlive a failing handler.
      debug_log_exception("second-start handler");
    }
  }
}

// Closing the loop first makes requests from other threads fail instead of being queued. The
// windows are copied out because each destroy reaches forget_window, which locks windows_mutex_
// and erases entries from the map.
void GtkApp::shut_down() {
  loop_->close();
  std::vector<std::shared_ptr<GtkWindowHandle>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, window] : windows_) windows.push_back(window);
  }
  for (auto& window : windows) window->destroy_quietly();
}

namespace {

void on_startup(GApplication*, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  (void)app->start_up();
}

// A remote command line comes from a second process, and its cwd may be null. The returned 0
// becomes that process's exit status.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  if (g_application_command_line_get_is_remote(command_line)) {
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    app->later_start(arguments_of(command_line), cwd ? cwd : "");
  } else {
    app->first_start(arguments_of(command_line));
  }
  return 0;
}

// A second start hands its arguments to the running instance before anything needs a display:
// it may come from a session without one (a terminal, a script, a link opener). A plain
// GApplication registers without opening the display; when it turns out to be the first
// instance it is dropped again, and with it the name, for the GtkApplication to take.
std::optional<int> hand_over_to_running_instance(const std::string& id, int argc, char** argv) {
  // The probe is released on every return, which gives up the bus name when this process is the
  // first instance.
  GObjectPtr<GApplication> probe(g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  GError* raw = nullptr;
  if (!g_application_register(probe.get(), nullptr, &raw)) {
    GErrorPtr error(raw);
    debug_log("single-instance check failed: " + error_text(error.get(), "unknown error"));
    return std::nullopt;
  }
  if (!g_application_get_is_remote(probe.get())) return std::nullopt;
  // Running a remote probe forwards argv to the first instance and returns the status its handler
  // gave.
  return g_application_run(probe.get(), argc, argv);
}

}  // namespace

std::expected<int, std::string> run(RunSpec spec, int argc, char** argv) {
  const std::string id = spec.config.identifier;
  if (!g_application_id_is_valid(id.c_str())) {
    return std::unexpected("invalid application identifier `" + id + "`");
  }
  // A second start returns here, before any GTK initialisation or display access.
  if (auto handed_over = hand_over_to_running_instance(id, argc, argv)) return *handed_over;
  // GtkApplication would end the process when the display cannot be opened; say why instead.
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") + (display ? display : "(DISPLAY is not set)"));
  }

  GtkApplication* application = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  // The hook is moved out before spec is moved into the app, then called with the app's own state
  // registry.
  auto register_states = std::move(spec.register_states);
  // Deliberately never freed: tasks still running when the loop ends may hold references to it.
  auto* app = new GtkApp(std::move(spec), application);
  if (register_states) register_states(app->states());

  g_signal_connect(application, "startup", G_CALLBACK(on_startup), app);
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), app);
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  if (!app->started()) return status;  // a second instance: the first one has the arguments
  // Runs only after the main loop has returned.
  app->shut_down();
  // A window build failure takes precedence over any requested exit code.
  if (auto error = app->build_error()) return std::unexpected(*error);
  return app->exit_code();
}

}  // namespace vorla_presenter::platform::gtk
