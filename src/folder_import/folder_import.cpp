#include "folder_import/folder_import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/statefile.hpp"
#include "clock/clock.hpp"
#include "config/config.hpp"
#include "lib/digest.hpp"
#include "lib/fsx.hpp"
#include "lib/utext.hpp"

namespace folder_import {

namespace {

constexpr unsigned kMaxDepth = 3;
constexpr uint64_t kMaxAge = 7776000;  // 90 days
constexpr uint64_t kMinBytes = 10000;
constexpr uint64_t kStableSecs = 5;

// Files already examined by this process, with the (size, mtime) they had
// then: repeated runs skip an unchanged file without reading it again.
// The record grows by a few entries a scan, each made amid the scan's
// thousands of passing paths: taken from the heap, each new entry came to
// lie on a page the passing ones had left, and kept that page in memory
// (about a page per screenshot filed, all day). From a pool of their own
// the entries lie side by side.
namespace seen_cache {
std::mutex MU;
std::pmr::unsynchronized_pool_resource POOL;  // used under MU only
std::pmr::map<std::pmr::string, std::pair<uint64_t, uint64_t>, std::less<>> SEEN{&POOL};

// True when the path was examined before with this size and time; otherwise
// records the pair (before the file is read, so a file that fails later is
// not read again until it changes).
bool seen_unchanged(const std::string& path, uint64_t size, uint64_t mtime) {
  std::lock_guard<std::mutex> g(MU);
  auto it = SEEN.find(std::string_view(path));
  if (it == SEEN.end()) {
    SEEN.emplace(std::pmr::string(path, &POOL), std::make_pair(size, mtime));
    return false;
  }
  if (it->second == std::make_pair(size, mtime)) return true;
  it->second = {size, mtime};
  return false;
}
}  // namespace seen_cache

uint64_t now_secs() {
  int64_t n = vesk::clock::now_epoch();
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string last_component(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text after the name's last dot; none for names without one, for a
// name that only starts with a dot, and for "..".
std::optional<std::string> extension(const std::string& name) {
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool image_extension(const std::string& name) {
  auto ext = extension(name);
  if (!ext || !fsx::valid_utf8(*ext)) return false;
  const std::string e = ascii_lower(*ext);
  return e == "png" || e == "jpg" || e == "jpeg" || e == "gif" || e == "webp";
}

bool looks_like_image(std::string_view b) {
  if (b.size() < 12) return false;
  auto starts = [&](std::string_view p) { return b.substr(0, p.size()) == p; };
  return starts("\xFF\xD8\xFF") || starts(std::string_view("\x89PNG\r\n\x1A\n", 8)) || starts("GIF87a") ||
         starts("GIF89a") || (starts("RIFF") && b.substr(8, 4) == "WEBP");
}

json index_json(const Index& index) {
  json o = json::object();
  for (const auto& [key, e] : index) o[key] = e.to_json();
  return o;
}

// Adds this run's entries to the index on disk. The file is re-read under its
// lock so that an overlapping run's entries survive; a file that cannot be
// parsed is copied aside first, one that cannot be read is left alone and
// the failure answered: images the index does not name are never listed.
Status save_added(const Index& added) {
  const std::string path = config::imports_index_path();
  auto lock = fsx::lock_path(path);
  statefile::Text t = statefile::read_text(path);
  statefile::State state = t.state;
  std::string error = t.error;
  Index merged;
  if (state == statefile::State::Ok) {
    auto r = rec::from_text<Index>(t.text);
    if (r) merged = std::move(*r);
    else {
      state = statefile::State::Unparsable;
      error = r.error();
    }
  }
  if (auto kept = statefile::before_replace(state, path, error, "folder_import"); !kept) return kept;
  for (const auto& [key, e] : added) merged[key] = e;
  (void)fsx::create_dirs(config::imports_dir(), 0700);
  if (auto w = fsx::write_atomic(path, jsonx::pretty(index_json(merged)), 0600); !w)
    return Err(statefile::describe(w.error()));
  return {};
}

// Deletes the store copies of screenshots the vault writer has filed: the
// entry's identifier is a key of processed.json and an attachment of that
// name exists in the vault. Entries stay in the index so the same image is
// not imported again.
void remove_filed_copies() {
  auto processed = statefile::read_object(config::processed_json_path());
  if (processed.state != statefile::State::Ok || processed.value.empty()) return;
  const Index index = load_index();
  const std::string attachments = config::cfg().vault_dir + "/attachments";
  const std::string store = config::imports_dir();
  struct stat st;
  for (const auto& [key, e] : index) {
    if (!processed.value.contains(e.uuid)) continue;
    for (const char* ext : {"jpeg", "jpg", "png", "webp", "gif"}) {
      const std::string attachment = attachments + "/" + fsx::safe_component(e.uuid) + "." + ext;
      // An attachment that is a link leading out of the vault files nothing.
      if (::stat(attachment.c_str(), &st) != 0 || !fsx::stays_within(config::cfg().vault_dir, attachment)) continue;
      // Only a file inside the import store is deleted, whatever path the index names.
      if (::lstat(e.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && fsx::path_inside(store, e.path))
        (void)::unlink(e.path.c_str());
      break;
    }
  }
}


// Files read, digested and copied at once in one round, bounded so that a
// folder of large images never has to fit in memory.
constexpr size_t kBatchFiles = 256;
constexpr uint64_t kBatchBytes = 64ull << 20;

// One candidate that passed the cheap tests, in walk order.
struct Job {
  std::string path;
  std::string source;
  uint64_t mtime = 0;
  // Filled by the workers.
  bool image = false;  // read, and the content is an image
  std::string bytes;
  std::string key;
  enum class Plan { None, Copy, Twin } plan = Plan::None;
  std::string copy;  // Copy: the store path
  bool copied = false;
};

// The threads of one import run, started at its first batch and ended with
// it: every batch reads, digests and copies on the same workers.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Runs body(0 .. n-1) over the workers and the calling thread; returns
  // when all are done.
  void run(size_t n, const std::function<void(size_t)>& body) {
    if (n <= 1 || !start()) {
      for (size_t i = 0; i < n; ++i) body(i);
      return;
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      body_ = &body;
      n_ = n;
      next_ = 0;
      busy_ = threads_.size();
      ++round_;
    }
    wake_.notify_all();
    work(body, n);
    std::unique_lock<std::mutex> l(mu_);
    done_.wait(l, [&] { return busy_ == 0; });
  }

 private:
  // Starts the workers once; false when none could be.
  bool start() {
    if (started_) return !threads_.empty();
    started_ = true;
    const size_t count = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8) - 1;
    for (size_t t = 0; t < count; ++t) {
      try {
        threads_.emplace_back([this] { loop(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return !threads_.empty();
  }

  void work(const std::function<void(size_t)>& body, size_t n) {
    for (size_t i; (i = next_.fetch_add(1)) < n;) body(i);
  }

  void loop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      wake_.wait(l, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      const auto* body = body_;
      const size_t n = n_;
      l.unlock();
      work(*body, n);
      l.lock();
      if (--busy_ == 0) done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  bool started_ = false, stop_ = false;
  uint64_t round_ = 0;
  size_t busy_ = 0;  // workers still at the current round
  const std::function<void(size_t)>* body_ = nullptr;
  size_t n_ = 0;
  std::atomic<size_t> next_{0};
};

// Writes a store copy through a temporary file and a rename, so no reader
// ever sees half a copy, but without waiting for the disk: the run syncs all
// its copies at once before the index names them. Writing back starts at
// once, so little is left to wait for by then.
bool write_copy(const std::string& dest, std::string_view bytes) {
  static std::atomic<unsigned long> counter{0};
  const std::string tmp = dest + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  if (off == bytes.size()) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  const bool ok = ::close(fd) == 0 && off == bytes.size() && ::rename(tmp.c_str(), dest.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// One sync of the file system holding the store covers every copy and its
// name. Should that fail, each copy is synced on its own; the ones that
// cannot be are removed and answered, so the index never names them.
std::vector<std::string> sync_copies(const std::vector<std::string>& written) {
  std::vector<std::string> lost;
  if (written.empty()) return lost;
  int dir = ::open(config::imports_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = dir >= 0 && ::syncfs(dir) == 0;
  if (dir >= 0) ::close(dir);
  if (synced) return lost;
  for (const auto& path : written) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) {
      ::unlink(path.c_str());
      lost.push_back(path);
    }
  }
  return lost;
}

ImportEntry entry_of(const Job& j) {
  const std::string name = last_component(j.path);
  ImportEntry e;
  e.uuid = import_id(j.key);
  e.source = j.source;
  e.filename = fsx::valid_utf8(name) ? name : "";
  e.epoch = j.mtime;
  e.date = vesk::clock::iso_of_epoch_local(static_cast<int64_t>(std::min<uint64_t>(j.mtime, INT64_MAX)));
  e.path = j.copy;
  return e;
}

std::string store_path(const Job& j) {
  const auto ext = extension(last_component(j.path));
  const std::string store_ext = ext && fsx::valid_utf8(*ext) ? ascii_lower(*ext) : "png";
  return config::imports_dir() + "/" + import_id(j.key) + "." + store_ext;
}

// Reading, digesting and copying run on all workers; every decision is
// taken in walk order, so the result is the one a file-by-file run gives:
// of equal images the first found is imported and the others are twins.
void import_batch(Workers& workers, std::vector<Job>& batch, Index& index, Index& added,
                  std::vector<std::string>& written, ScanSummary& s) {
  // One read serves the content test, the digest and the copy, so the copy
  // always holds exactly the bytes its name was made from.
  workers.run(batch.size(), [&](size_t i) {
    Job& j = batch[i];
    auto bytes = fsx::read_file(j.path);
    if (!bytes || !looks_like_image(*bytes)) return;
    j.image = true;
    j.key = digest_key(*bytes);
    j.bytes = std::move(*bytes);
  });
  std::set<std::string> planned;
  for (Job& j : batch) {
    if (!j.image) continue;
    if (index.count(j.key) || planned.count(j.key)) {
      j.plan = Job::Plan::Twin;
      continue;
    }
    planned.insert(j.key);
    j.plan = Job::Plan::Copy;
    j.copy = store_path(j);
  }
  if (!planned.empty()) (void)fsx::create_dirs(config::imports_dir(), 0700);
  workers.run(batch.size(), [&](size_t i) {
    Job& j = batch[i];
    if (j.plan == Job::Plan::Copy) j.copied = write_copy(j.copy, j.bytes);
  });
  for (Job& j : batch) {
    if (j.plan == Job::Plan::Twin && !index.count(j.key)) {
      // Its first twin's copy failed: this one takes its place.
      j.copy = store_path(j);
      j.copied = write_copy(j.copy, j.bytes);
      if (!j.copied) continue;
    } else if (j.plan == Job::Plan::Twin) {
      ++s.skipped_dup;
      continue;
    } else if (j.plan != Job::Plan::Copy || !j.copied) {
      continue;
    }
    ImportEntry e = entry_of(j);
    index[j.key] = e;
    added[j.key] = std::move(e);
    written.push_back(j.copy);
    ++s.imported;
  }
}

}  // namespace

ImportEntry ImportEntry::read_record(rec::In& in) {
  return rec::read_struct<ImportEntry>(in, "ImportEntry",
                                       {rec::field_required("uuid", &ImportEntry::uuid),
                                        rec::field_required("source", &ImportEntry::source),
                                        rec::field_required("filename", &ImportEntry::filename),
                                        rec::field_required("epoch", &ImportEntry::epoch),
                                        rec::field_required("date", &ImportEntry::date),
                                        rec::field_required("path", &ImportEntry::path)});
}

json ImportEntry::to_json() const {
  return json{{"uuid", uuid}, {"source", source}, {"filename", filename},
              {"epoch", epoch}, {"date", date},     {"path", path}};
}

json ScanSummary::to_json() const {
  json j{{"scanned", scanned},
         {"imported", imported},
         {"skipped_dup", skipped_dup},
         {"skipped_unstable", skipped_unstable},
         {"skipped_old", skipped_old},
         {"skipped_tiny", skipped_tiny},
         {"unreadable", unreadable}};
  if (index_error) j["index_error"] = *index_error;
  return j;
}

std::string digest_key(std::string_view bytes) {
  std::string key = digest::sha256_hex(bytes);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

std::string import_id(const std::string& key) {
  return key.substr(0, 8) + "-" + key.substr(8, 4) + "-" + key.substr(12, 4) + "-" + key.substr(16, 4) + "-" +
         key.substr(20, 12);
}

Index load_index() {
  auto text = fsx::read_file(config::imports_index_path());
  if (!text) return {};
  auto r = rec::from_text<Index>(*text);
  return r ? std::move(*r) : Index{};
}

void walk(const std::string& dir, unsigned depth, std::vector<std::string>& out) {
  if (depth > kMaxDepth) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* ent = ::readdir(d)) {
    const std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    if (fsx::valid_utf8(name) && name[0] == '.') continue;
    const std::string path = join(dir, name);
    if (fsx::is_dir(path)) walk(path, depth + 1, out);
    else if (image_extension(name)) out.push_back(path);
  }
  ::closedir(d);
}

ScanSummary scan_folders_in(const std::vector<std::string>& folders) {
  ScanSummary s;
  if (folders.empty()) return s;
  // One scan at a time: a scan passes over the files another is still
  // copying (they count as examined), so run side by side, the second would
  // answer before the first had put them in the index, and a listing made
  // from it would miss screenshots that were there.
  static std::mutex scanning;
  std::lock_guard<std::mutex> one_at_a_time(scanning);
  const uint64_t now = now_secs();
  const uint64_t cutoff = now > kMaxAge ? now - kMaxAge : 0;
  Index index = load_index();
  Index added;
  std::vector<std::string> written;  // the copies this run made, still to be synced
  std::vector<Job> batch;
  uint64_t batch_bytes = 0;
  Workers workers;
  auto flush = [&] {
    import_batch(workers, batch, index, added, written, s);
    batch.clear();
    batch_bytes = 0;
  };
  for (const auto& folder : folders) {
    if (DIR* d = ::opendir(folder.c_str())) ::closedir(d);
    else {
      s.unreadable.push_back(folder + ":" + fsx::os_error(errno));
      continue;
    }
    std::vector<std::string> candidates;
    walk(folder, 0, candidates);
    for (auto& path : candidates) {
      ++s.scanned;
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) continue;
      const uint64_t size = static_cast<uint64_t>(st.st_size);
      const uint64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(st.st_mtim.tv_sec);
      if (size < kMinBytes) {
        ++s.skipped_tiny;
        continue;
      }
      if (mtime < cutoff) {
        ++s.skipped_old;
        continue;
      }
      if ((mtime > now ? 0 : now - mtime) < kStableSecs) {
        ++s.skipped_unstable;
        continue;
      }
      std::string source = utext::utf8_lossy(path);
      if (seen_cache::seen_unchanged(source, size, mtime)) continue;
      Job j;
      j.path = std::move(path);
      j.source = std::move(source);
      j.mtime = mtime;
      batch.push_back(std::move(j));
      batch_bytes += size;
      if (batch.size() >= kBatchFiles || batch_bytes >= kBatchBytes) flush();
    }
  }
  if (!batch.empty()) flush();
  if (!added.empty()) {
    // The index may name a copy only once the copy is on disk.
    for (const auto& lost : sync_copies(written)) {
      for (auto it = added.begin(); it != added.end(); ++it)
        if (it->second.path == lost) {
          index.erase(it->first);
          added.erase(it);
          --s.imported;
          break;
        }
    }
  }
  if (!added.empty())
    if (auto saved = save_added(added); !saved) s.index_error = saved.error();
  return s;
}

ScanSummary scan_watch_folders() {
  ScanSummary s = scan_folders_in(config::enabled_folder_paths(config::cfg().sources));
  remove_filed_copies();
  return s;
}

std::vector<ImportEntry> imports_within_days(uint64_t days) {
  const uint64_t now = now_secs();
  const uint64_t span = days > UINT64_MAX / 86400 ? UINT64_MAX : days * 86400;
  const uint64_t cutoff = now > span ? now - span : 0;
  std::vector<ImportEntry> out;
  for (auto& [key, e] : load_index())
    if (e.epoch >= cutoff) out.push_back(std::move(e));
  std::stable_sort(out.begin(), out.end(), [](const ImportEntry& a, const ImportEntry& b) { return a.epoch > b.epoch; });
  return out;
}

}  // namespace folder_import
