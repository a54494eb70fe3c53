#pragma once
// A vault read the way an editor of Markdown vaults reads it, written apart
// from the app's own code so that it judges it:
//  - front matter (between the opening "---" line and the next) is YAML;
//  - "[[target|alias]]" and "![[target|width]]": the target ends at the first
//    "|" or "#" (an alias, a heading) and the link at the first "]]"; a target
//    with "/" is a path from the vault's root, else a bare file name matched
//    on the base name, ".md" optional for notes, letter case and normal form
//    aside;
//  - "![](path)": a path from the note's own folder ("/" at its start: from
//    the vault's root).
// Folders whose names start with "." are the app's, not the editor's: their
// names are checked, their files are not read as notes.
#include <map>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace editor {

struct Report {
  // Each rule broken, naming the note and what broke it. Empty for a vault
  // an editor opens whole.
  std::vector<std::string> problems;
  // Every note's front matter as YAML reads it (vault-relative path ->
  // mapping): scalars as texts, numbers, booleans or null by YAML's plain
  // rules, sequences as arrays.
  std::map<std::string, json> front_matter;
  // Every note's links and embeds that resolved, as "target -> file" (both
  // vault-relative).
  std::map<std::string, std::vector<std::string>> resolved;
};

// Checks, besides the links and embeds resolving to exactly one file (an
// embed to an image) and every front matter parsing: every name in the
// vault is in NFC, holds no control character and is valid on Windows,
// macOS and Linux; no note's name holds link syntax ("#", "^", "[", "]",
// "|"); no two notes' names are one after NFC and case folding (the drawers
// "_index.md" aside, which only paths name).
Report check_vault(const std::string& vault);

}  // namespace editor
