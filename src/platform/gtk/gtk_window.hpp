#pragma once
// One window with its web view. The object is what a WindowPtr points to; the GTK widgets behind
// it are touched on the GTK thread only. When the GTK window goes away the object stays as a
// husk whose operations fail with kWindowGone, so a stale WindowPtr can never reach a newer
// window that took the same label.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/gtk/remap_guard.hpp"
#include "platform/platform.hpp"

namespace vorla_presenter::platform::gtk {

class GtkApp;

class GtkWindowHandle final : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  GtkWindowHandle(GtkApp& app, std::shared_ptr<MainLoop> loop, std::uint64_t id, WindowOptions options);
  ~GtkWindowHandle() override;

  // Builds the widgets and starts loading. With `related` (a live view) the new view shares its
  // web process. GTK thread.
  void create(WebKitWebContext* context, const std::string& invoke_script, const std::string& invoke_world_script,
              const std::string& page_address, WebKitWebView* related = nullptr);

  std::uint64_t id() const { return id_; }
  // The view while the window exists, else null. GTK thread.
  WebKitWebView* web_view() const { return view_; }
  // The origin of the remote page the window was built for (empty for the app's own pages): the
  // windows of one origin share a web process. GTK thread.
  const std::string& process_origin() const { return process_origin_; }
  void set_process_origin(std::string origin) { process_origin_ = std::move(origin); }
  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status destroy() override;
  Status set_decorations(bool on) override;
  Status fullscreen_at(double x, double y) override;
  Status leave_fullscreen() override;
  Status eval(std::string script) override;
  Status eval_in_program_world(std::string script) override;
  Status reload() override;
  Status show_stopped_page() override;
  Result<std::string> current_url() override;
  std::string load_failure() const override;
  Status add_event_listener(WindowEventListener listener) override;
  Result<WindowPlacement> placement() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Status set_cookie(Cookie cookie) override;

  // Tears the widgets down without telling listeners (application shutdown). GTK thread.
  void destroy_quietly();

 private:
  // Runs `op` on the GTK thread while the window exists: at once when called there, posted
  // otherwise. The result says only whether the request was delivered.
  Status request(std::function<void(GtkWindowHandle&)> op);
  template <class T>
  Result<T> question(std::function<Result<T>(GtkWindowHandle&)> op);

  // Publishes the address current_url() answers (GTK thread), so a worker reads it without a
  // round trip through the main loop.
  void publish_address();
  // Starts loading the page a hidden window was built without, once (GTK thread).
  void load_deferred_page();
  void notify(const WindowEvent& event);
  void on_destroyed();
  void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);

  // What the program asked of the window manager for this window, and whether it has answered:
  // the window shown or not, full screen on a monitor or not.
  void asked(bool shown, std::optional<Monitor> fullscreen_on);
  bool answered() const;
  static gboolean on_window_change(GtkWidget*, GdkEvent*, gpointer self);

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_script_message_signal(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer self);

  GtkApp& app_;
  std::shared_ptr<MainLoop> loop_;
  const std::uint64_t id_;
  const std::string label_;
  std::atomic<bool> alive_{true};

  // GTK thread only.
  WindowOptions options_;
  std::string process_origin_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GRef<WebKitUserContentManager> content_;  // released when the window goes, or with this handle
  std::vector<WindowEventListener> listeners_;
  // The address of the document the main frame shows. WebKit's own "uri" already names a
  // document still being fetched (a redirect target, say) while the old one runs and calls.
  std::string committed_uri_;
  // The page of a window built hidden, to load when it is first shown; empty once loading.
  std::string deferred_address_;
  bool quiet_ = false;
  // The main document of the current load failed (its FINISHED reports Failed), where and why.
  bool load_failed_ = false;
  // A page of the program's own is loading in place of the window's page (a failed load's, the
  // stopped page): no load of the program's, so it does not reach the page-load handler.
  bool error_page_load_ = false;
  std::string failing_uri_;
  std::string load_failure_;
  RemapGuard remap_guard_;  // after each show
  // A window of a remote page is mapped once its first document has loaded (see show()).
  void map_now();
  void stop_waiting_for_first_load();
  static gboolean on_first_load_late(gpointer self);
  bool first_load_done_ = false;
  bool show_waiting_ = false;    // shown, to be mapped when the first load ends
  bool focus_waiting_ = false;   // and given the focus then
  guint first_load_limit_ = 0;
  bool want_shown_ = false;
  std::optional<Monitor> want_fullscreen_on_;
  gint64 asked_at_ = 0;  // monotonic microseconds of the unanswered request; 0 when answered

  // Written on the GTK thread by publish_address, read from any thread.
  mutable std::mutex address_mutex_;
  std::string address_;
};

}  // namespace vorla_presenter::platform::gtk
