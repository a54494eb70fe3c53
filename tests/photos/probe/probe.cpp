// photos-probe: runs the app's photo operations in a fresh process, so each
// test sees the bridge loaded (or not) exactly once, from wherever this
// binary was copied to. One JSON line per operation on standard output:
// {"op": ..., "ok": true, "value": ...} or {"op": ..., "ok": false, "error": ...}.
//   photos-probe [--timeouts=AUTH,REQUEST,LIST] OP...
//   OP: get | native | auth | request | list:DAYS | inner:DAYS:NET:BUDGET |
//       count:DAYS | helper-path | copy:FROM:TO | maps | emit
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "photos/dylib.hpp"
#include "photos/helper.hpp"
#include "photos/photos.hpp"

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string part; std::getline(ss, part, sep);) out.push_back(part);
  return out;
}

template <class T>
json outcome(const Result<T>& r) {
  if (r) return json{{"ok", true}, {"value", *r}};
  return json{{"ok", false}, {"error", r.error()}};
}

json run(const std::vector<std::string>& op) {
  const std::string& name = op[0];
  auto num = [&](size_t i) { return static_cast<uint32_t>(std::stoul(op.at(i))); };
  if (name == "get") {
    auto r = photos::dylib::get();
    return r ? json{{"ok", true}} : json{{"ok", false}, {"error", r.error()}};
  }
  if (name == "native") return json{{"ok", true}, {"value", photos::auth_status_native()}};
  if (name == "auth") return json{{"ok", true}, {"value", photos::auth_status()}};
  if (name == "request") return json{{"ok", true}, {"value", photos::request_auth()}};
  if (name == "list") return outcome(photos::list_recent(num(1)));
  if (name == "inner") return outcome(photos::list_native_inner(num(1), op.at(2) == "1", std::stod(op.at(3))));
  if (name == "count") return outcome(photos::count_screenshots(num(1)));
  if (name == "helper-path") {
    auto p = photos::helper_path();
    return json{{"ok", true}, {"value", p ? json(*p) : json(nullptr)}};
  }
  if (name == "copy") {
    // Replaced the way installers do it: a mapped library is never rewritten in place.
    const std::string tmp = op.at(2) + ".new";
    std::filesystem::copy_file(op.at(1), tmp, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(tmp, op.at(2));
    return json{{"ok", true}};
  }
  if (name == "maps") {
    // The bridge files this process has mapped.
    std::ifstream maps("/proc/self/maps");
    json files = json::array();
    for (std::string line; std::getline(maps, line);) {
      auto slash = line.find('/');
      if (slash == std::string::npos) continue;
      std::string path = line.substr(slash);
      if ((path.find("libalbumlink") != std::string::npos || path.find("fake_pk") != std::string::npos) &&
          std::find(files.begin(), files.end(), json(path)) == files.end())
        files.push_back(path);
    }
    return json{{"ok", true}, {"value", files}};
  }
  if (name == "emit") {
    photos::emit_photos_warmed();
    return json{{"ok", true}};
  }
  return json{{"ok", false}, {"error", "unknown op " + name}};
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--timeouts=", 0) == 0) {
      auto t = split(arg.substr(11), ',');
      photos::set_helper_timeouts({static_cast<uint32_t>(std::stoul(t.at(0))),
                                   static_cast<uint32_t>(std::stoul(t.at(1))),
                                   static_cast<uint32_t>(std::stoul(t.at(2)))});
      continue;
    }
    json line = run(split(arg, ':'));
    line["op"] = arg;
    std::cout << jsonx::compact(line) << std::endl;
  }
  return 0;
}
