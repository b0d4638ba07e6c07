#pragma once
// Small owners for GLib values, so early returns cannot leak them and no reference is counted by
// hand. Each owner releases on the thread that drops it: owners of GTK or WebKit objects belong
// to the GTK thread.

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace vorla_presenter::platform::gtk {

// How a reference-counted type takes and drops a reference. GObject types use the primary
// template; other boxed types add a specialisation beside the code that uses them.
template <class T>
struct GRefTraits {
  static T* ref(T* object) { return static_cast<T*>(g_object_ref(object)); }
  static void unref(T* object) { g_object_unref(object); }
};

template <>
struct GRefTraits<GBytes> {
  static GBytes* ref(GBytes* bytes) { return g_bytes_ref(bytes); }
  static void unref(GBytes* bytes) { g_bytes_unref(bytes); }
};

template <>
struct GRefTraits<GDateTime> {
  static GDateTime* ref(GDateTime* time) { return g_date_time_ref(time); }
  static void unref(GDateTime* time) { g_date_time_unref(time); }
};

// One counted reference: copying takes another, moving hands it on, destruction drops it.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns (what a *_new function returns).
  static GRef adopt(T* object) { return GRef(object); }
  // Takes a reference of its own to an object someone else owns.
  static GRef share(T* object) { return GRef(object ? GRefTraits<T>::ref(object) : nullptr); }

  GRef(const GRef& other) : object_(other.object_ ? GRefTraits<T>::ref(other.object_) : nullptr) {}
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (auto* object = std::exchange(object_, nullptr)) GRefTraits<T>::unref(object);
  }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Sole owners, for code that never shares the object.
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
