// The state-file lock across processes, and the checked path helpers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

TEST(StaleTemps, OnlyThoseOfEndedProcessesGo) {
  testing_support::TempDir home;
  pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) std::_Exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), me = std::to_string(::getpid());
  fs::create_directories(home.path() + "/sub/deeper");
  home.write("a.json.tmp-" + d + "-0", "x");
  home.write("sub/b.json.tmp-" + d + "-17", "x");
  home.write("sub/deeper/c.json.tmp-" + d + "-1", "x");  // below the depth asked for
  home.write("a.json.tmp-1-0", "x");                        // a running process
  home.write("a.json.tmp-" + me + "-0", "x");               // this process
  home.write("a.json.tmp-" + d + "-x", "x");                // not our name
  home.write("notes.tmp-" + d, "x");
  EXPECT_EQ(fsx::remove_stale_temps(home.path(), 1), 2u);
  EXPECT_FALSE(fs::exists(home.file("a.json.tmp-" + d + "-0")));
  EXPECT_FALSE(fs::exists(home.file("sub/b.json.tmp-" + d + "-17")));
  for (const auto& kept : {"sub/deeper/c.json.tmp-" + d + "-1", std::string("a.json.tmp-1-0"),
                           "a.json.tmp-" + me + "-0", "a.json.tmp-" + d + "-x", "notes.tmp-" + d})
    EXPECT_TRUE(fs::exists(home.file(kept))) << kept;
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
