// The taxonomy commands through the real command table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "classify/cache.hpp"
#include "commands/dispatcher.hpp"
#include "lib/fsx.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"
#include "taxonomy/taxonomy.hpp"

using testing_support::invoke;
using testing_support::TempHome;

namespace {

const char* kTax = ".veskshots/taxonomy.json";
const char* kCache = ".veskshots/classifications.json";

// A failed expectation doesn't end the test, so after an error the caller still gets a value: the
// error text as JSON.
json ok(const std::string& name, json args = json::object()) {
  auto a = invoke(name, std::move(args));
  EXPECT_TRUE(a.ok) << name << ": " << a.error();
  return a.value;
}

// The reverse of ok(): expects a refusal and returns its text, printing the unexpected answer
// otherwise.
std::string fails(const std::string& name, json args = json::object()) {
  auto a = invoke(name, std::move(args));
  EXPECT_FALSE(a.ok) << name << " answered " << jsonx::compact(a.value);
  return a.error();
}

// Looks the cluster up in the get_taxonomy listing, archived ones included, and gives JSON null
// when the id isn't there.
json cluster(const std::string& id) {
  for (const auto& c : ok("get_taxonomy"))
    if (c["id"] == id) return c;
  return nullptr;
}

// Reads the file itself, not a command's view of it. A missing file becomes JSON null, while
// damaged text makes json::parse throw.
json stored() { return json::parse(fsx::read_file(taxonomy::taxonomy_path()).value_or("null")); }

std::vector<std::string> enabled_ids() {
  std::vector<std::string> out;
  for (const auto& c : ok("get_taxonomy"))
    if (c["enabled"] == true) out.push_back(c["id"]);
  return out;
}

// The struct starts zeroed, so a failed stat gives time 0 instead of garbage.
timespec mtime(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

}  // namespace

TEST(TaxonomyCommands, FirstRunDefaults) {
  TempHome h;
  EXPECT_EQ(ok("init_default_taxonomy_if_fresh"), true);
  // Compared byte for byte: two-space indent, fixed key order and no newline at the end.
  EXPECT_EQ(h.read(kTax),
            "{\n  \"overrides\": {},\n  \"custom\": [],\n  \"disabled\": [\n    \"investing\",\n    \"portfolio\",\n"
            "    \"book\"\n  ]\n}");
  EXPECT_EQ(enabled_ids(), (std::vector<std::string>{"tool", "media", "watch", "reference", "inspiration", "noise"}));
  EXPECT_EQ(ok("init_default_taxonomy_if_fresh"), false);
  ok("enable_cluster", {{"id", "book"}});
  // The list no longer matches the defaults, yet book must not be archived again: what counts is
  // that the file exists, not what it holds.
  EXPECT_EQ(ok("init_default_taxonomy_if_fresh"), false);
  // Reset deletes the file rather than emptying it. All nine built-ins are then enabled, and the
  // home counts as fresh again, so the next init answers true.
  EXPECT_EQ(ok("reset_cluster_labels"), nullptr);
  EXPECT_FALSE(h.exists(kTax));
  EXPECT_EQ(enabled_ids().size(), 9u);
  EXPECT_EQ(ok("init_default_taxonomy_if_fresh"), true);
  // A folder in the file's place counts as existing.
  TempHome other;
  // The second TempHome has taken over HOME by now, so taxonomy_path() leads into its folder.
  std::filesystem::create_directories(taxonomy::taxonomy_path());
  EXPECT_EQ(ok("init_default_taxonomy_if_fresh"), false);
}

TEST(TaxonomyCommands, AddCluster) {
  TempHome h;
  struct Case {
    json args;
    const char* label;
    const char* emoji;
    const char* color;
    const char* hint;
    const char* drawer;
  };
  // Labels are trimmed, and characters such as / and : are lost only from the drawer file name. A
  // color must match exactly: "BG-SKY" and " bg-sky" both end up as bg-pebble. A blank emoji
  // becomes 🗂, but " 🎮 " keeps its spaces.
  const std::vector<Case> cases = {
      {{{"label", "  旅行  "}}, "旅行", "🗂", "bg-pebble", "", "Custom/旅行.md"},
      {{{"label", "美食"}, {"emoji", "🍜"}, {"color", "bg-sky"}, {"hint", "  餐厅和菜  "}}, "美食", "🍜", "bg-sky",
       "餐厅和菜", "Custom/美食.md"},
      {{{"label", "a/b:c"}, {"emoji", "   "}, {"color", "BG-SKY"}, {"hint", "   "}}, "a/b:c", "🗂", "bg-pebble", "",
       "Custom/abc.md"},
      {{{"label", "d"}, {"emoji", " 🎮 "}, {"color", " bg-sky"}, {"hint", nullptr}}, "d", " 🎮 ", "bg-pebble", "",
       "Custom/d.md"},
  };
  for (const auto& c : cases) {
    json id = ok("add_cluster", c.args);
    // Stops here if no id came back, because turning any other JSON type into a string for
    // cluster() would throw.
    ASSERT_TRUE(id.is_string());
    json info = cluster(id);
    EXPECT_EQ(info["label"], c.label);
    EXPECT_EQ(info["emoji"], c.emoji);
    EXPECT_EQ(info["color"], c.color);
    EXPECT_EQ(info["hint"], c.hint);
    EXPECT_EQ(info["drawer_file"], c.drawer);
    EXPECT_EQ(info["builtin"], false);
    EXPECT_EQ(info["enabled"], true);
    EXPECT_EQ(taxonomy::drawer_rel(id.get<std::string>()).value_or(""), c.drawer);
  }
  EXPECT_EQ(stored()["custom"].size(), 4u);
  // U+3000 is the ideographic space. Trimming covers it too, so nothing is left of this label.
  EXPECT_EQ(fails("add_cluster", {{"label", " \u3000 "}}), "名字不能为空");
  EXPECT_EQ(fails("add_cluster", {{"label", "旅行"}}), "已经有一个叫「旅行」的分类了");
  // The clash is found after trimming, and a built-in's label blocks a new cluster just as a
  // custom one's does.
  EXPECT_EQ(fails("add_cluster", {{"label", " 想看想听 "}}), "已经有一个叫「想看想听」的分类了");
  EXPECT_TRUE(fails("add_cluster", json::object()).starts_with("invalid args `label`"));
  EXPECT_TRUE(fails("add_cluster", {{"label", 3}}).starts_with("invalid args `label`"));
}

TEST(TaxonomyCommands, AddRestoresAnArchivedClusterByItsLabel) {
  TempHome h;
  ok("init_default_taxonomy_if_fresh");
  // The label belongs to archived investing, so that cluster is restored and its own id returned
  // instead of a new custom one. The emoji passed in is ignored: 💹 is given, 📈 stays. The other
  // two archived ids keep their order.
  EXPECT_EQ(ok("add_cluster", {{"label", "投研关注"}, {"emoji", "💹"}}), "investing");
  EXPECT_EQ(stored()["disabled"], json({"portfolio", "book"}));
  EXPECT_EQ(cluster("investing")["emoji"], "📈");
  // Only current labels count: the old table label of a renamed built-in is free.
  ok("set_cluster_label", {{"id", "media"}, {"label", "影音"}});
  json id = ok("add_cluster", {{"label", "想看想听"}});
  EXPECT_TRUE(id.get<std::string>().starts_with("custom-"));
}

TEST(TaxonomyCommands, TwelveCustomClustersAtMost) {
  TempHome h;
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(ok("add_cluster", {{"label", "c" + std::to_string(i)}}));
  // Archiving frees no place: eleven custom clusters are enabled now, but twelve are still stored,
  // so c12 is refused.
  EXPECT_EQ(ok("disable_cluster", {{"id", ids[0]}}), 0);
  EXPECT_EQ(fails("add_cluster", {{"label", "c12"}}), "自定义分类最多 12 个");
  // Works at the limit because it restores the archived c0 under its old id and adds no entry.
  EXPECT_EQ(ok("add_cluster", {{"label", "c0"}}), ids[0]);
  EXPECT_EQ(cluster(ids[0])["enabled"], true);
}

TEST(TaxonomyCommands, SetClusterLabel) {
  TempHome h;
  // Built-ins: the label is restated by every call.
  ok("set_cluster_label", {{"id", "tool"}, {"label", "工具箱"}});
  EXPECT_EQ(cluster("tool")["renamed"], true);
  // This call gives no label, so the earlier rename is dropped and the table label returns, while
  // the emoji is set.
  ok("set_cluster_label", {{"id", "tool"}, {"emoji", "🎮"}});
  EXPECT_EQ(cluster("tool")["label"], "想试的工具");
  EXPECT_EQ(cluster("tool")["emoji"], "🎮");
  EXPECT_EQ(cluster("tool")["renamed"], false);
  ok("set_cluster_label", {{"id", "tool"}, {"label", "工具箱"}, {"color", "red"}, {"hint", "ignored"}});
  ok("set_cluster_label", {{"id", "tool"}, {"label", "工具箱"}, {"emoji", "  "}});
  // What is left after both calls: the color survives a call that doesn't mention it, the blank
  // emoji leaves no key although 🎮 was set earlier, and the hint isn't stored for a built-in. Its
  // color isn't checked either, so "red" goes in.
  EXPECT_EQ(stored()["overrides"]["tool"], json({{"label", "工具箱"}, {"color", "red"}}));
  EXPECT_EQ(cluster("tool")["hint"], "想试一试 / 想深挖的 app·网页·书");

  ok("set_cluster_label", {{"id", "book"}, {"label", "书单"}, {"emoji", "📕"}});
  // Blank text and null both clear a field. With nothing left in it, the whole book entry goes,
  // rather than staying behind as an empty object.
  EXPECT_EQ(ok("set_cluster_label", {{"id", "book"}, {"label", " "}, {"emoji", ""}, {"color", nullptr}}), nullptr);
  EXPECT_FALSE(stored()["overrides"].contains("book"));

  // kitra is an older id for portfolio. The override has to be saved under portfolio, since the
  // reader gives entries stored under kitra no effect.
  ok("set_cluster_label", {{"id", "kitra"}, {"label", "作品集"}});
  EXPECT_EQ(stored()["overrides"]["portfolio"]["label"], "作品集");
  EXPECT_FALSE(stored()["overrides"].contains("kitra"));

  // Custom clusters: edited in place, nothing given leaves a field alone.
  std::string id = ok("add_cluster", {{"label", "旅行"}, {"color", "bg-mint"}, {"hint", "去过的地方"}});
  // Unlike a built-in, a custom cluster refuses an unknown color, and a blank label doesn't clear
  // the old one; the call still succeeds.
  EXPECT_EQ(ok("set_cluster_label", {{"id", id}, {"color", "red"}, {"label", "  "}}), nullptr);
  EXPECT_EQ(cluster(id)["color"], "bg-mint");
  EXPECT_EQ(cluster(id)["label"], "旅行");
  EXPECT_EQ(cluster(id)["hint"], "去过的地方");
  // An empty hint that is given does clear the field. The emoji is trimmed here, whereas
  // add_cluster keeps its spaces.
  ok("set_cluster_label", {{"id", id}, {"label", " 出行 "}, {"emoji", " ✈ "}, {"hint", ""}});
  EXPECT_EQ(cluster(id)["label"], "出行");
  EXPECT_EQ(cluster(id)["emoji"], "✈");
  EXPECT_EQ(cluster(id)["hint"], "");
  // The drawer file is fixed when the cluster is made, so a rename doesn't cut it off from what
  // was already written there.
  EXPECT_EQ(cluster(id)["drawer_file"], "Custom/旅行.md");

  // Ids are compared with their case: "Tool" is not "tool".
  EXPECT_EQ(fails("set_cluster_label", {{"id", "Tool"}, {"label", "x"}}), "未知分类:Tool");
}

TEST(TaxonomyCommands, ArchiveAndRestore) {
  TempHome h;
  // Three kinds of entry: "a" will be filed through processed.json, "b" is unfiled and carries a
  // user's note, and "c" holds the older id as its category.
  h.write(kCache, R"({"a":{"category":"portfolio"},"b":{"category":"portfolio","user_note":"留着"},"c":{"category":"kitra"}})");
  h.write(".veskshots/processed.json", R"({"a":{"action":"accept"}})");
  // Only "b" is released. "a" is filed, and "c" doesn't match because the id given is resolved to
  // portfolio while the cached text is compared as it stands. "b" loses its category but keeps the
  // note.
  EXPECT_EQ(ok("disable_cluster", {{"id", "kitra"}}), 1);
  EXPECT_EQ(stored()["disabled"], json({"portfolio"}));
  EXPECT_EQ(h.read(kCache), R"({"a":{"category":"portfolio"},"b":{"user_note":"留着"},"c":{"category":"kitra"}})");

  EXPECT_EQ(fails("disable_cluster", {{"id", "portfolio"}}), "这个分类已经删掉了:portfolio");
  // The message names the resolved id, not the one passed in.
  EXPECT_EQ(fails("disable_cluster", {{"id", "kitra"}}), "这个分类已经删掉了:portfolio");
  EXPECT_EQ(fails("disable_cluster", {{"id", "noise"}}), "「无关」不能删");
  EXPECT_EQ(fails("disable_cluster", {{"id", "nope"}}), "未知分类:nope");
  EXPECT_EQ(fails("enable_cluster", {{"id", "nope"}}), "未知分类:nope");

  EXPECT_EQ(ok("enable_cluster", {{"id", "kitra"}}), nullptr);
  EXPECT_EQ(stored()["disabled"], json::array());
  // Every occurrence goes.
  h.write(kTax, R"({"disabled":["book","tool","book"]})");
  ok("enable_cluster", {{"id", "book"}});
  EXPECT_EQ(stored()["disabled"], json({"tool"}));
}

TEST(TaxonomyCommands, ArchivingFiledScreenshotsRewritesNoCache) {
  TempHome h;
  // The spaces after the colons matter: a rewritten cache is compact, so the text check at the end
  // would also show a rewrite.
  h.write(kCache, R"({"a": {"category": "book"}})");
  h.write(".veskshots/processed.json", R"({"a": {}})");
  const auto before = mtime(h.path() + "/" + kCache);
  EXPECT_EQ(ok("disable_cluster", {{"id", "book"}}), 0);
  const auto after = mtime(h.path() + "/" + kCache);
  EXPECT_EQ(before.tv_sec, after.tv_sec);
  EXPECT_EQ(before.tv_nsec, after.tv_nsec);
  EXPECT_EQ(h.read(kCache), R"({"a": {"category": "book"}})");
}

TEST(TaxonomyCommands, ReleaseFailureKeepsTheClusterArchived) {
  TempHome h;
  // The closing brace is missing, so releasing the screenshots fails. The archived state is saved
  // all the same, and the command reports the error with book already in the disabled list.
  h.write(kCache, R"({"a":{"category":"book"})");
  auto err = fails("disable_cluster", {{"id", "book"}});
  EXPECT_TRUE(err.starts_with(h.path() + "/.veskshots/classifications.json 解析失败:")) << err;
  EXPECT_EQ(stored()["disabled"], json({"book"}));
}

TEST(TaxonomyCommands, RemoveCluster) {
  TempHome h;
  std::string id = ok("add_cluster", {{"label", "旅行"}});
  ok("disable_cluster", {{"id", id}});
  // Written after the archiving, which would otherwise have released these entries before
  // remove_cluster could count them.
  h.write(kCache, "{\"a\":{\"category\":\"" + id + "\"},\"b\":{\"category\":\"" + id + "\"}}");
  // The answer is how many cache entries carry the id. They are counted, not released: both are
  // still in the cache below.
  EXPECT_EQ(ok("remove_cluster", {{"id", id}}), 2);
  EXPECT_EQ(stored()["custom"], json::array());
  EXPECT_EQ(stored()["disabled"], json({id}));  // left as it was
  EXPECT_EQ(classify::load_classify_cache().size(), 2u);
  EXPECT_FALSE(taxonomy::runtime_by_id(id));

  EXPECT_EQ(fails("remove_cluster", {{"id", "book"}}), "内置分类不能删除(它们各自连着桌面卡片与产品链)");
  // Removal doesn't resolve older ids, so kitra is reported as unknown and not as a built-in.
  EXPECT_EQ(fails("remove_cluster", {{"id", "kitra"}}), "没有这个分类:kitra");
  EXPECT_EQ(fails("remove_cluster", {{"id", id}}), "没有这个分类:" + id);
}

TEST(TaxonomyCommands, ResetWithoutFile) {
  TempHome h;
  // With nothing to reset the command still succeeds, and it must not create the file.
  EXPECT_EQ(ok("reset_cluster_labels"), nullptr);
  EXPECT_FALSE(h.exists(kTax));
}

TEST(TaxonomyCommands, UnchangedRecordIsNotRewritten) {
  TempHome h;
  // tool is enabled already and the next call gives no field to change, so neither has a reason to
  // write a file.
  ok("enable_cluster", {{"id", "tool"}});
  ok("set_cluster_label", {{"id", "tool"}});
  EXPECT_FALSE(h.exists(kTax));

  // This one-line layout differs from the writer's indented one, so a rewrite would show in the
  // text even if the times happened to agree.
  h.write(kTax, R"({"custom": [], "disabled": ["book"], "note": "hand-edited"})");
  const auto before = mtime(h.path() + "/" + kTax);
  ok("enable_cluster", {{"id", "tool"}});
  ok("set_cluster_label", {{"id", "media"}, {"emoji", " "}});
  const auto after = mtime(h.path() + "/" + kTax);
  EXPECT_EQ(before.tv_nsec, after.tv_nsec);
  EXPECT_EQ(h.read(kTax), R"({"custom": [], "disabled": ["book"], "note": "hand-edited"})");
}

// A file that breaks a reader rule (one custom cluster of the wrong type)
// stands for the user's clusters: the listing reports it and every edit is
// refused, leaving it as it is, where the built-in state plus one edit
// would have replaced it.
TEST(TaxonomyCommands, DamagedFileIsReportedAndLeftAsItIs) {
  TempHome h;
  const std::string damaged =
      R"({"overrides":{"tool":{"label":"工具箱"}},"custom":[{"id":"custom-1","label":"旅行","drawer_file":"Custom/旅行.md"},["not",{"an":"object"}]],"disabled":[]})";
  h.write(kTax, damaged);
  const std::string lead = taxonomy::taxonomy_path() + " 解析失败:";
  EXPECT_TRUE(fails("get_taxonomy", json::object()).starts_with(lead));
  EXPECT_EQ(taxonomy::runtime_by_id("tool")->label, "想试的工具");  // lookups fall back to the built-ins
  // The arguments fit the sound parts of the file: custom-1 is listed, and the other ids are built
  // in. The refusals therefore point to the damaged entry and not to a bad id.
  const std::pair<const char*, json> edits[] = {{"add_cluster", {{"label", "新簇"}}},
                                                {"set_cluster_label", {{"id", "media"}, {"label", "影音"}}},
                                                {"enable_cluster", {{"id", "tool"}}},
                                                {"disable_cluster", {{"id", "book"}}},
                                                {"remove_cluster", {{"id", "custom-1"}}}};
  for (const auto& [command, args] : edits) {
    // Edits must fail with the listing's message plus a closing note that nothing was overwritten.
    const std::string err = fails(command, args);
    EXPECT_TRUE(err.starts_with(lead) && err.ends_with("(未覆盖)")) << command << ": " << err;
  }
  EXPECT_EQ(h.read(kTax), damaged);
  for (const auto& e : std::filesystem::directory_iterator(h.data_dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with("taxonomy.json.")) << e.path();
}

TEST(TaxonomyCommands, UnreadableFileRefusesEdits) {
  TempHome h;
  // A folder at the file's path exists but can't be read as a file. That must not be taken for a
  // missing file, which would mean starting from the built-in state.
  std::filesystem::create_directories(taxonomy::taxonomy_path());
  auto err = fails("add_cluster", {{"label", "旅行"}});
  EXPECT_NE(err.find(taxonomy::taxonomy_path()), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_directory(taxonomy::taxonomy_path()));
}

TEST(TaxonomyCommands, ConcurrentEditsLoseNothing) {
  TempHome h;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> ids(12);
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([i, &ids] { ids[i] = ok("add_cluster", {{"label", "c" + std::to_string(i)}}); });
  // These edits change the same file as the twelve adds. If two of them started from the same
  // saved state, the later save would drop the other's change and a count below would fall short.
  for (const char* id : {"tool", "media", "watch", "book"})
    threads.emplace_back([id] { ok("disable_cluster", {{"id", id}}); });
  for (auto& t : threads) t.join();
  json s = stored();
  EXPECT_EQ(s["custom"].size(), 12u);
  EXPECT_EQ(s["disabled"].size(), 4u);
  // Every id handed back must belong to a stored cluster, not just the number of clusters be
  // right.
  for (const auto& id : ids) EXPECT_TRUE(cluster(id).is_object()) << id;
}
