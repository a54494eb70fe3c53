// Event notes and the user's own notes, through the real command table.
#include <gtest/gtest.h>

#include <filesystem>

#include "notes/notes.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

using testing_support::invoke;
using testing_support::ScopedEnv;
using testing_support::TempHome;

namespace {

const char* kCache = ".veskshots/classifications.json";
const char* kId1 = "AAAA1111-2222-3333-4444-555555555555";
const char* kId2 = "BBBB2222-0000";

// A home whose vault and pipeline folders lie inside it, on a fixed date.
struct Home {
  ScopedEnv tz{"TZ", "UTC"};
  ScopedEnv now{"VESKOS_NOW", "2026-03-01T08:09:10Z"};
  TempHome h;
  std::string vault = h.path() + "/Vault";
  std::string events = vault + "/wiki/Events";
  Home() {
    testing_support::edit_config([&](config::AppConfig& c) {
      c.vault_dir = vault;
      c.digest_root = h.path() + "/digest";
    });
  }
  std::string log() const { return h.exists(".veskshots/debug.log") ? h.read(".veskshots/debug.log") : ""; }
  std::string cache() const { return h.read(kCache); }
};

TEST(EventNotes, Slugs) {
  struct Case {
    const char* title;  // as trimmed by the command
    const char* first;
    const char* slug;
  } cases[] = {
      {"WWDC 2026", kId1, "wwdc-2026"},
      {"买机械键盘", kId1, "event-AAAA1111"},
      {"Alpha  b-C", kId1, "alpha-b-c"},
      {"a - b", kId1, "a---b"},
      {"Café 2026!", kId1, "caf-2026"},
      {"tab\there", kId1, "tabhere"},
      {"！？", "ab", "event-ab"},
      // The identifier never leads the file out of the events folder.
      {"事件", "a/../b", "event-a_.._b"},
  };
  for (const auto& c : cases) EXPECT_EQ(notes::event_slug(c.title, c.first), c.slug) << c.title;
}

TEST(EventNotes, WritesTheNoteAndHidesTheShots) {
  Home home;
  home.h.write("Vault/attachments/" + std::string(kId1) + ".png", "png");
  home.h.write(kCache, std::string(R"({")") + kId1 + R"(":{"uuid":"x","listened":false,"caption":"  first shot \n"},")" + kId2 +
                           R"(":{"category":"tool"},"other":{"caption":"c"}})");

  auto r = invoke("merge_to_event", {{"uuids", {kId1, kId2}}, {"title", "  WWDC \"2026\"  "}});
  ASSERT_TRUE(r.ok) << r.error();
  const std::string path = home.events + "/wwdc-2026.md";
  EXPECT_EQ(r.value, path);
  EXPECT_EQ(home.h.read("Vault/wiki/Events/wwdc-2026.md"),
            "---\n"
            "uuid_list: [\"AAAA1111-2222-3333-4444-555555555555\", \"BBBB2222-0000\"]\n"
            "title: \"WWDC \\\"2026\\\"\"\n"
            "slug: wwdc-2026\n"
            "created_at: 2026-03-01\n"
            "status: done\n"
            "kind: event\n"
            "---\n"
            "\n"
            "# WWDC \"2026\"\n"
            "\n"
            "## AAAA1111\n\n"
            "![[" + std::string(kId1) + ".png|240]]\n\n"
            "first shot\n\n---\n\n"
            "## BBBB2222\n\n"
            "\n\n---\n\n");
  // listened: replaced in place, appended where missing; others untouched.
  EXPECT_EQ(home.cache(), std::string(R"({")") + kId1 + R"(":{"uuid":"x","listened":true,"caption":"  first shot \n"},")" +
                              kId2 + R"(":{"category":"tool","listened":true},"other":{"caption":"c"}})");
  EXPECT_NE(home.log().find("[merge_to_event] 2 uuids → " + path), std::string::npos) << home.log();
}

// The image shows wherever the vault is opened: embedded as the drawer notes
// embed theirs, from the vault's attachments, where an image found elsewhere
// is copied first (never a sensitive one).
TEST(EventNotes, ImagesAreEmbeddedFromTheVault) {
  struct Case {
    const char* dialect;
    const char* image;  // where the screenshot's image lies, below the home folder
    bool sensitive;
    std::string line;   // the section's image line; empty for none
  } cases[] = {
      {"obsidian", "Vault/attachments", false, "![[" + std::string(kId1) + ".png|240]]"},
      {"plain", "Vault/attachments", false, "![](../../attachments/" + std::string(kId1) + ".png)"},
      {"obsidian", "digest/inbox", false, "![[" + std::string(kId1) + ".png|240]]"},
      {"plain", "digest/processed", false, "![](../../attachments/" + std::string(kId1) + ".png)"},
      {"obsidian", "digest/inbox", true, ""},
      {"obsidian", "Vault/attachments", true, "![[" + std::string(kId1) + ".png|240]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dialect) + " " + c.image + (c.sensitive ? " sensitive" : ""));
    Home home;
    testing_support::edit_config([&](config::AppConfig& cfg) { cfg.vault_dialect = c.dialect; });
    home.h.write(std::string(c.image) + "/" + kId1 + ".png", "png");
    home.h.write(kCache, std::string(R"({")") + kId1 + R"(":{"caption":"c","is_sensitive":)" +
                             (c.sensitive ? "true" : "false") + "}}");
    auto r = invoke("merge_to_event", {{"uuids", {kId1}}, {"title", "t"}});
    ASSERT_TRUE(r.ok) << r.error();
    const std::string text = home.h.read("Vault/wiki/Events/t.md");
    const std::string section = "## AAAA1111\n\n" + (c.line.empty() ? "" : c.line + "\n\n") + "c\n\n---\n\n";
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), section.size())), section);
    EXPECT_EQ(home.h.exists("Vault/attachments/" + std::string(kId1) + ".png"), !c.line.empty());
    EXPECT_TRUE(home.h.exists(std::string(c.image) + "/" + kId1 + ".png"));  // copied, never moved
  }
}

TEST(EventNotes, AnEarlierNoteOfTheSameNameStays) {
  Home home;
  home.h.write(kCache, std::string(R"({")") + kId2 + R"(":{"caption":"c"}})");
  home.h.write("Vault/wiki/Events/wwdc-2026.md", "my edits");
  for (const char* stem : {"wwdc-2026-2", "wwdc-2026-3"}) {
    auto r = invoke("merge_to_event", {{"uuids", {kId2}}, {"title", "WWDC 2026"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, home.events + "/" + stem + ".md");
    const std::string text = home.h.read("Vault/wiki/Events/" + std::string(stem) + ".md");
    EXPECT_NE(text.find("\nslug: " + std::string(stem) + "\n"), std::string::npos) << text;
  }
  EXPECT_EQ(home.h.read("Vault/wiki/Events/wwdc-2026.md"), "my edits");
}

TEST(EventNotes, RefusalsWriteNothing) {
  const std::string cache = std::string(R"({")") + kId1 + R"(":{"caption":"c"}})";
  struct Case {
    std::vector<std::string> uuids;
    const char* title;
    const char* error;
  } cases[] = {
      {{}, "t", "空 uuids"},
      {{kId1}, " \n\u3000", "空标题"},
      // Checked before the folder or the note exists.
      {{kId1, "12345678-missing"}, "t", "uuid 12345678 not in cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Home home;
    home.h.write(kCache, cache);
    auto r = invoke("merge_to_event", {{"uuids", c.uuids}, {"title", c.title}});
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(home.vault));
    EXPECT_EQ(home.cache(), cache);
  }
  // A vault path that is a file: the folder cannot be made.
  Home home;
  home.h.write(kCache, cache);
  home.h.write("Vault", "not a folder");
  auto r = invoke("merge_to_event", {{"uuids", {kId1}}, {"title", "t"}});
  EXPECT_EQ(r.error().rfind("mkdir Events: ", 0), 0u) << r.error();
  EXPECT_EQ(home.cache(), cache);
}

TEST(UserNotes, SaveTable) {
  struct Case {
    const char* name;
    const char* before;  // the cache file
    const char* uuid;
    const char* note;
    const char* after;   // the cache afterwards
    size_t note_len;
  } cases[] = {
      {"trimmed, appended", R"({"a":{"uuid":"a","caption":"c"}})", "a", "  hi there \n",
       R"({"a":{"uuid":"a","caption":"c","user_note":"hi there","noted_at":"2026-03-01"}})", 12},
      {"Unicode space trimmed", R"({"a":{"uuid":"a"}})", "a", "\u3000心得\u3000",
       R"({"a":{"uuid":"a","user_note":"心得","noted_at":"2026-03-01"}})", 12},
      {"same note next day: date in place",
       R"({"a":{"user_note":"hi","noted_at":"2026-02-01","listened":true}})", "a", "hi",
       R"({"a":{"user_note":"hi","noted_at":"2026-03-01","listened":true}})", 2},
      {"blank clears, last key fills the hole",
       R"({"a":{"uuid":"a","caption":"c","user_note":"n","noted_at":"2026-02-01","listened":true}})", "a", " \n ",
       R"({"a":{"uuid":"a","caption":"c","listened":true}})", 3},
      {"new entry", R"({"b":{}})", "abcdefghij", "x",
       R"({"b":{},"abcdefghij":{"uuid":"abcdefghij","category":"","caption":"","user_note":"x","noted_at":"2026-03-01"}})", 1},
      {"blank for a new entry", "{}", "n", "", R"({"n":{"uuid":"n","category":"","caption":""}})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.h.write(kCache, c.before);
    auto r = invoke("save_user_note", {{"uuid", c.uuid}, {"note", c.note}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(home.cache(), c.after);
    const std::string line =
        "[save_user_note] " + std::string(c.uuid).substr(0, 8) + " note_len=" + std::to_string(c.note_len) + "\n";
    EXPECT_NE(home.log().find(line), std::string::npos) << home.log();
  }
}

// A note (or a flag, or a category) written into an entry that is not an
// object is stored nowhere: the answer names the file, and the file is
// copied aside as it is.
TEST(UserNotes, AnEntryOfTheWrongTypeIsReportedAndSetAside) {
  const std::string before = R"({"U":[1,{"x":null}],"V":{"caption":"c"}})";
  const struct {
    const char* command;
    json args;
  } writers[] = {
      {"save_user_note", {{"uuid", "U"}, {"note", "n"}}},
      {"mark_listened", {{"uuid", "U"}, {"value", true}}},
      {"set_classify_category", {{"uuid", "U"}, {"category", "media"}}},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.command);
    Home home;
    home.h.write(kCache, before);
    auto r = invoke(w.command, w.args);
    ASSERT_FALSE(r.ok);
    const std::string path = home.h.data_dir() + "/classifications.json";
    EXPECT_TRUE(r.error().starts_with(path + " 里截图 \"U\" 的条目类型不对,没有写入(原文件已另存为 " + path +
                                      ".bad-"))
        << r.error();
    EXPECT_EQ(home.cache(), before);
    size_t copies = 0;
    for (const auto& e : std::filesystem::directory_iterator(home.h.data_dir()))
      if (e.path().filename().string().starts_with("classifications.json.bad-")) {
        ++copies;
        EXPECT_EQ(home.h.read(".veskshots/" + e.path().filename().string()), before);
      }
    EXPECT_EQ(copies, 1u);
  }
}

TEST(UserNotes, AnUnwritableCacheIsReported) {
  Home home;
  std::filesystem::create_directories(home.h.path() + "/" + kCache);
  auto r = invoke("save_user_note", {{"uuid", "a"}, {"note", "keep me"}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error().find("classifications.json"), std::string::npos) << r.error();
}

}  // namespace
