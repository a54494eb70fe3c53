/*
 * Turns a photo library into a JSON listing of recent screenshots and exports their originals into
 * a folder that doubles as a cache. list_json drives a pass: it checks the folder argument and the
 * authorisation, filters and sorts the assets, exports them one at a time and prunes the folder at
 * the end. One CacheIndex goes through the pass: it is filled before the first export,
 * export_original notes the names it used, and prune_cache spares those. A file's modification
 * time records its last use; touch renews it and prune_one reads it.
 */
#include "listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>

#include "clock/clock.hpp"

namespace albumlink {

ListOptions options_from_env() {
  ListOptions o;
  if (const char* w = std::getenv("ALBUMLINK_EXPORT_WAIT_SECONDS")) {
    char* end = nullptr;
    double v = std::strtod(w, &end);
    // The whole value has to be a number: "30s" stops at the s and leaves the default, as do zero
    // and anything from 1e6 up.
    if (end != w && *end == '\0' && v > 0 && v < 1e6) o.export_wait_seconds = v;
  }
  return o;
}

std::string auth_word(int value) {
  switch (value) {
    case kNotDetermined: return "not-determined";
    case kRestricted: return "restricted";
    case kDenied: return "denied";
    case kAuthorized: return "authorized";
    case kLimited: return "limited";
    default: return "unknown";
  }
}

json auth_answer(int value) { return json{{"status", auth_word(value)}}; }
json not_authorized(int value) { return json{{"error", "not-authorized"}, {"status", auth_word(value)}}; }
json bad_args() { return json{{"error", "bad-args"}}; }

std::string json_encode(const json& v) {
  if (!v.is_array() && !v.is_object()) return "{}";
  try {
    return v.dump();
  } catch (const json::exception&) {
    return "{}";
  }
}

std::string asset_uuid(const std::string& local_identifier) {
  return local_identifier.substr(0, local_identifier.find('/'));
}

std::string iso8601(int64_t epoch) {
  std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
  // A year too large for tm_year fails here, and the date then reads like a missing one.
  if (!::gmtime_r(&t, &tm)) return "";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

json asset_to_dict(const Asset& a) {
  return json{
      {"uuid", asset_uuid(a.local_identifier)},
      {"id", a.local_identifier},
      {"created_at", a.creation ? iso8601(*a.creation) : ""},
      {"modified_at", a.modification ? iso8601(*a.modification) : ""},
      {"width", a.width},
      {"height", a.height},
      {"is_screenshot", a.is_screenshot()},
      {"is_favorite", a.favorite},
  };
}

static std::optional<int64_t> local_midnight(std::time_t at, long long day_shift) {
  std::tm tm{};
  if (!::localtime_r(&at, &tm)) return std::nullopt;
  // The day may leave the month and mktime carries it over: on 3 May with days = 7 the shift is
  // -6, the day becomes -3 and the result is 27 April.
  long long mday = tm.tm_mday + day_shift;
  if (mday < INT_MIN / 2 || mday > INT_MAX / 2) return std::nullopt;
  tm.tm_mday = static_cast<int>(mday);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // Lets mktime work out whether summer time applies on the target day; keeping today's flag would
  // put midnight an hour off across a clock change.
  tm.tm_isdst = -1;
  std::time_t r = std::mktime(&tm);
  if (r == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(r);
}

// days = 1 gives a shift of 0, today's midnight; days = 0 gives tomorrow's, so nothing created up
// to now qualifies.
int64_t window_start(int64_t days) {
  const std::time_t now = static_cast<std::time_t>(vesk::clock::now_epoch());
  if (auto s = local_midnight(now, 1 - days)) return *s;
  // The calendar cannot reach that day: the window starts today.
  return local_midnight(now, 0).value_or(static_cast<int64_t>(now));
}

std::vector<Asset> screenshots(std::vector<Asset> all, std::optional<int64_t> since) {
  std::vector<Asset> out;
  for (auto& a : all) {
    if (a.media_type != kMediaTypeImage || !a.is_screenshot()) continue;
    // With a start given, an undated asset is dropped; without one, as in the watch command,
    // undated assets pass too.
    if (since && (!a.creation || *a.creation < *since)) continue;
    out.push_back(std::move(a));
  }
  // Undated assets sort last, and the stable sort keeps the library's order among equal times.
  std::stable_sort(out.begin(), out.end(), [](const Asset& x, const Asset& y) {
    return x.creation.value_or(INT64_MIN) > y.creation.value_or(INT64_MIN);
  });
  return out;
}

// Lower-cased extension of a file name's last component; "" when it has none.
static std::string lower_extension(const std::string& filename) {
  std::string base = filename.substr(filename.rfind('/') == std::string::npos ? 0 : filename.rfind('/') + 1);
  size_t dot = base.rfind('.');
  // A leading dot is a hidden name and a trailing dot has nothing after it, so ".png" and "shot."
  // both count as having no extension.
  if (dot == std::string::npos || dot == 0 || dot + 1 == base.size()) return "";
  std::string ext = base.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Sets the times to now and fails when the file is gone, so it also proves that a name taken from
// the index still exists.
static bool touch(const std::string& path) { return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0; }

static bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every attempt gets its own partial file, so a write that completes after
// its attempt was given up can never land in a later attempt's file.
static std::string partial_name(const std::string& dest) {
  static std::atomic<unsigned long> seq{0};
  return dest + "." + std::to_string(::getpid()) + "-" + std::to_string(seq.fetch_add(1)) + ".part";
}

namespace {
// Shared by export_original and the completion callback; mu guards the flags and the error, while
// part is set before the write starts. Whichever side takes the lock first decides: either
// finished or abandoned becomes true, not both.
struct PendingWrite {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  bool abandoned = false;
  std::optional<std::string> error;
  std::string part;
};
}  // namespace

CacheIndex CacheIndex::of(const std::string& dir) {
  CacheIndex ix;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      struct stat st;
      // Some file systems do not report the type, so those entries need a stat. Symbolic links are
      // not followed and stay out of the index.
      const bool reg = e->d_type == DT_REG ||
                       (e->d_type == DT_UNKNOWN && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(st.st_mode));
      if (reg) ix.present.insert(e->d_name);
    }
    ::closedir(d);
  }
  return ix;
}

ExportResult export_original(PhotoSource& src, const Asset& a, const std::string& dir, bool allow_network,
                             const ListOptions& opt, CacheIndex* index) {
  if (a.resources.empty()) return {std::nullopt, ""};
  const Resource* chosen = &a.resources.front();
  for (const auto& r : a.resources) {
    if (r.type == kResourceTypePhoto) {
      chosen = &r;
      break;
    }
  }
  const std::string filename = chosen->original_filename;
  std::string ext = lower_extension(filename);
  if (ext.empty()) ext = "png";
  const std::string name = asset_uuid(a.local_identifier) + "." + ext;
  const std::string dest = dir + "/" + name;

  // Known from the pass's folder listing, or put there since by another pass.
  const bool cached = ((index && index->present.count(name)) || is_regular(dest)) && touch(dest);
  // Reuse goes by name alone: neither the contents nor the modification date is compared with the
  // library.
  if (cached) {
    if (index) index->fresh.insert(name);
    return {dest, filename};
  }

  // Held by shared_ptr because the callback can run long after this function has timed out and
  // returned.
  auto w = std::make_shared<PendingWrite>();
  w->part = partial_name(dest);
  // The lock must not be held across this call: the source may run the callback on this very
  // thread before it returns.
  src.write_resource(a, *chosen, w->part, allow_network, [w](std::optional<std::string> error) {
    std::lock_guard<std::mutex> g(w->mu);
    if (w->abandoned) {
      // Nobody will move this file any more.
      ::unlink(w->part.c_str());
      return;
    }
    w->finished = true;
    w->error = std::move(error);
    w->cv.notify_all();
  });

  std::unique_lock<std::mutex> lk(w->mu);
  const auto wait = std::chrono::duration<double>(opt.export_wait_seconds);
  // The condition is tested before sleeping, so a write that has already finished is not missed.
  // On a timeout the lock is still held, so the callback cannot slip in before abandoned is set.
  if (!w->cv.wait_for(lk, wait, [&] { return w->finished; })) {
    w->abandoned = true;
    lk.unlock();
    ::unlink(w->part.c_str());
    return {std::nullopt, filename};
  }
  const bool failed = w->error.has_value();
  lk.unlock();
  // Both names are in the same folder, so the rename puts a complete file in place in one step and
  // readers of dest never meet a half-written one.
  if (failed || ::rename(w->part.c_str(), dest.c_str()) != 0) {
    ::unlink(w->part.c_str());
    return {std::nullopt, filename};
  }
  touch(dest);
  if (index) index->fresh.insert(name);
  return {dest, filename};
}

static bool hex_run(const std::string& s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

static bool digit_run(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// UUID "." ext, optionally followed by ".part" or "." pid "-" seq ".part".
bool own_cache_name(const std::string& name) {
  // 38 is a 36-character UUID, a dot and at least one character of extension. The length test must
  // come first, since hex_run indexes without a bounds check.
  if (name.size() < 38 || !hex_run(name, 0, 8) || name[8] != '-' || !hex_run(name, 9, 4) || name[13] != '-' ||
      !hex_run(name, 14, 4) || name[18] != '-' || !hex_run(name, 19, 4) || name[23] != '-' ||
      !hex_run(name, 24, 12) || name[36] != '.')
    return false;
  std::string_view rest(name);
  rest.remove_prefix(37);
  const size_t dot = rest.find('.');
  if (dot == 0) return false;
  if (dot == std::string_view::npos) return true;  // the export itself
  std::string_view tail = rest.substr(dot);
  if (tail == ".part") return true;
  const std::string_view suffix = ".part";
  // For "png.4242-7.part" the tail is ".4242-7.part" and the token "4242-7". Requiring more than
  // six characters keeps the subtractions here and below from wrapping.
  if (tail.size() <= suffix.size() + 1 || tail.substr(tail.size() - suffix.size()) != suffix) return false;
  std::string_view token = tail.substr(1, tail.size() - 1 - suffix.size());
  const size_t dash = token.find('-');
  return dash != std::string_view::npos && digit_run(token.substr(0, dash)) && digit_run(token.substr(dash + 1));
}

static void prune_one(const std::string& dir, const std::string& name, std::time_t cutoff) {
  if (!own_cache_name(name)) return;
  const std::string path = dir + "/" + name;
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link with a matching name is left alone.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_mtim.tv_sec < cutoff) ::unlink(path.c_str());
}

void prune_cache(const std::string& dir, int keep_days, const CacheIndex* index) {
  // Uses the system time, not the clock of window_start, because touch stamps files with system
  // time. With 14 days the cutoff lies 1,209,600 seconds back.
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(keep_days) * 86400;
  if (index) {
    for (const auto& name : index->present)
      if (!index->fresh.count(name)) prune_one(dir, name, cutoff);
    return;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) prune_one(dir, e->d_name, cutoff);
  ::closedir(d);
}

// mkdir -p where every folder created is the owner's alone. An existing
// folder is left as it is: the caller may name any folder.
static void ensure_private_dir(const std::string& dir) {
  // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b". Results are ignored
  // because an existing folder fails too.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') ::mkdir(dir.substr(0, pos).c_str(), 0700);
  }
}

std::string list_json(PhotoSource& src, int64_t days, const char* export_dir, double budget_seconds,
                      bool allow_network, const ListOptions& opt) {
  if (!export_dir || export_dir[0] != '/') return json_encode(bad_args());
  const std::string dir = export_dir;
  const int status = src.authorization_status();
  // Returning before the folder is made means a refused call leaves nothing on disk.
  if (!may_list(status)) return json_encode(not_authorized(status));

  ensure_private_dir(dir);
  auto all = src.assets();
  if (!all) return json_encode(json{{"error", "library-unreadable"}, {"detail", all.error()}});
  const std::vector<Asset> shots = screenshots(std::move(*all), window_start(days));

  using clock = std::chrono::steady_clock;
  // A budget beyond a year is as good as none (and keeps the arithmetic finite).
  const bool bounded = budget_seconds > 0 && budget_seconds < 3.2e7;
  const clock::time_point deadline =
      bounded ? clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(budget_seconds))
              : clock::time_point::max();

  CacheIndex index = CacheIndex::of(dir);
  json out = json::array();
  for (const Asset& a : shots) {
    // The deadline is tested between exports only, so a write begun just before it can still use
    // its full export wait.
    if (clock::now() >= deadline) {
      prune_cache(dir, opt.keep_days, &index);
      // out.size() is read before the record is added: stopping after 3 of 10 gives __done 3 and
      // __total 10 in an array of four.
      out.push_back(json{{"__truncated", true}, {"__done", out.size()}, {"__total", shots.size()}});
      return json_encode(out);
    }
    // A failed export does not end the pass; the screenshot is still listed, marked as missing and
    // with an empty path.
    ExportResult r = export_original(src, a, dir, allow_network, opt, &index);
    json item = json::object();
    item["uuid"] = asset_uuid(a.local_identifier);
    item["date"] = a.creation ? iso8601(*a.creation) : "";
    item["width"] = a.width;
    item["height"] = a.height;
    item["original_filename"] = std::move(r.filename);
    item["ismissing"] = !r.path.has_value();
    item["path"] = r.path ? std::move(*r.path) : std::string();
    out.push_back(std::move(item));
  }
  prune_cache(dir, opt.keep_days, &index);
  return json_encode(out);
}

}  // namespace albumlink
