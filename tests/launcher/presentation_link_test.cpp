/*
 * Checks validate_presentation_link with table-driven cases. Each LinkCase pairs an input with
 * either one refusal text or the accepted address, where kNew marks the session identifier the
 * validator makes up. Inputs come as launch links carrying a percent-encoded address and optional
 * ticket, as plain addresses, or as addresses whose queries get rewritten. The cases fix the order
 * in which refusals are chosen, how address and session are normalised, and that an accepted
 * address validates to itself. Further tests exercise QueryMap, the id and format checks and the
 * query helpers directly.
 */
#include "launcher/presentation_link.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "launcher/uuid.hpp"
#include "url/encoding.hpp"

namespace vorla_presenter {
namespace {

// Refusal texts are compared exactly with the validator's error; is_refusal uses them to tell an
// expected refusal from an expected address.
constexpr std::string_view kUseLink = "Use a Vorla presentation link";
constexpr std::string_view kMissing = "Missing presentation link";
constexpr std::string_view kInvalid = "Invalid presentation link";
constexpr std::string_view kHttps = "Use an HTTPS Vorla server (HTTP is supported only on localhost)";
constexpr std::string_view kNotPresentation = "Use the link to a Vorla presentation";
constexpr std::string_view kProject = "Invalid project link";
constexpr std::string_view kFormat = "Unsupported presentation format";

// Stands in an expected address for a session identifier made up by the validation.
constexpr std::string_view kNew = "<new>";
// A fixed identifier used in some inputs; given in any accepted spelling, it must come back in
// this form, and a made-up session must differ from it.
constexpr std::string_view kGivenSession = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// One parameterised case; name also becomes the test name through kCaseName.
struct LinkCase {
  std::string name;
  std::string input;
  std::string expected;  // a refusal text, or the accepted address (with kNew for a made-up session)
  // nullopt requires that the accepted link carry no ticket at all, which is not the same as an
  // empty ticket.
  std::optional<std::string> ticket = std::nullopt;
};

// Lets gtest print a failing case as its name and input.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name << ": " << c.input; }

// An expected string counts as a refusal only when it equals one of the seven texts exactly; any
// other string is taken as an accepted address.
bool is_refusal(std::string_view expected) {
  for (const auto message : {kUseLink, kMissing, kInvalid, kHttps, kNotPresentation, kProject, kFormat}) {
    if (expected == message) {
      return true;
    }
  }
  return false;
}

class ValidatePresentationLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ValidatePresentationLinkTest, AcceptsOrRefuses) {
  const LinkCase& c = GetParam();
  const auto link = validate_presentation_link(c.input);
  if (is_refusal(c.expected)) {
    // On an unexpected success the failure message shows the address that got through.
    ASSERT_FALSE(link.has_value()) << link->url.href();
    EXPECT_EQ(link.error(), c.expected);
    return;
  }
  ASSERT_TRUE(link.has_value()) << link.error();
  std::string expected = c.expected;
  // When the expectation holds kNew, the session the validator chose is checked first and then
  // written into the expected text, so the whole address can be compared exactly.
  if (const auto at = expected.find(kNew); at != std::string::npos) {
    const auto session = find_session_pair(link->url);
    ASSERT_TRUE(session.has_value()) << link->url.href();
    const auto uuid = Uuid::parse(session->second);
    ASSERT_TRUE(uuid.has_value()) << session->second;
    // The session must already be in the form Uuid::hyphenated writes.
    EXPECT_EQ(uuid->hyphenated(), session->second);
    // The high four bits of byte 6 hold the UUID version, and 4 marks a randomly generated one.
    EXPECT_EQ(uuid->bytes()[6] >> 4, 4) << "a new identifier is a random (version 4) UUID";
    EXPECT_NE(session->second, kGivenSession);
    expected.replace(at, kNew.size(), session->second);
  }
  EXPECT_EQ(link->url.href(), expected);
  EXPECT_EQ(link->ticket, c.ticket);
}

// Test names may contain only letters, digits and underscores, so every other byte becomes '_',
// e.g. "no query" gives no_query.
const auto kCaseName = [](const ::testing::TestParamInfo<LinkCase>& info) {
  std::string name;
  for (const char ch : info.param.name) {
    name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  }
  return name;
};

// Addresses in launch links are percent-encoded as the service writes them.
const std::string kEncodedAbc = "https%3A%2F%2Fvorla.example%2Fprojects%2Fabc%2Fpresent";
const std::string kAbc = "https://vorla.example/projects/abc/present";
// The validator appends any missing session, native and format keys in that order after the
// address's existing keys.
const std::string kAbcNormal = kAbc + "?session=<new>&native=desktop&format=svg";

// Launch links: the scheme is matched in any case, and only the exact lower-case host "open" is
// accepted. The url key is matched case-sensitively. The last url and the last ticket win, and a
// key without '=' counts as empty. The ticket is percent-decoded and otherwise passed on
// unchanged. The launch link's own path, port, user, fragment and other keys are ignored. Any
// other host, or no host, is treated as a plain address and falls to the HTTPS refusal, and a
// launch link nested in url is not unwrapped.
INSTANTIATE_TEST_SUITE_P(
    LaunchLinks, ValidatePresentationLinkTest,
    ::testing::Values(
        LinkCase{"encoded address and ticket", "vorla-present://open?url=" + kEncodedAbc + "&ticket=t0k%2Ben+1",
                 kAbcNormal, "t0k+en 1"},
        LinkCase{"without ticket", "vorla-present://open?url=" + kEncodedAbc, kAbcNormal},
        LinkCase{"no query", "vorla-present://open", std::string(kMissing)},
        LinkCase{"empty query", "vorla-present://open?", std::string(kMissing)},
        LinkCase{"only a ticket", "vorla-present://open?ticket=abc", std::string(kMissing)},
        LinkCase{"key in another case", "vorla-present://open?URL=" + kEncodedAbc, std::string(kMissing)},
        LinkCase{"empty url", "vorla-present://open?url=&ticket=abc", std::string(kInvalid)},
        LinkCase{"url without =", "vorla-present://open?url", std::string(kInvalid)},
        LinkCase{"relative url", "vorla-present://open?url=%2Fprojects%2Fabc%2Fpresent", std::string(kInvalid)},
        LinkCase{"last url wins",
                 "vorla-present://open?url=https://one.example/projects/one/present&ticket=a"
                 "&url=https://two.example/projects/two/present",
                 "https://two.example/projects/two/present?session=<new>&native=desktop&format=svg", "a"},
        LinkCase{"last ticket wins", "vorla-present://open?ticket=a&url=" + kEncodedAbc + "&ticket=b", kAbcNormal,
                 "b"},
        LinkCase{"empty ticket is present", "vorla-present://open?url=" + kEncodedAbc + "&ticket=", kAbcNormal, ""},
        LinkCase{"ticket without =", "vorla-present://open?ticket&url=" + kEncodedAbc, kAbcNormal, ""},
        LinkCase{"ticket passed on unchecked", "vorla-present://open?url=" + kEncodedAbc + "&ticket=" +
                     std::string(150, 'x'), kAbcNormal, std::string(150, 'x')},
        LinkCase{"scheme in capitals", "VORLA-PRESENT://open?url=" + kEncodedAbc + "&ticket=t", kAbcNormal, "t"},
        LinkCase{"own path, port, user, fragment and keys ignored",
                 "vorla-present://me@open:9/x/y?other=1&url=" + kEncodedAbc + "&ticket=t#frag", kAbcNormal, "t"},
        LinkCase{"the address keeps its own query",
                 "vorla-present://open?url=https%3A%2F%2Fvorla.example%2Fprojects%2Fabc%2Fpresent%3Fformat%3Dpdf"
                 "%26build%3D7&ticket=t",
                 "https://vorla.example/projects/abc/present?format=pdf&build=7&session=<new>&native=desktop", "t"},
        LinkCase{"host in capitals", "vorla-present://OPEN?url=" + kEncodedAbc, std::string(kHttps)},
        LinkCase{"another host", "vorla-present://start?url=" + kEncodedAbc, std::string(kHttps)},
        LinkCase{"no host", "vorla-present:open?url=" + kEncodedAbc, std::string(kHttps)},
        LinkCase{"launch link inside url",
                 "vorla-present://open?url=vorla-present%3A%2F%2Fopen%3Furl%3D" + kEncodedAbc, std::string(kHttps)}),
    kCaseName);

INSTANTIATE_TEST_SUITE_P(
    Addresses, ValidatePresentationLinkTest,
    ::testing::Values(
        LinkCase{"not a url", "not a link", std::string(kUseLink)},
        LinkCase{"empty", "", std::string(kUseLink)},
        LinkCase{"relative", "/projects/abc/present", std::string(kUseLink)},
        LinkCase{"surrounding blanks left to the parser", " https://vorla.example/projects/abc/present\n", kAbcNormal},
        LinkCase{"bad port", "https://vorla.example:99999/projects/abc/present", std::string(kUseLink)},
        LinkCase{"plain address", kAbc, kAbcNormal},
        LinkCase{"ticket in an address is just a key", kAbc + "?ticket=abc",
                 kAbc + "?ticket=abc&session=<new>&native=desktop&format=svg"},
        LinkCase{"upper-case https", "HTTPS://VORLA.EXAMPLE/projects/abc/present", kAbcNormal},
        LinkCase{"https with a port", "https://vorla.example:8443/projects/abc/present",
                 "https://vorla.example:8443/projects/abc/present?session=<new>&native=desktop&format=svg"},
        LinkCase{"http on localhost with a port", "http://localhost:3000/projects/abc/present",
                 "http://localhost:3000/projects/abc/present?session=<new>&native=desktop&format=svg"},
        LinkCase{"http on LOCALHOST", "http://LOCALHOST/projects/abc/present",
                 "http://localhost/projects/abc/present?session=<new>&native=desktop&format=svg"},
        LinkCase{"http on 127.0.0.1", "http://127.0.0.1/projects/abc/present",
                 "http://127.0.0.1/projects/abc/present?session=<new>&native=desktop&format=svg"},
        LinkCase{"http on 127.0.0.1 written in hex", "http://0x7f.0.0.1/projects/abc/present",
                 "http://127.0.0.1/projects/abc/present?session=<new>&native=desktop&format=svg"},
        LinkCase{"http on [::1]", "http://[0:0::1]:8080/projects/abc/present",
                 "http://[::1]:8080/projects/abc/present?session=<new>&native=desktop&format=svg"},
        LinkCase{"http on localhost.", "http://localhost./projects/abc/present", std::string(kHttps)},
        LinkCase{"http on 127.0.0.2", "http://127.0.0.2/projects/abc/present", std::string(kHttps)},
        LinkCase{"http on another host", "http://vorla.example/projects/abc/present", std::string(kHttps)},
        LinkCase{"ftp", "ftp://vorla.example/projects/abc/present", std::string(kHttps)},
        LinkCase{"file", "file:///projects/abc/present", std::string(kHttps)},
        LinkCase{"wss", "wss://vorla.example/projects/abc/present", std::string(kHttps)},
        LinkCase{"user name", "https://me@vorla.example/projects/abc/present", std::string(kHttps)},
        LinkCase{"password without user name", "https://:secret@vorla.example/projects/abc/present",
                 std::string(kHttps)},
        LinkCase{"empty user information", "https://:@vorla.example/projects/abc/present", kAbcNormal},
        LinkCase{"wrong scheme before wrong path", "ftp://vorla.example/elsewhere", std::string(kHttps)},
        LinkCase{"wrong path before wrong format", "https://vorla.example/elsewhere?format=gif",
                 std::string(kNotPresentation)},
        LinkCase{"wrong project before wrong format", "https://vorla.example/projects/a/present?format=gif",
                 std::string(kProject)},
        LinkCase{"two-character id", "https://vorla.example/projects/ab/present", std::string(kProject)},
        LinkCase{"empty id, 18 characters", "https://vorla.example/projects//present", std::string(kProject)},
        LinkCase{"17 characters", "https://vorla.example/projects/present", std::string(kNotPresentation)},
        LinkCase{"trailing slash", "https://vorla.example/projects/abc/present/", std::string(kNotPresentation)},
        LinkCase{"dot in id", "https://vorla.example/projects/a.b/present", std::string(kProject)},
        LinkCase{"slash in id", "https://vorla.example/projects/a/b/present", std::string(kProject)},
        LinkCase{"escape in id", "https://vorla.example/projects/ab%63/present", std::string(kProject)},
        LinkCase{"non-ASCII id", "https://vorla.example/projects/ab\xC3\xA9/present", std::string(kProject)},
        LinkCase{"capital P", "https://vorla.example/Projects/abc/present", std::string(kNotPresentation)},
        LinkCase{"root path", "https://vorla.example", std::string(kNotPresentation)},
        LinkCase{"dot segments resolved", "https://vorla.example/projects/x/../abc/./present", kAbcNormal},
        LinkCase{"long id of every kind", "https://vorla.example/projects/Az09-_" + std::string(200, 'q') + "/present",
                 "https://vorla.example/projects/Az09-_" + std::string(200, 'q') +
                     "/present?session=<new>&native=desktop&format=svg"}),
    kCaseName);

// The normalised form of kGivenSession with the fixed pairs, expected from each accepted spelling
// of that identifier.
const std::string kWithSession = kAbc + "?session=" + std::string(kGivenSession) + "&native=desktop&format=svg";

// A session that parses as a UUID in any accepted spelling is written back in hyphenated lower
// case. An empty, absent-value or unparsable session is replaced by a new one. When format is
// present, its last value must be exactly svg or pdf. view pairs are removed and native is forced
// to desktop. Each key keeps its first position with its last value. Values are re-encoded by the
// form serializer, empty pieces are skipped, and the fragment stays at the end.
INSTANTIATE_TEST_SUITE_P(
    Queries, ValidatePresentationLinkTest,
    ::testing::Values(
        LinkCase{"session hyphenated upper case", kAbc + "?session=67E55044-10B1-426F-9247-BB680E5FE0C8", kWithSession},
        LinkCase{"session of 32 digits", kAbc + "?session=67e5504410b1426f9247bb680e5fe0c8", kWithSession},
        LinkCase{"session in braces", kAbc + "?session={67e55044-10b1-426f-9247-bb680e5fe0c8}", kWithSession},
        LinkCase{"session in escaped braces", kAbc + "?session=%7B67e55044-10b1-426f-9247-bb680e5fe0c8%7D",
                 kWithSession},
        LinkCase{"session as urn", kAbc + "?session=urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", kWithSession},
        LinkCase{"session already normal", kWithSession, kWithSession},
        LinkCase{"session not a uuid", kAbc + "?session=abc", kAbcNormal},
        LinkCase{"session empty", kAbc + "?session=", kAbcNormal},
        LinkCase{"session without =", kAbc + "?session", kAbcNormal},
        LinkCase{"last session wins", kAbc + "?session=abc&session=67e55044-10b1-426f-9247-bb680e5fe0c8",
                 kWithSession},
        LinkCase{"format PDF", kAbc + "?format=PDF", std::string(kFormat)},
        LinkCase{"format empty", kAbc + "?format=", std::string(kFormat)},
        LinkCase{"format without =", kAbc + "?format", std::string(kFormat)},
        LinkCase{"format pdf stays", kAbc + "?format=pdf", kAbc + "?format=pdf&session=<new>&native=desktop"},
        LinkCase{"last format wins", kAbc + "?format=gif&format=svg", kAbc + "?format=svg&session=<new>&native=desktop"},
        LinkCase{"view dropped, native replaced, keys kept in first-appearance order",
                 kAbc + "?view=presenter&build&native=web&x=1&session=" + std::string(kGivenSession) +
                     "&x=2&view=&format=pdf",
                 kAbc + "?build=&native=desktop&x=2&session=" + std::string(kGivenSession) + "&format=pdf"},
        LinkCase{"values written again by the form serializer",
                 kAbc + "?note=a+b%20c~%21&slideDisplay=%7B%22left%22%3A0%7D&q=caf%C3%A9&e=%zz",
                 kAbc + "?note=a+b+c%7E%21&slideDisplay=%7B%22left%22%3A0%7D&q=caf%C3%A9&e=%25zz"
                        "&session=<new>&native=desktop&format=svg"},
        LinkCase{"empty pieces skipped", kAbc + "?&&a=1&&", kAbc + "?a=1&session=<new>&native=desktop&format=svg"},
        LinkCase{"fragment stays at the end", kAbc + "?format=pdf#slide-3/a?b",
                 kAbc + "?format=pdf&session=<new>&native=desktop#slide-3/a?b"},
        LinkCase{"fragment without query", kAbc + "#x", kAbcNormal + "#x"}),
    kCaseName);

// A launch link's address gains exactly session, native=desktop and format=svg, in that order,
// while the ticket stays outside the address.
TEST(ValidatePresentationLink, LaunchLinkHasExactlyTheThreeNormalPairs) {
  const auto link = validate_presentation_link("vorla-present://open?url=" + kEncodedAbc + "&ticket=abc");
  ASSERT_TRUE(link.has_value()) << link.error();
  const auto pairs = url::form_urlencoded_parse(link->url.query().value());
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].first, "session");
  EXPECT_EQ(pairs[1], (url::QueryPair{"native", "desktop"}));
  EXPECT_EQ(pairs[2], (url::QueryPair{"format", "svg"}));
  EXPECT_EQ(link->ticket, "abc");
}

// Two validations of the same address get different made-up sessions.
TEST(ValidatePresentationLink, MakesADifferentSessionEachTime) {
  const auto first = validate_presentation_link(kAbc);
  const auto second = validate_presentation_link(kAbc);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(find_session_pair(first->url)->second, find_session_pair(second->url)->second);
}

TEST(ValidatePresentationLink, AcceptedAddressValidatesToItself) {
  // The exchange validates the server's address once more; a normalised address is a fixed point.
  const auto once = validate_presentation_link(kAbc + "?view=x&build=3&format=pdf&slideDisplay=%7B%7D#f");
  ASSERT_TRUE(once.has_value()) << once.error();
  // Revalidation must leave the href unchanged: the session already parses, view is gone and the
  // fixed pairs are not appended again, while a plain address carries no ticket.
  const auto twice = validate_presentation_link(once->url.href());
  ASSERT_TRUE(twice.has_value()) << twice.error();
  EXPECT_EQ(twice->url.href(), once->url.href());
  EXPECT_EQ(twice->ticket, std::nullopt);
}

TEST(QueryMap, KeepsFirstPositionAndLastValueForManyPairs) {
  // Enough pairs that a search per pair would show; order and values must still be exact.
  std::string query;
  std::string expected;
  constexpr int kKeys = 20000;
  // Appends rather than `"k" + ...`: g++ 12 raises a false -Wrestrict alarm on those at -O3.
  for (int i = 0; i < kKeys; ++i) {
    // The first pass gives every key the value a and so fixes the order.
    query.append("k").append(std::to_string(i)).append("=a&");
  }
  // The second pass overwrites each value, so the expected text keeps first-pass order with
  // second-pass values, e.g. k0=b0&k1=b1.
  for (int i = 0; i < kKeys; ++i) {
    const std::string n = std::to_string(i);
    query.append("k").append(n).append("=b").append(n).append("&");
    if (i != 0) expected.append("&");
    expected.append("k").append(n).append("=b").append(n);
  }
  const QueryMap map = QueryMap::decode(query);
  // Repeated keys merge, leaving one pair per key.
  ASSERT_EQ(map.pairs().size(), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(map.serialize(), expected);
}

TEST(QueryMap, SetRemoveAndTheViewHelper) {
  // The repeated a keeps its first place with value 3, and a key without '=' serializes with an
  // empty value.
  QueryMap map = QueryMap::decode("a=1&view=slides&b&a=3");
  EXPECT_EQ(map.serialize(), "a=3&view=slides&b=");
  // remove_view_param returns the removed value, and nullopt once no view pair remains.
  EXPECT_EQ(remove_view_param(map), "slides");
  EXPECT_EQ(remove_view_param(map), std::nullopt);
  // set replaces an existing key in place, with the space serialized as '+', and appends a new key
  // such as c at the end.
  map.set("b", "x y");
  map.set("c", "");
  EXPECT_EQ(map.serialize(), "a=3&b=x+y&c=");
  // An absent query decodes to an empty map.
  EXPECT_TRUE(QueryMap::decode(std::nullopt).pairs().empty());
}

// Ids are checked byte by byte against ASCII letters, digits, '-' and '_', so "" passes while
// multibyte, escaped, whitespace and NUL bytes fail; formats match only lower-case svg and pdf
// exactly.
TEST(IdAndFormatTests, AreByteExact) {
  EXPECT_FALSE(has_non_id_char("AZaz09-_"));
  EXPECT_FALSE(has_non_id_char(""));
  const std::string others[] = {"a.b", "a b", "a/b", "a%20", "\xC3\xA9", "a\n", std::string("a\0", 2)};
  for (const std::string& id : others) {
    EXPECT_TRUE(has_non_id_char(id)) << id;
  }
  EXPECT_TRUE(is_supported_format("svg"));
  EXPECT_TRUE(is_supported_format("pdf"));
  for (const std::string_view value : {"SVG", "Pdf", "", " svg", "svg ", "png"}) {
    EXPECT_FALSE(is_supported_format(value)) << value;
  }
}

// Expected first values of build, format and session for one address; nullopt means the key is
// absent.
struct ParamCase {
  std::string address;
  std::optional<std::string> build;
  std::optional<std::string> format;
  std::optional<std::string> session;
};

// The helpers read only the query, match keys case-sensitively, and return the decoded value of
// the first matching pair, not the last; a key without '=' yields an empty string.
TEST(QueryHelpers, ReadTheFirstPairWithExactlyThatKey) {
  const ParamCase cases[] = {
      {"https://h.example/p", std::nullopt, std::nullopt, std::nullopt},
      {"https://h.example/p?", std::nullopt, std::nullopt, std::nullopt},
      {"https://h.example/p?build=1&build=2&format=pdf&format=svg&session=a&session=b", "1", "pdf", "a"},
      {"https://h.example/p?build&format&session", "", "", ""},
      {"https://h.example/p?build=&format=", "", "", std::nullopt},
      {"https://h.example/p?Build=1&builds=2&FORMAT=pdf&Session=x", std::nullopt, std::nullopt, std::nullopt},
      {"https://h.example/p?build=a+b%21&format=%73vg&session=%7Bx%7D", "a b!", "svg", "{x}"},
      {"https://h.example/p#build=1", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto address = url::Url::parse(c.address);
    ASSERT_TRUE(address.has_value()) << c.address;
    EXPECT_EQ(query_param_build(*address), c.build) << c.address;
    EXPECT_EQ(query_param_format(*address), c.format) << c.address;
    const auto session = find_session_pair(*address);
    EXPECT_EQ(session.has_value(), c.session.has_value()) << c.address;
    if (session && c.session) {
      EXPECT_EQ(session->first, "session");
      EXPECT_EQ(session->second, *c.session) << c.address;
    }
  }
}

}  // namespace
}  // namespace vorla_presenter
