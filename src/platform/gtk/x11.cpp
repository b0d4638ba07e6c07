// The X11 calls, kept apart: Xlib's macros (Status, None, Bool, ...) clash with the layer's own
// names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace vorla_presenter::platform::gtk {

guint32 x11_server_time(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
  return GDK_CURRENT_TIME;
}

namespace {

// The map state of a window as the X server last reported it. GDK's own state is what the program
// asked for (a show marks the window mapped at once), not what the window manager did.
constexpr const char* kMapStateKey = "vorla-x11-map-state";
enum class MapState { Unmapped = 1, Mapped = 2 };

GdkFilterReturn track_map_state(GdkXEvent* native, GdkEvent*, gpointer data) {
  const auto* event = static_cast<const XEvent*>(native);
  auto* window = static_cast<GdkWindow*>(data);
  const Window xid = GDK_WINDOW_XID(window);
  if ((event->type == MapNotify && event->xmap.window == xid) ||
      (event->type == UnmapNotify && event->xunmap.window == xid)) {
    const MapState state = event->type == MapNotify ? MapState::Mapped : MapState::Unmapped;
    g_object_set_data(G_OBJECT(window), kMapStateKey, GINT_TO_POINTER(static_cast<int>(state)));
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

bool x11_is_unmapped(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !GDK_IS_X11_WINDOW(window)) return false;
  auto state = static_cast<MapState>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kMapStateKey)));
  if (state == MapState::Mapped || state == MapState::Unmapped) return state == MapState::Unmapped;

  // Asked once per window; from then on its map and unmap notices keep the state. A round trip to
  // the X server on every check would stall the main loop, and with it every page call, for as
  // long as a busy server takes to answer (hundreds of milliseconds were seen under load). An
  // older notice still queued when the answer comes is overtaken by the newer ones behind it.
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes)) return false;
  state = attributes.map_state == IsUnmapped ? MapState::Unmapped : MapState::Mapped;
  g_object_set_data(G_OBJECT(window), kMapStateKey, GINT_TO_POINTER(static_cast<int>(state)));
  gdk_window_add_filter(window, track_map_state, window);
  return state == MapState::Unmapped;
}

void x11_map(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  XMapWindow(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window));
  XFlush(GDK_WINDOW_XDISPLAY(window));
}

}  // namespace vorla_presenter::platform::gtk
