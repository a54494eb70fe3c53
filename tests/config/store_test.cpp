/*
 * Checks the settings on disk and in memory together: first run, migration of older files, broken
 * files, saving, and the commands built on top. A test usually writes config.json into a temporary
 * home, lets config::cfg() load it, and compares the returned record with the file left behind.
 * Loading may itself write, when it migrates, but leaves alone a file it cannot read. Saving
 * brings `sources` and the older fields `photos_enabled` and `watch_folders` into step, so tests
 * read the record again after a save instead of trusting the copy they sent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "config/config.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

using config::AppConfig;
using config::SourceCfg;
using testing_support::file_mode;
using testing_support::TempHome;

namespace {

const char* kCfg = ".veskshots/config.json";
const char* kBak = ".veskshots/config.json.v1.bak";

TEST(SettingsLoad, FirstRunWritesMigratedDefaultsPrivately) {
  TempHome home;
  AppConfig c = config::cfg();
  EXPECT_EQ(c.schema_version, 2u);
  ASSERT_EQ(c.sources.size(), 1u);
  EXPECT_EQ(c.sources[0].id, "dc79dbe5");
  EXPECT_TRUE(c.photos_enabled);
  EXPECT_TRUE(c.watch_folders.empty());
  ASSERT_TRUE(home.exists(kCfg));
  // Owner only, because the record has fields for API keys.
  EXPECT_EQ(file_mode(home.path() + "/" + kCfg), 0600u);
  const std::string text = home.read(kCfg);
  // rfind with position 0 tests how the text begins. The last character is the brace, so no
  // newline follows.
  EXPECT_EQ(text.rfind("{\n  \"schema_version\": 2,\n", 0), 0u);
  EXPECT_EQ(text.back(), '}');
  // There was no earlier file, so there is nothing to back up.
  EXPECT_FALSE(home.exists(kBak));
  EXPECT_FALSE(config::config_load_error().has_value());
}

TEST(SettingsLoad, FirstSchemaFilesAreMigratedWithOneTimeBackup) {
  struct Case {
    const char* file;
    std::vector<std::string> folder_paths;
    bool photos;
  };
  // A file without a version counts as the first schema. Blank folders are dropped. In the last
  // row the sources already listed win over the old switch: no photos source is among them, so
  // photos ends up off and "/z" is copied into `watch_folders`.
  const Case cases[] = {
      {"{}", {}, true},
      {R"({"schema_version":1,"photos_enabled":false,"watch_folders":[" ","/a","/b/"]})", {"/a", "/b/"}, false},
      {R"({"photos_enabled":true,"sources":[{"id":"k","kind":"folder","path":"/z","enabled":true}]})", {"/z"}, false},
  };
  for (const auto& c : cases) {
    TempHome home;
    home.write(kCfg, c.file);
    AppConfig got = config::cfg();
    EXPECT_EQ(got.schema_version, 2u) << c.file;
    EXPECT_EQ(got.watch_folders, c.folder_paths) << c.file;
    EXPECT_EQ(got.photos_enabled, c.photos) << c.file;
    // The backup holds the original text unchanged, not a rewritten form of it.
    EXPECT_EQ(home.read(kBak), c.file);
    EXPECT_EQ(file_mode(home.path() + "/" + kBak), 0600u);
    auto reread = AppConfig::deserialize(std::string_view(home.read(kCfg)));
    ASSERT_TRUE(reread);
    // Loading has already written the migrated record, so file and memory must agree without a
    // save.
    EXPECT_EQ(*reread, got);
  }
}

TEST(SettingsLoad, MigratedFolderSourcesKeepPathsAndLabels) {
  TempHome home;
  home.write(kCfg, R"({"schema_version":1,"photos_enabled":false,"watch_folders":[" ","/a","/b/"]})");
  AppConfig c = config::cfg();
  ASSERT_EQ(c.sources.size(), 2u);
  EXPECT_EQ(c.sources[0].path, "/a");
  EXPECT_EQ(c.sources[0].label, "a");
  EXPECT_EQ(c.sources[1].path, "/b/");
  // The path keeps its trailing slash while the label drops it.
  EXPECT_EQ(c.sources[1].label, "b");
}

TEST(SettingsLoad, ExistingBackupIsKeptAndWriteBackStillHappens) {
  TempHome home;
  // Put in place before the first load, as if an earlier migration had left it.
  home.write(kBak, "old");
  home.write(kCfg, "{}");
  config::cfg();
  EXPECT_EQ(home.read(kBak), "old");
  EXPECT_NE(home.read(kCfg), "{}");
}

TEST(SettingsLoad, SecondSchemaFileIsCachedExactlyAsStored) {
  TempHome home;
  home.write(kCfg, R"({"schema_version":2,"photos_enabled":true,"watch_folders":["/gone"],"sources":[]})");
  AppConfig c = config::cfg();
  EXPECT_TRUE(c.sources.empty());
  // A version 2 file is not brought into step on load: "/gone" stays although `sources` is empty.
  // Only a save does that.
  EXPECT_EQ(c.watch_folders, std::vector<std::string>{"/gone"});
  EXPECT_FALSE(home.exists(kBak));
}

TEST(SettingsLoad, BrokenFileIsNeverOverwrittenSilently) {
  TempHome home;
  // Counting from 1, the first comma is column 18 and the second, where a key should start, is
  // column 19, as the message says.
  const std::string broken = "{\"user_name\": \"A\",,}";
  home.write(kCfg, broken);
  AppConfig c = config::cfg();
  // The program goes on with defaults, while the error and the untouched file keep the problem
  // visible.
  EXPECT_EQ(c.user_name, "Vesk");
  auto err = config::config_load_error();
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, home.path() + "/" + kCfg + " 解析失败:key must be a string at line 1 column 19");
  EXPECT_EQ(home.read(kCfg), broken);
  EXPECT_FALSE(home.exists(kBak));

  // The first save keeps the unreadable text aside, then writes; the error is then gone.
  auto a = testing_support::invoke("get_config_error");
  EXPECT_EQ(a.value, json(*err));
  c.user_name = "Ann";
  ASSERT_TRUE(config::save_cfg(c));
  EXPECT_FALSE(config::config_load_error());
  bool found = false;
  for (auto& e : std::filesystem::directory_iterator(home.data_dir())) {
    const std::string name = e.path().filename().string();
    // The name ends in a part that varies, so the folder is searched by prefix.
    if (name.rfind("config.json.broken-", 0) == 0) {
      found = true;
      EXPECT_EQ(home.read(".veskshots/" + name), broken);
      EXPECT_EQ(file_mode(e.path().string()), 0600u);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(config::cfg().user_name, "Ann");
  EXPECT_TRUE(testing_support::invoke("get_config_error").value.is_null());
}

TEST(SettingsLoad, NonUtf8FileIsNeitherBackedUpNorReplacedByLoad) {
  TempHome home;
  // The byte 0xff can never occur in UTF-8, so the file fails as text although its JSON shape is
  // sound.
  home.write(kCfg, "{\"user_name\":\"\xff\"}");
  config::cfg();
  EXPECT_TRUE(config::config_load_error());
  EXPECT_EQ(home.read(kCfg), "{\"user_name\":\"\xff\"}");
  EXPECT_FALSE(home.exists(kBak));
}

// The save rule: sources and the legacy mirror stay in step.
TEST(SettingsSave, LegacyFieldsAndSourcesStayInStep) {
  TempHome home;
  home.write(kCfg, R"({"schema_version":2,"sources":[
      {"id":"p","kind":"photos","enabled":true},
      {"id":"a","kind":"folder","path":"/a","enabled":true,"max_depth":7},
      {"id":"d","kind":"folder","path":"/d","enabled":false,"label":"kept"}],
    "photos_enabled":true,"watch_folders":["/a","/d"]})");
  AppConfig c = config::cfg();

  // Unchanged legacy fields: sources taken as sent, mirror recomputed (the disabled /d drops out).
  ASSERT_TRUE(config::save_cfg(c));
  // The mirror lists enabled folders only, so "/a" stays and the disabled "/d" leaves it.
  EXPECT_EQ(config::cfg().watch_folders, std::vector<std::string>{"/a"});

  // Adding a folder: re-derived sources; /a keeps its settings, the disabled /d stays disabled.
  c = config::cfg();
  // "/d" is not listed here either, but its source is disabled, and so its absence does not count
  // as a removal.
  c.watch_folders = {"/a", "/new"};
  ASSERT_TRUE(config::save_cfg(c));
  AppConfig got = config::cfg();
  // The order is photos, then the folders as `watch_folders` gives them, then the disabled one:
  // photos, /a, /new, /d.
  ASSERT_EQ(got.sources.size(), 4u);
  EXPECT_EQ(got.sources[0].kind, "photos");
  EXPECT_EQ(got.sources[1].max_depth, 7);
  EXPECT_EQ(got.sources[2].path, "/new");
  EXPECT_EQ(got.sources[2].id, config::source_id("folder", "/new"));
  EXPECT_EQ(got.sources[3].label, "kept");
  EXPECT_FALSE(got.sources[3].enabled);

  // Listing the disabled folder again re-enables it with its settings.
  c = got;
  c.watch_folders = {"/a", "/new", "/d"};
  ASSERT_TRUE(config::save_cfg(c));
  got = config::cfg();
  // The extra parentheses protect the commas of the list from the macro.
  EXPECT_EQ(got.watch_folders, (std::vector<std::string>{"/a", "/new", "/d"}));
  EXPECT_EQ(got.sources[3].label, "kept");
  EXPECT_TRUE(got.sources[3].enabled);

  // Dropping a folder removes its source; adding it back gives the constructor's defaults.
  c = got;
  // Here "/a" is enabled and missing from the list, which does count as a removal, and its depth
  // of 7 goes with it.
  c.watch_folders = {"/new", "/d"};
  ASSERT_TRUE(config::save_cfg(c));
  c = config::cfg();
  c.watch_folders = {"/new", "/d", "/a"};
  ASSERT_TRUE(config::save_cfg(c));
  got = config::cfg();
  EXPECT_EQ(got.sources.back().path, "/a");
  // 3 and not the earlier 7: nothing of the removed source was remembered.
  EXPECT_EQ(got.sources.back().max_depth, 3);

  // Photos off removes the photos source.
  c = got;
  c.photos_enabled = false;
  ASSERT_TRUE(config::save_cfg(c));
  for (const auto& s : config::cfg().sources) EXPECT_NE(s.kind, "photos");
  EXPECT_FALSE(config::cfg().photos_enabled);
}

TEST(SettingsSave, SchemaVersionIsAtLeastTwo) {
  TempHome home;
  // A lower version is raised to 2, while a higher one is kept and not turned back.
  for (auto [sent, stored] : {std::pair<uint32_t, uint32_t>{0, 2}, {3, 3}}) {
    AppConfig c = config::cfg();
    c.schema_version = sent;
    ASSERT_TRUE(config::save_cfg(c));
    EXPECT_EQ(config::cfg().schema_version, stored);
  }
}

TEST(SettingsSave, FailedWriteReportsAndKeepsCache) {
  TempHome home;
  AppConfig before = config::cfg();
  // The file has to go first, since a folder cannot be made under its name. A folder that is not
  // empty then makes the final rename fail.
  std::filesystem::remove(home.path() + "/" + kCfg);
  std::filesystem::create_directories(home.path() + "/" + kCfg + "/blocker");
  AppConfig c = before;
  c.user_name = "Changed";
  auto st = config::save_cfg(c);
  ASSERT_FALSE(st);
  // Only the beginning is compared, because the rest of the message depends on the system.
  EXPECT_EQ(st.error().rfind("rename → " + home.path() + "/" + kCfg + ": ", 0), 0u) << st.error();
  // A failed save must not change what the program goes on using, or memory would run ahead of the
  // disk.
  EXPECT_EQ(config::cfg().user_name, before.user_name);
  // No temporary file is left behind.
  for (auto& e : std::filesystem::directory_iterator(home.data_dir()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
}

TEST(SettingsSave, ConcurrentSavesLeaveFileAndCacheEqual) {
  TempHome home;
  // Does the first load, with its own write, before the threads begin, so that only saves compete.
  config::cfg();
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([i] {
      for (int k = 0; k < 10; ++k) {
        // Loading, changing and saving are separate steps, so one thread may overwrite another's
        // name. The test does not say who wins.
        AppConfig c = config::cfg();
        c.user_name = "u" + std::to_string(i) + "-" + std::to_string(k);
        // A failure here leaves only this thread's function; the other threads go on.
        ASSERT_TRUE(config::save_cfg(c));
      }
    });
  for (auto& t : ts) t.join();
  auto disk = AppConfig::deserialize(std::string_view(home.read(kCfg)));
  ASSERT_TRUE(disk);
  // Whichever save came last, it must be the last one in both places. If the write and the cache
  // update could interleave between threads, they might end up holding different names.
  EXPECT_EQ(*disk, config::cfg());
}

TEST(SettingsCommands, SaveReadsWholeRecordAndPathsAreDerived) {
  TempHome home;
  // Sends just two keys, which is enough because absent ones are filled in by the reader.
  auto a = testing_support::invoke("save_app_config", {{"config", {{"vault_dir", "/v/"}, {"user_name", "Ann"}}}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_TRUE(a.value.is_null());
  AppConfig c = config::cfg();
  EXPECT_EQ(c.user_name, "Ann");
  EXPECT_EQ(c.engine, "native");  // absent keys take defaults, not the current settings
  auto p = testing_support::invoke("get_paths");
  ASSERT_TRUE(p.ok);
  // Comparing dumped text checks the order of the keys as well as their values. The slash at the
  // end of "/v/" is kept, which gives "/v//.plans", while the name is still "v".
  EXPECT_EQ(p.value.dump(),
            json({{"vault_dir", "/v/"}, {"vault_name", "v"}, {"plans_dir", "/v//.plans"},
                  {"digest_root", home.path() + "/screenshots analysis"}, {"data_dir", home.data_dir()},
                  {"research_dir", "/v//wiki/Research"}})
                .dump());
  // A u8 ends at 255, so 256 is the first value refused, and the call fails instead of storing a
  // cut-off number.
  auto bad = testing_support::invoke("save_app_config", {{"config", {{"classify_concurrency", 256}}}});
  ASSERT_FALSE(bad.ok);
  EXPECT_NE(bad.error().find("invalid value: integer `256`, expected u8"), std::string::npos);
  auto g = testing_support::invoke("get_app_config");
  EXPECT_EQ(g.value, config::cfg().to_json());
  EXPECT_TRUE(testing_support::invoke("get_config_error").value.is_null());
}

TEST(SettingsEngineLabel, DependsOnProviderKindOnly) {
  TempHome home;
  AppConfig c = config::cfg();
  // The kind keeps its default here, so the label stays the same whatever the model says.
  c.classify_provider.model = "whatever";
  ASSERT_TRUE(config::save_cfg(c));
  EXPECT_EQ(config::classify_engine_label(), "anthropic:haiku");
  c.classify_provider.kind = "gemini";
  c.classify_provider.model = "";
  ASSERT_TRUE(config::save_cfg(c));
  // For this kind the label is the kind and a colon, with nothing after it when the model is
  // empty.
  EXPECT_EQ(config::classify_engine_label(), "gemini:");
}

}  // namespace
