#pragma once
// A hide and a show close together race with the window manager: it may finish the hide after it
// saw the show and leave the window unmanaged and unmapped, while GTK thinks it is shown. After a
// show the guard checks for a while (five seconds) that the window really is mapped, and asks for
// a map again when it is not. GTK thread only.

#include <gtk/gtk.h>

#include <optional>

#include "platform/gtk/x11.hpp"

namespace vorla_presenter::platform::gtk {

class RemapGuard {
 public:
  RemapGuard() = default;
  RemapGuard(const RemapGuard&) = delete;
  RemapGuard& operator=(const RemapGuard&) = delete;

  // Starts the checks of `window` (a toplevel just shown), or starts them over.
  void watch(GtkWidget* window);
  // Ends the checks; before the window goes at the latest.
  void stop();

 private:
  static gboolean on_check(gpointer self);

  GtkWidget* window_ = nullptr;
  guint check_ = 0;
  int checks_left_ = 0;
  std::optional<MapStateQuery> query_;  // asked at one check, answered by the next
};

}  // namespace vorla_presenter::platform::gtk
