/*
 * Checks the display-hint helpers. read_browser_display turns a six-number description of a
 * browser's display, given as a JSON object or array, into a BrowserDisplay. match_browser_display
 * reads that hint from one query key of a URL and picks a DisplayInfo: first by rectangle, then by
 * index among the displays. total_order_less orders every double, signed zeros and NaNs included.
 * sort_displays_by_logical_origin stably orders display pointers by origin divided by scale. The
 * helpers at the top build displays and URLs, so each test is a table of cases run in one loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "presentation/hints.hpp"
#include "url/encoding.hpp"

namespace vorla_presenter {
namespace {

// NaN and infinity are used below both as display scales and as sort keys.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both leading fields of DisplayInfo take the id, and the last field is false for every display
// these tests build; scale defaults to 1 so most displays have equal physical and logical
// rectangles.
DisplayInfo display(std::string id, std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height,
                    double scale = 1.0) {
  return DisplayInfo{id, id, left, top, width, height, scale, false};
}

// A parse failure is recorded as a test failure and an empty Url is returned, so the remaining
// cases still run.
url::Url address_with_query(const std::string& query) {
  auto address = url::Url::parse("https://vorla.test/projects/p/present?" + query);
  EXPECT_TRUE(address) << address.error();
  return address ? *address : url::Url{};
}

// The JSON is form-urlencoded so brackets, commas and quotes travel as escapes and must be decoded
// before parsing; a session pair comes first, so the hint is never the only pair in the query.
url::Url address_with_hint(std::string_view key, std::string_view json) {
  return address_with_query("session=s&" + std::string(key) + "=" + url::form_urlencoded_byte_serialize(json));
}

// Both forms carry the same six values. An object may list keys in any order and carry extra keys
// of any type. Coordinates may use exponents or -0. Index and count accept the full 64-bit
// unsigned range. Everything else is rejected whole: a missing or repeated key, a wrong array
// length, an index written as 1.0, 1e0, negative, quoted or null, a count of 2^64, a quoted
// coordinate, any text after the value, leading bytes before it, an empty text and a bare scalar.
TEST(ReadBrowserDisplay, AcceptsBothFormsStrictly) {
  struct Case {
    const char* text;
    std::optional<BrowserDisplay> expected;
  };
  // The fractional left shows that coordinates are kept as doubles rather than rounded.
  const BrowserDisplay sample{-1920.5, 0, 1920, 1080, 1, 2};
  const std::vector<Case> cases = {
      {R"({"left":-1920.5,"top":0,"width":1920,"height":1080,"index":1,"count":2})", sample},
      {R"({"count":2,"index":1,"height":1080,"width":1.92e3,"top":-0,"left":-1920.5})", sample},
      {R"([-1920.5,0,1920,1080,1,2])", sample},
      {" \t\r\n[-1920.5,0,1920,1080,1,2]\n\r\t ", sample},
      {R"({"left":-1920.5,"top":0,"width":1920,"height":1080,"index":1,"count":2,"dpr":{"x":[null]},"id":"x"})",
       sample},
      {R"([0,0,0,0,18446744073709551615,18446744073709551615])",
       BrowserDisplay{0, 0, 0, 0, 18446744073709551615u, 18446744073709551615u}},
      // Unreadable.
      {R"({"left":0,"top":0,"width":1920,"height":1080,"index":0})", std::nullopt},
      {R"({"left":0,"top":0,"width":1920,"height":1080,"index":0,"count":1,"count":1})", std::nullopt},
      {R"([0,0,1920,1080,0])", std::nullopt},
      {R"([0,0,1920,1080,0,1,0])", std::nullopt},
      {R"([0,0,1920,1080,1.0,2])", std::nullopt},
      {R"([0,0,1920,1080,1e0,2])", std::nullopt},
      {R"([0,0,1920,1080,-1,2])", std::nullopt},
      {R"([0,0,1920,1080,"1",2])", std::nullopt},
      {R"([0,0,1920,1080,null,2])", std::nullopt},
      {R"([0,0,1920,1080,0,18446744073709551616])", std::nullopt},
      {R"(["0",0,1920,1080,0,1])", std::nullopt},
      {R"([0,0,1920,1080,0,1]x)", std::nullopt},
      {R"([0,0,1920,1080,0,1] [])", std::nullopt},
      {"\xEF\xBB\xBF[0,0,1920,1080,0,1]", std::nullopt},
      {"", std::nullopt},
      {"1", std::nullopt},
      {"null", std::nullopt},
  };
  // Each row is traced by its input text, so a failing row names the JSON that caused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto hint = read_browser_display(c.text);
    // ASSERT_EQ returns from the whole test on a mismatch, so c.expected is never dereferenced
    // when it is empty.
    ASSERT_EQ(hint.has_value(), c.expected.has_value());
    if (!hint) continue;
    // The case with "top":-0 still passes here because EXPECT_EQ compares with ==, and -0 == 0.
    EXPECT_EQ(hint->left, c.expected->left);
    EXPECT_EQ(hint->top, c.expected->top);
    EXPECT_EQ(hint->width, c.expected->width);
    EXPECT_EQ(hint->height, c.expected->height);
    EXPECT_EQ(hint->index, c.expected->index);
    EXPECT_EQ(hint->count, c.expected->count);
  }
}

// A hint matches a display when every edge is within 2 of either its physical rectangle or its
// logical one, which is the physical rectangle divided by scale (2880/1.5 = 1920, 1620/1.5 =
// 1080). When several displays match, the first in list order wins. A count over 32, or an index
// not below count, refuses even an exact rectangle. When no rectangle matches, the index picks
// from the displays sorted by logical origin, but only if count equals the number of displays. A
// zero or NaN scale never yields a logical match.
TEST(MatchBrowserDisplay, FindsTheDescribedDisplay) {
  const std::vector<DisplayInfo> laptop_and_scaled = {display("0:0:A", 0, 0, 1920, 1080),
                                                      display("2880:0:B", 2880, 0, 2880, 1620, 1.5)};
  const std::vector<DisplayInfo> side_by_side = {display("1920:0:R", 1920, 0, 1920, 1080),
                                                 display("0:0:L", 0, 0, 1920, 1080)};
  const std::vector<DisplayInfo> stacked = {display("0:1080:Low", 0, 1080, 1920, 1080),
                                            display("0:0:High", 0, 0, 1920, 1080)};
  const std::vector<DisplayInfo> same_logical_origin = {display("1920:0:One", 1920, 0, 1920, 1080),
                                                        display("3840:0:Two", 3840, 0, 3840, 2160, 2.0)};
  const std::vector<DisplayInfo> box = {display("100:100:Box", 100, 100, 1000, 1000)};
  const std::vector<DisplayInfo> twins = {display("0:0:First", 0, 0, 1920, 1080),
                                          display("1:1:Second", 1, 1, 1920, 1080)};
  const std::vector<DisplayInfo> odd_scales = {display("0:0:Zero", 0, 0, 1920, 1080, 0.0),
                                               display("10:0:NaN", 10, 0, 1920, 1080, kNaN)};

  struct Case {
    const char* name;
    const std::vector<DisplayInfo>* displays;
    std::string json;
    std::optional<std::string> expected;
  };
  // The "exactly 2" row puts every edge 2 away: 102 vs 100, 98 vs 100, 1002 vs 1000, 998 vs 1000.
  // The next two rows push a single edge just past 2.
  const std::vector<Case> cases = {
      {"physical match beats index and count", &laptop_and_scaled, "[2881,-1,2878,1622,0,5]", "2880:0:B"},
      {"logical match of a 1.5 display", &laptop_and_scaled, "[1920,0,1920,1080,0,1]", "2880:0:B"},
      {"difference of exactly 2", &box, "[102,98,1002,998,0,3]", "100:100:Box"},
      {"just over 2", &box, "[102.000001,100,1000,1000,0,3]", std::nullopt},
      {"just over 2 in height", &box, "[100,100,1000,1002.0000001,0,3]", std::nullopt},
      {"two matches: the first", &twins, "[0.5,0.5,1920,1080,1,2]", "0:0:First"},
      {"count 33 refuses an exact rectangle", &box, "[100,100,1000,1000,0,33]", std::nullopt},
      {"count 32 is fine", &box, "[100,100,1000,1000,31,32]", "100:100:Box"},
      {"index equal to count", &box, "[100,100,1000,1000,1,1]", std::nullopt},
      {"fallback: larger logical x", &side_by_side, "[5,5,5,5,1,2]", "1920:0:R"},
      {"fallback: smaller logical x", &side_by_side, "[5,5,5,5,0,2]", "0:0:L"},
      {"fallback: equal x, larger y", &stacked, "[5,5,5,5,1,2]", "0:1080:Low"},
      {"fallback needs the same count", &side_by_side, "[5,5,5,5,1,3]", std::nullopt},
      {"equal logical origins keep enumeration order", &same_logical_origin, "[5,5,5,5,0,2]", "1920:0:One"},
      {"equal logical origins, second", &same_logical_origin, "[5,5,5,5,1,2]", "3840:0:Two"},
      {"zero and NaN scales never match logically", &odd_scales, "[0,0,1280,720,0,3]", std::nullopt},
      {"zero scale still matches physically", &odd_scales, "[0,0,1920,1080,0,3]", "0:0:Zero"},
      {"object with an extra key", &laptop_and_scaled,
       R"({"index":0,"count":1,"left":0,"top":0,"width":1920,"height":1080,"label":"x"})", "0:0:A"},
      {"index written as 1.0", &side_by_side, "[5,5,5,5,1.0,2]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same key names the hint in the URL and is the one the matcher reads.
    EXPECT_EQ(match_browser_display(address_with_hint("slideDisplay", c.json), "slideDisplay", *c.displays),
              c.expected);
  }
  // With no displays at all there is nothing to match or fall back to, even for an exact
  // rectangle.
  EXPECT_EQ(match_browser_display(address_with_hint("slideDisplay", "[0,0,1920,1080,0,1]"), "slideDisplay", {}),
            std::nullopt);
}

// Only the first pair whose decoded key equals the requested key is read. A later pair with the
// same key is ignored even when the first is unreadable or has no value. Keys are percent-decoded
// but compared case-sensitively, and a plus in a value becomes a space that the JSON reader skips
// as whitespace.
TEST(MatchBrowserDisplay, ReadsOnlyTheFirstPairOfItsKey) {
  const std::vector<DisplayInfo> displays = {display("0:0:A", 0, 0, 1920, 1080), display("1920:0:B", 1920, 0, 1920, 1080)};
  // a describes the left display with index 0 and b the right one with index 1; both rectangles
  // match exactly, so the result shows which pair was read.
  const std::string a = url::form_urlencoded_byte_serialize("[0,0,1920,1080,0,2]");
  const std::string b = url::form_urlencoded_byte_serialize("[1920,0,1920,1080,1,2]");
  struct Case {
    const char* name;
    std::string query;
    std::string_view key;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"its own key", "slideDisplay=" + a + "&notesDisplay=" + b, "notesDisplay", "1920:0:B"},
      {"first pair wins", "slideDisplay=" + b + "&slideDisplay=" + a, "slideDisplay", "1920:0:B"},
      {"unreadable first pair", "slideDisplay=%5B1.0%5D&slideDisplay=" + a, "slideDisplay", std::nullopt},
      {"empty first pair", "slideDisplay&slideDisplay=" + a, "slideDisplay", std::nullopt},
      {"key compared exactly", "slidedisplay=" + a, "slideDisplay", std::nullopt},
      {"key percent-decoded", "slide%44isplay=" + b, "slideDisplay", "1920:0:B"},
      {"plus read as a space", "slideDisplay=[1920,+0,1920,1080,+1,+2]", "slideDisplay", "1920:0:B"},
      {"no such key", "session=s&view=slides", "slideDisplay", std::nullopt},
      {"empty query", "", "slideDisplay", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_browser_display(address_with_query(c.query), c.key, displays), c.expected);
  }
  // A URL with no query at all behaves like one without the key.
  auto no_query = url::Url::parse("https://vorla.test/projects/p/present");
  ASSERT_TRUE(no_query);
  EXPECT_EQ(match_browser_display(*no_query, "slideDisplay", displays), std::nullopt);
}

// The order puts negative NaN below negative infinity, -0 below +0 and positive NaN above
// infinity. Checking every ordered pair, including i == j, proves the relation is strict and
// consistent across the whole list.
TEST(TotalOrder, OrdersEveryDouble) {
  // copysign gives a NaN with the sign bit set, which the order places first.
  const double negative_nan = std::copysign(kNaN, -1.0);
  // Ascending; each value is strictly less than every later one.
  const std::vector<double> ascending = {negative_nan, -kInf, -1e308, -1.0, -5e-324, -0.0,
                                         0.0,          5e-324, 1.0,    1e308, kInf,   kNaN};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(std::to_string(i) + " vs " + std::to_string(j));
      EXPECT_EQ(total_order_less(ascending[i], ascending[j]), i < j);
    }
  }
}

// Keys are compared with total_order_less, x first and then y, and ties keep their input order. A
// scale of -1 turns 0 into -0, so minus-zero sorts before plus-zero. A scale of 0 gives 5/0 = +inf
// and 0/0 = NaN, which places that display last. plus-zero and plus-zero-2 both give (+0, +0) and
// stay in input order. right-high and right-low tie on x = 1920, and y (100 before 900) decides.
TEST(SortByLogicalOrigin, StableInTotalOrder) {
  // Keys (left / scale, top / scale) in brackets.
  const std::vector<DisplayInfo> displays = {
      display("plus-zero", 0, 0, 1, 1, 1.0),          // (+0, +0)
      display("minus-zero", 0, 0, 1, 1, -1.0),        // (-0, -0)
      display("far-right", 7680, 0, 1, 1, 2.0),       // (3840, 0)
      display("right-low", 1920, 900, 1, 1, 1.0),     // (1920, 900)
      display("right-high", 3840, 200, 1, 1, 2.0),    // (1920, 100)
      display("plus-zero-2", 0, 0, 1, 1, 2.0),        // (+0, +0), ties with plus-zero
      display("infinite", 5, 0, 1, 1, 0.0),           // (+inf, NaN)
      display("left", -1920, 0, 1, 1, 1.0),           // (-1920, 0)
  };
  // Only pointers are sorted, which lets the final check confirm the displays vector itself is
  // untouched.
  std::vector<const DisplayInfo*> references;
  for (const auto& d : displays) references.push_back(&d);
  sort_displays_by_logical_origin(references);
  std::vector<std::string> order;
  for (const auto* d : references) order.push_back(d->id);
  EXPECT_EQ(order, (std::vector<std::string>{"left", "minus-zero", "plus-zero", "plus-zero-2", "right-high",
                                             "right-low", "far-right", "infinite"}));
  // Only references moved.
  EXPECT_EQ(displays[0].id, "plus-zero");
}

}  // namespace
}  // namespace vorla_presenter
