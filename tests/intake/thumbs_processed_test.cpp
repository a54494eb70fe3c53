// The image lookup by identifier and the processed map read from the vault
// writer's record.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.hpp"
#include "intake/processed.hpp"
#include "intake/thumbs.hpp"
#include "lib/statefile.hpp"
#include "photos/cache_dir.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testing_support::TempHome;

namespace {


}  // namespace

TEST(Thumbs, FirstExistingCandidateWins) {
  TempHome home;
  testing_support::edit_config([&](config::AppConfig& c) {
    c.vault_dir = home.path() + "/My Vault";
    c.digest_root = home.path() + "/digest";
  });
  const std::string att = home.path() + "/My Vault/attachments/";
  const std::string inbox = home.path() + "/digest/inbox/";
  const std::string done = home.path() + "/digest/processed/";
  const std::string store = config::imports_dir() + "/";
  const std::string cache = photos::photos_cache_dir() + "/";
  struct Case {
    std::string uuid;
    std::vector<std::string> files;  // created (a trailing "/" makes a directory)
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"A", {cache + "A.png", att + "A.png"}, att + "A.png"},
      {"B", {att + "B.png", att + "B.jpg", att + "B.jpeg"}, att + "B.jpeg"},
      {"C", {done + "C.png", done + "C.jpg"}, done + "C.jpg"},
      {"D", {store + "D.jpeg", store + "D.jpg", store + "D.png"}, store + "D.png"},
      {"E", {cache + "E.jpeg", cache + "E.heic", cache + "E.png"}, cache + "E.png"},
      // A filed webp or gif keeps its picture: its attachment is found first.
      {"F", {att + "F.webp", store + "F.webp"}, att + "F.webp"},
      {"G", {inbox + "G.gif", store + "G.gif"}, inbox + "G.gif"},
      {"N", {done + "N.gif", done + "N.webp", done + "N.png"}, done + "N.png"},
      {"O", {att + "O.gif", att + "O.webp"}, att + "O.webp"},
      {"H", {store + "H.heic", cache + "H.heic"}, cache + "H.heic"},
      {"I", {inbox + "I.png/"}, inbox + "I.png"},
      {"J", {att + "J.heic", store + "J.heic", cache + "J.gif"}, std::nullopt},
      {"K", {}, std::nullopt},
      // An identifier never names another folder: a photo-library id is
      // looked up by its safe file name.
      {"sub/L", {att + "sub/L.png"}, std::nullopt},
      {"P1/L0/001", {att + "P1/L0/001.png", cache + "P1_L0_001.png"}, cache + "P1_L0_001.png"},
      {"../Q", {home.path() + "/My Vault/Q.png", att + "_._Q.png"}, att + "_._Q.png"},
  };
  for (const auto& c : cases)
    for (const auto& f : c.files) {
      if (f.back() == '/') fs::create_directories(f);
      else {
        fs::create_directories(fs::path(f).parent_path());
        home.write(f.substr(home.path().size() + 1), "img");
      }
    }
  // A dangling link does not stop the search.
  fs::create_directories(att);
  fs::create_symlink(home.path() + "/nowhere.png", att + "M.png");
  home.write(".veskshots/imports/M.png", "img");

  // Name by name, and from the folders' listings as a whole library looks
  // them up: the same answers.
  const intake::ThumbLookup listed(true);
  for (const auto& c : cases) {
    EXPECT_EQ(intake::find_thumb(c.uuid), c.want) << c.uuid;
    EXPECT_EQ(listed.find(c.uuid), c.want) << c.uuid;
  }
  EXPECT_EQ(intake::find_thumb("M"), store + "M.png");
  EXPECT_EQ(listed.find("M"), store + "M.png");
  EXPECT_EQ(intake::thumb_candidates("Z").size(), 24u);
}

TEST(ProcessedMap, EntriesBecomeNoteFilesAndLinks) {
  TempHome home;
  testing_support::edit_config([&](config::AppConfig& c) { c.vault_dir = home.path() + "/Notes Vault"; });
  const std::string here = "obsidian://open?vault=Notes%20Vault&file=";
  struct Case {
    const char* uuid;
    json raw;
    intake::ProcessedEntry want;
  };
  const json ref_mine = {{"vault_file", "Knowledge/a b.md"}, {"vault_dir", "/Users/x/My Vault"}, {"section", "s"}};
  const Case cases[] = {
      {"noteref", {{"action", "accept"}, {"category", "reference"}, {"ts", "2024-05-01"}, {"note_ref", ref_mine}},
       {"accept", "reference", "2024-05-01", "Knowledge/a b.md",
        "obsidian://open?vault=My%20Vault&file=Knowledge%2Fa%20b.md"}},
      {"drawer", {{"action", "accept"}, {"category", "reference"}, {"ts", "t"}},
       {"accept", "reference", "t", "Knowledge/_对话补录-知识.md",
        here + "Knowledge%2F_%E5%AF%B9%E8%AF%9D%E8%A1%A5%E5%BD%95-%E7%9F%A5%E8%AF%86.md"}},
      {"legacy", {{"action", "change"}, {"category", "kitra"}, {"ts", "t"}},
       {"change", "kitra", "t", "Portfolio/_index.md", here + "Portfolio%2F_index.md"}},
      {"personal", {{"action", "personal"}, {"category", "reference"}, {"ts", "t"}},
       {"personal", "reference", "t", std::nullopt, std::nullopt}},
      {"deleted", {{"action", "delete_soft"}, {"category", "tool"}, {"ts", "t"}},
       {"delete_soft", "tool", "t", std::nullopt, std::nullopt}},
      {"noise", {{"action", "accept"}, {"category", "noise"}, {"ts", "t"}},
       {"accept", "noise", "t", std::nullopt, std::nullopt}},
      {"switched", {{"action", "accept"}, {"category", nullptr}, {"ts", "t"}, {"note", "moved"}},
       {"accept", std::nullopt, "t", std::nullopt, std::nullopt}},
      {"emptyfile", {{"action", "accept"}, {"ts", "t"}, {"note_ref", {{"vault_file", ""}, {"vault_dir", "/v/W"}}}},
       {"accept", std::nullopt, "t", "", "obsidian://open?vault=W&file="}},
      {"rootdir", {{"action", "x"}, {"ts", "t"}, {"note_ref", {{"vault_file", "n.md"}, {"vault_dir", "/"}}}},
       {"x", std::nullopt, "t", "n.md", here + "n.md"}},
      {"number", 7, {"", std::nullopt, "", std::nullopt, std::nullopt}},
      {"wrongtypes", {{"action", 1}, {"category", 2}, {"ts", false}, {"note_ref", {{"vault_file", 3}}}},
       {"", std::nullopt, "", std::nullopt, std::nullopt}},
      {"escaped", {{"action", "a\"b"}, {"ts", "\t"}, {"note_ref", {{"vault_file", "q\"\\.md"}, {"vault_dir", 1}}}},
       {"a\"b", std::nullopt, "\t", "q\"\\.md", here + "q%22%5C.md"}},
  };
  json file = json::object();
  for (const auto& c : cases) file[c.uuid] = c.raw;
  home.write(".veskshots/processed.json", file.dump());

  auto got = intake::get_processed_map();
  ASSERT_TRUE(got) << got.error();
  const auto& map = **got;
  ASSERT_EQ(map.size(), std::size(cases));
  for (const auto& c : cases) EXPECT_EQ(map.at(c.uuid), c.want) << c.uuid << " " << map.at(c.uuid).to_json().dump();
  EXPECT_EQ(map.at("personal").to_json().dump(),
            R"({"action":"personal","category":"reference","ts":"t","vault_file":null,"obsidian_uri":null})");
  EXPECT_EQ(intake::processed_table()->size(), std::size(cases));
}

// The command's answer is the map as JSON in the map's order, whatever the
// file's order; of an identifier named twice the last record stands, as in
// the map.
TEST(ProcessedMap, TextIsTheMapInItsOrder) {
  TempHome home;
  home.write(".veskshots/processed.json",
             R"({"b":{"action":"accept","ts":"2"},"a":{"action":"personal","ts":"1","category":"reference"},)"
             R"("é":{"action":"y","ts":"4"},"B":{"action":"x","ts":"3"},"b":{"action":"later","ts":"5"}})");
  auto map = intake::get_processed_map();
  ASSERT_TRUE(map) << map.error();
  json want = json::object();
  for (const auto& [uuid, e] : **map) want[uuid] = e.to_json();
  auto text = intake::processed_map_text();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(**text, want.dump());
  EXPECT_EQ((*text)->substr(0, 6), R"({"B":{)");
  EXPECT_NE((*text)->find(R"("b":{"action":"later")"), std::string::npos) << **text;

  home.write(".veskshots/processed.json", "[]");
  auto broken = intake::processed_map_text();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("parse processed.json: ", 0), 0u) << broken.error();
}

TEST(ProcessedMap, FileStates) {
  struct Case {
    const char* name;
    std::function<void(const TempHome&)> setup;
    std::string error_prefix;  // empty: an empty map
    size_t handled;            // records
  };
  const std::string file = ".veskshots/processed.json";
  const Case cases[] = {
      {"missing", [](const TempHome&) {}, "", 0},
      {"array", [&](const TempHome& h) { h.write(file, "[]"); }, "parse processed.json: invalid type: sequence", 0},
      {"broken", [&](const TempHome& h) { h.write(file, "{\"a\":"); }, "parse processed.json: ", 0},
      {"not utf-8", [&](const TempHome& h) { h.write(file, "{\"\xff\":1}"); },
       "read processed.json: stream did not contain valid UTF-8", 0},
      {"directory", [](const TempHome& h) { fs::create_directories(h.data_dir() + "/processed.json"); },
       "read processed.json: Is a directory (os error 21)", 0},
      {"two keys", [&](const TempHome& h) { h.write(file, R"({"a":null,"b":[]})"); }, "", 2},
      {"repeats", [&](const TempHome& h) { h.write(file, R"({"a":{"ts":"1","ts":"2"},"a":{"ts":"3"},"b":1})"); }, "",
       2},
  };
  for (const auto& c : cases) {
    TempHome home;
    c.setup(home);
    auto map = intake::get_processed_map();
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(map) << c.name << ": " << map.error();
      EXPECT_EQ((*map)->size(), c.handled) << c.name;
    } else {
      ASSERT_FALSE(map) << c.name;
      EXPECT_EQ(map.error().rfind(c.error_prefix, 0), 0u) << c.name << ": " << map.error();
    }
    EXPECT_EQ(intake::processed_table()->size(), c.handled) << c.name;
  }
}

// processed.json is read one way: the shared table. Whatever the file
// holds, the map made from it is the one the strict reader's tree gives,
// and the dates are those of the strict typed read (none when that read
// fails), the table telling what it can and the typed read run for the
// rest.
TEST(ProcessedMap, TheTableAgreesWithTheStrictReads) {
  const char* const files[] = {
      R"({"a":{"action":"accept","category":"tool","ts":"d1","note_ref":{"vault_file":"x.md","vault_dir":"/v/V"}}})",
      R"({"a":{"action":"accept","ts":"d1"},"b":{"action":"accept"}})",                  // b without ts
      R"({"a":{"action":"accept","ts":"d1"},"b":{"action":"accept","ts":7}})",           // a number for ts
      R"({"a":{"action":"accept","ts":"d1","category":2}})",                             // a number for category
      R"({"a":{"action":"accept","ts":"d1","ts":"d2"}})",                                // a key twice
      R"({"a":{"action":"x"},"a":{"action":"accept","ts":"d3"}})",                       // an identifier twice, the first bad
      R"({"a":{"action":"accept","ts":"d1"},"a":{"action":"change","ts":"d3"}})",        // an identifier twice
      R"({"a":["accept","tool","d4"],"b":{"action":"accept","ts":"d1"}})",              // a record in array form
      R"({"a":["accept"]})",                                                             // too short an array
      R"({"a":3,"b":{"action":"accept","ts":"d1"}})",                                    // a record that is a number
      R"({"a":{"action":"accept","ts":"d1","n":-0,"extra":{"x":1,"x":2},"extra":1}})",   // what only the strict reader reads, repeats of other keys
      R"({"a":{"action":"accept","ts":"d1","note_ref":{"vault_file":1},"note_ref":{"vault_dir":"/w/W"}}})",
      R"({})",
      R"([])",
      R"({"a":)",
  };
  for (const char* text : files) {
    TempHome home;
    home.write(".veskshots/processed.json", text);
    // The map, against processed_entry_of over the strict reader's tree.
    const auto tree = statefile::read_object(config::processed_json_path());
    auto map = intake::get_processed_map();
    ASSERT_EQ(bool(map), tree.state == statefile::State::Ok) << text;
    if (map) {
      const intake::DrawerLookup drawers;
      intake::ProcessedMap want;
      for (const auto& [id, v] : tree.value.items()) want.emplace(id, intake::processed_entry_of(v, drawers));
      EXPECT_EQ(**map, want) << text;
    } else {
      EXPECT_NE(map.error().find(tree.error), std::string::npos) << text << ": " << map.error();
    }
    // The dates, against the typed read.
    auto typed = rec::from_text<intake::ProcessedMap>(text);
    const auto dates = intake::processed_dates();
    for (const char* id : {"a", "b"}) {
      std::optional<std::string> want;
      if (typed && typed->count(id)) want = typed->at(id).ts;
      EXPECT_EQ(dates->find(id), want) << text << " " << id;
    }
  }
}

// Readers that take the file as a map of records are strict.
TEST(ProcessedMap, StrictRecordReading) {
  using Map = std::map<std::string, intake::ProcessedEntry>;
  auto ok = rec::from_text<Map>(R"({"a":{"action":"accept","ts":"t","category":null,"extra":1}})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->at("a"), (intake::ProcessedEntry{"accept", std::nullopt, "t", std::nullopt, std::nullopt}));
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"a":{"action":"accept"}})", "missing field `ts`"},
      {R"({"a":{"ts":"t"}})", "missing field `action`"},
      {R"({"a":3})", "expected struct ProcessedEntry"},
      {R"({"a":"x"})", "expected struct ProcessedEntry"},
  };
  for (const auto& c : cases) {
    auto r = rec::from_text<Map>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}
