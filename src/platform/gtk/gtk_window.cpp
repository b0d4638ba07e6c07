#include "platform/gtk/gtk_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/debug_log.hpp"
#include "platform/gtk/cookie_store.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/gtk_app_impl.hpp"
#include "platform/gtk/monitors.hpp"
#include "platform/gtk/page_calls.hpp"
#include "platform/gtk/x11.hpp"
#include "url/url.hpp"

namespace vorla_presenter::platform::gtk {

template <>
struct GRefTraits<WebKitUserScript> {
  static WebKitUserScript* ref(WebKitUserScript* script) { return webkit_user_script_ref(script); }
  static void unref(WebKitUserScript* script) { webkit_user_script_unref(script); }
};

namespace {

// How long an unanswered request to the window manager counts as on its way. A manager that
// refused it, or a monitor that went meanwhile, leaves the window as it is; after this it is
// taken as it is.
constexpr gint64 kAnswerLimitUs = 2 * G_USEC_PER_SEC;
// How long a shown window of a remote page waits for its first document before it comes on
// screen all the same.
constexpr guint kFirstLoadWaitMs = 5000;

// A page of the program's own in place of one it cannot show: one line on the dark background.
std::string message_page(std::string_view text) {
  std::string html =
      "<!doctype html><html><body style=\"margin:0;background:#202020;color:#ffffff;font:32px sans-serif\">"
      "<p style=\"padding:40px\">";
  html.append(text).append("</p></body></html>");
  return html;
}
// Where a page could not be loaded and the window had nothing to keep.
constexpr std::string_view kLoadFailedText = "This page could not be loaded.";
// Where a page kept ending its web process and is not loaded again.
constexpr std::string_view kStoppedText = "This page stopped and could not be loaded again.";

// Same scheme, host and port (the origin, also for schemes whose origin the URL Standard calls
// opaque, such as the app's own).
bool same_origin(const std::string& a, const std::string& b) {
  auto x = url::Url::parse(a);
  auto y = url::Url::parse(b);
  return x && y && x->scheme() == y->scheme() && x->host() == y->host() && x->port() == y->port();
}

GdkRGBA to_gdk(const Rgba& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

void set_window_background(GtkWidget* window, const Rgba& colour) {
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  char css[128];
  std::snprintf(css, sizeof css, "* { background-color: rgba(%u,%u,%u,%.4f); }", unsigned{colour.r},
                unsigned{colour.g}, unsigned{colour.b}, colour.a / 255.0);
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  // On this widget's own style context: the colour does not spill into other windows.
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// `world`: the script world to run in; null for the page's own.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source, const char* world = nullptr) {
  auto script = GRef<WebKitUserScript>::adopt(
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

// The HTTP status of the main document just loaded; 0 when it came from elsewhere (the app's own
// pages, a local file).
guint main_document_status(WebKitWebView* view) {
  const gchar* uri = webkit_web_view_get_uri(view);
  if (!uri || !(g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"))) return 0;
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  return response ? webkit_uri_response_get_status_code(response) : 0;
}

}  // namespace

GtkWindowHandle::GtkWindowHandle(GtkApp& app, std::shared_ptr<MainLoop> loop, std::uint64_t id,
                                 WindowOptions options)
    : app_(app),
      loop_(std::move(loop)),
      id_(id),
      label_(options.label),
      options_(std::move(options)) {}

GtkWindowHandle::~GtkWindowHandle() = default;

void GtkWindowHandle::create(WebKitWebContext* context, const std::string& invoke_script,
                             const std::string& invoke_world_script, const std::string& page_address,
                             WebKitWebView* related) {
  loop_->assert_main("GtkWindowHandle::create");
  content_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* content = content_.get();
  register_invoke_handler(content, on_script_message_signal, this);
  add_top_frame_script(content, "(" + invoke_world_script + ")();", kInvokeWorld);
  // The invoke function first, so the window's own scripts can use it.
  add_top_frame_script(content, "(" + invoke_script + ")();");
  for (const auto& script : options_.init_scripts) add_top_frame_script(content, script);

  // Each view keeps its own content manager (its own scripts and message handler) also
  // when it shares a web process.
  // A related view takes its context from the view it shares a process with; WebKit refuses
  // (with a critical warning) to be given both.
  view_ = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                 "user-content-manager", content, nullptr)
                                  : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", content, nullptr));
  if (app_.page_tools()) {
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, options_.title.c_str());
  gtk_window_set_default_size(window, options_.width, options_.height);
  if (options_.min_size) {
    // On the web view, so the limit is on the inner size as the options mean it.
    gtk_widget_set_size_request(GTK_WIDGET(view_), options_.min_size->first, options_.min_size->second);
  }
  gtk_window_set_resizable(window, options_.resizable);
  gtk_window_set_decorated(window, options_.decorations);
  gtk_window_set_focus_on_map(window, options_.focus_on_show);
  if (options_.background) {
    set_window_background(window_, *options_.background);
    GdkRGBA rgba = to_gdk(*options_.background);
    webkit_web_view_set_background_color(view_, &rgba);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_application_add_window(app_.application(), window);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) { x11_pace_painting(widget); }),
                   nullptr);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_change), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_window_change), this);
  want_shown_ = options_.visible;

  // The app's own page of a window built hidden (the home window when the program starts with a
  // link) would cost a web process of its own that most runs never show: it loads when the window
  // is first shown.
  if (options_.visible || options_.content != WindowOptions::Content::AppPage)
    webkit_web_view_load_uri(view_, page_address.c_str());
  else
    deferred_address_ = page_address;
  publish_address();
  if (options_.visible) gtk_widget_show(window_);
}

void GtkWindowHandle::load_deferred_page() {
  if (deferred_address_.empty()) return;
  const std::string address = std::exchange(deferred_address_, std::string());
  webkit_web_view_load_uri(view_, address.c_str());
  publish_address();
}

Status GtkWindowHandle::request(std::function<void(GtkWindowHandle&)> op) {
  if (!alive_.load()) return std::unexpected(std::string(kWindowGone));
  if (loop_->on_main_thread()) {
    if (window_) op(*this);
    return {};
  }
  auto self = shared_from_this();
  bool posted = loop_->post([self, op = std::move(op)] {
    if (self->window_) op(*self);
  });
  if (!posted) return std::unexpected(std::string(kLoopStopped));
  return {};
}

template <class T>
Result<T> GtkWindowHandle::question(std::function<Result<T>(GtkWindowHandle&)> op) {
  if (!alive_.load()) return std::unexpected(std::string(kWindowGone));
  auto self = shared_from_this();
  auto outcome = loop_->ask<Result<T>>([self, op = std::move(op)]() -> Result<T> {
    if (!self->window_) return std::unexpected(std::string(kWindowGone));
    return op(*self);
  });
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(*outcome);
}

Status GtkWindowHandle::show() {
  return request([](GtkWindowHandle& w) {
    w.load_deferred_page();
    // A remote page loads in a web process of its own, which it may swap for another as its
    // document arrives (cross-origin isolated pages do). A web view on screen meanwhile sometimes
    // never shows a frame of the new process: its frames are dropped until the view changes size.
    // So the window comes on screen once its first document has loaded, as the windows of a
    // placed talk do (they are shown only once their pages are ready); a page that takes long
    // does not keep it off the screen for more than a few seconds.
    if (w.options_.content == WindowOptions::Content::Remote && !w.first_load_done_) {
      w.show_waiting_ = true;
      w.want_shown_ = true;
      if (!w.first_load_limit_) w.first_load_limit_ = g_timeout_add(kFirstLoadWaitMs, on_first_load_late, &w);
      return;
    }
    w.map_now();
  });
}

void GtkWindowHandle::map_now() {
  const bool late = show_waiting_;
  const bool focus = focus_waiting_;
  stop_waiting_for_first_load();
  // Mapped late, the window takes the focus only when it was asked for meanwhile: the window
  // manager would otherwise hand it to the newest window, away from the one the program focused
  // since the show (the speaker view of a placed talk).
  GtkWindow* window = GTK_WINDOW(window_);
  const bool focus_on_map = gtk_window_get_focus_on_map(window);
  if (late && !focus) gtk_window_set_focus_on_map(window, FALSE);
  gtk_widget_show(window_);
  if (late && !focus) gtk_window_set_focus_on_map(window, focus_on_map);
  remap_guard_.watch(window_);
  asked(true, want_fullscreen_on_);
  if (focus) gtk_window_present_with_time(window, x11_server_time(window_));
}

void GtkWindowHandle::stop_waiting_for_first_load() {
  show_waiting_ = false;
  focus_waiting_ = false;
  if (first_load_limit_) g_source_remove(first_load_limit_);
  first_load_limit_ = 0;
}

gboolean GtkWindowHandle::on_first_load_late(gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  self->first_load_limit_ = 0;
  if (self->show_waiting_ && self->window_) self->map_now();
  return G_SOURCE_REMOVE;
}

Status GtkWindowHandle::hide() {
  return request([](GtkWindowHandle& w) {
    w.stop_waiting_for_first_load();
    w.remap_guard_.stop();
    gtk_widget_hide(w.window_);
    w.asked(false, w.want_fullscreen_on_);
  });
}

Status GtkWindowHandle::focus() {
  return request([](GtkWindowHandle& w) {
    // Presenting maps the window: a hidden one (a speaker view with no display of its own, a
    // window not placed yet) must stay hidden, whoever asks for the focus. One waiting for its
    // first page gets the focus when it comes on screen.
    if (w.show_waiting_) w.focus_waiting_ = true;
    if (!gtk_widget_get_visible(w.window_)) return;
    // With the X server's time the window manager treats this as the user's own request.
    gtk_window_present_with_time(GTK_WINDOW(w.window_), x11_server_time(w.window_));
    w.remap_guard_.watch(w.window_);
  });
}

Status GtkWindowHandle::destroy() {
  return request([](GtkWindowHandle& w) { gtk_widget_destroy(w.window_); });
}

Status GtkWindowHandle::set_decorations(bool on) {
  return request([on](GtkWindowHandle& w) { gtk_window_set_decorated(GTK_WINDOW(w.window_), on); });
}

Status GtkWindowHandle::fullscreen_at(double x, double y) {
  return request([x, y](GtkWindowHandle& w) {
    GdkDisplay* display = gtk_widget_get_display(w.window_);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      const double scale = gdk_monitor_get_scale_factor(monitor);
      const double left = area.x * scale, top = area.y * scale;
      if (x >= left && x < left + area.width * scale && y >= top && y < top + area.height * scale) {
        // A window manager without _NET_WM_FULLSCREEN_MONITORS (openbox) makes a window full
        // screen on the monitor it overlaps most. So the window first fits inside the monitor
        // (a 1100x760 window is larger than a 1280x720 monitor at scale 2, and would overlap its
        // neighbour more) and then goes to its corner: a hidden window maps where it last was.
        // GTK's coordinates are logical, like the monitor's geometry.
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(w.window_), &width, &height);
        const bool fits = width <= area.width && height <= area.height;
        width = std::min(width, area.width);
        height = std::min(height, area.height);
        if (!fits) gtk_window_resize(GTK_WINDOW(w.window_), width, height);
        if (!gtk_widget_get_mapped(w.window_)) {
          gtk_window_move(GTK_WINDOW(w.window_), area.x, area.y);
        } else if (!fits) {
          // GTK would send its own move and resize only after the full-screen request below; the
          // manager must see the window inside the monitor first.
          gdk_window_move_resize(gtk_widget_get_window(w.window_), area.x, area.y, width, height);
        }
        gtk_window_fullscreen_on_monitor(GTK_WINDOW(w.window_), gtk_widget_get_screen(w.window_), i);
        w.asked(w.want_shown_, describe_monitor(monitor));
        return;
      }
    }
    // No monitor holds the point: full screen where the window is.
    gtk_window_fullscreen(GTK_WINDOW(w.window_));
    w.asked(w.want_shown_, std::nullopt);
  });
}

Status GtkWindowHandle::leave_fullscreen() {
  return request([](GtkWindowHandle& w) {
    gtk_window_unfullscreen(GTK_WINDOW(w.window_));
    w.asked(w.want_shown_, std::nullopt);
  });
}

Status GtkWindowHandle::eval(std::string script) {
  return request([script = std::move(script)](GtkWindowHandle& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

Status GtkWindowHandle::eval_in_program_world(std::string script) {
  return request([script = std::move(script)](GtkWindowHandle& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.data(), static_cast<gssize>(script.size()), kInvokeWorld,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

Status GtkWindowHandle::reload() {
  return request([](GtkWindowHandle& w) {
    if (!w.deferred_address_.empty()) return;  // its first load is still to come
    if (!w.committed_uri_.empty()) {
      webkit_web_view_reload(w.view_);
    } else {
      webkit_web_view_load_uri(w.view_, window_page_address(w.options_).c_str());
    }
  });
}

Status GtkWindowHandle::show_stopped_page() {
  return request([](GtkWindowHandle& w) {
    w.deferred_address_.clear();
    w.load_failed_ = false;
    w.error_page_load_ = true;
    // No base address: the document is about:blank, so no check takes it for the page it replaces.
    webkit_web_view_load_html(w.view_, message_page(kStoppedText).c_str(), nullptr);
  });
}

Result<std::string> GtkWindowHandle::current_url() {
  // Every page request asks this first; a trip through the main loop and back would cost each
  // relayed message two thread hops.
  if (!alive_.load()) return std::unexpected(std::string(kWindowGone));
  std::lock_guard lock(address_mutex_);
  return address_;
}

void GtkWindowHandle::publish_address() {
  // The shown document's address; before the first one commits, the one being loaded.
  std::string address = committed_uri_;
  if (address.empty() && view_) {
    const gchar* uri = webkit_web_view_get_uri(view_);
    address = uri ? uri : "";
  }
  std::lock_guard lock(address_mutex_);
  address_ = std::move(address);
}

Status GtkWindowHandle::add_event_listener(WindowEventListener listener) {
  return request([listener = std::move(listener)](GtkWindowHandle& w) { w.listeners_.push_back(listener); });
}

Result<WindowPlacement> GtkWindowHandle::placement() {
  return question<WindowPlacement>([](GtkWindowHandle& w) -> Result<WindowPlacement> {
    WindowPlacement placement;
    GdkWindow* window = gtk_widget_get_window(w.window_);
    if (w.show_waiting_) {
      // On its way to the screen, once its page has loaded.
      placement.settling = true;
      placement.heading = w.want_fullscreen_on_;
      return placement;
    }
    if (!window || !gtk_widget_get_visible(w.window_)) return placement;
    // The state and the geometry as the window manager last reported them (its map, state and
    // configure notices), not as the program asked for them: a window it moved elsewhere is
    // elsewhere. Nothing here waits for the X server.
    const GdkWindowState state = gdk_window_get_state(window);
    placement.visible = !(state & GDK_WINDOW_STATE_WITHDRAWN);
    placement.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    GdkRectangle area;
    gdk_window_get_position(window, &area.x, &area.y);
    area.width = gdk_window_get_width(window);
    area.height = gdk_window_get_height(window);
    placement.monitor = monitor_holding(gtk_widget_get_display(w.window_), area);
    if (w.asked_at_ && g_get_monotonic_time() - w.asked_at_ < kAnswerLimitUs) {
      placement.settling = true;
      placement.heading = w.want_fullscreen_on_;
    }
    return placement;
  });
}

void GtkWindowHandle::asked(bool shown, std::optional<Monitor> fullscreen_on) {
  want_shown_ = shown;
  want_fullscreen_on_ = std::move(fullscreen_on);
  // A request the window already fulfils brings no answer from the manager.
  asked_at_ = answered() ? 0 : g_get_monotonic_time();
}

bool GtkWindowHandle::answered() const {
  GdkWindow* window = gtk_widget_get_window(window_);
  if (!window) return !want_shown_;
  const GdkWindowState state = gdk_window_get_state(window);
  const bool shown = gtk_widget_get_visible(window_) && !(state & GDK_WINDOW_STATE_WITHDRAWN);
  if (shown != want_shown_) return false;
  if (!shown) return true;
  const bool fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (!want_fullscreen_on_) return !fullscreen;
  if (!fullscreen) return false;
  GdkRectangle area;
  gdk_window_get_position(window, &area.x, &area.y);
  area.width = gdk_window_get_width(window);
  area.height = gdk_window_get_height(window);
  const auto holding = monitor_holding(gtk_widget_get_display(window_), area);
  return holding && holding->x == want_fullscreen_on_->x && holding->y == want_fullscreen_on_->y;
}

gboolean GtkWindowHandle::on_window_change(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  if (self->asked_at_ && self->answered()) self->asked_at_ = 0;
  return FALSE;
}

Result<std::optional<Monitor>> GtkWindowHandle::primary_monitor() {
  return question<std::optional<Monitor>>([](GtkWindowHandle& w) -> Result<std::optional<Monitor>> {
    return primary_monitor_of(gtk_widget_get_display(w.window_));
  });
}

Result<std::vector<Monitor>> GtkWindowHandle::available_monitors() {
  return question<std::vector<Monitor>>([](GtkWindowHandle& w) -> Result<std::vector<Monitor>> {
    return list_monitors(gtk_widget_get_display(w.window_));
  });
}

Status GtkWindowHandle::set_cookie(Cookie cookie) {
  auto answer = std::make_shared<detail::Answer<Status>>();
  auto responder = std::make_shared<detail::Responder<Status>>(answer);
  auto delivered = request([cookie = std::move(cookie), responder](GtkWindowHandle& w) {
    add_cookie(w.app_.cookie_manager(), cookie, w.loop_, responder);
  });
  responder.reset();  // from here on only the posted work and the store's wait hold it
  if (!delivered) return delivered;
  // On the GTK thread the store answers only after this returns to the main loop.
  if (loop_->on_main_thread()) return {};
  auto stored = detail::await_answer(*answer, std::chrono::seconds(60), [this] {
    return std::string(alive_.load() ? kLoopStopped : kWindowGone);
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return std::move(*stored);
}

void GtkWindowHandle::destroy_quietly() {
  loop_->assert_main("GtkWindowHandle::destroy_quietly");
  if (!window_) return;
  quiet_ = true;
  gtk_widget_destroy(window_);
}

void GtkWindowHandle::notify(const WindowEvent& event) {
  if (quiet_) return;
  // A listener may add listeners; iterate over the ones present now.
  auto listeners = listeners_;
  for (auto& listener : listeners) {
    try {
      listener(event);
    } catch (...) {
      // A listener's failure is its own; the others still hear the event.
      debug_log_exception("window event listener of \"" + label_ + "\"");
    }
  }
}

void GtkWindowHandle::on_destroyed() {
  auto self = shared_from_this();  // the registry's reference goes below
  alive_.store(false);
  remap_guard_.stop();
  stop_waiting_for_first_load();
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    content_.reset();
  }
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
  view_ = nullptr;
  app_.forget_window(label_, id_);
  notify(WindowEvent{WindowEvent::Kind::Destroyed, {}});
  listeners_.clear();
  options_.on_page_load = nullptr;  // handlers may own the app handle; let them go with the window
}

gboolean GtkWindowHandle::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto self = static_cast<GtkWindowHandle*>(data)->shared_from_this();
  auto prevented = std::make_shared<bool>(false);
  WindowEvent event{WindowEvent::Kind::CloseRequested, [prevented] { *prevented = true; }};
  self->notify(event);
  return *prevented ? TRUE : FALSE;
}

void GtkWindowHandle::on_destroy(GtkWidget*, gpointer data) { static_cast<GtkWindowHandle*>(data)->on_destroyed(); }

gboolean GtkWindowHandle::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto self = static_cast<GtkWindowHandle*>(data)->shared_from_this();
  self->notify(WindowEvent{WindowEvent::Kind::Focused, {}});
  return FALSE;
}

void GtkWindowHandle::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  auto keep = self->shared_from_this();  // the handler may destroy the window
  if (event == WEBKIT_LOAD_COMMITTED) {
    const gchar* uri = webkit_web_view_get_uri(view);
    self->committed_uri_ = uri ? uri : "";
    self->publish_address();
    return;
  }
  PageLoadKind kind;
  const gchar* current = webkit_web_view_get_uri(view);
  std::string uri = current ? current : "";
  if (event == WEBKIT_LOAD_STARTED) {
    if (self->error_page_load_) return;  // WebKit's error page: no load of the program's
    kind = PageLoadKind::Started;
    self->load_failed_ = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->first_load_done_ = true;
    if (self->show_waiting_) self->map_now();
    kind = PageLoadKind::Finished;
    if (self->load_failed_) {
      // "load-failed" came first; WebKit still ends the load with FINISHED.
      self->load_failed_ = false;
      kind = PageLoadKind::Failed;
      uri = self->failing_uri_;
    } else if (self->error_page_load_) {
      self->error_page_load_ = false;
      return;
    } else if (guint status = main_document_status(view); status >= 400) {
      // A page of the server's own error is no document the program asked for.
      self->load_failure_ = "the server answered " + std::to_string(status);
      kind = PageLoadKind::ErrorStatus;
    }
  } else {
    return;
  }
  auto handler = self->options_.on_page_load;  // a copy: destroying the window drops the original
  if (!handler) return;
  try {
    handler(*self, uri, kind);
  } catch (...) {
    // The handler's failure must not unwind through WebKit's C frames.
    debug_log_exception("page-load handler of \"" + self->label_ + "\"");
  }
}

gboolean GtkWindowHandle::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                         gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  // A load replaced by another one, or handed to a download, did not fail.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
    return FALSE;
  self->load_failed_ = true;
  self->failing_uri_ = failing_uri ? failing_uri : "";
  self->load_failure_ = error && error->message && *error->message ? error->message : "the page did not load";
  // No error page of WebKit's own: the program says what went wrong where the user looks. A
  // window that shows a document keeps it; one that has none yet would stay empty, so it gets a
  // line of its own (WebKit's page would be dark on the window's dark background). That load is
  // no load of the program's and does not reach the page-load handler.
  if (!self->committed_uri_.empty()) return TRUE;
  self->error_page_load_ = true;
  webkit_web_view_load_alternate_html(self->view_, message_page(kLoadFailedText).c_str(), self->failing_uri_.c_str(),
                                      nullptr);
  return TRUE;
}

std::string GtkWindowHandle::load_failure() const { return load_failure_; }

void GtkWindowHandle::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                gpointer data) {
  // The program's own termination (webkit_web_view_terminate_web_process) is no fault.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto self = static_cast<GtkWindowHandle*>(data)->shared_from_this();
  self->notify(WindowEvent{WindowEvent::Kind::WebProcessEnded, {}});
}

void GtkWindowHandle::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  // The address also changes while another document is still being fetched (and again at each
  // redirect), and the shown document keeps running meanwhile: only an address of the same
  // origin (history.pushState, a fragment) is taken before the new document commits.
  const gchar* uri = webkit_web_view_get_uri(view);
  if (uri && same_origin(self->committed_uri_, uri)) self->committed_uri_ = uri;
  self->publish_address();
}

gboolean GtkWindowHandle::on_script_message_signal(WebKitUserContentManager*, JSCValue* value,
                                                   WebKitScriptMessageReply* reply, gpointer data) {
  auto self = static_cast<GtkWindowHandle*>(data)->shared_from_this();
  self->on_script_message(value, reply);
  return TRUE;
}

void GtkWindowHandle::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto page_reply = make_page_call_reply(loop_, reply, jsc_value_get_context(value));
  auto message = read_call_message(value);
  if (!view_ || !message) {
    page_reply->reject(std::string(kInvalidInvokeMessage));
    return;
  }
  PageCall call;
  call.window = shared_from_this();
  call.label = label_;
  // The address of the document the web view shows, read here: the page's own claim is not
  // trusted.
  call.committed_url = committed_uri_;
  call.document_url = std::move(message->document_url);
  call.text = std::move(message->text);
  call.read_whole = std::move(message->read_whole);
  call.reply = std::move(page_reply);
  app_.deliver_invoke(std::move(call));
}

}  // namespace vorla_presenter::platform::gtk
