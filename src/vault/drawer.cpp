// Drawer notes, the inbox lock and the filing of one screenshot.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/record.hpp"
#include "lib/utext.hpp"
#include "taxonomy/taxonomy.hpp"
#include "vault/dialect.hpp"
#include "vault/vault.hpp"

namespace fs = std::filesystem;

namespace vault {

// ---- Drawer entries -----------------------------------------------------------


Status append_drawer(const std::string& file_name, const std::string& category, const std::string& caption) {
  auto drawer = taxonomy::drawer_of(category);
  if (!drawer) return Err("KeyError: '" + category + "'");
  const auto& [path, heading] = *drawer;

  if (!path_exists(path)) {
    const std::string parent = fs::path(path).parent_path().string();
    if (!parent.empty())
      if (auto d = fsx::create_dirs_within(vault(), parent); !d) return Err("mkdir: " + d.error());
    const std::string head = "---\ntype: drawer\nfor: " + utext::yaml_scalar(category) +
                             "\ncreated: 2026-06-01\n---\n# 画布对话补录 · " +
                             category + "\n\n";
    // Whole or not at all: a drawer cut short by a kill would keep a broken
    // front matter for good.
    if (auto w = write_atomic(path, head); !w) return Err("create drawer: " + w.error());
  }
  auto read = read_note(path);
  if (!read) return Err("read drawer: " + read.error());
  std::string text = std::move(*read);
  if (text.find(heading) == std::string::npos) text = trim_end(text) + "\n\n" + heading + "\n\n";
  if (text.empty() || text.back() != '\n') text += '\n';
  if (text.find(file_name) != std::string::npos) return {};
  text += "- " + caption + "\n  " + dialect::Dialect::current().drawer_embed(file_name, relative_to_vault(path)) + "\n";
  if (auto w = write_atomic(path, text); !w) return Err("write drawer: " + w.error());
  return {};
}

// ---- The inbox lock -------------------------------------------------------------

namespace {

struct LockWaits {
  std::chrono::milliseconds full{30000};
  std::chrono::milliseconds after_give_up{1000};
  std::chrono::milliseconds poll{200};
};

std::mutex g_lock_state_mutex;
LockWaits g_waits;
// When the last wait for the inbox lock gave up; only ever set.
std::optional<std::chrono::steady_clock::time_point> LAST_LOCK_TIMEOUT;

std::chrono::milliseconds longest_wait() {
  std::lock_guard<std::mutex> g(g_lock_state_mutex);
  if (LAST_LOCK_TIMEOUT && std::chrono::steady_clock::now() - *LAST_LOCK_TIMEOUT < std::chrono::seconds(60))
    return g_waits.after_give_up;
  return g_waits.full;
}

}  // namespace

void set_lock_waits_for_tests(std::chrono::milliseconds full, std::chrono::milliseconds after_give_up,
                              std::chrono::milliseconds poll) {
  std::lock_guard<std::mutex> g(g_lock_state_mutex);
  g_waits = LockWaits{full, after_give_up, poll};
  LAST_LOCK_TIMEOUT.reset();
}

std::string inbox_lock_path() { return config::cfg().digest_root + "/inbox/.lock"; }

Result<InboxLock> InboxLock::acquire() {
  const std::string inbox = config::cfg().digest_root + "/inbox";
  const std::string path = inbox + "/.lock";
  (void)fsx::create_dirs(inbox);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Err("open lock: " + fsx::os_error(errno));
  const auto wait = longest_wait();
  std::chrono::milliseconds poll;
  {
    std::lock_guard<std::mutex> g(g_lock_state_mutex);
    poll = g_waits.poll;
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InboxLock(fd);
    int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) {
      ::close(fd);
      return Err("flock failed: " + fsx::os_error(e));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= wait) {
      {
        std::lock_guard<std::mutex> g(g_lock_state_mutex);
        LAST_LOCK_TIMEOUT = std::chrono::steady_clock::now();
      }
      ::close(fd);
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
      return Err("收件箱锁被别的进程占着(等了 " + std::to_string(secs) + " 秒):" + path +
                 " —— 多半是老流水线 daily_digest.py 卡住了,`lsof` 这个文件能看到是谁");
    }
    std::this_thread::sleep_for(poll);
  }
}

InboxLock::~InboxLock() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- Filing -----------------------------------------------------------------------

namespace {

namespace inline_img_re {
// An Obsidian embed of an attachment named by a screenshot identifier;
// compiled once, on first use.
const std::regex& RE() {
  static const std::regex re(R"(!\[\[([A-F0-9-]{36}\.(?:jpeg|jpg|png))(?:\|\d+)?\]\])");
  return re;
}
}  // namespace inline_img_re

bool is_entry_line(const std::string& line, const std::string& file_name) {
  return line.find(file_name) != std::string::npos && std::regex_search(line, inline_img_re::RE());
}

std::string without_embeds(const std::string& line) {
  return utext::trim(std::regex_replace(line, inline_img_re::RE(), ""));
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      out.push_back(text.substr(pos));
      return out;
    }
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

// The .md files directly in `dir`, by path (none through a link leading
// out of the vault).
std::vector<std::string> md_files_in(const std::string& dir) {
  std::vector<std::string> out;
  auto listed = fsx::list_within(vault(), dir);
  if (!listed) return out;
  for (const auto& e : *listed) {
    if (fs::path(e.name).extension() == ".md") out.push_back(e.path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Where an earlier entry of a screenshot may sit, in search order: the
// knowledge, stocks and inspiration notes, the tool list and the watchlist,
// then the drawer of every other cluster, so an entry filed into the
// portfolio, books or a custom cluster moves too.
std::vector<std::string> candidate_drawers() {
  const std::string v = vault();
  std::vector<std::string> out;
  for (const char* dir : {"/Knowledge", "/Stocks", "/Inspiration"}) {
    auto files = md_files_in(v + dir);
    out.insert(out.end(), files.begin(), files.end());
  }
  for (const char* file : {"/_待研究清单.md", "/Stocks/_watchlist.md"})
    if (path_exists(v + file)) out.push_back(v + file);
  for (const auto& cluster : taxonomy::all_clusters()) {
    auto drawer = taxonomy::drawer_of(cluster.id);
    if (!drawer || !path_exists(drawer->first)) continue;
    if (std::find(out.begin(), out.end(), drawer->first) == out.end()) out.push_back(drawer->first);
  }
  return out;
}

struct OldEntry {
  std::string note;
  std::string caption;  // worked out from the entry line or the line above it
};

// The index of the first line of `lines` that is the attachment's entry.
std::optional<size_t> entry_line(const std::vector<std::string>& lines, const std::string& file_name) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (is_entry_line(lines[i], file_name)) return i;
  return std::nullopt;
}

bool has_entry(const std::string& text, const std::string& file_name) {
  return text.find(file_name) != std::string::npos && entry_line(split_lines(text), file_name).has_value();
}

std::optional<OldEntry> find_old_entry(const std::string& file_name) {
  for (const auto& note : candidate_drawers()) {
    auto text = read_note(note);
    if (!text) continue;
    const auto lines = split_lines(*text);
    const auto i = entry_line(lines, file_name);
    if (!i) continue;
    const std::string rest = without_embeds(lines[*i]);
    std::string caption;
    if (!rest.empty()) caption = clean(rest);
    else if (*i > 0) caption = clean(lines[*i - 1]);
    return OldEntry{note, caption};
  }
  return std::nullopt;
}

// The text of a note without the attachment's entry, and the caption of the
// removed two-line entry (empty when the entry was a single line).
struct WithoutEntry {
  std::string text;
  std::string removed_caption;
};

WithoutEntry without_entry(const std::string& text, const std::string& file_name) {
  auto pieces = split_lines(text);
  if (!text.empty() && text.back() == '\n') pieces.pop_back();
  std::vector<std::string> kept;
  WithoutEntry out;
  for (const auto& piece : pieces) {
    if (!is_entry_line(piece, file_name)) {
      kept.push_back(piece);
      continue;
    }
    if (without_embeds(piece).empty() && !kept.empty() && utext::trim_start(kept.back()).substr(0, 2) == "- ") {
      out.removed_caption = clean(kept.back());
      kept.pop_back();
    }
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out.text += '\n';
    out.text += kept[i];
  }
  if (!pieces.empty() && utext::is_blank(pieces.back())) out.text += '\n';
  return out;
}

Status write_note(const std::string& note, const std::string& text) {
  if (auto w = write_atomic(note, text); !w) return Err("write " + rec::debug_quote(note) + ": " + w.error());
  return {};
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Takes the attachment's entry out of every candidate drawer but `keep`
// (compared as files: a vault setting ending in "/" spells paths twice):
// a move cut short between adding the new entry and leaving the old one
// has left it in both.
Status remove_other_entries(const std::string& file_name, const std::string& keep) {
  for (const auto& note : candidate_drawers()) {
    if (same_file(note, keep)) continue;
    auto text = read_note(note);
    if (!text || !has_entry(*text, file_name)) continue;
    if (auto w = write_note(note, without_entry(*text, file_name).text); !w) return w;
  }
  return {};
}

Result<std::string> refile(const std::string& file_name, const std::string& category, const std::string& caption) {
  auto target = taxonomy::drawer_of(category);
  // Already in the target's drawer (a repeated accept, a re-run after a
  // kill): filed as it is, the entry keeps its place and caption.
  if (target) {
    auto text = read_note(target->first);
    if (text && text->find(file_name) != std::string::npos) {
      if (auto r = remove_other_entries(file_name, target->first); !r) return Err(r.error());
      return caption;
    }
  }
  auto old = find_old_entry(file_name);
  if (!old) {
    if (auto r = append_drawer(file_name, category, caption.empty() ? "(无原描述)" : caption); !r)
      return Err(r.error());
    return caption;
  }
  auto text = read_note(old->note);
  if (!text) return Err("read " + rec::debug_quote(old->note) + ": " + text.error());
  const WithoutEntry left = without_entry(*text, file_name);
  std::string filed = !caption.empty()              ? caption
                      : !left.removed_caption.empty() ? left.removed_caption
                      : !old->caption.empty()         ? old->caption
                                                      : std::string("(无描述)");
  // The new drawer gets the entry before the old one loses it: a kill in
  // between leaves it in both, which the next filing of it mends, never in
  // none.
  if (auto r = append_drawer(file_name, category, filed); !r) return Err(r.error());
  const std::string keep = target ? target->first : std::string();
  if (auto r = remove_other_entries(file_name, keep); !r) return Err(r.error());
  return filed;
}

Result<std::string> file_fresh(const std::string& source, const std::string& file_name, const std::string& category,
                               const std::string& caption) {
  const std::string attachment = vault() + "/attachments/" + file_name;
  if (auto inside = fsx::resolve_within(vault(), attachment); !inside)
    return Err("copy to attachments: " + inside.error());
  if (!path_exists(attachment)) {
    (void)fsx::create_dirs_within(vault(), vault() + "/attachments");
    if (auto c = copy_into_place(source, attachment, vault()); !c) return Err("copy to attachments: " + c.error());
  }
  if (taxonomy::drawer_rel(category)) {
    if (auto r = append_drawer(file_name, category, caption.empty() ? "(无描述)" : caption); !r)
      return Err(r.error());
  }
  const std::string processed = config::processed_dir();
  (void)fsx::create_dirs(processed);
  const std::string dest = processed + "/" + file_name;
  // A source that is the vault's own attachment stays: moving it would
  // break every embed of it.
  if (!path_exists(dest) && !same_file(source, attachment) && ::rename(source.c_str(), dest.c_str()) != 0) {
    if (auto c = copy_into_place(source, dest, processed); !c) return Err("move to processed: " + c.error());
    ::unlink(source.c_str());
  }
  return caption;
}

}  // namespace

std::optional<FiledShot> filed_shot(const std::string& source) {
  auto name = config::last_component(source);
  if (!name) return std::nullopt;
  FiledShot shot{vault() + "/attachments/" + *name, config::processed_dir() + "/" + *name};
  if (!path_exists(shot.attachment) || !path_exists(shot.processed_copy)) return std::nullopt;
  if (path_exists(source) && !same_file(source, shot.attachment)) return std::nullopt;
  return shot;
}

Result<ChangeResult> change_category(const std::string& source, const std::string& category,
                                     const std::string& caption, const std::vector<std::string>& entities) {
  auto cluster = taxonomy::runtime_by_id(category);
  if (!cluster || !cluster->enabled) return Err("未知分类: " + category);
  // Nothing is filed into a cluster whose drawer path leaves the vault.
  if (cluster->refused_drawer)
    return Err("分类 " + category + " 的抽屉路径不在库里,没有归档:" + rec::debug_quote(*cluster->refused_drawer));

  auto lock = InboxLock::acquire();
  if (!lock) return Err(lock.error());

  auto file_name = config::last_component(source);
  if (!file_name || !fsx::valid_utf8(*file_name)) return Err("bad filename");

  // A screenshot filed before is re-filed (its entry moves to the target's
  // drawer; a cluster without a drawer leaves it where it is); so is one
  // whose source vanished while this filing waited.
  ChangeResult out;
  const bool filed_before = filed_shot(source).has_value();
  Result<std::string> filed = caption;
  if (!filed_before && path_exists(source)) filed = file_fresh(source, *file_name, category, caption);
  else if (!filed_before || taxonomy::drawer_rel(category)) filed = refile(*file_name, category, caption);
  if (!filed) return Err(filed.error());
  out.filed_caption = std::move(*filed);

  if (!entities.empty()) {
    if (auto notes_touched = append_entity_notes(*file_name, entities, caption, category))
      out.entity_notes = std::move(*notes_touched);
  }
  return out;
}

}  // namespace vault
