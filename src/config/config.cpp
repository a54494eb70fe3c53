#include "config/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <shared_mutex>


#include "app/app_handle.hpp"
#include "clock/clock.hpp"
#include "lib/digest.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "lib/utext.hpp"
#include "photos/cache_dir.hpp"

namespace config {

namespace {

std::shared_mutex g_config_mu;
std::optional<AppConfig> g_config;
std::shared_mutex g_err_mu;
std::optional<std::string> g_config_err;
// Serialises the first load's write-back and every save, so the file and the
// cache always hold the same record and two writers never interleave.
std::recursive_mutex g_write_mu;
// The file on disk did not parse (or could not be read): it is set aside
// before the first save replaces it.
bool g_file_unusable = false;

void eprint(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

void migrate(AppConfig& c) {
  if (c.sources.empty()) {
    if (c.photos_enabled) c.sources.push_back(SourceCfg::photos());
    for (const auto& w : c.watch_folders)
      if (!utext::is_blank(w)) c.sources.push_back(SourceCfg::folder(w));
  }
  c.schema_version = 2;
}

AppConfig first_load() {
  const std::string path = config_path();
  std::optional<std::string> load_err;
  std::optional<std::string> text;
  bool missing = false;
  AppConfig rec;

  auto bytes = fsx::read_file(path);
  if (!bytes) {
    if (!fsx::exists(path)) {
      missing = true;
    } else {
      load_err = path + " 读取失败:" + bytes.error();
    }
  } else if (!fsx::valid_utf8(*bytes)) {
    load_err = path + " 读取失败:stream did not contain valid UTF-8";
  } else {
    text = *bytes;
  }

  if (text) {
    auto parsed = AppConfig::deserialize(std::string_view(*text));
    if (parsed) rec = std::move(*parsed);
    else load_err = path + " 解析失败:" + parsed.error();
  }
  if (missing || load_err) rec = AppConfig::defaults();

  if (load_err) {
    eprint("[config] " + *load_err + " —— 本次以默认值降级运行,不覆盖磁盘上的文件\n");
    std::unique_lock<std::shared_mutex> g(g_err_mu);
    g_config_err = *load_err;
    g_file_unusable = true;
  }

  if (rec.schema_version < 2) {
    migrate(rec);
    if (!load_err) {
      sync_legacy_mirror(rec);
      bool write = true;
      if (text) {
        const std::string bak = path + ".v1.bak";
        if (!fsx::exists(bak)) {
          auto st = write_private(bak, *text);
          if (!st) {
            eprint("[config] 备份失败(" + st.error() + "),跳过本次迁移写回\n");
            write = false;
          }
        }
      }
      if (write) {
        auto st = write_config_file(rec);
        if (!st) eprint("[config] 迁移写回失败:" + st.error() + "\n");
      }
    }
  }
  return rec;
}

// Loads the settings once; callers hold g_write_mu.
AppConfig ensure_loaded_locked() {
  {
    std::shared_lock<std::shared_mutex> g(g_config_mu);
    if (g_config) return *g_config;
  }
  AppConfig rec = first_load();
  std::unique_lock<std::shared_mutex> g(g_config_mu);
  g_config = rec;
  return rec;
}

std::string stamp() {
  std::string iso = vesk::clock::iso_of_epoch_local(vesk::clock::now_epoch());
  std::string out;
  for (char ch : iso.substr(0, 19))
    if (ch != '-' && ch != ':') out += (ch == 'T' ? '-' : ch);
  return out;
}

}  // namespace

std::optional<std::string> last_component(const std::string& path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return parts.back();
}

SourceCfg SourceCfg::folder(const std::string& path) {
  SourceCfg s;
  s.id = source_id("folder", path);
  s.kind = "folder";
  s.label = last_component(path).value_or(path);
  s.enabled = true;
  s.path = path;
  s.storage = "unknown";
  s.max_depth = 3;
  s.first_scan_days = 90;
  s.min_bytes = 10000;
  s.materialize_cloud = false;
  return s;
}

SourceCfg SourceCfg::photos() {
  SourceCfg s;
  s.id = source_id("photos", "");
  s.kind = "photos";
  s.label = "「照片」图库";
  s.enabled = true;
  s.path = "";
  s.storage = "local";
  s.max_depth = 0;
  s.first_scan_days = 90;
  s.min_bytes = 0;
  s.materialize_cloud = false;
  return s;
}

AppConfig cfg() {
  {
    std::shared_lock<std::shared_mutex> g(g_config_mu);
    if (g_config) return *g_config;
  }
  std::lock_guard<std::recursive_mutex> w(g_write_mu);
  return ensure_loaded_locked();
}

Status save_cfg(const AppConfig& given) {
  std::lock_guard<std::recursive_mutex> w(g_write_mu);
  AppConfig c = given;
  if (c.schema_version < 2) c.schema_version = 2;
  AppConfig cur = ensure_loaded_locked();
  if (!(c.photos_enabled == cur.photos_enabled && c.watch_folders == cur.watch_folders)) {
    const std::vector<SourceCfg> old = c.sources;
    std::vector<SourceCfg> out;
    if (c.photos_enabled) {
      bool found = false;
      for (const auto& s : old)
        if (s.kind == "photos") {
          SourceCfg t = s;
          t.enabled = true;
          out.push_back(t);
          found = true;
          break;
        }
      if (!found) out.push_back(SourceCfg::photos());
    }
    for (const auto& w2 : c.watch_folders) {
      if (utext::is_blank(w2)) continue;
      bool found = false;
      for (const auto& s : old)
        if (s.kind == "folder" && s.path == w2) {
          SourceCfg t = s;
          t.enabled = true;
          out.push_back(t);
          found = true;
          break;
        }
      if (!found) out.push_back(SourceCfg::folder(w2));
    }
    for (const auto& s : old) {
      if (s.enabled) continue;
      bool dup = false;
      for (const auto& n : out)
        if (n.kind == s.kind && n.path == s.path) { dup = true; break; }
      if (!dup) out.push_back(s);
    }
    c.sources = std::move(out);
  }
  sync_legacy_mirror(c);

  // A settings file that could not be read is kept: moved aside before the
  // first save replaces it.
  if (g_file_unusable) {
    const std::string path = config_path();
    if (fsx::exists(path)) {
      const std::string aside = path + ".broken-" + stamp();
      if (::rename(path.c_str(), aside.c_str()) != 0)
        return Err("keep broken " + path + ": " + fsx::os_error(errno));
      // Private, and a folder in the file's place stays one the user can open.
      ::chmod(aside.c_str(), fsx::is_dir(aside) ? 0700 : 0600);
      fsx::note_set_aside(path, aside);
      eprint("[config] 无法解析的旧文件已另存为 " + aside + "\n");
    }
  }

  auto st = write_config_file(c);
  if (!st) return st;
  {
    std::unique_lock<std::shared_mutex> g(g_config_mu);
    g_config = c;
  }
  if (g_file_unusable) {
    g_file_unusable = false;
    std::unique_lock<std::shared_mutex> g(g_err_mu);
    g_config_err.reset();
  }
  return {};
}

Status write_config_file(const AppConfig& c) {
  auto d = fsx::create_dirs(data_dir(), 0700);
  if (!d) return Err("create data dir: " + d.error());
  // Held across processes: the app and the headless tool save whole records,
  // so a save never interleaves with another one.
  auto lock = fsx::lock_path(config_path());
  return write_private(config_path(), c.serialize_pretty());
}

Status write_private(const std::string& dest, std::string_view bytes) { return fsx::write_private(dest, bytes); }

void sync_legacy_mirror(AppConfig& c) {
  if (c.schema_version < 2) return;
  c.photos_enabled = false;
  c.watch_folders.clear();
  for (const auto& s : c.sources) {
    if (s.kind == "photos" && s.enabled) c.photos_enabled = true;
    if (s.kind == "folder" && s.enabled) c.watch_folders.push_back(s.path);
  }
}

std::optional<std::string> config_load_error() {
  std::shared_lock<std::shared_mutex> g(g_err_mu);
  return g_config_err;
}

std::string source_id(const std::string& kind, const std::string& path) {
  std::string input = kind;
  input.push_back('\0');
  input += path;
  return digest::sha256_hex(input).substr(0, 8);
}

std::string classify_engine_label() {
  AppConfig c = cfg();
  if (!c.classify_provider.kind.empty()) return c.classify_provider.kind + ":" + c.classify_provider.model;
  return "anthropic:haiku";
}

std::string processed_dir() { return cfg().digest_root + "/processed"; }

size_t remove_interrupted_writes() {
  const AppConfig c = cfg();
  // A temporary file lies where an entry was added: a folder of files alone
  // (the attachments, the import store, the photo cache) unchanged since the
  // start of the last sweep that left no temporary file of a running writer
  // holds none, and is not listed again. The mark's time is that start, less
  // two seconds for file systems whose clocks tick coarsely; a mark from the
  // future (a clock set back) counts for nothing.
  const std::string mark = data_dir() + "/.swept";
  const time_t start = ::time(nullptr);
  struct stat st;
  const time_t since = ::stat(mark.c_str(), &st) == 0 && st.st_mtime <= start ? st.st_mtime : 0;
  bool live = false;
  size_t n = fsx::remove_stale_temps(data_dir(), 3, since, &live);
  n += fsx::remove_stale_temps(c.vault_dir, 4, since, &live);
  // Only the vault's own plans folder, never one a link there leads to.
  if (auto plans = fsx::resolve_within(c.vault_dir, c.vault_dir + "/.plans"))
    n += fsx::remove_stale_temps(*plans, 2, since, &live);
  n += fsx::remove_stale_temps(processed_dir(), 0, since, &live);
  // The video run creates the links file through a temporary beside it.
  if (!c.video_links_file.empty()) n += fsx::remove_dead_temps(c.video_links_file, ".tmp-");
  if (!live) {
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const timespec at[2] = {{start - 2, 0}, {start - 2, 0}};
      (void)::futimens(fd, at);
      ::close(fd);
    }
  }
  return n;
}

std::string vault_name() { return last_component(cfg().vault_dir).value_or("Vault"); }

std::string py_bin() { return cfg().py_bin; }

std::vector<SourceCfg> enabled_sources() {
  std::vector<SourceCfg> out;
  for (const auto& s : cfg().sources)
    if (s.enabled) out.push_back(s);
  return out;
}

std::vector<std::string> enabled_folder_paths(const std::vector<SourceCfg>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources)
    if (s.kind == "folder" && s.enabled && !utext::is_blank(s.path)) out.push_back(s.path);
  return out;
}

std::vector<std::string> asset_scope_dirs() {
  std::vector<std::string> v = {
      cfg().digest_root + "/inbox",
      cfg().digest_root + "/processed",
      imports_dir(),
      cfg().digest_root + "/library",
      photos::photos_cache_dir(),
      temp_dir(),
      "/var/folders",
      "/private/var/folders",
      home() + "/Pictures/Photos Library.photoslibrary",
  };
  // The vault's folders only where no link leads them out of it: the scope
  // is served after resolving links.
  for (const char* sub : {"/attachments", "/.plans"})
    if (fsx::stays_within(cfg().vault_dir, cfg().vault_dir + sub)) v.push_back(cfg().vault_dir + sub);
  for (auto& p : enabled_folder_paths(cfg().sources)) v.push_back(p);
  std::vector<std::string> kept;
  for (auto& p : v)
    if (!utext::is_blank(p)) kept.push_back(p);
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

// The desktop's screenshot folder. On this platform the screenshot tool
// saves into the pictures folder's "Screenshots"; the pictures folder comes
// from the user-dirs lookup (a short time-out keeps a hung tool harmless).
std::optional<std::string> mac_screenshot_dir() {
  std::string dir;
  proc::Options o;
  o.timeout = std::chrono::milliseconds(1500);
  auto r = proc::run({"xdg-user-dir", "PICTURES"}, o);
  std::string pictures;
  if (r.ok()) pictures = utext::trim(r.out);
  // xdg-user-dir answers the home folder itself when the entry is unset.
  if (!pictures.empty() && pictures != home() && pictures != home() + "/") {
    dir = pictures + "/Screenshots";
  } else {
    dir = home() + "/Desktop";
  }
  if (!dir.empty() && dir[0] == '~') dir = home() + dir.substr(1);
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (dir.empty() || !fsx::is_dir(dir)) return std::nullopt;
  return dir;
}

void reset_for_tests() {
  std::lock_guard<std::recursive_mutex> w(g_write_mu);
  {
    std::unique_lock<std::shared_mutex> g(g_config_mu);
    g_config.reset();
  }
  {
    std::unique_lock<std::shared_mutex> g(g_err_mu);
    g_config_err.reset();
  }
  g_file_unusable = false;
}

}  // namespace config

void refresh_asset_scope() {
  app::AppHandle* h = app::APP_HANDLE.get();
  if (!h) return;
  for (const auto& dir : config::asset_scope_dirs()) {
    auto st = h->allow_asset_dir(dir);
    if (!st) {
      std::string line = "[asset-scope] allow " + dir + " failed: " + st.error() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
}
