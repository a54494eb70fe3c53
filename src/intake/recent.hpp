#pragma once
// The screenshot inbox of the last N days: the Photos library's screenshots
// and the watched folders' imports, minus those the vault writer has
// handled, with how many of the rest sit in a cluster without a drawer note,
// the classifications a run would answer from the cache for them, and, when
// the list is empty, why.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "classify/records.hpp"
#include "folder_import/folder_import.hpp"
#include "lib/json.hpp"

namespace intake {

struct Screenshot {
  std::string uuid;
  std::string date;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string filename;
  std::optional<std::string> path;
  bool ismissing = false;

  json to_json() const;
};

struct ProcessedItemLite {
  std::string uuid;
  std::string date;
  std::optional<std::string> path;

  json to_json() const;
};

struct ScreenshotList {
  uint64_t count = 0;
  uint64_t total = 0;
  std::vector<Screenshot> items;
  std::vector<ProcessedItemLite> processed_in_range;
  std::string window;
  std::optional<std::string> source_error;
  std::optional<std::string> source_hint;
  uint64_t noise_count = 0;
  // What a classification run of the listed screenshots would replay from
  // the cache (a failure it would try again is not among them): the page
  // knows them without a run, after a restart too.
  std::vector<classify::ClassifyItemOut> classified;

  json to_json() const;  // the two optional keys left out when absent
};

// One Photos item as a listed screenshot; keys missing or of the wrong type
// give empty, zero or null fields.
Screenshot screenshot_of_photos_item(const json& item);

// Why a first listing is empty, given the summary of the import it ran.
std::optional<std::string> first_run_empty_hint(const folder_import::ScanSummary& summary);

// Never fails: source problems end up in source_error.
ScreenshotList list_recent_screenshots(uint32_t days);

}  // namespace intake
