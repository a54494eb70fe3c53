/*
 * Replaces an installed application folder with the contents of a gzip-compressed tar package held
 * in memory. running_bundle derives the folder from the running program's path, and
 * install_package takes that target, unpacks the package beside it, then swaps the two by
 * renaming. Unpacking runs on a thread with its own working directory, where entry paths are
 * checked and stripped of their first component before libarchive writes them. Failures come back
 * as error texts, while scope guards remove the temporary folders, so the order in which folders
 * are made, moved and guarded decides what survives a failure.
 */
#include "update/bundle.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/fsx.hpp"
#include "lib/log.hpp"

namespace update {

namespace {

// Splits on '/' and drops empty parts, so "/a//b/" gives a, b and "./a/./b" gives ".", a, b. A
// leading slash leaves no trace in the result; callers must test the raw text for an absolute
// path.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Repeated separators and inner "." name nothing; a leading "." is the entry's first component.
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Gives an empty string when `from` is at or past the end, which is how callers recognise a path
// of a single component.
std::string join(const std::vector<std::string>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) out += (out.empty() ? "" : "/") + parts[i];
  return out;
}

// Compares whole components, so a name such as "a..b" passes.
bool has_dotdot(const std::vector<std::string>& parts) {
  for (const auto& p : parts)
    if (p == "..") return true;
  return false;
}

// Whether a symbolic link at `entry` (relative to the bundle) pointing to
// `target` stays inside the bundle.
bool link_stays_inside(const std::string& entry, const std::string& target) {
  // An empty or absolute target is refused outright, as components() would hide the leading slash.
  if (target.empty() || target[0] == '/') return false;
  auto base = components(entry);
  if (!base.empty()) base.pop_back();
  // Depth counts folders below the bundle's root, starting at the link's own folder. For entry
  // "bin/x", "../Resources/y" runs 1, 0, 1, 2 and is accepted; "../../y" reaches -1 and is
  // refused.
  long depth = static_cast<long>(base.size());
  for (const auto& p : components(target)) {
    if (p == ".") continue;
    depth += p == ".." ? -1 : 1;
    // Tested at each step, not at the end, so a target that climbs out and comes back in is
    // refused too.
    if (depth < 0) return false;
  }
  return true;
}

// libarchive returns null when no error text is set, and a std::string must not be built from
// null.
std::string archive_error(struct archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "unknown archive error";
}

// Extracts into the current working directory, which belongs to this thread alone.
Status unpack_here(std::string_view data) {
  using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;
  ArchivePtr in(archive_read_new(), archive_read_free);
  ArchivePtr out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return Err("unpack: out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // The flags restore the entries' times and make libarchive itself refuse "..", absolute paths
  // and writing through symbolic links, in addition to the checks below.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  if (archive_read_open_memory(in.get(), data.data(), data.size()) != ARCHIVE_OK)
    return Err("unpack: " + archive_error(in.get()));

  struct archive_entry* e = nullptr;
  int r;
  // Anything but ARCHIVE_OK ends the loop, even a warning; the test after it accepts just
  // ARCHIVE_EOF.
  while ((r = archive_read_next_header(in.get(), &e)) == ARCHIVE_OK) {
    const char* raw = archive_entry_pathname(e);
    std::string name = raw ? raw : "";
    auto parts = components(name);
    if (!name.empty() && name[0] == '/') return Err("unpack: refused entry with an absolute path: " + name);
    if (has_dotdot(parts)) return Err("unpack: refused entry with \"..\" in its path: " + name);
    // "pkg/bin/app" becomes "bin/app"; for "./bin/app" the dropped component is the ".".
    std::string rel = join(parts, 1);
    if (rel.empty()) continue;  // the package's top-level folder itself

    // A hard link names another entry by its archive path, so it must lose the same first
    // component as the entries do. One naming just the top-level folder has nothing left and is
    // refused.
    if (const char* hl = archive_entry_hardlink(e)) {
      std::string h = hl;
      auto hparts = components(h);
      std::string hrel = join(hparts, 1);
      if (h[0] == '/' || has_dotdot(hparts) || hrel.empty())
        return Err("unpack: refused link leaving the package: " + name + " -> " + h);
      archive_entry_set_hardlink(e, hrel.c_str());
    }
    // A symbolic link's target is relative to the link's own folder, so it is checked against the
    // stripped path but stored unchanged.
    if (const char* sl = archive_entry_symlink(e)) {
      if (!link_stays_inside(rel, sl)) return Err("unpack: refused link leaving the package: " + name + " -> " + sl);
    }
    archive_entry_set_pathname(e, rel.c_str());

    // libarchive's error codes are negative and grow more severe downwards, so "< ARCHIVE_WARN"
    // tolerates warnings and stops on real failures.
    if (archive_write_header(out.get(), e) < ARCHIVE_WARN) return Err("unpack " + name + ": " + archive_error(out.get()));
    const void* buf;
    size_t size;
    la_int64_t offset;
    int rb;
    while ((rb = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
        return Err("unpack " + name + ": " + archive_error(out.get()));
    }
    if (rb != ARCHIVE_EOF) return Err("unpack " + name + ": " + archive_error(in.get()));
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return Err("unpack " + name + ": " + archive_error(out.get()));
  }
  if (r != ARCHIVE_EOF) return Err("unpack: " + archive_error(in.get()));
  // Closing applies postponed work such as folder times and permissions, so its result is checked
  // here instead of being lost in the pointer's deleter.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return Err("unpack: " + archive_error(out.get()));
  return {};
}

std::string parent_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

Result<std::string> make_temp_dir(const std::string& parent, const std::string& prefix) {
  // mkdtemp overwrites the six X's in place, so tmpl holds the real path afterwards.
  std::string tmpl = parent + "/" + prefix + "XXXXXX";
  if (!::mkdtemp(tmpl.data())) return Err("create a temporary folder in " + parent + ": " + fsx::os_error(errno));
  return tmpl;
}

// Removes a temporary folder when the install leaves its scope, unless kept.
struct TempFolder {
  std::string path;
  bool keep = false;
  ~TempFolder() {
    if (path.empty() || keep) return;
    // The error_code form keeps the destructor from throwing; a failed removal is only logged.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) debug_log("update: could not remove " + path + ": " + ec.message());
  }
};

std::string not_writable(const std::string& dir) {
  return "cannot install the update: " + dir +
         " is not writable by this user, and this build does not ask for administrator rights; "
         "update VeskOS as the owner of its install folder";
}

bool permission_error(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

Result<InstallTarget> running_bundle() {
  char buf[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return Err("find the running program: " + fsx::os_error(errno));
  std::filesystem::path exe(std::string(buf, static_cast<size_t>(n)));
  std::filesystem::path bin = exe.parent_path();
  std::filesystem::path prefix = bin.parent_path();
  // For /opt/app/bin/prog the prefix is /opt/app. A program in /bin would give "/", which must
  // never become the folder to replace.
  if (bin.filename() != "bin" || prefix.empty() || prefix == "/" || !fsx::is_dir((prefix / "Resources").string()))
    return Err("updates install only into an installed copy of VeskOS (<folder>/bin beside <folder>/Resources); "
               "this program runs from " + exe.string());
  InstallTarget t;
  t.bundle = prefix.string();
  t.executable = "bin/" + exe.filename().string();
  return t;
}

Status unpack_package(std::string_view archive, const std::string& dest) {
  // libarchive's secure extraction works relative to the working directory;
  // this thread gets a working directory of its own so no other thread is affected.
  Status result;
  try {
    std::thread worker([&] {
      // Must precede chdir: threads normally share one working directory, and unshare gives this
      // one a private copy.
      if (::unshare(CLONE_FS) != 0) {
        result = Err("unpack: " + fsx::os_error(errno));
        return;
      }
      if (::chdir(dest.c_str()) != 0) {
        result = Err("unpack into " + dest + ": " + fsx::os_error(errno));
        return;
      }
      result = unpack_here(archive);
    });
    // `result` and the captured references are shared with the worker, so nothing reads them
    // before the join.
    worker.join();
  } catch (const std::system_error& e) {
    return Err("unpack: " + std::string(e.what()));
  }
  return result;
}

Status install_package(std::string_view archive, const InstallTarget& target) {
  auto writable = target.writable ? target.writable
                                  : [](const std::string& d) { return ::access(d.c_str(), W_OK) == 0; };
  auto move = target.move ? target.move : [](const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  // Trailing slashes go first, because the parent of "/opt/app/" would come out as "/opt/app"
  // itself.
  std::string bundle = target.bundle;
  while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
  const std::string parent = parent_of(bundle);
  if (bundle.empty() || bundle[0] != '/' || parent.empty() || !fsx::is_dir(bundle))
    return Err("cannot install the update: no installed application at \"" + bundle + "\"");
  // The parent's entries change with the renames; the bundle needs write access too, as moving a
  // folder to another parent updates its "..".
  for (const auto& dir : {parent, bundle})
    if (!writable(dir)) return Err(not_writable(dir));

  // Both temporary folders sit beside the bundle, so every move is a rename
  // within one file system.
  auto unpack_dir = make_temp_dir(parent, ".veskos-update-");
  if (!unpack_dir) return Err(unpack_dir.error());
  TempFolder unpack_guard{*unpack_dir};
  const std::string fresh = *unpack_dir + "/new";
  // mkdtemp makes its folder private to the owner (0700), so the future bundle is a subfolder with
  // its own mode.
  if (::mkdir(fresh.c_str(), 0755) != 0) return Err("create " + fresh + ": " + fsx::os_error(errno));
  if (auto st = unpack_package(archive, fresh); !st) return Err(st.error());
  if (!target.executable.empty() && !fsx::exists(fresh + "/" + target.executable))
    return Err("the package holds no " + target.executable + "; nothing was installed");

  auto aside_dir = make_temp_dir(parent, ".veskos-previous-");
  if (!aside_dir) return Err(aside_dir.error());
  TempFolder aside_guard{*aside_dir};
  const std::string old = *aside_dir + "/old";
  if (int e = move(bundle, old); e != 0) {
    // Renaming can be refused even after the access check passed, for instance in a sticky parent
    // folder, so this gives the same advice.
    if (permission_error(e)) return Err(not_writable(bundle));
    return Err("move the installed application aside: " + fsx::os_error(e));
  }
  if (int e = move(fresh, bundle); e != 0) {
    std::string why = "move the new version into " + bundle + ": " + fsx::os_error(e);
    if (int back = move(old, bundle); back != 0) {
      aside_guard.keep = true;  // the only copy of the working application: never delete it
      return Err(why + "; putting the previous version back failed too (" + fsx::os_error(back) +
                 "), it is kept at " + old);
    }
    return Err(why + "; the previous version was put back");
  }
  // A fresh time stamp on the bundle tells file managers and launchers it changed.
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  // Leaving the scope runs both guards, which delete the previous version and the emptied unpack
  // folder.
  return {};
}

}  // namespace update
