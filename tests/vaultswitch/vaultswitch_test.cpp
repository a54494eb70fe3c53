// Switching the vault ("new" and "relink") and probing a candidate folder,
// over a temporary home with hand-written index files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/json.hpp"
#include "lib/proc.hpp"
#include "library/probe.hpp"
#include "library/switch.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testing_support::file_mode;
using testing_support::invoke;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

// The tests use this path only as text: it names the old vault in the settings, the archive folder
// and the read-me, and no test creates it.
const char* const kOldVault = "/Users/me/Screenshots Vault";
const char* const kNewMessage = "已切到新知识库。旧库内容原地未动,VeskOS 不再写它;旧索引已归档,随时能切回。";

class VaultSwitch : public ::testing::Test {
 protected:
  TempHome home;
  TempDir dir;
  // Fixes the date that relinked records carry. At 23:30 UTC it is already the 3rd in zones an
  // hour or more ahead, so the expected "2024-03-02" is the UTC day.
  ScopedEnv now{"VESKOS_NOW", "2024-03-02T23:30:00Z"};

  void SetUp() override {
    config::AppConfig c = config::cfg();
    c.vault_dir = kOldVault;
    // The old vault has to be in the saved settings before a switch, because the archive folder
    // takes its name from it.
    ASSERT_TRUE(config::save_cfg(c));
  }
  void put(const std::string& rel, const std::string& text) const { home.write(".veskshots/" + rel, text); }
  std::string data(const std::string& rel) const { return home.read(".veskshots/" + rel); }
  // The last part is library_id(kOldVault), the value LibraryId pins below. A change to how ids
  // are built changes this path too.
  std::string archive() const { return home.data_dir() + "/libraries/Screenshots Vault-ef5ae1"; }
  // The vault setting as a fresh process would load it.
  std::string saved_vault() const {
    config::reset_for_tests();
    return config::cfg().vault_dir;
  }
  // The marker keeps a file that can't be read apart from one that is empty.
  static std::string read(const std::string& path) {
    auto r = fsx::read_file(path);
    return r ? *r : "<missing>";
  }
};

// The digest covers the path exactly as given: a trailing slash keeps the name "Screenshots Vault"
// but turns ef5ae1 into 29f4a2. A path without a usable last name, such as "/", falls back to
// "vault".
TEST(LibraryId, NameAndDigestOfThePathAsStored) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/me/Screenshots Vault", "Screenshots Vault-ef5ae1"},
      {"/Users/me/Screenshots Vault/", "Screenshots Vault-29f4a2"},
      {"/", "vault-8a5eda"},
  };
  for (const auto& [path, id] : cases) EXPECT_EQ(library::library_id(path), id) << path;
  // No name after "..": the digest still tells the paths apart.
  const std::string up = library::library_id("/a/..");
  EXPECT_EQ(up.rfind("vault-", 0), 0u) << up;
  // Six characters of "vault-" and six of digest.
  EXPECT_EQ(up.size(), 12u);
  // Bytes that are not UTF-8 become U+FFFD in the name.
  EXPECT_EQ(library::library_id("/x/a\xff").substr(0, 5), "a\xEF\xBF\xBD-");
}

TEST_F(VaultSwitch, NewArchivesTheIndexesEmptiesThemAndSavesTheSetting) {
  json cache = json::object();
  for (int i = 0; i < 10; ++i) cache["u" + std::to_string(i)] = {{"category", "knowledge"}};
  const std::string processed = R"({"u1":{"action":"accept","category":"knowledge","ts":"2024-01-01","note_ref":null}})";
  const std::string feedback = "{\"uuid\":\"u1\",\"to\":\"book\"}\n";
  put("classifications.json", cache.dump());
  put("processed.json", processed);
  put("feedback.jsonl", feedback);
  // The doubled slash at the end shows two treatments: the answer repeats the path as it was
  // passed, while the saved setting and the folders use it without the slashes.
  const std::string target = dir.path() + "/x/y//";

  auto r = library::switch_vault(target, "new");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->to_json(), json({{"mode", "new"},
                                {"new_vault", target},
                                {"archived_to", archive()},
                                {"relinked", 0},
                                {"message", kNewMessage}}));
  // Sorted keys would put "archived_to" first, so "mode" in front shows that the fields keep the
  // order they were written in.
  EXPECT_EQ(r->to_json().begin().key(), "mode");

  // The archive holds the old indexes byte for byte, private, with the read-me.
  EXPECT_EQ(json::parse(read(archive() + "/classifications.json")).size(), 10u);
  EXPECT_EQ(read(archive() + "/processed.json"), processed);
  EXPECT_EQ(read(archive() + "/feedback.jsonl"), feedback);
  for (const char* f : {"classifications.json", "processed.json", "feedback.jsonl"})
    EXPECT_EQ(file_mode(archive() + "/" + f), 0600u) << f;
  // The read-me must name both the old vault and the data folder, since going back by hand means
  // copying the files there and restoring that path in the settings.
  EXPECT_EQ(read(archive() + "/说明.txt"),
            std::string("这是切换到新知识库之前的索引备份。\n原知识库:") + kOldVault +
                "\n\n想切回旧库:把这里的 json 拷回 " + home.data_dir() +
                "/ 并在设置里把知识库路径改回去。\n");

  EXPECT_EQ(data("classifications.json"), "{}");
  EXPECT_EQ(data("processed.json"), "{}");
  // The feedback log is copied to the archive but not emptied; only the two JSON indexes start
  // afresh.
  EXPECT_EQ(data("feedback.jsonl"), feedback);
  for (const char* f : {"attachments", "Knowledge", "Inspiration", "Portfolio", "Books", ".plans", "Videos"})
    EXPECT_TRUE(fs::is_directory(dir.path() + "/x/y/" + f)) << f;
  EXPECT_EQ(saved_vault(), dir.path() + "/x/y");
}

TEST_F(VaultSwitch, NewWithoutIndexFilesCreatesEmptyOnesAndKeepsEarlierArchiveCopies) {
  fs::create_directories(archive());
  // Stands for a copy left by an earlier switch away from the same vault, which lands in the same
  // archive folder because the id depends on the path alone.
  std::ofstream(archive() + "/feedback.jsonl") << "earlier\n";
  auto r = library::switch_vault(dir.path() + "/v", "new");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(data("classifications.json"), "{}");
  EXPECT_EQ(data("processed.json"), "{}");
  // An index that doesn't exist is skipped and not archived as an empty file. For the same reason
  // the earlier feedback copy below keeps its contents.
  EXPECT_FALSE(fs::exists(archive() + "/classifications.json"));
  EXPECT_EQ(read(archive() + "/feedback.jsonl"), "earlier\n");
  EXPECT_TRUE(fs::exists(archive() + "/说明.txt"));
}

TEST_F(VaultSwitch, NewStopsBeforeAnyResetWhenAnIndexCannotBeArchived) {
  put("classifications.json", R"({"u1":{"category":"book"}})");
  put("processed.json", R"({"u1":{"action":"accept"}})");
  // A folder where the copy must go makes the archive write fail.
  fs::create_directories(archive() + "/processed.json/blocker");
  auto r = library::switch_vault(dir.path() + "/v", "new");
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix; the system's own reason follows it and isn't pinned.
  EXPECT_EQ(r.error().rfind("归档失败:" + archive() + "/processed.json: ", 0), 0u) << r.error();
  // Emptying may begin only when all copies are made. Here one copy fails, so both live indexes
  // and the setting keep their old values, including the index whose own copy was not blocked.
  EXPECT_EQ(data("classifications.json"), R"({"u1":{"category":"book"}})");
  EXPECT_EQ(data("processed.json"), R"({"u1":{"action":"accept"}})");
  EXPECT_EQ(saved_vault(), kOldVault);
}

TEST_F(VaultSwitch, RelinkBackFillsOnlyIdentifiersWithoutARecord) {
  const json b = {{"action", "delete_soft"}, {"category", "book"}, {"ts", "2023-12-01"}, {"note_ref", "x.md"}};
  // "z" comes before "b" on purpose: the check on key order below would fail if the rewrite sorted
  // the records.
  put("processed.json", json({{"z", {{"action", "accept"}}}, {"b", b}}).dump());
  const std::string att = dir.path() + "/old/attachments/";
  // The identifier is the file name without its extension. a.PNG and a.jpg share "a" and give one
  // record, b.heic already has one, notes.md is no image and ".png" has no name before the
  // extension. With the folder c.jpeg, that leaves "a" and "c", hence 2 relinked.
  for (const char* f : {"a.PNG", "a.jpg", "b.heic", "notes.md", ".png"}) dir.write(std::string("old/attachments/") + f, "i");
  // Only the name is looked at, so a folder with an image extension gets a record as well.
  fs::create_directories(att + "c.jpeg");

  auto r = library::switch_vault(dir.path() + "/old", "relink");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->to_json(), json({{"mode", "relink"},
                                {"new_vault", dir.path() + "/old"},
                                {"archived_to", nullptr},
                                {"relinked", 2},
                                {"message", "已重新链接。反扫补录了 2 条记录,原有记录一条没动。"}}));

  const std::string text = data("processed.json");
  const json out = json::parse(text);
  EXPECT_EQ(text, jsonx::pretty(out));
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.items()) keys.push_back(k);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0], "z");
  EXPECT_EQ(keys[1], "b");
  // Old records come first in their old order and the new ones follow. The order of "a" and "c"
  // depends on the directory listing, so they are compared as a set.
  EXPECT_EQ(std::set<std::string>(keys.begin() + 2, keys.end()), (std::set<std::string>{"a", "c"}));
  EXPECT_EQ(out["b"], b);
  const json added = {{"action", "accept"}, {"category", nullptr}, {"ts", "2024-03-02"}, {"note", "由「重新链接知识库」反扫补录"}};
  // Comparing the dumped text pins the order of the fields as well as their values.
  EXPECT_EQ(out["a"].dump(), added.dump());
  EXPECT_EQ(out["c"].dump(), added.dump());
  EXPECT_EQ(saved_vault(), dir.path() + "/old");
  // The classification cache is no business of a relink.
  EXPECT_FALSE(home.exists(".veskshots/classifications.json"));
}

TEST_F(VaultSwitch, RelinkWithNothingToAddStillWritesTheFile) {
  auto r = library::switch_vault(dir.path() + "/empty", "relink");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->relinked, 0u);
  // No index existed before, and the relink still leaves a valid empty object.
  EXPECT_EQ(data("processed.json"), "{}");

  put("processed.json", R"({"k":{"action":"accept"}})");
  ASSERT_TRUE(library::switch_vault(dir.path() + "/empty", "relink"));
  // The compact input comes back indented with the same content: the file is rewritten even when
  // no record is added.
  EXPECT_EQ(data("processed.json"), "{\n  \"k\": {\n    \"action\": \"accept\"\n  }\n}");
}

TEST_F(VaultSwitch, RelinkNeverReplacesRecordsItCannotRead) {
  // Valid JSON that isn't an object, JSON that breaks off, and bytes that aren't UTF-8. Treating
  // any of these as an empty index would overwrite what the user still has in the file.
  for (const char* bad : {"[1,2]", "{\"a\":", "\xff\xfe"}) {
    put("processed.json", bad);
    // An image without a record gives the relink something to add, so the file isn't left alone
    // merely for lack of work.
    dir.write("v/attachments/x.png", "i");
    auto r = library::switch_vault(dir.path() + "/v", "relink");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().rfind("processed.json 不是有效的 JSON 对象,未改动:", 0), 0u) << r.error();
    EXPECT_EQ(data("processed.json"), bad);
    EXPECT_EQ(saved_vault(), kOldVault);
  }
}

// The path is checked before the folder is made, and the folder is made before the mode is looked
// at. That is why the unknown mode "New", wrong only by its capital, leaves a folder behind. A
// path of spaces counts as empty, and "~" is not expanded.
TEST_F(VaultSwitch, RefusedArgumentsTellWhy) {
  dir.write("file", "x");
  struct Case {
    std::string path, mode, error;
    // Whether the path is a folder after the refused call.
    bool created;
  };
  const Case cases[] = {
      {"   ", "new", "路径为空", false},
      {"", "relink", "路径为空", false},
      {"rel/vault", "new", "知识库路径必须是绝对路径:rel/vault", false},
      {"~/vault", "new", "知识库路径必须是绝对路径:~/vault", false},
      {dir.path() + "/m", "New", "未知模式:New", true},
      {dir.path() + "/file/sub", "new", "建目录失败:File exists (os error 17)", false},
  };
  for (const auto& c : cases) {
    auto r = library::switch_vault(c.path, c.mode);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(fs::is_directory(c.path), c.created) << c.path;
    // No refusal gets as far as the archive or the indexes.
    EXPECT_FALSE(home.exists(".veskshots/libraries")) << c.path;
    EXPECT_FALSE(home.exists(".veskshots/processed.json")) << c.path;
    EXPECT_EQ(saved_vault(), kOldVault);
  }
}

TEST_F(VaultSwitch, AFailedSaveIsReportedAndLeavesTheIndexesAsTheyWere) {
  put("classifications.json", R"({"u":{}})");
  fs::remove(home.data_dir() + "/config.json");
  // Settings are saved by renaming a finished file into place, and a rename can't replace a
  // folder, least of all one with something in it. This makes the save fail after the archive step
  // has succeeded.
  fs::create_directories(home.data_dir() + "/config.json/blocker");
  auto r = library::switch_vault(dir.path() + "/v", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("rename → " + home.data_dir() + "/config.json: ", 0), 0u) << r.error();
  // The archive copy stays after the failure; it does no harm, since a later switch merges into
  // it.
  EXPECT_EQ(read(archive() + "/classifications.json"), R"({"u":{}})");
  EXPECT_EQ(data("classifications.json"), R"({"u":{}})");
  // This reads the setting held in memory, which must not show a vault that never reached the
  // disk. saved_vault() would try to load the folder now standing at config.json.
  EXPECT_EQ(config::cfg().vault_dir, kOldVault);
  // A switch note left here would make the next start carry out a switch that was reported as
  // failed.
  EXPECT_FALSE(home.exists(".veskshots/vault-switch.json"));
}

// Archived and live contents are merged. In the JSON files keys from both sides survive and the
// live value wins: "y" goes from 2 to 3, "x" stays and "z" is added. An empty live index therefore
// removes nothing. The log gains only lines it lacks, so "b" appears once.
TEST_F(VaultSwitch, ArchiveCopiesNeverHoldLessThanBefore) {
  fs::create_directories(archive());
  std::ofstream(archive() + "/classifications.json") << R"({"x":1,"y":2})";
  std::ofstream(archive() + "/processed.json") << R"({"p":{"action":"accept"}})";
  std::ofstream(archive() + "/feedback.jsonl") << "a\nb\n";
  put("classifications.json", R"({"y":3,"z":4})");
  put("processed.json", "{}");  // emptied by a switch that was cut short
  put("feedback.jsonl", "b\nc\n");
  ASSERT_TRUE(library::switch_vault(dir.path() + "/v", "new"));
  EXPECT_EQ(json::parse(read(archive() + "/classifications.json")), json::parse(R"({"x":1,"y":3,"z":4})"));
  EXPECT_EQ(json::parse(read(archive() + "/processed.json")), json::parse(R"({"p":{"action":"accept"}})"));
  EXPECT_EQ(read(archive() + "/feedback.jsonl"), "a\nb\nc\n");
}

TEST_F(VaultSwitch, ASwitchCutShortIsFinishedByTheNextStart) {
  // Killed after the archive was made and the switch noted, before the
  // setting was saved and the indexes emptied.
  const std::string cache = R"({"u1":{"category":"book"}})";
  put("classifications.json", cache);
  // This index has no copy in the archive yet, so finishing the switch must archive it before
  // emptying it; the check on the archived processed.json below depends on that.
  put("processed.json", R"({"u1":{"action":"accept"}})");
  fs::create_directories(archive());
  std::ofstream(archive() + "/classifications.json") << cache;
  const std::string target = dir.path() + "/v";
  // The note holds what the next start needs to go on: where the archive is and which vault to
  // save.
  put("vault-switch.json", json({{"archive", archive()}, {"vault_dir", target}}).dump());

  // The switch is finished as a program starts, so a separate process is run, with HOME pointing
  // at the temporary home so that it finds the same data folder.
  proc::Options o;
  o.env_set = {{"HOME", home.path()}};
  o.timeout = std::chrono::seconds(60);
  const auto r = proc::run({std::string(VESK_BUILD_DIR) + "/vesk-invoke", "get_app_config"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["vault_dir"], target) << "finished before the command ran";
  EXPECT_EQ(data("classifications.json"), "{}");
  EXPECT_EQ(data("processed.json"), "{}");
  EXPECT_EQ(read(archive() + "/classifications.json"), cache);
  EXPECT_EQ(json::parse(read(archive() + "/processed.json")), json::parse(R"({"u1":{"action":"accept"}})"));
  // With the note gone, later starts don't repeat the switch and empty indexes that have been
  // filled since.
  EXPECT_FALSE(home.exists(".veskshots/vault-switch.json"));
}

// The argument is named newPath on the wire, while the fields of the answer use underscores.
TEST_F(VaultSwitch, CommandsAnswerTheRecordsOnTheWire) {
  auto s = invoke("switch_vault", {{"newPath", dir.path() + "/w/"}, {"mode", "relink"}});
  ASSERT_TRUE(s.ok) << s.error();
  EXPECT_EQ(s.value["new_vault"], dir.path() + "/w/");
  EXPECT_EQ(saved_vault(), dir.path() + "/w");

  auto p = invoke("probe_vault", {{"path", dir.path() + "/w/"}});
  ASSERT_TRUE(p.ok) << p.error();
  // The dumped text also fixes the field order. has_veskos_data is false right after the relink:
  // unlike "new", it makes no Knowledge folder, which alone would count as data.
  EXPECT_EQ(p.value.dump(), json({{"path", dir.path() + "/w/"},
                                  {"exists", true},
                                  {"writable", true},
                                  {"has_veskos_data", false},
                                  {"attachment_count", 0},
                                  {"is_obsidian_vault", false}})
                                .dump());
  // A probe refuses a relative path with the same message as a switch.
  auto rel = invoke("probe_vault", {{"path", "w"}});
  EXPECT_FALSE(rel.ok);
  EXPECT_EQ(rel.error(), "知识库路径必须是绝对路径:w");
}

// ---- probing -----------------------------------------------------------

struct ProbeCase {
  const char* name;
  std::vector<std::string> files;  // relative; a trailing "/" makes a folder
  const char* probed;              // relative to the temporary folder
  bool exists, writable, has_data;
  uint64_t count;
  bool obsidian;
};

TEST(VaultProbe, AnswersForTheFolderKinds) {
  const ProbeCase cases[] = {
      {"empty folder", {"v/"}, "v", true, true, false, 0, false},
      {"attachments", {"v/attachments/a.PNG", "v/attachments/b.jpeg", "v/attachments/c.txt", "v/attachments/d.heic/",
                       "v/attachments/.jpg"},
       "v", true, true, true, 3, false},
      {"Knowledge only", {"v/Knowledge/"}, "v", true, true, true, 0, false},
      {"Knowledge as a file", {"v/Knowledge"}, "v", true, true, false, 0, false},
      {"research list only", {"v/_待研究清单.md"}, "v", true, true, true, 0, false},
      {"obsidian vault", {"v/.obsidian/"}, "v", true, true, false, 0, true},
      {"trailing slash", {"v/.obsidian/", "v/attachments/x.jpg"}, "v/", true, true, true, 1, true},
      {"regular file", {"v"}, "v", false, false, false, 0, false},
      {"missing path", {}, "v", false, false, false, 0, false},
      // The probe file cannot be written where a folder of that name stands.
      {"unwritable", {"v/.veskos-write-probe/"}, "v", true, false, false, 0, false},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that no files from an earlier one affect the answer.
    TempDir dir;
    for (const auto& f : c.files) {
      if (f.back() == '/') fs::create_directories(dir.file(f));
      else dir.write(f, "x");
    }
    const std::string path = dir.file(c.probed);
    const auto p = library::probe_vault(path);
    EXPECT_EQ(p.path, path) << c.name;
    EXPECT_EQ(p.exists, c.exists) << c.name;
    EXPECT_EQ(p.writable, c.writable) << c.name;
    EXPECT_EQ(p.has_veskos_data, c.has_data) << c.name;
    EXPECT_EQ(p.attachment_count, c.count) << c.name;
    EXPECT_EQ(p.is_obsidian_vault, c.obsidian) << c.name;
    // A successful probe removes its file; a folder that is not there gets none.
    if (c.writable || !c.exists) {
      // The unwritable case is left out because it made a folder of that name itself.
      EXPECT_FALSE(fs::exists(dir.file("v/.veskos-write-probe"))) << c.name;
    }
  }
}

TEST(VaultProbe, NeverWritesThroughALink) {
  TempDir dir;
  dir.write("target", "keep");
  fs::create_directories(dir.file("v"));
  // Opening the probe name for writing in the usual way would follow the link and change a file
  // outside the vault.
  fs::create_symlink(dir.file("target"), dir.file("v/.veskos-write-probe"));
  // Whatever already stands at the probe's name, a link or a folder, makes the vault count as not
  // writable.
  EXPECT_FALSE(library::probe_vault(dir.file("v")).writable);
  EXPECT_EQ(fsx::read_file(dir.file("target")).value_or(""), "keep");
}

}  // namespace
