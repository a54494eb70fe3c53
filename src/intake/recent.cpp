/*
 * Builds the inbox listing from the Photos library and the watched folders.
 * list_recent_screenshots() scans the folders, asks Photos, then splits the items of both into
 * open and handled ones by the processed table, and finally adds what the classify cache knows of
 * the open ones. The folder scan has to come before the imports are read, so that the listing
 * includes what it brought in. A failing source does not stop the run: its message goes into
 * source_error, and the items of the other are still listed.
 */
#include "intake/recent.hpp"

#include <algorithm>
#include <unordered_map>

#include "classify/cache.hpp"
#include "classify/stream.hpp"
#include "config/config.hpp"
#include "intake/processed.hpp"
#include "intake/thumbs.hpp"
#include "lib/proc.hpp"
#include "photos/photos.hpp"
#include "lib/utext.hpp"
#include "providers/text.hpp"

namespace intake {
using providers::text::first_chars;

namespace {

const char* const kLimited =
    "「照片」只授权了『仅选定照片』,新截屏读不到 —— 系统设置 › 隐私与安全性 › 照片 里把 VeskOS 改成「完全访问」";
const char* const kNoSource = "还没有截图来源 —— 在 设置 ›「数据源」里连接「照片」图库,或添加一个截图文件夹";
// Names where this desktop's own screenshots go instead.
#ifdef __APPLE__
const char* const kNoShotInPhotos =
    "「照片」图库里一张截屏都没有。Mac 上 ⌘⇧3/⌘⇧4 截的图存在桌面、不进「照片」—— 在 设置 ›「数据源」里添加截图文件夹";
#else
const char* const kNoShotInPhotos =
    "「照片」图库里一张截屏都没有。这台电脑上按 PrtSc 截的图存在「图片」文件夹的 Screenshots 里、不进「照片」—— 在 "
    "设置 ›「数据源」里添加截图文件夹";
#endif
const char* const kEmptyFolders = "截图文件夹里还没有图片 —— 截一张图,或在 设置 ›「数据源」里换一个文件夹";
// What the user does about a folder that cannot be read: macOS asks for the
// app's access in its privacy settings; here it is the folder's permissions.
#ifdef __APPLE__
const char* const kUnreadableFix = "检查文件夹还在不在,或到 系统设置 › 隐私与安全性 › 文件与文件夹 里允许 VeskOS 访问";
#else
const char* const kUnreadableFix = "检查文件夹还在不在,以及你的账户有没有读它的权限";
#endif

// An item of the wrong shape gives empty text, so one odd item does not stop the listing.
std::string text_or_empty(const json& item, const char* key) {
  if (!item.is_object()) return "";
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : "";
}

// Non-negative integers keep their low 32 bits; anything else is 0.
uint32_t dimension(const json& item, const char* key) {
  if (!item.is_object()) return 0;
  auto it = item.find(key);
  if (it == item.end()) return 0;
  // The cast drops the high bits: 4294967297 becomes 1.
  if (it->is_number_unsigned()) return static_cast<uint32_t>(it->get<uint64_t>());
  // Parsed non-negative integers are stored as unsigned and taken above; this line serves values
  // stored as signed. -5 and 12.5 both fall through to 0.
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint32_t>(it->get<int64_t>());
  return 0;
}

// Each road fills either the items or the error. Both stay empty when Photos is not enabled or has
// nothing to list.
struct PhotosOutcome {
  std::vector<json> items;
  std::optional<std::string> error;
};

// The older outside-script road: the script prints the items as a JSON array.
PhotosOutcome photos_by_script(const config::AppConfig& c, uint32_t days) {
  PhotosOutcome r;
  proc::Output o = proc::run({config::py_bin(), c.scripts_dir + "/list_screenshots.py", std::to_string(days)});
  if (!o.started) {
    r.error = "「照片」图库读取失败:" + o.start_error;
    return r;
  }
  if (o.exit_code != 0) {
    // This HelperOutput is made only for its status_text(), which puts the wait status into words.
    photos::HelperOutput h;
    h.wait_status = o.wait_status;
    // The script's error output may hold any bytes, so it is made valid UTF-8 before it is cut to
    // 200 characters and goes into the JSON answer.
    r.error = "「照片」图库读取失败(" + h.status_text() + "):" + first_chars(utext::utf8_lossy(o.err), 200);
    return r;
  }
  auto v = jsonx::parse(o.out);
  // Valid JSON that is not an array, such as {}, gets the same message as broken text.
  if (!v || !v->is_array()) {
    r.error = "「照片」图库返回的不是合法 JSON";
    return r;
  }
  for (auto& item : *v) r.items.push_back(std::move(item));
  return r;
}

PhotosOutcome photos_items(const config::AppConfig& c, uint32_t days) {
  const bool enabled =
      std::any_of(c.sources.begin(), c.sources.end(), [](const auto& s) { return s.kind == "photos" && s.enabled; });
  // An outcome without an error, so a source the user has not enabled is not reported as failing.
  if (!enabled) return {};
  if (c.engine == "python") return photos_by_script(c, days);
  PhotosOutcome r;
  auto listed = photos::list_recent(days);
  // Access is asked about only when the list came back empty. Under limited access a list with
  // items is shown without a message.
  if (!listed) r.error = listed.error();
  else if (listed->empty() && photos::auth_status() == "limited") r.error = kLimited;
  else r.items = std::move(*listed);
  return r;
}

std::string joined(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  // The separator goes before each part but the first: "a" and "b" with ";" give "a;b".
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Listed screenshots classified into a cluster without a drawer note, failed
// classifications excepted.
uint64_t count_noise(const std::vector<Screenshot>& items, const json& cache) {
  // Leaves before DrawerLookup reads the taxonomy when the cache has nothing to count.
  if (!cache.is_object() || cache.empty()) return 0;
  const DrawerLookup drawers;
  uint64_t n = 0;
  for (const auto& s : items) {
    auto it = cache.find(s.uuid);
    if (it == cache.end() || !it->is_object()) continue;
    auto cat = it->find("category");
    if (cat == it->end() || !cat->is_string() || cat->get_ref<const std::string&>().empty()) continue;
    auto err = it->find("error");
    // Only a text counts as a failure; an entry whose error is null is still counted.
    if (err != it->end() && err->is_string()) continue;
    // A category the taxonomy does not know has no drawer note either, so it counts as noise too.
    if (!drawers.drawer_rel(cat->get<std::string>())) ++n;
  }
  return n;
}

}  // namespace

json Screenshot::to_json() const {
  return json{{"uuid", uuid},         {"date", date}, {"width", width},       {"height", height},
              {"filename", filename}, {"path", path ? json(*path) : json(nullptr)}, {"ismissing", ismissing}};
}

json ProcessedItemLite::to_json() const {
  return json{{"uuid", uuid}, {"date", date}, {"path", path ? json(*path) : json(nullptr)}};
}

json ScreenshotList::to_json() const {
  json j = json::object();
  j["count"] = count;
  j["total"] = total;
  // Set to an array before the loop, so that an empty list is written as [] and the key is there.
  j["items"] = json::array();
  for (const auto& s : items) j["items"].push_back(s.to_json());
  j["processed_in_range"] = json::array();
  for (const auto& p : processed_in_range) j["processed_in_range"].push_back(p.to_json());
  j["window"] = window;
  if (source_error) j["source_error"] = *source_error;
  if (source_hint) j["source_hint"] = *source_hint;
  j["noise_count"] = noise_count;
  j["classified"] = json::array();
  for (const auto& c : classified) j["classified"].push_back(c.to_json());
  return j;
}

Screenshot screenshot_of_photos_item(const json& item) {
  Screenshot s;
  s.uuid = text_or_empty(item, "uuid");
  s.date = text_or_empty(item, "date");
  s.width = dimension(item, "width");
  s.height = dimension(item, "height");
  s.filename = text_or_empty(item, "original_filename");
  if (item.is_object()) {
    auto p = item.find("path");
    if (p != item.end() && p->is_string()) s.path = p->get<std::string>();
    auto m = item.find("ismissing");
    // Only the value true counts; a missing key or the text "true" gives false.
    s.ismissing = m != item.end() && m->is_boolean() && m->get<bool>();
  }
  return s;
}

std::optional<std::string> first_run_empty_hint(const folder_import::ScanSummary& summary) {
  // Without an enabled folder, Photos is the only source left to explain the empty list.
  if (config::enabled_folder_paths(config::cfg().sources).empty()) {
    auto n = photos::count_screenshots(36500);
    // A failed count gives no hint, and neither does a count above zero: the library then has
    // screenshots, just none in this listing.
    if (n && *n == 0) return std::string(kNoShotInPhotos);
    return std::nullopt;
  }
  if (summary.scanned == 0) return std::string(kEmptyFolders);
  // With 12 old pictures skipped and no import of the last 90 days, the hint says 12. A single
  // import from 40 days ago suppresses it, even when a listing of one day is empty.
  if (summary.skipped_old != 0 && folder_import::imports_within_days(90).empty())
    return "截图文件夹里有 " + std::to_string(summary.skipped_old) +
           " 张图,但都超过 90 天没改动,没有导入 —— VeskOS 只收最近 90 天的图";
  return std::nullopt;
}

ScreenshotList list_recent_screenshots(uint32_t days) {
  ScreenshotList out;
  out.window = std::to_string(days) + " days";
  const folder_import::ScanSummary scan = folder_import::scan_watch_folders();
  const config::AppConfig c = config::cfg();
  PhotosOutcome photos = photos_items(c, days);
  const auto processed = processed_table();

  // Answers whether the item was handled and, if so, also files it under processed_in_range, so it
  // must be called once per item.
  auto handled = [&](const std::string& uuid, const std::string& date) {
    if (processed->find(uuid) == statefile::Table::npos) return false;
    // Only handled items cost a picture search; their path stays absent when none is found.
    out.processed_in_range.push_back({uuid, date, find_thumb(uuid)});
    return true;
  };
  for (const auto& item : photos.items) {
    Screenshot s = screenshot_of_photos_item(item);
    if (!handled(s.uuid, s.date)) out.items.push_back(std::move(s));
  }
  const auto imports = folder_import::imports_within_days(days);
  for (const auto& e : imports) {
    if (handled(e.uuid, e.date)) continue;
    // Width and height stay 0 for an import, and ismissing stays false.
    Screenshot s;
    s.uuid = e.uuid;
    s.date = e.date;
    s.filename = e.filename;
    s.path = e.path;
    out.items.push_back(std::move(s));
  }
  // The total includes handled items, the count does not: 5 photos and 3 imports with 2 handled
  // give total 8 and count 6.
  out.total = photos.items.size() + imports.size();
  out.count = out.items.size();
  // Dates compare as text, newest first, so the order follows time only while both sources write
  // them in one sortable form. On equal dates Photos items stay ahead of imports.
  std::stable_sort(out.items.begin(), out.items.end(),
                   [](const Screenshot& a, const Screenshot& b) { return a.date > b.date; });

  // The first case that fits speaks alone: a Photos error hides unreadable folders, and both hide
  // the message about having no source. The hint is tried only when none of these apply, nothing
  // was ever processed and both sources gave nothing.
  if (photos.error) {
    out.source_error = photos.error;
  } else if (!scan.unreadable.empty()) {
    out.source_error = "截图文件夹读不到(" + joined(scan.unreadable, ";") + ")—— " + kUnreadableFix;
  } else if (config::enabled_sources().empty()) {
    out.source_error = kNoSource;
  } else if (processed->size() == 0 && out.total == 0) {
    out.source_hint = first_run_empty_hint(scan);
  }
  // Loaded once for both the noise count and the replay, so the two speak of the same cache.
  const json cache = classify::load_classify_cache();
  out.noise_count = count_noise(out.items, cache);
  std::vector<classify::ClassifyItemIn> listed;
  // A screenshot without a file goes in with an empty path, keeping its identifier for the cache.
  for (const auto& s : out.items) listed.push_back({s.uuid, s.path.value_or("")});
  // Only the cached answers are taken from the partition; no classification is started here.
  out.classified = classify::partition_items(listed, cache).replay;
  return out;
}

}  // namespace intake
