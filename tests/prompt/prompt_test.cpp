// The classification system prompt and the compatibility addendum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/config.hpp"
#include "prompt/prompt.hpp"
#include "support/temp_home.hpp"

using config::Fingerprint;
using testing_support::TempHome;

namespace {

const char* kTax = ".veskshots/taxonomy.json";

// The goldens are the reviewed prompt texts; VESK_UPDATE_GOLDEN=1 rewrites
// them after a deliberate change.
void expect_golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(VESK_SOURCE_DIR) + "/tests/prompt/golden/" + name;
  if (std::getenv("VESK_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
  std::ifstream f(path, std::ios::binary);
  ASSERT_TRUE(f) << "missing golden " << path;
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(actual, ss.str()) << name;
}

void set_fingerprints(bool on, std::vector<Fingerprint> fps) {
  auto c = config::cfg();
  c.fingerprints_enabled = on;
  c.fingerprints = std::move(fps);
  ASSERT_TRUE(config::save_cfg(c));
}

const char* kCustom = R"({"custom":[
  {"id":"custom-0a1b2c3d","label":"旅行","hint":"  去过和想去的城市、酒店、路线  ","drawer_file":"Custom/旅行.md"},
  {"id":"custom-11223344","label":"猫","hint":"   ","drawer_file":"Custom/猫.md"},
  {"id":"custom-99999999","label":"旧账","drawer_file":"Custom/旧账.md"}],
  "disabled":["custom-99999999"]})";

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The section between two markers, markers included.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  size_t a = text.find(from);
  size_t b = text.find(to, a + from.size());
  if (a == std::string::npos || b == std::string::npos) return "";
  return text.substr(a, b + to.size() - a);
}

}  // namespace

TEST(ClassifyPrompt, BaseTextAndFixedPieces) {
  const std::string base(prompt::base_text());
  EXPECT_EQ(base.size(), 6352u);
  EXPECT_EQ(count_of(base, "{{PORTFOLIO_EXAMPLES}}"), 1u);
  EXPECT_EQ(count_of(base, "{{CATEGORY_COUNT}}"), 1u);
  EXPECT_EQ(count_of(base, "{{CUSTOM_CLUSTERS}}"), 1u);
  EXPECT_NE(base.back(), '\n');

  TempHome h;
  const std::string plain = prompt::classify_system();
  // Placeholders out, the 147-byte default examples and "9" in, no custom block.
  EXPECT_EQ(plain.size(), 6352u - 22 + 147 - 18 + 1 - 19);

  h.write(kTax, kCustom);
  const std::string header = between(prompt::classify_system(), "\n  —— ", " ——\n");
  EXPECT_EQ(header.size(), 166u) << header;

  // A used fingerprint that contributes no name and no domain: the addendum
  // is its head and tail alone.
  set_fingerprints(true, {Fingerprint{"  ", {" ", ""}, {}}});
  const std::string add = prompt::classify_addendum_compat();
  EXPECT_EQ(add.size(), 264u + 218u);
  EXPECT_EQ(count_of(add, "\n- "), 0u);
  EXPECT_NE(prompt::classify_system().find("                例:、\n"), std::string::npos);
}

TEST(ClassifyPrompt, Goldens) {
  {
    TempHome h;
    expect_golden("all_enabled.txt", prompt::classify_system());
    EXPECT_EQ(prompt::classify_addendum_compat(), "");
  }
  {
    TempHome h;
    h.write(kTax, "{\"disabled\":[\"investing\",\"portfolio\",\"book\"]}");
    expect_golden("first_run.txt", prompt::classify_system());
  }
  {
    TempHome h;
    h.write(kTax, kCustom);
    expect_golden("custom_clusters.txt", prompt::classify_system());
  }
  {
    TempHome h;
    h.write(kTax, R"({"custom":[{"id":"custom-0a1b2c3d","label":"旅行","drawer_file":"Custom/旅行.md"}],
                      "disabled":["media","noise"]})");
    set_fingerprints(true, {
                               Fingerprint{"Vesk", {" VeskOS ", "", "维斯克"}, {"vesk.app", " veskos.app"}},
                               Fingerprint{"  ", {}, {"kitra.dev"}},
                               Fingerprint{"小账本", {"  "}, {}},
                               Fingerprint{"", {}, {}},
                           });
    expect_golden("fingerprints.txt", prompt::classify_system());
    expect_golden("fingerprints_addendum.txt", prompt::classify_addendum_compat());
  }
}

TEST(ClassifyPrompt, CategoryCount) {
  struct Case {
    const char* name;
    const char* taxonomy;  // nullptr: no file
    const char* count_line;
  };
  const std::vector<Case> cases = {
      {"built-ins only", nullptr, "category 只能选这 9 个:"},
      {"first run", R"({"disabled":["investing","portfolio","book"]})", "category 只能选这 6 个:"},
      {"custom clusters", kCustom, "category 只能选这 11 个:"},
      {"archived custom does not count", R"({"custom":[{"id":"c","label":"x","drawer_file":"d"}],"disabled":["c","tool"]})",
       "category 只能选这 8 个:"},
  };
  for (const auto& c : cases) {
    TempHome h;
    if (c.taxonomy) h.write(kTax, c.taxonomy);
    EXPECT_NE(prompt::classify_system().find(std::string(c.count_line) + "\n"), std::string::npos) << c.name;
  }
}

TEST(ClassifyPrompt, FingerprintProducts) {
  struct Case {
    const char* name;
    bool on;
    std::vector<Fingerprint> fps;
    const char* examples_line;  // the first line of the portfolio examples
    const char* addendum;       // the lines between head and tail, or nullptr for no addendum
  };
  const std::vector<Case> cases = {
      {"switched off", false, {Fingerprint{"Vesk", {}, {"vesk.app"}}},
       "                例:自己做的 app / 网站 / 作品的界面截图、上线记录、\n", nullptr},
      {"none qualifies", true, {Fingerprint{" ", {}, {}}},
       "                例:自己做的 app / 网站 / 作品的界面截图、上线记录、\n", nullptr},
      {"blank name with a domain", true, {Fingerprint{"", {}, {"x.com"}}}, "                例:(域名 x.com)、\n",
       "- 域名/URL:x.com\n"},
      {"name with blank aliases", true, {Fingerprint{" Vesk ", {" ", ""}, {}}}, "                例:Vesk、\n",
       "- 产品名/标题:Vesk\n"},
      {"domains as stored", true, {Fingerprint{"A", {"B "}, {" a.io", "b.io"}}, Fingerprint{"C", {}, {"c.io"}}},
       "                例:A/B(域名  a.io / b.io)、C(域名 c.io)、\n", "- 域名/URL: a.io、b.io、c.io\n- 产品名/标题:A、B、C\n"},
  };
  for (const auto& c : cases) {
    TempHome h;
    set_fingerprints(c.on, c.fps);
    const std::string system = prompt::classify_system();
    EXPECT_NE(system.find(std::string("动机 = \"记录自己做的产品 / 作品 / 项目\"\n") + c.examples_line), std::string::npos)
        << c.name;
    const std::string add = prompt::classify_addendum_compat();
    if (!c.addendum) {
      EXPECT_EQ(add, "") << c.name;
      continue;
    }
    EXPECT_NE(add.find("不再考虑其他簇:\n" + std::string(c.addendum) + "这些名字"), std::string::npos)
        << c.name << "\n" << add;
  }
}

TEST(ClassifyPrompt, PlaceholdersInsideFingerprintsAreFilledToo) {
  TempHome h;
  set_fingerprints(true, {Fingerprint{"第{{CATEGORY_COUNT}}号", {}, {}}});
  EXPECT_NE(prompt::classify_system().find("例:第9号、\n"), std::string::npos);
}

TEST(ClassifyPrompt, DropClustersLineRules) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"block, continuation and blank line go", "a\n  x   — X\n    more\n\n  y   — Y\n", "a\n  y   — Y\n"},
      {"blank line kept after a kept line", "  y — Y\n\n  x — X\n\nz", "  y — Y\n\nz"},
      {"first-column line survives", "  x — X\n    more\n{{P}}\n  y — Y", "{{P}}\n  y — Y"},
      {"token not followed by the dash", "  x — X\n  - x → y\n", ""},
      {"same token after a kept line", "  y — Y\n  - x → y\n", "  y — Y\n  - x → y\n"},
      {"token must match exactly", "  xx — X\n  x_y — Z\n", "  xx — X\n  x_y — Z\n"},
      {"last line without newline", "  y — Y\n  x — X", "  y — Y\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(prompt::drop_clusters(c.text, {"x"}), c.expected) << c.name;
  EXPECT_EQ(prompt::drop_clusters("  x — X\n", {}), "  x — X\n");
}
