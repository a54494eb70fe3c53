// The state files under concurrent writers in separate processes and under
// hostile things in their place, driven through the headless tool the way a
// user's scripts (or the app beside it) would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/fsx.hpp"
#include "lib/json.hpp"
#include "lib/proc.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testing_support::TempHome;

namespace {

// Starts a separate process per call and waits for it, so concurrency comes from calling this on
// several threads. HOME keeps the tool inside the test's temporary home, and the pinned clock is
// what file times such as those from set_old are measured against. The arguments travel as one
// JSON string in argv.
proc::Output run_tool(const TempHome& home, const std::string& command, const json& args) {
  proc::Options o;
  o.env_set = {{"HOME", home.path()}, {"VESKOS_NOW", "2026-03-04T10:00:00Z"}, {"TZ", "UTC"}};
  o.timeout = std::chrono::seconds(60);
  return proc::run({std::string(VESK_BUILD_DIR) + "/vesk-invoke", command, args.dump()}, o);
}

// A missing or unparsable file comes back as JSON null, whose size is 0 and whose items are empty,
// so the counting lambdas report zero updates instead of throwing.
json read_json(const std::string& path) {
  auto text = fsx::read_file(path);
  if (!text) return nullptr;
  return jsonx::parse(*text).value_or(nullptr);
}

// An hour before the tool's clock: a finished screenshot the import takes
// (one still being written is left for later).
void set_old(const std::string& path) {
  const timeval t[2] = {{1772614800, 0}, {1772614800, 0}};  // 2026-03-04T09:00:00Z
  // ASSERT_EQ returns from this helper alone: a failure is recorded, but the calling test carries
  // on.
  ASSERT_EQ(::utimes(path.c_str(), t), 0);
}

// Unique per process and call, for example "3-7" for process 3, call 7. No two calls touch the
// same entry, so counting entries counts updates.
std::string tag(int p, int i) { return std::to_string(p) + "-" + std::to_string(i); }

// One row of the concurrency test. `kept` must count what `call` adds or changes, one per
// successful call, because the test compares it directly with the number of successes.
struct Writer {
  std::string name;
  std::function<void(const TempHome&)> prepare;              // may be empty
  std::function<std::pair<std::string, json>(int, int)> call;  // process p, call i
  std::function<size_t(const TempHome&)> kept;               // updates found afterwards
  // Multiplied by the number of processes: 8 gives 32 updates, while the cluster row's 3 gives 4 ×
  // 3 = 12, exactly the limit noted there.
  int calls = 8;                                              // per process
};

std::vector<Writer> writers() {
  // The lambdas below copy this helper with [=] because they are called after writers() has
  // returned; a reference capture would dangle.
  auto data = [](const TempHome& h, const std::string& f) { return h.data_dir() + "/" + f; };
  return {
      {"manual todos", nullptr,
       [](int p, int i) { return std::pair{std::string("add_manual_todo"), json{{"text", "todo " + tag(p, i)}}}; },
       [=](const TempHome& h) { return read_json(data(h, "manual_todos.json")).size(); }},
      {"user notes in the classification cache", nullptr,
       [](int p, int i) {
         return std::pair{std::string("save_user_note"), json{{"uuid", "u-" + tag(p, i)}, {"note", "n"}}};
       },
       [=](const TempHome& h) {
         size_t n = 0;
         // Held in a variable because items() refers to the JSON it iterates; a temporary would be
         // gone before the loop body ran.
         const json cache = read_json(data(h, "classifications.json"));
         for (const auto& [k, v] : cache.items())
           if (v.is_object() && v.contains("user_note")) ++n;
         return n;
       }},
      {"subscriptions", nullptr,
       [](int p, int i) {
         return std::pair{std::string("add_subscription"),
                          json{{"sub", {{"uuid", ""}, {"name", "S " + tag(p, i)}, {"billing_day", 3}}}}};
       },
       [=](const TempHome& h) { return read_json(data(h, "subscriptions.json")).size(); }},
      {"custom clusters", nullptr,
       [](int p, int i) { return std::pair{std::string("add_cluster"), json{{"label", "簇 " + tag(p, i)}}}; },
       [=](const TempHome& h) { return read_json(data(h, "taxonomy.json"))["custom"].size(); },
       3},  // at most 12 custom clusters
      {"regions of one screenshot", nullptr,
       [](int p, int i) {
         // All calls go to one file, U1.json. The corner makes each region distinct: process 3,
         // call 7 gives (0.03, 0.07), and with sides of 0.2 the rectangles stay inside 0 to 1.
         return std::pair{std::string("add_region"),
                          json{{"uuid", "U1"}, {"x", 0.01 * p}, {"y", 0.01 * i}, {"w", 0.2}, {"h", 0.2}}};
       },
       [](const TempHome& h) {
         json f = read_json(h.path() + "/Screenshots Vault/.plans/regions/U1.json");
         // Accepts an object with a "regions" list or a bare list. On the non-const object a
         // missing key yields null and so 0, and a missing file also counts as 0.
         return f.is_object() ? f["regions"].size() : f.size();
       }},
      {"cache moves and the correction log",
       [](const TempHome& h) {
         // The calls change existing entries, so all 32 are seeded first, with a category other
         // than the one they are moved to. The loop bounds repeat kProcs and the default `calls`;
         // change them together.
         json cache = json::object();
         for (int p = 0; p < 4; ++p)
           for (int i = 0; i < 8; ++i) cache["u-" + tag(p, i)] = {{"category", "tool"}, {"caption", "c"}};
         h.write(".veskshots/classifications.json", cache.dump());
       },
       [](int p, int i) {
         return std::pair{std::string("set_classify_category"), json{{"uuid", "u-" + tag(p, i)}, {"category", "media"}}};
       },
       [=](const TempHome& h) {
         const json cache = read_json(data(h, "classifications.json"));
         size_t moved = 0;
         for (const auto& [k, v] : cache.items()) moved += v.value("category", "") == "media";
         auto log = fsx::read_file(data(h, "feedback.jsonl")).value_or("");
         const size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
         // An update must reach both files. With 32 entries moved but 31 log lines this returns 0,
         // which cannot match 32 successes, so a line lost from the log fails the test like a lost
         // move.
         return moved == lines ? moved : 0;
       }},
      {"processed records", nullptr,
       [](int p, int i) {
         json action = {{"uuid", "gone-" + tag(p, i)}, {"path", "/nonexistent/" + tag(p, i) + ".png"},
                        {"type", "delete"}};
         return std::pair{std::string("apply_actions"), json{{"actions", json::array({action})}}};
       },
       [=](const TempHome& h) { return read_json(data(h, "processed.json")).size(); }},
  };
}

// Several headless tools change one state file at the same moment; every
// change answered as success must be in the file afterwards.
TEST(Integrity, ConcurrentProcessesLoseNoUpdate) {
  // One thread per slot, each running its tool processes one after another, so up to four
  // processes compete for the file at a time.
  constexpr int kProcs = 4;
  for (const auto& w : writers()) {
    const int kCalls = w.calls;
    SCOPED_TRACE(w.name);
    TempHome home;
    if (w.prepare) w.prepare(home);
    // Sized before the threads start, and each thread writes just its own element, so no lock is
    // needed. A vector<bool> would not do here: its packed bits share storage between threads.
    std::vector<int> ok(kProcs, 0);
    std::vector<std::string> errors(kProcs);
    std::vector<std::thread> threads;
    // `p` is captured by value because the loop variable moves on; the rest can be captured by
    // reference because the threads are joined before any of it leaves scope.
    for (int p = 0; p < kProcs; ++p)
      threads.emplace_back([&, p] {
        for (int i = 0; i < kCalls; ++i) {
          auto [command, args] = w.call(p, i);
          auto r = run_tool(home, command, args);
          if (r.ok()) ++ok[p];
          else errors[p] = r.err;
        }
      });
    for (auto& t : threads) t.join();
    // Successes are summed rather than assumed to be kProcs × kCalls, which separates two
    // failures: 31 successes with 31 kept is a refused call, while 32 successes with 31 kept is a
    // lost update.
    size_t answered = 0;
    for (int p = 0; p < kProcs; ++p) {
      answered += static_cast<size_t>(ok[p]);
      EXPECT_EQ(ok[p], kCalls) << errors[p];
    }
    EXPECT_EQ(w.kept(home), answered);
  }
}

// ---- Hostile things in a state file's place ---------------------------------

struct Owner {
  std::string name;
  std::string rel;  // below HOME
  // Must be a command that writes `rel`; otherwise the obstacle placed there would never be met
  // and the row would prove nothing.
  std::string command;
  json args;
  std::function<json(const TempHome&)> args_for;  // when the arguments name files of the home
  // The settings writer keeps a file it could not use by moving it aside
  // ("{path}.broken-<time>") and saves in its place; every other writer
  // leaves it where it is and answers why.
  bool moves_aside = false;
};

// Rows that stop early take the member defaults: no `args_for`, and `moves_aside` false. The
// settings row's arguments are null because the test fills them in from the tool's own answer.
std::vector<Owner> owners() {
  return {
      {"settings", ".veskshots/config.json", "save_app_config", nullptr, nullptr, true},
      {"desktop layout", ".veskshots/desktop.json", "save_desktop_state", {{"state", {{"desktop", {{{"id", "x"}}}}}}}},
      {"taxonomy", ".veskshots/taxonomy.json", "add_cluster", {{"label", "新簇"}}},
      {"classification cache", ".veskshots/classifications.json", "save_user_note", {{"uuid", "u1"}, {"note", "n"}}},
      {"processed records", ".veskshots/processed.json", "apply_actions",
       {{"actions", {{{"uuid", "g1"}, {"path", "/nonexistent/g1.png"}, {"type", "delete"}}}}}},
      {"manual todos", ".veskshots/manual_todos.json", "add_manual_todo", {{"text", "买牛奶"}}},
      {"subscriptions", ".veskshots/subscriptions.json", "add_subscription",
       {{"sub", {{"uuid", ""}, {"name", "Netflix"}, {"billing_day", 3}}}}},
      {"regions", "Screenshots Vault/.plans/regions/U1.json", "add_region",
       {{"uuid", "U1"}, {"x", 0.1}, {"y", 0.1}, {"w", 0.2}, {"h", 0.2}}},
      {"video run state", ".veskshots/video_inbox/state.json", "video_inbox_ignore_failed",
       {{"urls", {"https://v.example/1"}}}},
      {"folder-import index", ".veskshots/imports_index.json", "scan_folders_now", nullptr,
       [](const TempHome& h) {
         // A folder holding one screenshot-sized image, so the index is written.
         std::string png = std::string("\x89PNG\r\n\x1a\n") + std::string(40000, 'x');
         // The eight signature bytes plus 40,000 of filler make 40,008 bytes. The back-dating that
         // follows matters as much as the size, since a fresh file would be left for a later scan.
         h.write("shots/a.png", png);
         set_old(h.path() + "/shots/a.png");
         return json{{"folders", {h.path() + "/shots"}}};
       }},
  };
}

// Well-formed JSON whose one difficulty is its depth: nested(2) is {"deep":[[]]}. At 20,000 levels
// the text is 40,009 bytes.
std::string nested(int depth) {
  std::string s = "{\"deep\":";
  s += std::string(static_cast<size_t>(depth), '[');
  s += std::string(static_cast<size_t>(depth), ']');
  return s + "}";
}

// True when some regular file below `dir` holds exactly `bytes`.
bool bytes_kept(const std::string& dir, const std::string& bytes) {
  std::error_code ec;
  // Walks the whole tree because a writer may leave the bytes in place or move them. The
  // error_code forms turn a failed walk into "not found" instead of an exception.
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // is_regular_file follows links, so links need their own test. Skipping everything else also
    // avoids opening a fifo, which would block the test itself.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    auto text = fsx::read_file(it->path().string());
    if (text && *text == bytes) return true;
  }
  return false;
}

// The copy the settings writer moved `path` to, or empty when there is none.
std::string moved_aside(const std::string& path) {
  const fs::path p(path);
  // Looks among the siblings for the file's own name plus the suffix, such as
  // config.json.broken-…, and takes the first match in directory order.
  for (const auto& e : fs::directory_iterator(p.parent_path()))
    if (e.path().filename().string().starts_with(p.filename().string() + ".broken-")) return e.path().string();
  return {};
}

// Runs every owner against every kind, each pair in a fresh home: put the obstacle in place, run
// the command once, then check what is left. The ASSERTs end the whole test, so the pairs after a
// fatal failure are not tried.
TEST(Integrity, HostileStateFilesSurviveEveryWriter) {
  enum Kind { Unparsable, TooDeep, Directory, Fifo, Symlink, NoPermission };
  const std::vector<std::pair<Kind, std::string>> kinds = {{Unparsable, "unparsable"}, {TooDeep, "too deep"},
                                                           {Directory, "directory"},   {Fifo, "fifo"},
                                                           {Symlink, "symbolic link"}, {NoPermission, "unreadable"}};
  for (const auto& o : owners()) {
    for (const auto& [kind, kind_name] : kinds) {
      if (kind == NoPermission && ::geteuid() == 0) continue;  // root reads anything
      SCOPED_TRACE(o.name + " / " + kind_name);
      TempHome home;
      json args = o.args_for ? o.args_for(home) : o.args;
      // The settings command is given back the full configuration that the tool reports. Asking
      // for it may leave a config.json behind, which has to go, since mkfifo and create_symlink
      // fail on an existing path.
      if (o.command == "save_app_config") {
        auto cfg = run_tool(home, "get_app_config", json::object());
        ASSERT_TRUE(cfg.ok()) << cfg.err;
        args = {{"config", *jsonx::parse(cfg.out)}};
        fs::remove(home.data_dir() + "/config.json");
      }
      const std::string path = home.path() + "/" + o.rel;
      const std::string dir = fs::path(path).parent_path().string();
      fs::create_directories(dir);
      // Stays empty for the directory, fifo and link, so the write after the switch happens just
      // for the kinds that are plain files.
      std::string original;
      const std::string target = home.path() + "/elsewhere.json";
      switch (kind) {
        case Unparsable: original = "{\"half\": [1, 2"; break;
        case TooDeep: original = nested(20000); break;
        case Directory: fs::create_directory(path); home.write(o.rel + "/inside", "x"); break;
        // Opening a fifo for reading normally blocks until a writer appears, and none does here; a
        // command that opened it that way would run into the timeout checked below.
        case Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Symlink:
          home.write("elsewhere.json", "{\"kept\": true}");
          fs::create_symlink(target, path);
          break;
        case NoPermission: original = "{}"; break;
      }
      if (!original.empty()) home.write(o.rel, original);
      // Done after the write, because the test could not open the file for writing once its mode
      // is 0.
      if (kind == NoPermission) ::chmod(path.c_str(), 0);

      auto r = run_tool(home, o.command, args);
      ASSERT_FALSE(r.timed_out) << "a hostile file must not hang the command";
      ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err;  // an answer or an error, never a crash
      switch (kind) {
        case Unparsable:
        case TooDeep:
          EXPECT_TRUE(bytes_kept(home.path(), original)) << "the unreadable bytes are kept somewhere";
          // Success without a file at the path is accepted too. The bound of 100,000 leaves room
          // above the 40,009 bytes of the deep text.
          if (r.ok() && fsx::exists(path)) {
            EXPECT_LT(fs::file_size(path), 100000u) << "a rewrite never grows";
          }
          break;
        case Directory:
        case Fifo:
        case NoPermission: {
          // Where the obstacle should be now: under its new name for the settings writer, at the
          // original path for the others.
          const std::string kept = o.moves_aside ? moved_aside(path) : path;
          ASSERT_FALSE(kept.empty()) << "nothing replaces what cannot be read";
          // For the unreadable file both type checks expect false, which a missing file would
          // satisfy as well; its content comparison below is what catches a loss.
          EXPECT_EQ(fs::is_directory(kept), kind == Directory) << kept;
          EXPECT_EQ(fs::is_fifo(kept), kind == Fifo) << kept;
          if (kind == NoPermission) {
            ::chmod(kept.c_str(), 0600);
            EXPECT_EQ(fsx::read_file(kept).value_or(""), original);
          }
          if (o.moves_aside) {
            EXPECT_TRUE(r.ok()) << r.err;
            if (kind == Directory) {
              // Still a folder its owner can open.
              EXPECT_EQ(fs::status(kept).permissions() & fs::perms::owner_all, fs::perms::owner_all) << kept;
            }
          } else {
            // The answer says so: an error, or a result, naming the file.
            EXPECT_NE((r.ok() ? r.out : r.err).find(path), std::string::npos) << r.out << r.err;
            if (kind == Directory) {
              EXPECT_EQ(home.read(o.rel + "/inside"), "x");
            }
          }
          break;
        }
        // Read through the target's own name, so a writer may refuse the link or replace it, but
        // must not write through it.
        case Symlink: EXPECT_EQ(home.read("elsewhere.json"), "{\"kept\": true}"); break;
      }
    }
  }
}

// Everything a session of commands writes into the data folder holds the
// user's data: owner-only, whatever the umask lets through.
TEST(Integrity, StateFilesAreOwnerOnlyAfterASession) {
  TempHome home;
  // Under 022 a file created with the usual 0666 becomes 0644, so a 0600 result has to come from
  // the tool. The child processes inherit the mask; it belongs to the whole test process and is
  // restored after the session.
  const mode_t old_umask = ::umask(022);
  home.write("shots/a.png", std::string("\x89PNG\r\n\x1a\n") + std::string(40000, 'x'));
  set_old(home.path() + "/shots/a.png");
  home.write("inbox/b.png", "PNG");
  auto cfg = run_tool(home, "get_app_config", json::object());
  ASSERT_TRUE(cfg.ok()) << cfg.err;
  // Run in order in one home: the note and the category change share the id u1, and the vault
  // switch comes last.
  const std::vector<std::pair<std::string, json>> session = {
      {"save_app_config", {{"config", *jsonx::parse(cfg.out)}}},
      {"add_cluster", {{"label", "新簇"}}},
      {"save_user_note", {{"uuid", "u1"}, {"note", "n"}}},
      {"set_classify_category", {{"uuid", "u1"}, {"category", "media"}}},
      {"add_manual_todo", {{"text", "买牛奶"}}},
      {"add_subscription", {{"sub", {{"uuid", ""}, {"name", "Netflix"}, {"billing_day", 3}}}}},
      {"save_desktop_state", {{"state", {{"desktop", {{{"id", "x"}}}}}}}},
      {"apply_actions", {{"actions", {{{"uuid", "b"}, {"path", home.path() + "/inbox/b.png"}, {"type", "delete"}}}}}},
      {"scan_folders_now", {{"folders", {home.path() + "/shots"}}}},
      {"video_inbox_ignore_failed", {{"urls", {"https://v.example/1"}}}},
      {"switch_vault", {{"newPath", home.path() + "/New Vault"}, {"mode", "new"}}},
  };
  for (const auto& [command, args] : session) {
    auto r = run_tool(home, command, args);
    EXPECT_TRUE(r.ok()) << command << ": " << r.err;
  }
  ::umask(old_umask);
  std::vector<std::string> seen;
  for (auto it = fs::recursive_directory_iterator(home.data_dir()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    seen.push_back(it->path().filename().string());
    const unsigned mode = testing_support::file_mode(path);
    EXPECT_EQ(mode, it->is_directory() ? 0700u : 0600u) << path << " is " << std::oct << mode;
  }
  // Shows that the session really wrote these files; the mode checks above would pass on an empty
  // folder. Names are matched at any depth, and b.png is the image the delete action took from the
  // inbox.
  for (const char* name : {"config.json", "taxonomy.json", "classifications.json", "feedback.jsonl",
                           "manual_todos.json", "subscriptions.json", "desktop.json", "processed.json",
                           "imports_index.json", "b.png", "pipeline.lock", "说明.txt"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name << " was not written";
}

// What killed writes left (temporary files of processes that have ended) is
// gone after the next run of the tool, wherever the app writes through such
// files; those of a running process stay.
TEST(Integrity, TheToolSweepsWhatKilledWritesLeft) {
  TempHome home;
  // Puts the vault and the digest folder inside the temporary home, so the leftovers planted there
  // lie in folders the tool is configured to use.
  home.write(".veskshots/config.json",
             json({{"vault_dir", home.path() + "/Vault"}, {"digest_root", home.path() + "/digest"}}).dump());
  // Yields the pid of a process that has certainly ended. The waitpid is essential, since an
  // unreaped child still counts as existing to kill(pid, 0), and _Exit keeps the child from
  // running the test program's exit handlers.
  pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) std::_Exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead);
  // Two name forms occur, ".tmp-" and ".veskos-tmp-", both followed by the writer's pid and a
  // number.
  const std::vector<std::string> left = {
      ".veskshots/config.json.tmp-" + d + "-0",
      ".veskshots/trash/2026-03-04/U1.png.tmp-" + d + "-1",
      ".veskshots/imports/0A1B2C3D.png.tmp-" + d + "-2",
      ".veskshots/libraries/Vault-0a1b2c/processed.json.tmp-" + d + "-3",
      "Vault/Knowledge/_对话补录-知识.md.veskos-tmp-" + d + "-4",
      "Vault/attachments/U1.png.veskos-tmp-" + d + "-5",
      "Vault/.plans/U1.md.tmp-" + d + "-6",
      "digest/processed/U1.png.veskos-tmp-" + d + "-7",
      "Documents/VeskShots/links.txt.tmp-" + d + "-0",  // the video links file, at its default place
  };
  for (const auto& rel : left) home.write(rel, "half");
  // Shares a folder with one of the dead leftovers, so a sweep that cleared by folder or name
  // pattern without looking at the pid would fail here.
  const std::string running = ".veskshots/trash/2026-03-04/U2.png.tmp-1-0";  // pid 1 runs
  home.write(running, "being written");
  // A command that merely asks for the settings is enough to trigger the sweep, which must be
  // finished by the time the process exits.
  auto r = run_tool(home, "get_app_config", json::object());
  ASSERT_TRUE(r.ok()) << r.err;
  for (const auto& rel : left) EXPECT_FALSE(home.exists(rel)) << rel;
  EXPECT_TRUE(home.exists(running));
}

}  // namespace
