/*
 * Checks the settings record as plain data: its defaults, the JSON forms the reader takes, what
 * the writer puts out, and the ids and labels of sources. Records move between struct, json value
 * and text without being saved as the current settings. A temporary home is still needed where
 * default paths are compared, since they are built from the home folder.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/temp_home.hpp"

using config::AppConfig;
using config::SourceCfg;
using testing_support::TempHome;

namespace {

TEST(SettingsRecord, EmptyObjectGivesAllDefaultsUnderCurrentHome) {
  TempHome home;
  const std::string h = home.path();
  AppConfig c = AppConfig::defaults();
  // A record without a version counts as version 1; raising it to 2 is part of loading, not of the
  // defaults.
  EXPECT_EQ(c.schema_version, 1u);
  EXPECT_EQ(c.user_name, "Vesk");
  EXPECT_TRUE(c.sources.empty());
  EXPECT_TRUE(c.photos_enabled);
  EXPECT_EQ(c.digest_root, h + "/screenshots analysis");
  EXPECT_EQ(c.vault_dir, h + "/Screenshots Vault");
  EXPECT_EQ(c.scripts_dir, h + "/VeskShots/scripts");
  EXPECT_EQ(c.py_bin, h + "/screenshots analysis/.venv/bin/python");
  EXPECT_EQ(c.video_links_file, h + "/Documents/VeskShots/links.txt");
  EXPECT_EQ(c.engine, "native");
  EXPECT_EQ(c.vault_dialect, "obsidian");
  EXPECT_EQ(c.classify_concurrency, 4);
  EXPECT_FALSE(c.onboarded);
  EXPECT_EQ(c.classify_provider, config::ProviderCfg{});
  // Only its presence is checked, so the address can change without touching this test.
  EXPECT_FALSE(c.veskchef_api_base.empty());
}

TEST(SettingsRecord, DefaultPathsFollowHomeAtReadTime) {
  TempHome a;
  auto first = AppConfig::deserialize(std::string_view("{}"));
  TempHome b;
  // Both reads get the same text, so a difference can only come from the home folder in force at
  // the time.
  auto second = AppConfig::deserialize(std::string_view("{}"));
  EXPECT_NE(first->vault_dir, second->vault_dir);
  EXPECT_EQ(second->vault_dir, b.path() + "/Screenshots Vault");
}

TEST(SettingsRecord, AcceptedForms) {
  TempHome home;
  // Text and value form agree; object and array form agree.
  const char* text = R"({"schema_version":2,"user_name":"Ann","Classify_concurrency":9,"x":{"deep":[1]},
                        "sources":[{"id":"s1","kind":"folder"}],"classify_provider":{},"classify_concurrency":0})";
  // One goes through the text reader, the other through a parsed value, and both must skip the
  // unknown `x` with all that is nested in it.
  auto t = AppConfig::deserialize(std::string_view(text));
  auto v = AppConfig::deserialize(json::parse(text));
  ASSERT_TRUE(t && v);
  EXPECT_EQ(*t, *v);
  EXPECT_EQ(t->classify_concurrency, 0);  // stored as given; the odd-case key is skipped
  ASSERT_EQ(t->sources.size(), 1u);
  // The source in the text gives only `id` and `kind`, so the values below are what the reader
  // fills in for absent keys.
  const SourceCfg& s = t->sources[0];
  EXPECT_EQ(s.label, "");
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.storage, "unknown");
  EXPECT_EQ(s.max_depth, 3);
  EXPECT_EQ(s.first_scan_days, 90u);
  EXPECT_EQ(s.min_bytes, 10000u);
  EXPECT_FALSE(s.materialize_cloud);

  // Array items fill the fields by position: 2 is the version and "Bo" the name. A short array is
  // accepted here and the rest take defaults.
  auto arr = AppConfig::deserialize(std::string_view(R"([2, "Bo"])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->schema_version, 2u);
  EXPECT_EQ(arr->user_name, "Bo");
  EXPECT_EQ(arr->engine, "native");

  // Unlike the settings record, a source refuses an empty array. Column 2 is the closing bracket.
  auto src = rec::from_text<SourceCfg>("[]");
  ASSERT_FALSE(src);
  EXPECT_EQ(src.error(), "invalid length 0, expected struct SourceCfg with 11 elements at line 1 column 2");
}

TEST(SettingsRecord, WriterEmitsEveryKeyInOrderAndRoundTrips) {
  TempHome home;
  AppConfig c = AppConfig::defaults();
  c.sources = {SourceCfg::photos(), SourceCfg::folder("/a/b/")};
  c.fingerprints = {config::Fingerprint{"Vesk", {"V"}, {"vesk.app"}}};
  json j = c.to_json();
  std::vector<std::string> keys;
  // Relies on json keeping keys in the order they were added; sorted keys would put
  // `anthropic_api_key` first.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  const std::vector<std::string> expected = {
      "schema_version", "user_name", "sources", "photos_enabled", "watch_folders", "digest_root", "vault_dir",
      "scripts_dir", "py_bin", "onboarded", "anthropic_api_key", "engine", "weread_api_key", "veskchef_api_base",
      "veskchef_api_token", "classify_provider", "research_provider", "classify_concurrency", "vault_dialect",
      "fingerprints_enabled", "fingerprints", "chat_topics", "bocha_api_key", "tavily_api_key",
      "anytocopy_api_key", "anytocopy_api_secret", "video_links_file"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(c.serialize_compact().find('\n'), std::string::npos);
  // Looks for a quote, a colon and a space, the gap that only the pretty form leaves after a key.
  EXPECT_EQ(c.serialize_compact().find("\": "), std::string::npos);
  auto back = AppConfig::deserialize(std::string_view(c.serialize_pretty()));
  ASSERT_TRUE(back);
  // Sources and fingerprints were filled above, so the round trip covers nested records and lists
  // too.
  EXPECT_EQ(*back, c);
  EXPECT_NE(c.serialize_pretty().find("\n  \"user_name\": \"Vesk\",\n"), std::string::npos);
  EXPECT_NE(c.serialize_pretty().find("\"include_ext\": []"), std::string::npos);
}

TEST(SourceIds, AreStableHashesOfKindAndPath) {
  // The exact values are pinned because ids are stored in settings files; another hash would give
  // the same folder a new id.
  EXPECT_EQ(config::source_id("photos", ""), "dc79dbe5");
  EXPECT_EQ(config::source_id("folder", "abc"), "c498adaa");
  // The path is hashed as written, so a trailing slash makes a different source.
  EXPECT_NE(config::source_id("folder", "/a"), config::source_id("folder", "/a/"));
  SourceCfg f = SourceCfg::folder("/a/b/");
  // The label is the last part of the path, with a trailing slash passed over. "/" and "/x/.."
  // have no such name and use the whole path.
  EXPECT_EQ(f.label, "b");
  EXPECT_EQ(SourceCfg::folder("/").label, "/");
  EXPECT_EQ(SourceCfg::folder("/x/..").label, "/x/..");
  SourceCfg p = SourceCfg::photos();
  EXPECT_EQ(p.label, "「照片」图库");
  EXPECT_EQ(p.storage, "local");
  // Photos sources carry zeros here, where a source read without these keys gets a depth of 3 and
  // a floor of 10000 bytes.
  EXPECT_EQ(p.max_depth, 0);
  EXPECT_EQ(p.min_bytes, 0u);
}

}  // namespace
