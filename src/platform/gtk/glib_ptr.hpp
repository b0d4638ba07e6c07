#pragma once
// Small owners for GLib values, so early returns cannot leak them.

#include <glib-object.h>

#include <memory>
#include <string>

namespace vorla_presenter::platform::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorFree {
  void operator()(GError* error) const noexcept {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// The message of a GError, or `fallback` when there is none.
inline std::string error_text(const GError* error, const char* fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

}  // namespace vorla_presenter::platform::gtk
