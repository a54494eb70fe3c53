// The library and the caption search over hand-written state files in a
// temporary home: processed.json, classifications.json and images in the
// folders the image lookup searches.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "config/config.hpp"
#include "intake/thumbs.hpp"
#include "lib/proc.hpp"
#include "photos/cache_dir.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testing_support::invoke;
using testing_support::TempHome;

namespace {

// Gives each test its own temporary home, with a saved config whose vault and digest folders lie
// inside it. Tests write the state files and images first, then run commands through call, or
// through invoke directly where a failure is expected.
class LibraryTest : public ::testing::Test {
 protected:
  TempHome home;
  void SetUp() override {
    // Starts from the current config and changes just the two folders. If saving fails, the ASSERT
    // in SetUp keeps the test body from running against other folders.
    config::AppConfig c = config::cfg();
    c.vault_dir = home.path() + "/vault";
    c.digest_root = home.path() + "/digest";
    ASSERT_TRUE(config::save_cfg(c));
  }
  void processed(const json& j) const { home.write(".veskshots/processed.json", j.dump()); }
  void cache(const json& j) const { home.write(".veskshots/classifications.json", j.dump()); }
  // The content is no real image, so these tests rely on the lookup going by folder and file name.
  // The full path is returned for use as the expected thumb_path.
  std::string image(const std::string& rel) const {
    home.write(rel, "img");
    return home.path() + "/" + rel;
  }
  // A failed command is recorded as a test failure, but the value is still returned and the test
  // goes on.
  json call(const std::string& name, const json& args = json::object()) const {
    auto a = invoke(name, args);
    EXPECT_TRUE(a.ok) << a.error();
    return a.value;
  }
};

TEST_F(LibraryTest, FiledScreenshotsNewestFirstWithAliasesCaptionsAndLinks) {
  // D, E, F and H must not appear in the answer: a soft delete, a null category, the category
  // `noise` and an entry that is no object. The others are sorted by date, newest first, and by
  // identifier within a day, which gives B, C, A, G.
  processed({
      {"A", {{"action", "accept"}, {"category", "knowledge"}, {"ts", "2026-05-30"}}},
      {"B",
       {{"action", "change"},
        {"category", "kitra"},
        {"ts", "2026-06-01"},
        {"note_ref", {{"vault_file", "Knowledge/a b.md"}, {"vault_dir", "/x/My Vault"}, {"section", "s"}}}}},
      {"C", {{"action", "personal"}, {"category", "watchlist"}, {"ts", "2026-06-01"}}},
      {"D", {{"action", "delete_soft"}, {"category", "tool"}, {"ts", "2026-06-02"}}},
      {"E", {{"action", "accept"}, {"category", nullptr}, {"ts", "2026-06-02"}, {"note", "vault switch"}}},
      {"F", {{"action", "accept"}, {"category", "noise"}, {"ts", "2026-06-02"}}},
      {"G", {{"action", "accept"}, {"category", "tool"}, {"ts", "2026-05-30"}, {"note_ref", {{"vault_file", ""}}}}},
      {"H", 5},
  });
  // A's caption is nothing but white space, an ideographic space included, and comes back as null,
  // as does C's number. B's caption keeps the blanks around its word.
  cache({{"A", {{"caption", " \u3000 "}}}, {"B", {{"caption", " word "}}}, {"C", {{"caption", 5}}}, {"G", {{"caption", "tool shot"}}}});
  const std::string a_thumb = image(".veskshots/imports/A.png");
  // B has an image in two folders, and the one in the vault's attachments must win over the photo
  // cache.
  const std::string b_thumb = image("vault/attachments/B.jpeg");
  image(".veskshots/photos_cache/B.png");
  const std::string g_thumb = image(".veskshots/photos_cache/G.heic");
  // Makes sure the folder written by hand above is the one the program uses as its photo cache.
  ASSERT_EQ(g_thumb, photos::photos_cache_dir() + "/G.heic");

  auto row = [](const char* uuid, const char* cat, const char* ts, json caption, json thumb, json file, json uri) {
    return json{{"uuid", uuid}, {"category", cat}, {"ts", ts}, {"caption", caption}, {"thumb_path", thumb},
                {"vault_file", file}, {"obsidian_uri", uri}};
  };
  // The vault in a link is the last part of the note's own `vault_dir`, as in B, or else of the
  // configured vault folder, as in A and G. A has no note reference and gets a file chosen by its
  // category, C gets neither file nor link, and G's empty file name is passed on as it stands.
  const json expected = {
      row("B", "portfolio", "2026-06-01", " word ", b_thumb, "Knowledge/a b.md",
          "obsidian://open?vault=My%20Vault&file=Knowledge%2Fa%20b.md"),
      row("C", "investing", "2026-06-01", nullptr, nullptr, nullptr, nullptr),
      row("A", "reference", "2026-05-30", nullptr, a_thumb, "Knowledge/_对话补录-知识.md",
          "obsidian://open?vault=vault&file=Knowledge%2F_%E5%AF%B9%E8%AF%9D%E8%A1%A5%E5%BD%95-%E7%9F%A5%E8%AF%86.md"),
      row("G", "tool", "2026-05-30", "tool shot", g_thumb, "", "obsidian://open?vault=vault&file="),
  };
  EXPECT_EQ(call("list_library"), expected);
}

TEST_F(LibraryTest, ProcessedFileProblems) {
  EXPECT_EQ(call("list_library"), json::array()) << "no file yet";
  struct Case {
    std::string content;  // empty: a directory in the file's place
    std::string error;
  };
  const std::vector<Case> cases = {
      {"[]", "parse processed.json: invalid type: sequence, expected a map at line 1 column "},
      {"{\"a\":", "parse processed.json: "},
      {"", "read processed.json: Is a directory (os error 21)"},
  };
  cache({{"x", {{"caption", "still searchable"}}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // remove_all clears a file as well as a directory, so each case starts with nothing at the
    // path.
    fs::remove_all(config::processed_json_path());
    if (c.content.empty()) fs::create_directories(config::processed_json_path());
    else home.write(".veskshots/processed.json", c.content);
    auto a = invoke("list_library");
    EXPECT_FALSE(a.ok);
    // Only the beginning is compared, because the listed errors stop before the column or the
    // parser's own words.
    EXPECT_EQ(a.error().substr(0, c.error.size()), c.error);
    // A processed file that cannot be read must not take the search down with it: the captions
    // come from the other file.
    EXPECT_EQ(call("search_screenshots", {{"query", "still"}}).size(), 1u) << "the search does not fail";
  }
}

TEST_F(LibraryTest, SearchMatchesCaptionsOnlyEarliestFirst) {
  // Several entries hold a searched word outside the caption, in `category`, in `entities` or as a
  // bare string, and must not be found by it.
  cache({
      {"s1", {{"caption", "Watching wwdc keynote"}, {"category", "tool"}}},
      {"s2", {{"caption", "agent tools"}, {"category", "reference"}}},
      {"s3", {{"caption", "my agent"}}},
      {"s4", {{"caption", "今天的截图笔记"}, {"entities", {"wwdc"}}}},
      {"s5", {{"caption", "ÄRGER mit Ämtern"}, {"category", "noise"}}},
      {"s6", {{"caption", 5}}},
      {"s7", {{"category", "agent"}, {"entities", {"agent"}}}},
      {"s8", {{"caption", ""}}},
      {"s9", {{"caption", "AGENT"}}},
      {"s10", "agent"},
  });
  struct Case {
    json args;
    std::vector<std::string> uuids;
  };
  // Matches are ordered by where the query starts in the caption: `agent` is at 0 in s2 and s9 and
  // at 3 in s3. Case is ignored, beyond ASCII too, and white space around the query is cut off. A
  // limit of 0 gives nothing, while null acts as if no limit were given.
  const std::vector<Case> cases = {
      {{{"query", "   "}}, {}},
      {{{"query", " WWDC "}}, {"s1"}},
      {{{"query", "agent"}}, {"s2", "s9", "s3"}},
      {{{"query", "agent"}, {"limit", 2}}, {"s2", "s9"}},
      {{{"query", "agent"}, {"limit", 0}}, {}},
      {{{"query", "agent"}, {"limit", nullptr}}, {"s2", "s9", "s3"}},
      {{{"query", "\u3000截图 "}}, {"s4"}},
      {{{"query", "的截"}}, {"s4"}},
      {{{"query", "ärger MIT"}}, {"s5"}},
      {{{"query", "5"}}, {}},
      {{{"query", "reference"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    std::vector<std::string> got;
    for (const auto& r : call("search_screenshots", c.args)) got.push_back(r["uuid"]);
    EXPECT_EQ(got, c.uuids);
  }
  auto missing = invoke("search_screenshots", json::object());
  EXPECT_FALSE(missing.ok) << "the query is required";
}

TEST_F(LibraryTest, SearchFieldsDatesAndDefaultLimit) {
  json c = {
      {"p", {{"caption", "Plan  "}, {"category", "tool"}, {"added_at", "2026-01-02T03:04:05Z"}}},
      {"q", {{"caption", "plan b"}, {"category", 7}}},
      {"r", {{"caption", "a plan"}}},
  };
  // These match at position 3, behind p and q at 0 and r at 2. That makes 63 matches in all, more
  // than the default limit of 40 lets through.
  for (int i = 0; i < 60; ++i) c["n" + std::to_string(i)] = {{"caption", "zz plan " + std::to_string(i)}};
  cache(c);
  processed({{"q", {{"action", "accept"}, {"category", "tool"}, {"ts", "2026-02-02"}}},
             {"p", {{"action", "accept"}, {"ts", "2026-03-03"}}}});
  const std::string q_thumb = image("digest/inbox/q.jpg");

  const json all = call("search_screenshots", {{"query", "plan"}});
  ASSERT_EQ(all.size(), 40u);
  // The entry's own `added_at` wins over the processed date 2026-03-03.
  EXPECT_EQ(all[0], (json{{"uuid", "p"}, {"caption", "Plan  "}, {"category", "tool"}, {"thumb_path", nullptr},
                          {"added_at", "2026-01-02T03:04:05Z"}}));
  // q has no `added_at` and falls back to its processed `ts`. Its category is a number and comes
  // back as null.
  EXPECT_EQ(all[1], (json{{"uuid", "q"}, {"caption", "plan b"}, {"category", nullptr}, {"thumb_path", q_thumb},
                          {"added_at", "2026-02-02"}}));
  EXPECT_EQ(all[2], (json{{"uuid", "r"}, {"caption", "a plan"}, {"category", nullptr}, {"thumb_path", nullptr},
                          {"added_at", nullptr}}));
  EXPECT_EQ(all[3]["uuid"], "n0");

  // One entry without `ts` spoils the typed read: only the fallback dates go.
  processed({{"q", {{"action", "accept"}, {"ts", "2026-02-02"}}}, {"bad", {{"action", "accept"}}}});
  const json later = call("search_screenshots", {{"query", "plan"}, {"limit", 2}});
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[1]["added_at"], nullptr);
}

// Sets a file's (or folder's) times an hour back, as files stand between writes.
void age(const std::string& path) {
  // utimensat takes the access time first and the modification time second; both are set to the
  // same moment.
  struct timespec t[2];
  ::clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= 3600;
  t[1] = t[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

// What the commands keep between calls never outlives a change of the
// files: a rewrite at once (same size, same second), and a rewrite of a
// settled file whose modification time is then put back.
TEST_F(LibraryTest, AnswersFollowEveryChangeOfTheFiles) {
  auto uuids = [&](const char* q) {
    std::vector<std::string> got;
    for (const auto& r : call("search_screenshots", {{"query", q}})) got.push_back(r["uuid"]);
    return got;
  };
  // The captions and dates written here and in the rewrite below have equal lengths, so the size
  // of the files cannot give the change away.
  cache({{"a", {{"caption", "alpha"}}}, {"b", {{"caption", "gamma"}}}});
  processed({{"a", {{"action", "accept"}, {"category", "tool"}, {"ts", "2026-01-01"}}}});
  EXPECT_EQ(uuids("alpha"), std::vector<std::string>{"a"});
  EXPECT_EQ(call("search_screenshots", {{"query", "alpha"}})[0]["added_at"], "2026-01-01");

  cache({{"a", {{"caption", "omega"}}}, {"b", {{"caption", "gamma"}}}});
  processed({{"a", {{"action", "accept"}, {"category", "tool"}, {"ts", "2026-01-02"}}}});
  EXPECT_EQ(uuids("alpha"), std::vector<std::string>{});
  EXPECT_EQ(uuids("omega"), std::vector<std::string>{"a"});
  EXPECT_EQ(call("search_screenshots", {{"query", "omega"}})[0]["added_at"], "2026-01-02");
  EXPECT_EQ(call("list_library")[0]["caption"], "omega");

  const std::string cache_file = config::classify_cache_path();
  age(cache_file);
  // Reads the file once in its settled state, so that there is something kept for the rewrite
  // below to outdate.
  EXPECT_EQ(uuids("omega"), std::vector<std::string>{"a"});
  struct stat before;
  ASSERT_EQ(::stat(cache_file.c_str(), &before), 0);
  {
    const auto at = home.read(".veskshots/classifications.json").find("omega");
    ASSERT_NE(at, std::string::npos);
    // Opening for reading and writing does not truncate, so five bytes change inside the same
    // file. The block closes the stream, and with it flushes the bytes, before the times are put
    // back; a later write would move the modification time again.
    std::fstream f(cache_file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f << "OMEGA";
  }
  // Size and modification time now equal those from before the rewrite. The status change time
  // still moves, since utimensat cannot set it back.
  struct timespec back[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, cache_file.c_str(), back, 0), 0);
  // Checked through the list because the search ignores case and would find `omega` in either
  // text.
  EXPECT_EQ(call("list_library")[0]["caption"], "OMEGA");
}

// A whole library looks the images up through folder listings; every row
// gets what the one-by-one lookup finds (links followed, dangling ones
// skipped), also after an image is added to a folder listed before.
TEST_F(LibraryTest, WholeLibraryFindsTheImagesOfTheOneByOneLookup) {
  json p = json::object();
  std::vector<std::string> ids;
  for (int i = 0; i < 90; ++i) {
    const std::string id = "S" + std::to_string(100 + i);
    ids.push_back(id);
    p[id] = {{"action", "accept"}, {"category", "tool"}, {"ts", "2026-01-01"}};
    // Five kinds take turns: a plain file, a link to a file, a dangling link with an image in a
    // later folder, an image in the digest folder, and none. The first round's plain file also
    // creates the attachments folder that the links need.
    switch (i % 5) {
      case 0: image("vault/attachments/" + id + ".png"); break;
      case 1: fs::create_symlink(image("elsewhere/" + id + ".bin"), home.path() + "/vault/attachments/" + id + ".jpg"); break;
      case 2:
        fs::create_symlink(home.path() + "/nowhere", home.path() + "/vault/attachments/" + id + ".jpeg");
        image(".veskshots/imports/" + id + ".webp");
        break;
      case 3: image("digest/processed/" + id + ".jpg"); break;
      default: break;
    }
  }
  processed(p);
  // With an old modification time the folder looks settled, so its listing may be kept until the
  // image added below changes it.
  age(home.path() + "/vault/attachments");
  auto check = [&] {
    const json rows = call("list_library");
    // Without this check, missing rows would go unnoticed, as the loop looks only at rows that
    // came back.
    ASSERT_EQ(rows.size(), ids.size());
    for (const auto& r : rows) {
      const auto want = intake::find_thumb(r["uuid"].get<std::string>());
      EXPECT_EQ(r["thumb_path"], want ? json(*want) : json(nullptr)) << r["uuid"];
    }
  };
  check();
  // S104 is i = 4, one of those without an image so far.
  image("vault/attachments/S104.jpeg");
  check();
  // Guards against both lookups agreeing on an outdated answer, which check alone would accept.
  EXPECT_EQ(intake::find_thumb("S104"), home.path() + "/vault/attachments/S104.jpeg");
}

// A library large enough to be written in parts side by side (and, once
// known to be that large, its captions read beside its records) answers
// each row once, in order, with its own caption, image and link, before and
// after a change of the captions.
TEST_F(LibraryTest, ALargeLibraryWrittenInPartsAnswersEveryRowOnceInOrder) {
  constexpr int kRows = 16500;
  std::vector<std::string> ids(kRows), days(kRows);
  for (int i = 0; i < kRows; ++i) {
    char b[16];
    // Five padded digits make the order of the identifiers as text the same as their order as
    // numbers.
    std::snprintf(b, sizeof b, "R%05d", i);
    ids[i] = b;
    // Days run from 01 to 28 and then repeat, so many rows share a date and the order within a day
    // is tested too.
    std::snprintf(b, sizeof b, "2026-01-%02d", i % 28 + 1);
    days[i] = b;
  }
  json p = json::object(), c = json::object();
  for (int i = 0; i < kRows; ++i) {
    // The fields vary with different periods, so a row that took a neighbour's value would show.
    // For i = 3 the date is 2026-01-04, the caption `shot 3`, the file Tools/n3.md and the vault
    // `Vault 1`.
    json note = {{"vault_file", "Tools/n" + std::to_string(i % 7) + ".md"}, {"section", "s"}};
    if (i % 3 == 0) note["vault_dir"] = "/x/Vault " + std::to_string(i % 2);
    p[ids[i]] = {{"action", "accept"}, {"category", "tool"}, {"ts", days[i]}, {"note_ref", std::move(note)}};
    // Every fourth row has no caption entry and must answer null.
    if (i % 4) c[ids[i]] = {{"caption", "shot " + std::to_string(i)}};
    if (i % 1000 == 0) image("vault/attachments/" + ids[i] + ".png");
  }
  processed(p);
  cache(c);
  age(home.path() + "/vault/attachments");
  std::vector<int> order(kRows);
  for (int i = 0; i < kRows; ++i) order[i] = i;
  // Works out the expected order apart from the program: newest date first, then the smaller
  // identifier. The first row is therefore i = 27, the first one dated the 28th.
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return days[a] != days[b] ? days[a] > days[b] : ids[a] < ids[b]; });
  // Each row as the answer must have it, checked in order.
  auto check = [&](const json& captions) {
    const json rows = call("list_library");
    ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
    for (int k = 0; k < kRows; ++k) {
      const int i = order[k];
      const std::string n = std::to_string(i % 7);
      const json want = {
          {"uuid", ids[i]},
          {"category", "tool"},
          {"ts", days[i]},
          {"caption", captions.contains(ids[i]) ? captions[ids[i]]["caption"] : json(nullptr)},
          {"thumb_path", i % 1000 ? json(nullptr) : json(home.path() + "/vault/attachments/" + ids[i] + ".png")},
          {"vault_file", "Tools/n" + n + ".md"},
          {"obsidian_uri", "obsidian://open?vault=" + (i % 3 ? std::string("vault") : "Vault%20" + std::to_string(i % 2)) +
                               "&file=Tools%2Fn" + n + ".md"}};
      // Compares by hand and stops at the first wrong row; a shift by one place would otherwise
      // report thousands of failures.
      if (rows[k] != want) {
        ADD_FAILURE() << "row " << k << ": " << rows[k].dump() << " instead of " << want.dump();
        return;
      }
    }
  };
  check(c);
  // Changes the caption of the last identifier and removes that of i = 1, which had one. The
  // second check expects the new text and a null there, and the rest as before.
  c[ids[kRows - 1]] = {{"caption", "changed"}};
  c.erase(ids[1]);
  cache(c);
  check(c);
}

TEST(LibraryCommands, FreshHomeThroughTheCommandTool) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string out;
  };
  // In a home without state files both commands answer an empty list. A negative limit and a
  // missing query are refused with exit code 1 and nothing on standard output.
  const std::vector<Case> cases = {
      {{"list_library"}, 0, "[]\n"},
      {{"search_screenshots", R"({"query":"x"})"}, 0, "[]\n"},
      {{"search_screenshots", R"({"query":"x","limit":-1})"}, 1, ""},
      {{"search_screenshots"}, 1, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {std::string(VESK_BUILD_DIR) + "/vesk-invoke"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    proc::Options o;
    // The tool is a process of its own, so the home is handed to it through its environment.
    o.env_set = {{"HOME", home.path()}};
    o.timeout = std::chrono::seconds(60);
    auto r = proc::run(argv, o);
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_EQ(r.exit_code, c.rc) << r.err;
    EXPECT_EQ(r.out, c.out);
    // A refusal must say something on standard error, but its wording is left open.
    if (c.rc != 0) {
      EXPECT_FALSE(r.err.empty());
    }
  }
}

}  // namespace
