// The compact writer and the string escaper; what they write reads back through the record reader.
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "json/records.hpp"

namespace vorla_presenter::json {
namespace {

TEST(WriteCompact, SortsKeysByBytesAndNeverThrows) {
  const auto doc = parse_document(R"({"b":1,"a":{"d":2.5,"c":[1,"x",-3]},"B":null,"\u00e9":false})");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(write_compact(to_json(*doc)),
            "{\"B\":null,\"a\":{\"c\":[1,\"x\",-3],\"d\":2.5},\"b\":1,\"\xC3\xA9\":false}");

  // Invalid UTF-8 (which a page cannot send, but a native text might hold) is replaced.
  nlohmann::json broken = nlohmann::json::object();
  broken["k"] = std::string("a\xFF" "b");
  EXPECT_EQ(write_compact(broken), "{\"k\":\"a\xEF\xBF\xBD" "b\"}");

  // Large integers keep their kind through the conversion.
  EXPECT_EQ(write_compact(to_json(*parse_document("[18446744073709551615,-9223372036854775808,1.0]"))),
            "[18446744073709551615,-9223372036854775808,1.0]");
}

TEST(Quote, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"</script>\x7f caf\xC3\xA9 \xE2\x80\xA8", "\"</script>\x7f caf\xC3\xA9 \xE2\x80\xA8\""},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(quote(text), quoted);
    // What comes out reads back as the same text.
    const auto back = parse_document(quote(text));
    ASSERT_TRUE(back.has_value()) << quoted;
    EXPECT_EQ(back->string, text);
  }
}

}  // namespace
}  // namespace vorla_presenter::json
