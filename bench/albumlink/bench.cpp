// Lists and exports stand-in screenshots through the built libalbumlink, then
// lists again with everything cached, and prints the times.
//   albumlink-bench [--count N] [--kib SIZE] [--keep]   (defaults: 1000 screenshots of 1024 KiB)
// Exits 1 when the cached listing takes 10% or more of the first one.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "listing.hpp"
#include "standin.hpp"

namespace fs = std::filesystem;
using albumlink::json;

namespace {

using AuthFn = char* (*)();
using ListFn = char* (*)(int32_t, const char*, double, int32_t);
using FreeFn = void (*)(char*);

// The two entry points looked up in the loaded library. Text answered by list has to go back
// through free, the library's own release function.
struct Bridge {
  ListFn list;
  FreeFn free;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One listing; answers its time and checks what came back.
double timed_list(const Bridge& b, const std::string& cache, double budget, size_t want_items, size_t& missing) {
  auto t0 = std::chrono::steady_clock::now();
  char* raw = b.list(7, cache.c_str(), budget, 0);
  // Taken before the answer is parsed, so the JSON work of the bench stays out of the measured
  // time.
  double t = seconds_since(t0);
  json answer = json::parse(raw);
  // The parsed value holds its own copies, so the raw text can be released at once.
  b.free(raw);
  missing = 0;
  size_t items = 0;
  for (const auto& it : answer) {
    // An entry with this key marks a listing cut short and isn't a screenshot, so it is left out
    // of the count.
    if (it.contains("__truncated")) continue;
    ++items;
    if (it["ismissing"].get<bool>()) ++missing;
  }
  // SIZE_MAX switches the check off, for a listing whose budget may end it early.
  if (want_items != SIZE_MAX && items != want_items) {
    std::fprintf(stderr, "expected %zu items, got %zu: %.200s\n", want_items, items, answer.dump().c_str());
    std::exit(2);
  }
  return t;
}

}  // namespace

// Fills a temporary library, loads the bridge, then lists three times against one cache folder.
// The order matters: the first listing has to meet an empty cache and the second a full one.
int main(int argc, char** argv) {
  // 1 MiB: a phone screenshot (1170 x 2532 PNG) is 1 to 3 MiB, a Retina one more.
  long count = 1000, kib = 1024;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--count") && i + 1 < argc) count = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--kib") && i + 1 < argc) kib = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--keep")) keep = true;
    else {
      std::fprintf(stderr, "usage: albumlink-bench [--count N] [--kib SIZE] [--keep]\n");
      return 64;
    }
  }
  std::string tmpl = (fs::temp_directory_path() / "albumlink-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX inside tmpl itself, so the paths below can be built only after
  // this call.
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string root = tmpl + "/library", cache = tmpl + "/cache";
  fs::create_directories(root + "/originals");

  // The library: `count` screenshots one minute apart, ending now.
  std::mt19937_64 rng(42);
  std::string bytes(static_cast<size_t>(kib) * 1024, '\0');
  json assets = json::array();
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  auto t_fill = std::chrono::steady_clock::now();
  // Random bytes compress badly, and the fixed seed makes them the same in every run. They are
  // drawn once, as only the first few bytes differ between files.
  for (auto& c : bytes) c = static_cast<char>(rng());
  for (long i = 0; i < count; ++i) {
    std::memcpy(bytes.data(), &i, sizeof i);  // every file its own content
    char uuid[64];
    // The index fills the first group, which keeps names distinct: i = 255 gives 000000FF. The
    // mask keeps 48 bits, the 12 digits of the last group.
    std::snprintf(uuid, sizeof uuid, "%08lX-0000-4000-8000-%012lX", static_cast<unsigned long>(i), static_cast<unsigned long>(rng() & 0xffffffffffff));
    const std::string file = "originals/" + std::string(uuid) + ".PNG";
    // The temporary stream closes at the end of the statement, so each file is complete before the
    // next one starts.
    std::ofstream(root + "/" + file, std::ios::binary) << bytes;
    assets.push_back(json{{"local_identifier", std::string(uuid) + "/L0/001"},
                          {"media_subtypes", 4},
                          {"creation_date", albumlink::iso8601(now - 60 * i)},
                          {"pixel_width", 1170},
                          {"pixel_height", 2532},
                          {"resources", json::array({json{{"original_filename", "IMG.PNG"}, {"file", file}}})}});
  }
  std::string why;
  // Access is stored as already authorised, so no listing depends on a permission request.
  if (!albumlink::standin::write_metadata(root, json{{"assets", assets}}, &why) ||
      !albumlink::standin::write_auth(root, albumlink::standin::AuthState{albumlink::kAuthorized}, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  const double fill = seconds_since(t_fill);
  ::setenv("ALBUMLINK_LIBRARY_DIR", root.c_str(), 1);

  // Loaded after the library is complete and ALBUMLINK_LIBRARY_DIR points to it.
  void* h = ::dlopen(ALBUMLINK_LIB_PATH, RTLD_LAZY);
  if (!h) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 1;
  }
  // dlsym gives untyped pointers, so the compiler can't check these casts; ListFn and FreeFn must
  // be kept in step with the library's functions by hand.
  Bridge b{reinterpret_cast<ListFn>(::dlsym(h, "pk_list")), reinterpret_cast<FreeFn>(::dlsym(h, "pk_free"))};

  size_t missing = 0;
  const double first = timed_list(b, cache, 0, static_cast<size_t>(count), missing);
  // The comma expression prints the message and then returns 2.
  if (missing) return std::fprintf(stderr, "%zu missing after the first listing\n", missing), 2;
  const double again = timed_list(b, cache, 0, static_cast<size_t>(count), missing);
  // With a budget this small the listing may come back incomplete, so no item count is demanded.
  const double counting = timed_list(b, cache, 0.001, SIZE_MAX, missing);
  // For example, 0.5 s after a first listing of 8 s is 0.0625 and passes; 1 s is 0.125 and fails.
  const double ratio = again / first;

  std::printf("screenshots            %ld x %ld KiB\n", count, kib);
  std::printf("stand-in library made  %.3f s\n", fill);
  std::printf("first listing (export) %.3f s  (%.2f ms per screenshot)\n", first, first * 1000 / count);
  std::printf("re-listing (cached)    %.3f s  (%.1f%% of the first)\n", again, ratio * 100);
  std::printf("counting (0.001 s)     %.3f s\n", counting);
  if (!keep) fs::remove_all(tmpl);
  else std::printf("kept: %s\n", tmpl.c_str());
  return ratio < 0.10 ? 0 : 1;
}
