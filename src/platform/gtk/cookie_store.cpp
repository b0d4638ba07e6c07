#include "platform/gtk/cookie_store.hpp"

#include <string>
#include <utility>

#include "platform/gtk/glib_ptr.hpp"

namespace vorla_presenter::platform::gtk {

template <>
struct GRefTraits<GSource> {
  static GSource* ref(GSource* source) { return g_source_ref(source); }
  static void unref(GSource* source) { g_source_unref(source); }
};

namespace {

constexpr guint kStoreTimeLimitSeconds = 5;

// One cookie on its way into the store. It belongs to the store's callback, which comes exactly
// once; the time limit only points at it, and goes before it does.
struct CookieWait {
  std::shared_ptr<MainLoop> loop;
  std::shared_ptr<detail::Responder<Status>> responder;  // until the queue is released
  GRef<GSource> time_limit;

  void finish(Status outcome) {
    if (!responder) return;
    loop->release();
    responder->set(std::move(outcome));
    responder.reset();
  }
};

void on_cookie_added(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieWait> wait(static_cast<CookieWait*>(data));
  wait->finish(cookie_store_answer(manager, result));
  g_source_destroy(wait->time_limit.get());
}

gboolean on_cookie_timeout(gpointer data) {
  // A store that is slow to answer holds up the whole program no longer; the page then loads
  // and the cookie may still arrive before its first request.
  static_cast<CookieWait*>(data)->finish({});
  return G_SOURCE_REMOVE;
}

}  // namespace

void add_cookie(WebKitCookieManager* manager, const Cookie& cookie, std::shared_ptr<MainLoop> loop,
                std::shared_ptr<detail::Responder<Status>> responder) {
  // The cookie store keys IPv6 hosts without brackets (as GUri reports the host).
  std::string domain = cookie.domain;
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') domain = domain.substr(1, domain.size() - 2);
  std::unique_ptr<SoupCookie, decltype(&soup_cookie_free)> cookie_copy(
      soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), domain.c_str(), cookie.path.c_str(), -1),
      &soup_cookie_free);
  SoupCookie* soup = cookie_copy.get();
  // GLib dates start at year 1; an earlier expiry is just as much in the past.
  auto expires = GRef<GDateTime>::adopt(g_date_time_new_from_unix_utc(cookie.expires_unix));
  if (!expires) {
    expires = GRef<GDateTime>::adopt(cookie.expires_unix < 0 ? g_date_time_new_utc(1, 1, 1, 0, 0, 0)
                                                             : g_date_time_new_utc(9999, 12, 31, 23, 59, 59));
  }
  soup_cookie_set_expires(soup, expires.get());
  soup_cookie_set_secure(soup, cookie.secure);
  soup_cookie_set_http_only(soup, cookie.http_only);

  auto* wait = new CookieWait{std::move(loop), std::move(responder), {}};
  wait->loop->hold();
  wait->time_limit = GRef<GSource>::adopt(g_timeout_source_new_seconds(kStoreTimeLimitSeconds));
  g_source_set_callback(wait->time_limit.get(), on_cookie_timeout, wait, nullptr);
  g_source_attach(wait->time_limit.get(), nullptr);
  webkit_cookie_manager_add_cookie(manager, soup, nullptr, on_cookie_added, wait);
}

Status cookie_store_answer(GObject* manager, GAsyncResult* result) {
  GError* raw = nullptr;
  if (webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &raw)) return {};
  GErrorPtr error(raw);
  return std::unexpected(error_text(error.get(), "the cookie store refused the cookie"));
}

}  // namespace vorla_presenter::platform::gtk
