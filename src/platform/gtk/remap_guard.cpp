#include "platform/gtk/remap_guard.hpp"

namespace vorla_presenter::platform::gtk {

namespace {
constexpr guint kCheckMs = 250;
constexpr int kChecks = 20;  // five seconds
}  // namespace

void RemapGuard::watch(GtkWidget* window) {
  window_ = window;
  checks_left_ = kChecks;
  if (!check_) check_ = g_timeout_add(kCheckMs, on_check, this);
}

void RemapGuard::stop() {
  checks_left_ = 0;
  if (check_) g_source_remove(check_);
  check_ = 0;
  if (query_) x11_drop_map_state_query(*query_);
  query_.reset();
}

gboolean RemapGuard::on_check(gpointer data) {
  auto* self = static_cast<RemapGuard*>(data);
  if (!self->window_ || !gtk_widget_get_visible(self->window_) || --self->checks_left_ <= 0) {
    self->check_ = 0;  // the source ends with this return
    self->stop();
    return G_SOURCE_REMOVE;
  }
  // The X server answers the question of the previous check; a busy one may take longer, and
  // waiting for it here would hold every page call with the main loop.
  if (self->query_) {
    const MapStateAnswer answer = x11_map_state_answer(self->window_, *self->query_);
    if (answer == MapStateAnswer::Waiting) return G_SOURCE_CONTINUE;
    self->query_.reset();
    // A window the manager still has to map gets a second request, which it takes as the same one.
    if (answer == MapStateAnswer::Unmapped) x11_map(self->window_);
  }
  // The last check only collects.
  if (self->checks_left_ > 1) self->query_ = x11_ask_map_state(self->window_);
  return G_SOURCE_CONTINUE;
}

}  // namespace vorla_presenter::platform::gtk
