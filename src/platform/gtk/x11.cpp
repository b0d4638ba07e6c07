// The X11 calls, kept apart: Xlib's macros (Status, None, Bool, ...) clash with the layer's own
// names.
#include "platform/gtk/x11.hpp"

#include <X11/Xlib-xcb.h>
#include <gdk/gdkx.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include <cstdlib>

namespace vorla_presenter::platform::gtk {

guint32 x11_server_time(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
  return GDK_CURRENT_TIME;
}

namespace {

GdkWindow* x11_window_of(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  return window && GDK_IS_X11_WINDOW(window) ? window : nullptr;
}

xcb_connection_t* connection_of(GdkDisplay* display) {
  return XGetXCBConnection(GDK_DISPLAY_XDISPLAY(display));
}

}  // namespace

// GDK's own connection carries the question, so that it is ordered with the program's other
// requests (a map asked for before it is answered for). Asked through XCB, its answer waits in
// the connection until it is collected and an error (the window destroyed meanwhile) comes back
// with it rather than through Xlib's error handler.
std::optional<MapStateQuery> x11_ask_map_state(GtkWidget* widget) {
  GdkWindow* window = x11_window_of(widget);
  if (!window) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(window);
  xcb_connection_t* connection = connection_of(display);
  const auto xid = static_cast<xcb_window_t>(GDK_WINDOW_XID(window));
  const xcb_get_window_attributes_cookie_t cookie = xcb_get_window_attributes(connection, xid);
  xcb_flush(connection);
  return MapStateQuery{display, xid, cookie.sequence};
}

MapStateAnswer x11_map_state_answer(GtkWidget* widget, const MapStateQuery& query) {
  xcb_connection_t* connection = connection_of(query.display);
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  if (!xcb_poll_for_reply(connection, query.sequence, &reply, &error)) return MapStateAnswer::Waiting;
  std::free(error);
  if (!reply) return MapStateAnswer::Unknown;  // an error, or the connection is lost
  const auto state = static_cast<xcb_get_window_attributes_reply_t*>(reply)->map_state;
  std::free(reply);
  // The answer is about the window asked for; the widget may have another one by now.
  GdkWindow* window = x11_window_of(widget);
  if (!window || static_cast<xcb_window_t>(GDK_WINDOW_XID(window)) != query.window) return MapStateAnswer::Unknown;
  return state == XCB_MAP_STATE_UNMAPPED ? MapStateAnswer::Unmapped : MapStateAnswer::Mapped;
}

void x11_drop_map_state_query(const MapStateQuery& query) {
  xcb_discard_reply(connection_of(query.display), query.sequence);
}

namespace {

// How far the X server may lag behind the requests already sent before the window stops painting
// until it has caught up.
constexpr gint64 kPaintLagUs = 30 * 1000;
constexpr guint kCatchUpPollMs = 4;
constexpr const char* kPacerKey = "vorla-paint-pacer";

// One per window: a cheap question sent after a frame; its answer means the server has done
// everything sent before it.
struct PaintPacer {
  GdkWindow* window;
  xcb_connection_t* connection;
  GdkFrameClock* clock;
  gulong after_paint = 0;
  bool asked = false;
  unsigned int sequence = 0;
  gint64 asked_at = 0;
  bool frozen = false;
  guint catch_up = 0;
};

// Whether the server has answered (or the question is gone with an error or a lost connection).
bool answered(PaintPacer& pacer) {
  if (!pacer.asked) return true;
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  if (!xcb_poll_for_reply(pacer.connection, pacer.sequence, &reply, &error)) return false;
  std::free(reply);
  std::free(error);
  pacer.asked = false;
  return true;
}

void ask(PaintPacer& pacer) {
  pacer.sequence = xcb_get_input_focus(pacer.connection).sequence;
  xcb_flush(pacer.connection);
  pacer.asked = true;
  pacer.asked_at = g_get_monotonic_time();
}

gboolean on_catch_up_poll(gpointer data) {
  auto* pacer = static_cast<PaintPacer*>(data);
  if (!answered(*pacer)) return G_SOURCE_CONTINUE;
  pacer->catch_up = 0;
  pacer->frozen = false;
  gdk_window_thaw_updates(pacer->window);
  return G_SOURCE_REMOVE;
}

void on_after_paint(GdkFrameClock*, gpointer data) {
  auto* pacer = static_cast<PaintPacer*>(data);
  if (pacer->frozen) return;  // the catch-up poll lets it go on
  if (answered(*pacer)) {
    ask(*pacer);
  } else if (g_get_monotonic_time() - pacer->asked_at > kPaintLagUs) {
    // Relayed messages and input still run meanwhile: only painting waits.
    gdk_window_freeze_updates(pacer->window);
    pacer->frozen = true;
    pacer->catch_up = g_timeout_add(kCatchUpPollMs, on_catch_up_poll, pacer);
  }
}

void free_pacer(gpointer data) {
  auto* pacer = static_cast<PaintPacer*>(data);
  if (pacer->catch_up) g_source_remove(pacer->catch_up);
  if (pacer->asked) xcb_discard_reply(pacer->connection, pacer->sequence);
  // GDK may have dropped the clock's handlers already, when it let go of the clock itself.
  if (g_signal_handler_is_connected(pacer->clock, pacer->after_paint))
    g_signal_handler_disconnect(pacer->clock, pacer->after_paint);
  g_object_unref(pacer->clock);
  delete pacer;
}

}  // namespace

void x11_pace_painting(GtkWidget* widget) {
  GdkWindow* window = x11_window_of(widget);
  if (!window || g_object_get_data(G_OBJECT(window), kPacerKey)) return;
  GdkFrameClock* clock = gdk_window_get_frame_clock(window);
  if (!clock) return;
  auto* pacer = new PaintPacer{window, connection_of(gdk_window_get_display(window)),
                               GDK_FRAME_CLOCK(g_object_ref(clock))};
  pacer->after_paint = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), pacer);
  g_object_set_data_full(G_OBJECT(window), kPacerKey, pacer, free_pacer);
}

void x11_map(GtkWidget* widget) {
  GdkWindow* window = x11_window_of(widget);
  if (!window) return;
  XMapWindow(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window));
  XFlush(GDK_WINDOW_XDISPLAY(window));
}

}  // namespace vorla_presenter::platform::gtk
