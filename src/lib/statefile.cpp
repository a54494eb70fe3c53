#include "lib/statefile.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "clock/clock.hpp"
#include "lib/log.hpp"
#include "lib/record.hpp"

namespace statefile {

// Missing: nothing (or a dangling link) at the path.
static bool missing(const std::string& path) {
  struct stat st;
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

Object read_object(const std::string& path) { return object_of(read_text(path)); }

Object object_of(Text t) {
  Object o;
  o.state = t.state;
  o.error = t.error;
  if (t.state != State::Ok) return o;
  json obj = json::object();
  auto st = rec::run_text(t.text, [&](rec::In& in) {
    in.map("a map", [&] {
      while (auto k = in.next_key()) obj[std::move(*k)] = in.any();
    });
  });
  if (!st) {
    o.state = State::Unparsable;
    o.error = st.error();
    return o;
  }
  o.value = std::move(obj);
  return o;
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
  for (int n = 2; fsx::exists(path + suffix); ++n) suffix = ".bad-" + stamp() + "-" + std::to_string(n);
  return fsx::copy_aside(path, suffix);
}

Status before_replace(State state, const std::string& path, const std::string& error, const std::string& tag) {
  if (state == State::Missing || state == State::Ok) return {};
  if (state == State::Unreadable) return Err("读 " + path + " 失败:" + error + "(未覆盖)");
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

}  // namespace statefile
