// Vaults built through the commands from hostile names, in both dialects,
// opened as an editor of Markdown vaults opens them (editor_check): every
// link opens exactly its note, every image shows, every name is one a
// Windows, macOS or Linux disk takes, every front matter reads as YAML; no
// book's highlights are lost, a screenshot filed twice has one entry and one
// block of each plan, and a hard link to a note never carries a write out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "editor_check.hpp"
#include "lib/fsx.hpp"
#include "support/fake_server.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testing_support::invoke;
using testing_support::ScopedEnv;

namespace {

const std::string kComposed = "Caf\u00e9 de Flore", kDecomposed = "Cafe\u0301 de Flore";

std::string shot(int n) { return "1A000000-0000-4000-8000-00000000000" + std::to_string(n); }

// The screenshots: cluster and the entities the classifier named.
struct Shot {
  std::string uuid, category;
  std::vector<std::string> entities;
};
const std::vector<Shot>& shots() {
  static const std::vector<Shot> s = {
      {shot(1), "tool", {"C#", "Project [Alpha]", "Dr. Who#2", "AUX", "CON"}},
      {shot(2), "media", {kComposed, "Nul", "Com1", "Vim", "\u00d6BB", "a|b", "x^y"}},
      {shot(3), "reference", {kDecomposed, "vim", "\u00f6bb", "lpt1.txt", "A\u009bB", ".env", "a/b"}},
      {shot(4), "inspiration", {"C#", "Dr. Who#2"}},
      {shot(5), "book", {"\u4e09\u4f53"}},
  };
  return s;
}

// The entity notes those names give: one per name, whatever its letter case
// or normal form ("a|b" and "a/b" name one file).
const std::vector<std::string> kEntityNotes = {
    "A_B.md",    "AUX_.md", "C-.md",      "CON_.md",   "Com1_.md", "Dr. Who-2.md", "Nul_.md",   "Project -Alpha-.md",
    "Vim.md",    "_env.md", "a-b.md",     "lpt1_.txt.md", "x-y.md", kComposed + ".md", "\u00d6BB.md", "\u4e09\u4f53.md"};

struct Home {
  ScopedEnv tz{"TZ", "UTC"};
  ScopedEnv now{"VESKOS_NOW", "2026-03-04T12:00:00Z"};
  testing_support::TempHome home;
  fake::FakeServer weread;
  ScopedEnv endpoint{"VESKOS_ENDPOINT_WEREAD", weread.url()};
  ScopedEnv key{"WEREAD_API_KEY", "k"};
  std::string vault = home.path() + "/Vault";
  std::string png = *fsx::read_file(std::string(VESK_SOURCE_DIR) + "/tests/fixtures/images/tiny.png");

  explicit Home(const std::string& dialect) {
    testing_support::edit_config([&](config::AppConfig& c) {
      c.vault_dir = vault;
      c.digest_root = home.path() + "/digest";
      c.vault_dialect = dialect;
    });
    home.write(".veskshots/taxonomy.json", R"({"overrides":{},"custom":[],"disabled":[]})");
    json cache = json::object();
    for (const auto& s : shots())
      cache[s.uuid] = {{"category", s.category}, {"caption", "caption of " + s.uuid.substr(34)}, {"entities", s.entities}};
    cache[shot(6)] = {{"category", "tool"}, {"caption", "only in the inbox"}};
    home.write(".veskshots/classifications.json", cache.dump());
    for (int n = 1; n <= 6; ++n) home.write("digest/inbox/" + shot(n) + ".png", png);
    home.write("Vault/.plans/" + shot(1) + ".md", "plan of the first shot");
    weread.on("POST", "/api/agent/gateway", [](const fake::RawRequest& r) {
      const json body = json::parse(r.body);
      if (body["api_name"] == "/user/notebooks")
        return fake::Reply::json(R"({"books":[{"bookId":"101","sort":1,"book":{"title":"三体","author":"A"}},
          {"bookId":"202","sort":1,"book":{"title":"三体","author":"B"}},
          {"bookId":"303","sort":1,"book":{"title":"C# 入门 [第2版]","author":"C"}}]})");
      return fake::Reply::json(json{{"updated", {{{"markText", "mark of " + body["bookId"].get<std::string>()}}}}}.dump());
    });
  }

  json accept(const std::vector<int>& which) const {
    json actions = json::array();
    for (int n : which) {
      const Shot& s = shots()[n - 1];
      actions.push_back({{"uuid", s.uuid},
                         {"path", home.path() + "/digest/inbox/" + s.uuid + ".png"},
                         {"type", "accept"},
                         {"category", s.category},
                         {"caption", "caption of " + s.uuid.substr(34)}});
    }
    auto r = invoke("apply_actions", {{"actions", actions}});
    EXPECT_TRUE(r.ok) << r.error();
    return r.value;
  }
  std::string note(const std::string& rel) const { return home.read("Vault/" + rel); }
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class VaultAsAnEditorOpensIt : public ::testing::TestWithParam<const char*> {};

TEST_P(VaultAsAnEditorOpensIt, BuiltFromHostileNames) {
  Home h(GetParam());
  EXPECT_EQ(h.accept({1, 2, 3, 4, 5})["summary"]["accepted"], 5);

  // The tool drawer is hard-linked elsewhere (a backup), then a region plan
  // appears and the screenshots are filed again, as leaving a review does.
  const std::string outside = h.home.path() + "/outside-drawer.md";
  ASSERT_EQ(::link((h.vault + "/_待研究清单.md").c_str(), outside.c_str()), 0);
  const std::string linked = h.home.read("outside-drawer.md");
  h.home.write("Vault/.plans/regions/" + shot(1) + ".json",
               R"({"regions":[{"id":"r1","x":0,"y":0,"w":1,"h":1,"created_at":"2026-03-04"}]})");
  h.home.write("Vault/.plans/regions/" + shot(1) + "--r1.md", "plan of a region");
  EXPECT_EQ(h.accept({1, 2})["summary"]["accepted"], 2);

  auto event = invoke("merge_to_event", {{"uuids", {shot(1), shot(6)}}, {"title", "WWDC 2026"}});
  ASSERT_TRUE(event.ok) << event.error();
  auto books = invoke("weread_sync_highlights");
  ASSERT_TRUE(books.ok) << books.error();
  EXPECT_EQ(books.value, json::parse(R"({"books":3,"highlights":3,"total_with_notes":3,"errors":0})"));

  const editor::Report r = editor::check_vault(h.vault);
  std::string all;
  for (const auto& p : r.problems) all += "\n  " + p;
  EXPECT_TRUE(r.problems.empty()) << r.problems.size() << " problems:" << all;

  // Each name one note, its front matter as written.
  std::vector<std::string> entities;
  for (const auto& e : fs::directory_iterator(h.vault + "/staging/entities")) entities.push_back(e.path().filename());
  std::sort(entities.begin(), entities.end());
  auto want = kEntityNotes;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(entities, want);
  for (const auto& name : want) {
    const json& fm = r.front_matter.at("staging/entities/" + name);
    EXPECT_EQ(fm["type"], "entity") << name;
    EXPECT_TRUE(fm["entities"].is_array() && fm["entities"].size() == 1 && fm["entities"][0].is_string()) << name;
    EXPECT_TRUE(fm["tags"].is_array() && fm["tags"].size() == 1) << name;
    EXPECT_EQ(fm["first_seen"], "2026-03-04") << name;
    EXPECT_EQ(fm["last_updated"], "2026-03-04") << name;
  }
  EXPECT_EQ(r.front_matter.at("staging/entities/" + kComposed + ".md")["entities"][0], kComposed);
  EXPECT_EQ(r.front_matter.at("staging/entities/C-.md")["entities"][0], "C#");
  for (const auto& [note, cluster] : std::map<std::string, std::string>{{"_待研究清单.md", "tool"},
                                                                         {"Knowledge/_对话补录-想看想听.md", "media"},
                                                                         {"Inspiration/_index.md", "inspiration"},
                                                                         {"Books/_index.md", "book"}}) {
    EXPECT_EQ(r.front_matter.at(note)["type"], "drawer") << note;
    EXPECT_EQ(r.front_matter.at(note)["for"], cluster) << note;
  }
  const json& ev = r.front_matter.at("wiki/Events/wwdc-2026.md");
  EXPECT_EQ(ev["uuid_list"], json({shot(1), shot(6)}));
  EXPECT_EQ(ev["title"], "WWDC 2026");
  EXPECT_EQ(ev["kind"], "event");
  // Both screenshots' images show in the event note, the second copied in.
  EXPECT_EQ(r.resolved.at("wiki/Events/wwdc-2026.md").size(), 2u);
  EXPECT_TRUE(fs::exists(h.vault + "/attachments/" + shot(6) + ".png"));

  // Two books of one title: a note each, stable; the title with link syntax
  // gets a name without it.
  const std::string books_dir = "wiki/Books/";
  EXPECT_EQ(r.front_matter.at(books_dir + "微信读书划线-三体.md")["book_id"], "101");
  EXPECT_EQ(r.front_matter.at(books_dir + "微信读书划线-三体-202.md")["book_id"], "202");
  EXPECT_NE(h.note(books_dir + "微信读书划线-三体-202.md").find("- mark of 202\n"), std::string::npos);
  EXPECT_EQ(r.front_matter.at(books_dir + "微信读书划线-C- 入门 -第2版-.md")["title"], "C# 入门 [第2版]");
  EXPECT_EQ(r.front_matter.at(books_dir + "微信读书划线-C- 入门 -第2版-.md")["highlights"], 1);

  // Filed twice: one entry, one block of each plan; the hard link keeps what
  // it had.
  const std::string tool = h.note("_待研究清单.md");
  EXPECT_EQ(count(tool, shot(1) + ".png"), 1u) << tool;
  EXPECT_EQ(count(tool, "✨ 研究助手 plan · 1A000000"), 1u) << tool;
  EXPECT_EQ(count(tool, "✂️ 框选研究 · 1A000000 · r1"), 1u) << tool;
  EXPECT_EQ(h.home.read("outside-drawer.md"), linked);
  EXPECT_EQ(count(h.note("Knowledge/_对话补录-想看想听.md"), shot(2) + ".png"), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothDialects, VaultAsAnEditorOpensIt, ::testing::Values("obsidian", "plain"));

// The checker itself: each rule catches what breaks it.
TEST(EditorCheck, CatchesWhatAnEditorCannotOpen) {
  const std::string png = *fsx::read_file(std::string(VESK_SOURCE_DIR) + "/tests/fixtures/images/tiny.png");
  struct Case {
    std::map<std::string, std::string> files;  // vault-relative -> content ("PNG" for an image)
    std::string problem;                       // the start of the one problem expected, empty for none
  } cases[] = {
      {{{"a.md", "[[b]] ![[i.png|240]] [[b#part|shown]]"}, {"b.md", ""}, {"attachments/i.png", "PNG"}}, ""},
      {{{"C#.md", ""}}, "C#.md: link syntax"},
      {{{"a.md", "[[C]]"}}, "a.md: [[C]] opens 0 files"},
      {{{"a.md", "[[Project [Alpha]]]"}, {"Project -Alpha-.md", ""}}, "a.md: [[Project [Alpha]] opens 0"},
      {{{"x/b.md", ""}, {"y/B.md", ""}}, "one name, 2 notes"},
      {{{"Cafe\u0301.md", ""}}, "Cafe\u0301.md: not in NFC"},
      {{{"AUX.md", ""}}, "AUX.md: a device name"},
      {{{"a\u009bb.md", ""}}, "a\u009bb.md: a control character"},
      {{{"K/a.md", "![](attachments/i.png)"}, {"attachments/i.png", "PNG"}}, "K/a.md: ![](attachments/i.png) names no"},
      {{{"K/a.md", "![](../attachments/i.png)"}, {"attachments/i.png", "PNG"}}, ""},
      {{{"a.md", "![](/attachments/i.png)"}}, "a.md: ![](/attachments/i.png) names no file"},
      {{{"a.md", "![[t.txt]]"}, {"t.txt", "text"}}, "a.md: ![[t.txt]] shows no image"},
      {{{"a.md", "---\ntitle: \"a\"b\"\n---\n"}}, "a.md: front matter:"},
      {{{"a.md", "---\ntags: [x]\nfor: 2024\n---\n# a\n"}}, ""},
  };
  for (const auto& c : cases) {
    testing_support::TempDir v;
    for (const auto& [rel, content] : c.files) v.write(rel, content == "PNG" ? png : content);
    const auto r = editor::check_vault(v.path());
    SCOPED_TRACE(c.problem.empty() ? std::string("clean") : c.problem);
    if (c.problem.empty()) {
      EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    } else {
      ASSERT_EQ(r.problems.size(), 1u) << (r.problems.empty() ? "" : r.problems.front());
      EXPECT_EQ(r.problems[0].rfind(c.problem, 0), 0u) << r.problems[0];
    }
  }
  testing_support::TempDir v;
  v.write("a.md", "---\ntags: [x]\nfor: 2024\n---\n");
  EXPECT_EQ(editor::check_vault(v.path()).front_matter.at("a.md"), json::parse(R"({"tags":["x"],"for":2024})"));
}

}  // namespace
