#include "library/switch.hpp"

#include <dirent.h>

#include <unistd.h>

#include <cstdio>
#include <set>
#include <vector>

#include "classify/cache.hpp"
#include "lib/statefile.hpp"
#include "clock/clock.hpp"
#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "feedback/feedback.hpp"
#include "lib/digest.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/utext.hpp"
#include "library/probe.hpp"

namespace library {

namespace {

// Folders a fresh vault gets, in creation order.
const char* const kVaultFolders[] = {"attachments", "Knowledge", "Inspiration", "Portfolio",
                                     "Books",       ".plans",    "Videos"};

constexpr unsigned kPrivate = 0600;


std::string data_dir_text() { return config::home() + "/.veskshots"; }

std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string strip_trailing_slashes(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // "/" itself stays "/": an empty setting would mean no vault at all.
  return path.substr(0, end);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// What goes into an archive copy that already exists: the current file,
// unless that would hold less than the copy (a switch repeated after a cut,
// or emptied indexes). Then the entries only the copy has are kept: the
// copy's records with the current ones laid over them, or the copy's log
// lines followed by the current file's new ones.
std::string archived_bytes(const std::string& dest, const std::string& current) {
  auto kept = fsx::read_file(dest);
  if (!kept || kept->empty() || *kept == current) return current;
  if (dest.size() >= 6 && dest.compare(dest.size() - 6, 6, ".jsonl") == 0) {
    const auto now = lines_of(current);
    const auto then = lines_of(*kept);
    const std::set<std::string_view> present(now.begin(), now.end());
    std::string merged;
    bool lost = false;
    for (auto line : then) {
      lost |= !present.count(line);
      merged.append(line).push_back('\n');
    }
    if (!lost) return current;
    const std::set<std::string_view> old(then.begin(), then.end());
    for (auto line : now)
      if (!old.count(line)) merged.append(line).push_back('\n');
    return merged;
  }
  auto before = jsonx::parse(*kept);
  auto after = jsonx::parse(current);
  if (before && before->is_object() && after && after->is_object()) {
    bool lost = false;
    for (const auto& [k, v] : before->items()) lost |= !after->contains(k);
    if (!lost) return current;
    json merged = std::move(*before);
    for (auto& [k, v] : after->items()) merged[k] = v;
    return file_name(dest) == "processed.json" ? jsonx::pretty(merged) : jsonx::compact(merged);
  }
  // Not records on both sides: the earlier copy is set aside, never lost.
  std::string stamp;
  for (char c : vesk::clock::now_utc_iso())
    if (c != '-' && c != ':') stamp += c;
  if (auto aside = fsx::copy_aside(dest, ".before-" + stamp); !aside)
    debug_log("[vault-switch] keeping " + dest + " failed: " + aside.error());
  return current;
}

// Copies an existing index file into the archive, private like the original,
// never leaving the archive with less than it held. A missing file is no
// error (nothing to keep).
Status archive_copy(const std::string& src, const std::string& archive) {
  if (!fsx::exists(src)) return {};
  auto bytes = fsx::read_file(src);
  if (!bytes) return Err("归档失败:" + src + ": " + bytes.error());
  const std::string dest = archive + "/" + file_name(src);
  auto w = fsx::write_atomic(dest, archived_bytes(dest, *bytes), kPrivate);
  if (!w) return Err("归档失败:" + dest + ": " + statefile::describe(w.error()));
  return {};
}

// A "new" switch past its point of no return: the archive holds the old
// indexes, and the setting still has to name the new vault and the indexes
// to be emptied. The note stays until both are done, so a switch cut short
// is finished by the next start of the app or the tool (or the next switch)
// and a kill never leaves the old vault with emptied indexes.
std::string pending_path() { return data_dir_text() + "/vault-switch.json"; }

// Archives the three index files, saves the setting and then empties the
// cache and the processed records, all while both files are locked, so a
// writer that saves meanwhile cannot lose its change, a failed copy or save
// leaves every index as it was, and a kill leaves the old state or the
// pending note. Lock order: processed records, then the cache.
Status archive_and_switch(const std::string& archive, const std::string& vault_setting) {
  const std::string processed = config::processed_json_path();
  auto processed_lock = fsx::lock_path(processed);
  Status done;
  auto updated = classify::update_classify_cache([&](json& cache) {
    for (const auto& src : {config::classify_cache_path(), processed, feedback::feedback_path()}) {
      done = archive_copy(src, archive);
      if (!done) return false;
    }
    const json note = {{"archive", archive}, {"vault_dir", vault_setting}};
    if (auto w = fsx::write_atomic(pending_path(), jsonx::pretty(note), kPrivate); !w) {
      done = Err(statefile::describe(w.error()));
      return false;
    }
    config::AppConfig c = config::cfg();
    c.vault_dir = vault_setting;
    if (done = config::save_cfg(c); !done) {
      (void)::unlink(pending_path().c_str());
      return false;
    }
    if (auto w = fsx::write_atomic(processed, "{}", kPrivate); !w)
      debug_log("[vault-switch] reset processed.json failed: " + statefile::describe(w.error()));
    cache = json::object();
    return true;
  });
  if (!done) return done;
  if (!updated) debug_log("[vault-switch] reset classifications.json failed: " + updated.error());
  (void)::unlink(pending_path().c_str());
  return {};
}

Result<std::string> switch_new(const std::string& new_path, const std::string& old_vault) {
  const std::string archive = libraries_dir() + "/" + library_id(old_vault);
  if (auto made = fsx::create_dirs(archive, 0700); !made) return Err("建归档目录失败:" + made.error());

  const std::string readme = "这是切换到新知识库之前的索引备份。\n原知识库:" + old_vault +
                             "\n\n想切回旧库:把这里的 json 拷回 " + data_dir_text() +
                             "/ 并在设置里把知识库路径改回去。\n";
  if (auto w = fsx::write_atomic(archive + "/说明.txt", readme, 0600); !w)
    debug_log("[vault-switch] read-me not written: " + statefile::describe(w.error()));
  for (const char* folder : kVaultFolders) {
    if (auto made = fsx::create_dirs_within(new_path, new_path + "/" + folder); !made)
      debug_log("[vault-switch] create " + new_path + "/" + folder + " failed: " + made.error());
  }
  if (auto st = archive_and_switch(archive, strip_trailing_slashes(new_path)); !st) return Err(st.error());
  return archive;
}

// Identifiers of the image entries directly in `dir` of the vault `root`, in
// listing order; a folder that cannot be listed gives none, and links leading
// out of the vault are left out.
std::vector<std::string> attachment_ids(const std::string& root, const std::string& dir) {
  std::vector<std::string> ids;
  auto listed = fsx::list_within(root, dir);
  if (!listed) return ids;
  for (const auto& e : *listed)
    if (auto stem = image_stem(e.name)) ids.push_back(*stem);
  return ids;
}

Result<uint64_t> switch_relink(const std::string& new_path) {
  const std::string path = config::processed_json_path();
  auto lock = fsx::lock_path(path);
  auto f = statefile::read_object(path);
  // The user's records are never replaced by a back-scan of a file we could
  // not understand.
  if (f.state == statefile::State::Unreadable) return Err("读取 processed.json 失败,未改动:" + f.error);
  if (f.state == statefile::State::Unparsable)
    return Err("processed.json 不是有效的 JSON 对象,未改动:" + f.error);
  json records = f.state == statefile::State::Ok ? std::move(f.value) : json::object();

  uint64_t added = 0;
  const std::string today = vesk::clock::today_utc();
  for (const auto& id : attachment_ids(new_path, new_path + "/attachments")) {
    if (records.contains(id)) continue;
    json rec = json::object();
    rec["action"] = "accept";
    rec["category"] = nullptr;
    rec["ts"] = today;
    rec["note"] = "由「重新链接知识库」反扫补录";
    records[id] = std::move(rec);
    ++added;
  }

  if (auto made = fsx::create_dirs(config::data_dir(), 0700); !made)
    return Err("写入 processed.json 失败:" + made.error());
  // Reporting records as added that never reached the file would be wrong.
  if (auto w = fsx::write_atomic(path, jsonx::pretty(records), kPrivate); !w)
    return Err("写入 processed.json 失败:" + statefile::describe(w.error()));
  return added;
}

}  // namespace

json SwitchResult::to_json() const {
  json j = json::object();
  j["mode"] = mode;
  j["new_vault"] = new_vault;
  j["archived_to"] = archived_to ? json(*archived_to) : json(nullptr);
  j["relinked"] = relinked;
  j["message"] = message;
  return j;
}

std::string library_id(const std::string& old_vault) {
  std::string name = "vault";
  if (auto last = config::last_component(old_vault)) {
    name = utext::utf8_lossy(*last);
    for (auto& ch : name)
      if (ch == '/') ch = '_';
  }
  return name + "-" + digest::sha256_hex(old_vault).substr(0, 6);
}

std::string libraries_dir() { return data_dir_text() + "/libraries"; }

void finish_interrupted_switch() {
  auto note = statefile::read_object(pending_path());
  if (note.state == statefile::State::Missing) return;
  const json& v = note.value;
  if (note.state != statefile::State::Ok || !v.value("archive", json()).is_string() ||
      !v.value("vault_dir", json()).is_string()) {
    debug_log("[vault-switch] " + pending_path() + " unreadable, left alone: " + note.error);
    return;
  }
  const std::string archive = v["archive"].get<std::string>();
  const std::string vault_setting = v["vault_dir"].get<std::string>();
  (void)fsx::create_dirs(archive, 0700);
  if (auto st = archive_and_switch(archive, vault_setting); !st) {
    debug_log("[vault-switch] finishing the switch to " + vault_setting + " failed: " + st.error());
    return;
  }
  debug_log("[vault-switch] finished the interrupted switch to " + vault_setting);
}

Result<SwitchResult> switch_vault(const std::string& new_path, const std::string& mode) {
  finish_interrupted_switch();
  const std::string old_vault = config::cfg().vault_dir;
  if (utext::is_blank(new_path)) return Err("路径为空");
  if (auto abs = require_absolute(new_path); !abs) return Err(abs.error());
  if (auto made = fsx::create_dirs(new_path); !made) return Err("建目录失败:" + made.error());

  SwitchResult out;
  out.mode = mode;
  out.new_vault = new_path;
  if (mode == "new") {
    // Saves the setting itself, between archiving and emptying the indexes.
    auto archive = switch_new(new_path, old_vault);
    if (!archive) return Err(archive.error());
    out.archived_to = *archive;
    out.message = "已切到新知识库。旧库内容原地未动,VeskOS 不再写它;旧索引已归档,随时能切回。";
  } else if (mode == "relink") {
    auto added = switch_relink(new_path);
    if (!added) return Err(added.error());
    out.relinked = *added;
    out.message = "已重新链接。反扫补录了 " + std::to_string(*added) + " 条记录,原有记录一条没动。";
    config::AppConfig c = config::cfg();
    c.vault_dir = strip_trailing_slashes(new_path);
    if (auto saved = config::save_cfg(c); !saved) return Err(saved.error());
  } else {
    return Err("未知模式:" + mode);
  }
  refresh_asset_scope();
  return out;
}

void register_vault_commands(cmd::Table& t) {
  t.task("switch_vault", [](cmd::Args& a) -> Result<json> {
    const auto new_path = a.req<std::string>("newPath");
    const auto mode = a.req<std::string>("mode");
    auto r = switch_vault(new_path, mode);
    if (!r) return Err(r.error());
    return r->to_json();
  });
  t.task("probe_vault", [](cmd::Args& a) -> Result<json> {
    const auto path = a.req<std::string>("path");
    if (auto abs = require_absolute(path); !abs) return Err(abs.error());
    return probe_vault(path).to_json();
  });
}

}  // namespace library
