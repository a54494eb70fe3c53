// The recent-screenshots listing over the stand-in photo library, watched
// folders, processed.json and the classification cache; then the commands
// in a fresh process on a fresh home.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "albumlink/standin_fixture.hpp"
#include "clock/clock.hpp"
#include "config/config.hpp"
#include "folder_import/folder_import.hpp"
#include "intake/recent.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "photos/cache_dir.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace fi = folder_import;
using testing_support::TempHome;

namespace {

// Builds small worlds of library screenshots, folder images and state files, then compares the
// JSON of intake::list_recent_screenshots with hand-written answers. A World owns the temporary
// home and maps short case names to the identifiers its helpers obtain, so expectations can be
// written by name. The in-process tests first pin the clock to this instant, which image() also
// counts file ages back from. The last test instead runs the vesk-invoke program as a child
// process and checks its output and exit codes.
const char* kNow = "2024-05-10T12:00:00Z";
// This and the texts below are compared whole with source_error or source_hint, so a change of
// wording in the program has to be repeated here.
const std::string kLimited =
    "「照片」只授权了『仅选定照片』,新截屏读不到 —— 系统设置 › 隐私与安全性 › 照片 里把 VeskOS 改成「完全访问」";
const std::string kNoSource = "还没有截图来源 —— 在 设置 ›「数据源」里连接「照片」图库,或添加一个截图文件夹";
// Names where this desktop's screenshots go, not the Mac's keys and Desktop.
const std::string kNoShot =
    "「照片」图库里一张截屏都没有。这台电脑上按 PrtSc 截的图存在「图片」文件夹的 Screenshots 里、不进「照片」—— 在 "
    "设置 ›「数据源」里添加截图文件夹";
const std::string kEmptyFolders = "截图文件夹里还没有图片 —— 截一张图,或在 设置 ›「数据源」里换一个文件夹";
// Names what the user does here about an unreadable folder, not the Mac's privacy settings.
const std::string kFolderTail = ")—— 检查文件夹还在不在,以及你的账户有没有读它的权限";

// One case's world: a fresh home, a stand-in library, names for the
// identifiers the case creates.
struct World {
  // Must stay declared before lib, whose initializer uses home.path(); members are built in
  // declaration order.
  TempHome home;
  standin_fixture::Library lib{home.path() + "/library"};
  std::map<std::string, std::string> ids;

  // Full access is the starting point; a case about limited access overrides it in its setup.
  World() { lib.auth("authorized"); }

  // Starts from the current configuration and replaces the sources, with Photos placed ahead of
  // the folders. ASSERT_TRUE needs a void function and leaves only that function, so a failed save
  // is reported but the calling test runs on.
  void settings(bool photos, const std::vector<std::string>& folders,
                const std::function<void(config::AppConfig&)>& more = {}) {
    config::AppConfig c = config::cfg();
    c.photos_enabled = photos;
    c.sources.clear();
    if (photos) c.sources.push_back(config::SourceCfg::photos());
    for (const auto& f : folders) c.sources.push_back(config::SourceCfg::folder(f));
    c.watch_folders = folders;  // the older mirror of the sources, kept in step
    c.vault_dir = home.path() + "/vault";
    // Runs last before saving, so a case can override anything set above.
    if (more) more(c);
    ASSERT_TRUE(config::save_cfg(c));
  }
  std::string dir(const std::string& rel) {
    fs::create_directories(home.path() + "/" + rel);
    return home.path() + "/" + rel;
  }
  // A screenshot in the library created at `when`.
  void shot(const std::string& name, const std::string& when) { ids[name] = lib.add({when}); }
  // A 10,000-byte PNG in `folder`, last changed `age` seconds before now.
  void image(const std::string& name, const std::string& folder, int64_t age) {
    std::string bytes("\x89PNG\r\n\x1A\n", 8);
    // The identifier is computed from the bytes, so the name is mixed in to keep two images of one
    // case from sharing an identifier.
    bytes += name;
    bytes.resize(10000, 'x');
    const std::string path = folder + "/" + name + ".png";
    ASSERT_TRUE(fsx::write_atomic(path, bytes, 0644));
    int64_t now = 0;
    // Yields the pinned time in seconds since the epoch. An age of 1800 therefore dates the file
    // 11:30:00, the date ReplyShape expects for f1.
    vesk::clock::parse_iso(kNow, now);
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = now - age;
    t[0].tv_nsec = t[1].tv_nsec = 0;
    // Has to follow the write, which would otherwise leave the machine's real time on the file,
    // unrelated to the pinned clock.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
    // Works out the identifier from the content alone, before any import has run. Folder, file
    // name and age play no part in it.
    ids[name] = fi::import_id(fi::digest_key(bytes));
  }
  // Replaces the whole file, so one call must name each handled screenshot of the case. The names
  // must already exist through shot() or image(), since at() throws on an unknown one; an empty
  // list writes an empty object.
  void processed(const std::vector<std::string>& names) {
    json p = json::object();
    for (const auto& n : names) p[ids.at(n)] = {{"action", "accept"}, {"category", "reference"}, {"ts", "2024-05-10"}};
    home.write(".veskshots/processed.json", p.dump());
  }
  void classified(const std::string& name, const json& entry) {
    // Reads back what earlier calls wrote, so entries add up across calls, unlike processed(). An
    // absent file counts as an empty object.
    json cache = json::parse(home.exists(".veskshots/classifications.json")
                                 ? home.read(".veskshots/classifications.json")
                                 : "{}");
    cache[ids.at(name)] = entry;
    home.write(".veskshots/classifications.json", cache.dump());
  }
  // The Photos source read through the outside script (a shell script here).
  void script(const std::string& body) {
    home.write("scripts/list_screenshots.py", body);
  }
};

// One row of the table: setup fills a fresh World, and the remaining fields describe the reply. An
// empty error or hint demands that the reply's field be null or absent.
struct Case {
  const char* name;
  std::function<void(World&)> setup;
  uint32_t days;
  std::vector<std::string> items;      // names, in reply order
  std::vector<std::string> processed;  // names, in reply order
  uint64_t total;
  std::optional<std::string> error;
  std::optional<std::string> hint;
  uint64_t noise = 0;
};

// Switches the Photos source to the script engine, with /bin/sh standing in as the interpreter.
// The script text is thus shell code despite the .py name, and can print any reply or fail with a
// chosen exit status.
void python(World& w, const std::string& script, const std::vector<std::string>& folders = {}) {
  w.settings(true, folders, [&](config::AppConfig& c) {
    c.engine = "python";
    c.py_bin = "/bin/sh";
    c.scripts_dir = w.home.path() + "/scripts";
  });
  w.script(script);
}

}  // namespace

TEST(Listing, Cases) {
  standin_fixture::FixedClock clock{kNow, "UTC"};
  // One screenshot of each source from 30 hours ago.
  auto yesterday = [](World& w) {
    // Thirty hours before noon on 10 May is 06:00 on 9 May, so both sources carry the same
    // instant: inside two days, outside one.
    const std::string d = w.dir("shots");
    w.shot("p1", "2024-05-09T06:00:00Z");
    w.image("f1", d, 30 * 3600);
    w.settings(true, {d});
  };
  const Case cases[] = {
      {"no source: imports of earlier folders are still listed",
       [](World& w) {
         // The folder is scanned before the settings drop all sources. The image therefore stays
         // listed as an earlier import, while the reply still reports that no source is set.
         const std::string old = w.dir("old");
         w.image("f1", old, 3600);
         fi::scan_folders_in({old});
         w.settings(false, {});
       },
       1, {"f1"}, {}, 1, kNoSource, std::nullopt},
      {"unreadable folder",
       [](World& w) { w.settings(false, {w.home.path() + "/gone"}); },
       1, {}, {}, 0,
       "截图文件夹读不到({HOME}/gone:No such file or directory (os error 2)" + kFolderTail,
       std::nullopt},
      {"a Photos failure hides unreadable folders",
       [](World& w) {
         // Both sources fail here, yet the expected error holds just the script's exit status and
         // its stderr, including the trailing newline.
         python(w, "echo boom >&2; exit 3\n", {w.home.path() + "/gone"});
       },
       1, {}, {}, 0, "「照片」图库读取失败(exit status: 3):boom\n", std::nullopt},
      {"script cannot start",
       [](World& w) {
         // The helper sets up a working interpreter first; the saved configuration is then pointed
         // at a path that does not exist, so the failure comes from starting the process and not
         // from the script.
         python(w, "");
         config::AppConfig c = config::cfg();
         c.py_bin = w.home.path() + "/no-python";
         ASSERT_TRUE(config::save_cfg(c));
       },
       1, {}, {}, 0, "「照片」图库读取失败:No such file or directory (os error 2)", std::nullopt},
      {"script prints no array", [](World& w) { python(w, "echo '{\"a\":1}'\n"); }, 1, {}, {}, 0,
       "「照片」图库返回的不是合法 JSON", std::nullopt},
      {"limited access and nothing listed", [](World& w) {
         // With limited access an empty listing is an error, not the hint that a fully authorized
         // empty library gets in a later case.
         w.settings(true, {});
         w.lib.auth("limited");
       },
       1, {}, {}, 0, kLimited, std::nullopt},
      {"first run: folders hold no image", [](World& w) { w.settings(false, {w.dir("empty")}); }, 1, {}, {}, 0,
       std::nullopt, kEmptyFolders},
      {"first run: every folder image is too old",
       [](World& w) {
         // Ages of 91 and 120 days both exceed the 90-day import limit, the first by a single day.
         // Nothing is imported, and the hint counts the two files.
         const std::string d = w.dir("shots");
         w.image("a", d, 91 * 86400);
         w.image("b", d, 120 * 86400);
         w.settings(false, {d});
       },
       1, {}, {}, 0, std::nullopt,
       "截图文件夹里有 2 张图,但都超过 90 天没改动,没有导入 —— VeskOS 只收最近 90 天的图"},
      {"first run: no folder and no screenshot in Photos", [](World& w) { w.settings(true, {}); }, 1, {}, {}, 0,
       std::nullopt, kNoShot},
      {"nothing in the window, but older imports exist: no hint",
       [](World& w) {
         // Three days is within the 90-day import limit but outside the one-day window. The list
         // is empty although an import exists, so the first-run hints must stay away.
         const std::string d = w.dir("shots");
         w.image("a", d, 3 * 86400);
         w.settings(false, {d});
       },
       1, {}, {}, 0, std::nullopt, std::nullopt},
      {"handled ones move aside; noise counted; newest first",
       [](World& w) {
         // Against noon, f1 is from 11:30, p1 10:00, p4 09:00 and p3 08:00, which gives the item
         // order. The handled p2 (11:00) and f2 (09:00) form their own list, and the total is 4 +
         // 2 = 6. Noise counts f1 alone: p1's entry carries an error and p2 is handled.
         const std::string d = w.dir("shots");
         w.shot("p1", "2024-05-10T10:00:00Z");
         w.shot("p2", "2024-05-10T11:00:00Z");
         w.shot("p3", "2024-05-10T08:00:00Z");
         w.shot("p4", "2024-05-10T09:00:00Z");
         w.image("f1", d, 1800);
         w.image("f2", d, 3 * 3600);
         w.settings(true, {d});
         w.processed({"p2", "f2"});
         w.classified("f1", {{"category", "noise"}, {"error", nullptr}});
         w.classified("p1", {{"category", "noise"}, {"error", "timeout"}});
         w.classified("p3", {{"category", "reference"}});
         w.classified("p4", {{"category", "book"}});
         w.classified("p2", {{"category", "noise"}});  // handled: not listed, not counted
       },
       1, {"f1", "p1", "p4", "p3"}, {"p2", "f2"}, 6, std::nullopt, std::nullopt, 1},
      {"a two-day window",
       yesterday,
       2, {"p1", "f1"}, {}, 2, std::nullopt, std::nullopt},  // "Z" sorts after "+0000" byte by byte
      {"the same is out of a one-day window",
       yesterday,
       1, {}, {}, 0, std::nullopt, std::nullopt},
      {"zero days", [](World& w) {
         // Even an image one minute old falls outside a window of zero days, and that yields
         // neither an error nor a hint.
         const std::string d = w.dir("shots");
         w.shot("p1", "2024-05-10T11:00:00Z");
         w.image("f1", d, 60);
         w.settings(true, {d});
         w.processed({});
       },
       0, {}, {}, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home and library for each row keep imports and state files from leaking into the next
    // one.
    World w;
    c.setup(w);
    const json reply = intake::list_recent_screenshots(c.days).to_json();
    // Can translate names only after setup has run, because the identifiers do not exist earlier.
    auto uuids = [&](const std::vector<std::string>& names) {
      json out = json::array();
      for (const auto& n : names) out.push_back(w.ids.at(n));
      return out;
    };
    // Just identifiers and their order are compared here; ReplyShape covers the other fields of an
    // item.
    json got_items = json::array(), got_processed = json::array();
    for (const auto& i : reply["items"]) got_items.push_back(i["uuid"]);
    for (const auto& i : reply["processed_in_range"]) got_processed.push_back(i["uuid"]);
    EXPECT_EQ(got_items, uuids(c.items));
    EXPECT_EQ(got_processed, uuids(c.processed));
    // The count covers the unhandled items, whereas the total also includes the handled ones.
    EXPECT_EQ(reply["count"], c.items.size());
    EXPECT_EQ(reply["total"], c.total);
    EXPECT_EQ(reply["window"], std::to_string(c.days) + " days");
    std::optional<std::string> error = c.error;
    // The temporary path is unknown when the table is written, so a row uses a six-character
    // placeholder that is filled in on a copy of the expected text.
    if (error && error->find("{HOME}") != std::string::npos)
      error->replace(error->find("{HOME}"), 6, w.home.path());
    // An absent field and an explicit null are treated as equal, so this check does not tell which
    // of the two the reply uses.
    EXPECT_EQ(reply.contains("source_error") ? json(reply["source_error"]) : json(nullptr),
              error ? json(*error) : json(nullptr));
    EXPECT_EQ(reply.contains("source_hint") ? json(reply["source_hint"]) : json(nullptr),
              c.hint ? json(*c.hint) : json(nullptr));
    EXPECT_EQ(reply["noise_count"], c.noise);
  }
}

// The reply's fields, item by item, for both sources and the handled list.
TEST(Listing, ReplyShape) {
  standin_fixture::FixedClock clock{kNow, "UTC"};
  World w;
  const std::string d = w.dir("shots");
  w.shot("p1", "2024-05-10T10:00:00Z");
  w.shot("p2", "2024-05-10T09:00:00Z");
  w.image("f1", d, 1800);
  w.settings(true, {d});
  w.processed({"p2"});
  // The handled screenshot's path is expected to be this file in the vault, so it has to exist
  // before the listing runs.
  w.home.write("vault/attachments/" + w.ids["p2"] + ".jpg", "filed");
  const json reply = intake::list_recent_screenshots(1).to_json();
  // A folder image is served from the imports store under its identifier, not from the watched
  // folder, while its filename field keeps the original name.
  const std::string store = config::imports_dir() + "/" + w.ids["f1"] + ".png";
  const std::string cached = photos::photos_cache_dir() + "/" + w.ids["p1"] + ".png";
  // The two sources write dates differently: the library's text passes through with its "Z", while
  // a file time is printed with "+0000". Folder images report zero width and height.
  const json want = {
      {"count", 2},
      {"total", 3},
      {"items",
       {{{"uuid", w.ids["f1"]}, {"date", "2024-05-10T11:30:00+0000"}, {"width", 0}, {"height", 0},
         {"filename", "f1.png"}, {"path", store}, {"ismissing", false}},
        {{"uuid", w.ids["p1"]}, {"date", "2024-05-10T10:00:00Z"}, {"width", 1170}, {"height", 2532},
         {"filename", "IMG_0001.PNG"}, {"path", cached}, {"ismissing", false}}}},
      {"processed_in_range",
       {{{"uuid", w.ids["p2"]}, {"date", "2024-05-10T09:00:00Z"},
         {"path", w.home.path() + "/vault/attachments/" + w.ids["p2"] + ".jpg"}}}},
      {"window", "1 days"},
      {"noise_count", 0},
      {"classified", json::array()}};
  EXPECT_EQ(reply, want) << reply.dump(1);
}

// The listed screenshots' classifications that a run would answer from the
// cache come with the list, so a restarted page never offers a classified
// screenshot as unclassified; one a run would try again does not.
TEST(Listing, CarriesWhatARunWouldReplay) {
  standin_fixture::FixedClock clock{kNow, "UTC"};
  World w;
  const std::string d = w.dir("shots");
  // The digit in the name is the age in hours, so f1 is the newest and all five fall inside the
  // one-day window.
  for (const char* n : {"f1", "f2", "f3", "f4", "f5"}) w.image(n, d, 3600 * (n[1] - '0'));
  w.settings(false, {d});
  w.processed({"f5"});
  auto id = [&](const char* n) { return w.ids.at(n); };
  // The extra fail_count and user_note are there to show that they are left out of the reply.
  w.classified("f1", {{"uuid", id("f1")}, {"category", "tool"}, {"caption", "终端"}, {"entities", {"Vim"}},
                      {"confidence", "high"}, {"fail_count", 0}, {"user_note", "mine"}});
  w.classified("f2", {{"uuid", id("f2")}, {"category", "noise"}, {"caption", "噪声"}});
  // Tried again by a run, so not known yet.
  w.classified("f3", {{"uuid", id("f3")}, {"category", nullptr}, {"error", "HTTP 500"}, {"fail_count", 1}});
  // Handled: not listed.
  w.classified("f5", {{"uuid", id("f5")}, {"category", "reference"}, {"caption", "已入库"}});
  const json reply = intake::list_recent_screenshots(1).to_json();
  // Spells out the full record the reply must carry, with null for fields the cache entry lacks.
  // Missing entities become an empty array instead, as f2 shows.
  auto record = [](const std::string& uuid, const char* category, const char* caption, json entities) {
    return json{{"uuid", uuid},       {"category", category},  {"caption", caption},
                {"entities", entities}, {"confidence", nullptr}, {"priority", nullptr},
                {"is_sensitive", nullptr}, {"music_title", nullptr}, {"music_artist", nullptr},
                {"error", nullptr}};
  };
  json f1 = record(id("f1"), "tool", "终端", {"Vim"});
  f1["confidence"] = "high";
  // Besides the failed f3 and the handled f5, f4 is absent too, since it has no cache entry. The
  // outer parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(reply["classified"], (json{f1, record(id("f2"), "noise", "噪声", json::array())})) << reply.dump(1);
}

// The outside script's items are taken as they are; odd fields become
// empty, zero or null, and nothing is skipped.
TEST(Listing, ScriptItemsTakenAsTheyAre) {
  standin_fixture::FixedClock clock{kNow, "UTC"};
  World w;
  // Four items, one of them the bare number 5. The width 4294967297 is 2^32 + 1 and comes back as
  // 1, while the fraction 12.5 and the negative -3 become 0.
  python(w,
         "echo '[{\"uuid\":\"S1\",\"date\":\"2024-05-10T09:00:00Z\",\"width\":12.5,\"height\":-3,"
         "\"original_filename\":\"a.png\",\"ismissing\":true},5,"
         "{\"uuid\":\"S2\",\"date\":\"2024-05-10T10:00:00Z\",\"width\":4294967297,\"height\":20,"
         "\"path\":\"/x/S2.png\",\"ismissing\":\"yes\"},{\"uuid\":\"S3\",\"date\":\"2024-05-10T10\"}]'\n");
  w.home.write(".veskshots/processed.json", R"({"":{}})");  // the item without uuid is handled
  const json reply = intake::list_recent_screenshots(3).to_json();
  // Newest first by comparing the date text: S2 and S3 agree up to "T10", and the longer S2 ranks
  // higher. The string "yes" is not a boolean, so ismissing reads as false.
  const json want_items = {
      {{"uuid", "S2"}, {"date", "2024-05-10T10:00:00Z"}, {"width", 1}, {"height", 20}, {"filename", ""},
       {"path", "/x/S2.png"}, {"ismissing", false}},
      {{"uuid", "S3"}, {"date", "2024-05-10T10"}, {"width", 0}, {"height", 0}, {"filename", ""},
       {"path", nullptr}, {"ismissing", false}},
      {{"uuid", "S1"}, {"date", "2024-05-10T09:00:00Z"}, {"width", 0}, {"height", 0}, {"filename", "a.png"},
       {"path", nullptr}, {"ismissing", true}}};
  EXPECT_EQ(reply["items"], want_items) << reply.dump(1);
  // The number 5 becomes an item with empty uuid and date. It is not dropped for lacking a date
  // within the window, so the total below is 3 + 1 = 4.
  EXPECT_EQ(reply["processed_in_range"], (json{{{"uuid", ""}, {"date", ""}, {"path", nullptr}}}));
  EXPECT_EQ(reply["total"], 4);
  EXPECT_EQ(reply["window"], "3 days");
}

// The real command table in a fresh process on a fresh home.
TEST(Listing, CommandsOnAFreshHome) {
  TempHome home;
  auto run = [&](const std::vector<std::string>& args) {
    // The child process does not share this test's configuration or any pinned clock, so HOME and
    // the library directory are handed over through its environment.
    std::vector<std::string> argv = {std::string(VESK_BUILD_DIR) + "/vesk-invoke"};
    argv.insert(argv.end(), args.begin(), args.end());
    proc::Options o;
    o.env_set = {{"HOME", home.path()}, {"ALBUMLINK_LIBRARY_DIR", home.path() + "/library"}};
    o.timeout = std::chrono::seconds(60);
    return proc::run(argv, o);
  };
  auto listed = run({"list_recent_screenshots", R"({"days":1})"});
  // Stops here on failure, showing the child's stderr, because parsing its output would otherwise
  // throw and hide the cause.
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const json reply = json::parse(listed.out);
  EXPECT_EQ(reply["count"], 0);
  EXPECT_EQ(reply["total"], 0);
  EXPECT_EQ(reply["items"], json::array());
  EXPECT_EQ(reply["processed_in_range"], json::array());
  EXPECT_EQ(reply["window"], "1 days");
  EXPECT_EQ(reply["noise_count"], 0);

  // Leaving the argument out gives the same one-day window as asking for it.
  auto fallback = run({"list_recent_screenshots"});
  ASSERT_EQ(fallback.exit_code, 0) << fallback.err;
  EXPECT_EQ(json::parse(fallback.out)["window"], "1 days");
  // A negative number, a fraction, a string and 2^32, one more than an unsigned 32-bit value can
  // hold: each must be refused with exit code 1, not rounded or wrapped.
  for (const char* bad : {R"({"days":-1})", R"({"days":1.5})", R"({"days":"7"})", R"({"days":4294967296})"})
    EXPECT_EQ(run({"list_recent_screenshots", bad}).exit_code, 1) << bad;

  auto map = run({"get_processed_map"});
  ASSERT_EQ(map.exit_code, 0) << map.err;
  EXPECT_EQ(map.out, "{}\n");
  // Valid JSON of the wrong kind: a missing file gave an empty map above, but an array must fail.
  home.write(".veskshots/processed.json", "[]");
  auto broken = run({"get_processed_map"});
  EXPECT_EQ(broken.exit_code, 1);
  // Checks only how the message begins; the parser's own wording after the prefix is left open.
  EXPECT_EQ(broken.err.rfind("parse processed.json: ", 0), 0u) << broken.err;
}
