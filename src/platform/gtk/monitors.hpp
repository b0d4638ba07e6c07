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

std::vector<Monitor> list_monitors(GdkDisplay* display);
std::optional<Monitor> primary_monitor_of(GdkDisplay* display);

}  // namespace vorla_presenter::platform::gtk
