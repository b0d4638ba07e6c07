// application/x-www-form-urlencoded parsing and serialisation.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url/encoding.hpp"
#include "url/url.hpp"

namespace vorla_presenter::url {
namespace {

struct ParseCase {
  const char* input;
  std::vector<QueryPair> pairs;
};

TEST(FormUrlencoded, ParseSplitsDecodesAndReplaces) {
  const ParseCase cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a&&", {{"a", ""}}},                          // empty pieces skipped, no "=" means empty value
      {"a=b=c", {{"a", "b=c"}}},                       // split at the first "="
      {"=x&y=", {{"", "x"}, {"y", ""}}},
      {"+a%20b+=c+d", {{" a b ", "c d"}}},             // "+" is a space
      {"%2B=%26&%zz=%4", {{"+", "&"}, {"%zz", "%4"}}},  // encoded "+" stays; bad escapes kept
      {"k=%C3%A9&k=%c3%a9", {{"k", "\xC3\xA9"}, {"k", "\xC3\xA9"}}},  // duplicates kept in order
      {"%FF=%C3&x=%E2%82%41", {{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}, {"x", "\xEF\xBF\xBD" "A"}}},
      {"raw=\xFF", {{"raw", "\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_urlencoded_parse(c.input), c.pairs) << c.input;
  }
}

TEST(FormUrlencoded, ByteSerializerKeepsOnlyTheSafeSet) {
  EXPECT_EQ(form_urlencoded_byte_serialize("azAZ09*-._"), "azAZ09*-._");
  EXPECT_EQ(form_urlencoded_byte_serialize("a b"), "a+b");
  EXPECT_EQ(form_urlencoded_byte_serialize("~!'()+&=%/?#"), "%7E%21%27%28%29%2B%26%3D%25%2F%3F%23");
  EXPECT_EQ(form_urlencoded_byte_serialize("\xC3\xA9\n"), "%C3%A9%0A");
}

TEST(FormUrlencoded, SerializeJoinsPairsAndRoundTrips) {
  const std::vector<QueryPair> pairs = {{"url", "https://a.example/p?x=1&y=2"}, {"", ""}, {"t k", "v+w"}};
  const std::string text = form_urlencoded_serialize(pairs);
  EXPECT_EQ(text, "url=https%3A%2F%2Fa.example%2Fp%3Fx%3D1%26y%3D2&=&t+k=v%2Bw");
  EXPECT_EQ(form_urlencoded_parse(text), pairs);
  EXPECT_EQ(form_urlencoded_serialize({}), "");
}

}  // namespace
}  // namespace vorla_presenter::url
