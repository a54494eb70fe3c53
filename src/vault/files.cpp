// The vault's small file services: where it is, atomic note writes, caption
// cleaning and the classifier's category of a screenshot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "classify/cache.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/json.hpp"
#include "lib/utext.hpp"
#include "vault/vault.hpp"

namespace vault {

std::string vault() { return config::cfg().vault_dir; }

namespace {
// Writes all bytes to `fd`; answers 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    off += static_cast<size_t>(n);
  }
  return 0;
}
}  // namespace

namespace {
constexpr std::string_view kTempInfix = ".veskos-tmp-";

// Unique per write, so two writers of one target never share a temporary
// file; what a killed writer left behind is removed first.
std::string temp_for(const std::string& path) {
  static std::atomic<unsigned long> counter{0};
  fsx::remove_dead_temps(path, kTempInfix);
  return path + std::string(kTempInfix) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}
}  // namespace

Status write_atomic(const std::string& path, std::string_view bytes) {
  const std::string tmp = temp_for(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Err("write tmp: " + fsx::os_error(errno));
  int err = write_all(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return Err("write tmp: " + fsx::os_error(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return Err("rename: " + fsx::os_error(err));
  }
  return {};
}

Status copy_into_place(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Err(fsx::os_error(errno));
  struct stat st;
  const unsigned mode = ::fstat(in, &st) == 0 ? (st.st_mode & 0777) : 0644;
  const std::string tmp = temp_for(to);
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return Err(fsx::os_error(e));
  }
  int err = 0;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if ((err = write_all(out, std::string_view(buf, static_cast<size_t>(n)))) != 0) break;
  }
  ::close(in);
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  // Never over an existing file: a whole one is already in place.
  if (err == 0 && ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (err == 0) {
    err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without the no-replace rename: a hard link never
      // replaces either; as a last resort check, then rename.
      err = ::link(tmp.c_str(), to.c_str()) == 0 ? 0 : errno;
      if (err == EPERM || err == ENOTSUP || err == EXDEV) {
        if (path_exists(to)) err = EEXIST;
        else if (::rename(tmp.c_str(), to.c_str()) == 0) return {};
        else err = errno;
      }
    }
    if (err == EEXIST) err = 0;
  }
  ::unlink(tmp.c_str());
  if (err != 0) return Err(fsx::os_error(err));
  return {};
}

Result<std::string> read_note(const std::string& path) {
  auto text = fsx::read_file(path);
  if (!text) return text;
  if (!fsx::valid_utf8(*text)) return Err("stream did not contain valid UTF-8");
  return text;
}

std::string trim_end(std::string_view s) {
  // The trimmed text starts where trim_start says; it ends where it ends.
  const size_t start = s.size() - utext::trim_start(s).size();
  return std::string(s.substr(0, start + utext::trim(s).size()));
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

namespace {
// `s` without `prefix` and the white space after it, or nothing.
std::optional<std::string_view> strip_marker(std::string_view s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return std::nullopt;
  return utext::trim_start(s.substr(prefix.size()));
}
}  // namespace

std::string clean(std::string_view text) {
  std::string_view s = text;
  if (s.size() >= 5 && s.substr(0, 3) == "- [" && (s[3] == ' ' || s[3] == 'x') && s[4] == ']')
    s = utext::trim_start(s.substr(5));
  if (auto r = strip_marker(s, "-")) s = *r;
  if (auto r = strip_marker(s, "\u2014")) s = *r;
  return utext::trim(s);
}

std::optional<std::string> model_category_of(const std::string& uuid) {
  const json cache = classify::load_classify_cache();
  auto entry = cache.find(uuid);
  if (entry == cache.end() || !entry->is_object()) return std::nullopt;
  auto cat = entry->find("category");
  if (cat == entry->end() || !cat->is_string()) return std::nullopt;
  return cat->get<std::string>();
}

}  // namespace vault
