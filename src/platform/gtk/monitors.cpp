/*
 * Turns GDK's monitors into the platform's Monitor values, multiplying GDK's logical geometry by
 * each monitor's scale factor. list_monitors and primary_monitor_of describe monitors in display
 * index order, while monitor_holding compares logical overlaps first and converts only the monitor
 * it picks.
 */
#include "platform/gtk/monitors.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vorla_presenter::platform::gtk {

std::optional<std::string> monitor_name(const char* model) {
  if (!model) return std::nullopt;
  return std::string(model);
}

Monitor describe_monitor(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor m;
  m.name = monitor_name(gdk_monitor_get_model(monitor));
  m.x = area.x * scale;
  m.y = area.y * scale;
  // A negative size becomes zero before the unsigned cast; a 1920x1080 logical area at scale 2
  // gives 3840x2160.
  m.width = static_cast<std::uint32_t>(std::max(0, area.width * scale));
  m.height = static_cast<std::uint32_t>(std::max(0, area.height * scale));
  m.scale = scale;
  return m;
}

std::vector<Monitor> list_monitors(GdkDisplay* display) {
  std::vector<Monitor> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) monitors.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
  return monitors;
}

std::optional<Monitor> monitor_holding(GdkDisplay* display, const GdkRectangle& area) {
  GdkMonitor* best = nullptr;
  // Starting at zero means a monitor must share a positive area to be picked; the strict
  // comparison keeps the first monitor on equal overlaps.
  long long best_overlap = 0;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry, overlap;
    gdk_monitor_get_geometry(monitor, &geometry);
    if (!gdk_rectangle_intersect(&area, &geometry, &overlap)) continue;
    // Computed in long long so that the product of two int sides cannot overflow.
    const long long size = static_cast<long long>(overlap.width) * overlap.height;
    if (size > best_overlap) {
      best = monitor;
      best_overlap = size;
    }
  }
  if (!best) return std::nullopt;
  return describe_monitor(best);
}

std::optional<Monitor> primary_monitor_of(GdkDisplay* display) {
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary) return std::nullopt;
  const int count = gdk_display_get_n_monitors(display);
  auto all = list_monitors(display);
  for (int i = 0; i < count; ++i) {
    // list_monitors describes monitors by the same index, so entry i is the primary.
    if (gdk_display_get_monitor(display, i) == primary) return all[static_cast<std::size_t>(i)];
  }
  return std::nullopt;
}

}  // namespace vorla_presenter::platform::gtk
