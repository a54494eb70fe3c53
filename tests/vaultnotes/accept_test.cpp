// One accept or change action: its checks, the entities taken from the
// classification cache, and the research plans folded into the drawer.
#include <unistd.h>

#include "vault/actions.hpp"
#include "vault_fixture.hpp"

using vaulttest::kShot;
using vaulttest::VaultTest;

namespace {
// The plans and the cache entry in these tests are keyed by this id; the titles of plan blocks
// show only its first eight characters, 0A1B2C3D.
const std::string kUuid = "0A1B2C3D-0000-4000-8000-00000000AB12";
const std::string kTool = "_待研究清单.md";

vault::ActionIn action(const std::string& path, std::optional<std::string> category,
                       std::optional<std::string> caption = std::nullopt) {
  vault::ActionIn a;
  a.uuid = kUuid;
  a.path = path;
  a.type = "accept";
  a.category = std::move(category);
  a.caption = std::move(caption);
  return a;
}
}  // namespace

TEST_F(VaultTest, AcceptChecksPathThenCategory) {
  const std::string missing = home.path() + "/nowhere.png";
  struct Case {
    std::string path;
    std::optional<std::string> category;
    std::string detail;
  } cases[] = {
      {missing, std::nullopt, "path not found: " + missing},
      {missing, "media", "path not found: " + missing},
      {inbox_shot(), "", "missing category"},
      {inbox_shot(), std::nullopt, "missing category"},
      {inbox_shot(), "nope", "未知分类: nope"},
  };
  // Both rows with a missing file report the path, even the one that also lacks a category, so the
  // path is checked first. An empty category counts as a missing one.
  for (const auto& c : cases) {
    auto r = vault::handle_accept_or_change(action(c.path, c.category));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.uuid, kUuid);
    EXPECT_EQ(r.detail, c.detail);
  }
  EXPECT_FALSE(home.exists("Vault/attachments"));
}

TEST_F(VaultTest, AcceptFilesWithoutCaptionAsNoDescription) {
  for (std::optional<std::string> caption : {std::optional<std::string>(), std::optional<std::string>("")}) {
    reset_vault();
    auto r = vault::handle_accept_or_change(action(inbox_shot(), "tool", caption));
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.detail, "(无描述)");
    EXPECT_NE(note(kTool).find("- (无描述)\n  ![[" + kShot + "|240]]\n"), std::string::npos);
  }
}

TEST_F(VaultTest, AcceptTakesSevenEntitiesAndCutsTheDetail) {
  // Of the eleven values eight are usable names. The limit of seven is applied after trimming and
  // dropping: if the empty, blank and numeric values counted, the list would end at D; it ends at
  // G, and only H is left out.
  home.write(".veskshots/classifications.json",
             "{\"" + kUuid + R"(":{"category":"tool","entities":[" A ","","B",3,"  ","C","D","E","F","G","H"]}})");
  std::string caption;
  // Each of the 80 characters takes three bytes in UTF-8, so the cut at 60 is shown to count
  // characters: 60 bytes would leave only 20 of them. The entity count is added after the cut.
  for (int i = 0; i < 80; ++i) caption += "字";
  auto r = vault::handle_accept_or_change(action(inbox_shot(), "tool", caption));
  ASSERT_TRUE(r.ok) << r.detail;
  std::string cut;
  for (int i = 0; i < 60; ++i) cut += "字";
  EXPECT_EQ(r.detail, cut + " | 实体:7");
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G"})
    EXPECT_TRUE(home.exists(std::string("Vault/staging/entities/") + name + ".md")) << name;
  EXPECT_FALSE(home.exists("Vault/staging/entities/H.md"));
}

TEST_F(VaultTest, AcceptAppendsPlanBlocksInOrder) {
  // The shot has one plan in the vault and another under .veskshots; only the vault's is expected
  // below, stripped of its outer blank space.
  put_note(".plans/" + kUuid + ".md", "\n  vault plan\n\n");
  home.write(".veskshots/plans/" + kUuid + ".md", "data plan");
  put_note(".plans/regions/" + kUuid + ".json",
           R"({"regions":[{"id":"r1","x":0,"y":0,"w":0.5,"h":0.5,"created_at":"2026-01-01"},
                          {"id":"r2","x":0,"y":0,"w":1,"h":1,"created_at":"2026-01-01"},
                          {"id":"r3","x":0.1,"y":0.1,"w":0.2,"h":0.2,"created_at":"2026-01-02"},
                          {"id":"r4","x":0.1,"y":0.1,"w":0.2,"h":0.2,"created_at":"2026-01-02"}]})");
  put_note(".plans/regions/" + kUuid + "--r3.md", "third");
  // The CRLF has to become a single line break, with "> " put before each line, so that the whole
  // plan is quoted.
  put_note(".plans/regions/" + kUuid + "--r1.md", "first\r\nsecond");
  put_note(".plans/regions/" + kUuid + "--r4.md", " \n ");  // blank plans are left out
  auto r = vault::handle_accept_or_change(action(inbox_shot(), "tool", "cap"));
  ASSERT_TRUE(r.ok) << r.detail;
  // r2 is listed as a region but has no plan file yet, so no block stands for it between r1 and
  // r3.
  const std::string blocks =
      "- cap\n  ![[" + kShot + "|240]]\n"
      "\n> [!note]- ✨ 研究助手 plan · 0A1B2C3D\n> vault plan\n\n"
      "\n> [!note]- ✂️ 框选研究 · 0A1B2C3D · r1\n> first\n> second\n\n"
      "\n> [!note]- ✂️ 框选研究 · 0A1B2C3D · r3\n> third\n\n";
  const std::string text = note(kTool);
  // Stops the test here if the note is too short, as the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(text.size(), blocks.size());
  EXPECT_EQ(text.substr(text.size() - blocks.size()), blocks);

  // Filing again (each review files its whole cluster anew) adds no block
  // twice, whatever the dialect; a plan made since is added, folded as
  // details in the plain dialect.
  set_dialect("plain");
  put_note(".plans/regions/" + kUuid + "--r2.md", "second region");
  auto again = vault::handle_accept_or_change(action(home.path() + "/Vault/attachments/" + kShot, "tool", "cap"));
  ASSERT_TRUE(again.ok) << again.detail;
  // The old text must come back byte for byte, so the callouts are recognised although the dialect
  // now writes details. The r2 block goes to the end, after r3, not into region order.
  EXPECT_EQ(note(kTool), text + "\n<details>\n<summary>✂️ 框选研究 · 0A1B2C3D · r2</summary>\n\nsecond region\n\n</details>\n");
}

// A note is changed by a new file renamed over it: a hard link to the
// drawer (a backup, a sync tool's copy) keeps what it had.
TEST_F(VaultTest, PlanBlocksNeverWriteThroughAHardLink) {
  ASSERT_TRUE(vault::handle_accept_or_change(action(inbox_shot(), "tool", "cap")).ok);
  const std::string before = note(kTool);
  const std::string outside = home.path() + "/outside.md";
  // Both names now lead to one inode, so an append in place would show through outside.md as well.
  ASSERT_EQ(::link(vault_path(kTool).c_str(), outside.c_str()), 0);
  put_note(".plans/" + kUuid + ".md", "plan");
  auto again = vault::handle_accept_or_change(action(vault_path("attachments/" + kShot), "tool", "cap"));
  ASSERT_TRUE(again.ok) << again.detail;
  EXPECT_EQ(note(kTool), before + "\n> [!note]- ✨ 研究助手 plan · 0A1B2C3D\n> plan\n\n");
  EXPECT_EQ(home.read("outside.md"), before);
}

TEST_F(VaultTest, AcceptIntoNoiseOrWithBrokenRegionsAddsNoRegionBlocks) {
  put_note(".plans/" + kUuid + ".md", "vault plan");
  put_note(".plans/regions/" + kUuid + ".json", "{broken");
  auto noise = vault::handle_accept_or_change(action(inbox_shot(), "noise", "(已归档)"));
  ASSERT_TRUE(noise.ok) << noise.detail;
  EXPECT_EQ(noise.detail, "(已归档)");
  EXPECT_FALSE(home.exists("Vault/" + kTool));

  reset_vault();
  home.write(".veskshots/plans/" + kUuid + ".md", "data plan");
  // An unreadable region list costs only the region blocks: the entry and the plan of the whole
  // shot, here taken from .veskshots, are still written.
  put_note(".plans/regions/" + kUuid + ".json", "{broken");
  ASSERT_TRUE(vault::handle_accept_or_change(action(inbox_shot(), "tool", "cap")).ok);
  const std::string text = note(kTool);
  EXPECT_NE(text.find("> data plan\n"), std::string::npos);
  EXPECT_EQ(text.find("框选研究"), std::string::npos);
}
