#pragma once
// Builds a stand-in photo library folder for tests: library.json, auth.json
// and the original files, in the documented format. Constructing one points
// ALBUMLINK_LIBRARY_DIR at it.
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace standin_fixture {

struct Res {
  std::string name = "IMG_0001.PNG";  // original file name
  std::string content = "original bytes";
  int type = 1;
  bool cloud = false;
  double delay = 0;
  std::optional<std::string> error;
};

struct Shot {
  std::string created;  // ISO-8601; empty: no creation date
  std::vector<Res> res = {Res{}};
  uint64_t subtypes = 4;
  int media_type = 1;
  int64_t width = 1170, height = 2532;
  bool favorite = false;
};

// Fixes "now" (VESKOS_NOW) and the local time zone (TZ) for a test's life.
class FixedClock {
 public:
  FixedClock(const char* now, const char* tz) {
    ::setenv("VESKOS_NOW", now, 1);
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~FixedClock() {
    ::unsetenv("VESKOS_NOW");
    ::unsetenv("TZ");
    ::tzset();
  }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

class Library {
 public:
  explicit Library(std::string root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_ + "/originals");
    ::setenv("ALBUMLINK_LIBRARY_DIR", root_.c_str(), 1);
  }
  const std::string& root() const { return root_; }

  // Adds an asset and rewrites library.json; answers its short identifier.
  std::string add(const Shot& s) {
    char uuid[64];
    std::snprintf(uuid, sizeof uuid, "%08X-0000-4000-8000-%012X", 0xA0000000u + next_, next_);
    ++next_;
    json res = json::array();
    for (size_t i = 0; i < s.res.size(); ++i) {
      const Res& r = s.res[i];
      const std::string file = "originals/" + std::string(uuid) + "-" + std::to_string(i);
      std::ofstream(root_ + "/" + file, std::ios::binary) << r.content;
      json j = {{"type", r.type}, {"original_filename", r.name}, {"file", file}, {"cloud_only", r.cloud},
                {"delay", r.delay}};
      if (r.error) j["error"] = *r.error;
      res.push_back(j);
    }
    json a = {{"local_identifier", std::string(uuid) + "/L0/001"},
              {"media_type", s.media_type},
              {"media_subtypes", s.subtypes},
              {"creation_date", s.created.empty() ? json(nullptr) : json(s.created)},
              {"modification_date", nullptr},
              {"pixel_width", s.width},
              {"pixel_height", s.height},
              {"favorite", s.favorite},
              {"resources", res}};
    assets_.push_back(a);
    write_text("library.json", jsonx::pretty(json{{"assets", assets_}}));
    return uuid;
  }

  // The original file of an asset's resource.
  std::string original(const std::string& uuid, int i = 0) const {
    return root_ + "/originals/" + uuid + "-" + std::to_string(i);
  }

  void auth(const json& status, const json& grant = "authorized", double delay = 0) {
    write_text("auth.json", jsonx::compact(json{{"status", status}, {"grant", grant}, {"delay", delay}}));
  }

  void write_text(const std::string& rel, const std::string& text) const {
    std::ofstream(root_ + "/" + rel, std::ios::binary | std::ios::trunc) << text;
  }

 private:
  std::string root_;
  json assets_ = json::array();
  unsigned next_ = 1;
};

}  // namespace standin_fixture
