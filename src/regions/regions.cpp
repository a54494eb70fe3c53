/*
 * Keeps the regions marked on each screenshot in one JSON file, reads the plan file of each, and
 * cuts regions out with sips. The commands check identifiers first; add_region and delete_region
 * then take the lock on the list file, load it, change it in memory and save it whole. Coordinates
 * are stored as fractions of the image from 0 to 1, and become pixels only in pixel_box when crop
 * runs. Failures travel back as error results, and no state is held between calls apart from the
 * files.
 */
#include "regions/regions.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

#include "clock/clock.hpp"
#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "lib/utext.hpp"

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
  // Starts as an explicit array, so a file without regions is written as [] and not as null.
  json list = json::array();
  for (const auto& r : regions) list.push_back(r.to_json());
  return json{{"regions", list}};
}

std::string regions_dir() { return config::cfg().vault_dir + "/.plans/regions"; }

std::string list_path(const std::string& uuid) { return regions_dir() + "/" + fsx::safe_component(uuid) + ".json"; }

std::string plan_path(const std::string& uuid, const std::string& region_id) {
  return regions_dir() + "/" + fsx::safe_component(uuid + "--" + region_id) + ".md";
}

Result<RegionFile> load(const std::string& uuid) {
  const std::string path = list_path(uuid);
  struct stat st;
  // Only a missing file counts as an empty list. Other stat failures go on to the read, which
  // reports them; taking them for empty would let add_region save a fresh list over the existing
  // regions.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return RegionFile{};
  auto text = fsx::read_within(config::cfg().vault_dir, path, fsx::kMaxShownBytes);
  if (!text) return Err("读框选记录失败(" + path + "):" + text.error());
  auto parsed = rec::from_text<RegionFile>(*text);
  if (!parsed) return Err("框选记录损坏(" + path + "):" + parsed.error());
  return *parsed;
}

Status save(const std::string& uuid, const RegionFile& file) {
  const std::string dir = regions_dir();
  if (auto made = fsx::create_dirs_within(config::cfg().vault_dir, dir, 0700); !made)
    return Err("建目录失败(" + dir + "):" + made.error());
  std::string text;
  // Serialising can throw, for instance on text that is not valid UTF-8. It finishes before the
  // write begins, so the stored file is untouched in that case.
  try {
    text = jsonx::pretty(file.to_json());
  } catch (const std::exception& e) {
    return Err(std::string("序列化框选记录:") + e.what());
  }
  const std::string path = list_path(uuid);
  // A unique temporary name beside the file, then a rename: a failed write
  // leaves the previous region file whole.
  auto written = fsx::write_within(config::cfg().vault_dir, path, text, 0600);
  if (!written) return Err("写框选记录失败(" + written.error().path + "):" + written.error().reason);
  return {};
}

Status check_id(const std::string& value, const std::string& what) {
  // all_of is true for an empty range, so emptiness needs its own test.
  const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!plain) return Err(what + " 不合法:" + value);
  return {};
}

Result<Region> find(const std::string& uuid, const std::string& region_id) {
  if (auto ok = check_id(uuid, "uuid"); !ok) return Err(ok.error());
  if (auto ok = check_id(region_id, "框 id"); !ok) return Err(ok.error());
  auto file = load(uuid);
  if (!file) return Err(file.error());
  for (const auto& r : file->regions)
    if (r.id == region_id) return r;
  return Err("没找到框 " + region_id);
}

Result<std::optional<std::string>> read_plan(const std::string& uuid, const std::string& region_id) {
  const std::string path = plan_path(uuid, region_id);
  // The read comes first and stat is asked only after it fails, to tell "no plan yet" (an empty
  // optional) from a plan that exists but cannot be read (an error).
  auto text = fsx::read_within(config::cfg().vault_dir, path, fsx::kMaxShownBytes);
  if (text) return std::optional<std::string>(std::move(*text));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
  return Err("读框选研究失败(" + path + "):" + text.error());
}

namespace {

std::string fixed(double v, int decimals) {
  char buf[64];
  // snprintf stops at the buffer's size, so a huge coordinate quoted in an error message is cut
  // short and does not overrun.
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The standard unsigned parse: decimal digits with an optional leading "+".
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit: v is at most 4294967295 before the next step, and ten times that
    // plus 9 still fits in 64 bits, so the sum cannot wrap however long the input is.
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Saturating conversion of a rounded value to u32 (negative and NaN give 0).
uint32_t to_u32(double v) {
  // Written as a negation because every comparison with NaN is false. The bounds come before the
  // cast, since converting an out-of-range double to an integer is undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

std::string sips_text(const std::string& bytes) { return utext::trim(utext::utf8_lossy(bytes)); }

}  // namespace

std::string tag_frontmatter(const std::string& text, const Region& region) {
  const std::string tag = "region: " + utext::yaml_quoted(region.id) + "\nregion_box: [" + fixed(region.x, 4) + ", " +
                          fixed(region.y, 4) + ", " + fixed(region.w, 4) + ", " + fixed(region.h, 4) + "]\n";
  if (text.rfind("---\n", 0) != 0) return text;
  const std::string_view rest = std::string_view(text).substr(4);
  if (rest.rfind("uuid:", 0) == 0) {
    // A "uuid:" line with no line end falls through to the insertion right after the opening
    // "---".
    size_t nl = rest.find('\n');
    if (nl != std::string_view::npos) {
      std::string out = text;
      // nl is counted from after the 4 bytes of "---\n". With "---\nuuid: a\n" nl is 7, so the tag
      // goes in at 4 + 7 + 1 = 12, the start of the next line.
      out.insert(4 + nl + 1, tag);
      return out;
    }
  }
  std::string out = text;
  out.insert(4, tag);
  return out;
}

Result<std::pair<uint32_t, uint32_t>> pixel_size(const std::string& image) {
  auto r = proc::run({"sips", "-g", "pixelWidth", "-g", "pixelHeight", image});
  if (!r.started) return Err("sips: " + r.start_error);
  if (r.exit_code != 0 || r.timed_out) return Err("sips 读不了图片尺寸:" + sips_text(r.err));
  const std::string out = utext::utf8_lossy(r.out);
  std::optional<uint32_t> width, height;
  size_t at = 0;
  // Reads the output line by line, the last one with or without a line end. A trimmed line
  // "pixelWidth: 1170" fills width with 1170, and other lines are passed over.
  while (at <= out.size()) {
    size_t nl = out.find('\n', at);
    std::string_view line = std::string_view(out).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string t = utext::trim(line);
    auto take = [&](std::string_view key, std::optional<uint32_t>& slot) {
      // The first number that parses wins. One that does not parse leaves the slot empty, which
      // ends in the error below unless a later line fills it.
      if (slot || t.rfind(key, 0) != 0) return;
      slot = parse_u32(utext::trim(std::string_view(t).substr(key.size())));
    };
    take("pixelWidth:", width);
    take("pixelHeight:", height);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  // Zero is refused here because pixel_box needs at least one pixel each way.
  if (width && height && *width > 0 && *height > 0) return std::make_pair(*width, *height);
  return Err("sips 没给出图片尺寸:" + utext::trim(out));
}

std::string crop_dir() { return config::data_dir() + "/tmp-regions"; }

PixelBox pixel_box(const Region& region, uint32_t W, uint32_t H) {
  PixelBox b;
  // W and H must be at least 1, or the clamps below would get an upper bound under their lower
  // one. Signed 64-bit values hold every u32 size without wrapping.
  const int64_t w_max = static_cast<int64_t>(W) - 1, h_max = static_cast<int64_t>(H) - 1;
  // The corner stays on a real pixel: with W = 1000, x = 1.0 rounds to 1000 and is pulled back to
  // 999.
  b.left = std::clamp<int64_t>(std::llround(region.x * W), 0, w_max);
  b.top = std::clamp<int64_t>(std::llround(region.y * H), 0, h_max);
  // Corner and width are rounded separately and can overshoot together. With W = 1001 and x = w =
  // 0.5 both round to 501, so the width is cut to 1001 - 501 = 500. The lower bound keeps at least
  // one pixel.
  b.width = std::clamp<uint32_t>(to_u32(std::round(region.w * W)), 1, static_cast<uint32_t>(W - b.left));
  b.height = std::clamp<uint32_t>(to_u32(std::round(region.h * H)), 1, static_cast<uint32_t>(H - b.top));
  return b;
}

Result<std::string> crop(const std::string& image, const std::string& uuid, const Region& region) {
  auto size = pixel_size(image);
  if (!size) return Err(size.error());
  const PixelBox b = pixel_box(region, size->first, size->second);
  const std::string dir = crop_dir();
  if (auto made = fsx::create_dirs(dir, 0700); !made) return Err("建临时目录失败(" + dir + "):" + made.error());
  const std::string out = dir + "/" + fsx::safe_component(uuid + "--" + region.id) + ".png";
  // The order matters: height goes before width, and the top offset before the left one.
  auto r = proc::run({"sips", "-s", "format", "png", "-c", std::to_string(b.height), std::to_string(b.width),
                      "--cropOffset", std::to_string(b.top), std::to_string(b.left), image, "--out", out});
  if (!r.started) return Err("sips: " + r.start_error);
  if (r.exit_code != 0 || r.timed_out || !fsx::exists(out)) return Err("裁图失败:" + sips_text(r.err));
  // The result is measured again, as a zero exit status alone does not show that the requested box
  // was cut. A file of the wrong size is removed before the error is returned.
  auto got = pixel_size(out);
  if (!got) return Err(got.error());
  if (got->first != b.width || got->second != b.height) {
    ::unlink(out.c_str());
    return Err("裁图尺寸不对:要 " + std::to_string(b.width) + "×" + std::to_string(b.height) + ",实际 " +
               std::to_string(got->first) + "×" + std::to_string(got->second));
  }
  return out;
}

std::string next_id(const RegionFile& file) {
  std::optional<uint32_t> top;
  for (const auto& r : file.regions) {
    // Ids that are not "r" plus a number are ignored. "r1", "r3" and "rx" give "r4": gaps are not
    // filled, but deleting the highest region frees its number for the next one.
    if (r.id.empty() || r.id.front() != 'r') continue;
    auto n = parse_u32(std::string_view(r.id).substr(1));
    if (n && (!top || *n > *top)) top = n;
  }
  // Past the largest u32 the number wraps to 0, as an unsigned add does.
  const uint32_t next = top ? static_cast<uint32_t>(*top + 1u) : 1u;
  return "r" + std::to_string(next);
}

json region_view(const Region& region, const std::optional<std::string>& plan) {
  json v = region.to_json();
  v["plan"] = plan ? json(*plan) : json(nullptr);
  return v;
}

namespace {

Result<json> add_region(const std::string& uuid, double x, double y, double w, double h) {
  if (auto ok = check_id(uuid, "uuid"); !ok) return Err(ok.error());
  // isfinite turns away NaN and infinities before any value is compared or stored.
  auto in01 = [](double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; };
  // The small slack lets through sums that pass 1 by rounding. The stored size is trimmed below,
  // so x = 0.5 with w = 0.50005 is saved with w = 0.5.
  if (!in01(x) || !in01(y) || !in01(w) || !in01(h) || x + w > 1.0001 || y + h > 1.0001)
    return Err("框超出图片范围:x=" + fixed(x, 3) + " y=" + fixed(y, 3) + " w=" + fixed(w, 3) + " h=" + fixed(h, 3));
  if (w < 0.02 || h < 0.02) return Err("框太小了,放大一点再研究");
  // Read, change and rename under the file's lock, so two quick adds on one
  // screenshot cannot lose one of the regions.
  auto guard = fsx::lock_within(config::cfg().vault_dir, list_path(uuid));
  auto file = load(uuid);
  if (!file) return Err(file.error());
  Region r;
  // Must follow the load under the lock: two adds numbering from the same old list would choose
  // the same id.
  r.id = next_id(*file);
  r.x = x;
  r.y = y;
  r.w = std::min(w, 1.0 - x);
  r.h = std::min(h, 1.0 - y);
  r.created_at = vesk::clock::today_local();
  file->regions.push_back(r);
  if (auto saved = save(uuid, *file); !saved) return Err(saved.error());
  return region_view(r, std::nullopt);
}

Result<json> list_regions(const std::string& uuid) {
  if (auto ok = check_id(uuid, "uuid"); !ok) return Err(ok.error());
  auto file = load(uuid);
  if (!file) return Err(file.error());
  json out = json::array();
  for (const auto& r : file->regions) {
    // The region file is outside input too; its ids name files only
    // through plan_path, which keeps them inside the folder.
    auto plan = read_plan(uuid, r.id);
    // One unreadable plan fails the whole listing; a region that merely has no plan is listed with
    // null.
    if (!plan) return Err(plan.error());
    out.push_back(region_view(r, *plan));
  }
  return out;
}

Result<json> delete_region(const std::string& uuid, const std::string& id) {
  if (auto ok = check_id(uuid, "uuid"); !ok) return Err(ok.error());
  if (auto ok = check_id(id, "框 id"); !ok) return Err(ok.error());
  // The same lock as in add_region, held until the function returns, so the load, the plan's
  // removal and the save form one step for both commands.
  auto guard = fsx::lock_within(config::cfg().vault_dir, list_path(uuid));
  auto file = load(uuid);
  if (!file) return Err(file.error());
  const size_t before = file->regions.size();
  std::erase_if(file->regions, [&](const Region& r) { return r.id == id; });
  // An unchanged size means that nothing matched, and the function leaves before touching any
  // file.
  if (file->regions.size() == before) return Err("没找到框 " + id + "(可能已经删过了)");
  const std::string plan = plan_path(uuid, id);
  // The plan goes before the list is saved. If removal fails, the region is still listed and can
  // be deleted again; in the other order a leftover plan could attach itself to a later region,
  // because next_id may hand out the same number again.
  if (auto gone = fsx::remove_within(config::cfg().vault_dir, plan); !gone)
    return Err("删框选研究失败(" + plan + "):" + gone.error());
  if (auto saved = save(uuid, *file); !saved) return Err(saved.error());
  return json(nullptr);
}

}  // namespace

void register_commands(cmd::Table& t) {
  t.task("add_region", [](cmd::Args& a) -> Result<json> {
    // C++ leaves the evaluation order of call arguments open; a statement of its own makes uuid
    // the first one read.
    auto uuid = a.req<std::string>("uuid");
    return add_region(uuid, a.req<double>("x"), a.req<double>("y"), a.req<double>("w"), a.req<double>("h"));
  });
  t.task("list_regions", [](cmd::Args& a) -> Result<json> { return list_regions(a.req<std::string>("uuid")); });
  t.task("delete_region", [](cmd::Args& a) -> Result<json> {
    auto uuid = a.req<std::string>("uuid");
    return delete_region(uuid, a.req<std::string>("id"));
  });
}

}  // namespace regions
