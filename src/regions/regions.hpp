#pragma once
// The regions the user marks on a screenshot and the research plan of each:
// one region file per screenshot and one plan file per region, both in the
// vault's ".plans/regions" folder. This is the reading side the vault writer
// needs to link region plans into a drawer note.
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"

namespace regions {

struct Region {
  std::string id;  // "r1", "r2", ...
  double x = 0, y = 0, w = 0, h = 0;
  std::string created_at;

  static Region read_record(rec::In& in);
  json to_json() const;
};

struct RegionFile {
  std::vector<Region> regions;

  static RegionFile read_record(rec::In& in);
  json to_json() const;
};

// "{vault_dir}/.plans" joined with "regions".
std::string regions_dir();
// "{uuid}.json" in the region folder.
std::string list_path(const std::string& uuid);
// "{uuid}--{region id}.md" in the region folder; the disk is not looked at.
std::string plan_path(const std::string& uuid, const std::string& region_id);

// The screenshot's regions in file order; a missing file has none.
// Errors: "读框选记录失败({path}):{why}", "框选记录损坏({path}):{why}".
Result<RegionFile> load(const std::string& uuid);

// True for a non-empty value of ASCII letters, digits, "-" and "_" only:
// such a value can name a file without leaving its folder.
bool safe_id(const std::string& value);

}  // namespace regions
