#pragma once
// The Markdown dialect the vault speaks: Obsidian (wiki embeds and links,
// folded callouts) or plain Markdown. Read from the settings at every use so
// a change applies to the next note written.
#include <string>
#include <string_view>

namespace dialect {

class Dialect {
 public:
  enum class Kind { Obsidian, Plain };

  constexpr explicit Dialect(Kind k) : kind_(k) {}
  // Plain only for exactly "plain"; every other value is Obsidian.
  static Dialect from_setting(std::string_view value);
  // The dialect of the current `vault_dialect` setting.
  static Dialect current();

  Kind kind() const { return kind_; }

  // Image embed of an attachment in a drawer entry (width 240), in the note
  // at `note_rel` (its path relative to the vault): a plain Markdown image
  // path is read from the note's own folder.
  std::string drawer_embed(std::string_view file_name, std::string_view note_rel) const;
  // Image embed of an attachment in an entity note's log line (width 160).
  std::string entity_embed(std::string_view file_name, std::string_view note_rel) const;
  // Link to another entity's note, whose file is "{note_stem}.md".
  std::string entity_link(std::string_view name, std::string_view note_stem) const;
  // A titled block shown folded away.
  std::string collapsible(std::string_view title, std::string_view body) const;

 private:
  std::string embed(std::string_view file_name, int width, std::string_view note_rel) const;
  Kind kind_;
};

}  // namespace dialect
