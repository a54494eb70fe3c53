// The vault's small file services: where it is, atomic note writes, caption
// cleaning and the classifier's category of a screenshot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>

#include "classify/cache.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/json.hpp"
#include "lib/utext.hpp"
#include "vault/actions.hpp"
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

std::string name_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// What killed writers left in the folder of `real` goes before the first
// write there in this process. Later writes skip the listing: in a folder of
// 10,000 attachments it cost more than the filing itself.
void sweep_once(const std::string& real) {
  static std::mutex mu;
  static std::set<std::string> swept;
  const std::string dir = folder_of(real);
  {
    std::lock_guard<std::mutex> g(mu);
    if (!swept.insert(dir).second) return;
  }
  (void)fsx::remove_stale_temps(dir, 0);
}

// Unique per write, so two writers of one target never share a temporary
// file.
std::string temp_for(const std::string& real) {
  static std::atomic<unsigned long> counter{0};
  sweep_once(real);
  return name_of(real) + std::string(kTempInfix) + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}
}  // namespace

Status write_atomic(const std::string& path, std::string_view bytes) {
  auto real = fsx::resolve_within(vault(), path);
  if (!real) return Err(real.error());
  sweep_once(*real);
  auto w = fsx::write_within(vault(), path, bytes, 0666, kTempInfix);
  if (w) return {};
  return Err(std::string(w.error().stage == fsx::WriteStage::Rename ? "rename: " : "write tmp: ") + w.error().reason);
}

Status copy_into_place(const std::string& from, const std::string& to, const std::string& root) {
  auto real = fsx::resolve_within(root, to);
  if (!real) return Err(real.error());
  auto dir = fsx::open_within(root, folder_of(*real), O_RDONLY | O_DIRECTORY);
  if (!dir) return Err(dir.error());
  const int dfd = *dir;
  const std::string name = name_of(*real);
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    const int e = errno;
    ::close(dfd);
    return Err(fsx::os_error(e));
  }
  struct stat st;
  const unsigned mode = ::fstat(in, &st) == 0 ? (st.st_mode & 0777) : 0644;
  const std::string tmp = temp_for(*real);
  int out = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    ::close(dfd);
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
  if (err == 0 && ::renameat2(dfd, tmp.c_str(), dfd, name.c_str(), RENAME_NOREPLACE) == 0) {
    ::close(dfd);
    return {};
  }
  if (err == 0) {
    err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without the no-replace rename: a hard link never
      // replaces either; as a last resort check, then rename.
      err = ::linkat(dfd, tmp.c_str(), dfd, name.c_str(), 0) == 0 ? 0 : errno;
      if (err == EPERM || err == ENOTSUP || err == EXDEV) {
        struct stat there;
        if (::fstatat(dfd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) err = EEXIST;
        else if (::renameat(dfd, tmp.c_str(), dfd, name.c_str()) == 0) {
          ::close(dfd);
          return {};
        } else err = errno;
      }
    }
    if (err == EEXIST) err = 0;
  }
  ::unlinkat(dfd, tmp.c_str(), 0);
  ::close(dfd);
  if (err != 0) return Err(fsx::os_error(err));
  return {};
}

namespace {
Result<std::string> utf8_only(Result<std::string> text) {
  if (text && !fsx::valid_utf8(*text)) return Err("stream did not contain valid UTF-8");
  return text;
}
}  // namespace

Result<std::string> read_note(const std::string& path, size_t max_bytes) {
  return utf8_only(fsx::read_within(vault(), path, max_bytes));
}

Result<std::string> read_text(const std::string& path, size_t max_bytes) {
  return utf8_only(fsx::read_file(path, max_bytes));
}

std::string trim_end(std::string_view s) {
  // The trimmed text starts where trim_start says; it ends where it ends.
  const size_t start = s.size() - utext::trim_start(s).size();
  return std::string(s.substr(0, start + utext::trim(s).size()));
}

std::string relative_to_vault(const std::string& path) {
  const std::filesystem::path base = std::filesystem::path(vault()).lexically_normal();
  const std::filesystem::path p = std::filesystem::path(path).lexically_normal();
  auto b = base.begin(), q = p.begin();
  for (; b != base.end(); ++b, ++q) {
    if (b->empty()) continue;  // a trailing slash of the vault setting
    if (q == p.end() || *q != *b) return utext::utf8_lossy(path);
  }
  std::filesystem::path rel;
  for (; q != p.end(); ++q) rel /= *q;
  return utext::utf8_lossy(rel.string());
}

std::string note_name(std::string_view name) {
  std::string s = utext::nfc(name);
  for (char& c : s)
    if (std::string_view("\\/:*?\"<>|#^[]").find(c) != std::string_view::npos) c = '-';
  return utext::trim(s);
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
  ActionIn a;
  a.uuid = uuid;
  return Classified({a}).category(uuid);
}

Classified::Classified(const std::vector<ActionIn>& actions) {
  std::set<std::string> uuids;
  for (const auto& a : actions) uuids.insert(a.uuid);
  entries_ = classify::load_classify_entries(uuids);
}

const json* Classified::entry(const std::string& uuid) const {
  auto it = entries_.find(uuid);
  return it == entries_.end() ? nullptr : &*it;
}

std::optional<std::string> Classified::category(const std::string& uuid) const {
  const json* e = entry(uuid);
  if (!e || !e->is_object()) return std::nullopt;
  auto cat = e->find("category");
  if (cat == e->end() || !cat->is_string()) return std::nullopt;
  return cat->get<std::string>();
}

}  // namespace vault
