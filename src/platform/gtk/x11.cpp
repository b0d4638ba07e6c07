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

bool x11_is_unmapped(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !GDK_IS_X11_WINDOW(window)) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes)) return false;
  return attributes.map_state == IsUnmapped;
}

void x11_map(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  XMapWindow(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window));
  XFlush(GDK_WINDOW_XDISPLAY(window));
}

}  // namespace vorla_presenter::platform::gtk
