// Drawer entries and the filing of a screenshot: copy into the attachments,
// entry in the cluster's drawer, source into the processed folder, and the
// re-filing of a screenshot whose source is gone.
#include <sys/wait.h>
#include <unistd.h>

#include "vault_fixture.hpp"

using vaulttest::kShot;
using vaulttest::kShotBytes;
using vaulttest::VaultTest;

namespace {
const std::string kMedia = "Knowledge/_对话补录-想看想听.md";
const std::string kKnowledge = "Knowledge/_对话补录-知识.md";
const std::string kInvesting = "Knowledge/_对话补录-投研.md";
// A fresh media drawer up to where its entries begin. The date is a literal, so comparisons with
// it hold only while the code under test sees that day as today.
const std::string kNewMedia =
    "---\ntype: drawer\nfor: media\ncreated: 2026-06-01\n---\n# 画布对话补录 · media\n\n## 画布对话补录\n\n";
}  // namespace

TEST_F(VaultTest, FilingCreatesTheDrawerCopiesAndMovesTheSource) {
  const std::string src = inbox_shot();
  auto r = vault::change_category(src, "media", "demo", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->filed_caption, "demo");
  EXPECT_TRUE(r->entity_notes.empty());
  EXPECT_EQ(note(kMedia), kNewMedia + "- demo\n  ![[" + kShot + "|240]]\n");
  EXPECT_EQ(note("attachments/" + kShot), kShotBytes);
  EXPECT_EQ(home.read("digest/processed/" + kShot), kShotBytes);
  EXPECT_FALSE(home.exists("digest/inbox/" + kShot));
}

TEST_F(VaultTest, AppendDrawerAddsHeadingOnceAndSkipsKnownFiles) {
  // The note has no heading and ends in blank space. The first append trims that end and adds the
  // heading, the second finds the heading there, and the third finds A.png already named and
  // writes nothing, so its caption "again" is dropped.
  put_note(kMedia, "# mine\ntext  \n\n");
  ASSERT_TRUE(vault::append_drawer("A.png", "media", "first"));
  ASSERT_TRUE(vault::append_drawer("B.png", "media", "second"));
  ASSERT_TRUE(vault::append_drawer("A.png", "media", "again"));
  EXPECT_EQ(note(kMedia),
            "# mine\ntext\n\n## 画布对话补录\n\n- first\n  ![[A.png|240]]\n- second\n  ![[B.png|240]]\n");
}

TEST_F(VaultTest, AppendDrawerPlainEmbedAndNoDrawerCluster) {
  set_dialect("plain");
  // A plain embed is a path from the note's own folder, so a drawer in Knowledge/ has to step up
  // once to reach the attachments.
  ASSERT_TRUE(vault::append_drawer("A.png", "media", "cap"));
  EXPECT_EQ(note(kMedia), kNewMedia + "- cap\n  ![](../attachments/A.png)\n");
  // A drawer at the vault's top names the folder as it is.
  ASSERT_TRUE(vault::append_drawer("A.png", "tool", "cap"));
  EXPECT_NE(note("_待研究清单.md").find("- cap\n  ![](attachments/A.png)\n"), std::string::npos);
  // This call fails for noise, while change_category accepts noise for a shot whose source is
  // there and just writes no entry.
  auto r = vault::append_drawer("A.png", "noise", "cap");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "KeyError: 'noise'");
}

TEST_F(VaultTest, UnknownOrDisabledClusterIsRefusedBeforeTheLock) {
  home.write(".veskshots/taxonomy.json", R"({"disabled":["investing"]})");
  const std::string src = inbox_shot();
  for (const char* id : {"investing", "nope"}) {
    auto r = vault::change_category(src, id, "c", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("未知分类: ") + id);
  }
  EXPECT_FALSE(home.exists("digest/inbox/.lock"));
  EXPECT_TRUE(home.exists("digest/inbox/" + kShot));
}

TEST_F(VaultTest, NoiseFilingWritesNoEntryAndKnownFilesStay) {
  home.write("digest/processed/" + kShot, "EARLIER");
  put_note("attachments/" + kShot, "OLD");
  const std::string src = inbox_shot();
  auto r = vault::change_category(src, "noise", "", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->filed_caption, "");
  EXPECT_EQ(note("attachments/" + kShot), "OLD");          // never overwritten
  EXPECT_TRUE(home.exists("digest/inbox/" + kShot));       // processed copy already there
  EXPECT_EQ(home.read("digest/processed/" + kShot), "EARLIER");
  EXPECT_FALSE(home.exists("Vault/Knowledge"));
}

TEST_F(VaultTest, RefilingMovesTheTwoLineEntry) {
  // The entry is a caption line with its embed on the line below, and both must go while the
  // neighbours stay.
  put_note(kKnowledge, "# k\n- other\n  ![[AAAAAAAA-0000-4000-8000-000000000000.png|240]]\n- 旧的描述\n  ![[" + kShot +
                           "|240]]\n- tail\n");
  // Nothing is written at this path, so the shot is known by its file name alone, and the caption
  // left empty is filled from the old entry.
  const std::string gone = home.path() + "/digest/inbox/" + kShot;
  auto r = vault::change_category(gone, "investing", "", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->filed_caption, "旧的描述");
  // Taking an entry out also trims the end of the note, hence no line break after the last line.
  EXPECT_EQ(note(kKnowledge), "# k\n- other\n  ![[AAAAAAAA-0000-4000-8000-000000000000.png|240]]\n- tail");
  EXPECT_NE(note(kInvesting).find("- 旧的描述\n  ![[" + kShot + "|240]]\n"), std::string::npos);
}

TEST_F(VaultTest, RefilingChoosesTheCaption) {
  struct Case {
    const char* drawer;  // "{f}" stands for the screenshot's embed
    const char* caption;
    const char* filed;
    const char* left;
  } cases[] = {
      // a one-line entry below another: only the matching line goes, its words are the caption
      {"- a ![[AAAAAAAA-0000-4000-8000-000000000000.png]]\n- [x] 我的字 {f}\n", "", "我的字",
       "- a ![[AAAAAAAA-0000-4000-8000-000000000000.png]]"},
      {"{f}\n", "", "(无描述)", ""},
      {"- 旧\n  {f}\n", "新的", "新的", ""},
  };
  // In the first row the line above is an entry of its own that ends in another embed, so it must
  // not be taken for the caption line; the words are what is left once the bullet, the checkbox
  // and the embed are stripped. An embed with no words gives the placeholder, and in the last row
  // the caption sent with the action beats the old one.
  for (const auto& c : cases) {
    std::string text = c.drawer;
    text.replace(text.find("{f}"), 3, "![[" + kShot + "|240]]");
    put_note(kKnowledge, text);
    // An empty drawer still exists, so it gets no front matter: the text expected below is just
    // the heading after two line breaks, then the entry.
    put_note(kInvesting, "");
    auto r = vault::change_category(home.path() + "/gone/" + kShot, "investing", c.caption, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->filed_caption, c.filed) << c.drawer;
    EXPECT_EQ(note(kKnowledge), c.left) << c.drawer;
    EXPECT_EQ(note(kInvesting), "\n\n## 画布对话补录\n\n- " + std::string(c.filed) + "\n  ![[" + kShot + "|240]]\n");
  }
}

TEST_F(VaultTest, RefilingWithoutAnOldEntryOrIntoNoise) {
  set_dialect("plain");
  put_note(kKnowledge, "- cap\n  ![](attachments/" + kShot + ")\n");  // plain embeds are never found
  // With no old entry found and no caption sent, the result's caption stays empty, and only the
  // drawer shows the placeholder "(无原描述)", which differs from the "(无描述)" of an entry without
  // words.
  auto r = vault::change_category(home.path() + "/gone/" + kShot, "media", "", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->filed_caption, "");
  EXPECT_EQ(note(kMedia), kNewMedia + "- (无原描述)\n  ![](../attachments/" + kShot + ")\n");
  EXPECT_EQ(note(kKnowledge), "- cap\n  ![](attachments/" + kShot + ")\n");

  set_dialect("obsidian");
  put_note(kKnowledge, "- cap\n  ![[" + kShot + "]]\n");
  // With the source gone the shot can only move from drawer to drawer, and noise has none, so the
  // call fails with the error append_drawer gives.
  auto n = vault::change_category(home.path() + "/gone/" + kShot, "noise", "", {});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "KeyError: 'noise'");
  // The new drawer takes the entry before the old one gives it up: it stays.
  EXPECT_EQ(note(kKnowledge), "- cap\n  ![[" + kShot + "]]\n");
}

TEST_F(VaultTest, FilingWithEntitiesTouchesTheirNotes) {
  const std::string src = inbox_shot();
  // The file is apple.md and the name Apple: the match ignores letter case, and the returned path
  // keeps the file's own spelling.
  put_note("wiki/Companies/apple.md", "---\nlast_updated: 2000-01-01\n---\n# Apple\n");
  auto r = vault::change_category(src, "media", "demo", {"Apple", "OpenAI"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->entity_notes, (std::vector<std::string>{"wiki/Companies/apple.md", "staging/entities/OpenAI.md"}));
  EXPECT_NE(note("wiki/Companies/apple.md").find(kShot), std::string::npos);
  EXPECT_NE(note("staging/entities/OpenAI.md").find("[[Apple]]"), std::string::npos);
}

TEST_F(VaultTest, FilingTheVaultsOwnAttachmentLeavesItInPlace) {
  put_note("attachments/" + kShot, kShotBytes);
  // The source is already where a copy would go. Moving it to the processed folder would leave the
  // drawer's embed without an image.
  auto r = vault::change_category(vault_path("attachments/" + kShot), "media", "demo", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(note("attachments/" + kShot), kShotBytes);
  EXPECT_FALSE(home.exists("digest/processed/" + kShot));
  EXPECT_NE(note(kMedia).find("- demo\n"), std::string::npos);
}

namespace {
const std::string kPortfolio = "Portfolio/_index.md";

// The pid of a process that has ended.
pid_t dead_pid() {
  // The child leaves by _exit so that it runs none of the test program's exit handlers and flushes
  // no copied buffers. waitpid then reaps it; an ended child not yet waited for would still hold
  // its pid.
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}
}  // namespace

TEST_F(VaultTest, AFiledShotIsRefiledWhereverItsEntryLies) {
  // Filed before: attachment in the vault, source in the processed folder.
  const std::string entry = "- 旧的\n  ![[" + kShot + "|240]]\n";
  const struct Case {
    const char* name;
    std::string source;  // the path the action carries
    std::string from;    // the drawer holding the entry
    const char* to;
    std::string to_drawer;
  } cases[] = {
      {"source gone, entry in a knowledge note", home.path() + "/digest/inbox/" + kShot, kKnowledge, "portfolio",
       kPortfolio},
      {"the vault's attachment, entry in the portfolio", vault_path("attachments/" + kShot), kPortfolio, "media",
       kMedia},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_vault();
    put_note("attachments/" + kShot, kShotBytes);
    home.write("digest/processed/" + kShot, kShotBytes);
    put_note(c.from, "# from\n" + entry);
    ASSERT_TRUE(vault::filed_shot(c.source));
    auto r = vault::change_category(c.source, c.to, "新的", {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->filed_caption, "新的");
    EXPECT_EQ(note(c.from), "# from");
    const std::string moved = note(c.to_drawer);
    EXPECT_NE(moved.find("- 新的\n  ![[" + kShot + "|240]]\n"), std::string::npos) << moved;
    EXPECT_EQ(moved.find(kShot), moved.rfind(kShot)) << "one entry";
    EXPECT_EQ(note("attachments/" + kShot), kShotBytes);
    EXPECT_EQ(home.read("digest/processed/" + kShot), kShotBytes);

    // Filed again under the same cluster, or archived: the drawers stay as they are.
    for (const char* again : {c.to, "noise"}) {
      // The caption sent here is new, yet even the entry's words must not change. Noise succeeds
      // this time, unlike for an unfiled shot whose source is gone.
      auto same = vault::change_category(c.source, again, "再来", {});
      ASSERT_TRUE(same) << same.error();
      EXPECT_EQ(note(c.to_drawer), moved) << again;
    }
  }
  // Not filed: the source still lies where it was, or the processed copy is missing.
  EXPECT_FALSE(vault::filed_shot(inbox_shot()));
  // The vault's attachment stays, so the missing processed copy alone changes the answer.
  std::filesystem::remove(home.path() + "/digest/processed/" + kShot);
  EXPECT_FALSE(vault::filed_shot(vault_path("attachments/" + kShot)));
}

TEST_F(VaultTest, FilingLeavesWholeFilesAndRemovesWhatKilledWritesLeft) {
  // A temporary file carries its writer's pid after ".veskos-tmp-". A dead writer can no longer
  // rename its file into place, so the file may be swept, while one whose pid still runs must
  // stay.
  const std::string dead = std::to_string(dead_pid());
  const std::string src = inbox_shot();
  put_note(kMedia, kNewMedia);
  put_note("attachments/" + kShot + ".veskos-tmp-" + dead + "-0", "PNG");  // a copy cut short
  put_note(kMedia + ".veskos-tmp-" + dead + "-3", "- half");
  put_note(kMedia + ".veskos-tmp-1-0", "a live writer's");  // pid 1 runs
  put_note("Knowledge/other.md.veskos-tmp-" + dead + "-0", "another note's");

  auto r = vault::change_category(src, "media", "demo", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(note("attachments/" + kShot), kShotBytes);
  EXPECT_FALSE(home.exists("Vault/attachments/" + kShot + ".veskos-tmp-" + dead + "-0"));
  EXPECT_FALSE(home.exists("Vault/" + kMedia + ".veskos-tmp-" + dead + "-3"));
  EXPECT_TRUE(home.exists("Vault/" + kMedia + ".veskos-tmp-1-0"));
  EXPECT_FALSE(home.exists("Vault/Knowledge/other.md.veskos-tmp-" + dead + "-0"));  // the whole folder is swept

  // The copy never replaces an attachment that is there.
  put_note("attachments/" + kShot, "OLD");
  EXPECT_FALSE(vault::copy_into_place(home.path() + "/missing.png", vault_path("x"), vault::vault()));
  EXPECT_FALSE(home.exists("Vault/x"));
  home.write("elsewhere.png", "NEW");
  // A target that exists counts as success although nothing is written, so true does not mean that
  // its bytes are the source's.
  ASSERT_TRUE(vault::copy_into_place(home.path() + "/elsewhere.png", vault_path("attachments/" + kShot), vault::vault()));
  EXPECT_EQ(note("attachments/" + kShot), "OLD");
}
