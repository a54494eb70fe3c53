#pragma once
// Where a screenshot's image lives: the vault's filed copy first, then the
// older pipeline's folders, the import store and the Photos export cache.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace intake {

// The lookup with the folders taken from the settings once, for callers
// that look up several identifiers in one go.
class ThumbLookup {
 public:
  // `whole_listing`: the caller looks up a great many identifiers (a whole
  // library), so each folder is listed once rather than probed name by name.
  explicit ThumbLookup(bool whole_listing = false);
  // The candidate paths for an identifier, in lookup order (twenty-four of
  // them), named by the identifier made one safe file-name component.
  std::vector<std::string> candidates(const std::string& uuid) const;
  // The first candidate that exists (any kind of entry, links followed),
  // exactly as built; absent when none does. Never fails. `probed` (when
  // given) is set when the answer took a look at the file system beyond the
  // folder listings.
  std::optional<std::string> find(const std::string& uuid, bool* probed = nullptr) const;
  // For a caller going through many identifiers: asks for the memory that
  // find(uuid) reads in the folder listings, the index's places first, and
  // some identifiers later (once those are there) the names.
  void prefetch(std::string_view uuid, bool name) const;
  // The folder listings a whole-listing lookup answers from (each kept
  // while its folder is unchanged); empty when a folder could not be listed.
  // Lookups answered without probing give the same answers while these are
  // the same listings.
  std::vector<std::shared_ptr<const void>> listings() const;

  // A folder's entries, split at their last dot: the name before it, the
  // extension after it, and whether the entry is known to exist (false: a
  // link or an entry of unknown kind, looked at when asked for). The names
  // lie side by side in one text, each found from its place in one index
  // that holds where it lies, so a folder of a hundred thousand images is
  // listed without an allocation per name, and a lookup reads two places
  // (which a caller going through many names asks for ahead).
  class Names {
   public:
    void add(std::string_view stem, std::string_view ext, bool known);
    // Once every name is added.
    void make_index();
    bool empty() const { return index_.empty(); }
    static size_t hash(std::string_view stem) { return std::hash<std::string_view>{}(stem); }
    // Whether "{stem}.{ext}" is known to exist; absent when not listed.
    // `hash`: hash(stem).
    std::optional<bool> find(std::string_view stem, size_t hash, std::string_view ext) const;
    // What a find of `hash` reads, asked for ahead: its place in the index,
    // and (once that is there) the name it leads to.
    void prefetch_place(size_t hash) const {
      if (!index_.empty()) __builtin_prefetch(&index_[hash & mask_]);
    }
    void prefetch_name(size_t hash) const {
      if (index_.empty()) return;
      const Entry& e = index_[hash & mask_];
      if (e.flags & kUsed) __builtin_prefetch(text_.data() + e.at);
    }

   private:
    // A name is at most 255 bytes, so either part's length fits a byte.
    struct Entry {
      uint32_t at = 0;           // where the name starts in text_
      uint8_t stem = 0, ext = 0;  // its two parts' lengths
      uint8_t flags = 0;
      uint8_t tag = 0;  // the top byte of the stem's hash: most other names are passed without reading them
    };
    static constexpr uint8_t kUsed = 1, kKnown = 2;
    static uint8_t tag_of(size_t hash) { return static_cast<uint8_t>(hash >> (8 * sizeof(size_t) - 8)); }
    std::string text_;
    std::vector<Entry> index_;  // open addressing by the stem's hash (the names while they are added)
    size_t mask_ = 0;
  };

 private:
  struct Group {
    std::string folder;
    std::vector<const char*> exts;
    std::shared_ptr<const Names> names;  // null: probe name by name
    std::string root;  // the vault for its attachments: nothing found through a link leading out
  };
  std::vector<Group> groups_;
};

// One lookup with the settings as they are now.
std::vector<std::string> thumb_candidates(const std::string& uuid);
std::optional<std::string> find_thumb(const std::string& uuid);

}  // namespace intake
