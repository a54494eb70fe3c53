// Entity notes: where a name's note is found, what a new one holds, and the
// log line each filed screenshot adds.
#include "clock/clock.hpp"
#include "vault_fixture.hpp"

using vaulttest::VaultTest;

namespace {
const std::string kImg = "IMG.png";
}

TEST_F(VaultTest, EntityNoteLookupPrefersTheWikiFolders) {
  struct Case {
    std::vector<std::string> existing;  // vault-relative notes present beforehand
    std::string name;
    std::string touched;
  } cases[] = {
      {{}, "OpenAI", "staging/entities/OpenAI.md"},
      {{"wiki/Companies/openai.MD"}, "OpenAI", "staging/entities/OpenAI.md"},  // extension must be exactly md
      {{"wiki/Companies/openai.md"}, "OpenAI", "wiki/Companies/openai.md"},
      {{"wiki/People/Ann.md", "staging/entities/Ann.md"}, "Ann", "wiki/People/Ann.md"},
      {{"wiki/Media/Ann.md", "wiki/Concepts/Ann.md"}, "Ann", "wiki/Concepts/Ann.md"},
      {{}, "AC/DC: Live", "staging/entities/AC-DC- Live.md"},
  };
  // The rows fix these rules: letter case is ignored in the name but not in the extension, a wiki
  // folder wins over staging, and Concepts wins over Media. In the last row "/" and ":" each
  // become "-".
  for (const auto& c : cases) {
    reset_vault();
    for (const auto& rel : c.existing) put_note(rel, "# x\n");
    auto r = vault::append_entity_notes(kImg, {c.name}, "cap", "media");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, std::vector<std::string>{c.touched}) << c.name;
    for (const auto& rel : c.existing)
      EXPECT_EQ(note(rel).find(kImg) != std::string::npos, rel == c.touched) << rel;
  }
}

TEST_F(VaultTest, NewEntityNoteAndItsLogLines) {
  const std::string today = vesk::clock::today_local();
  // The blank name is dropped and apple falls to the note of Apple, whose spelling came first, so
  // four names give two notes.
  auto r = vault::append_entity_notes(kImg, {"Apple", "  ", "apple", "OpenAI"}, "line one\nline two", "media");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (std::vector<std::string>{"staging/entities/Apple.md", "staging/entities/OpenAI.md"}));
  // The caption's line break becomes a space, which keeps the log entry on one line, and a note's
  // related links leave out its own name.
  EXPECT_EQ(note("staging/entities/Apple.md"),
            "---\ntype: entity\nentities: [\"Apple\"]\ntags: [media]\nfirst_seen: " + today +
                "\nlast_updated: " + today + "\n---\n\n# Apple\n\n## 事件日志(自动 append)\n- " + today +
                ": line one line two ![[IMG.png|160]] · 关联: [[OpenAI]]\n");
  EXPECT_NE(note("staging/entities/OpenAI.md").find("![[IMG.png|160]] · 关联: [[Apple]]\n"), std::string::npos);
}

// A cross-link opens the other entity's note: a name whose file name had to
// differ links the file and shows the name; plain names keep "[[name]]".
TEST_F(VaultTest, CrossLinksNameTheNotesFile) {
  // A colon becomes "-" and a leading dot "_". As the file name then differs, the link takes the
  // form file|name, so it opens the note and still reads as the name.
  ASSERT_TRUE(vault::append_entity_notes(kImg, {"Name: with colon", "Apple", ".env"}, "c", "media"));
  const std::string apple = note("staging/entities/Apple.md");
  EXPECT_NE(apple.find(" · 关联: [[Name- with colon|Name: with colon]] [[_env|.env]]\n"), std::string::npos) << apple;
  EXPECT_TRUE(home.exists("Vault/staging/entities/Name- with colon.md"));
  EXPECT_TRUE(home.exists("Vault/staging/entities/_env.md"));
  EXPECT_NE(note("staging/entities/_env.md").find(" · 关联: [[Name- with colon|Name: with colon]] [[Apple]]\n"),
            std::string::npos);
}

// Names an editor reads as link syntax, one name in two normal forms and
// device names of Windows: one note each, and every link opens its note.
TEST_F(VaultTest, HostileNamesGetOneNoteEachThatTheirLinksOpen) {
  const std::string composed = "Caf\u00e9 de Flore", decomposed = "Cafe\u0301 de Flore";
  auto r = vault::append_entity_notes(kImg, {"C#", "Project [Alpha]", "Dr. Who#2", composed, decomposed, "AUX"}, "c",
                                      "media");
  ASSERT_TRUE(r) << r.error();
  // Six names give five notes, since the two normal forms of one name share the composed one. AUX
  // gets an underscore because Windows reserves that name whatever the extension.
  EXPECT_EQ(*r, (std::vector<std::string>{"staging/entities/C-.md", "staging/entities/Project -Alpha-.md",
                                          "staging/entities/Dr. Who-2.md", "staging/entities/" + composed + ".md",
                                          "staging/entities/AUX_.md"}));
  // Project -Alpha- is linked without an alias: the name ends in "]", so a reader that closes the
  // link at the first "]]" would cut that bracket off. A name with "#" can be shown as it is.
  EXPECT_NE(note("staging/entities/C-.md")
                .find(" · 关联: [[Project -Alpha-]] [[Dr. Who-2|Dr. Who#2]] [[" + composed + "]] [[AUX_|AUX]]\n"),
            std::string::npos)
      << note("staging/entities/C-.md");
  EXPECT_NE(note("staging/entities/" + composed + ".md").find("# " + composed + "\n"), std::string::npos);

  // A note named in the other normal form (as a Mac writes names) is found.
  reset_vault();
  put_note("wiki/People/" + decomposed + ".md", "# x\n");
  // The returned path keeps the form found on disk, and no second note is made under the composed
  // name.
  ASSERT_EQ(vault::append_entity_notes(kImg, {composed}, "c", "media").value(),
            std::vector<std::string>{"wiki/People/" + decomposed + ".md"});
}

TEST_F(VaultTest, EntityLogLineForms) {
  const std::string today = vesk::clock::today_local();
  std::string chinese;
  for (int i = 0; i < 200; ++i) chinese += "字";
  std::string cut;
  // The log cuts a caption at 140 characters with no sign of the cut; a cut at 140 bytes would end
  // inside a character, as each takes three.
  for (int i = 0; i < 140; ++i) cut += "字";
  struct Case {
    std::string dialect;
    std::vector<std::string> names;
    std::string caption;
    std::string line_in_a;  // the log line of entity A
  } cases[] = {
      {"plain", {"A", "B"}, "c", "- " + today + ": c ![](../../attachments/IMG.png) · 关联: **B**\n"},
      {"obsidian", {"A"}, "", "- " + today + ": (无描述) ![[IMG.png|160]]\n"},
      {"obsidian", {"A"}, chinese, "- " + today + ": " + cut + " ![[IMG.png|160]]\n"},
  };
  for (const auto& c : cases) {
    // A note that already names the image gets no further log line, so cases sharing A.md need a
    // vault without it.
    reset_vault();
    set_dialect(c.dialect);
    ASSERT_TRUE(vault::append_entity_notes(kImg, c.names, c.caption, "media"));
    const std::string text = note("staging/entities/A.md");
    ASSERT_GE(text.size(), c.line_in_a.size());
    EXPECT_EQ(text.substr(text.size() - c.line_in_a.size()), c.line_in_a);
  }
}

TEST_F(VaultTest, ExistingNoteIsRefreshedAndNamedOnlyOnce) {
  const std::string today = vesk::clock::today_local();
  // An empty last_updated and a last line without a line break: the date must be filled in without
  // swallowing the next key, and the heading must start on a line of its own.
  put_note("wiki/People/Ann.md", "---\nlast_updated:\nnext: kept\n---\n# Ann");
  ASSERT_TRUE(vault::append_entity_notes(kImg, {"Ann"}, "cap", "media"));
  const std::string once = note("wiki/People/Ann.md");
  EXPECT_EQ(once, "---\nlast_updated: " + today + "\nnext: kept\n---\n# Ann\n\n## 事件日志(自动 append)\n- " + today +
                      ": cap ![[IMG.png|160]]\n");
  // A second filing of the same screenshot only refreshes the date.
  put_note("wiki/People/Ann.md", "---\nlast_updated: 1999-01-01\n---\n## 事件日志\n- old ![[IMG.png|160]]\n");
  ASSERT_TRUE(vault::append_entity_notes(kImg, {"Ann"}, "cap", "media"));
  // The heading here lacks the ending that new ones carry; it stays as it is and no second one is
  // added.
  EXPECT_EQ(note("wiki/People/Ann.md"), "---\nlast_updated: " + today + "\n---\n## 事件日志\n- old ![[IMG.png|160]]\n");
}

TEST_F(VaultTest, QuotedNamesInFrontMatter) {
  // File name, front matter and heading treat a name differently: a\b is a-b in the file name, has
  // its backslash doubled inside the quoted YAML text, and stands unchanged in the heading.
  ASSERT_TRUE(vault::append_entity_notes(kImg, {"\"", "a\\b"}, "cap", "media"));
  EXPECT_NE(note("staging/entities/-.md").find("entities: [\"\\\"\"]\n"), std::string::npos);
  EXPECT_NE(note("staging/entities/a-b.md").find("entities: [\"a\\\\b\"]\n"), std::string::npos);
  EXPECT_NE(note("staging/entities/a-b.md").find("# a\\b\n"), std::string::npos);
}
