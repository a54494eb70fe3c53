/*
 * Loads JSON state files into values tagged with a State, and answers from that state whether a
 * writer may replace the file. A read goes from path to bytes, through the UTF-8 check, to the
 * parse, and a failure at one step passes through the later ones with its state and error intact.
 * Writers hand that state and error back before they write; nothing here blocks a write by itself.
 * The look and hash functions let Kept recognise an unchanged file, and read_object_kept joins
 * that to the same parse.
 */
#include "lib/statefile.hpp"

#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>

#include "clock/clock.hpp"
#include "lib/log.hpp"
#include "lib/record.hpp"

namespace statefile {

// Missing: nothing (or a dangling link) at the path.
static bool missing(const std::string& path) {
  struct stat st;
  // stat follows links, so a dangling link gives ENOENT too. Any other errno, such as a denied
  // folder, must not count as missing, or a writer would take the file for absent and replace it.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

Text read_text(const std::string& path) {
  Text t;
  if (missing(path)) return t;
  auto bytes = fsx::read_file(path);
  if (!bytes) {
    // Vanished between the two looks: as good as missing.
    if (missing(path)) return t;
    t.state = State::Unreadable;
    t.error = bytes.error();
    return t;
  }
  return checked(std::move(*bytes));
}

Text checked(std::string bytes) {
  Text t;
  if (!fsx::valid_utf8(bytes)) {
    t.state = State::Unparsable;
    t.error = "stream did not contain valid UTF-8";
    return t;
  }
  t.state = State::Ok;
  t.text = std::move(bytes);
  return t;
}

// The object of a text, with only the entries of `keys` when given.
static Object entries_of(Text t, const std::set<std::string>* keys) {
  Object o;
  o.state = t.state;
  o.error = t.error;
  if (t.state != State::Ok) return o;
  json obj;
  auto st = rec::run_text(t.text, [&](rec::In& in) {
    // run_text may run this body twice, fast and then strict, so each run starts from an empty
    // object and drops what a refused run left.
    obj = json::object();
    in.map("a map", [&] {
      while (auto k = in.next_key()) {
        // The value of an unwanted key must still be consumed before next_key is called again.
        if (keys && !keys->count(*k)) in.skip();
        else obj[std::move(*k)] = in.any();
      }
    });
  });
  if (!st) {
    // o.value stays the empty object here; entries read before the error are not handed out.
    o.state = State::Unparsable;
    o.error = st.error();
    return o;
  }
  o.value = std::move(obj);
  return o;
}

Object read_object(const std::string& path) { return object_of(read_text(path)); }

Object object_of(Text t) { return entries_of(std::move(t), nullptr); }

Object read_entries(const std::string& path, const std::set<std::string>& keys) {
  return entries_of(read_text(path), &keys);
}

static std::string stamp() {
  std::string s;
  for (char c : vesk::clock::now_utc_iso())
    if (c != '-' && c != ':') s += c;
  return s;
}

// Copies the file to "{path}.bad-<UTC time>" (a free name).
static Result<std::string> copy_bad(const std::string& path) {
  std::string suffix = ".bad-" + stamp();
  // The plain suffix is tried first, then "-2", "-3" and so on, with the time taken anew each
  // round.
  for (int n = 2; fsx::exists(path + suffix); ++n) suffix = ".bad-" + stamp() + "-" + std::to_string(n);
  return fsx::copy_aside(path, suffix);
}

std::optional<std::string> damage(State state, const std::string& path, const std::string& error) {
  switch (state) {
    case State::Missing:
    case State::Ok: return std::nullopt;
    case State::Unreadable: return "读 " + path + " 失败:" + error;
    case State::Unparsable: break;
  }
  return path + " 解析失败:" + error;
}

Status refuse_damaged(State state, const std::string& path, const std::string& error) {
  if (auto why = damage(state, path, error)) return Err(*why + "(未覆盖)");
  return {};
}

Status before_replace(State state, const std::string& path, const std::string& error, const std::string& tag) {
  if (state == State::Missing || state == State::Ok) return {};
  if (state == State::Unreadable) return refuse_damaged(state, path, error);
  // The copy must succeed before the write is allowed, as it is what keeps the user's unparsable
  // bytes.
  auto copy = copy_bad(path);
  if (!copy) return Err(path + " 无法解析,备份失败(未覆盖):" + copy.error());
  debug_log("[" + tag + "] " + path + " 无法解析(" + error + "),已另存为 " + *copy);
  return {};
}

Status refuse_wrong_type(const std::string& path, const std::string& what, const std::string& tag) {
  auto copy = copy_bad(path);
  if (!copy) return Err(path + " 里" + what + "类型不对,没有写入;备份也失败了:" + copy.error());
  debug_log("[" + tag + "] " + path + " 里" + what + "类型不对,已另存为 " + *copy);
  return Err(path + " 里" + what + "类型不对,没有写入(原文件已另存为 " + *copy + ")");
}

std::string describe(const fsx::WriteError& e) {
  if (e.stage == fsx::WriteStage::Write) return "write " + e.path + ": " + e.reason;
  return "rename → " + e.path + ": " + e.reason;
}

static Look look_of(const struct stat& st) {
  Look l;
  l.exists = true;
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  l.size = st.st_size;
  l.mtime = st.st_mtim;
  l.ctime = st.st_ctim;
  return l;
}

Look look_at(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return look_of(st);
}

Look look_at(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, 0) != 0) return {};
  return look_of(st);
}

bool same_look(const Look& a, const Look& b) {
  auto same = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
  // Two absent files do not compare as the same, so a missing file never passes for an unchanged
  // one.
  return a.exists && b.exists && a.dev == b.dev && a.ino == b.ino && a.size == b.size && same(a.mtime, b.mtime) &&
         same(a.ctime, b.ctime);
}

bool settled(const Look& l) {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The later of the two times decides: 100 seen at 101 gives 1, not settled; at 102 it gives 2,
  // settled. A time in the future gives a negative difference and is not settled either.
  return now.tv_sec - std::max(l.mtime.tv_sec, l.ctime.tv_sec) >= 2;
}

// Kept compares this along with the size instead of holding the old bytes. std::hash may differ
// between builds, so the result is not fit for storing.
size_t hash_bytes(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

std::shared_ptr<const Object> read_object_kept(const std::string& path) {
  auto build = [](std::string_view bytes) { return object_of(checked(std::string(bytes))); };
  // An unparsable file also yields an Object, so its error is kept and shared like a good parse.
  if (auto o = kept_for<Object>(path).get(path, "", build))
    return o;
  // Missing or unreadable: nothing to keep.
  return std::make_shared<const Object>(read_object(path));
}

}  // namespace statefile
