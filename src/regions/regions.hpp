#pragma once
// The regions the user marks on a screenshot and the research plan of each:
// one region file per screenshot and one plan file per region, both in the
// vault's ".plans/regions" folder; cutting a region out of its screenshot
// with `sips`; and the region commands.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "lib/record.hpp"
#include "lib/result.hpp"

namespace cmd {
class Table;
}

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
// "{uuid}.json" in the region folder; the identifier made one safe file-name
// component (fsx::safe_component), so a photo-library id "<UUID>/L0/001"
// names "<UUID>_L0_001.json" and nothing leaves the folder.
std::string list_path(const std::string& uuid);
// "{uuid}--{region id}.md" in the region folder, the stem made one safe
// file-name component; the disk is not looked at.
std::string plan_path(const std::string& uuid, const std::string& region_id);

// The screenshot's regions in file order; a missing file has none.
// Errors: "读框选记录失败({path}):{why}", "框选记录损坏({path}):{why}".
Result<RegionFile> load(const std::string& uuid);

// Writes the region file through a temporary file and a rename.
// Errors: "建目录失败({dir}):{why}", "序列化框选记录:{why}", "写框选记录失败({path}):{why}".
Status save(const std::string& uuid, const RegionFile& file);

// "{what} 不合法:{value}" unless the value is ASCII letters, digits, "-"
// and "_" (at least one): the identifiers of the photo library and of
// folder imports. File names still go through fsx::safe_component.
Status check_id(const std::string& value, const std::string& what);

// The region `region_id` of the screenshot, both identifiers checked first.
// Error: "没找到框 {id}" besides those of check_id and load.
Result<Region> find(const std::string& uuid, const std::string& region_id);

// The region's plan text; none when there is no plan file.
// Error: "读框选研究失败({path}):{why}".
Result<std::optional<std::string>> read_plan(const std::string& uuid, const std::string& region_id);

// Puts the "region:" and "region_box:" lines into the text's front matter:
// after the "uuid:" line when the front matter opens with one, else right
// after the opening "---". A text without front matter comes back unchanged.
std::string tag_frontmatter(const std::string& text, const Region& region);

// The image's (width, height) in pixels, asked of `sips`.
Result<std::pair<uint32_t, uint32_t>> pixel_size(const std::string& image);

// The crop folder: "tmp-regions" in the data directory.
std::string crop_dir();

// Cuts the region out of the image into "{uuid}--{region id}.png" in the
// crop folder and answers that path; the caller deletes it when done.
Result<std::string> crop(const std::string& image, const std::string& uuid, const Region& region);

// The pixel box (left, top, width, height) that `crop` cuts for an image of
// W x H pixels; exposed for tests.
struct PixelBox {
  int64_t left = 0, top = 0;
  uint32_t width = 1, height = 1;
};
PixelBox pixel_box(const Region& region, uint32_t W, uint32_t H);

// The next free region id: "r" and one more than the largest "r{number}" id.
std::string next_id(const RegionFile& file);

// A region with its plan text (null when it has none): the answer record of
// add_region and list_regions.
json region_view(const Region& region, const std::optional<std::string>& plan);

// add_region, list_regions, delete_region.
void register_commands(cmd::Table& t);

}  // namespace regions
