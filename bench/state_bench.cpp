// Reading state files, against the time to read the same bytes:
//  - a classification cache of 50,000 entries against one of 5,000 through
//    the state-file reader every owner uses (goal: at most 12 times, linear);
//  - the speed of reading a state file into what the code uses (the JSON
//    tree of read_object, and the typed processed records), in MB/s, beside
//    the time to read its bytes and the strict reader's speed on the same
//    text (goal: at least 300 MB/s).
//   state-bench [--small N] [--large N] [--runs R]
// Exits 1 when a goal is missed.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "intake/processed.hpp"
#include "lib/fsx.hpp"
#include "lib/record_text.hpp"
#include "lib/statefile.hpp"

namespace fs = std::filesystem;

namespace {

std::string uuid_of(size_t i) {
  char id[48];
  std::snprintf(id, sizeof id, "%08zX-0A1B-4C2D-8E3F-%012zX", i * 2654435761u % 4294967291u, i);
  return id;
}

// Entries shaped like the classification cache's (compact, as its writer leaves it).
std::string cache_text(size_t n) {
  std::string s = "{";
  for (size_t i = 0; i < n; ++i) {
    const std::string id = uuid_of(i);
    if (i) s += ",";
    s += "\"" + id + "\":{\"uuid\":\"" + id +
         "\",\"category\":\"reference\",\"caption\":\"Screenshot of an invoice " + std::to_string(i) +
         " in Mail,第" + std::to_string(i) + "张截图\",\"entities\":[\"invoice\",\"Mail\"],\"confidence\":\"high\","
         "\"priority\":\"normal\",\"is_sensitive\":false,\"music_title\":null,\"music_artist\":null,\"error\":null,"
         "\"added_at\":\"2024-05-01T09:30:00Z\"}";
  }
  return s + "}";
}

// Records shaped like processed.json's (pretty, as the vault writer leaves it).
std::string processed_text(size_t n) {
  std::string s = "{";
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ",";
    s += "\n  \"" + uuid_of(i) +
         "\": {\n    \"action\": \"accept\",\n    \"category\": \"reference\",\n    \"ts\": \"2024-05-01\",\n"
         "    \"note_ref\": {\n      \"vault_file\": \"Drawers/reference.md\",\n      \"vault_dir\": \"/home/u/Vault\",\n"
         "      \"section\": \"Inbox\"\n    }\n  }";
  }
  return s + "\n}";
}

// Seconds `f` takes to make its value; the value is dropped after the clock
// stops (a reader's result is kept by its caller, not thrown away).
template <class F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  auto kept = f();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  (void)kept;
  return s;
}

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(2);
}

statefile::Object load_object(const std::string& path, size_t n) {
  auto o = statefile::read_object(path);
  if (o.state != statefile::State::Ok || o.value.size() != n) broken(path + ": not read (" + o.error + ")");
  return o;
}

std::string read_bytes(const std::string& path) {
  auto bytes = fsx::read_file(path);
  if (!bytes) broken(path + ": not read");
  return std::move(*bytes);
}

// The object through the strict reader alone, as read_object read it before.
json load_object_strictly(const std::string& path, size_t n) {
  auto bytes = fsx::read_file(path);
  json obj;
  auto st = rec::run_text_strict(*bytes, [&](rec::In& in) {
    obj = json::object();
    in.map("a map", [&] {
      while (auto k = in.next_key()) obj[std::move(*k)] = in.any();
    });
  });
  if (!st || obj.size() != n) broken(path + ": not read strictly");
  return obj;
}

intake::ProcessedMap load_processed(const std::string& path, size_t n, bool strict) {
  auto bytes = fsx::read_file(path);
  if (!bytes || !fsx::valid_utf8(*bytes)) broken(path + ": not read");
  intake::ProcessedMap m;
  auto body = [&](rec::In& in) { m = rec::read<intake::ProcessedMap>(in); };
  const bool ok = strict ? bool(rec::run_text_strict(*bytes, body)) : bool(rec::run_text(*bytes, body));
  if (!ok || m.size() != n) broken(path + ": processed records not read");
  return m;
}

struct Speed {
  double bytes = 1e9, fast = 1e9, strict = 1e9;  // best seconds
};

// Rounds in which each reader runs three times in a row (the first of them
// warms the heap up for the size); the best time of each counts.
template <class Bytes, class Fast, class Strict>
Speed measure(int runs, Bytes&& bytes, Fast&& fast, Strict&& strict) {
  Speed s;
  for (int r = 0; r < runs; ++r)
    for (int k = 0; k < 3; ++k) s.bytes = std::min(s.bytes, seconds(bytes));
  for (int r = 0; r < runs; ++r)
    for (int k = 0; k < 3; ++k) s.fast = std::min(s.fast, seconds(fast));
  for (int r = 0; r < runs; ++r)
    for (int k = 0; k < 3; ++k) s.strict = std::min(s.strict, seconds(strict));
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
  const std::string a = dir / "small.json", b = dir / "large.json", p = dir / "processed.json";
  std::ofstream(a) << cache_text(small);
  std::ofstream(b) << cache_text(large);
  std::ofstream(p) << processed_text(large);
  const double mb_small = fs::file_size(a) / 1e6, mb_large = fs::file_size(b) / 1e6, mb_p = fs::file_size(p) / 1e6;

  double ts = 1e9, tl = 1e9;
  for (int r = 0; r < runs; ++r) {
    ts = std::min(ts, seconds([&] { return load_object(a, small); }));
    tl = std::min(tl, seconds([&] { return load_object(b, large); }));
  }
  const Speed tree = measure(
      runs, [&] { return read_bytes(b); }, [&] { return load_object(b, large); },
      [&] { return load_object_strictly(b, large); });
  const Speed typed = measure(
      runs, [&] { return read_bytes(p); }, [&] { return load_processed(p, large, false); },
      [&] { return load_processed(p, large, true); });
  fs::remove_all(dir);

  const double ratio = tl / ts;
  std::printf("%zu entries (%.1f MB): best of %d loads %.1f ms\n", small, mb_small, runs, ts * 1e3);
  std::printf("%zu entries (%.1f MB): best of %d loads %.1f ms, %.1fx the %zu time (goal <= 12x)\n", large, mb_large,
              runs, tl * 1e3, ratio, small);
  auto report = [&](const char* what, double mb, const Speed& s) {
    std::printf("%s, %zu entries (%.1f MB): %.1f ms, %.0f MB/s, %.1fx the time to read its bytes (%.1f ms, %.0f MB/s);"
                " the strict reader alone %.1f ms, %.0f MB/s (goal >= 300 MB/s)\n",
                what, large, mb, s.fast * 1e3, mb / s.fast, s.fast / s.bytes, s.bytes * 1e3, mb / s.bytes,
                s.strict * 1e3, mb / s.strict);
  };
  report("classification cache into a JSON tree (read_object)", mb_large, tree);
  report("processed records into typed records", mb_p, typed);
  const bool met = ratio <= 12 && mb_large / tree.fast >= 300 && mb_p / typed.fast >= 300;
  std::printf("%s\n", met ? "all goals met" : "GOAL MISSED");
  return met ? 0 : 1;
}
