// The small vault services: caption cleaning, the dialect and its blocks,
// atomic writes, entity file names and the classifier's category lookup.
#include <dirent.h>

#include "vault/dialect.hpp"
#include "vault_fixture.hpp"

using dialect::Dialect;
using vaulttest::VaultTest;

// Markers go in turn, one of each kind: "- [ ] — word" loses the checkbox and then the dash, while
// "— — word" keeps its second dash. Only a lowercase x makes a checkbox, so "- [X] upper" loses
// just "- ". Leading spaces shield a marker: they are trimmed, but "- indented" keeps its hyphen.
TEST(VaultClean, RemovesOneLeadingMarkerOfEachKind) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"- [ ] ", ""},
      {"- [x] 买牛奶", "买牛奶"},
      {"- 买牛奶", "买牛奶"},
      {"-word", "word"},
      {"— — word", "— word"},
      {"- [ ] — word", "word"},
      {"  - indented", "- indented"},
      {"- [X] upper", "[X] upper"},
      {"plain words\u3000", "plain words"},
  };
  for (const auto& c : cases) EXPECT_EQ(vault::clean(c.in), c.out) << c.in;
}

TEST_F(VaultTest, DialectIsPlainOnlyForTheExactWord) {
  struct Case {
    const char* setting;
    Dialect::Kind kind;
  } cases[] = {{"plain", Dialect::Kind::Plain},
               {"Plain", Dialect::Kind::Obsidian},
               {"plain ", Dialect::Kind::Obsidian},
               {"", Dialect::Kind::Obsidian},
               {"obsidian", Dialect::Kind::Obsidian},
               {"markdown", Dialect::Kind::Obsidian}};
  for (const auto& c : cases) {
    // The setting changes while the test runs, so current() has to follow the config on each call
    // and not keep its first answer.
    set_dialect(c.setting);
    EXPECT_EQ(Dialect::current().kind(), c.kind) << '"' << c.setting << '"';
  }
}

// Plain embeds climb one "../" for each folder in the note's path: none for a note at the top, one
// for Knowledge/k.md, two for staging/entities/e.md. The Obsidian block prefixes each body line
// with "> ", blank ones too, since an unprefixed line would end the callout, and it drops the CR.
// The plain block passes the body through unchanged.
TEST(VaultDialect, RendersEachForm) {
  const Dialect obs(Dialect::Kind::Obsidian), plain(Dialect::Kind::Plain);
  struct Case {
    std::string got, want;
  } cases[] = {
      {obs.drawer_embed("a.png", "Knowledge/k.md"), "![[a.png|240]]"},
      {obs.entity_embed("a.png", "staging/entities/e.md"), "![[a.png|160]]"},
      // A plain image path is read from the note's own folder.
      {plain.drawer_embed("a.png", "_待研究清单.md"), "![](attachments/a.png)"},
      {plain.drawer_embed("a.png", "Knowledge/k.md"), "![](../attachments/a.png)"},
      {plain.entity_embed("a.png", "staging/entities/e.md"), "![](../../attachments/a.png)"},
      {obs.entity_link("Apple", "Apple"), "[[Apple]]"},
      {obs.entity_link("Name: with colon", "Name- with colon"), "[[Name- with colon|Name: with colon]]"},
      {obs.entity_link("C#", "C-"), "[[C-|C#]]"},
      // A name that would end the link early or split it is not shown.
      {obs.entity_link("Project [Alpha]", "Project -Alpha-"), "[[Project -Alpha-]]"},
      {obs.entity_link("a|b", "a-b"), "[[a-b]]"},
      {plain.entity_link("Apple", "Apple"), "**Apple**"},
      {plain.entity_link("a/b", "a-b"), "**a/b**"},
      {obs.collapsible("T", "one\r\ntwo\n"), "\n> [!note]- T\n> one\n> two\n\n"},
      {obs.collapsible("T", ""), "\n> [!note]- T\n\n"},
      {obs.collapsible("T", "a\n\nb"), "\n> [!note]- T\n> a\n> \n> b\n\n"},
      {plain.collapsible("T", "one\r\ntwo\n"), "\n<details>\n<summary>T</summary>\n\none\r\ntwo\n\n\n</details>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(VaultTest, WriteAtomicLeavesOnlyTheTarget) {
  // An older note stands at the target, so the write has to replace it and not just create a file.
  put_note("n.md", "old");
  ASSERT_TRUE(vault::write_atomic(vault_path("n.md"), "new bytes"));
  EXPECT_EQ(note("n.md"), "new bytes");
  // The mask looks at the three read bits only; a file left with mode 0600 would give 0400 and
  // fail.
  EXPECT_EQ(testing_support::file_mode(vault_path("n.md")) & 0444, 0444u);  // an ordinary note, not private
  DIR* d = opendir(vault_path("").c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  // readdir also returns "." and "..", which the dot check drops along with other hidden names.
  while (auto* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  EXPECT_EQ(names, std::vector<std::string>{"n.md"});
}

TEST_F(VaultTest, WriteAtomicIntoMissingFolderFailsAndCreatesNothing) {
  auto r = vault::write_atomic(vault_path("missing/n.md"), "x");
  ASSERT_FALSE(r);
  // The error comes from writing the temporary file, the step before the target is touched. The
  // parent folder is the caller's to make.
  EXPECT_EQ(r.error(), "write tmp: No such file or directory (os error 2)");
  EXPECT_FALSE(home.exists("Vault/missing"));
}

// Each character that can't stay becomes one "-", after the outer spaces are trimmed. For a device
// name the underscore goes behind the part before the first dot, so "lpt9.txt" becomes
// "lpt9_.txt.md". COM10 and Console only begin like device names and stay as they are.
TEST(VaultEntityFilename, MapsWhatNoSystemOrEditorTakes) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"AC/DC: Live", "AC-DC- Live.md"},
      {" a*b?c ", "a-b-c.md"},
      {"\"", "-.md"},
      {"x<y>z|w\\v", "x-y-z-w-v.md"},
      {"苹果", "苹果.md"},
      // Still one safe file name: no hidden note, no NUL, not too long.
      {".env", "_env.md"},
      {"..", "_..md"},
      // What an editor reads as link syntax never reaches a note's name.
      {"C#", "C-.md"},
      {"Project [Alpha]", "Project -Alpha-.md"},
      {"Dr. Who#2", "Dr. Who-2.md"},
      {"x^y", "x-y.md"},
      // One normal form: a decomposed name is written composed.
      {"Cafe\u0301 de Flore", "Caf\u00e9 de Flore.md"},
      // Names Windows keeps for devices, in any case.
      {"AUX", "AUX_.md"},
      {"CON", "CON_.md"},
      {"Nul", "Nul_.md"},
      {"Com1", "Com1_.md"},
      {"lpt9.txt", "lpt9_.txt.md"},
      {"COM10", "COM10.md"},
      {"Console", "Console.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(vault::entity_filename(c.name), c.file) << c.name;
  // The explicit length keeps the NUL inside the string; built from the bare literal, it would end
  // after "a".
  EXPECT_EQ(vault::entity_filename(std::string("a\0b", 3)), "a_b.md");
  // Common file systems allow 255 bytes for one name. The 400 characters must be cut before ".md"
  // is added, or the note would lose its extension.
  const std::string long_name(400, 'x');
  const std::string file = vault::entity_filename(long_name);
  EXPECT_LE(file.size(), 255u);
  EXPECT_EQ(file.substr(file.size() - 3), ".md");
}

// An empty category is still text and comes back as "", which differs from no answer. A null
// category, a missing field, an entry that isn't an object and an unknown id all give nullopt.
TEST_F(VaultTest, ModelCategoryReadsOnlyTextCategories) {
  home.write(".veskshots/classifications.json",
             R"({"a":{"category":"media"},"b":{"category":null},"c":{"category":""},"d":{"caption":"x"},"e":3})");
  struct Case {
    const char* uuid;
    std::optional<std::string> want;
  } cases[] = {{"a", "media"}, {"b", std::nullopt}, {"c", ""}, {"d", std::nullopt},
               {"e", std::nullopt}, {"zz", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(vault::model_category_of(c.uuid), c.want) << c.uuid;
  // "a" answered "media" a moment ago, so nullopt here also shows that the changed file is read
  // again.
  home.write(".veskshots/classifications.json", "{not json");
  EXPECT_EQ(vault::model_category_of("a"), std::nullopt);
}
