// Kept apart: Xlib's macros (Status, None, Bool, ...) clash with the layer's own names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace vorla_presenter::platform::gtk {

guint32 x11_server_time(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
  return GDK_CURRENT_TIME;
}

}  // namespace vorla_presenter::platform::gtk
