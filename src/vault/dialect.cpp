#include "vault/dialect.hpp"

#include "config/config.hpp"

namespace dialect {

Dialect Dialect::from_setting(std::string_view value) {
  return Dialect(value == "plain" ? Kind::Plain : Kind::Obsidian);
}

Dialect Dialect::current() { return from_setting(config::cfg().vault_dialect); }

std::string Dialect::embed(std::string_view file_name, int width, std::string_view note_rel) const {
  if (kind_ == Kind::Plain) {
    // One "../" for every folder the note lies in, up to the vault.
    std::string up;
    for (char c : note_rel)
      if (c == '/') up += "../";
    return "![](" + up + "attachments/" + std::string(file_name) + ")";
  }
  return "![[" + std::string(file_name) + "|" + std::to_string(width) + "]]";
}

std::string Dialect::drawer_embed(std::string_view file_name, std::string_view note_rel) const {
  return embed(file_name, 240, note_rel);
}

std::string Dialect::entity_embed(std::string_view file_name, std::string_view note_rel) const {
  return embed(file_name, 160, note_rel);
}

std::string Dialect::entity_link(std::string_view name, std::string_view note_stem) const {
  if (kind_ == Kind::Plain) return "**" + std::string(name) + "**";
  // A link opens the note of that file name: when the name had to change to
  // become one, the link names the file and shows the name, unless the name
  // would end the link early ("]]") or split it ("|"): then the file's name
  // is shown.
  if (note_stem == name) return "[[" + std::string(name) + "]]";
  if (name.find_first_of("[]|\n") != std::string_view::npos) return "[[" + std::string(note_stem) + "]]";
  return "[[" + std::string(note_stem) + "|" + std::string(name) + "]]";
}

std::string Dialect::collapsible(std::string_view title, std::string_view body) const {
  if (kind_ == Kind::Plain)
    return "\n<details>\n<summary>" + std::string(title) + "</summary>\n\n" + std::string(body) + "\n\n</details>\n";
  std::string quoted;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    size_t end = nl == std::string_view::npos ? body.size() : nl;
    std::string_view line = body.substr(pos, end - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    quoted += "> ";
    quoted += line;
    quoted += '\n';
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return "\n> [!note]- " + std::string(title) + "\n" + quoted + "\n";
}

}  // namespace dialect
