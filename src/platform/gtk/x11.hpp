#pragma once

// The X11 calls the GTK layer needs, declared without Xlib's headers (their macros clash with the
// layer's own names). GTK thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

namespace vorla_presenter::platform::gtk {

// The X server's current time for `widget`'s display (GDK_CURRENT_TIME off X11).
guint32 x11_server_time(GtkWidget* widget);

// A question to the X server about a window's map state, sent without waiting for the answer: a
// busy server can take hundreds of milliseconds, and the main loop must not wait that long.
struct MapStateQuery {
  GdkDisplay* display;
  std::uint32_t window;    // the X window asked about
  unsigned int sequence;   // the request's number on the display's connection
};
enum class MapStateAnswer { Waiting, Mapped, Unmapped, Unknown };

// Asks about `widget`'s window; nothing off X11 or before the window is realized.
std::optional<MapStateQuery> x11_ask_map_state(GtkWidget* widget);
// The answer if it has come (then collected: ask no more about `query`). Unknown when the server
// answered with an error (the window is gone) or `widget` has another window by now.
MapStateAnswer x11_map_state_answer(GtkWidget* widget, const MapStateQuery& query);
// Lets go of a question whose answer is no longer wanted.
void x11_drop_map_state_query(const MapStateQuery& query);

// Keeps `widget`'s window (realized) from painting far ahead of the X server: nothing on the
// connection paces painting without a compositing window manager, so a busy server would fall
// seconds behind, and the next call that waits for it (GDK's own syncs) would hold the main loop
// as long. Once per window; nothing off X11.
void x11_pace_painting(GtkWidget* widget);

// Asks for the window to be mapped again (a fresh request to the window manager). X11 only.
void x11_map(GtkWidget* widget);

}  // namespace vorla_presenter::platform::gtk
