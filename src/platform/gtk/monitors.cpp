#include "platform/gtk/monitors.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vorla_presenter::platform::gtk {

std::optional<std::string> monitor_name(const char* model) {
  if (!model) return std::nullopt;
  return std::string(model);
}

std::vector<Monitor> list_monitors(GdkDisplay* display) {
  std::vector<Monitor> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    Monitor m;
    m.name = monitor_name(gdk_monitor_get_model(monitor));
    m.x = area.x * scale;
    m.y = area.y * scale;
    m.width = static_cast<std::uint32_t>(std::max(0, area.width * scale));
    m.height = static_cast<std::uint32_t>(std::max(0, area.height * scale));
    m.scale = scale;
    monitors.push_back(std::move(m));
  }
  return monitors;
}

std::optional<Monitor> primary_monitor_of(GdkDisplay* display) {
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary) return std::nullopt;
  const int count = gdk_display_get_n_monitors(display);
  auto all = list_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (gdk_display_get_monitor(display, i) == primary) return all[static_cast<std::size_t>(i)];
  }
  return std::nullopt;
}

}  // namespace vorla_presenter::platform::gtk
