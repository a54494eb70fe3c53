/*
 * Provides a photo library kept as plain files: library.json describes the assets and auth.json
 * holds the authorisation state. Source::assets parses the first into Asset records and hangs a
 * StandInResource on each Resource, which write_resource later takes back to find the bytes and
 * hands to deliver. assets also stores the file's signature in seen_, which wait_for_change polls
 * against, so a read has to come before each wait. Both JSON files are replaced by rename, so a
 * reader finds either the old text or the new one, and reading problems come back as error texts.
 */
#include "standin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "clock/clock.hpp"

namespace albumlink::standin {

static std::string errno_text(int e) { return std::strerror(e); }

// The first usable setting wins: the library folder itself, then an absolute XDG_DATA_HOME, then
// HOME. With HOME=/home/u the result is /home/u/.local/share/albumlink/library.
std::string default_root() {
  if (const char* d = std::getenv("ALBUMLINK_LIBRARY_DIR"); d && *d) return d;
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') {
    base = x;
  } else {
    const char* h = std::getenv("HOME");
    base = std::string(h ? h : "") + "/.local/share";
  }
  return base + "/albumlink/library";
}

std::string metadata_path(const std::string& root) { return root + "/library.json"; }
std::string auth_path(const std::string& root) { return root + "/auth.json"; }

// Tells three cases apart: an error, a missing file (an empty optional inside a good result) and
// the text. Callers treat a missing file as defaults, while an empty file reaches the JSON parser
// and fails there.
static tl::expected<std::optional<std::string>, std::string> read_optional_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return tl::unexpected(path + ": " + errno_text(errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return tl::unexpected(path + ": " + errno_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

bool make_private_dirs(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos)
    if (pos == dir.size() || dir[pos] == '/') ::mkdir(dir.substr(0, pos).c_str(), 0700);
  struct stat st;
  // The mkdir results are ignored, as existing folders fail too, so this test alone decides
  // whether the folder is there.
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes a temporary file beside the target and renames it over the target, so a failure on the
// way leaves the old contents in place.
bool write_file_atomic(const std::string& path, const std::string& bytes, std::string* why) {
  static std::atomic<unsigned long> seq{0};
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(seq.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Takes the error number as an argument so that it is read before close and unlink can change
  // it, and captures fd by reference to see whether it is still open.
  auto fail = [&](int e) {
    if (why) *why = tmp + ": " + errno_text(e);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  };
  if (fd < 0) return fail(errno);
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    off += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (::fsync(fd) != 0) return fail(errno);
  ::close(fd);
  // Keeps fail from closing the descriptor a second time if the rename fails; by then the number
  // may belong to another thread's file.
  fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  return true;
}

// ---- authorisation -----------------------------------------------------

std::optional<int> auth_value(const json& v) {
  // Numbers pass without a check against the known states: 7 is accepted here and later reads as
  // "unknown".
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
    return static_cast<int>(n);
  }
  if (!v.is_string()) return std::nullopt;
  const std::string w = v.get<std::string>();
  // The word list is indexed by the enum's values, so its order must match them: "denied" is found
  // at 2.
  for (int i : {kNotDetermined, kRestricted, kDenied, kAuthorized, kLimited}) {
    static const char* words[] = {"not-determined", "restricted", "denied", "authorized", "limited"};
    if (w == words[i]) return i;
  }
  return std::nullopt;
}

tl::expected<AuthState, std::string> read_auth(const std::string& root) {
  auto text = read_optional_file(auth_path(root));
  if (!text) return tl::unexpected(text.error());
  AuthState a;
  // Without a file the defaults of AuthState apply.
  if (!*text) return a;
  json doc = json::parse(**text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return tl::unexpected(std::string("auth.json: not a JSON object"));
  // A missing key keeps its default, but a null one is an error, unlike in library.json, where
  // null counts as missing.
  for (auto [key, member] : {std::pair{"status", &a.status}, std::pair{"grant", &a.grant}}) {
    if (!doc.contains(key)) continue;
    auto v = auth_value(doc[key]);
    if (!v) return tl::unexpected(std::string("auth.json: `") + key + "` is not a status");
    *member = *v;
  }
  if (doc.contains("delay")) {
    if (!doc["delay"].is_number() || !(doc["delay"].get<double>() >= 0))
      return tl::unexpected(std::string("auth.json: `delay` must be a number of seconds"));
    a.delay = doc["delay"].get<double>();
  }
  return a;
}

// States are written as numbers, so a file edited with words holds numbers after the next save;
// auth_value reads both.
json auth_to_json(const AuthState& a) {
  return json{{"status", a.status}, {"grant", a.grant}, {"delay", a.delay}};
}

bool write_auth(const std::string& root, const AuthState& a, std::string* why) {
  if (!make_private_dirs(root)) {
    if (why) *why = root + ": cannot create folder";
    return false;
  }
  return write_file_atomic(auth_path(root), auth_to_json(a).dump(2) + "\n", why);
}

// ---- assets --------------------------------------------------------------

namespace {
// The data behind Resource::detail. A positive delay moves the write to another thread, and a set
// error is reported in place of the bytes.
struct StandInResource {
  std::string file;  // absolute
  bool cloud_only = false;
  double delay = 0;
  std::optional<std::string> error;
};

// Where in library.json a value sits; spelled out only for an error.
struct Where {
  size_t asset = 0;
  size_t resource = 0;  // 0: the asset itself
};

// Throws so that checks deep inside the parsing need no error path of their own; parse_assets
// catches it and returns the text.
[[noreturn]] void bad(const Where& w, const std::string& what) {
  std::string where = "asset " + std::to_string(w.asset);
  if (w.resource) where += " resource " + std::to_string(w.resource);
  throw std::runtime_error("library.json: " + where + ": " + what);
}

// Missing and null give the default, a wrong type ends in bad. The bool branch has to stay ahead
// of the unsigned one, because is_unsigned_v is true for bool as well.
template <class T>
T member(const json& o, const char* key, T dflt, const Where& where) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return dflt;
  const json& v = *it;
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) bad(where, std::string("`") + key + "` must be true or false");
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) bad(where, std::string("`") + key + "` must be a string");
  } else if constexpr (std::is_same_v<T, double>) {
    if (!v.is_number() || !(v.get<double>() >= 0) || !std::isfinite(v.get<double>()))
      bad(where, std::string("`") + key + "` must be a number of seconds");
  } else if constexpr (std::is_unsigned_v<T>) {
    if (!v.is_number_unsigned()) bad(where, std::string("`") + key + "` must be a whole number >= 0");
  } else {
    if (!v.is_number_integer()) bad(where, std::string("`") + key + "` must be a whole number");
  }
  return v.get<T>();
}

std::optional<int64_t> date_member(const json& o, const char* key, const Where& where) {
  std::string text = member<std::string>(o, key, "", where);
  if (text.empty()) return std::nullopt;
  int64_t epoch = 0;
  if (!vesk::clock::parse_iso(text, epoch)) bad(where, std::string("`") + key + "` is not an ISO-8601 time");
  return epoch;
}

bool uuid_shaped(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}
}  // namespace

// All or nothing: one bad entry rejects the whole library, with a message naming its place,
// counted from 1, such as "asset 2 resource 1".
tl::expected<std::vector<Asset>, std::string> parse_assets(const json& doc, const std::string& root) {
  std::vector<Asset> out;
  try {
    if (!doc.is_object() || !doc.contains("assets") || !doc["assets"].is_array())
      throw std::runtime_error("library.json: expected an object with an `assets` array");
    Where where;
    for (const json& o : doc["assets"]) {
      ++where.asset;
      where.resource = 0;
      if (!o.is_object()) bad(where, "not an object");
      Asset a;
      a.local_identifier = member<std::string>(o, "local_identifier", "", where);
      // Exports are named after this part, and own_cache_name recognises only UUID names; with
      // another shape the exported files would never be pruned.
      if (!uuid_shaped(a.local_identifier.substr(0, a.local_identifier.find('/'))))
        bad(where, "`local_identifier` must start with a UUID (8-4-4-4-12 hex digits)");
      a.media_type = member<int>(o, "media_type", kMediaTypeImage, where);
      a.media_subtypes = member<uint64_t>(o, "media_subtypes", 0, where);
      a.creation = date_member(o, "creation_date", where);
      a.modification = date_member(o, "modification_date", where);
      a.width = member<int64_t>(o, "pixel_width", 0, where);
      a.height = member<int64_t>(o, "pixel_height", 0, where);
      a.favorite = member<bool>(o, "favorite", false, where);
      auto resources = o.find("resources");
      // An asset without resources is kept; export_original then reports it with no path.
      if (resources == o.end() || resources->is_null()) {
        out.push_back(std::move(a));
        continue;
      }
      if (!resources->is_array()) bad(where, "`resources` must be an array");
      for (const json& r : *resources) {
        Where rwhere{where.asset, ++where.resource};
        if (!r.is_object()) bad(rwhere, "not an object");
        auto d = std::make_shared<StandInResource>();
        d->file = member<std::string>(r, "file", "", rwhere);
        if (d->file.empty()) bad(rwhere, "`file` is required");
        // A relative name is taken from the library folder. Whether the file exists shows only
        // when deliver opens it.
        if (d->file[0] != '/') d->file = root + "/" + d->file;
        d->cloud_only = member<bool>(r, "cloud_only", false, rwhere);
        d->delay = member<double>(r, "delay", 0.0, rwhere);
        if (r.contains("error") && !r["error"].is_null()) d->error = member<std::string>(r, "error", "", rwhere);
        Resource res;
        res.type = member<int>(r, "type", kResourceTypePhoto, rwhere);
        res.original_filename = member<std::string>(r, "original_filename", "", rwhere);
        // The type is erased here and write_resource casts it back unchecked, so a Resource given
        // to this source must have been made here.
        res.detail = std::move(d);
        a.resources.push_back(std::move(res));
      }
      out.push_back(std::move(a));
    }
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
  return out;
}

static tl::expected<json, std::string> read_metadata_unchecked(const std::string& root) {
  auto text = read_optional_file(metadata_path(root));
  if (!text) return tl::unexpected(text.error());
  if (!*text) return json{{"assets", json::array()}};
  try {
    return json::parse(**text);
  } catch (const json::exception& e) {
    return tl::unexpected(std::string("library.json: ") + e.what());
  }
}

// Parses the assets just to validate them and returns the raw document. Source::assets uses the
// unchecked variant because it runs parse_assets itself.
tl::expected<json, std::string> read_metadata(const std::string& root) {
  auto doc = read_metadata_unchecked(root);
  if (!doc) return doc;
  auto check = parse_assets(*doc, root);
  if (!check) return tl::unexpected(check.error());
  return doc;
}

bool write_metadata(const std::string& root, const json& doc, std::string* why) {
  if (!make_private_dirs(root)) {
    if (why) *why = root + ": cannot create folder";
    return false;
  }
  return write_file_atomic(metadata_path(root), doc.dump(2) + "\n", why);
}

// ---- the source ----------------------------------------------------------

int Source::authorization_status() {
  auto a = read_auth(root_);
  // -1 is none of the known states: may_list refuses it and auth_word calls it "unknown".
  return a ? a->status : -1;
}

int Source::request_authorization() {
  auto a = read_auth(root_);
  if (!a) return -1;
  // Once there is an answer it is returned at once, without the delay. The line below that copies
  // grant into status is what makes the next call end here.
  if (a->status != kNotDetermined) return a->status;
  if (a->delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(a->delay));
  a->status = a->grant;
  write_auth(root_, *a, nullptr);  // the answer stands even when it cannot be kept
  return a->status;
}

// A replaced file normally differs in inode or time even when its size is the same. "absent" is a
// value like the others, so creating or deleting the file counts as a change.
static std::string file_signature(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "absent";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
         "." + std::to_string(st.st_mtim.tv_nsec);
}

tl::expected<std::vector<Asset>, std::string> Source::assets() {
  // Taken before the read: an edit in between makes the next wait return at once, where the
  // reverse order would lose it. It is stored even if the read fails, so a watcher waits for the
  // next edit instead of spinning.
  seen_ = file_signature(metadata_path(root_));
  auto doc = read_metadata_unchecked(root_);
  if (!doc) return tl::unexpected(doc.error());
  return parse_assets(*doc, root_);
}

// Polls ten times a second. seen_ is not updated here, so a second wait without a call to assets
// in between returns immediately.
void Source::wait_for_change() {
  while (file_signature(metadata_path(root_)) == seen_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Writes `from` into the new file `to`. Like a download, the file exists
// from the start and fills after `delay` seconds.
static std::optional<std::string> deliver(const std::string& from, const std::string& to, double delay,
                                          const std::optional<std::string>& error) {
  // O_EXCL refuses an existing file, so each attempt needs a fresh name, which partial_name
  // supplies.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return to + ": " + errno_text(errno);
  if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  // Reported after the delay, with the empty file left behind; removing it is up to the caller, as
  // export_original does.
  if (error) {
    ::close(out);
    return error;
  }
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    int e = errno;
    ::close(out);
    return from + ": " + errno_text(e);
  }
  std::optional<std::string> err;
  std::vector<char> buf(1 << 18);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = from + ": " + errno_text(errno);
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than offered, so the rest is offered again. The break below
    // leaves this inner loop only, hence the test of err after it.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = to + ": " + errno_text(errno);
        break;
      }
      off += w;
    }
    if (err) break;
  }
  ::close(in);
  // close can report a write error that surfaced late; an earlier error takes precedence.
  if (::close(out) != 0 && !err) err = to + ": " + errno_text(errno);
  return err;
}

void Source::write_resource(const Asset&, const Resource& resource, const std::string& file, bool allow_network,
                            WriteDone done) {
  auto d = std::static_pointer_cast<const StandInResource>(resource.detail);
  if (!d) {
    // Early failures call done on the caller's thread before returning, so the caller must not
    // hold a lock that done needs.
    done(std::string("resource has no data"));
    return;
  }
  if (d->cloud_only && !allow_network) {
    done(std::string("the original is only in iCloud and network access is not allowed"));
    return;
  }
  // Captures copies, since the thread outlives this call and the references passed to it.
  auto work = [d, file, done] { done(deliver(d->file, file, d->delay, d->error)); };
  // Without a delay the copy runs on the caller's thread, so export_original's wait begins only
  // after it has ended.
  if (d->delay > 0) {
    // Slow originals arrive later, on a thread of their own, like downloads do.
    try {
      std::thread(work).detach();
      return;
    } catch (const std::system_error&) {
    }
  }
  // Reached without a delay or when no thread could be started; the delay is then slept through
  // here, and done is still called once.
  work();
}

}  // namespace albumlink::standin

namespace albumlink {
// Each call makes a new Source and reads the environment again; what has to last between calls
// lives in the files.
std::shared_ptr<PhotoSource> default_source() {
  return std::make_shared<standin::Source>(standin::default_root());
}
}  // namespace albumlink
