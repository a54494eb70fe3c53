// Times the library grid, the caption search and the other read commands
// over the large state files through the real command table, in process (as
// the app's bridge runs them, the answer encoded as the bridge encodes it),
// over a generated home with 10,000 and with 100,000 filed screenshots, and
// prints the medians against the goals:
//  - search_screenshots at most 50 ms per query over 10,000, 100,000 at most
//    12 times the 10,000 time;
//  - the first search after the cache changed, in a fresh process
//    (build/vesk-invoke), above the same process answering a blank query:
//    at most 50 ms over 10,000 and 500 ms over 100,000;
//  - list_library at most 100 ms over 100,000; its first call after the
//    files changed (the median of a few) growing no faster than the library;
//  - get_vesk_board, get_today_todos and get_processed_map over 10,000 and
//    1,000 research documents: at most 20 ms while their files are
//    unchanged, the first call after the files changed at most 50 ms (and,
//    without a goal, get_research_status_batch of 10,000 identifiers, and a
//    blank query in a fresh process: the tool's start).
//   library-bench [--small N] [--large N] [--runs R]
// Exits 1 when a goal is missed.
#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "home.hpp"
#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "lib/json.hpp"
#include "lib/proc.hpp"

namespace fs = std::filesystem;

namespace {

using namespace bench_home;

double cpu_now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// One command through the dispatcher, answer encoded as the bridge does;
// seconds taken (and the CPU seconds of the whole process in `cpu`).
double timed(const std::string& name, const json& args, size_t& rows, double& cpu) {
  const double c0 = cpu_now();
  const auto t0 = std::chrono::steady_clock::now();
  cmd::Call call;
  call.name = name;
  call.args = args;
  std::promise<std::pair<bool, std::shared_ptr<const std::string>>> done;
  auto fut = done.get_future();
  call.respond = [&done](bool ok, const json& v) {
    done.set_value({ok, std::make_shared<const std::string>(jsonx::compact(v))});
  };
  call.respond_text = [&done](std::shared_ptr<const std::string> t) { done.set_value({true, std::move(t)}); };
  if (!cmd::dispatch(std::move(call))) {
    std::fprintf(stderr, "no command %s\n", name.c_str());
    std::exit(2);
  }
  auto [ok, text] = fut.get();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  cpu = cpu_now() - c0;
  if (!ok) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), text->c_str());
    std::exit(2);
  }
  rows = json::parse(*text).size();
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  double first_list = 0, first_search = 0;  // the first calls after the files changed
  double list = 0, list_cpu = 0;
  double search = 0, search_cpu = 0;  // medians over all queries and runs
  size_t listed = 0;
  double cold_search = 0;  // a fresh process, above a blank query
  // The other read commands: the first call after the files changed, and
  // the median of the calls after it.
  struct Read {
    const char* name;
    json args = json::object();
    double first = 0, repeated = 0;
  };
  std::vector<Read> reads = {{"get_vesk_board"}, {"get_today_todos"}, {"get_processed_map"},
                             {"get_research_status_batch"}};
  double blank = 0;  // a fresh process answering a blank query: its start, the sweep of killed writes included
};

// Rewrites the state files and one research document with one more byte of
// white space: a change that makes every reader parse them again.
void change_files(const std::string& home, int round) {
  for (const char* name : {"/.veskshots/processed.json", "/.veskshots/classifications.json",
                           "/Screenshots Vault/wiki/Research/2025-01-01-topic-0.md"}) {
    const std::string path = home + name;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text.append(static_cast<size_t>(round % 2 + 1), ' ');
    std::ofstream(path + ".new", std::ios::binary) << text;
    fs::rename(path + ".new", path);
  }
}

// One command in a fresh process of build/vesk-invoke; seconds taken.
double fresh_process(const std::string& home, const std::string& args) {
  static const std::string tool = fs::canonical("/proc/self/exe").parent_path().parent_path() / "vesk-invoke";
  proc::Options o;
  o.env_set["HOME"] = home;
  const auto t0 = std::chrono::steady_clock::now();
  auto r = proc::run({tool, "search_screenshots", args}, o);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r.ok()) {
    std::fprintf(stderr, "vesk-invoke failed: %s\n", r.err.c_str());
    std::exit(2);
  }
  return s;
}

Figures measure(size_t n, int runs) {
  const std::string home = fs::temp_directory_path() / ("vesk-library-bench-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(n));
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  config::reset_for_tests();
  fill_home(home, n);
  // The files as they stand between two writes (the commands keep what they
  // parsed while a file is unchanged; a file written in the last two
  // seconds is read again each time).
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  Figures f;
  double cpu = 0;
  size_t rows = 0;
  f.first_search = timed("search_screenshots", json{{"query", "invoice"}, {"limit", 30}}, rows, cpu);
  timed("list_library", json::object(), rows, cpu);  // its first call: measured below, after changes
  std::vector<double> lists, searches, list_cpus, search_cpus;
  for (int r = 0; r < runs; ++r) {
    lists.push_back(timed("list_library", json::object(), f.listed, cpu));
    list_cpus.push_back(cpu);
    for (const char* q : kQueries) {
      rows = 0;
      searches.push_back(timed("search_screenshots", json{{"query", q}, {"limit", 30}}, rows, cpu));
      search_cpus.push_back(cpu);
      if (r == 0) std::printf("  %zu entries, search \"%s\": %zu rows\n", n, q, rows);
    }
  }
  f.list = median(lists);
  f.search = median(searches);
  f.list_cpu = median(list_cpus);
  f.search_cpu = median(search_cpus);

  // The other read commands: each first call follows a change of the files.
  json all_ids = json::array();
  for (size_t i = 0; i < std::min<size_t>(n, 10000); ++i) all_ids.push_back(uuid_of(i));
  for (auto& read : f.reads) {
    if (!std::strcmp(read.name, "get_research_status_batch")) read.args = json{{"uuids", all_ids}};
    std::vector<double> firsts;
    for (int r = 0; r < std::max(3, runs / 2); ++r) {
      change_files(home, r);
      firsts.push_back(timed(read.name, read.args, rows, cpu));
    }
    read.first = median(firsts);
  }
  // The library's first call after a change, over as many rounds: a single
  // first call says more of the moment's load than of the library's size.
  std::vector<double> first_lists;
  for (int r = 0; r < std::max(3, runs / 2); ++r) {
    change_files(home, r);
    first_lists.push_back(timed("list_library", json::object(), rows, cpu));
  }
  f.first_list = median(first_lists);
  // Repeated calls with the files unchanged: once they are two seconds old
  // (a file changed more recently is read again on every call, to be sure).
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (auto& read : f.reads) {
    std::vector<double> repeats;
    for (int k = 0; k < 5 * std::max(3, runs / 2); ++k) repeats.push_back(timed(read.name, read.args, rows, cpu));
    read.repeated = median(repeats);
  }

  // Fresh processes, taking turns: a search after the cache changed, and a
  // blank query (answered before any file is read).
  std::vector<double> colds, blanks;
  for (int r = 0; r < std::max(3, runs / 2); ++r) {
    change_files(home, r);
    colds.push_back(fresh_process(home, R"({"query":"invoice","limit":30})"));
    blanks.push_back(fresh_process(home, R"({"query":"   "})"));
  }
  f.cold_search = median(colds) - median(blanks);
  f.blank = median(blanks);
  fs::remove_all(home);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  size_t small = 10000, large = 100000;
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--small")) small = std::stoul(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--large")) large = std::stoul(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--runs")) runs = std::stoi(argv[i + 1]);
  }
  const Figures s = measure(small, runs);
  const Figures l = measure(large, std::max(3, runs / 2));
  const double ratio = l.search / s.search;
  std::printf("list_library, %zu entries (%zu rows): median %.1f ms, CPU %.1f ms\n", small, s.listed, s.list * 1e3,
              s.list_cpu * 1e3);
  std::printf("list_library, %zu entries (%zu rows): median %.1f ms, CPU %.1f ms (goal <= 100 ms)\n", large, l.listed,
              l.list * 1e3, l.list_cpu * 1e3);
  std::printf("search_screenshots, %zu entries: median %.1f ms per query, CPU %.1f ms (goal <= 50 ms)\n", small,
              s.search * 1e3, s.search_cpu * 1e3);
  std::printf("search_screenshots, %zu entries: median %.1f ms per query, CPU %.1f ms, %.1fx the %zu time (goal <= 12x)\n",
              large, l.search * 1e3, l.search_cpu * 1e3, ratio, small);
  const double list_growth = l.first_list / s.first_list;
  std::printf("first calls after the files changed (parsing them): list_library %.0f / %.0f ms, %.1fx (goal <= %.0fx), "
              "search_screenshots %.0f / %.0f ms (%zu / %zu entries)\n",
              s.first_list * 1e3, l.first_list * 1e3, list_growth, double(large) / double(small), s.first_search * 1e3,
              l.first_search * 1e3, small, large);
  std::printf("search_screenshots in a fresh process after the cache changed, above a blank query: %.0f ms "
              "(%zu entries, goal <= 50 ms), %.0f ms (%zu entries, goal <= 500 ms)\n",
              s.cold_search * 1e3, small, l.cold_search * 1e3, large);
  bool met = l.list <= 0.100 && s.search <= 0.050 && ratio <= 12 && s.cold_search <= 0.050 && l.cold_search <= 0.500 &&
             list_growth <= double(large) / double(small);
  std::printf("a blank query in a fresh process (its start and the sweep of killed writes): %.0f ms (%zu entries), "
              "%.0f ms (%zu entries)\n",
              s.blank * 1e3, small, l.blank * 1e3, large);
  for (size_t i = 0; i < s.reads.size(); ++i) {
    const auto &a = s.reads[i], &b = l.reads[i];
    const bool goal = std::strcmp(a.name, "get_research_status_batch") != 0;
    std::printf("%s: %zu entries median %.1f ms, first after a change %.1f ms%s; "
                "%zu entries %.1f ms, first %.1f ms\n",
                a.name, small, a.repeated * 1e3, a.first * 1e3, goal ? " (goals <= 20 / 50 ms)" : "", large,
                b.repeated * 1e3, b.first * 1e3);
    if (goal) met = met && a.repeated <= 0.020 && a.first <= 0.050;
  }
  std::printf("%s\n", met ? "all goals met" : "GOAL MISSED");
  return met ? 0 : 1;
}
