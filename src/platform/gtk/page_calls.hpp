#pragma once
// The page-call channel of a window: the invoke handler on its content manager, the reading of
// one call's message and the reply that carries the answer back to the page. Registration and
// reading are GTK thread only; a reply may be answered (or dropped) on any thread.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/main_loop.hpp"
#include "platform/platform.hpp"

namespace vorla_presenter::platform::gtk {

// The signal handler of "script-message-with-reply-received"; it answers TRUE (the reply is taken).
using ScriptMessageHandler = gboolean (*)(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer data);

// Registers the invoke handler on `content`, in the invoke world only, and connects `on_message`
// with `data` to it. GTK thread.
void register_invoke_handler(WebKitUserContentManager* content, ScriptMessageHandler on_message, gpointer data);

struct CallMessage {
  std::string document_url;  // what the page says it is; checked against the committed address
  // The call's text, or only its beginning when `read_whole` is set (see PageCall).
  std::string text;
  std::function<std::optional<std::string>()> read_whole;
};

// The message of one call as the invoke world's script sends it, or nothing when it is not one.
// Its cost is bounded: a longer message than that script sends is refused before it is converted,
// and of a long one only the beginning is converted at first, enough to judge its command; the
// rest is converted only if the call is let through. GTK thread, and so is `read_whole`.
std::optional<CallMessage> read_call_message(JSCValue* value);

// The answer channel of one call. The WebKit objects go back to the GTK thread (through `loop`)
// whichever thread answers or drops it; dropped unanswered, WebKit sends its automatic reply.
// Made on the GTK thread.
std::shared_ptr<Reply> make_page_call_reply(std::shared_ptr<MainLoop> loop, WebKitScriptMessageReply* reply,
                                            JSCContext* context);

}  // namespace vorla_presenter::platform::gtk
