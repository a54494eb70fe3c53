#pragma once
// File helpers shared by every state-file owner.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bigmem.hpp"
#include "lib/fault.hpp"
#include "lib/result.hpp"

namespace fsx {

// "No such file or directory (os error 2)"
std::string os_error(int err);
// The same with its kind (NotFound for ENOENT).
fault::Text os_fault(int err);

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

// Removes the temporary files of writes that were killed
// ("<file>.tmp-<pid>-<n>" or "<file>.veskos-tmp-<pid>-<n>" whose process is
// gone) in `dir` and its folders down to `depth` levels, never following
// links nor entering hidden folders. Answers how many went.
//
// A folder without folders in it (as its link count tells; file systems
// that do not count them list every folder) whose modification and change
// times lie before `unchanged_since` is not listed: no entry came or went
// since then. `live`, when given, is set when a temporary file of a writer
// still running was seen: it stays, and a later sweep must look again.
size_t remove_stale_temps(const std::string& dir, int depth, time_t unchanged_since = 0, bool* live = nullptr);

// Removes the temporary files that killed writers left beside `dest`:
// "{name of dest}{infix}{pid}-{n}" whose process no longer runs (the own
// process and live ones are left alone, so a concurrent writer keeps its
// file). Failures are ignored. Answers how many went.
size_t remove_dead_temps(const std::string& dest, std::string_view infix);

// The settings writer's texts: "write {tmp}: {why}" / "rename → {dest}: {why}".
Status write_private(const std::string& dest, std::string_view bytes);

// An append-only log of lines, for a writer that must not lose a step even
// when it is killed: each line goes out in one write and is synced before
// append_line answers. A last line left without its line feed by a killed
// writer is cut off before the next line is added, and readers skip it.
// One writer at a time (the caller holds a lock); readers take none.
Status append_line(const std::string& path, std::string_view line, unsigned mode);
// The whole lines of such a log, line feeds removed; a torn last line is
// left out. A missing file has no lines. Error: os_error text.
Result<std::vector<std::string>> read_lines(const std::string& path);

// Reads a whole regular file of at most `max_bytes`. Error: os_error text,
// "not a regular file" (a FIFO, device or socket) or "file larger than N
// MiB" ("… N bytes" for a limit of no whole mebibytes).
inline constexpr size_t kMaxReadBytes = size_t{1} << 30;
// The most read of a vault file the page is shown (a note, a plan, a
// research document), as an outside answer is held to 32 MiB: past it the
// read fails ("file larger than 32 MiB") instead of filling memory.
inline constexpr size_t kMaxShownBytes = size_t{32} << 20;
Result<std::string> read_file(const std::string& path, size_t max_bytes = kMaxReadBytes);
// The same into a buffer with room for `padding` more bytes after the
// contents (a parser reading ahead in blocks needs it); a large file's
// buffer is mapped on its own, and unmapped when it goes.
// `reuse`: a buffer whose memory is taken when the file fits (a large one
// costs page faults every time it is made anew).
Result<bigmem::Buffer> read_file_padded(const std::string& path, size_t padding, size_t max_bytes = kMaxReadBytes,
                                        bigmem::Buffer* reuse = nullptr);
// The first bytes (at most `n`) of a regular file, read as read_file does.
Result<std::string> read_head(const std::string& path, size_t n);
bool exists(const std::string& path);
bool is_dir(const std::string& path);

// mkdir -p with 0777 before the umask (or `mode`). Error: os_error text.
Status create_dirs(const std::string& path, unsigned mode = 0777);

// The lock of one state file, held for a whole read-change-write: the
// process-wide mutex of the path and an advisory flock on a lock file
// beside it (the state file itself is replaced by rename, so it cannot carry
// the lock), so other threads, the headless tool and a second app never lose
// each other's updates. The lock file ("{dir}/.{name}.lock", hidden) is 0600
// and holds no data.
class PathLock {
 public:
  PathLock() = default;
  PathLock(std::unique_lock<std::mutex> mu, int fd) : mu_(std::move(mu)), fd_(fd) {}
  PathLock(PathLock&& o) noexcept : mu_(std::move(o.mu_)), fd_(o.fd_) { o.fd_ = -1; }
  PathLock& operator=(PathLock&& o) noexcept;
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;
  ~PathLock() { unlock(); }
  void unlock();
  bool owns_lock() const { return mu_.owns_lock(); }

 private:
  std::unique_lock<std::mutex> mu_;
  int fd_ = -1;
};

// "{dir}/.{name}.lock" for "{dir}/{name}".
std::string lock_file_of(const std::string& path);
// Takes the lock of `path` (waiting for other threads and processes). The
// folder of the lock file is created (0700) when missing; where no lock file
// can be made (a read-only folder) only the process-wide mutex is held.
PathLock lock_path(const std::string& path);

// Copies a file that cannot be parsed to "{path}{suffix}" (mode 0600) before
// anything replaces it. Answers the copy's path.
Result<std::string> copy_aside(const std::string& path, const std::string& suffix);

// Files set aside during this run (copy_aside does it; a writer that moves a
// damaged file aside itself calls note_set_aside), oldest first, so the
// health check can tell the user where the data went.
struct SetAside {
  std::string original, copy;
};
void note_set_aside(const std::string& original, const std::string& copy);
std::vector<SetAside> set_aside_this_run();

bool valid_utf8(std::string_view s);

// Maps an identifier from outside (a photo-library id "<UUID>/L0/001", a
// title, a name) to one safe file-name component: "/", "\\", NUL and the
// other control characters (below U+0020, U+007F-U+009F), the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) become "_"
// each, a leading "." becomes "_" (so ".", ".." and hidden names cannot
// result), a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9 in any
// case, with any extension) gets "_" after it ("con.txt" -> "con_.txt"), an
// empty text becomes "_", and a name longer than 200 bytes is cut and ends in
// a digest of the whole so two long names stay apart. Plain identifiers come
// back unchanged.
std::string safe_component(std::string_view id);

// ---- Paths that must stay inside a folder: which to use ----------------------
//   function                   checks                        the folder itself
//   path_inside, join_inside   once, the path as it is now   is not inside
//   resolve_within,            every link on the way         counts as inside
//     stays_within
//   open/read/write/           every link on the way, and    counts as inside
//     create_dirs/remove/      again at the open, through
//     list/lock_within         the checked folder's descriptor
// The vault (and any folder the user shares, where a link may be swapped in
// while the app works) goes through the *_within functions. path_inside and
// join_inside answer "is this a file below that folder" for the app's own
// folders (data, trash, import store, transcripts, video cards) and for a
// yes/no before a path is handed on, where nothing races the check.

// True when `path`, after resolving symbolic links (of the part that exists;
// the rest taken literally and never holding ".."), lies inside `dir` (also
// resolved). `dir` itself does not count as inside.
bool path_inside(const std::string& dir, const std::string& path);

// Joins a relative path from outside data (e.g. a drawer path from a
// settings file) to `dir` and answers it only when the result stays inside
// `dir` by path_inside. Absolute paths and empty ones are refused.
std::optional<std::string> join_inside(const std::string& dir, std::string_view rel);

// ---- Files inside a folder the user shares (the vault) ----------------------
// Everything in such a folder is outside input: a link in it may point
// anywhere. The functions below take the folder (`root`, trusted as it is
// configured, links in its own path included) and a path inside it (relative
// to it, or absolute and starting with it). The path is resolved component by
// component: a link is followed only while its target (judged even when it
// does not exist) stays inside the folder, a linked folder on the way
// included; the last open never follows a link and the opened file's real
// path is checked again, so a link swapped in meanwhile is caught too.
//
// Linux only: open_within, read_within, write_within, create_dirs_within,
// remove_within and list_within hold folders open with O_PATH, which macOS
// lacks (O_SEARCH or O_RDONLY | O_DIRECTORY would do there), and
// find where a descriptor lies through /proc (real_path_of in fsx.cpp has
// the macOS way). resolve_within, stays_within, lock_within, path_inside and
// join_inside use only lstat and readlink and are portable.
//
// The errors of those that answer a value carry their kind: Refused for the
// refusals below, NotFound for a missing entry.

// "拒绝:{path} 经链接指向库外" for a link leading out of the folder, and
// "拒绝:{path} 不在库内" for a path that names something outside it
// ("..", or an absolute path elsewhere).
std::string refused_link_text(const std::string& path);
std::string refused_outside_text(const std::string& path);

// The real path `path` names inside `root` (what does not exist yet taken
// literally). Errors: the two refusals above, or an os_error text (too many
// levels of links).
fault::Result<std::string> resolve_within(const std::string& root, const std::string& path);

// Whether `path` resolves inside `root`: the predicate of directory
// listings, which skip what fails it.
bool stays_within(const std::string& root, const std::string& path);

// open(2) of `path` inside `root` with `flags` (O_NOFOLLOW and O_CLOEXEC
// added), a file created through the checked folder's descriptor. The caller
// closes the descriptor. Errors: a refusal or os_error text.
fault::Result<int> open_within(const std::string& root, const std::string& path, int flags, unsigned mode = 0666);

// read_file inside `root`. Same errors, plus the refusals.
fault::Result<std::string> read_within(const std::string& root, const std::string& path,
                                       size_t max_bytes = kMaxReadBytes);

// write_atomic inside `root`: the temporary file
// ("{name}{temp_infix}{pid}-{n}") and the rename go through the checked
// folder's descriptor, so the bytes land inside `root` or nowhere. A refusal
// is a WriteError of stage Write naming `path`.
tl::expected<void, WriteError> write_within(const std::string& root, const std::string& path, std::string_view bytes,
                                            unsigned mode, std::string_view temp_infix = ".tmp-");

// create_dirs inside `root` (which itself is created when missing): every
// folder is made through its checked parent's descriptor, none through a link
// leading out. Errors: a refusal or os_error text.
Status create_dirs_within(const std::string& root, const std::string& path, unsigned mode = 0777);

// Removes the entry `path` names inside `root` (a link there is removed
// itself, never what it points to), through its checked folder's
// descriptor. A missing entry is no failure. Errors: a refusal or os_error
// text.
Status remove_within(const std::string& root, const std::string& path);

// One entry of a folder listed inside `root`; a link that stays inside is
// described by its target.
struct Entry {
  std::string name;  // the bare file name
  std::string path;  // "{dir}/{name}", as the folder was named
  bool is_dir = false;
  bool is_file = false;  // a regular file
};
// The entries of `dir` inside `root`, in the system's order; links leading
// out of `root` are left out. Errors: a refusal or os_error text (ENOENT for a
// missing folder).
fault::Result<std::vector<Entry>> list_within(const std::string& root, const std::string& dir);

// lock_path for a file inside `root`, taken on its resolved path; a path
// that is refused gets only the process-wide mutex (no lock file is made
// outside), and the write that follows is refused anyway.
PathLock lock_within(const std::string& root, const std::string& path);

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
};

}  // namespace fsx
