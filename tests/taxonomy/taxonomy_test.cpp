// The built-in table, taxonomy.json and the lookups by cluster id.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "classify/cache.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "support/temp_home.hpp"
#include "taxonomy/taxonomy.hpp"

using namespace taxonomy;
using testing_support::TempHome;

namespace {

const char* kTax = ".veskshots/taxonomy.json";
const char* kCache = ".veskshots/classifications.json";
const char* kProcessed = ".veskshots/processed.json";

// Counts the bytes that start a UTF-8 character by skipping continuation bytes, which look like
// 10xxxxxx. The four bytes of 🎮 count as 1; a variation selector after it would make 2.
size_t code_points(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Keeps the order of the list, so the comparisons below check order as well as membership.
std::vector<std::string> ids(const std::vector<RuntimeCluster>& cs, bool only_enabled = false) {
  std::vector<std::string> out;
  for (const auto& c : cs)
    if (!only_enabled || c.enabled) out.push_back(c.id);
  return out;
}

// In table order, which the tests also use by position: book is at 7, noise at 8, and the first
// custom cluster follows at 9.
const std::vector<std::string> kNine = {"tool",        "media",     "watch", "reference", "investing",
                                        "inspiration", "portfolio", "book",  "noise"};

// Returns the keys in the order the object holds them, which is what the removal test checks.
std::vector<std::string> keys_of(const json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

}  // namespace

TEST(BuiltinTable, EmojiAndHeadings) {
  ASSERT_EQ(builtin_table().size(), 9u);
  for (const auto& row : builtin_table()) {
    EXPECT_EQ(code_points(row.emoji), 1u) << row.id;  // no variation selector
    // noise is the one row without a drawer file; its heading is empty too.
    EXPECT_EQ(row.drawer_file.has_value(), row.id != "noise") << row.id;
  }
  // Written as bytes because the variation selector (EF B8 8F) can't be seen in an editor.
  // Headings carry it although the emoji column must not, and tool's heading is one level deeper
  // than inspiration's.
  EXPECT_EQ(builtin_by_id("tool")->drawer_heading, "### \xF0\x9F\x97\xA8\xEF\xB8\x8F 画布对话补录");
  EXPECT_EQ(builtin_by_id("inspiration")->drawer_heading, "## \xF0\x9F\x97\xA8\xEF\xB8\x8F 画布对话补录");
  EXPECT_EQ(builtin_by_id("noise")->drawer_heading, "");
  EXPECT_EQ(builtin_by_id("media")->hint, "影视\xC2\xB7动漫\xC2\xB7音乐\xC2\xB7演出");
}

TEST(Taxonomy, NoFileMeansTheBuiltInTableAndLookupsWriteNothing) {
  TempHome h;
  auto cs = all_clusters();
  EXPECT_EQ(ids(cs, true), kNine);
  EXPECT_EQ(cs[0].label, "想试的工具");
  EXPECT_TRUE(runtime_by_id("book"));
  // Reading must leave no trace: neither the file nor even its folder may appear.
  EXPECT_FALSE(h.exists(kTax));
  EXPECT_FALSE(h.exists(".veskshots"));
}

TEST(Taxonomy, ReaderRules) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> enabled;   // expected enabled ids
    std::string tool_label;             // expected label and emoji of tool
    std::string tool_emoji;
    size_t custom = 0;
  };
  std::vector<std::string> no_book = kNine;
  // Position 7 is book, the id these cases archive.
  no_book.erase(no_book.begin() + 7);
  // Put in front of each broken file below. If the reader skipped only the bad part, tool would
  // show 工具箱 and 🎮; the built-in label and emoji prove that the whole file was set aside.
  const std::string relabel = R"("overrides":{"tool":{"label":"工具箱","emoji":"🎮"}})";
  // Repeated keys are judged by where they stand: inside overrides the later one wins, but at the
  // top level or within a custom cluster they spoil the file. Older ids such as kitra are accepted
  // there without any effect.
  const std::vector<Case> cases = {
      {"empty object", "{}", kNine, "想试的工具", "🧪"},
      {"only disabled", R"({"disabled":["book"]})", no_book, "想试的工具", "🧪"},
      {"unknown keys ignored", R"({"version":3,"disabled":["book"],"overrides":{"tool":{"label":"工具箱","x":1}}})",
       no_book, "工具箱", "🧪"},
      {"override with null label", R"({"overrides":{"tool":{"label":null,"emoji":"🎮"}}})", kNine, "想试的工具", "🎮"},
      {"repeated override key: later wins", R"({"overrides":{"tool":{"label":"A"},"tool":{"label":"B"}}})", kNine,
       "B", "🧪"},
      {"legacy ids in the stored lists do nothing", R"({"overrides":{"kitra":{"label":"X"}},"disabled":["knowledge"]})",
       kNine, "想试的工具", "🧪"},
      {"custom with defaults", R"({"custom":[{"id":"custom-00000001","label":"旅行","drawer_file":"Custom/旅行.md"}]})",
       [] { auto v = kNine; v.push_back("custom-00000001"); return v; }(), "想试的工具", "🧪", 1},
      // Any broken rule: the whole file counts as empty, renamings and archive state included.
      {"custom without drawer_file", "{" + relabel + R"(,"disabled":["book"],"custom":[{"id":"c","label":"l"}]})",
       kNine, "想试的工具", "🧪"},
      {"null where text belongs", "{" + relabel + R"(,"custom":[{"id":"c","label":null,"drawer_file":"d"}]})",
       kNine, "想试的工具", "🧪"},
      {"repeated top-level key", "{" + relabel + R"(,"custom":[],"custom":[]})", kNine, "想试的工具", "🧪"},
      {"repeated key in a custom cluster",
       "{" + relabel + R"(,"custom":[{"id":"c","label":"a","label":"b","drawer_file":"d"}]})", kNine, "想试的工具",
       "🧪"},
      {"trailing text", "{" + relabel + "} x", kNine, "想试的工具", "🧪"},
      {"wrong type", "{" + relabel + R"(,"disabled":"book"})", kNine, "想试的工具", "🧪"},
      {"not utf-8", "{" + relabel + R"(,"disabled":["\xff"]})", kNine, "想试的工具", "🧪"},
  };
  for (const auto& c : cases) {
    // A new home for each case, so no file is carried over from the case before.
    TempHome h;
    h.write(kTax, c.file);
    auto cs = all_clusters();
    EXPECT_EQ(ids(cs, true), c.enabled) << c.name;
    EXPECT_EQ(cs[0].label, c.tool_label) << c.name;
    EXPECT_EQ(cs[0].emoji, c.tool_emoji) << c.name;
    // Archived clusters stay in the list with enabled false, so archiving book doesn't lower the
    // count.
    EXPECT_EQ(cs.size(), 9 + c.custom) << c.name;
    if (c.custom) {
      // The custom entry gave only id, label and drawer file; the other fields must come out as
      // these defaults.
      EXPECT_EQ(cs[9].emoji, "🗂");
      EXPECT_EQ(cs[9].color, "bg-pebble");
      EXPECT_EQ(cs[9].hint, "");
      EXPECT_EQ(cs[9].drawer_heading, "## 画布对话补录");
      EXPECT_FALSE(cs[9].builtin);
    }
  }
}

TEST(Taxonomy, LookupsForEveryKindOfId) {
  TempHome h;
  h.write(kTax, R"({"overrides":{"book":{"label":"书单"}},
    "custom":[{"id":"custom-0a1b2c3d","label":"旅行","emoji":"✈","color":"bg-sky","hint":"","drawer_file":"Custom/旅行.md"}],
    "disabled":["investing"]})");
  auto cfg = config::cfg();
  // drawer_of joins the saved vault folder with the relative drawer path, so the folder has to be
  // known before the lookups.
  cfg.vault_dir = h.path() + "/Vault";
  ASSERT_TRUE(config::save_cfg(cfg));
  const std::string vault = h.path() + "/Vault/";

  struct Case {
    const char* id;
    const char* builtin_row;         // id of the row builtin_by_id answers, or nullptr
    const char* runtime;             // id of the cluster runtime_by_id answers, or nullptr
    const char* label;
    bool enabled;
    const char* drawer;              // drawer_rel, or nullptr
    const char* heading;
  };
  // Older ids lead to the current row: knowledge to reference, kitra to portfolio, watchlist to
  // investing. Matching is otherwise exact, so "Book" and " book" find nothing. The archived
  // investing still resolves, with its drawer, and only its enabled flag differs.
  const std::vector<Case> cases = {
      {"book", "book", "book", "书单", true, "Books/_index.md", "## 画布对话补录"},
      {"tool", "tool", "tool", "想试的工具", true, "_待研究清单.md", "### 🗨️ 画布对话补录"},
      {"knowledge", "reference", "reference", "知识沉淀", true, "Knowledge/_对话补录-知识.md", "## 画布对话补录"},
      {"kitra", "portfolio", "portfolio", "我的作品", true, "Portfolio/_index.md", "## 画布对话补录"},
      {"watchlist", "investing", "investing", "投研关注", false, "Knowledge/_对话补录-投研.md", "## 画布对话补录"},
      {"investing", "investing", "investing", "投研关注", false, "Knowledge/_对话补录-投研.md", "## 画布对话补录"},
      {"noise", "noise", "noise", "无关", true, nullptr, nullptr},
      {"custom-0a1b2c3d", nullptr, "custom-0a1b2c3d", "旅行", true, "Custom/旅行.md", "## 画布对话补录"},
      {"Book", nullptr, nullptr, nullptr, false, nullptr, nullptr},
      {" book", nullptr, nullptr, nullptr, false, nullptr, nullptr},
      {"custom-ffffffff", nullptr, nullptr, nullptr, false, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const BuiltinCluster* row = builtin_by_id(c.id);
    // No row is compared as "", because building a std::string from a null pointer isn't allowed.
    EXPECT_EQ(row ? std::string(row->id) : "", c.builtin_row ? c.builtin_row : "") << c.id;
    auto rc = runtime_by_id(c.id);
    // Must stop the test: a cluster found where none is expected would have its fields compared
    // with the null pointers of the case.
    ASSERT_EQ(rc.has_value(), c.runtime != nullptr) << c.id;
    if (rc) {
      EXPECT_EQ(rc->id, c.runtime) << c.id;
      EXPECT_EQ(rc->label, c.label) << c.id;
      EXPECT_EQ(rc->enabled, c.enabled) << c.id;
      EXPECT_EQ(rc->builtin, c.builtin_row != nullptr) << c.id;
    }
    auto rel = drawer_rel(c.id);
    // The marker keeps "no drawer" apart from a drawer whose path is empty.
    EXPECT_EQ(rel.value_or("<none>"), c.drawer ? c.drawer : "<none>") << c.id;
    auto of = drawer_of(c.id);
    ASSERT_EQ(of.has_value(), c.drawer != nullptr) << c.id;
    if (of) {
      // vault ends in a slash, so for book this is the home folder plus /Vault/Books/_index.md.
      EXPECT_EQ(of->first, vault + c.drawer) << c.id;
      EXPECT_EQ(of->second, c.heading) << c.id;
    }
  }
  // The table label stays the row's, whatever the override says.
  EXPECT_EQ(builtin_by_id("book")->label, "想读的书");
}

TEST(Taxonomy, ClusterInfoFlags) {
  TempHome h;
  h.write(kTax, R"({"overrides":{"tool":{"emoji":"🎮"},"book":{"label":"书单"}},
    "custom":[{"id":"custom-0a1b2c3d","label":"旅行","drawer_file":"Custom/旅行.md"}],"disabled":["custom-0a1b2c3d"]})");
  auto infos = cluster_infos(load_overrides());
  // Nine built-ins and one custom cluster; the archived one is listed too.
  ASSERT_EQ(infos.size(), 10u);
  // tool has an override, but only for the emoji. renamed looks at the label alone and stays
  // false.
  EXPECT_EQ(jsonx::compact(infos[0].to_json()),
            R"({"id":"tool","label":"想试的工具","emoji":"🎮","color":"bg-sky","hint":"想试一试 / 想深挖的 app·网页·书",)"
            R"("drawer_file":"_待研究清单.md","default_label":"想试的工具","renamed":false,"builtin":true,"enabled":true,)"
            R"("deletable":true})");
  EXPECT_EQ(infos[7].label, "书单");
  EXPECT_EQ(infos[7].default_label, "想读的书");
  EXPECT_TRUE(infos[7].renamed);
  // A cluster without a drawer keeps the key with a null value instead of leaving it out.
  EXPECT_EQ(infos[8].to_json()["drawer_file"], nullptr);
  EXPECT_FALSE(infos[8].deletable);
  // A custom cluster's default label is its own current label, so it never counts as renamed.
  // Being archived doesn't make it undeletable.
  EXPECT_EQ(jsonx::compact(infos[9].to_json()),
            R"({"id":"custom-0a1b2c3d","label":"旅行","emoji":"🗂","color":"bg-pebble","hint":"",)"
            R"("drawer_file":"Custom/旅行.md","default_label":"旅行","renamed":false,"builtin":false,"enabled":false,)"
            R"("deletable":true})");
}

TEST(Taxonomy, WriterBytes) {
  TempHome h;
  TaxonomyOverrides o;
  // Only label and color are set, and the text below has no emoji key for book: unset fields are
  // left out, not written as null.
  o.overrides["book"].label = "书单";
  o.overrides["book"].color = "bg-sky";
  o.custom.push_back({"custom-0a1b2c3d", "旅行", "🗂", "bg-pebble", "", "Custom/旅行.md"});
  o.disabled = {"tool"};
  ASSERT_TRUE(save_overrides(o));
  EXPECT_EQ(h.read(kTax), R"({
  "overrides": {
    "book": {
      "label": "书单",
      "color": "bg-sky"
    }
  },
  "custom": [
    {
      "id": "custom-0a1b2c3d",
      "label": "旅行",
      "emoji": "🗂",
      "color": "bg-pebble",
      "hint": "",
      "drawer_file": "Custom/旅行.md"
    }
  ],
  "disabled": [
    "tool"
  ]
})");
  // An empty record still writes all three keys, so saving it is not the same as deleting the
  // file.
  ASSERT_TRUE(save_overrides(TaxonomyOverrides{}));
  EXPECT_EQ(h.read(kTax), "{\n  \"overrides\": {},\n  \"custom\": [],\n  \"disabled\": []\n}");
  // Only the file itself is left: no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.data_dir()), {}), 1);
}

TEST(Taxonomy, SaveReportsTheFolderError) {
  TempHome h;
  // A plain file takes the folder's name, so the folder can't be created and the save has to hand
  // back the system's error.
  h.write(".veskshots", "a file where the folder belongs");
  auto st = save_overrides(TaxonomyOverrides{});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("os error"), std::string::npos) << st.error();
}

TEST(Taxonomy, CustomIdsAndDrawerFiles) {
  const std::regex shape("custom-[0-9a-f]{8}");
  auto a = new_custom_id("旅行");
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  // The same label gives a new id each time, so an id can't be worked out from the label.
  EXPECT_NE(a, new_custom_id("旅行"));

  const std::vector<std::pair<std::string, std::string>> names = {
      {"  旅行  ", "Custom/旅行.md"},
      {"\u3000旅 行\u3000", "Custom/旅 行.md"},
      {"a/b:c", "Custom/abc.md"},
      {"???", "Custom/.md"},
      {"x\\y*z\"<>|w", "Custom/xyzw.md"},
      {"Café ☕", "Custom/Café ☕.md"},
  };
  for (const auto& [label, file] : names) EXPECT_EQ(custom_drawer_file(label), file) << label;
}

TEST(Taxonomy, CanDisable) {
  // The second argument holds the enabled ids. noise is refused even though it is among them;
  // book, in the last check, is refused because it is missing from them.
  EXPECT_EQ(can_disable("noise", {"noise"}).error(), "「无关」不能删");
  EXPECT_TRUE(can_disable("tool", {"tool"}));
  EXPECT_EQ(can_disable("book", {"tool"}).error(), "这个分类已经删掉了:book");
}

TEST(Taxonomy, CountInClassifyCacheIsLiteral) {
  TempHome h;
  EXPECT_EQ(count_in_classify_cache("portfolio"), 0u);
  // "a" and "c" make 2. "b" counts only for kitra, since ids aren't resolved here, "d" is not an
  // object, and the category of "e" is an array rather than text.
  h.write(kCache, R"({"a":{"category":"portfolio"},"b":{"category":"kitra"},"c":{"category":"portfolio"},)"
                  R"("d":"portfolio","e":{"category":["portfolio"]}})");
  EXPECT_EQ(count_in_classify_cache("portfolio"), 2u);
  EXPECT_EQ(count_in_classify_cache("kitra"), 1u);
  // A damaged cache counts as 0 here, whereas release_unfiled reports it as an error.
  h.write(kCache, R"({"a":{"category":"portfolio"})");
  EXPECT_EQ(count_in_classify_cache("portfolio"), 0u);
}

TEST(ReleaseUnfiled, NoCacheFile) {
  TempHome h;
  // No cache means nothing to release: a success with 0, and no file is made.
  EXPECT_EQ(release_unfiled("book").value(), 0u);
  EXPECT_FALSE(h.exists(kCache));
}

TEST(ReleaseUnfiled, RemovalOrder) {
  TempHome h;
  // A removed entry's place is taken by the last one. From a b c d e, removing "a" moves "e" to
  // the front (e b c d), then removing "c" moves "d" into its place (e b d). "d" has no category
  // and stays.
  h.write(kCache, R"({"a":{"category":"x"},"b":{"category":"y"},"c":{"category":"x"},"d":{},"e":{"category":"z"}})");
  EXPECT_EQ(release_unfiled("x").value(), 2u);
  EXPECT_EQ(keys_of(classify::load_classify_cache()), (std::vector<std::string>{"e", "b", "d"}));
  EXPECT_EQ(h.read(kCache), R"({"e":{"category":"z"},"b":{"category":"y"},"d":{}})");
}

TEST(ReleaseUnfiled, FiledScreenshotsStayAndTheUsersKeysSurvive) {
  TempHome h;
  h.write(kCache,
          R"({"filed":{"uuid":"filed","category":"book","caption":"c"},)"
          R"("noted":{"uuid":"noted","category":"book","caption":"c","entities":[],"fail_count":1,"user_note":"记得买",)"
          R"("noted_at":"2024-01-02","listened":true,"book_status":"want","added_at":"2024-01-01"},)"
          R"("legacy":{"category":"kitra"},"plain":{"uuid":"plain","category":"book"},"other":{"category":"tool"}})");
  // Having a record here is what makes an entry filed, so "filed" keeps its category although it
  // matches.
  h.write(kProcessed, R"({"filed":{"action":"accept"}})");
  // Counts both outcomes: "noted" is stripped down and "plain" is deleted. "legacy" doesn't match,
  // as kitra is neither book nor an older id for it.
  EXPECT_EQ(release_unfiled("book").value(), 2u);
  // "plain" had nothing but its classification and is gone; "noted" keeps
  // its place with only the user's keys.
  EXPECT_EQ(h.read(kCache),
            R"({"filed":{"uuid":"filed","category":"book","caption":"c"},)"
            R"("noted":{"user_note":"记得买","noted_at":"2024-01-02","listened":true,"book_status":"want","added_at":"2024-01-01"},)"
            R"("legacy":{"category":"kitra"},"other":{"category":"tool"}})");
  // h.write asks for no particular mode, so the private one is expected from the save.
  EXPECT_EQ(testing_support::file_mode(h.path() + "/" + kCache), 0600u);
}

TEST(ReleaseUnfiled, NothingToReleaseLeavesTheFileUntouched) {
  TempHome h;
  // "a" is filed and "b" is in another cluster, so nothing qualifies. The spaces would vanish in a
  // rewrite, which makes the text check useful beside the times.
  h.write(kCache, R"({"a": {"category": "book"}, "b": {"category": "tool"}})");
  h.write(kProcessed, R"({"a": {}})");
  struct stat before, after;
  ASSERT_EQ(::stat((h.path() + "/" + kCache).c_str(), &before), 0);
  EXPECT_EQ(release_unfiled("book").value(), 0u);
  ASSERT_EQ(::stat((h.path() + "/" + kCache).c_str(), &after), 0);
  EXPECT_EQ(h.read(kCache), R"({"a": {"category": "book"}, "b": {"category": "tool"}})");
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

TEST(ReleaseUnfiled, UnusableFilesAreErrorsAndChangeNothing) {
  struct Case {
    const char* name;
    const char* cache;
    const char* processed;  // nullptr: no file
    std::string expected_prefix;
  };
  // A cache that is valid JSON but not an object is reported like a damaged one. In the last case
  // the cache is sound, but without readable processed records it can't be known which entries are
  // filed, so none may be released.
  const std::vector<Case> cases = {
      {"damaged cache", R"({"a":{"category":"book"})", nullptr, "/.veskshots/classifications.json 解析失败:"},
      {"cache not an object", R"([{"category":"book"}])", nullptr, "/.veskshots/classifications.json 解析失败:"},
      {"damaged processed records", R"({"a":{"category":"book"}})", "{", "/.veskshots/processed.json 解析失败:"},
  };
  for (const auto& c : cases) {
    TempHome h;
    h.write(kCache, c.cache);
    if (c.processed) h.write(kProcessed, c.processed);
    auto r = release_unfiled("book");
    ASSERT_FALSE(r) << c.name;
    // The expected text starts with a slash and follows the home folder, which differs on each
    // run.
    EXPECT_TRUE(r.error().starts_with(h.path() + c.expected_prefix)) << c.name << ": " << r.error();
    // The cache must keep its exact bytes after each failure, even when the fault lies in the
    // other file.
    EXPECT_EQ(h.read(kCache), c.cache) << c.name;
  }
  TempHome h;
  // A folder in the cache's place fails on reading, before any parsing, and so has a message of
  // its own.
  std::filesystem::create_directories(h.path() + "/" + kCache);
  auto r = release_unfiled("book");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("读 " + h.path() + "/" + kCache + " 失败:")) << r.error();
}
