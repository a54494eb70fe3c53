#include "lib/fsx.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "lib/digest.hpp"

namespace fsx {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

static std::string too_large(size_t max_bytes) {
  return "file larger than " + std::to_string(max_bytes) + " bytes";
}

static std::string temp_name(const std::string& dest) {
  static std::atomic<unsigned long> counter{0};
  return dest + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

tl::expected<void, WriteError> write_atomic(const std::string& dest, std::string_view bytes, unsigned mode) {
  const std::string tmp = temp_name(dest);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return tl::unexpected(WriteError{WriteStage::Write, tmp, os_error(errno)});
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return tl::unexpected(WriteError{WriteStage::Write, tmp, os_error(e)});
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return tl::unexpected(WriteError{WriteStage::Write, tmp, os_error(e)});
  }
  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return tl::unexpected(WriteError{WriteStage::Rename, dest, os_error(e)});
  }
  return {};
}

// True when `rest` is "{pid}-{n}" (digits) of a writer that no longer runs
// (never this process; a live or unknown one keeps its file).
static bool dead_writer(std::string_view rest) {
  const auto dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size() || dash > 9) return false;
  if (rest.find_first_not_of("0123456789-") != std::string_view::npos) return false;
  if (rest.find('-', dash + 1) != std::string_view::npos) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

size_t remove_stale_temps(const std::string& dir, int depth) {
  size_t removed = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth > 0) removed += remove_stale_temps(path, depth - 1);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const auto at = name.rfind(".tmp-");
    if (at == std::string::npos || !dead_writer(std::string_view(name).substr(at + 5))) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

void remove_dead_temps(const std::string& dest, std::string_view infix) {
  const auto slash = dest.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dest.substr(0, slash);
  const std::string prefix = dest.substr(slash == std::string::npos ? 0 : slash + 1) + std::string(infix);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    if (dead_writer(name.substr(prefix.size()))) (void)::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

Status write_private(const std::string& dest, std::string_view bytes) {
  auto r = write_atomic(dest, bytes, 0600);
  if (r) return {};
  const auto& e = r.error();
  if (e.stage == WriteStage::Write) return Err("write " + e.path + ": " + e.reason);
  return Err("rename → " + e.path + ": " + e.reason);
}

Result<std::string> read_file(const std::string& path, size_t max_bytes) {
  // Non-blocking open: a FIFO or device in a file's place must not hang the
  // reader; only regular files are read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(os_error(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Err(os_error(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err(S_ISDIR(st.st_mode) ? os_error(EISDIR) : std::string("not a regular file"));
  }
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    ::close(fd);
    return Err(too_large(max_bytes));
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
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
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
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

PathLock lock_path(const std::string& path) {
  static std::mutex registry_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::mutex* m;
  {
    std::lock_guard<std::mutex> g(registry_mu);
    auto& slot = registry[path];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  std::unique_lock<std::mutex> mu(*m);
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

// Checked many bytes at a time: every state file is checked before it is
// parsed, and the check must not cost more than the parse.
bool valid_utf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

std::string safe_component(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (char c : id) out += (c == '/' || c == '\0') ? '_' : c;
  if (out.empty()) return "_";
  if (out[0] == '.') out[0] = '_';
  constexpr size_t kMax = 200;
  if (out.size() > kMax) {
    size_t cut = 180;
    // Never end inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + "-" + digest::sha256_hex(id).substr(0, 16);
  }
  return out;
}

// The real path of `path`: the longest part that exists is resolved, the
// rest appended literally. Absent when the rest holds "." or "..".
static std::optional<std::string> resolve_partly(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string head = path;
  std::vector<std::string> tail;
  for (;;) {
    char* real = ::realpath(head.c_str(), nullptr);
    if (real) {
      std::string out(real);
      std::free(real);
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
        if (*it == "." || *it == "..") return std::nullopt;
        if (it->empty()) continue;
        if (out != "/") out += "/";
        out += *it;
      }
      return out;
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    auto slash = head.find_last_of('/');
    if (slash == std::string::npos) return std::nullopt;
    tail.push_back(head.substr(slash + 1));
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

bool path_inside(const std::string& dir, const std::string& path) {
  auto d = resolve_partly(dir);
  auto p = resolve_partly(path);
  if (!d || !p) return false;
  std::string prefix = *d == "/" ? "/" : *d + "/";
  return p->size() > prefix.size() && p->compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::string> join_inside(const std::string& dir, std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return std::nullopt;
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  std::string joined = dir + "/" + std::string(rel);
  if (!path_inside(dir, joined)) return std::nullopt;
  return joined;
}

}  // namespace fsx
