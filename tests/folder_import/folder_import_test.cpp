#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "clock/clock.hpp"
#include "config/config.hpp"
#include "folder_import/folder_import.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace fi = folder_import;
using testing_support::ScopedEnv;
using testing_support::TempHome;

namespace {

const char* kNowText = "2030-03-10T12:00:00Z";

int64_t fixed_now() {
  int64_t e = 0;
  vesk::clock::parse_iso(kNowText, e);
  return e;
}

// A file of `size` bytes that starts with the signature of `kind` ("text"
// for none); `seed` makes the content unique.
std::string image(const std::string& kind, size_t size, const std::string& seed) {
  std::string b = kind == "png"    ? std::string("\x89PNG\r\n\x1A\n", 8)
                  : kind == "jpeg" ? std::string("\xFF\xD8\xFF\xE0")
                  : kind == "gif"  ? std::string("GIF89a")
                  : kind == "webp" ? std::string("RIFF\0\0\0\0WEBP", 12)
                                   : std::string("plain text ");
  b += seed;
  b.resize(size, 'x');
  return b;
}

void put(const std::string& path, const std::string& bytes, int64_t age) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(fsx::write_atomic(path, bytes, 0644));
  struct timespec t[2];
  t[0].tv_sec = t[1].tv_sec = fixed_now() - age;
  t[0].tv_nsec = t[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

std::string copy_path(const std::string& bytes, const std::string& ext) {
  return config::imports_dir() + "/" + fi::import_id(fi::digest_key(bytes)) + "." + ext;
}


// The real command table in a fresh process (a fresh set of examined files).
proc::Output invoke(const TempHome& home, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(VESK_BUILD_DIR) + "/vesk-invoke"};
  argv.insert(argv.end(), args.begin(), args.end());
  proc::Options o;
  o.env_set = {{"HOME", home.path()}, {"VESKOS_NOW", kNowText}};
  o.timeout = std::chrono::seconds(60);
  return proc::run(argv, o);
}

json summary(uint64_t scanned, uint64_t imported, uint64_t dup, uint64_t unstable, uint64_t old, uint64_t tiny,
             std::vector<std::string> unreadable = {}) {
  fi::ScanSummary s{scanned, imported, dup, unstable, old, tiny, std::move(unreadable)};
  return s.to_json();
}

}  // namespace

TEST(FolderImport, DigestKeyAndImportId) {
  const std::string key = fi::digest_key("abc");
  EXPECT_EQ(key, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(fi::import_id(key), "BA7816BF-8F01-CFEA-4141-40DE5DAE2223");
}

// One folder holding every rule case; then the same run again in this
// process, and once more in a fresh process.
TEST(FolderImport, RulesRepeatAndRestart) {
  TempHome home;
  ScopedEnv now("VESKOS_NOW", kNowText);
  const std::string dir = home.path() + "/Shots";
  struct Case {
    std::string rel, kind;
    size_t size;
    int64_t age;
    std::string outcome;  // imported / twin / tiny / old / unstable / scanned / ignored
    std::string ext;      // extension of the store copy
  } cases[] = {
      {"plain.png", "png", 10000, 100, "imported", "png"},
      {"tiny.png", "png", 9999, 100, "tiny", ""},
      {"Upper.PNG", "jpeg", 12000, 100, "imported", "png"},  // the name decides the extension
      {"photo.jpeg", "jpeg", 10000, 100, "imported", "jpeg"},
      {"photo.JPG", "jpeg", 10000, 100, "imported", "jpg"},
      {"anim.gif", "gif", 10000, 100, "imported", "gif"},
      {"pic.webp", "webp", 10000, 100, "imported", "webp"},
      {"shot.heic", "png", 10000, 100, "ignored", ""},
      {"scan.tiff", "png", 10000, 100, "ignored", ""},
      {"noext", "png", 10000, 100, "ignored", ""},
      {"notes.jpg", "text", 20000, 100, "scanned", ""},
      {".hidden.png", "png", 10000, 100, "ignored", ""},
      {".cache/inside.png", "png", 10000, 100, "ignored", ""},
      {"l1/l2/l3/three-deep.png", "png", 10000, 100, "imported", "png"},
      {"l1/l2/l3/l4/four-deep.png", "png", 10000, 100, "ignored", ""},
      {"edge-old.png", "png", 10000, 7776000, "imported", "png"},
      {"too-old.png", "png", 10000, 7776001, "old", ""},
      {"growing.png", "png", 10000, 4, "unstable", ""},
      {"settled.png", "png", 10000, 5, "imported", "png"},
      {"future.png", "png", 10000, -60, "unstable", ""},
      {"twin-1.png", "png", 10000, 100, "twin", "png"},
      {"l1/twin-2.png", "png", 10000, 100, "twin", "png"},
  };
  std::map<std::string, uint64_t> count;
  for (const auto& c : cases) {
    put(dir + "/" + c.rel, image(c.kind, c.size, c.outcome == "twin" ? "twin" : c.rel), c.age);
    ++count[c.outcome];
  }
  const uint64_t candidates = std::size(cases) - count["ignored"];

  const json first = fi::scan_folders_in({dir}).to_json();
  EXPECT_EQ(first, summary(candidates, count["imported"] + 1, 1, count["unstable"], count["old"], count["tiny"]));

  const fi::Index index = fi::load_index();
  EXPECT_EQ(index.size(), count["imported"] + 1);
  // The store holds private pictures: only its owner may list or read it.
  EXPECT_EQ(std::filesystem::status(config::imports_dir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  for (const auto& c : cases) {
    const std::string bytes = image(c.kind, c.size, c.outcome == "twin" ? "twin" : c.rel);
    const std::string key = fi::digest_key(bytes);
    if (c.outcome != "imported" && c.outcome != "twin") {
      EXPECT_EQ(index.count(key), 0u) << c.rel;
      continue;
    }
    ASSERT_EQ(index.count(key), 1u) << c.rel;
    const fi::ImportEntry& e = index.at(key);
    EXPECT_EQ(e.path, copy_path(bytes, c.ext)) << c.rel;
    EXPECT_EQ(fsx::read_file(e.path).value_or(""), bytes) << c.rel;
    EXPECT_EQ(e.uuid, fi::import_id(key));
    if (c.outcome == "twin") continue;  // either twin may come first
    EXPECT_EQ(e.source, dir + "/" + c.rel);
    EXPECT_EQ(e.filename, std::filesystem::path(c.rel).filename().string());
    EXPECT_EQ(e.epoch, static_cast<uint64_t>(fixed_now() - c.age));
    EXPECT_EQ(e.date, vesk::clock::iso_of_epoch_local(fixed_now() - c.age));
  }

  // Same process, nothing changed: only the cheap tests count again, no file is read.
  const std::string index_text = home.read(".veskshots/imports_index.json");
  EXPECT_EQ(fi::scan_folders_in({dir}).to_json(),
            summary(candidates, 0, 0, count["unstable"], count["old"], count["tiny"]));
  EXPECT_EQ(home.read(".veskshots/imports_index.json"), index_text);

  // A fresh process reads every file again and finds them all in the index.
  auto o = invoke(home, {"scan_folders_now", json({{"folders", {dir}}}).dump()});
  ASSERT_TRUE(o.started) << o.start_error;
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, jsonx::compact(summary(candidates, 0, count["imported"] + 2, count["unstable"], count["old"],
                                          count["tiny"])) +
                       "\n");
  auto bad = invoke(home, {"scan_folders_now", R"({"folders":"/tmp"})"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("folders"), std::string::npos) << bad.err;
}

TEST(FolderImport, UnreadableFoldersAreReportedAndOthersStillScanned) {
  TempHome home;
  ScopedEnv now("VESKOS_NOW", kNowText);
  EXPECT_EQ(fi::scan_folders_in({}).to_json(), summary(0, 0, 0, 0, 0, 0));
  EXPECT_FALSE(home.exists(".veskshots"));

  const std::string good = home.path() + "/good", missing = home.path() + "/gone", file = home.path() + "/a-file";
  put(good + "/x.png", image("png", 10000, "x"), 60);
  home.write("a-file", "not a folder");
  EXPECT_EQ(fi::scan_folders_in({missing, file, good}).to_json(),
            summary(1, 1, 0, 0, 0, 0,
                    {missing + ":No such file or directory (os error 2)", file + ":Not a directory (os error 20)"}));
}

// The same process scans again: a file whose size or time differs from
// what the last scan saw is read again, the others are passed over.
TEST(FolderImport, AFileChangedSinceTheLastScanIsReadAgain) {
  TempHome home;
  ScopedEnv now("VESKOS_NOW", kNowText);
  const std::string dir = home.path() + "/shots";
  put(dir + "/a.png", image("png", 10000, "first"), 60);
  put(dir + "/b.png", image("png", 10000, "other"), 60);
  EXPECT_EQ(fi::scan_folders_in({dir}).to_json(), summary(2, 2, 0, 0, 0, 0));

  put(dir + "/a.png", image("png", 12000, "second"), 30);  // new bytes, new size
  EXPECT_EQ(fi::scan_folders_in({dir}).to_json(), summary(2, 1, 0, 0, 0, 0));
  put(dir + "/b.png", image("png", 10000, "other"), 20);  // the same bytes, a new time: in the index already
  EXPECT_EQ(fi::scan_folders_in({dir}).to_json(), summary(2, 0, 1, 0, 0, 0));
  EXPECT_EQ(fi::scan_folders_in({dir}).to_json(), summary(2, 0, 0, 0, 0, 0));
}

TEST(FolderImport, IndexReaderNeedsAllSixFields) {
  TempHome home;
  const std::string entry =
      R"("uuid":"U","source":"/s/a.png","filename":"a.png","date":"2024-01-01T00:00:00+0000","path":"/p")";
  struct Case {
    const char* what;
    std::string text;
    size_t entries;
  } cases[] = {
      {"two entries, unknown key ignored",
       "{\"K1\":{" + entry + ",\"epoch\":1},\"K2\":{" + entry + ",\"epoch\":2,\"extra\":[1]}}", 2},
      {"one entry lacks date",
       "{\"K1\":{" + entry + ",\"epoch\":1},\"K2\":{\"uuid\":\"U\",\"source\":\"s\",\"filename\":\"f\","
                             "\"epoch\":1,\"path\":\"p\"}}",
       0},
      {"negative epoch", "{\"K1\":{" + entry + ",\"epoch\":-1}}", 0},
      {"fractional epoch", "{\"K1\":{" + entry + ",\"epoch\":1.5}}", 0},
      {"epoch as text", "{\"K1\":{" + entry + ",\"epoch\":\"1\"}}", 0},
      {"repeated field", "{\"K1\":{" + entry + ",\"epoch\":1,\"epoch\":1}}", 0},
      {"not JSON", "{\"K1\":", 0},
      {"not an object", "[]", 0},
  };
  EXPECT_TRUE(fi::load_index().empty());
  for (const auto& c : cases) {
    home.write(".veskshots/imports_index.json", c.text);
    EXPECT_EQ(fi::load_index().size(), c.entries) << c.what;
  }

  // A damaged index is kept aside; the next importing run writes only its own entries.
  ScopedEnv now("VESKOS_NOW", kNowText);
  const std::string damaged = cases[1].text;
  home.write(".veskshots/imports_index.json", damaged);
  const std::string bytes = image("png", 10000, "fresh");
  put(home.path() + "/w/fresh.png", bytes, 60);
  EXPECT_EQ(fi::scan_folders_in({home.path() + "/w"}).imported, 1u);
  const fi::Index after = fi::load_index();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.begin()->first, fi::digest_key(bytes));
  int kept = 0;
  for (const auto& f : std::filesystem::directory_iterator(home.data_dir())) {
    if (f.path().filename().string().rfind("imports_index.json.bad-", 0) != 0) continue;
    ++kept;
    EXPECT_EQ(fsx::read_file(f.path().string()).value_or(""), damaged);
  }
  EXPECT_EQ(kept, 1);
}

TEST(FolderImport, WindowListingNewestFirst) {
  TempHome home;
  ScopedEnv now("VESKOS_NOW", kNowText);
  const int64_t n = fixed_now();
  const std::map<std::string, int64_t> epochs = {
      {"future", n + 100}, {"now", n}, {"sec-ago", n - 1}, {"day-edge", n - 86400}, {"day-plus", n - 86401},
      {"ten-days", n - 10 * 86400}};
  json idx = json::object();
  for (const auto& [id, epoch] : epochs)
    idx["KEY-" + id] = fi::ImportEntry{id, "/s", "f.png", static_cast<uint64_t>(epoch), "d", "/p"}.to_json();
  home.write(".veskshots/imports_index.json", idx.dump());
  struct Case {
    uint64_t days;
    std::vector<std::string> ids;
  } cases[] = {
      {0, {"future", "now"}},
      {1, {"future", "now", "sec-ago", "day-edge"}},
      {10, {"future", "now", "sec-ago", "day-edge", "day-plus", "ten-days"}},
      {UINT64_MAX, {"future", "now", "sec-ago", "day-edge", "day-plus", "ten-days"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : fi::imports_within_days(c.days)) got.push_back(e.uuid);
    EXPECT_EQ(got, c.ids) << c.days;
  }
}

// The configured scan reads only enabled folder sources, then removes the
// store copies of filed screenshots and nothing outside the store.
TEST(FolderImport, ConfiguredScanCleansFiledCopiesInsideTheStoreOnly) {
  TempHome home;
  ScopedEnv now("VESKOS_NOW", kNowText);
  const std::string watch = home.path() + "/watch", off = home.path() + "/off", vault = home.path() + "/vault";
  const std::string filed = image("png", 10000, "filed"), unfiled = image("jpeg", 10000, "unfiled"),
                    no_attach = image("png", 10000, "no-attachment");
  put(watch + "/filed.png", filed, 60);
  put(watch + "/unfiled.jpg", unfiled, 60);
  put(watch + "/no-attach.png", no_attach, 60);
  put(off + "/elsewhere.png", image("png", 10000, "off"), 60);
  testing_support::edit_config([&](config::AppConfig& c) {
    c.vault_dir = vault;
    auto disabled = config::SourceCfg::folder(off);
    disabled.enabled = false;
    c.sources = {config::SourceCfg::photos(), config::SourceCfg::folder(watch), disabled,
                 config::SourceCfg::folder(" ")};
  });
  const std::string id_filed = fi::import_id(fi::digest_key(filed)), id_no = fi::import_id(fi::digest_key(no_attach));
  home.write(".veskshots/processed.json",
             json({{id_filed, {{"action", "accept"}}}, {id_no, {{"action", "accept"}}}, {"FORGED", 1}}).dump());
  home.write("vault/attachments/" + id_filed + ".webp", "filed");
  home.write("vault/attachments/FORGED.png", "filed");

  // An explicit list imports but never cleans up.
  EXPECT_EQ(fi::scan_folders_in({watch}).imported, 3u);
  EXPECT_TRUE(fsx::exists(copy_path(filed, "png")));

  // Entries naming files outside the store must not lead to deletions.
  const std::string victim = home.path() + "/keep-me.png", victim2 = home.data_dir() + "/keep-me-too.png";
  home.write("keep-me.png", "user file");
  home.write(".veskshots/keep-me-too.png", "user file");
  json idx = json::parse(home.read(".veskshots/imports_index.json"));
  idx["F1"] = fi::ImportEntry{"FORGED", "/s", "f", 1, "d", victim}.to_json();
  idx["F2"] = fi::ImportEntry{"FORGED", "/s", "f", 1, "d", config::imports_dir() + "/../keep-me-too.png"}.to_json();
  home.write(".veskshots/imports_index.json", idx.dump());

  EXPECT_EQ(fi::scan_watch_folders().to_json(), summary(3, 0, 0, 0, 0, 0));
  EXPECT_FALSE(fsx::exists(copy_path(filed, "png")));
  EXPECT_TRUE(fsx::exists(copy_path(unfiled, "jpg")));
  EXPECT_TRUE(fsx::exists(copy_path(no_attach, "png")));
  EXPECT_TRUE(fsx::exists(victim));
  EXPECT_TRUE(fsx::exists(victim2));
  EXPECT_EQ(fi::load_index().count(fi::digest_key(filed)), 1u);

  // Without folders the command runs the configured scan: the filed image stays a duplicate.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"scan_folders_now"}, {"scan_folders_now", R"({"folders":[]})"}}) {
    auto o = invoke(home, args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.out, jsonx::compact(summary(3, 0, 3, 0, 0, 0)) + "\n") << args.size();
  }
}

// Overlapping runs each add their own entries to the index.
TEST(FolderImport, OverlappingRunsKeepEachOthersEntries) {
  TempHome home;
  ScopedEnv now("VESKOS_NOW", kNowText);
  constexpr int kRuns = 4, kEach = 3;
  for (int r = 0; r < kRuns; ++r)
    for (int i = 0; i < kEach; ++i)
      put(home.path() + "/w" + std::to_string(r) + "/" + std::to_string(i) + ".png",
          image("png", 10000, std::to_string(r) + "-" + std::to_string(i)), 60);
  std::vector<std::thread> runs;
  for (int r = 0; r < kRuns; ++r)
    runs.emplace_back([&, r] { fi::scan_folders_in({home.path() + "/w" + std::to_string(r)}); });
  for (auto& t : runs) t.join();
  EXPECT_EQ(fi::load_index().size(), static_cast<size_t>(kRuns * kEach));
}

// A scan that starts while another is copying the same files answers only
// once they are in the index, so a listing made after it names every one.
TEST(FolderImport, AScanDuringAnotherListsWhatTheOtherIsCopying) {
  TempHome home;
  ScopedEnv now("VESKOS_NOW", kNowText);
  const std::string dir = home.path() + "/Shots";
  constexpr size_t kFiles = 600;
  for (size_t i = 0; i < kFiles; ++i) put(dir + "/" + std::to_string(i) + ".png", image("png", 10000, std::to_string(i)), 60);
  std::atomic<bool> first_done{false};
  std::thread first([&] {
    fi::scan_folders_in({dir});
    first_done = true;
  });
  size_t scans = 0;
  do {
    fi::scan_folders_in({dir});
    ++scans;
    ASSERT_EQ(fi::load_index().size(), kFiles) << "after scan " << scans;
  } while (!first_done);
  first.join();
}

// Many files, read and copied in parallel over several rounds, with equal
// images far apart (in different rounds) and close together: of equal
// images the first the walk finds is imported, every copy holds its bytes,
// and the store holds no leftover temporary file.
TEST(FolderImport, ParallelRoundsDecideInWalkOrder) {
  TempHome home;
  ScopedEnv now("VESKOS_NOW", kNowText);
  const std::string dir = home.path() + "/Many";
  constexpr int kFiles = 600;
  auto content = [](int i) {
    const int group = i % 7 == 0 ? i % 49 : i;  // every seventh file has twins across the folder
    return image("png", 10000 + static_cast<size_t>(group % 5), "g" + std::to_string(group));
  };
  std::filesystem::create_directories(dir);
  for (int i = 0; i < kFiles; ++i) {
    // Written plainly (no sync per file: only the import is under test).
    const std::string path = dir + "/s" + std::to_string(i) + ".png";
    std::ofstream(path, std::ios::binary) << content(i);
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = fixed_now() - 60;
    t[0].tv_nsec = t[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
  }

  std::vector<std::string> order;
  fi::walk(dir, 0, order);
  ASSERT_EQ(order.size(), static_cast<size_t>(kFiles));
  std::map<std::string, std::string> first;  // digest key -> first source in walk order
  for (const auto& path : order) first.emplace(fi::digest_key(*fsx::read_file(path)), path);

  // The threads the run starts, seen from beside it: one set of workers for
  // the whole run, however many batches (600 files make three).
  auto tasks = [] {
    std::set<std::string> ids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(e.path().filename());
    return ids;
  };
  const std::set<std::string> before = tasks();
  std::set<std::string> seen;
  std::atomic<bool> running{true};
  std::thread watcher([&] {
    while (running)
      for (const auto& id : tasks()) seen.insert(id);
  });
  const json got = fi::scan_folders_in({dir}).to_json();
  running = false;
  watcher.join();
  size_t started = 0;
  for (const auto& id : seen) started += !before.count(id);
  EXPECT_LE(started, 8u) << "the watcher and at most seven workers";
  EXPECT_EQ(got, summary(kFiles, first.size(), kFiles - first.size(), 0, 0, 0));
  const fi::Index index = fi::load_index();
  ASSERT_EQ(index.size(), first.size());
  for (const auto& [key, source] : first) {
    ASSERT_EQ(index.count(key), 1u);
    EXPECT_EQ(index.at(key).source, source);
    EXPECT_EQ(fi::digest_key(fsx::read_file(index.at(key).path).value_or("")), key);
  }
  size_t stored = 0;
  for (const auto& e : std::filesystem::directory_iterator(config::imports_dir())) {
    EXPECT_EQ(e.path().extension(), ".png") << e.path();
    ++stored;
  }
  EXPECT_EQ(stored, first.size());
}
