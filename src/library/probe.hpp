#pragma once
// What a candidate vault folder is, asked before the vault switcher offers a
// switch: an existing folder we can write into, one that already holds our
// output, and whether it is an Obsidian vault.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace library {

struct VaultProbe {
  std::string path;
  bool exists = false;
  bool writable = false;
  bool has_veskos_data = false;
  uint64_t attachment_count = 0;
  bool is_obsidian_vault = false;

  json to_json() const;
};

// Every file-system error becomes false or a lower count. Writes and removes
// ".veskos-write-probe" in the folder and changes nothing else.
VaultProbe probe_vault(const std::string& path);

// Folder paths from the page must be absolute: a relative one would be taken
// against the process's working folder. Error: "知识库路径必须是绝对路径:{}".
Status require_absolute(const std::string& path);

// "{dir}/{name}", without a second "/" when `dir` already ends in one.
std::string join(const std::string& dir, const std::string& name);

// The identifier of an attachment entry: its stem when the name's extension,
// lower-cased, is png, jpg, jpeg or heic (both read as UTF-8 with invalid
// bytes replaced); none otherwise.
std::optional<std::string> image_stem(const std::string& name);

}  // namespace library
