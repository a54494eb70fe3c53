#pragma once
// Reading and guarding the JSON state files the app rewrites: a file that
// exists but cannot be read or parsed is never silently replaced.
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "lib/fsx.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace statefile {

enum class State { Missing, Ok, Unreadable, Unparsable };

struct Text {
  State state = State::Missing;
  std::string text;   // Ok: the whole file
  std::string error;  // Unreadable: the system's reason; Unparsable: not UTF-8
};
// Missing only when the file does not exist; any other failure to read is
// Unreadable; bytes that are not UTF-8 are Unparsable.
Text read_text(const std::string& path);
// The bytes of a file read by other means, checked the same way (Ok or
// Unparsable).
Text checked(std::string bytes);

struct Object {
  State state = State::Missing;
  json value = json::object();  // Ok: the object, keys in file order (a repeated key: the later value wins)
  std::string error;            // the reader's message
};
// A file holding one JSON object of any values.
Object read_object(const std::string& path);
// The same from a text read_text gave (a state other than Ok passes through).
Object object_of(Text t);
// Only the entries of `keys` of such a file (the others are skipped over,
// never built), as read_object gives them; a key the file lacks is left out.
Object read_entries(const std::string& path, const std::set<std::string>& keys);

// What a reader answers for a file that is there but cannot be used,
// naming it: "读 {path} 失败:{why}" (unreadable) or "{path} 解析失败:{why}"
// (unparsable). Absent for a missing file or one read whole.
std::optional<std::string> damage(State state, const std::string& path, const std::string& error);

// Run by a writer of a list the user keeps (todos, subscriptions, clusters)
// before it replaces a file it loaded in `state`: a damaged file is neither
// replaced nor set aside, the change is refused with damage()'s text and
// "(未覆盖)". A list read as empty and written back with one new entry
// would look like a success and leave the user's entries in a copy only.
Status refuse_damaged(State state, const std::string& path, const std::string& error);

// Run by a writer before it replaces a file it loaded in `state`: an
// unparsable file is first copied to "{path}.bad-<UTC time>" (logged under
// `tag`); an unreadable one cannot be kept and refuses the write with a text
// naming the file. Missing and Ok pass.
Status before_replace(State state, const std::string& path, const std::string& error, const std::string& tag);

// Run by a writer that finds the record it must change of another type than
// the one it writes into (a list where an object belongs): nothing can be
// stored there, so the file is copied aside as an unparsable one would be
// (logged under `tag`) and the write refused with a text naming the file,
// `what` was wrong and where the copy is. Always an error.
Status refuse_wrong_type(const std::string& path, const std::string& what, const std::string& tag);

// "write {tmp}: {why}" / "rename → {dest}: {why}".
std::string describe(const fsx::WriteError& e);

// ---- Reads kept while the file is unchanged ---------------------------------
// A read command over a large state file (the classification cache, the
// processed records) would otherwise parse it again on every call; the
// palette searches as the user types.
//
// A file counts as unchanged without being read when its identity (device
// and inode: a file renamed over it is another), size and times to the
// nanosecond are those of the last read and those times lie two seconds or
// more in the past (a change within the clock tick of an earlier one could
// leave the times as they were; a file that recent is read). Otherwise it is
// read and counts as unchanged when its bytes are.

// How a file looked: what tells a changed file from the same one.
struct Look {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
};
Look look_at(const std::string& path);
// The same for the entry `name` of the folder open as `dir` (a look by path
// walks every folder above the file again).
Look look_at(int dir, const std::string& name);
bool same_look(const Look& a, const Look& b);
// Times two seconds or more in the past.
bool settled(const Look& l);
size_t hash_bytes(std::string_view bytes);

// Bytes handed to a view's maker are followed by this many more that may
// be read (the fast reader parses them in place).
inline constexpr size_t kReadPadding = 64;

// A view made from one file's bytes, kept from one call to the next.
template <class View>
class Kept {
 public:
  // `extra`: anything else the view is made from. `build(std::string_view
  // bytes)` makes the view (the bytes live only during the call);
  // `keep()` false after a build: that view is answered once and not kept.
  // Null when the file cannot be read (a missing one included).
  template <class Build, class Keep = bool (*)()>
  std::shared_ptr<const View> get(const std::string& path, const std::string& extra, Build&& build,
                                  Keep keep = [] { return true; }) {
    const Look before = look_at(path);
    {
      std::lock_guard<std::mutex> g(mu_);
      if (view_ && before.exists && settled(before) && same_look(before, look_) && extra_ == extra) return view_;
    }
    // One reader at a time reads into the buffer the last read left (a
    // file changed moments ago is read again on every call); the others
    // into buffers of their own.
    std::unique_lock<std::mutex> reading(read_mu_, std::try_to_lock);
    auto bytes = fsx::read_file_padded(path, kReadPadding, fsx::kMaxReadBytes, reading ? &scratch_ : nullptr);
    if (!bytes) return nullptr;
    struct GiveBack {
      bigmem::Buffer& bytes;
      bigmem::Buffer* to;
      ~GiveBack() {
        if (to) *to = std::move(bytes);
      }
    } give_back{*bytes, reading ? &scratch_ : nullptr};
    const std::string_view text = bytes->view();
    const size_t size = text.size();
    const size_t hash = hash_bytes(text);
    std::lock_guard<std::mutex> g(mu_);
    if (!view_ || size_ != size || hash_ != hash || extra_ != extra) {
      auto view = std::make_shared<const View>(build(text));
      if (!keep()) return view;
      view_ = std::move(view);
      size_ = size;
      hash_ = hash;
      extra_ = extra;
    }
    // The look taken before reading: a change after it shows as a new look.
    look_ = before;
    return view_;
  }

 private:
  std::mutex mu_;
  std::mutex read_mu_;  // held while reading into scratch_
  bigmem::Buffer scratch_;
  std::shared_ptr<const View> view_;
  size_t size_ = 0;
  size_t hash_ = 0;
  std::string extra_;
  Look look_;
  // The file's bytes are needed only while a view is made: the buffer goes
  // when the app falls idle, and a change read after it maps a new one.
  bigmem::Spare spare_{[this] {
    std::unique_lock<std::mutex> reading(read_mu_, std::try_to_lock);
    if (reading) scratch_ = bigmem::Buffer();
  }};
};

// The one Kept of a view for `key` (a path, and whatever else tells views
// apart), for the whole process.
template <class View>
Kept<View>& kept_for(const std::string& key) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<Kept<View>>> by_key;
  std::lock_guard<std::mutex> g(mu);
  auto& slot = by_key[key];
  if (!slot) slot = std::make_unique<Kept<View>>();
  return *slot;
}

// A view made from another kept value (a kept read, or a pair of them), made
// again only when that value is another one, or `extra` (anything else the
// view is made from) differs.
template <class View, class Source>
class Derived {
 public:
  template <class Build>
  std::shared_ptr<const View> get(const std::shared_ptr<const Source>& source, Build&& build) {
    return get(source, std::string(), std::forward<Build>(build));
  }
  template <class Build>
  std::shared_ptr<const View> get(const std::shared_ptr<const Source>& source, const std::string& extra,
                                  Build&& build) {
    std::lock_guard<std::mutex> g(mu_);
    if (!view_ || source_ != source || extra_ != extra) {
      view_ = std::make_shared<const View>(build(*source));
      source_ = source;
      extra_ = extra;
    }
    return view_;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<const Source> source_;
  std::string extra_;
  std::shared_ptr<const View> view_;
};

// read_object through one copy per path kept for the whole process: every
// reader shares the same parse until the file changes. Read-only; a file
// that cannot be read is looked at again on every call.
std::shared_ptr<const Object> read_object_kept(const std::string& path);

}  // namespace statefile
