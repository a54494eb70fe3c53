// Event notes: several screenshots gathered into one Markdown note of the
// vault's "wiki/Events" folder, after which the home cards stop showing them.
#include <cctype>
#include <string>

#include "classify/cache.hpp"
#include "clock/clock.hpp"
#include "config/config.hpp"
#include "intake/thumbs.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/utext.hpp"
#include "notes/notes.hpp"
#include "providers/text.hpp"
#include "vault/vault.hpp"

namespace notes {

namespace {

std::string head8(std::string_view uuid) { return providers::text::first_chars(uuid, 8); }

bool slug_char(unsigned char c) { return std::isalnum(c) || c == ' ' || c == '-'; }

// The file name in the vault's attachments of a screenshot's image at
// `thumb`: an image from elsewhere (the inbox, the import store, the photo
// cache) is copied there first, as filing copies it, so the note shows it
// wherever the vault is opened. A sensitive screenshot's image never enters
// the vault.
std::optional<std::string> image_in_vault(const std::string& vault, const std::string& thumb, bool sensitive) {
  const std::string attachments = vault + "/attachments";
  const std::string name = thumb.substr(thumb.find_last_of('/') + 1);
  const std::string there = attachments + "/" + name;
  if (thumb == there) return name;
  if (sensitive) return std::nullopt;
  if (auto made = fsx::create_dirs_within(vault, attachments); !made) {
    debug_log("[merge_to_event] attachments: " + made.error());
    return std::nullopt;
  }
  if (auto copied = vault::copy_into_place(thumb, there, vault); !copied) {
    debug_log("[merge_to_event] copy " + name + ": " + copied.error());
    return std::nullopt;
  }
  return name;
}

}  // namespace

std::string event_slug(std::string_view title, std::string_view first_uuid) {
  std::string slug;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!slug.empty()) slug += '-';
    slug += word;
    word.clear();
  };
  for (unsigned char c : title) {
    if (c >= 0x80 || !slug_char(c)) continue;
    if (c == ' ') flush();
    else word += static_cast<char>(std::tolower(c));
  }
  flush();
  // The slug names a file: one safe component (a long title is cut with a
  // digest; a "/" of the identifier never reaches another folder).
  if (!slug.empty()) return fsx::safe_component(slug);
  return "event-" + fsx::safe_component(head8(first_uuid));
}

std::string event_note_text(const std::vector<EventSection>& sections, const std::string& title,
                            const std::string& slug, const std::string& date, const dialect::Dialect& dialect) {
  const std::string note = "wiki/Events/" + slug + ".md";
  std::string list;
  for (const auto& s : sections) {
    if (!list.empty()) list += ", ";
    list += utext::yaml_quoted(s.uuid);
  }
  std::string text = "---\nuuid_list: [" + list + "]\ntitle: " + utext::yaml_quoted(title) + "\nslug: " + utext::yaml_scalar(slug) +
                     "\ncreated_at: " + date + "\nstatus: done\nkind: event\n---\n\n# " + title + "\n\n";
  for (const auto& s : sections) {
    text += "## " + head8(s.uuid) + "\n\n";
    if (s.image) text += dialect.drawer_embed(*s.image, note) + "\n\n";
    text += s.caption + "\n\n---\n\n";
  }
  return text;
}

Result<std::string> merge_to_event(const std::vector<std::string>& uuids, const std::string& raw_title) {
  if (uuids.empty()) return Err("空 uuids");
  const std::string title = utext::trim(raw_title);
  if (title.empty()) return Err("空标题");

  // Every identifier must be known before anything is written.
  const json cache = classify::load_classify_cache();
  std::vector<EventSection> sections;
  std::vector<std::optional<std::string>> thumbs;
  std::vector<bool> sensitive;
  for (const auto& u : uuids) {
    auto it = cache.find(u);
    if (it == cache.end()) return Err("uuid " + head8(u) + " not in cache");
    EventSection s{u, std::nullopt, ""};
    if (it->is_object()) {
      auto c = it->find("caption");
      if (c != it->end() && c->is_string()) s.caption = utext::trim(c->get<std::string>());
    }
    sections.push_back(std::move(s));
    thumbs.push_back(intake::find_thumb(u));
    sensitive.push_back(it->is_object() && it->value("is_sensitive", json(false)) == true);
  }

  const std::string base = event_slug(title, uuids.front());
  const std::string vault = config::cfg().vault_dir;
  const std::string dir = vault + "/wiki/Events";
  if (auto made = fsx::create_dirs_within(vault, dir); !made) return Err("mkdir Events: " + made.error());
  for (size_t i = 0; i < sections.size(); ++i)
    if (thumbs[i]) sections[i].image = image_in_vault(vault, *thumbs[i], sensitive[i]);

  // An earlier event of the same title keeps its note: this one takes the
  // next free name. The folder lock keeps two merges of this process from
  // picking the same one.
  std::string path;
  {
    auto lock = fsx::lock_within(vault, dir);
    std::string stem = base;
    for (int n = 2; fsx::exists(dir + "/" + stem + ".md"); ++n) stem = base + "-" + std::to_string(n);
    path = dir + "/" + stem + ".md";
    auto written = fsx::write_within(
        vault, path, event_note_text(sections, title, stem, vesk::clock::today_local(), dialect::Dialect::current()),
        0644);
    if (!written) return Err("write event: " + written.error().reason);
  }

  auto marked = classify::update_classify_cache([&](json& c) {
    bool changed = false;
    for (const auto& u : uuids) {
      auto it = c.find(u);
      if (it == c.end() || !it->is_object()) continue;
      auto l = it->find("listened");
      if (l != it->end() && *l == true) continue;
      (*it)["listened"] = true;
      changed = true;
    }
    return changed;
  });
  // The note exists either way; the cards just keep showing the shots.
  if (!marked) debug_log("[merge_to_event] listened not saved: " + marked.error());

  debug_log("[merge_to_event] " + std::to_string(uuids.size()) + " uuids → " + path);
  return utext::utf8_lossy(path);
}

}  // namespace notes
