#include "platform/gtk/page_calls.hpp"

#include <atomic>
#include <utility>

#include "embedded/call_message_script.hpp"
#include "json/writer.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/gtk_app_impl.hpp"

namespace vorla_presenter::platform::gtk {

template <>
struct GRefTraits<WebKitScriptMessageReply> {
  static WebKitScriptMessageReply* ref(WebKitScriptMessageReply* reply) {
    return webkit_script_message_reply_ref(reply);
  }
  static void unref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
};

namespace {

// The WebKit objects behind one page call. They belong to the GTK thread and are dropped there;
// dropped on any other thread (the loop has stopped: the process is ending) they are left alone
// rather than released where they must not be touched.
struct ReplyObjects {
  std::shared_ptr<MainLoop> loop;
  GRef<WebKitScriptMessageReply> reply;
  GRef<JSCContext> context;

  ~ReplyObjects() {
    if (loop->on_main_thread()) return;
    (void)reply.release();
    (void)context.release();
  }
};

// The answer channel of one page call: whichever thread answers, the answer is carried to the
// GTK thread, and the WebKit objects go with it.
class GtkReply final : public Reply {
 public:
  GtkReply(std::shared_ptr<MainLoop> loop, WebKitScriptMessageReply* reply, JSCContext* context)
      : loop_(loop),
        objects_(std::make_shared<ReplyObjects>(ReplyObjects{std::move(loop), GRef<WebKitScriptMessageReply>::share(reply),
                                                             GRef<JSCContext>::share(context)})) {}

  ~GtkReply() override {
    if (used_.exchange(true)) return;
    // Never answered: WebKit sends its automatic reply when the last reference goes.
    run_on_main([objects = std::move(objects_)] {});
  }

  void resolve(nlohmann::json value) override {
    if (used_.exchange(true)) return;
    if (value.is_null()) {
      // Every relayed message is answered so. A JavaScript null costs WebKit less to carry than
      // the text of the envelope; the invoke world turns it back into that text.
      run_on_main([objects = std::move(objects_)] {
        auto null = GRef<JSCValue>::adopt(jsc_value_new_null(objects->context.get()));
        webkit_script_message_reply_return_value(objects->reply.get(), null.get());
      });
      return;
    }
    // Text that is not valid UTF-8 is replaced: it must not turn a reply into an exception on a
    // worker.
    std::string text = "{\"ok\":";
    json::append_compact(text, value);
    text += '}';
    send(std::move(text));
  }

  void resolve_json_text(std::string text) override {
    if (used_.exchange(true)) return;
    send("{\"ok\":" + text + "}");
  }

  void reject(std::string message) override {
    if (used_.exchange(true)) return;
    std::string text = "{\"err\":";
    json::append_compact(text, nlohmann::json(std::move(message)));
    text += '}';
    send(std::move(text));
  }

 private:
  // The envelope travels as JSON text and is parsed in the page: a structured value handed to
  // WebKit loses the member order of its objects on the way, and replies promise sorted keys.
  void send(std::string text) {
    run_on_main([objects = std::move(objects_), text = std::move(text)] {
      auto value = GRef<JSCValue>::adopt(jsc_value_new_string(objects->context.get(), text.c_str()));
      webkit_script_message_reply_return_value(objects->reply.get(), value.get());
    });
  }

  void run_on_main(std::function<void()> work) {
    if (loop_->on_main_thread()) {
      work();
    } else {
      loop_->post(std::move(work));
    }
  }

  std::shared_ptr<MainLoop> loop_;
  std::shared_ptr<ReplyObjects> objects_;
  std::atomic<bool> used_{false};
};

// The longest message the invoke world's script sends: the address, a NUL, and the call's text or
// a NUL and the beginning of a longer one.
constexpr std::size_t kMaxMessageUnits = kMaxCallAddress + 2 + kMaxCallBytes;
// A message up to this long is converted whole at once; of a longer one, the address and this much
// of the call's text come first. A call names its command at its start.
constexpr std::size_t kWholeMessageUnits = 4096;
constexpr std::size_t kCallBeginningUnits = 1024;

// What to convert of a message (call_message.js): null, its length (convert it whole) or its
// beginning. The function is made once for the context that messages come in (WebKit's one shared
// context), and made anew if another one comes: looked up on the context's global object for every
// message, such a function cost the main thread about three times as much per call. The context is
// held while its function is, so its address names no other context meanwhile. Main thread only;
// never freed, so nothing of JavaScriptCore is released by whichever thread ends the process.
GRef<JSCValue> message_part(JSCValue* value) {
  struct Part {
    GRef<JSCContext> context;
    GRef<JSCValue> function;
  };
  static auto* const part = new Part;
  JSCContext* context = jsc_value_get_context(value);
  if (part->context.get() != context || !part->function) {
    const std::string source(embedded::kCallMessageScript);
    auto make = GRef<JSCValue>::adopt(jsc_context_evaluate(context, source.c_str(), -1));
    if (!make || !jsc_value_is_function(make.get())) return {};
    auto function = GRef<JSCValue>::adopt(jsc_value_function_call(
        make.get(), G_TYPE_DOUBLE, static_cast<double>(kMaxMessageUnits), G_TYPE_DOUBLE,
        static_cast<double>(kWholeMessageUnits), G_TYPE_DOUBLE, static_cast<double>(kCallBeginningUnits),
        G_TYPE_NONE));
    if (!function || !jsc_value_is_function(function.get())) return {};
    part->context = GRef<JSCContext>::share(context);
    part->function = std::move(function);
  }
  return GRef<JSCValue>::adopt(jsc_value_function_call(part->function.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
}

// "address NUL call text" of a string value, converted; the first NUL ends the address, which
// never holds one.
std::optional<CallMessage> split_message(JSCValue* value) {
  auto bytes = GRef<GBytes>::adopt(jsc_value_to_string_as_bytes(value));
  if (!bytes) return std::nullopt;
  gsize length = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &length));
  const std::string_view whole(data ? data : "", data ? length : 0);
  const auto nul = whole.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return CallMessage{std::string(whole.substr(0, nul)), std::string(whole.substr(nul + 1)), {}};
}

}  // namespace

void register_invoke_handler(WebKitUserContentManager* content, ScriptMessageHandler on_message, gpointer data) {
  // The handler exists only in the invoke world, and only the top frame runs a script there: no
  // page script of any frame can post to it, so there is no credential for a page to steal.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kInvokeHandler, kInvokeWorld);
  const std::string signal = std::string("script-message-with-reply-received::") + kInvokeHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), data);
}

// "address NUL call text", from the invoke world's script.
std::optional<CallMessage> read_call_message(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  auto part = message_part(value);
  if (!part) return std::nullopt;
  if (jsc_value_is_number(part.get())) return split_message(value);
  if (!jsc_value_is_string(part.get())) return std::nullopt;
  auto message = split_message(part.get());
  if (!message) return std::nullopt;
  message->read_whole = [whole = GRef<JSCValue>::share(value)]() -> std::optional<std::string> {
    auto read = split_message(whole.get());
    if (!read) return std::nullopt;
    return std::move(read->text);
  };
  return message;
}

std::shared_ptr<Reply> make_page_call_reply(std::shared_ptr<MainLoop> loop, WebKitScriptMessageReply* reply,
                                            JSCContext* context) {
  return std::make_shared<GtkReply>(std::move(loop), reply, context);
}

}  // namespace vorla_presenter::platform::gtk
