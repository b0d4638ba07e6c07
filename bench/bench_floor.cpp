// The floor of the relay benchmark: the least a WebKitGTK program can do to carry a message from
// one window's page to the other's. Two windows, one web view each; a page's
// window.webkit.messageHandlers.benchRelay.postMessage(text) is evaluated in the other view as
// window.__BENCH_RECEIVE__(text). Nothing else: no checks, no threads, no replies.
//
//   bench_floor [--related] [--reply] PRESENTER_URL SLIDES_URL
//
// The presenter window goes full screen on the second monitor (when there is one), the slides
// window on the first, as the program places them. With --related both views share one web
// process. With --reply the handler is registered with replies and answers every message with
// null once its evaluation is queued, as a page call that awaits its answer needs: WebKit's own
// cost of replies, without anything of the program. Runs until it is killed or a window is closed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::array<WebKitWebView*, 2> views{};
bool with_reply = false;

void relay(JSCValue* value, int other) {
  WebKitWebView* target = views[static_cast<std::size_t>(other)];
  if (!target) return;
  char* text = jsc_value_to_string(value);
  std::string script = "window.__BENCH_RECEIVE__(";
  script += text;
  script += ')';
  g_free(text);
  webkit_web_view_evaluate_javascript(target, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  relay(webkit_javascript_result_get_js_value(result), GPOINTER_TO_INT(data));
}

gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  relay(value, GPOINTER_TO_INT(data));
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

WebKitWebView* make_view(WebKitWebContext* context, WebKitWebView* related, int other) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (with_reply) {
    g_signal_connect(content, "script-message-with-reply-received::benchRelay", G_CALLBACK(on_message_with_reply),
                     GINT_TO_POINTER(other));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchRelay", nullptr);
  } else {
    g_signal_connect(content, "script-message-received::benchRelay", G_CALLBACK(on_message), GINT_TO_POINTER(other));
    webkit_user_content_manager_register_script_message_handler(content, "benchRelay");
  }
  GObject* view = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", content, nullptr))
                          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", content, nullptr));
  g_object_unref(content);
  return WEBKIT_WEB_VIEW(view);
}

void place(GtkWidget* window, int monitor_index) {
  GdkDisplay* display = gdk_display_get_default();
  const int count = gdk_display_get_n_monitors(display);
  if (monitor_index >= count) monitor_index = 0;
  GdkRectangle area;
  gdk_monitor_get_geometry(gdk_display_get_monitor(display, monitor_index), &area);
  gtk_window_move(GTK_WINDOW(window), area.x, area.y);
  gtk_window_fullscreen_on_monitor(GTK_WINDOW(window), gtk_widget_get_screen(window), monitor_index);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool related = false;
  const char* urls[2] = {nullptr, nullptr};
  int given = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--related") == 0) {
      related = true;
    } else if (std::strcmp(argv[i], "--reply") == 0) {
      with_reply = true;
    } else if (given < 2) {
      urls[given++] = argv[i];
    }
  }
  if (given != 2) {
    std::fprintf(stderr, "usage: bench_floor [--related] [--reply] PRESENTER_URL SLIDES_URL\n");
    return 2;
  }

  WebKitWebContext* context = webkit_web_context_new();
  const char* titles[2] = {"Floor Presenter", "Floor Slides"};
  const int monitors[2] = {1, 0};
  for (int i = 0; i < 2; ++i) {
    views[static_cast<std::size_t>(i)] = make_view(context, related && i == 1 ? views[0] : nullptr, 1 - i);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), titles[i]);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(views[static_cast<std::size_t>(i)]));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    place(window, monitors[i]);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(views[static_cast<std::size_t>(i)], urls[i]);
  }
  gtk_main();
  return 0;
}
