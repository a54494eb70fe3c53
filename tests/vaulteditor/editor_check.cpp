/*
 * Checks a vault folder on disk as a note editor would meet it: file names, YAML front matter,
 * wiki links and Markdown images. check_vault first walks the tree, judging names and collecting
 * the files, and only then reads the notes, since a link may point to a file the walk meets later.
 * What it finds goes into one Report: problems as readable texts, and the parsed front matter and
 * resolved targets under each note's path. Names are compared by a folded key, so two spellings
 * that differ only in case or Unicode composition count as one.
 */
#include "editor_check.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <yaml.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace editor {

namespace {

// A file that can't be opened reads as empty, with no error: as an image it then fails the
// signature test, and as a note it shows no links.
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

icu::UnicodeString unicode(const std::string& s) { return icu::UnicodeString::fromUTF8(s); }

// A failure inside ICU also gives false, so the name is reported rather than passed over.
bool is_nfc(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) && nfc->isNormalized(unicode(s), status) && U_SUCCESS(status);
}

// The key two names are one by: NFC, then case folding.
std::string fold(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString u = nfc->normalize(unicode(s), status);
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

// What is wrong with one name of the vault, if anything.
std::string bad_name(const std::string& name, bool note) {
  if (name.size() > 255) return "longer than 255 bytes";
  if (!is_nfc(name)) return "not in NFC";
  const icu::UnicodeString u = unicode(name);
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    // A character beyond U+FFFF takes two UTF-16 units, so the step depends on the character; a
    // fixed step of one would land in the middle of a pair.
    i += U16_LENGTH(c);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
      return "a control character";
    if (c < 0x80 && std::string("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string::npos)
      return "a character Windows refuses";
    // Only notes are held to this: a # or | in a note's name would be cut off as heading or alias
    // when check_note reads a link to it.
    if (note && c < 0x80 && std::string("#^[]|").find(static_cast<char>(c)) != std::string::npos)
      return "link syntax in a note's name";
  }
  if (name.back() == ' ' || name.back() == '.') return "ends in a space or a full stop (Windows drops it)";
  // Windows reserves a device name whatever extension follows, so only the part before the first
  // dot counts: "aux.tar.gz" gives "aux", then "AUX", and is refused. Spaces before the dot are
  // dropped too, so "con .md" is caught as "CON".
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (auto& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::regex device("CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9]");
  if (std::regex_match(base, device)) return "a device name of Windows";
  return "";
}

// Goes by the leading bytes, not the extension, so a text file named .png is no image. Twelve
// bytes are enough: WebP has RIFF at 0 and its own mark at 8.
bool is_image(const fs::path& p) {
  const std::string head = read_all(p).substr(0, 12);
  auto starts = [&](const std::string& magic) { return head.compare(0, magic.size(), magic) == 0; };
  return starts("\x89PNG") || starts("\xFF\xD8\xFF") || starts("GIF8") ||
         (starts("RIFF") && head.size() >= 12 && head.compare(8, 4, "WEBP") == 0);
}

// YAML's plain scalars as YAML 1.1 reads them; quoted ones are texts.
json scalar(const yaml_node_t& n) {
  const std::string v(reinterpret_cast<const char*>(n.data.scalar.value), n.data.scalar.length);
  // Quoting decides the type: a plain 5 becomes a number, a quoted "5" stays a text, and so does a
  // quoted "no".
  if (n.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return v;
  static const std::regex null_re("~|null|Null|NULL|"), true_re("y|Y|yes|Yes|YES|true|True|TRUE|on|On|ON"),
      false_re("n|N|no|No|NO|false|False|FALSE|off|Off|OFF"), int_re("[-+]?(0|[1-9][0-9_]*)"),
      float_re("[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+][0-9]+)?");
  // The empty last alternative makes a key with nothing after it read as null.
  if (std::regex_match(v, null_re)) return nullptr;
  if (std::regex_match(v, true_re)) return true;
  if (std::regex_match(v, false_re)) return false;
  if (std::regex_match(v, int_re)) return std::stoll(v);
  // The pattern needs a dot, so 2026-03-04 and 007 stay texts. A lone dot fits the pattern but has
  // no digits to convert.
  if (std::regex_match(v, float_re) && v != ".") return std::stod(v);
  return v;
}

json node_json(yaml_document_t& doc, yaml_node_t* n) {
  switch (n->type) {
    case YAML_SCALAR_NODE: return scalar(*n);
    case YAML_SEQUENCE_NODE: {
      json out = json::array();
      for (auto* item = n->data.sequence.items.start; item < n->data.sequence.items.top; ++item)
        out.push_back(node_json(doc, yaml_document_get_node(&doc, *item)));
      return out;
    }
    case YAML_MAPPING_NODE: {
      json out = json::object();
      for (auto* pair = n->data.mapping.pairs.start; pair < n->data.mapping.pairs.top; ++pair) {
        const json key = node_json(doc, yaml_document_get_node(&doc, pair->key));
        // JSON keys must be texts, so other keys are written out as JSON: a plain yes becomes
        // "true" and 2024 becomes "2024". Of two equal keys the later one wins.
        out[key.is_string() ? key.get<std::string>() : key.dump()] =
            node_json(doc, yaml_document_get_node(&doc, pair->value));
      }
      return out;
    }
    default: return nullptr;
  }
}

// The front matter as YAML reads it, or the parser's complaint.
bool parse_yaml(const std::string& text, json& out, std::string& error) {
  yaml_parser_t parser;
  yaml_document_t doc;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  const bool ok = yaml_parser_load(&parser, &doc);
  if (!ok) {
    error = parser.problem ? parser.problem : "unknown";
    error += " at line " + std::to_string(parser.problem_mark.line + 1);
  } else {
    yaml_node_t* root = yaml_document_get_root_node(&doc);
    out = root ? node_json(doc, root) : json(nullptr);
    // Only a loaded document is deleted here; when loading fails, libyaml has already released it.
    yaml_document_delete(&doc);
  }
  yaml_parser_delete(&parser);
  return ok;
}

struct Vault {
  fs::path root;
  std::vector<fs::path> files;  // outside the app's own folders, vault-relative
};

// Forward slashes on any platform, so paths can be compared with link targets as written in notes.
std::string rel(const fs::path& p) { return p.generic_string(); }

// The files a bare name or a path from the root names.
std::vector<fs::path> resolve_link(const Vault& v, const std::string& target) {
  std::vector<fs::path> out;
  if (target.find('/') != std::string::npos) {
    for (const fs::path& f : v.files)
      if (fold(rel(f)) == fold(target) || fold(rel(f)) == fold(target + ".md")) out.push_back(f);
    return out;
  }
  for (const fs::path& f : v.files) {
    const std::string name = f.filename().string();
    const bool note = f.extension() == ".md";
    if (fold(name) == fold(target) || (note && fold(f.stem().string()) == fold(target))) out.push_back(f);
  }
  return out;
}

void check_note(const Vault& v, const fs::path& note, Report& r) {
  const std::string text = read_all(v.root / note);
  const std::string where = rel(note) + ": ";
  if (text.rfind("---\n", 0) == 0) {
    // The search starts at 3, the newline of the opening line, so that an empty block, "---"
    // directly followed by "---", is seen as closed. The case below accepts a closing line at the
    // very end of the file without a newline.
    size_t end = text.find("\n---\n", 3);
    if (end == std::string::npos && text.size() >= 4 && text.compare(text.size() - 4, 4, "\n---") == 0)
      end = text.size() - 4;
    if (end == std::string::npos) {
      r.problems.push_back(where + "front matter never closed");
    } else {
      json fm;
      std::string error;
      // end is the newline before the closing line. The text runs from 4 through end, which is end
      // - 3 characters, so the last YAML line keeps its newline.
      if (!parse_yaml(text.substr(4, end - 3), fm, error)) r.problems.push_back(where + "front matter: " + error);
      else if (!fm.is_object()) r.problems.push_back(where + "front matter is not a mapping");
      else r.front_matter[rel(note)] = fm;
    }
  }
  for (size_t at = text.find("[["); at != std::string::npos; at = text.find("[[", at + 2)) {
    const size_t close = text.find("]]", at + 2);
    if (close == std::string::npos) {
      r.problems.push_back(where + "a link never closed");
      break;
    }
    const std::string inside = text.substr(at + 2, close - at - 2);
    const bool embed = at > 0 && text[at - 1] == '!';
    // Drops the alias, then the heading: "a#Part|shown" becomes "a#Part", then "a". A link such as
    // [[#Part]] leaves nothing, points into its own note and isn't looked up.
    std::string target = inside.substr(0, inside.find('|'));
    target = target.substr(0, target.find('#'));
    if (!target.empty()) {
      const auto hits = resolve_link(v, target);
      if (hits.size() != 1)
        r.problems.push_back(where + "[[" + inside + "]] opens " + std::to_string(hits.size()) + " files");
      else if (embed && !is_image(v.root / hits[0]))
        r.problems.push_back(where + "![[" + inside + "]] shows no image");
      else
        r.resolved[rel(note)].push_back(target + " -> " + rel(hits[0]));
    }
    at = close;
  }
  static const std::regex image(R"(!\[[^\]\n]*\]\(([^)\n]*)\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), image); it != std::sregex_iterator(); ++it) {
    std::string dest = (*it)[1];
    // Angle brackets allow spaces in a destination: "<a b.png>" becomes "a b.png".
    if (!dest.empty() && dest.front() == '<') dest = dest.substr(1, dest.find('>') - 1);
    // A leading slash means the vault's root; other destinations start from the note's own folder.
    const fs::path from_root = dest.rfind('/', 0) == 0 ? fs::path(dest.substr(1)) : note.parent_path() / dest;
    // Folding the dots first brings any climb out of the vault to the front: from Notes/n.md,
    // "../../x.png" becomes "../x.png" and is refused, while "../x.png" becomes "x.png" and is
    // looked up.
    const fs::path file = from_root.lexically_normal();
    const std::string shown = where + "![](" + dest + ")";
    if (file.empty() || *file.begin() == "..") r.problems.push_back(shown + " leads out of the vault");
    else if (!fs::is_regular_file(v.root / file)) r.problems.push_back(shown + " names no file");
    else if (!is_image(v.root / file)) r.problems.push_back(shown + " shows no image");
    else r.resolved[rel(note)].push_back(dest + " -> " + rel(file));
  }
}

}  // namespace

Report check_vault(const std::string& vault) {
  Report r;
  Vault v{fs::path(vault), {}};
  std::map<std::string, std::vector<std::string>> notes_by_key;
  for (auto it = fs::recursive_directory_iterator(v.root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path p = fs::relative(it->path(), v.root);
    const std::string name = p.filename().string();
    const bool hidden = name[0] == '.';
    const bool note = it->is_regular_file() && p.extension() == ".md";
    // Runs before the hidden and folder checks below, so those names are judged too; hidden notes
    // are spared only the link syntax rule.
    if (const std::string why = bad_name(name, note && !hidden); !why.empty())
      r.problems.push_back(rel(p) + ": " + why);
    if (hidden) {
      // Skipping the entry alone isn't enough: without this the walk would still go down into the
      // hidden folder and list its files.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    v.files.push_back(p);
    // Notes named _index are left out, so several folders may each have one. For others a shared
    // key means a bare link couldn't tell them apart.
    if (note && p.stem() != "_index") notes_by_key[fold(p.stem().string())].push_back(rel(p));
  }
  for (const auto& [key, paths] : notes_by_key) {
    if (paths.size() < 2) continue;
    std::string all;
    for (const auto& p : paths) all += (all.empty() ? "" : ", ") + p;
    r.problems.push_back("one name, " + std::to_string(paths.size()) + " notes: " + all);
  }
  // Needs the finished file list: run during the walk, a link to a file not yet met would count as
  // opening 0 files.
  for (const auto& f : v.files)
    if (f.extension() == ".md") check_note(v, f, r);
  return r;
}

}  // namespace editor
