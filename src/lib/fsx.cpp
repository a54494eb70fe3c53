#include "lib/fsx.hpp"

#include <dirent.h>
#include <limits.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "lib/digest.hpp"

namespace fsx {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

fault::Text os_fault(int err) { return fault::Text(err == ENOENT ? fault::Kind::NotFound : fault::Kind::Other, os_error(err)); }

static fault::Text too_large(size_t max_bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (max_bytes >= kMiB && max_bytes % kMiB == 0)
    return fault::Text(fault::Kind::TooLarge, "file larger than " + std::to_string(max_bytes / kMiB) + " MiB");
  return fault::Text(fault::Kind::TooLarge, "file larger than " + std::to_string(max_bytes) + " bytes");
}

static std::string temp_name(const std::string& dest, std::string_view infix = ".tmp-") {
  static std::atomic<unsigned long> counter{0};
  return dest + std::string(infix) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

namespace {

// The temporary file `tmp` and the rename onto `name`, both relative to
// `dirfd` (AT_FDCWD for plain paths); `shown_tmp` and `shown_dest` name them
// in errors.
tl::expected<void, WriteError> write_atomic_at(int dirfd, const std::string& tmp, const std::string& name,
                                               const std::string& shown_tmp, const std::string& shown_dest,
                                               std::string_view bytes, unsigned mode) {
  int fd = ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return tl::unexpected(WriteError{WriteStage::Write, shown_tmp, os_error(errno)});
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlinkat(dirfd, tmp.c_str(), 0);
      return tl::unexpected(WriteError{WriteStage::Write, shown_tmp, os_error(e)});
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return tl::unexpected(WriteError{WriteStage::Write, shown_tmp, os_error(e)});
  }
  if (::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) {
    int e = errno;
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return tl::unexpected(WriteError{WriteStage::Rename, shown_dest, os_error(e)});
  }
  return {};
}

}  // namespace

tl::expected<void, WriteError> write_atomic(const std::string& dest, std::string_view bytes, unsigned mode) {
  const std::string tmp = temp_name(dest);
  return write_atomic_at(AT_FDCWD, tmp, dest, tmp, dest, bytes, mode);
}

// Whose `rest` ("{pid}-{n}", digits) names: no writer (not our form), a
// writer still running (or this process, or one unknown), or one gone.
enum class Writer { None, Running, Gone };
static Writer writer_of(std::string_view rest) {
  const auto dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size() || dash > 9) return Writer::None;
  if (rest.find_first_not_of("0123456789-") != std::string_view::npos) return Writer::None;
  if (rest.find('-', dash + 1) != std::string_view::npos) return Writer::None;
  const pid_t pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
  if (pid <= 0) return Writer::None;
  if (pid == ::getpid()) return Writer::Running;
  return ::kill(pid, 0) != 0 && errno == ESRCH ? Writer::Gone : Writer::Running;
}

// True when `rest` is "{pid}-{n}" (digits) of a writer that no longer runs
// (never this process; a live or unknown one keeps its file).
static bool dead_writer(std::string_view rest) { return writer_of(rest) == Writer::Gone; }

// The writer of "{file}.tmp-{pid}-{n}" (write_atomic) or
// "{file}.veskos-tmp-{pid}-{n}" (the vault's notes and copies).
static Writer temp_writer(std::string_view name) {
  Writer found = Writer::None;
  for (std::string_view infix : {std::string_view(".tmp-"), std::string_view(".veskos-tmp-")}) {
    const auto at = name.rfind(infix);
    if (at == std::string_view::npos) continue;
    const Writer w = writer_of(name.substr(at + infix.size()));
    if (w == Writer::Gone) return w;
    if (w == Writer::Running) found = w;
  }
  return found;
}

static bool before(const timespec& t, time_t since) { return t.tv_sec < since; }

size_t remove_stale_temps(const std::string& dir, int depth, time_t unchanged_since, bool* live) {
  size_t removed = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  struct stat self;
  if (unchanged_since > 0 && ::fstat(::dirfd(d), &self) == 0 && self.st_nlink == 2 &&
      before(self.st_mtim, unchanged_since) && before(self.st_ctim, unchanged_since)) {
    ::closedir(d);
    return 0;
  }
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // The entry's type from the listing where the file system gives it: a
    // folder of 100,000 attachments is swept without a stat per file.
    unsigned char type = e->d_type;
    const Writer writer = temp_writer(name);
    const bool temp = writer == Writer::Gone;
    if (type == DT_UNKNOWN || (writer != Writer::None && type == DT_REG)) {
      struct stat st;
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      // Hidden folders (a vault's .git or .obsidian) hold no writes of ours.
      if (depth > 0 && name[0] != '.')
        removed += remove_stale_temps(dir + "/" + std::string(name), depth - 1, unchanged_since, live);
      continue;
    }
    if (type == DT_REG && writer == Writer::Running && live) *live = true;
    if (type == DT_REG && temp && ::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

size_t remove_dead_temps(const std::string& dest, std::string_view infix) {
  const auto slash = dest.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dest.substr(0, slash);
  const std::string prefix = dest.substr(slash == std::string::npos ? 0 : slash + 1) + std::string(infix);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  size_t removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    if (dead_writer(name.substr(prefix.size())) && ::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

Status write_private(const std::string& dest, std::string_view bytes) {
  auto r = write_atomic(dest, bytes, 0600);
  if (r) return {};
  const auto& e = r.error();
  if (e.stage == WriteStage::Write) return Err("write " + e.path + ": " + e.reason);
  return Err("rename → " + e.path + ": " + e.reason);
}

namespace {

// Checks that the file open on `fd` is a regular one (a FIFO or device in a
// file's place must not hang the reader); when it is not, closes it and
// answers why. Answers its size.
fault::Result<off_t> regular_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fault::Fail(os_fault(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fault::Fail(S_ISDIR(st.st_mode) ? os_fault(EISDIR) : fault::Text(fault::Kind::Other, "not a regular file"));
  }
  return st.st_size;
}

// Reads up to `max` bytes into `out`; answers the error of a failed read or
// an empty text. With `whole`, more than `max` bytes is an error.
fault::Text read_into(int fd, std::string& out, size_t max, bool whole) {
  char buf[65536];
  for (;;) {
    const size_t want = whole ? sizeof buf : std::min(sizeof buf, max - out.size());
    if (want == 0) return {};
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fault(errno);
    }
    if (n == 0) return {};
    if (out.size() + static_cast<size_t>(n) > max) return too_large(max);
    out.append(buf, static_cast<size_t>(n));
  }
}

// Reads the whole regular file open on `fd` and closes it.
fault::Result<std::string> read_fd(int fd, size_t max_bytes) {
  auto size = regular_size(fd);
  if (!size) return fault::Fail(size.error());
  if (static_cast<unsigned long long>(*size) > max_bytes) {
    ::close(fd);
    return fault::Fail(too_large(max_bytes));
  }
  std::string out;
  out.reserve(static_cast<size_t>(*size));
  fault::Text failed = read_into(fd, out, max_bytes, true);
  ::close(fd);
  if (!failed.empty()) return fault::Fail(std::move(failed));
  return out;
}

}  // namespace

Result<std::string> read_file(const std::string& path, size_t max_bytes) {
  // Non-blocking open: a FIFO or device in a file's place must not hang the
  // reader; only regular files are read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(os_error(errno));
  return read_fd(fd, max_bytes);
}

Result<bigmem::Buffer> read_file_padded(const std::string& path, size_t padding, size_t max_bytes,
                                        bigmem::Buffer* reuse) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(os_error(errno));
  auto file_size = regular_size(fd);
  if (!file_size) return Err(file_size.error());
  if (static_cast<unsigned long long>(*file_size) > max_bytes) {
    ::close(fd);
    return Err(too_large(max_bytes));
  }
  // Read straight into the buffer; a file that grew meanwhile moves to a
  // larger one.
  const size_t need = static_cast<size_t>(*file_size) + 1 + padding;
  // A buffer made to be reused gets room to grow: a state file grows a
  // little with every change, and a buffer made anew for each byte more
  // costs its page faults again. Room not written to is never touched.
  bigmem::Buffer out = reuse && reuse->capacity() >= need ? std::move(*reuse)
                                                          : bigmem::Buffer(reuse ? need + need / 8 : need);
  out.resize(0);
  for (;;) {
    if (out.capacity() - out.size() <= padding) {
      bigmem::Buffer more(out.capacity() * 2);
      more.append(out.view());
      out = std::move(more);
    }
    ssize_t n = ::read(fd, out.data() + out.size(), out.capacity() - out.size() - padding);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Err(os_error(e));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      return Err(too_large(max_bytes));
    }
    out.resize(out.size() + static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_head(const std::string& path, size_t n) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(os_error(errno));
  if (auto size = regular_size(fd); !size) return Err(size.error());
  std::string out;
  const fault::Text failed = read_into(fd, out, n, false);
  ::close(fd);
  if (!failed.empty()) return Err(failed);
  return out;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status create_dirs(const std::string& path, unsigned mode) {
  if (path.empty()) return {};
  if (is_dir(path)) return {};
  std::string cur;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    pos = next + 1;
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), mode) != 0) {
      int e = errno;
      if (e == EEXIST && is_dir(cur)) continue;
      return Err(os_error(e));
    }
  }
  return {};
}

PathLock& PathLock::operator=(PathLock&& o) noexcept {
  if (this != &o) {
    unlock();
    mu_ = std::move(o.mu_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void PathLock::unlock() {
  // The file lock goes first: the next thread of this process takes the
  // mutex and then the file lock, which must be free by then.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (mu_.owns_lock()) mu_.unlock();
}

std::string lock_file_of(const std::string& path) {
  // Hidden, so lock files beside notes in the vault stay out of the user's
  // file lists.
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "." + path + ".lock";
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".lock";
}

static std::string parent_dir(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

static std::unique_lock<std::mutex> path_mutex(const std::string& path) {
  static std::mutex registry_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::mutex* m;
  {
    std::lock_guard<std::mutex> g(registry_mu);
    auto& slot = registry[path];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  return std::unique_lock<std::mutex>(*m);
}

static PathLock lock_path_mutex_only(const std::string& path) { return PathLock(path_mutex(path), -1); }

PathLock lock_path(const std::string& path) {
  std::unique_lock<std::mutex> mu = path_mutex(path);
  const std::string file = lock_file_of(path);
  auto open_lock = [&] { return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); };
  int fd = open_lock();
  if (fd < 0 && errno == ENOENT && create_dirs(parent_dir(path), 0700)) fd = open_lock();
  if (fd < 0) return PathLock(std::move(mu), -1);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd);
    return PathLock(std::move(mu), -1);
  }
  return PathLock(std::move(mu), fd);
}

Result<std::string> copy_aside(const std::string& path, const std::string& suffix) {
  auto bytes = read_file(path);
  if (!bytes) return Err(bytes.error());
  const std::string dest = path + suffix;
  auto r = write_atomic(dest, *bytes, 0600);
  if (!r) return Err(r.error().reason);
  note_set_aside(path, dest);
  return dest;
}

namespace {
std::mutex g_aside_mu;
std::vector<SetAside> g_aside;
}  // namespace

void note_set_aside(const std::string& original, const std::string& copy) {
  std::lock_guard<std::mutex> g(g_aside_mu);
  g_aside.push_back({original, copy});
}

std::vector<SetAside> set_aside_this_run() {
  std::lock_guard<std::mutex> g(g_aside_mu);
  return g_aside;
}

Status append_line(const std::string& path, std::string_view line, unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Err(os_error(errno));
  auto fail = [&](int e) -> Status {
    ::close(fd);
    return Err(os_error(e));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  off_t end = st.st_size;
  char last = '\n';
  if (end > 0 && ::pread(fd, &last, 1, end - 1) != 1) return fail(errno);
  if (last != '\n') {
    // Back to the end of the last whole line, read in small steps from the end.
    char buf[4096];
    off_t keep = 0;
    for (off_t at = end; at > 0 && keep == 0;) {
      const off_t from = at > static_cast<off_t>(sizeof buf) ? at - static_cast<off_t>(sizeof buf) : 0;
      const ssize_t n = ::pread(fd, buf, static_cast<size_t>(at - from), from);
      if (n != at - from) return fail(n < 0 ? errno : EIO);
      for (ssize_t i = n; i > 0; --i) {
        if (buf[i - 1] == '\n') {
          keep = from + i;
          break;
        }
      }
      at = from;
    }
    if (::ftruncate(fd, keep) != 0) return fail(errno);
  }
  std::string whole(line);
  whole += '\n';
  size_t off = 0;
  while (off < whole.size()) {
    const ssize_t n = ::write(fd, whole.data() + off, whole.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    off += static_cast<size_t>(n);
  }
  if (::fdatasync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) return Err(os_error(errno));
  return {};
}

Result<std::vector<std::string>> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  auto text = read_file(path);
  if (!text) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return lines;
    return Err(text.error());
  }
  size_t start = 0;
  for (size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.emplace_back(*text, start, nl - start);
  }
  return lines;
}

// Checked many bytes at a time: every state file is checked before it is
// parsed, and the check must not cost more than the parse.
bool valid_utf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

namespace {
// Where a name that Windows takes for a device ends (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, in any case, whatever follows after a full stop,
// spaces before it ignored): such a file cannot be made there.
std::optional<size_t> windows_device_end(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool numbered = upper.size() == 4 && upper[3] >= '1' && upper[3] <= '9' &&
                        (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0);
  if (numbered || upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return base.size();
  return std::nullopt;
}
}  // namespace

std::string safe_component(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (size_t i = 0; i < id.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') {
      out += '_';
      continue;
    }
    // The C1 controls U+0080-U+009F (C2 80-9F) and the Arabic letter mark
    // U+061C (D8 9C): controls like the ones above, NEL and CSI among them.
    if ((c == 0xC2 || c == 0xD8) && i + 1 < id.size()) {
      const unsigned char b1 = static_cast<unsigned char>(id[i + 1]);
      if ((c == 0xC2 && b1 >= 0x80 && b1 <= 0x9F) || (c == 0xD8 && b1 == 0x9C)) {
        out += '_';
        ++i;
        continue;
      }
    }
    // U+200E, U+200F (E2 80 8E/8F), U+202A-U+202E (E2 80 AA-AE) and
    // U+2066-U+2069 (E2 81 A6-A9): they reorder how a name reads.
    if (c == 0xE2 && i + 2 < id.size()) {
      const unsigned char b1 = static_cast<unsigned char>(id[i + 1]), b2 = static_cast<unsigned char>(id[i + 2]);
      if ((b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) ||
          (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
        out += '_';
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  if (out.empty()) return "_";
  if (out[0] == '.') out[0] = '_';
  if (auto end = windows_device_end(out)) out.insert(*end, "_");
  constexpr size_t kMax = 200;
  if (out.size() > kMax) {
    size_t cut = 180;
    // Never end inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + "-" + digest::sha256_hex(id).substr(0, 16);
  }
  return out;
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel counts them

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > pos) out.emplace_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return out;
}

std::string parent_of(const std::string& real) {
  const auto slash = real.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : real.substr(0, slash);
}

std::string child_of(const std::string& real, const std::string& name) {
  return real == "/" ? "/" + name : real + "/" + name;
}

// One step of resolving: `real` (a path without links, or below a part that
// does not exist) extended by the component `name`, a link there followed to
// its target whether that exists or not. `links` counts the links followed;
// false past kMaxLinks.
bool step(std::string& real, const std::string& name, int& links) {
  if (name == ".") return true;
  if (name == "..") {
    real = parent_of(real);
    return true;
  }
  const std::string next = child_of(real, name);
  struct stat st;
  if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    real = next;
    return true;
  }
  if (++links > kMaxLinks) return false;
  std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
  const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<size_t>(n) >= target.size()) {
    real = next;  // unreadable: taken as it is named
    return true;
  }
  target.resize(static_cast<size_t>(n));
  if (!target.empty() && target[0] == '/') real = "/";
  for (const auto& part : split_path(target))
    if (!step(real, part, links)) return false;
  return true;
}

// The real path of an absolute path (what does not exist taken literally).
std::optional<std::string> expand(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string real = "/";
  int links = 0;
  for (const auto& part : split_path(path))
    if (!step(real, part, links)) return std::nullopt;
  return real;
}

bool inside_or_at(const std::string& dir, const std::string& path) {
  if (path == dir) return true;
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

std::string without_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Where an open descriptor really is: fcntl(F_GETPATH) on macOS, the link
// /proc/self/fd/{fd} elsewhere. The macOS branch is ready for a port of the
// O_PATH opens below, which are Linux only (see fsx.hpp); this file does not
// build on macOS before them.
std::optional<std::string> real_path_of(int fd) {
#ifdef __APPLE__
  char path[PATH_MAX];
  if (::fcntl(fd, F_GETPATH, path) != 0) return std::nullopt;
  return std::string(path);
#endif
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  char buf[4096];
  const ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

struct Resolved {
  std::string root;  // the root's real path
  std::string real;  // what the path names, inside root (or root itself)
};

fault::Text refused_link(const std::string& path) { return fault::Text(fault::Kind::Refused, refused_link_text(path)); }
fault::Text refused_outside(const std::string& path) {
  return fault::Text(fault::Kind::Refused, refused_outside_text(path));
}

// `path` resolved inside `root_in`; a refusal names `shown` (the path
// itself unless given).
fault::Result<Resolved> resolve(const std::string& root_in, const std::string& path,
                                const std::string* shown = nullptr) {
  const std::string& named_in_errors = shown ? *shown : path;
  if (path.find('\0') != std::string::npos || root_in.empty()) return fault::Fail(refused_outside(named_in_errors));
  const std::string root = without_trailing_slashes(root_in);
  std::optional<std::string> root_real = root[0] == '/' ? expand(root) : std::nullopt;
  if (!root_real) {
    // A relative setting: taken from the working folder.
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return fault::Fail(os_fault(errno));
    root_real = expand(std::string(cwd) + "/" + root);
    std::free(cwd);
    if (!root_real) return fault::Fail(os_fault(ELOOP));
  }
  const std::string named = without_trailing_slashes(path);
  std::string_view rel = named;
  if (!rel.empty() && rel[0] == '/') {
    const std::string& base = inside_or_at(root, named) ? root : *root_real;
    if (!inside_or_at(base, named)) return fault::Fail(refused_outside(named_in_errors));
    rel.remove_prefix(std::min(rel.size(), base == "/" ? size_t{0} : base.size()));
  }
  std::string real = *root_real;
  int links = 0;
  for (const auto& part : split_path(rel)) {
    const int before = links;
    if (!step(real, part, links)) return fault::Fail(os_fault(ELOOP));
    if (!inside_or_at(*root_real, real))
      return fault::Fail(links > before ? refused_link(named_in_errors) : refused_outside(named_in_errors));
  }
  return Resolved{*root_real, real};
}

// The folder holding `r.real`, opened (O_PATH, Linux only) and checked to
// lie inside the root; -1 with the error in `why` otherwise.
int open_parent(const Resolved& r, const std::string& shown, fault::Text& why) {
  const int dfd = ::open(parent_of(r.real).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    why = os_fault(errno);
    return -1;
  }
  const auto at = real_path_of(dfd);
  if (!at || !inside_or_at(r.root, *at)) {
    ::close(dfd);
    why = refused_link(shown);
    return -1;
  }
  return dfd;
}

std::string name_of(const std::string& real) { return real.substr(real.find_last_of('/') + 1); }

}  // namespace

std::string refused_link_text(const std::string& path) { return "拒绝:" + path + " 经链接指向库外"; }
std::string refused_outside_text(const std::string& path) { return "拒绝:" + path + " 不在库内"; }

fault::Result<std::string> resolve_within(const std::string& root, const std::string& path) {
  auto r = resolve(root, path);
  if (!r) return fault::Fail(r.error());
  return std::move(r->real);
}

bool stays_within(const std::string& root, const std::string& path) { return resolve(root, path).has_value(); }

fault::Result<int> open_within(const std::string& root, const std::string& path, int flags, unsigned mode) {
  auto r = resolve(root, path);
  if (!r) return fault::Fail(r.error());
  flags |= O_NOFOLLOW | O_CLOEXEC;
  int fd;
  if (r->real == r->root) {
    fd = ::open(r->real.c_str(), flags, mode);
  } else {
    fault::Text why;
    const int dfd = open_parent(*r, path, why);
    if (dfd < 0) return fault::Fail(std::move(why));
    fd = ::openat(dfd, name_of(r->real).c_str(), flags, mode);
    const int e = errno;
    ::close(dfd);
    // ELOOP: a link put in the file's place since it was resolved.
    if (fd < 0) return fault::Fail(e == ELOOP ? refused_link(path) : os_fault(e));
  }
  if (fd < 0) return fault::Fail(os_fault(errno));
  const auto at = real_path_of(fd);
  if (!at || !inside_or_at(r->root, *at)) {
    ::close(fd);
    return fault::Fail(refused_link(path));
  }
  return fd;
}

fault::Result<std::string> read_within(const std::string& root, const std::string& path, size_t max_bytes) {
  auto fd = open_within(root, path, O_RDONLY | O_NONBLOCK);
  if (!fd) return fault::Fail(fd.error());
  return read_fd(*fd, max_bytes);
}

tl::expected<void, WriteError> write_within(const std::string& root, const std::string& path, std::string_view bytes,
                                            unsigned mode, std::string_view temp_infix) {
  auto r = resolve(root, path);
  if (!r) return tl::unexpected(WriteError{WriteStage::Write, path, r.error()});
  if (r->real == r->root) return tl::unexpected(WriteError{WriteStage::Write, path, os_error(EISDIR)});
  fault::Text why;
  const int dfd = open_parent(*r, path, why);
  if (dfd < 0) return tl::unexpected(WriteError{WriteStage::Write, path, why});
  const std::string name = name_of(r->real);
  const std::string tmp = temp_name(name, temp_infix);
  auto done = write_atomic_at(dfd, tmp, name, parent_of(r->real) + "/" + tmp, r->real, bytes, mode);
  ::close(dfd);
  return done;
}

Status create_dirs_within(const std::string& root, const std::string& path, unsigned mode) {
  if (auto made = create_dirs(root); !made) return made;
  auto r = resolve(root, path);
  if (!r) return Err(r.error());
  int fd = ::open(r->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(os_error(errno));
  for (const auto& part : split_path(std::string_view(r->real).substr(r->root.size()))) {
    if (::mkdirat(fd, part.c_str(), mode) != 0 && errno != EEXIST) {
      const int e = errno;
      ::close(fd);
      return Err(os_error(e));
    }
    // O_NOFOLLOW: a link put in a folder's place is not entered.
    const int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int e = errno;
    ::close(fd);
    if (next < 0) return Err(e == ENOTDIR || e == ELOOP ? refused_link_text(path) : os_error(e));
    fd = next;
  }
  ::close(fd);
  return {};
}

Status remove_within(const std::string& root, const std::string& path) {
  const std::string bare = without_trailing_slashes(path);
  const auto slash = bare.find_last_of('/');
  const std::string name = slash == std::string::npos ? bare : bare.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Err(refused_outside_text(path));
  const std::string dir = slash == std::string::npos ? "" : slash == 0 ? "/" : bare.substr(0, slash);
  // Only the folder is resolved: a link in it is removed as itself. A
  // refusal names the entry asked for, not its folder.
  auto folder = resolve(root, dir, &path);
  if (!folder) return Err(folder.error());
  const int dfd = ::open(folder->real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno == ENOENT ? Status{} : Status(Err(os_error(errno)));
  const auto at = real_path_of(dfd);
  if (!at || !inside_or_at(folder->root, *at)) {
    ::close(dfd);
    return Err(refused_link_text(path));
  }
  const int rc = ::unlinkat(dfd, name.c_str(), 0);
  const int e = errno;
  ::close(dfd);
  if (rc != 0 && e != ENOENT) return Err(os_error(e));
  return {};
}

fault::Result<std::vector<Entry>> list_within(const std::string& root, const std::string& dir) {
  auto fd = open_within(root, dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return fault::Fail(fd.error());
  DIR* d = ::fdopendir(*fd);
  if (!d) {
    const int e = errno;
    ::close(*fd);
    return fault::Fail(os_fault(e));
  }
  const std::string base = without_trailing_slashes(dir);
  std::vector<Entry> out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{name, base + "/" + name};
    struct stat st;
    // The listing names the kind of most entries; only links and entries of
    // a kind it does not tell are looked at (a folder of a thousand files
    // costs a thousand calls less).
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) {
      st.st_mode = e->d_type == DT_DIR ? S_IFDIR : e->d_type == DT_REG ? S_IFREG : 0;
    } else {
      if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        auto target = resolve_within(root, entry.path);
        if (!target) continue;
        if (::stat(target->c_str(), &st) != 0) st.st_mode = 0;  // dangling inside: neither kind
      }
    }
    entry.is_dir = S_ISDIR(st.st_mode);
    entry.is_file = S_ISREG(st.st_mode);
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

PathLock lock_within(const std::string& root, const std::string& path) {
  auto real = resolve_within(root, path);
  if (real) return lock_path(*real);
  return lock_path_mutex_only(path);
}

bool path_inside(const std::string& dir, const std::string& path) {
  auto d = expand(dir);
  auto p = expand(path);
  if (!d || !p) return false;
  return *p != *d && inside_or_at(*d, *p);
}

std::optional<std::string> join_inside(const std::string& dir, std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return std::nullopt;
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  std::string joined = dir + "/" + std::string(rel);
  if (!path_inside(dir, joined)) return std::nullopt;
  return joined;
}

Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

}  // namespace fsx
