// The state-file lock across processes, and the checked path helpers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lib/fsx.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// Reads the counter, adds one, writes it back through a temporary file.
void bump(const std::string& path) {
  auto lock = fsx::lock_path(path);
  auto text = fsx::read_file(path);
  long n = text && !text->empty() ? std::stol(*text) : 0;
  ASSERT_TRUE(fsx::write_atomic(path, std::to_string(n + 1), 0600));
}

TEST(PathLock, NoUpdateLostBetweenProcessesAndThreads) {
  testing_support::TempDir home;
  const std::string path = home.path() + "/data/counter";
  constexpr int kProcs = 4, kThreads = 2, kEach = 150;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<std::thread> ts;
      for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&] {
          for (int i = 0; i < kEach; ++i) bump(path);
        });
      for (auto& t : ts) t.join();
      std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(k, &status, 0), k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(*fsx::read_file(path), std::to_string(kProcs * kThreads * kEach));
  struct stat st;
  ASSERT_EQ(::stat(fsx::lock_file_of(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST(PathLock, AnotherProcessWaitsUntilReleased) {
  testing_support::TempDir home;
  const std::string path = home.path() + "/state.json";
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  auto lock = fsx::lock_path(path);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The forked child shares the parent's locked mutex state and its open
    // lock file: drop the inherited descriptors and take the file lock the
    // way another program does.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != from_child[1]) ::close(fd);
    char c = 'a';
    int fd = ::open(fsx::lock_file_of(path).c_str(), O_RDWR);
    (void)::flock(fd, LOCK_EX);  // blocks until the parent lets go
    (void)!::write(from_child[1], &c, 1);
    std::_Exit(0);
  }
  // While the parent holds the lock the child cannot have answered: poll
  // the pipe briefly, then release and wait for the answer.
  fd_set set;
  FD_ZERO(&set);
  FD_SET(from_child[0], &set);
  timeval tv{0, 200000};
  EXPECT_EQ(::select(from_child[0] + 1, &set, nullptr, nullptr, &tv), 0);
  lock.unlock();
  char c = 0;
  EXPECT_EQ(::read(from_child[0], &c, 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(SafeComponent, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"9F1C2D3E-AAAA-BBBB-CCCC-000000000001", "9F1C2D3E-AAAA-BBBB-CCCC-000000000001"},
      {"abc_def-1.png", "abc_def-1.png"},
      {"9F1C/L0/001", "9F1C_L0_001"},
      {"..", "_."},
      {".", "_"},
      {".hidden", "_hidden"},
      {"../../etc/passwd", "_._.._etc_passwd"},
      {"", "_"},
      {std::string("a\0b", 3), "a_b"},
      {"a\nb.json", "a_b.json"},
      {"a\r\tb\x1f\x7f", "a__b__"},
      {"C:\\x\\y", "C:_x_y"},
      {"evil\u202Egpj.md", "evil_gpj.md"},
      {"\u200E\u200F\u202A\u202D\u2066\u2069x", "______x"},
      {"\u2028\u2065\u206A\u202F", "\u2028\u2065\u206A\u202F"},  // not controls of direction
      {"图片 (1)-é.png", "图片 (1)-é.png"},
      // The C1 controls and the Arabic letter mark, like the others.
      {"A\u009b31mB", "A_31mB"},
      {"\u0080x\u0085\u009f", "_x__"},
      {"a\u061cb", "a_b"},
      {"\u00a0\u00e9\u0600\u061b", "\u00a0\u00e9\u0600\u061b"},  // neighbours that are no controls
      // Device names of Windows, with any extension, in any case.
      {"CON", "CON_"},
      {"aux.md", "aux_.md"},
      {"Nul", "Nul_"},
      {"Com1", "Com1_"},
      {"LPT9.tar.gz", "LPT9_.tar.gz"},
      {"prn .txt", "prn_ .txt"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"xcon", "xcon"},
  };
  for (const auto& c : cases) EXPECT_EQ(fsx::safe_component(c.in), c.out) << c.in;
  const std::string long1(300, 'x'), long2 = std::string(299, 'x') + "y";
  auto a = fsx::safe_component(long1), b = fsx::safe_component(long2);
  EXPECT_LE(a.size(), 200u);
  EXPECT_NE(a, b);
  // A cut never splits a UTF-8 character.
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "\xe5\x9b\xbe";
  EXPECT_TRUE(fsx::valid_utf8(fsx::safe_component(cjk)));
}

TEST(PathInside, ResolvesLinksAndRefusesEscapes) {
  testing_support::TempDir home;
  const std::string dir = home.path() + "/vault";
  fs::create_directories(dir + "/sub");
  fs::create_directories(home.path() + "/outside");
  fs::create_directory_symlink(home.path() + "/outside", dir + "/link");
  EXPECT_TRUE(fsx::path_inside(dir, dir + "/sub/new.md"));
  EXPECT_TRUE(fsx::path_inside(dir, dir + "/missing/deeper/x.md"));
  EXPECT_FALSE(fsx::path_inside(dir, dir));
  EXPECT_FALSE(fsx::path_inside(dir, dir + "/../outside/x.md"));
  EXPECT_FALSE(fsx::path_inside(dir, dir + "/missing/../../outside/x.md"));
  EXPECT_FALSE(fsx::path_inside(dir, dir + "/link/x.md"));
  EXPECT_FALSE(fsx::path_inside(dir, dir + "2/x.md"));
  EXPECT_EQ(fsx::join_inside(dir, "sub/_x.md"), dir + "/sub/_x.md");
  EXPECT_EQ(fsx::join_inside(dir, "../../outside/_x.md"), std::nullopt);
  EXPECT_EQ(fsx::join_inside(dir, "/etc/passwd"), std::nullopt);
  EXPECT_EQ(fsx::join_inside(dir, ""), std::nullopt);
}

// A vault with links of every kind, and a decoy folder outside it.
struct LinkedVault {
  testing_support::TempDir home;
  std::string vault = home.path() + "/vault", outside = home.path() + "/outside";
  LinkedVault() {
    fs::create_directories(vault + "/sub");
    fs::create_directories(outside + "/deep");
    home.write("vault/sub/a.md", "INSIDE");
    home.write("outside/secret.md", "SECRET");
    home.write("outside/deep/s.md", "SECRET");
    fs::create_symlink(outside + "/secret.md", vault + "/out_file.md");
    fs::create_directory_symlink(outside, vault + "/out_dir");
    fs::create_directory_symlink("../../outside/deep", vault + "/sub/out_rel");
    fs::create_symlink(outside + "/none.md", vault + "/dangling_out.md");
    fs::create_symlink("sub/a.md", vault + "/in_file.md");
    fs::create_directory_symlink("sub", vault + "/in_dir");
    fs::create_symlink(vault + "/sub/new.md", vault + "/dangling_in.md");
    fs::create_symlink("loop", vault + "/loop");
    fs::create_symlink("in_hop.md", vault + "/hop.md");  // a chain ending outside
    fs::create_symlink("out_file.md", vault + "/in_hop.md");
  }
  // Every file below the home folder, links not followed.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> t;
    for (auto it = fs::recursive_directory_iterator(home.path()); it != fs::recursive_directory_iterator(); ++it)
      t[it->path().string()] = it->is_symlink() ? "-> " + fs::read_symlink(it->path()).string()
                               : it->is_regular_file() ? *fsx::read_file(it->path().string()) : "<dir>";
    return t;
  }
};

TEST(Within, ResolvesLinksOnlyWhileTheyStayInside) {
  LinkedVault v;
  const std::string link = " 经链接指向库外", outside = " 不在库内";
  struct Case {
    std::string path;   // relative to the vault unless absolute
    std::string real;   // relative to the vault's real path, or the error's tail
    bool ok;
  } cases[] = {
      {"sub/a.md", "sub/a.md", true},
      {"sub/missing/deeper.md", "sub/missing/deeper.md", true},
      {"in_file.md", "sub/a.md", true},
      {"in_dir/a.md", "sub/a.md", true},
      {"dangling_in.md", "sub/new.md", true},
      {"sub/../sub/a.md", "sub/a.md", true},
      {"", "", true},
      {"out_file.md", link, false},
      {"out_dir/secret.md", link, false},
      {"out_dir/new.md", link, false},
      {"sub/out_rel/s.md", link, false},
      {"dangling_out.md", link, false},
      {"hop.md", link, false},
      {"../outside/secret.md", outside, false},
      {"sub/missing/../../../outside/x.md", outside, false},
      {"/etc/passwd", outside, false},
      {"loop", "Too many levels of symbolic links (os error 40)", false},
  };
  const std::string real_vault = fs::canonical(v.vault).string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string named = c.path.starts_with("/") ? c.path : v.vault + "/" + c.path;
    for (const std::string& p : {named, c.path}) {
      if (p.starts_with("/") && p != named) continue;
      auto r = fsx::resolve_within(v.vault, p);
      EXPECT_EQ(r.has_value(), c.ok) << (r ? *r : r.error());
      EXPECT_EQ(fsx::stays_within(v.vault, p), c.ok);
      if (c.ok && r) {
        EXPECT_EQ(*r, c.real.empty() ? real_vault : real_vault + "/" + c.real);
      } else if (!c.ok && !r) {
        EXPECT_EQ(r.error(), c.real.starts_with(" ") ? "拒绝:" + p + c.real : c.real);
        EXPECT_EQ(r.error().kind, c.real.starts_with(" ") ? fault::Kind::Refused : fault::Kind::Other);
      }
    }
  }
  // A vault reached through a link of its own is trusted as configured.
  fs::create_directory_symlink(v.vault, v.home.path() + "/vault-link");
  EXPECT_EQ(fsx::resolve_within(v.home.path() + "/vault-link/", v.home.path() + "/vault-link/in_file.md").value(),
            real_vault + "/sub/a.md");
  // path_inside judges a dangling link by its target too.
  EXPECT_FALSE(fsx::path_inside(v.vault, v.vault + "/dangling_out.md"));
  EXPECT_TRUE(fsx::path_inside(v.vault, v.vault + "/dangling_in.md"));
}

TEST(Within, NoReadOrWriteLeavesTheVault) {
  LinkedVault v;
  const auto before = v.tree();
  for (const std::string rel : {"out_file.md", "out_dir/secret.md", "out_dir/new.md", "sub/out_rel/s.md",
                                "dangling_out.md", "hop.md", "../outside/secret.md"}) {
    SCOPED_TRACE(rel);
    const std::string path = v.vault + "/" + rel;
    auto read = fsx::read_within(v.vault, path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().rfind("拒绝:" + path, 0), 0u) << read.error();
    auto wrote = fsx::write_within(v.vault, path, "NEW", 0644);
    ASSERT_FALSE(wrote.has_value());
    EXPECT_EQ(wrote.error().reason, read.error());
    EXPECT_FALSE(fsx::open_within(v.vault, path, O_WRONLY | O_APPEND | O_CREAT, 0644).has_value());
    EXPECT_FALSE(fsx::create_dirs_within(v.vault, path + "/deeper").has_value());
    auto lock = fsx::lock_within(v.vault, path);
    EXPECT_TRUE(lock.owns_lock());
  }
  // A refusal names the entry, not the folder that leads out.
  for (const std::string rel : {"out_dir/secret.md", "sub/out_rel/s.md", "../outside/secret.md"}) {
    const std::string path = v.vault + "/" + rel;
    auto removed = fsx::remove_within(v.vault, path);
    ASSERT_FALSE(removed.has_value()) << rel;
    EXPECT_EQ(removed.error(), rel[0] == '.' ? fsx::refused_outside_text(path) : fsx::refused_link_text(path));
  }
  EXPECT_EQ(v.tree(), before);
  // A link is removed as itself.
  ASSERT_TRUE(fsx::remove_within(v.vault, v.vault + "/out_file.md"));
  ASSERT_TRUE(fsx::remove_within(v.vault, "missing.md"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(v.vault + "/out_file.md")));
  EXPECT_EQ(*fsx::read_file(v.outside + "/secret.md"), "SECRET");

  // Links that stay inside work for every kind of access.
  EXPECT_EQ(fsx::read_within(v.vault, "in_file.md").value(), "INSIDE");
  ASSERT_TRUE(fsx::write_within(v.vault, v.vault + "/in_dir/a.md", "CHANGED", 0644));
  EXPECT_EQ(*fsx::read_file(v.vault + "/sub/a.md"), "CHANGED");
  EXPECT_TRUE(fs::is_symlink(v.vault + "/in_file.md"));
  ASSERT_TRUE(fsx::write_within(v.vault, "dangling_in.md", "MADE", 0640));
  EXPECT_EQ(*fsx::read_file(v.vault + "/sub/new.md"), "MADE");
  EXPECT_EQ(testing_support::file_mode(v.vault + "/sub/new.md"), 0640u);
  ASSERT_TRUE(fsx::create_dirs_within(v.vault, "in_dir/x/y", 0700));
  EXPECT_TRUE(fs::is_directory(v.vault + "/sub/x/y"));
  auto fd = fsx::open_within(v.vault, "in_dir/x/y/log.md", O_WRONLY | O_APPEND | O_CREAT, 0600);
  ASSERT_TRUE(fd.has_value()) << fd.error();
  ASSERT_EQ(::write(*fd, "L", 1), 1);
  ::close(*fd);
  EXPECT_EQ(*fsx::read_file(v.vault + "/sub/x/y/log.md"), "L");
  // A vault that does not exist yet is made.
  ASSERT_TRUE(fsx::create_dirs_within(v.home.path() + "/fresh", v.home.path() + "/fresh/.plans/regions"));
  EXPECT_TRUE(fs::is_directory(v.home.path() + "/fresh/.plans/regions"));
}

TEST(Within, ListingsSkipLinksLeavingTheVault) {
  LinkedVault v;
  auto listed = fsx::list_within(v.vault, v.vault);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::map<std::string, std::pair<bool, bool>> got;  // name -> (dir, file)
  for (const auto& e : *listed) {
    EXPECT_EQ(e.path, v.vault + "/" + e.name);
    got[e.name] = {e.is_dir, e.is_file};
  }
  const std::map<std::string, std::pair<bool, bool>> want = {
      {"sub", {true, false}}, {"in_file.md", {false, true}}, {"in_dir", {true, false}}, {"dangling_in.md", {false, false}}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(fsx::list_within(v.vault, "out_dir").error(), "拒绝:out_dir 经链接指向库外");
  EXPECT_EQ(fsx::list_within(v.vault, "out_dir").error().kind, fault::Kind::Refused);
  EXPECT_EQ(fsx::list_within(v.vault, "sub/missing").error(), fsx::os_error(ENOENT));
  EXPECT_EQ(fsx::list_within(v.vault, "sub/missing").error().kind, fault::Kind::NotFound);
  EXPECT_EQ(fsx::read_within(v.vault, "sub/a.md", 3).error().kind, fault::Kind::TooLarge);
  auto sub = fsx::list_within(v.vault, "in_dir");
  ASSERT_TRUE(sub.has_value());
  ASSERT_EQ(sub->size(), 1u);  // out_rel leads out
  EXPECT_EQ((*sub)[0].path, "in_dir/a.md");
}

// The id of a process that has ended.
pid_t ended_process() {
  pid_t pid = ::fork();
  if (pid == 0) std::_Exit(0);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(StaleTemps, OnlyThoseOfEndedProcessesGo) {
  testing_support::TempDir home;
  const pid_t dead = ended_process();
  ASSERT_GT(dead, 0);
  const std::string d = std::to_string(dead), me = std::to_string(::getpid());
  fs::create_directories(home.path() + "/sub/deeper");
  home.write("a.json.tmp-" + d + "-0", "x");
  home.write("sub/b.json.tmp-" + d + "-17", "x");
  home.write("sub/deeper/c.json.tmp-" + d + "-1", "x");  // below the depth asked for
  home.write("a.json.tmp-1-0", "x");                        // a running process
  home.write("a.json.tmp-" + me + "-0", "x");               // this process
  home.write("a.json.tmp-" + d + "-x", "x");                // not our name
  home.write("notes.tmp-" + d, "x");
  // Only regular files go: a link or a folder under such a name stays.
  fs::create_symlink(home.file("notes.tmp-" + d), home.file("l.json.tmp-" + d + "-2"));
  fs::create_directories(home.path() + "/.hidden");
  home.write(".hidden/h.json.tmp-" + d + "-3", "x");  // hidden folders hold no writes of ours
  fs::create_directories(home.path() + "/f.json.tmp-" + d + "-4");
  EXPECT_EQ(fsx::remove_stale_temps(home.path(), 1), 2u);
  for (const auto& kept : {"l.json.tmp-" + d + "-2", ".hidden/h.json.tmp-" + d + "-3", "f.json.tmp-" + d + "-4"})
    EXPECT_TRUE(fs::symlink_status(home.file(kept)).type() != fs::file_type::not_found) << kept;
  EXPECT_FALSE(fs::exists(home.file("a.json.tmp-" + d + "-0")));
  EXPECT_FALSE(fs::exists(home.file("sub/b.json.tmp-" + d + "-17")));
  for (const auto& kept : {"sub/deeper/c.json.tmp-" + d + "-1", std::string("a.json.tmp-1-0"),
                           "a.json.tmp-" + me + "-0", "a.json.tmp-" + d + "-x", "notes.tmp-" + d})
    EXPECT_TRUE(fs::exists(home.file(kept))) << kept;
}

// A sweep passes over a folder of files alone that is unchanged since the
// time it is given (no entry came or went), and tells when a running
// writer's temporary file was seen.
TEST(StaleTemps, FoldersOfFilesUnchangedSinceAreNotListed) {
  testing_support::TempDir home;
  const pid_t dead = ended_process();
  ASSERT_GT(dead, 0);
  const std::string d = std::to_string(dead);
  fs::create_directories(home.path() + "/files");
  fs::create_directories(home.path() + "/parent/sub");
  home.write("files/a.png.veskos-tmp-" + d + "-0", "x");
  home.write("parent/b.md.veskos-tmp-" + d + "-1", "x");
  home.write("c.json.tmp-" + d + "-2", "x");
  struct stat st;
  ASSERT_EQ(::stat(home.file("files").c_str(), &st), 0);
  if (st.st_nlink != 2) GTEST_SKIP() << "this file system does not count a folder's folders";

  struct Case {
    const char* name;
    time_t since;
    size_t removed;
    std::vector<std::string> left;
  };
  const time_t later = ::time(nullptr) + 3600;
  const Case cases[] = {
      // Every folder older than the time given: folders holding folders are
      // still listed, the folder of files alone is not.
      {"unchanged since", later, 2, {"files/a.png.veskos-tmp-" + d + "-0"}},
      {"no time given", 0, 1, {}},
  };
  for (const auto& c : cases) {
    bool live = false;
    EXPECT_EQ(fsx::remove_stale_temps(home.path(), 2, c.since, &live), c.removed) << c.name;
    EXPECT_FALSE(live) << c.name;
    for (const auto& f : c.left) EXPECT_TRUE(fs::exists(home.file(f))) << c.name << " " << f;
  }
  home.write("files/e.png.veskos-tmp-" + std::to_string(::getpid()) + "-0", "x");
  bool live = false;
  EXPECT_EQ(fsx::remove_stale_temps(home.path(), 2, 0, &live), 0u);
  EXPECT_TRUE(live) << "a running writer's file";
}

TEST(LineLog, WholeLinesOnlyAndATornLastLineIsCutBeforeTheNext) {
  testing_support::TempDir d;
  const std::string log = d.file("x.log");
  EXPECT_EQ(*fsx::read_lines(log), std::vector<std::string>{});  // missing: no lines
  ASSERT_TRUE(fsx::append_line(log, "one", 0600));
  EXPECT_EQ(testing_support::file_mode(log), 0600u);
  // A writer killed in the middle of a line, longer than one read step back.
  const std::string torn(5000, 't');
  {
    std::string all = *fsx::read_file(log) + "tw" + torn;
    d.write("x.log", all);
  }
  EXPECT_EQ(*fsx::read_lines(log), std::vector<std::string>{"one"});
  ASSERT_TRUE(fsx::append_line(log, "two", 0600));
  EXPECT_EQ(*fsx::read_file(log), "one\ntwo\n");
  d.write("y.log", "half");  // no whole line at all
  ASSERT_TRUE(fsx::append_line(d.file("y.log"), "first", 0600));
  EXPECT_EQ(*fsx::read_file(d.file("y.log")), "first\n");
  fs::create_directories(d.file("dir.log"));
  EXPECT_FALSE(fsx::read_lines(d.file("dir.log")));
  EXPECT_FALSE(fsx::append_line(d.file("dir.log"), "x", 0600));
}

}  // namespace
