// find_music against services that answer without end: one sends 200 MB,
// the other a byte a second. The command runs in a process of its own
// (the headless tool) so that its peak resident memory can be read.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/fake_server.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace {

struct Measured {
  int status = -1;
  std::string out;
  long peak_rss_kb = 0;
  std::chrono::steady_clock::duration took{};
};

// Runs `argv` with `env` added to this process's environment; its standard
// output, exit status, peak resident memory and wall time.
Measured run_measured(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<std::string> vars(env);
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    const std::string name = v.substr(0, v.find('=') + 1);
    bool replaced = false;
    for (const auto& mine : env) replaced = replaced || mine.rfind(name, 0) == 0;
    if (!replaced) vars.push_back(v);
  }
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& v : vars) cenv.push_back(const_cast<char*>(v.c_str()));
  cenv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {};
  Measured r;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  rusage ru{};
  ::wait4(pid, &r.status, 0, &ru);
  r.took = std::chrono::steady_clock::now() - t0;
  r.peak_rss_kb = ru.ru_maxrss;
  return r;
}

// The address sanitizer keeps up to 256 MB of freed memory resident to
// catch later use; that is the checker's memory, not the app's.
std::string sanitizer_options() {
  const char* now = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (now ? std::string(now) + ":" : "") + "quarantine_size_mb=16";
}

fake::Reply endless(bool drip) {
  fake::Reply r;
  r.mode = fake::Reply::Mode::Stream;
  r.headers = {{"Content-Type", "application/json"}};
  r.declare_length = false;
  if (drip) {
    r.delay_ms = 5000;  // the head comes late too: the time-out covers the whole exchange
    r.chunks = {" "};
    r.repeat = 600;
    r.chunk_pause_ms = 1000;
  } else {
    r.chunks = {std::string(64 * 1024, ' ')};
    r.repeat = 200 * 16;
  }
  return r;
}

TEST(FindMusicHostile, EndlessAnswersStayBoundedInMemoryAndTime) {
  for (bool drip : {false, true}) {
    SCOPED_TRACE(drip ? "a byte a second" : "200 MB");
    testing_support::TempHome home;
    fake::FakeServer netease, itunes;
    for (auto* s : {&netease, &itunes}) s->on("GET", "/", [drip](const fake::RawRequest&) { return endless(drip); });
    Measured r = run_measured({std::string(VESK_BUILD_DIR) + "/vesk-invoke", "find_music", R"({"title":"夜航"})"},
                         {"HOME=" + home.path(), "VESKOS_ENDPOINT_NETEASE=" + netease.url(),
                          "VESKOS_ENDPOINT_ITUNES=" + itunes.url(), sanitizer_options()});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
    EXPECT_EQ(r.out, "null\n");
    // One search at each service, each failing at its 6-second time-out or
    // at the answer limit.
    EXPECT_EQ(netease.request_count() + itunes.request_count(), 2u);
    EXPECT_LT(r.took, std::chrono::seconds(2 * 6 + 20));
    EXPECT_LT(r.peak_rss_kb, 256 * 1024) << "peak resident memory, KiB";
  }
}

}  // namespace
