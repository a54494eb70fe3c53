// Measures the command bridge of the real host in a real window: round trips
// of a trivial command (one after another, and all at once), the throughput
// of one channel, and what the page pays for the two large answers it asks
// for (list_library and get_processed_map, through the real commands over a
// generated home of --library N filed screenshots, 10,000 by default): the
// time from the call until the page holds the answer's value, for the first
// call and for calls while nothing changed, and for the library's answer
// sent as a new text every time (what taking such an answer costs the page). The page (bench/page) does the
// timing and hands its report back through the bridge; this program prints
// it and exits.
//   xvfb-run -a build/veskshots-bench [--library N]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "home.hpp"
#include "host/host.hpp"
#include "commands/modules.hpp"
#include "library/library.hpp"

const assets::Table& bench_assets_table();

int main(int argc, char** argv) {
  static int status = 1;
  size_t library = 10000;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--library") && i + 1 < argc) library = std::stoul(argv[++i]);
    else args.push_back(argv[i]);
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  const std::string home = bench_home::fs::temp_directory_path() / ("vesk-bridge-bench-" + std::to_string(::getpid()));
  bench_home::fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  bench_home::fill_home(home, library);
  // Settled files, as between two writes.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  struct Cleanup {
    std::string home;
    ~Cleanup() { bench_home::fs::remove_all(home); }
  } cleanup{home};
  cmd::Table t;
  library::register_commands(t);
  intake::register_commands(t);
  // The library's answer as a text of its own each time: what the page pays
  // for an answer it has to take, the command's cost aside (one copy).
  t.task_text("list_library_anew", [](cmd::Args&) -> Result<std::shared_ptr<const std::string>> {
    auto kept = library::list_library_text();
    if (!kept) return Err(kept.error());
    return std::make_shared<const std::string>(**kept);
  });
  t.task("ping", [](cmd::Args&) -> Result<json> { return json(nullptr); });
  t.task("stream", [](cmd::Args& a) -> Result<json> {
    auto ch = a.channel("onEvent");
    auto n = a.req<uint32_t>("count");
    for (uint32_t i = 0; i < n; ++i) ch->send(json{{"i", i}});
    return json(nullptr);
  });
  t.task("bench_report", [](cmd::Args& a) -> Result<json> {
    json report = a.req<json>("report");
    std::printf("%s\n", jsonx::pretty(report).c_str());
    std::fflush(stdout);
    status = report.contains("error") ? 1 : 0;
    a.app().exit(status);
    return json(nullptr);
  });
  host::RunOptions o;
  o.table = &t;
  o.assets = &bench_assets_table();
  o.start_page = "bench.html";
  int code = host::run(argc, argv, o);
  return code == 0 ? status : code;
}
