// Front matter written by the app parses as YAML (PyYAML, as the notes'
// readers do) whatever the model or the user wrote, and holds exactly the
// fields written, for a table of hostile values in every writer.
#include <gtest/gtest.h>

#include <filesystem>

#include "books/books.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "lib/utext.hpp"
#include "notes/notes.hpp"
#include "regions/regions.hpp"
#include "research/run.hpp"
#include "support/scoped_env.hpp"
#include "vault_fixture.hpp"
#include "video/pipeline.hpp"

namespace {

const std::vector<std::string> kHostile = {
    "t\"\n---\ninjected: true",
    "a\rb",
    "---",
    "key\": \"value",
    "k: v",
    "# not a comment",
    "tail # comment",
    "- item",
    "\"quoted\"",
    "'single'",
    "back\\slash\\n",
    "tab\there",
    "line\u2028sep\u2029",
    "nel\u0085",
    std::string("ctl\x01\x07\x1b\x7f", 7),
    "\ufeffbom",
    "{a: 1}",
    "[x, y]",
    "&anchor *ref",
    "!tag",
    "%dir @at `tick`",
    "|",
    ">",
    "null",
    "true",
    "2024-01-01",
    "0x1F",
    "1e3",
    "plain",
    "中文 名字",
};

// Checks every case with PyYAML: the front matter (the lines between the
// first "---" and the next) loads as a mapping with exactly `keys`, in
// order, and each of `values` is that very text (or list, or mapping).
constexpr const char* kChecker = R"PY(
import json, sys, yaml
failed = 0
for c in json.load(sys.stdin):
    lines = c["note"].split("\n")
    try:
        assert lines[0] == "---", "no opening fence"
        end = lines.index("---", 1)
        fm = yaml.safe_load("\n".join(lines[1:end]))
        assert isinstance(fm, dict), "not a mapping: %r" % (fm,)
        assert list(fm) == c["keys"], "keys %r" % (list(fm),)
        for k, v in c["values"].items():
            assert fm[k] == v and type(fm[k]) == type(v), "%s: %r != %r" % (k, fm[k], v)
    except Exception as e:
        failed += 1
        print(json.dumps({"writer": c["writer"], "value": c["value"], "why": str(e)}, ensure_ascii=False))
sys.exit(1 if failed else 0)
)PY";

class FrontMatter : public vaulttest::VaultTest {
 protected:
  json cases = json::array();
  void add(const std::string& writer, const std::string& value, const std::string& note, const json& keys,
           const json& values) {
    cases.push_back({{"writer", writer}, {"value", value}, {"note", note}, {"keys", keys}, {"values", values}});
  }
};

}  // namespace

TEST_F(FrontMatter, ParsesWithPyYamlForHostileValues) {
  testing_support::ScopedEnv now{"VESKOS_NOW", "2026-03-04T12:00:00Z"};
  int n = 0;
  for (const auto& v : kHostile) {
    SCOPED_TRACE(v);
    const std::string trimmed = utext::trim(v);
    ++n;

    // Entity notes: the name and the cluster.
    if (!trimmed.empty()) {
      reset_vault();
      auto touched = vault::append_entity_notes("f.png", {v}, "cap", v);
      ASSERT_TRUE(touched.has_value()) << touched.error();
      ASSERT_EQ(touched->size(), 1u);
      add("entity", v, note((*touched)[0]), {"type", "entities", "tags", "first_seen", "last_updated"},
          {{"entities", {trimmed}}, {"tags", {v}}});
    }

    // Drawers: a custom cluster whose id was edited in taxonomy.json.
    reset_vault();
    json tax = {{"overrides", json::object()},
                {"custom", {{{"id", v}, {"label", "x"}, {"drawer_file", "D" + std::to_string(n) + ".md"}}}},
                {"disabled", json::array()}};
    home.write(".veskshots/taxonomy.json", tax.dump());
    if (auto filed = vault::append_drawer("f.png", v, "cap"))
      add("drawer", v, note("D" + std::to_string(n) + ".md"), {"type", "for", "created"}, {{"for", v}});
    else
      ADD_FAILURE() << filed.error();

    // Plans: the model's meta block.
    const json meta = {{"title", v}, {"entities", {v}}, {"links", {v}}};
    const auto plan = anthropic::finish_research(v, "/nonexistent.png", v,
                                                 "```meta\n" + meta.dump() + "\n```\n## 正文\n", 1, 2, 3);
    add("plan", v, plan.markdown,
        {"uuid", "shot_at", "researched_at", "title", "entities", "links", "model", "tokens_in", "tokens_out",
         "searches"},
        {{"uuid", v}, {"title", v}, {"entities", {v}}, {"links", {v}}, {"model", v}});

    // Region plans: the region id from the region file.
    regions::Region region;
    region.id = v;
    add("region", v, regions::tag_frontmatter("---\nuuid: \"u\"\n---\n", region), {"uuid", "region", "region_box"},
        {{"region", v}});

    // Event notes: the title and the screenshot identifiers.
    if (!trimmed.empty()) {
      home.write(".veskshots/classifications.json", json{{v, {{"caption", "c"}}}}.dump());
      auto path = notes::merge_to_event({v}, v);
      ASSERT_TRUE(path.has_value()) << path.error();
      add("event", v, *fsx::read_file(*path), {"uuid_list", "title", "slug", "created_at", "status", "kind"},
          {{"uuid_list", {v}}, {"title", trimmed}});
    }

    // Video cards: everything the classifier and the inbox line say.
    video_pipeline::VideoMeta vm{v, v, v, {{v, 3, v}}};
    const std::string card = video_pipeline::build_frontmatter("2026-03-04", vm, v, v, v, v) + "\n";
    json keys = {"type", "status", "created", "category", "caption", "why", "source_url", "transcript_file"};
    if (!trimmed.empty()) keys.insert(keys.end(), {"author", "saved_at"});
    keys.insert(keys.end(), {"projects", "tags"});
    json values = {{"category", v},
                   {"caption", v},
                   {"why", v},
                   {"source_url", v.empty() ? "(未知)" : v},
                   {"transcript_file", v},
                   {"projects", {{{"name", v}, {"relevance", 3}, {"prompt", v}}}},
                   {"tags", {"video/" + trimmed}}};
    if (!trimmed.empty()) values["author"] = values["saved_at"] = trimmed;
    add("video", v, card, keys, values);

    // Highlight notes: the book as the reading service names it.
    std::string unquoted = v;
    std::erase(unquoted, '"');
    add("highlights", v, books::compose_highlight_note(v, v, v, "2026-03-04", {}),
        {"type", "book_id", "title", "author", "synced_at", "highlights"},
        {{"book_id", v}, {"title", unquoted}, {"author", unquoted}});
  }

  proc::Options opts;
  opts.input = cases.dump();
  const auto run = proc::run({"python3", "-c", kChecker}, opts);
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_GT(cases.size(), 6 * kHostile.size());
}

// Plain values are written as they always were: existing notes keep their
// bytes.
TEST(FrontMatterText, PlainValuesKeepTheirBytes) {
  struct Case {
    std::string in, quoted, scalar;
  } cases[] = {
      {"tool", "\"tool\"", "tool"},
      {"custom-0a1b2c3d", "\"custom-0a1b2c3d\"", "custom-0a1b2c3d"},
      {"video/生活", "\"video/生活\"", "video/生活"},
      {"2024-plan", "\"2024-plan\"", "2024-plan"},
      {"a \"q\" \\ b", "\"a \\\"q\\\" \\\\ b\"", "\"a \\\"q\\\" \\\\ b\""},
      {"t\"\n---\nx: 1", "\"t\\\"\\n---\\nx: 1\"", "\"t\\\"\\n---\\nx: 1\""},
      {"a\tb\rc\x01\x7f", "\"a\\tb\\rc\\u0001\\u007f\"", "\"a\\tb\\rc\\u0001\\u007f\""},
      {"x\u2028y\u0085", "\"x\\u2028y\\u0085\"", "\"x\\u2028y\\u0085\""},
      {"bad\xff", "\"bad\ufffd\"", "\"bad\ufffd\""},
      {"", "\"\"", "\"\""},
      {"true", "\"true\"", "\"true\""},
      {"12", "\"12\"", "\"12\""},
      {"- x", "\"- x\"", "\"- x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utext::yaml_quoted(c.in), c.quoted) << c.in;
    EXPECT_EQ(utext::yaml_scalar(c.in), c.scalar) << c.in;
  }
}
