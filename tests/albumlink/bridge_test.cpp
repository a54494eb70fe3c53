// The bridge library as the app sees it: loaded with dlopen, driven through
// its four C functions over a stand-in photo library.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "albumlink/standin_fixture.hpp"
#include "lib/fsx.hpp"
#include "lib/json.hpp"
#include "lib/proc.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using standin_fixture::Library;
using standin_fixture::Res;
using standin_fixture::Shot;
using testing_support::TempDir;

namespace {

// Answers compare by member name: their order is not fixed.
using json = nlohmann::json;

// dlsym carries no types, so these signatures must be kept in step with the library's C functions
// by hand. The arguments of list are days, export folder, time budget in seconds and network
// permission. Strings returned by the library go back through its own free.
struct Bridge {
  char* (*auth_status)();
  char* (*request_auth)();
  char* (*list)(int32_t, const char*, double, int32_t);
  void (*free)(char*);
};

const Bridge& bridge() {
  // Loaded once, on first use, and kept for the life of the process. Initialisation of a
  // function's static is thread-safe, which matters to the test that lists from several threads.
  static const Bridge b = [] {
    void* h = ::dlopen(ALBUMLINK_LIB_PATH, RTLD_LAZY | RTLD_LOCAL);
    if (!h) throw std::runtime_error(::dlerror());
    Bridge x;
    x.auth_status = reinterpret_cast<char* (*)()>(::dlsym(h, "pk_auth_status"));
    x.request_auth = reinterpret_cast<char* (*)()>(::dlsym(h, "pk_request_auth"));
    x.list = reinterpret_cast<char* (*)(int32_t, const char*, double, int32_t)>(::dlsym(h, "pk_list"));
    x.free = reinterpret_cast<void (*)(char*)>(::dlsym(h, "pk_free"));
    return x;
  }();
  return b;
}

std::string take(char* s) {
  EXPECT_NE(s, nullptr);
  // Copied before the string is handed back to the library, so callers need not think about
  // ownership. A null answer is recorded as a failure and read as empty text.
  std::string text = s ? s : "";
  bridge().free(s);
  return text;
}

json parsed(char* s) {
  std::string text = take(s);
  // Parses without exceptions, so malformed text fails the expectation and is shown in full
  // instead of aborting the test.
  json v = json::parse(text, nullptr, false);
  EXPECT_FALSE(v.is_discarded()) << text;
  return v;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // With the error code given, a folder that does not exist yields an empty set instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Sets both times back from ::time, the same clock age_seconds reads. A failed ASSERT leaves only
// this helper; the calling test goes on.
void set_mtime(const std::string& path, int64_t seconds_ago) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ::time(nullptr) - seconds_ago;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

int64_t age_seconds(const std::string& path) {
  struct stat st;
  // A missing file gives -1, which would pass an upper limit on age; the reuse test therefore
  // checks the file's content first.
  if (::stat(path.c_str(), &st) != 0) return -1;
  return ::time(nullptr) - st.st_mtime;
}

// The placeholder makes a missing file show up as a plain mismatch in the comparison.
std::string read(const std::string& path) { return fsx::read_file(path).value_or("<missing>"); }

// gtest builds a new fixture for each test, so library, cache and clock start fresh. Members are
// initialised in the order written, and tmp must come before lib and cache, whose paths lie inside
// it.
class BridgeTest : public ::testing::Test {
 protected:
  // A zone eight hours east of UTC: local midnight of 2024-05-10 is 2024-05-09T16:00:00Z.
  standin_fixture::FixedClock clock{"2024-05-10T04:00:00Z", "XST-8"};
  TempDir tmp;
  Library lib{tmp.file("library")};
  std::string cache = tmp.file("home/.veskshots/photos_cache");

  // The export wait is set through the environment, which outlives a fixture. It is cleared before
  // and after each test so that a shortened wait cannot leak into the next.
  void SetUp() override {
    ::unsetenv("ALBUMLINK_EXPORT_WAIT_SECONDS");
    lib.auth("authorized");
  }
  void TearDown() override { ::unsetenv("ALBUMLINK_EXPORT_WAIT_SECONDS"); }

  // The defaults are no time limit and no network.
  json list(int32_t days, double budget = 0, int32_t network = 0) {
    return parsed(bridge().list(days, cache.c_str(), budget, network));
  }
  // A time on 2024-05-10 (local day), at 03:MM:00Z.
  static std::string minute(int m) {
    // Listings come newest first, so a larger m means an earlier place: an asset at minute(50)
    // precedes one at minute(40). Tests use this to know which index holds which asset.
    char buf[32];
    std::snprintf(buf, sizeof buf, "2024-05-10T03:%02d:00Z", m);
    return buf;
  }
  static std::vector<std::string> uuids(const json& answer) {
    std::vector<std::string> out;
    // Skips the closing truncation entry, which has no uuid.
    for (const auto& it : answer)
      if (it.contains("uuid")) out.push_back(it["uuid"]);
    return out;
  }
};

TEST_F(BridgeTest, StatusWordsAndWhoMayList) {
  struct Case {
    std::optional<json> stored;  // absent: no auth.json at all
    std::string word;
    bool listable;
  };
  // The stored status may be a number or a word and is answered as a word. Numbers outside the
  // known range become "unknown", which does not permit listing.
  const Case cases[] = {
      {std::nullopt, "not-determined", false}, {json(0), "not-determined", false},
      {json(1), "restricted", false},          {json("denied"), "denied", false},
      {json(3), "authorized", true},           {json("limited"), "limited", true},
      {json(7), "unknown", false},             {json(-1), "unknown", false},
  };
  lib.add({"2024-05-10T01:00:00Z"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Without this, a folder made in an earlier round would spoil the check that a refused listing
    // creates nothing.
    fs::remove_all(tmp.file("home"));
    if (c.stored) lib.auth(*c.stored);
    else fs::remove(lib.root() + "/auth.json");
    // Compared as raw text, so spacing and quoting of the answer are fixed as well.
    EXPECT_EQ(take(bridge().auth_status()), R"({"status":")" + c.word + R"("})");
    json answer = list(1);
    if (c.listable) {
      EXPECT_TRUE(answer.is_array()) << answer;
      // The one asset was taken at 09:00 local time on the clock's day, so it falls inside a
      // one-day window.
      EXPECT_EQ(answer.size(), 1u);
    } else {
      EXPECT_EQ(answer, (json{{"error", "not-authorized"}, {"status", c.word}}));
      EXPECT_FALSE(fs::exists(tmp.file("home"))) << "nothing is created without access";
    }
  }
}

TEST_F(BridgeTest, BadExportFoldersAreRefusedBeforeAnything) {
  lib.auth("denied");
  // Access is denied at this point, so getting "bad-args" shows that the folder is checked before
  // the status.
  EXPECT_EQ(take(bridge().list(1, nullptr, 0, 1)), R"({"error":"bad-args"})");
  lib.auth("authorized");
  const auto cwd = fs::current_path();
  // Moves into the temporary folder so that a relative path, if it were wrongly accepted, would
  // create its folder where the check below looks.
  fs::current_path(tmp.path());
  for (const char* dir : {"", "relative/cache"}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(take(bridge().list(1, dir, 0, 1)), R"({"error":"bad-args"})");
  }
  EXPECT_FALSE(fs::exists(tmp.file("relative")));
  // The working directory belongs to the whole process, so it is put back for later tests. The
  // checks above are EXPECTs, which do not skip this line.
  fs::current_path(cwd);
}

TEST_F(BridgeTest, RequestAsksOnlyWhenNobodyWasAsked) {
  // The arguments are the stored status, the answer the user will give and the delay before it in
  // seconds. The 0.2 s delay is what the 200 ms lower bound below measures.
  lib.auth("not-determined", "limited", 0.2);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(take(bridge().request_auth()), R"({"status":"limited"})");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200)) << "waits for the answer";
  EXPECT_EQ(take(bridge().auth_status()), R"({"status":"limited"})") << "the answer is kept";

  // If the user were asked again, the answer would be "authorized" after 5 s, so both the word and
  // the 2 s limit would reveal it.
  lib.auth("denied", "authorized", 5);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(take(bridge().request_auth()), R"({"status":"denied"})");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "a decided status answers at once";

  // No stored status counts as nobody asked yet, and this library then grants access.
  fs::remove(lib.root() + "/auth.json");
  EXPECT_EQ(take(bridge().request_auth()), R"({"status":"authorized"})");
}

// The window starts at local midnight and counts today as the first day. One day therefore begins
// at 2024-05-09T16:00:00Z, and seven days begin at local midnight of 4 May, 2024-05-03T16:00:00Z.
// Assets one second on either side pin both edges.
TEST_F(BridgeTest, ListsScreenshotsOfTheWindowNewestFirst) {
  const std::string before = lib.add({"2024-05-09T15:59:59Z"});  // 23:59:59 local, the day before
  const std::string midnight = lib.add({"2024-05-09T16:00:00Z"});
  const std::string later = lib.add({"2024-05-10T03:00:00Z"});
  lib.add({"2024-05-10T02:00:00Z", {Res{}}, 0});           // an ordinary photo
  lib.add({"2024-05-10T02:00:00Z", {Res{}}, 4, 2});        // not an image
  // The extra bit shows that the screenshot mark is tested as a bit of the subtype, not by
  // equality.
  const std::string bits = lib.add({"2024-05-10T02:30:00Z", {Res{}}, 4 | 8});
  lib.add({"", {Res{}}});                                  // no creation date
  const std::string week = lib.add({"2024-05-03T16:00:00Z"});
  lib.add({"2024-05-03T15:59:59Z"});

  json one = list(1);
  EXPECT_EQ(uuids(one), (std::vector<std::string>{later, bits, midnight}));
  EXPECT_EQ(uuids(list(7)), (std::vector<std::string>{later, bits, midnight, before, week}));
  // Zero or fewer days is an empty listing, not an error.
  EXPECT_EQ(list(0), json::array());
  EXPECT_EQ(list(-3), json::array());

  const json& item = one[0];
  EXPECT_EQ(item["date"], "2024-05-10T03:00:00Z");
  EXPECT_EQ(item["width"], 1170);
  EXPECT_EQ(item["height"], 2532);
  EXPECT_EQ(item["original_filename"], "IMG_0001.PNG");
  EXPECT_EQ(item["path"], cache + "/" + later + ".png");
  EXPECT_EQ(item["ismissing"], false);
  // uuid and the six members checked above; a member added to the answer has to be reflected here.
  EXPECT_EQ(item.size(), 7u);
  EXPECT_EQ(read(cache + "/" + later + ".png"), "original bytes");
}

TEST_F(BridgeTest, ExportNamesAndChosenResource) {
  struct Case {
    std::vector<Res> res;
    std::string ext;       // empty: nothing exported
    std::string filename;  // reported original file name
    std::string content;
  };
  // The extension is the lower-cased last suffix of the original name, or "png" when there is
  // none. The third field of Res is its type: type 1 wins even when listed second, and without one
  // the first resource is taken. An asset with no resource is still listed, as missing and with an
  // empty path.
  const Case cases[] = {
      {{Res{"Shot.PNG", "a"}}, "png", "Shot.PNG", "a"},
      {{Res{"noext", "b"}}, "png", "noext", "b"},
      {{Res{"IMG_1.HEIC", "c"}}, "heic", "IMG_1.HEIC", "c"},
      {{Res{"a.b.JPeG", "d"}}, "jpeg", "a.b.JPeG", "d"},
      {{Res{"clip.MOV", "video", 2}, Res{"photo.JPG", "e", 1}}, "jpg", "photo.JPG", "e"},
      {{Res{"adj.PLIST", "f", 7}, Res{"other.TIFF", "g", 5}}, "plist", "adj.PLIST", "f"},
      {{}, "", "", ""},
  };
  std::vector<std::string> ids;
  // Each case is one minute older than the one before, so answer[i] belongs to cases[i].
  for (size_t i = 0; i < std::size(cases); ++i) ids.push_back(lib.add({minute(59 - static_cast<int>(i)), cases[i].res}));
  json answer = list(1);
  // Fatal, because the loop below indexes the answer by case.
  ASSERT_EQ(answer.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.filename);
    const json& it = answer[i];
    EXPECT_EQ(it["uuid"], ids[i]);
    EXPECT_EQ(it["original_filename"], c.filename);
    if (c.ext.empty()) {
      EXPECT_EQ(it["path"], "");
      EXPECT_EQ(it["ismissing"], true);
    } else {
      // The exported file is named after the asset's id, so equal original names cannot collide.
      EXPECT_EQ(it["path"], cache + "/" + ids[i] + "." + c.ext);
      EXPECT_EQ(read(it["path"]), c.content);
    }
  }
}

TEST_F(BridgeTest, CloudOriginalsNeedTheNetwork) {
  // The three assets are at index 0, 1 and 2 of the answer. The second is only in the cloud; the
  // third is local but its export fails, so allowing the network changes the result for the second
  // alone.
  const std::string local = lib.add({minute(50)});
  const std::string cloud = lib.add({minute(40), {Res{"IMG_2.PNG", "from the cloud", 1, true, 0.05}}});
  const std::string broken = lib.add({minute(30), {Res{"IMG_3.PNG", "x", 1, false, 0, "download failed"}}});

  json off = list(1, 0, 0);
  EXPECT_EQ(off[1]["uuid"], cloud);
  EXPECT_EQ(off[1]["ismissing"], true);
  EXPECT_EQ(off[1]["path"], "");
  EXPECT_EQ(off[2]["ismissing"], true);
  EXPECT_EQ(names_in(cache), (std::set<std::string>{local + ".png"})) << "a failed export leaves nothing behind";

  json on = list(1, 0, 2);  // any non-zero value allows the network
  EXPECT_EQ(on[1]["ismissing"], false);
  EXPECT_EQ(read(cache + "/" + cloud + ".png"), "from the cloud");
  EXPECT_EQ(on[2]["ismissing"], true);

  // Once in the cache, a cloud original counts as local.
  EXPECT_EQ(list(1, 0, 0)[1]["ismissing"], false);
}

TEST_F(BridgeTest, BudgetTruncatesTheAnswer) {
  std::vector<std::string> ids;
  // Each export takes 0.3 s. In the last pass the three finished ones come from the cache, so the
  // remaining two start at about 0 s and 0.3 s, both within the 0.75 s budget.
  for (int i = 0; i < 5; ++i) ids.push_back(lib.add({minute(50 - i), {Res{"IMG.PNG", "slow", 1, false, 0.3}}}));

  // "__done" counts the assets handled before the budget ran out and "__total" those that matched,
  // so a caller can tell how much is left.
  EXPECT_EQ(list(1, 1e-9), json::array({json{{"__truncated", true}, {"__done", 0}, {"__total", 5}}}));
  EXPECT_FALSE(fs::exists(cache + "/" + ids[0] + ".png")) << "a spent budget exports nothing";

  // Tested before each export: 0 s, 0.3 s and 0.6 s are within 0.75 s; 0.9 s is not.
  json answer = list(1, 0.75);
  // Three exported items plus the truncation entry at the end.
  ASSERT_EQ(answer.size(), 4u) << answer;
  EXPECT_EQ(uuids(answer), (std::vector<std::string>{ids[0], ids[1], ids[2]}));
  EXPECT_EQ(answer[3], (json{{"__truncated", true}, {"__done", 3}, {"__total", 5}}));

  // The next pass reuses those three and goes on.
  EXPECT_EQ(uuids(list(1, 0.75)).size(), 5u);
}

TEST_F(BridgeTest, TimedOutExportNeverSpoilsTheNextOne) {
  ::setenv("ALBUMLINK_EXPORT_WAIT_SECONDS", "0.1", 1);
  // The write needs 0.4 s but the listing waits only 0.1 s, so the export is given up while its
  // write is still running.
  const std::string id = lib.add({minute(50), {Res{"IMG.PNG", "old", 1, false, 0.4}}});
  json first = list(1);
  EXPECT_EQ(first[0]["ismissing"], true) << "the wait ends before the write";
  EXPECT_TRUE(names_in(cache).empty());

  // A second attempt whose write is still under way when the first one's lands.
  auto doc = json::parse(read(lib.root() + "/library.json"));
  // The second write starts after roughly 0.1 s and needs 0.6 s, so the first one, due at 0.4 s,
  // lands in the middle of it.
  doc["assets"][0]["resources"][0]["delay"] = 0.6;
  lib.write_text("library.json", doc.dump());
  // Changing the original between the attempts makes old content in the cache point to the first
  // write.
  std::ofstream(lib.original(id), std::ios::trunc) << "new";
  ::setenv("ALBUMLINK_EXPORT_WAIT_SECONDS", "5", 1);
  EXPECT_EQ(list(1)[0]["ismissing"], false);

  EXPECT_EQ(read(cache + "/" + id + ".png"), "new");
  EXPECT_EQ(names_in(cache), (std::set<std::string>{id + ".png"})) << "the late write cleaned up after itself";
}

TEST_F(BridgeTest, CachedExportsAreReusedNotRewritten) {
  // A cloud original: the first listing fetches it with the network on, and the second, with it
  // off, can only succeed from the cache.
  const std::string id = lib.add({minute(50), {Res{"IMG.PNG", "first", 1, true}}});
  ASSERT_EQ(list(1, 0, 1)[0]["ismissing"], false);
  const std::string path = cache + "/" + id + ".png";
  // Three days is well within the age at which pruning starts, so the file is still there to be
  // reused. The refreshed time checked at the end is what keeps a file in use from being pruned
  // later.
  set_mtime(path, 3 * 86400);
  // If the cache were rewritten, the content would change from "first".
  std::ofstream(lib.original(id), std::ios::trunc) << "changed";

  json again = list(1, 0, 0);
  EXPECT_EQ(again[0]["path"], path);
  EXPECT_EQ(again[0]["ismissing"], false);
  EXPECT_EQ(read(path), "first");
  EXPECT_LT(age_seconds(path), 60) << "reuse refreshes the modification time";
}

TEST_F(BridgeTest, PruningRemovesOnlyOldFilesOfItsOwnNaming) {
  const std::string kept = lib.add({minute(50)});
  // This first listing also creates the cache folder that the entries below are written into.
  ASSERT_EQ(list(1).size(), 1u);
  const std::string mine = cache + "/" + kept + ".png";
  const std::string other_id = "B0000000-0000-4000-8000-00000000000B";
  struct Entry {
    std::string name;
    bool dir;
    int64_t age_days;
    bool survives;
  };
  // Files of 15 days go and one of 13 days stays, so the age limit lies between. Only an id with
  // an extension, optionally followed by ".part" or ".<digits>-<digits>.part", counts as the
  // bridge's own; the near misses must survive at any age.
  const Entry entries[] = {
      {other_id + ".png", false, 15, false},
      {other_id + ".heic.123-4.part", false, 15, false},
      {other_id + ".jpg.part", false, 15, false},
      {"C0000000-0000-4000-8000-00000000000C.png", false, 13, true},  // recent enough
      {"notes.txt", false, 30, true},
      {"ABC.png", false, 30, true},
      {"D0000000-0000-4000-8000-00000000000D.png", true, 30, true},  // a folder
      {other_id + ".png.bak", false, 30, true},
      {other_id + ".png.12-x.part", false, 30, true},
  };
  for (const auto& e : entries) {
    const std::string p = cache + "/" + e.name;
    if (e.dir) fs::create_directories(p + "/inside");
    else std::ofstream(p) << "x";
    // Set last, because creating the inner folder updates the modification time of the one around
    // it.
    set_mtime(p, e.age_days * 86400);
  }
  set_mtime(mine, 30 * 86400);

  // The same old files are present during a refused listing, which must leave them alone; only the
  // second, permitted one may remove them.
  lib.auth("denied");
  list(1);
  EXPECT_TRUE(fs::exists(cache + "/" + other_id + ".png")) << "no pruning without access";
  lib.auth("authorized");

  list(1);
  for (const auto& e : entries) EXPECT_EQ(fs::exists(cache + "/" + e.name), e.survives) << e.name;
  EXPECT_TRUE(fs::exists(mine)) << "returned again, so touched before the pruning";

  // A listing that matches nothing still prunes.
  set_mtime(mine, 30 * 86400);
  // Zero days returns no asset, so nothing refreshes this file's time and the pruning takes it.
  EXPECT_EQ(list(0), json::array());
  EXPECT_FALSE(fs::exists(mine));
}

TEST_F(BridgeTest, ExportFolderIsTheOwnersAlone) {
  lib.add({minute(50)});
  list(1);
  // The parent folders are checked too, not just the last one, since all three are made on the way
  // to the cache.
  EXPECT_EQ(testing_support::file_mode(cache), 0700u);
  EXPECT_EQ(testing_support::file_mode(tmp.file("home/.veskshots")), 0700u);
  EXPECT_EQ(testing_support::file_mode(tmp.file("home")), 0700u);
}

TEST_F(BridgeTest, ConcurrentListingsKeepTheirExportsApart) {
  std::vector<std::string> ids;
  // The assets share one original file name and differ in content, so a mix-up between exports
  // shows. The short delay makes the three listings overlap on the same files.
  for (int i = 0; i < 4; ++i)
    ids.push_back(lib.add({minute(50 - i), {Res{"IMG.PNG", "content " + std::to_string(i), 1, false, 0.05}}}));
  std::vector<json> answers(3);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the vector is not resized while they run, so the
  // references stay valid.
  for (auto& a : answers) threads.emplace_back([&a, this] { a = list(1); });
  for (auto& t : threads) t.join();
  for (const auto& a : answers) {
    ASSERT_EQ(a.size(), 4u);
    for (const auto& it : a) EXPECT_EQ(it["ismissing"], false);
  }
  std::set<std::string> want;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(read(cache + "/" + ids[i] + ".png"), "content " + std::to_string(i));
    want.insert(ids[i] + ".png");
  }
  // An exact match of the folder also rules out partial files left by a listing that came second.
  EXPECT_EQ(names_in(cache), want);
}

TEST_F(BridgeTest, UnusableInputGivesErrorAnswers) {
  lib.add({minute(50)});
  // An export folder whose name is not UTF-8 cannot be encoded in an answer.
  const std::string bad = tmp.file("bad\xff");
  EXPECT_EQ(take(bridge().list(1, bad.c_str(), 0, 0)), "{}");

  lib.write_text("library.json", "{\"assets\": [ {\"local_identifier\": \"not-a-uuid\"} ]}");
  json answer = list(1);
  EXPECT_EQ(answer["error"], "library-unreadable");
  // The detail names the faulty asset by position, counted from 1.
  EXPECT_NE(answer["detail"].get<std::string>().find("asset 1"), std::string::npos) << answer;

  lib.write_text("auth.json", "{not json");
  // Broken stored status is reported as a status, not as an error answer.
  EXPECT_EQ(take(bridge().auth_status()), R"({"status":"unknown"})");
  // Nothing to compare: freeing null just has to return.
  bridge().free(nullptr);
}

TEST(BridgeLibrary, ExportsExactlyTheFourFunctionsAndNeedsNoOtherLibrary) {
  EXPECT_EQ(fs::path(ALBUMLINK_LIB_PATH).filename(), "libalbumlink.dylib");
  // Lists the dynamic symbols the library defines, one name per line. Comparing the whole set
  // catches a helper that became visible as well as a function that went missing.
  auto nm = proc::run({"nm", "-D", "--defined-only", "--format=just-symbols", ALBUMLINK_LIB_PATH});
  ASSERT_TRUE(nm.ok()) << nm.err;
  std::set<std::string> symbols;
  std::istringstream in(nm.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) symbols.insert(line);
  EXPECT_EQ(symbols, (std::set<std::string>{"pk_auth_status", "pk_free", "pk_list", "pk_request_auth"}));

  auto elf = proc::run({"readelf", "-d", ALBUMLINK_LIB_PATH});
  ASSERT_TRUE(elf.ok()) << elf.err;
  // Captures the name in brackets: "(NEEDED) Shared library: [libc.so.6]" gives "libc.so.6".
  const std::regex needed(R"(\(NEEDED\).*\[([^\]]+)\])");
  // The sanitizer runtimes are on the list so that the test also holds for builds made with them.
  const std::regex basics(R"((libc|libm|libstdc\+\+|libgcc_s|libasan|libubsan)\.so\.[0-9.]+|ld-linux.*)");
  int count = 0;
  for (std::sregex_iterator it(elf.out.begin(), elf.out.end(), needed), end; it != end; ++it, ++count)
    EXPECT_TRUE(std::regex_match((*it)[1].str(), basics)) << (*it)[1];
  // If the output did not match the pattern, the loop would run zero times and check nothing; this
  // makes that a failure.
  EXPECT_GT(count, 0);
}

}  // namespace
