#pragma once
// The data export: everything the application keeps in its private data
// directory, copied into one dated folder the user can keep or hand on,
// with every secret setting replaced by a marker.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace dataexport {

struct ExportResult {
  std::string path;
  std::vector<std::string> files;
  uint64_t bytes = 0;

  json to_json() const;
};

// What a set secret becomes in the exported settings.
inline constexpr const char* kRemovedSecret = "(已配置,导出时移除)";

// Replaces every non-empty secret member of a settings object (top level and
// the two provider records) by kRemovedSecret; empty ones stay empty so the
// export still shows which secrets were never set.
void remove_secrets(json& settings);

// Exports into "{dest}/VeskOS-导出-{UTC date}", dest defaulting to the
// Desktop. Errors: "建目录失败:{}", or the system's message alone when the
// settings or the readme cannot be written.
Result<ExportResult> export_all(const std::optional<std::string>& dest_dir);

}  // namespace dataexport
