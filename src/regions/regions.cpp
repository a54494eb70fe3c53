#include "regions/regions.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "config/config.hpp"
#include "lib/fsx.hpp"

namespace regions {

Region Region::read_record(rec::In& in) {
  using R = Region;
  static const std::vector<rec::Field<R>> fields = {
      rec::field_required("id", &R::id),         rec::field_required("x", &R::x),
      rec::field_required("y", &R::y),           rec::field_required("w", &R::w),
      rec::field_required("h", &R::h),           rec::field_required("created_at", &R::created_at),
  };
  return rec::read_struct(in, "Region", fields);
}

json Region::to_json() const {
  return json{{"id", id}, {"x", x}, {"y", y}, {"w", w}, {"h", h}, {"created_at", created_at}};
}

RegionFile RegionFile::read_record(rec::In& in) {
  static const std::vector<rec::Field<RegionFile>> fields = {
      rec::field_required("regions", &RegionFile::regions),
  };
  return rec::read_struct(in, "RegionFile", fields);
}

json RegionFile::to_json() const {
  json list = json::array();
  for (const auto& r : regions) list.push_back(r.to_json());
  return json{{"regions", list}};
}

std::string regions_dir() { return config::cfg().vault_dir + "/.plans/regions"; }

std::string list_path(const std::string& uuid) { return regions_dir() + "/" + uuid + ".json"; }

std::string plan_path(const std::string& uuid, const std::string& region_id) {
  return regions_dir() + "/" + uuid + "--" + region_id + ".md";
}

Result<RegionFile> load(const std::string& uuid) {
  const std::string path = list_path(uuid);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return RegionFile{};
  auto text = fsx::read_file(path);
  if (!text) return Err("读框选记录失败(" + path + "):" + text.error());
  auto parsed = rec::from_text<RegionFile>(*text);
  if (!parsed) return Err("框选记录损坏(" + path + "):" + parsed.error());
  return *parsed;
}

bool safe_id(const std::string& value) {
  if (value.empty()) return false;
  for (unsigned char c : value) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace regions
