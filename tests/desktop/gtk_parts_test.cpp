// The GTK layer's parts that need no display: the page policy, the URL-scheme registration
// file, monitor names, the cookie store's answer and the reading of a page call's message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gtk/cookie_store.hpp"
#include "platform/gtk/csp.hpp"
#include "platform/gtk/desktop_entry.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/monitors.hpp"
#include "platform/gtk/page_calls.hpp"
#include "platform/call_check.hpp"

namespace {

using namespace vorla_presenter::platform;
using namespace vorla_presenter::platform::gtk;

TEST(Csp, HashJoinsScriptSrc) {
  struct Case {
    const char* policy;
    const char* expected;
  };
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'; style-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-X'; style-src 'self'"},
      {"script-src 'self'", "script-src 'self' 'sha256-X'"},
      {"  SCRIPT-SRC 'self' ;connect-src 'self' ipc:", "SCRIPT-SRC 'self' 'sha256-X'; connect-src 'self' ipc:"},
      {"script-src-elem 'self'", "script-src-elem 'self'"},  // another directive: unchanged
      {"default-src 'self'", "default-src 'self'"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csp_with_script_source(c.policy, "'sha256-X'"), c.expected) << c.policy;
}

TEST(DesktopEntry, QuotesTheProgramPath) {
  auto text = desktop_entry_text("Vorla Presenter", "/opt/my apps/vorla\"$`\\%x", {"vorla-present"});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Vorla Presenter\n"
            "Exec=\"/opt/my apps/vorla\\\\\"\\\\$\\\\`\\\\\\\\%%x\" %u\n"
            "MimeType=x-scheme-handler/vorla-present;\n"
            "NoDisplay=true\n");
  EXPECT_FALSE(desktop_entry_text("x", "/bad\npath", {"s"}));
}

TEST(MonitorName, EmptyNameStaysEmptyAndOnlyNoNameIsAbsent) {
  EXPECT_EQ(monitor_name(nullptr), std::nullopt);
  EXPECT_EQ(monitor_name(""), std::optional<std::string>(""));
  EXPECT_EQ(monitor_name("DUMMY1"), std::optional<std::string>("DUMMY1"));
}

// The store's completion as WebKit delivers it (a task on the cookie manager): a refusal must come
// back as the store's own text, an acceptance as success.
TEST(CookieStoreAnswer, CarriesTheStoresRefusal) {
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data.get());
  ASSERT_NE(manager, nullptr);

  GObjectPtr<GTask> refused(g_task_new(manager, nullptr, nullptr, nullptr));
  g_task_return_new_error(refused.get(), G_IO_ERROR, G_IO_ERROR_FAILED, "%s", "cookie jar is read-only");
  auto answer = cookie_store_answer(G_OBJECT(manager), G_ASYNC_RESULT(refused.get()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "cookie jar is read-only");

  GObjectPtr<GTask> taken(g_task_new(manager, nullptr, nullptr, nullptr));
  g_task_return_boolean(taken.get(), TRUE);
  EXPECT_TRUE(cookie_store_answer(G_OBJECT(manager), G_ASYNC_RESULT(taken.get())));
}

// Every copy holds a reference and every owner drops its own, whatever path it leaves by; a weak
// pointer sees the object go with the last owner.
TEST(GRef, CountsReferences) {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  gpointer watch = object;
  g_object_add_weak_pointer(object, &watch);
  {
    auto owner = GRef<GObject>::adopt(object);
    EXPECT_EQ(object->ref_count, 1U);
    {
      auto shared = GRef<GObject>::share(object);
      GRef<GObject> copy = shared;
      EXPECT_EQ(object->ref_count, 3U);
      GRef<GObject> moved = std::move(copy);
      EXPECT_FALSE(copy);
      EXPECT_EQ(object->ref_count, 3U);
      moved = owner;  // the same object again: one reference taken, one dropped
      EXPECT_EQ(object->ref_count, 3U);
    }
    EXPECT_EQ(object->ref_count, 1U);
  }
  EXPECT_EQ(watch, nullptr);

  auto bytes = GRef<GBytes>::adopt(g_bytes_new("abc", 3));
  GRef<GBytes> other = bytes;
  bytes.reset();
  ASSERT_TRUE(other);
  EXPECT_EQ(g_bytes_get_size(other.get()), 3U);

  // Released: the owner lets go without dropping, so the object outlives it.
  GObject* kept = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  {
    auto owner = GRef<GObject>::adopt(kept);
    EXPECT_EQ(owner.release(), kept);
    EXPECT_FALSE(owner);
  }
  EXPECT_EQ(kept->ref_count, 1U);
  g_object_unref(kept);
}

TEST(CallMessage, ReadsTheAddressAndTextOfAnyContextWithinTheLongestMessage) {
  // The longest message the invoke world's script sends, in UTF-16 units.
  const std::size_t longest = kMaxCallAddress + 2 + kMaxCallBytes;
  const std::string address = "https://vorla.example/projects/p/present?session=S";
  std::string wide;  // two bytes of UTF-8 per unit
  while (wide.size() < 2 * (longest - address.size() - 1)) wide += "\u00e9";
  struct Case {
    const char* name;
    std::string text;  // a string value's text; empty for a value that is no string
    std::optional<std::string> call;
  };
  const Case cases[] = {
      {"a call", address + std::string(1, '\0') + R"({"c":"x","a":{}})", R"({"c":"x","a":{}})"},
      {"an empty call", address + std::string(1, '\0'), ""},
      {"the longest message, counted in units not bytes", address + std::string(1, '\0') + wide, wide},
      {"one unit longer", address + std::string(1, '\0') + wide + "x", std::nullopt},
      {"no address", "no separator", std::nullopt},
      {"no string", "", std::nullopt},
  };
  // Messages of two contexts, one after another: each is read in its own.
  auto first = GRef<JSCContext>::adopt(jsc_context_new());
  auto second = GRef<JSCContext>::adopt(jsc_context_new());
  for (int round = 0; round < 2; ++round) {
    for (JSCContext* context : {first.get(), second.get()}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = GRef<JSCValue>::adopt(c.text.empty() ? jsc_value_new_number(context, 1)
                                                          : jsc_value_new_string_from_bytes(
                                                                context, GRef<GBytes>::adopt(g_bytes_new(
                                                                             c.text.data(), c.text.size())).get()));
        const auto message = read_call_message(value.get());
        ASSERT_EQ(message.has_value(), c.call.has_value());
        if (!message) continue;
        EXPECT_EQ(message->document_url, address);
        // A long call is read in two steps: its beginning, then the rest when asked for.
        EXPECT_EQ(message->read_whole ? message->read_whole() : message->text, *c.call);
      }
    }
  }
}

// A call's message as the invoke world sends it (address, NUL, call text), read in a script context
// of its own: a short one whole at once; of a long one only the beginning, enough to name the
// command, and the rest when asked; one longer than the world ever sends, or with no address,
// not at all.
TEST(CallMessage, ALongCallIsConvertedOnlyAsFarAsItIsAskedTo) {
  // Messages of two contexts in turn: each is read in its own.
  auto first = GRef<JSCContext>::adopt(jsc_context_new());
  auto second = GRef<JSCContext>::adopt(jsc_context_new());
  JSCContext* context = nullptr;
  const auto value_of = [&](const std::string& text) {
    auto bytes = GRef<GBytes>::adopt(g_bytes_new(text.data(), text.size()));
    return GRef<JSCValue>::adopt(jsc_value_new_string_from_bytes(context, bytes.get()));
  };
  const std::string address = "https://ok.example/page?session=S";
  const std::string head = R"({"c":"echo","a":")";
  const std::string long_call = head + std::string(10000, 'x') + "\"}";
  // A character of two UTF-16 units across the point where the beginning ends (1024 units).
  const std::string split_pair = head + std::string(1023 - head.size(), 'y') + "\xF0\x9F\x98\x80" +
                                 std::string(5000, 'z') + "\"}";
  const std::string long_address = "https://ok.example/" + std::string(5000, 'p');
  struct Case {
    std::string name;
    std::string message;
    std::optional<std::string> address;  // nothing: not read at all
    std::string beginning;               // the text read at first (a prefix of the call's, at least)
    std::optional<std::string> whole;    // the text read when asked; nothing: read whole at once
  };
  const std::size_t longest = kMaxCallAddress + 2 + kMaxCallBytes;
  const Case cases[] = {
      {"short", address + '\0' + R"({"c":"echo"})", address, R"({"c":"echo"})", {}},
      {"long", address + '\0' + long_call, address, long_call.substr(0, 1024), long_call},
      {"long, split within a character", address + '\0' + split_pair, address, split_pair.substr(0, 1023),
       split_pair},
      {"a long address and a short call", long_address + '\0' + R"({"c":"echo"})", long_address,
       R"({"c":"echo"})", {}},
      {"as long as the world sends", address + '\0' + std::string(longest - address.size() - 1, 'w'), address,
       std::string(1024, 'w'), std::string(longest - address.size() - 1, 'w')},
      {"longer than the world sends", address + '\0' + std::string(longest - address.size(), 'w'), {}, "", {}},
      {"no address, long", std::string(10000, 'x'), {}, "", {}},
      {"no address, short", R"({"c":"echo"})", {}, "", {}},
  };
  for (JSCContext* each : {first.get(), second.get(), first.get()}) {
    context = each;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto message = read_call_message(value_of(c.message).get());
      ASSERT_EQ(message.has_value(), c.address.has_value());
      if (!message) continue;
      EXPECT_EQ(message->document_url, *c.address);
      EXPECT_TRUE(message->text.starts_with(c.beginning)) << message->text.substr(0, 80);
      EXPECT_LE(message->text.size(), c.beginning.size() + 3);
      ASSERT_EQ(static_cast<bool>(message->read_whole), c.whole.has_value());
      if (c.whole) {
        EXPECT_EQ(message->read_whole(), *c.whole);
      }
    }
    auto number = GRef<JSCValue>::adopt(jsc_value_new_number(context, 5));
    EXPECT_FALSE(read_call_message(number.get()));
  }
}

}  // namespace
