// Times the library grid and the caption search through the real command
// table, in process (as the app's bridge runs them, the answer encoded as
// the bridge encodes it), over a generated home with 10,000 and with 100,000
// filed screenshots, and prints the medians against the goals: a search at
// most 50 ms over 10,000, 100,000 at most 12 times the 10,000 time,
// list_library at most 100 ms over 10,000. The first calls after the files
// were written (which parse them) are printed apart.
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

#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "lib/json.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kWords[] = {"invoice", "receipt", "flight", "boarding pass", "recipe", "chart", "stock",
                              "weather", "map", "chat", "article", "book", "song", "code", "error", "table"};
const char* const kApps[] = {"Safari", "WeChat", "Mail", "Notes", "Xcode", "Terminal", "微信", "备忘录"};
const char* const kCategories[] = {"reference", "investing", "portfolio", "learning", "travel", "food", "personal"};
// The palette's queries: one that every caption holds, a common word, a
// rare one, a CJK one and one found nowhere.
const char* const kQueries[] = {"screenshot", "invoice", "boarding pass 7", "截图", "no such words"};

std::string uuid_of(size_t i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08zX-0A1B-4C2D-8E3F-%012zX", i * 2654435761u % 4294967291u, i);
  return buf;
}

// A home as the vault writer and the classifier leave it: processed.json
// (pretty), classifications.json (compact, the classifier's full record)
// and one image per filed screenshot in the vault's attachments (all but
// every tenth, which finds no image anywhere).
void fill_home(const std::string& home, size_t n) {
  const std::string data = home + "/.veskshots";
  const std::string vault = home + "/Screenshots Vault";
  fs::create_directories(data);
  fs::create_directories(vault + "/attachments");
  json processed = json::object();
  json cache = json::object();
  for (size_t i = 0; i < n; ++i) {
    const std::string id = uuid_of(i);
    const char* cat = kCategories[i % 7];
    char day[16];
    std::snprintf(day, sizeof day, "2024-%02zu-%02zu", 1 + i % 12, 1 + i % 28);
    processed[id] = json{{"action", i % 13 == 0 ? "delete_trash" : "accept"},
                         {"category", cat},
                         {"ts", day},
                         {"note_ref", json{{"vault_file", std::string("Drawers/") + cat + ".md"},
                                           {"vault_dir", vault},
                                           {"section", "Inbox"}}}};
    const std::string caption = std::string("Screenshot of ") + kWords[i % 16] + " " + std::to_string(i % 97) +
                                " in " + kApps[i % 8] + (i % 5 == 0 ? ",第" + std::to_string(i) + "张截图" : "");
    cache[id] = json{{"uuid", id},
                     {"category", cat},
                     {"caption", caption},
                     {"entities", json::array({kWords[(i + 3) % 16], kApps[(i + 1) % 8]})},
                     {"confidence", "high"},
                     {"priority", "normal"},
                     {"is_sensitive", false},
                     {"music_title", nullptr},
                     {"music_artist", nullptr},
                     {"error", nullptr}};
    // Only entries the day's to-do list has taken up carry their own date.
    if (i % 20 == 0) cache[id]["added_at"] = std::string(day) + "T09:30:00Z";
    if (i % 10 != 9) std::ofstream(vault + "/attachments/" + id + ".png");
  }
  std::ofstream(data + "/processed.json") << jsonx::pretty(processed);
  std::ofstream(data + "/classifications.json") << jsonx::compact(cache);
}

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
  std::promise<std::pair<bool, std::string>> done;
  auto fut = done.get_future();
  call.respond = [&done](bool ok, const json& v) { done.set_value({ok, jsonx::compact(v)}); };
  if (!cmd::dispatch(std::move(call))) {
    std::fprintf(stderr, "no command %s\n", name.c_str());
    std::exit(2);
  }
  auto [ok, text] = fut.get();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  cpu = cpu_now() - c0;
  if (!ok) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), text.c_str());
    std::exit(2);
  }
  rows = json::parse(text).size();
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
};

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
  f.first_list = timed("list_library", json::object(), rows, cpu);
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
  const Figures l = measure(large, std::max(1, runs / 2));
  const double ratio = l.search / s.search;
  std::printf("list_library, %zu entries (%zu rows): median %.1f ms, CPU %.1f ms (goal <= 100 ms)\n", small,
              s.listed, s.list * 1e3, s.list_cpu * 1e3);
  std::printf("list_library, %zu entries (%zu rows): median %.1f ms, CPU %.1f ms\n", large, l.listed, l.list * 1e3,
              l.list_cpu * 1e3);
  std::printf("search_screenshots, %zu entries: median %.1f ms per query, CPU %.1f ms (goal <= 50 ms)\n", small,
              s.search * 1e3, s.search_cpu * 1e3);
  std::printf("search_screenshots, %zu entries: median %.1f ms per query, CPU %.1f ms, %.1fx the %zu time (goal <= 12x)\n",
              large, l.search * 1e3, l.search_cpu * 1e3, ratio, small);
  std::printf("first calls after the files changed (parsing them): list_library %.0f / %.0f ms, "
              "search_screenshots %.0f / %.0f ms (%zu / %zu entries)\n",
              s.first_list * 1e3, l.first_list * 1e3, s.first_search * 1e3, l.first_search * 1e3, small, large);
  const bool met = s.list <= 0.100 && s.search <= 0.050 && ratio <= 12;
  std::printf("%s\n", met ? "all goals met" : "GOAL MISSED");
  return met ? 0 : 1;
}
