// Entity notes: one note per named thing, each filed screenshot that names
// it adding a dated log line.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "clock/clock.hpp"
#include "lib/fsx.hpp"
#include "lib/utext.hpp"
#include "providers/text.hpp"
#include "vault/dialect.hpp"
#include "vault/vault.hpp"

namespace fs = std::filesystem;

namespace vault {

namespace {

constexpr const char* kLogHeading = "## 事件日志(自动 append)";

// The user's own entity folders, searched before staging.
constexpr const char* kWikiFolders[] = {"Companies", "Concepts", "People", "Sources", "Themes", "Events", "Media"};

std::string short_caption(const std::string& caption) {
  std::string s = caption.empty() ? "(无描述)" : caption;
  std::replace(s.begin(), s.end(), '\n', ' ');
  return providers::text::first_chars(utext::trim(s), 140);
}


// Trimmed names, unique when lower-cased; the first spelling wins. Names
// are compared and written in NFC, so a composed and a decomposed spelling
// are one name.
std::vector<std::string> take_names(const std::vector<std::string>& entities) {
  std::vector<std::string> names, lowered;
  for (const auto& e : entities) {
    std::string name = utext::nfc(utext::trim(e));
    if (name.empty()) continue;
    std::string low = utext::lower(name);
    if (std::find(lowered.begin(), lowered.end(), low) != lowered.end()) continue;
    lowered.push_back(low);
    names.push_back(name);
  }
  return names;
}

}  // namespace

void refresh_last_updated(std::string& text, const std::string& today) {
  const std::string key = "last_updated:";
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    if (text.compare(pos, key.size(), key) == 0) {
      text.replace(pos + key.size(), eol - pos - key.size(), " " + today);
      return;
    }
    pos = eol + 1;
  }
}

std::string entity_staging_dir() { return (fs::path(vault()) / "staging" / "entities").string(); }

std::string entity_filename(const std::string& name) {
  // One safe file-name component: a name starting with "." or holding NUL,
  // a device name of Windows, or one too long for a file name, still gets a
  // note of its own.
  return fsx::safe_component(note_name(name)) + ".md";
}

std::optional<std::string> find_note_in_dir(const std::string& dir, const std::string& file_name) {
  // Notes reached through a link leading out of the vault are not found.
  if (!path_exists(dir) || !fsx::stays_within(vault(), dir)) return std::nullopt;
  const std::string direct = (fs::path(dir) / file_name).string();
  if (path_exists(direct) && fsx::stays_within(vault(), direct)) return direct;
  // Letter case and normal form aside: a note named on another system (a
  // Mac writes decomposed names) is the same note.
  const std::string wanted = utext::lower(utext::nfc(file_name));
  auto listed = fsx::list_within(vault(), dir);
  if (!listed) return std::nullopt;
  for (const auto& e : *listed) {
    if (!e.is_file || fs::path(e.name).extension() != ".md") continue;
    if (utext::lower(utext::nfc(e.name)) == wanted) return e.path;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> append_entity_notes(const std::string& file_name,
                                                     const std::vector<std::string>& entities,
                                                     const std::string& caption, const std::string& category) {
  const auto names = take_names(entities);
  std::vector<std::string> touched;
  if (names.empty()) return touched;
  const std::string short_cap = short_caption(caption);
  const auto dialect = dialect::Dialect::current();
  const std::string today = vesk::clock::today_local();
  const fs::path wiki = fs::path(vault()) / "wiki";

  for (const auto& name : names) {
    const std::string note_file = entity_filename(name);
    std::optional<std::string> note;
    for (const char* folder : kWikiFolders) {
      if ((note = find_note_in_dir((wiki / folder).string(), note_file))) break;
    }
    if (!note) note = find_note_in_dir(entity_staging_dir(), note_file);
    if (!note) {
      if (auto d = fsx::create_dirs_within(vault(), entity_staging_dir()); !d)
        return Err("mkdir staging/entities: " + d.error());
      note = (fs::path(entity_staging_dir()) / note_file).string();
      const std::string fresh = "---\ntype: entity\nentities: [" + utext::yaml_quoted(name) + "]\ntags: [" +
                                utext::yaml_scalar(category) + "]\nfirst_seen: " + today + "\nlast_updated: " + today + "\n---\n\n# " + name +
                                "\n\n" + kLogHeading + "\n";
      if (auto w = write_atomic(*note, fresh); !w) return Err("create entity: " + w.error());
    }
    auto read = read_note(*note);
    if (!read) return Err("read entity: " + read.error());
    std::string text = std::move(*read);
    refresh_last_updated(text, today);
    if (text.find("## 事件日志") == std::string::npos) text = trim_end(text) + "\n\n" + kLogHeading + "\n";
    const std::string rel = relative_to_vault(*note);
    if (text.find(file_name) == std::string::npos) {
      if (text.empty() || text.back() != '\n') text += '\n';
      std::string line = "- " + today + ": " + short_cap + " " + dialect.entity_embed(file_name, rel);
      std::string links;
      for (const auto& other : names) {
        if (other == name) continue;
        if (!links.empty()) links += ' ';
        const std::string other_file = entity_filename(other);
        links += dialect.entity_link(other, std::string_view(other_file).substr(0, other_file.size() - 3));
      }
      if (!links.empty()) line += " · 关联: " + links;
      text += line + "\n";
    }
    if (auto w = write_atomic(*note, text); !w) return Err("write entity: " + w.error());
    touched.push_back(rel);
  }
  return touched;
}

}  // namespace vault
