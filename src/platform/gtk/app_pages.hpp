#pragma once
// The app's own pages (ui/, compiled in as a GResource) served on the custom scheme
// "vorla-app://app/...", with the Content-Security-Policy header on every answer.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace vorla_presenter::platform::gtk {

// Makes the compiled-in pages (and icons) available; once per process.
void register_app_pages();

// The compiled-in icons become every window's icon. GTK thread, after register_app_pages.
void set_window_icons();

// The policy of the app's pages: the configured one plus the build-time hash of home.js.
std::string app_pages_policy(const std::string& configured_policy);

// Registers the scheme on `context` (and as secure, so the pages count as a secure context).
// `policy` must outlive the context. GTK thread.
void serve_app_pages(WebKitWebContext* context, const std::string* policy);

}  // namespace vorla_presenter::platform::gtk
