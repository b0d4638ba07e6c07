// Compares our href with Node's built-in URL on the conformance inputs plus inputs of our own.
// Skipped when no `node` is on the PATH.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

#include "test_data.hpp"
#include "url/url.hpp"

namespace vorla_presenter::url {
namespace {

// (input, base or null)
const char* const kExtraCases[][2] = {
    {"https://vorla.example/projects/abc/present?session=1&format=svg#top", nullptr},
    {"vorla-present://open?url=https%3A%2F%2Fvorla.example%2Fprojects%2Fabc%2Fpresent&ticket=t+1", nullptr},
    {"VORLA-PRESENT://OPEN/?url=x", nullptr},
    {"vorla-present:open?url=x", nullptr},
    {"/api/presenter/exchange", "https://vorla.example:8443/projects/abc/present?session=x#y"},
    {"HTTPS://VORLA.EXAMPLE:443/Projects/ABC/present", nullptr},
    {"http://localhost:3000/projects/abc/present", nullptr},
    {"http://localhost./", nullptr},
    {"http://127.1/", nullptr},
    {"http://0x7f.0.0.1/", nullptr},
    {"http://2130706433/", nullptr},
    {"http://[0:0:0:0:0:0:0:1]/", nullptr},
    {"http://[::ffff:1.2.3.4]/", nullptr},
    {"http://[1:0:0:2:0:0:0:3]/", nullptr},
    {"http://256.0.0.1/", nullptr},
    {"http://1.2.3.4.5/", nullptr},
    {"https://a.example:65536/", nullptr},
    {"https://a.example:0443/", nullptr},
    {"https://user:pa:ss@host/", nullptr},
    {"http://a@b@c/", nullptr},
    {"https://host/a/./b/../../c/%2e%2E/d?q=a b'c#f g`h", nullptr},
    {"non-spec:/a/../..//b", nullptr},
    {"non-spec://Host/%7e?'x'#y", nullptr},
    {"https://ex%61mple.com/", nullptr},
    {"https://Bücher.example/Bücher?ü=ü#ü", nullptr},
    {"https://xn--bcher-kva.example/", nullptr},
    {"https://faß.de/", nullptr},
    {"https://ΣΊΣΥΦΟΣ.gr/", nullptr},
    {"https://日本語.jp/", nullptr},
    {"https://a\xE2\x80\x8D" "b.example/", nullptr},
    {"https://\xD7\x90\xD7\x91.example/", nullptr},
    {"https://-leading.example/", nullptr},
    {"https://ab--cd.example/", nullptr},
    {"https://xn--a.example/", nullptr},
    {"https://" "\xEF\xBC\xA1" "b.example/", nullptr},
    {"file:///C:/a/../..", nullptr},
    {"file://localhost/etc/hosts", nullptr},
    {"..", "file:///C:/"},
    {"/x", "file://host/C:/y"},
    {"blob:https://a.example/0000", nullptr},
    {"../../x", "https://a.example/b/c/d"},
    {"//other.example/path", "https://a.example/b"},
    {"?q", "https://a.example/b?x#y"},
    {"#f", "https://a.example/b?x#y"},
    {"", "https://a.example/b?x#y"},
    {"#f", "mailto:someone@example.com"},
    {"x", "mailto:someone@example.com"},
    {"/x", nullptr},
    {"", nullptr},
    {"data:text/plain,a b ?c", nullptr},
    {"javascript:alert(1)", nullptr},
    {"ws://h/\\a\\b", nullptr},
    {"foo://h/\\a\\b", nullptr},
};

bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

TEST(UrlNodeAgreement, HrefMatchesNodeUrl) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";

  nlohmann::json cases = nlohmann::json::array();
  for (const auto& entry : test_data::load_test_data("urltestdata.json")) {
    if (entry.is_object()) cases.push_back({entry.at("input"), entry.at("base")});
  }
  for (const auto& [input, base] : kExtraCases) {
    cases.push_back({input, base == nullptr ? nlohmann::json(nullptr) : nlohmann::json(base)});
  }

  char dir_template[] = "/tmp/vp_url_node_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string cases_path = dir + "/cases.json";
  const std::string result_path = dir + "/result.json";
  std::ofstream(cases_path) << cases.dump();

  const std::string script =
      "const fs=require('fs');"
      "const cases=JSON.parse(fs.readFileSync(process.argv[1],'utf8'));"
      "const out=cases.map(([i,b])=>{try{return (b===null?new URL(i):new URL(i,b)).href}catch(e){return null}});"
      "fs.writeFileSync(process.argv[2],JSON.stringify(out));";
  const std::string command = "node -e \"" + script + "\" " + cases_path + " " + result_path;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto hrefs = nlohmann::json::parse(test_data::read_text(result_path));
  std::remove(cases_path.c_str());
  std::remove(result_path.c_str());
  rmdir(dir.c_str());

  ASSERT_EQ(hrefs.size(), cases.size());
  ASSERT_GT(cases.size(), 601u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string input = cases[i][0].get<std::string>();
    const auto& base = cases[i][1];
    const auto ours = base.is_null() ? Url::parse(input) : Url::parse(input, base.get<std::string>());
    const std::string theirs = hrefs[i].is_null() ? "(failure)" : hrefs[i].get<std::string>();
    EXPECT_EQ(ours ? ours->href() : "(failure)", theirs)
        << "input <" << input << "> base <" << (base.is_null() ? "null" : base.get<std::string>()) << ">";
  }
}

}  // namespace
}  // namespace vorla_presenter::url
