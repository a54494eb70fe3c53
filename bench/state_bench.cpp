// Loading a state file of 50,000 entries against one of 5,000, through the
// state-file reader every owner uses; the goal is at most 12 times (linear).
//   state-bench [--small N] [--large N] [--runs R]
// Exits 1 when the goal is missed.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/statefile.hpp"

namespace fs = std::filesystem;

namespace {

// Entries shaped like the classification cache's.
std::string state_text(size_t n) {
  std::string s = "{";
  for (size_t i = 0; i < n; ++i) {
    char id[48];
    std::snprintf(id, sizeof id, "%08zX-0A1B-4C2D-8E3F-%012zX", i * 2654435761u % 4294967291u, i);
    if (i) s += ",";
    s += std::string("\"") + id + "\":{\"uuid\":\"" + id +
         "\",\"category\":\"reference\",\"caption\":\"Screenshot of an invoice " + std::to_string(i) +
         "\",\"entities\":[\"invoice\",\"Mail\"],\"confidence\":\"high\",\"priority\":\"normal\","
         "\"is_sensitive\":false,\"music_title\":null,\"music_artist\":null,\"error\":null,"
         "\"added_at\":\"2024-05-01T09:30:00Z\"}";
  }
  return s + "}";
}

double load_seconds(const std::string& path, size_t n) {
  const auto t0 = std::chrono::steady_clock::now();
  auto o = statefile::read_object(path);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (o.state != statefile::State::Ok || o.value.size() != n) {
    std::fprintf(stderr, "%s: not read (%s)\n", path.c_str(), o.error.c_str());
    std::exit(2);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  size_t small = 5000, large = 50000;
  int runs = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--small")) small = std::stoul(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--large")) large = std::stoul(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--runs")) runs = std::stoi(argv[i + 1]);
  }
  const fs::path dir = fs::temp_directory_path() / ("vesk-state-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string a = dir / "small.json", b = dir / "large.json";
  std::ofstream(a) << state_text(small);
  std::ofstream(b) << state_text(large);
  // Paired: the two loads take turns, so a busy moment of the machine falls
  // on both; the best of each counts.
  double ts = 1e9, tl = 1e9;
  for (int r = 0; r < runs; ++r) {
    ts = std::min(ts, load_seconds(a, small));
    tl = std::min(tl, load_seconds(b, large));
  }
  const double mb_small = fs::file_size(a) / 1e6, mb_large = fs::file_size(b) / 1e6;
  fs::remove_all(dir);
  const double ratio = tl / ts;
  std::printf("%zu entries (%.1f MB): best of %d loads %.1f ms\n", small, mb_small, runs, ts * 1e3);
  std::printf("%zu entries (%.1f MB): best of %d loads %.1f ms, %.1fx the %zu time (goal <= 12x)\n", large, mb_large,
              runs, tl * 1e3, ratio, small);
  return ratio <= 12 ? 0 : 1;
}
