#include "intake/thumbs.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "photos/cache_dir.hpp"

namespace intake {

namespace {

bool stat_ok(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

using Names = ThumbLookup::Names;

// Folder listings kept while the folder is unchanged: adding, removing or
// renaming an entry changes the folder's times. A folder changed within the
// last two seconds is listed again each time, since a change in the same
// clock tick as the listing would leave the times as they were.
struct KeptListing {
  dev_t dev;
  ino_t ino;
  timespec mtime, ctime;
  std::shared_ptr<const Names> names;
};
std::mutex g_kept_mu;
std::unordered_map<std::string, KeptListing> g_kept;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The folder's names; an empty listing for a missing folder, null when it
// cannot be listed (the lookup then probes each name).
std::shared_ptr<const Names> listing(const std::string& folder) {
  // One empty listing for every folder without names: the same while the
  // folder stays missing.
  static const auto none = std::make_shared<const Names>();
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return errno == ENOENT ? none : nullptr;
  if (!S_ISDIR(st.st_mode)) return nullptr;
  // Names count only where a probe could reach them.
  if (::access(folder.c_str(), X_OK) != 0) return none;
  {
    std::lock_guard<std::mutex> g(g_kept_mu);
    auto it = g_kept.find(folder);
    if (it != g_kept.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
        same_time(it->second.mtime, st.st_mtim) && same_time(it->second.ctime, st.st_ctim))
      return it->second.names;
  }
  DIR* d = ::opendir(folder.c_str());
  if (!d) return nullptr;
  auto names = std::make_shared<Names>();
  while (struct dirent* e = ::readdir(d)) {
    // A candidate is "{id}.{ext}" with an extension without dots: the name
    // splits at its last dot, and names without one are never candidates.
    const std::string_view name = e->d_name;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) continue;
    names->add(name.substr(0, dot), name.substr(dot + 1), e->d_type != DT_LNK && e->d_type != DT_UNKNOWN);
  }
  ::closedir(d);
  names->make_index();
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const bool settled = now.tv_sec - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) >= 2;
  std::lock_guard<std::mutex> g(g_kept_mu);
  if (settled) g_kept[folder] = KeptListing{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, names};
  else g_kept.erase(folder);
  return names;
}

}  // namespace

void ThumbLookup::Names::add(std::string_view stem, std::string_view ext, bool known) {
  if (stem.size() > UINT8_MAX || ext.size() > UINT8_MAX) return;  // no file name is that long
  Entry e;
  e.at = static_cast<uint32_t>(text_.size());
  e.stem = static_cast<uint8_t>(stem.size());
  e.ext = static_cast<uint8_t>(ext.size());
  e.flags = known ? kUsed | kKnown : kUsed;
  index_.push_back(e);
  text_.append(stem).append(ext);
}

void ThumbLookup::Names::make_index() {
  if (index_.empty()) return;
  std::vector<Entry> names = std::move(index_);
  size_t places = 16;
  while (places < names.size() * 2) places *= 2;
  index_.assign(places, Entry{});
  mask_ = places - 1;
  for (Entry e : names) {
    const size_t h = hash(std::string_view(text_).substr(e.at, e.stem));
    e.tag = tag_of(h);
    size_t at = h & mask_;
    while (index_[at].flags & kUsed) at = (at + 1) & mask_;
    index_[at] = e;
  }
}

std::optional<bool> ThumbLookup::Names::find(std::string_view stem, size_t hash, std::string_view ext) const {
  if (index_.empty()) return std::nullopt;
  const std::string_view text = text_;
  const uint8_t tag = tag_of(hash);
  for (size_t at = hash & mask_; index_[at].flags & kUsed; at = (at + 1) & mask_) {
    const Entry& e = index_[at];
    if (e.tag == tag && e.stem == stem.size() && e.ext == ext.size() && text.substr(e.at, e.stem) == stem &&
        text.substr(e.at + e.stem, e.ext) == ext)
      return (e.flags & kKnown) != 0;
  }
  return std::nullopt;
}

ThumbLookup::ThumbLookup(bool whole_listing) {
  const config::AppConfig c = config::cfg();
  // Filed folder-import shots keep their webp and gif extensions (the
  // import store's copy is deleted once the attachment exists).
  groups_.push_back({c.vault_dir + "/attachments", {"jpeg", "jpg", "png", "webp", "gif"}, nullptr, c.vault_dir});
  groups_.push_back({c.digest_root + "/inbox", {"jpeg", "jpg", "png", "webp", "gif"}, nullptr});
  groups_.push_back({c.digest_root + "/processed", {"jpeg", "jpg", "png", "webp", "gif"}, nullptr});
  groups_.push_back({config::imports_dir(), {"png", "jpg", "jpeg", "webp", "gif"}, nullptr});
  groups_.push_back({photos::photos_cache_dir(), {"png", "jpg", "jpeg", "heic"}, nullptr});
  for (auto& g : groups_)
    if (!g.root.empty() && !fsx::stays_within(g.root, g.folder)) g.names = std::make_shared<const Names>();
  if (whole_listing)
    for (auto& g : groups_)
      if (!g.names) g.names = listing(g.folder);
}

std::vector<std::string> ThumbLookup::candidates(const std::string& uuid) const {
  // One safe file-name component: a photo-library id "<UUID>/L0/001" is
  // looked up as "<UUID>_L0_001", and no identifier points elsewhere.
  const std::string stem = fsx::safe_component(uuid);
  std::vector<std::string> out;
  for (const auto& g : groups_)
    for (const char* ext : g.exts) out.push_back(g.folder + "/" + stem + "." + ext);
  return out;
}

std::vector<std::shared_ptr<const void>> ThumbLookup::listings() const {
  std::vector<std::shared_ptr<const void>> out;
  for (const auto& g : groups_) {
    if (!g.names) return {};
    out.push_back(g.names);
  }
  return out;
}

void ThumbLookup::prefetch(std::string_view uuid, bool name) const {
  // The identifier as it is: it is its own file-name component but for
  // rare characters, and a wrong guess only asks for memory not used.
  const size_t hash = Names::hash(uuid);
  for (const auto& g : groups_) {
    if (!g.names) continue;
    if (name) g.names->prefetch_name(hash);
    else g.names->prefetch_place(hash);
  }
}

std::optional<std::string> ThumbLookup::find(const std::string& uuid, bool* probed) const {
  const std::string stem = fsx::safe_component(uuid);
  const size_t hash = Names::hash(stem);
  for (const auto& g : groups_) {
    if (g.names && g.names->empty()) continue;
    for (const char* ext : g.exts) {
      bool known = false;
      if (g.names) {
        const auto listed = g.names->find(stem, hash, ext);
        if (!listed) continue;
        known = *listed;
      }
      std::string path;
      path.reserve(g.folder.size() + stem.size() + std::strlen(ext) + 2);
      path.append(g.folder).append(1, '/').append(stem).append(1, '.').append(ext);
      if (known) return path;
      if (probed) *probed = true;
      if (!stat_ok(path)) continue;
      // A picture of the vault is never one a link there leads out to (a
      // listed name that is no link lies in the folder checked above).
      if (!g.root.empty() && !fsx::stays_within(g.root, path)) continue;
      return path;
    }
  }
  return std::nullopt;
}

std::vector<std::string> thumb_candidates(const std::string& uuid) { return ThumbLookup().candidates(uuid); }

std::optional<std::string> find_thumb(const std::string& uuid) { return ThumbLookup().find(uuid); }

}  // namespace intake
