#pragma once
// Cookies handed to WebKit's cookie store, the login cookie of a presentation among them. GTK
// thread only; the store's answer goes to whichever thread waits for it.

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/gtk/main_loop.hpp"
#include "platform/platform.hpp"

namespace vorla_presenter::platform::gtk {

// Hands `cookie` to `manager` and keeps `loop`'s queue held until the store has answered (or five
// seconds have passed), so a window built after it loads its page with the cookie in place. The
// store's answer goes to `responder`; a store that is slow to answer counts as having taken it.
void add_cookie(WebKitCookieManager* manager, const Cookie& cookie, std::shared_ptr<MainLoop> loop,
                std::shared_ptr<detail::Responder<Status>> responder);

// The cookie store's answer to one webkit_cookie_manager_add_cookie: its own error text when it
// refused the cookie.
Status cookie_store_answer(GObject* manager, GAsyncResult* result);

}  // namespace vorla_presenter::platform::gtk
