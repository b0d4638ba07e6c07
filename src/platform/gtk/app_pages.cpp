/*
 * Serves the compiled-in pages to WebKit. serve_app_pages registers serve as the scheme handler,
 * with the policy string as its data, and serve maps each request's path onto a GResource under
 * kResourceRoot. It answers with the resource's bytes, a content type taken from the path's
 * ending, and the policy as a Content-Security-Policy header. register_app_pages must run first so
 * the lookups find the resource. app_pages_policy builds the policy string that the caller keeps
 * alive and passes in.
 */
#include "platform/gtk/app_pages.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "embedded/home_script_hash.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/gtk_app_impl.hpp"
#include "platform/gtk/csp.hpp"

extern "C" {
void vp_ui_register_resource(void);  // generated with the pages
}

namespace vorla_presenter::platform::gtk {

namespace {

constexpr std::string_view kResourceRoot = "/app/vorla/ui";

// Picks the type of the first ending in the table that the path ends with: ".js" gives
// "text/javascript", and a path with no listed ending, such as "/data.bin", gets
// "application/octet-stream".
std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ending, type] : types) {
    if (path.ends_with(ending)) return type;
  }
  return "application/octet-stream";
}

// Every refusal finishes the request as a not-found I/O error carrying `why`.
void fail(WebKitURISchemeRequest* request, const std::string& why) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* policy = static_cast<const std::string*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  // One host only: the prefix fixes it, and the permission check relies on the same prefix.
  if (!uri || !std::string_view(uri).starts_with(kAppPagePrefix)) {
    fail(request, "no such page");
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  // An empty path or the bare root is served as "/index.html".
  if (path.empty() || path == "/") path = "/index.html";
  // GResource lookups do not touch the file system, but a path that climbs is never a page of ours.
  if (path.front() != '/' || path.find("/..") != std::string::npos || path.find('\\') != std::string::npos) {
    fail(request, "no such page");
    return;
  }
  // For example, "/js/home.js" is looked up as "/app/vorla/ui/js/home.js".
  const std::string resource = std::string(kResourceRoot) + path;
  GError* raw = nullptr;
  auto bytes = GRef<GBytes>::adopt(g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &raw));
  // The lookup's error is only freed here, and any failure is answered as a missing page.
  GErrorPtr error(raw);
  if (!bytes) {
    fail(request, "no such page");
    return;
  }
  const gsize size = g_bytes_get_size(bytes.get());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type_for(path)).c_str());
  // An empty policy sends no header at all rather than an empty one.
  if (!policy->empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Security-Policy", policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_pages() { vp_ui_register_resource(); }

void set_window_icons() {
  GList* icons = nullptr;
  for (const char* path : {"/app/vorla/icons/32x32.png", "/app/vorla/icons/128x128.png"}) {
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path, nullptr)) icons = g_list_append(icons, icon);
  }
  // The list and the references taken by gdk_pixbuf_new_from_resource are released right after
  // this call. A missing icon is skipped, and with neither icon found the list is empty.
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

std::string app_pages_policy(const std::string& configured_policy) {
  std::string source = "'";
  source.append(embedded::kHomeScriptHash).append("'");
  return csp_with_script_source(configured_policy, source);
}

void serve_app_pages(WebKitWebContext* context, const std::string* policy) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve, const_cast<std::string*>(policy), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        kAppScheme);
}

}  // namespace vorla_presenter::platform::gtk
