#pragma once
// The monitors of a display as the program sees them: physical geometry (GDK's is logical) and
// the model name. GTK thread only, except monitor_name (any thread).

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace vorla_presenter::platform::gtk {

// A monitor's name as the system reports it: absent only when it reports none; an empty name
// stays empty (it is part of the display's id, which must not change meaning).
std::optional<std::string> monitor_name(const char* model);

Monitor describe_monitor(GdkMonitor* monitor);
std::vector<Monitor> list_monitors(GdkDisplay* display);
std::optional<Monitor> primary_monitor_of(GdkDisplay* display);
// The monitor that holds the largest part of `area` (logical desktop coordinates, as GDK gives a
// toplevel's position and size); none when the area lies on no monitor.
std::optional<Monitor> monitor_holding(GdkDisplay* display, const GdkRectangle& area);

}  // namespace vorla_presenter::platform::gtk
