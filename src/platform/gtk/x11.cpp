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

void x11_map(GtkWidget* widget) {
  GdkWindow* window = x11_window_of(widget);
  if (!window) return;
  XMapWindow(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window));
  XFlush(GDK_WINDOW_XDISPLAY(window));
}

}  // namespace vorla_presenter::platform::gtk
