#pragma once
// File helpers shared by every state-file owner.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace fsx {

// "No such file or directory (os error 2)"
std::string os_error(int err);

enum class WriteStage { Write, Rename };
struct WriteError {
  WriteStage stage;
  std::string path;     // the temporary file (Write) or the destination (Rename)
  std::string reason;   // os_error text
};

// Writes `bytes` to a temporary file beside `dest` (a name no other writer
// uses, created with `mode` from the start and never following a symlink),
// flushes it and renames it over `dest`. `dest` is never partly written; a
// failed rename removes the temporary file.
tl::expected<void, WriteError> write_atomic(const std::string& dest, std::string_view bytes, unsigned mode);

// The settings writer's texts: "write {tmp}: {why}" / "rename → {dest}: {why}".
Status write_private(const std::string& dest, std::string_view bytes);

// Reads a whole file. Error: os_error text.
Result<std::string> read_file(const std::string& path);
bool exists(const std::string& path);
bool is_dir(const std::string& path);

// mkdir -p with 0777 before the umask (or `mode`). Error: os_error text.
Status create_dirs(const std::string& path, unsigned mode = 0777);

// One process-wide lock per path, for read-modify-write of a state file.
std::unique_lock<std::mutex> lock_path(const std::string& path);

// Copies a file that cannot be parsed to "{path}{suffix}" (mode 0600) before
// anything replaces it. Answers the copy's path.
Result<std::string> copy_aside(const std::string& path, const std::string& suffix);

bool valid_utf8(std::string_view s);

}  // namespace fsx
