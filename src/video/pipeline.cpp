/*
 * Turns the links file's text into pending links, and a video's details into the name and text of
 * its seed card. parse_inbox splits the file into inbox and done lines, and collect_candidates
 * pulls links out of both, keeping each link's source line so that extract_author and
 * extract_saved_at can read it. On the card side, slugify shapes the title for card_filename, and
 * slugs_of reverses that naming so find_duplicate and CardIndex can recognise a card from its file
 * name. render_seed_card puts the body under the block from build_frontmatter. CardIndex alone
 * keeps state between calls; disk questions are left to the callbacks passed in.
 */
#include "video/pipeline.hpp"

#include <cstdio>
#include <unordered_set>

#include "lib/utext.hpp"
#include "video/chars.hpp"

namespace video_pipeline {
namespace {

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Indentation is ignored, but the mark must be exactly "- [x]": an open "- [ ]" line still counts
// as one to search for links.
bool is_record_line(std::string_view line) { return starts_with(utext::trim_start(line), "- [x]"); }

// Characters that end a link: white space, CJK punctuation and quotes, and
// the ASCII characters that cannot stand unescaped in a shared link.
bool cuts_url(char32_t c) {
  switch (c) {
    case U' ': case U'\t': case U'\r': case U'\n': case U'\u3000':
    case U'\uFF0C': case U'\u3002': case U'\u3001': case U'\uFF1B': case U'\uFF1A': case U'\uFF01':
    case U'\uFF1F': case U'\uFF08': case U'\uFF09': case U'\u3010': case U'\u3011': case U'\u300A':
    case U'\u300B': case U'\u300C': case U'\u300D': case U'\u300E': case U'\u300F':
    case U'\u201C': case U'\u201D': case U'\u2018': case U'\u2019':
    case U'"': case U'\'': case U'<': case U'>': case U'\\':
      return true;
    default:
      return c >= 0x4E00 && c <= 0x9FFF;
  }
}

// Sentence punctuation that follows a link in prose rather than belonging to it.
bool trails_url(char32_t c) {
  switch (c) {
    case U'\u3002': case U'\uFF0C': case U'\u3001': case U'\uFF1B': case U'\uFF1A': case U'\uFF01':
    case U'\uFF1F': case U')': case U']': case U'\uFF09': case U'\u3011':
    case U'>': case U'"': case U'\'': case U'.': case U',': case U';': case U':': case U'!': case U'?':
      return true;
    default:
      return false;
  }
}

// Needs i <= s.size(), because the subtraction is unsigned and would wrap to a huge length;
// extract_urls calls it only with i below the size.
bool has_prefix_at(const std::u32string& s, size_t i, std::u32string_view p) {
  return s.size() - i >= p.size() && std::u32string_view(s).substr(i, p.size()) == p;
}

bool is_slug_separator(char32_t c) {
  switch (c) {
    case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
    case U'\0':  // a title's NUL would cut the file name short
      return true;
    default:
      return video_text::is_ws(c);
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text on one line: each line break (CR LF, CR or LF) becomes a space,
// so a title from outside cannot start a heading of its own in the card.
std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      // Skips the LF of a CR LF pair, so the pair yields one space and not two.
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string links_file_header() {
  const char* const kTemplate[] = {
      "# VeskShots 视频收件箱",
      "",
      "手机上看到想留的视频 → 分享 → 快捷指令把链接追加到本文件末尾。",
      "打开 VeskOS 时每条链接会变成一个视频节点,落进知识库的 `Videos/`。",
      "",
      "> 这个文件只是个信箱。追加到文件末尾(掉进「已处理」下面)也没关系 ——",
      "> 按「是不是 `- [x]` 记录行」认待办,不按位置。",
  };
  std::string tmpl;
  for (size_t i = 0; i < std::size(kTemplate); ++i) {
    if (i) tmpl += '\n';
    tmpl += kTemplate[i];
  }
  // The join leaves no line feed after the last template line, so the first "\n\n" both ends that
  // line and adds the blank one. Both headings start with "## ", which is what parse_inbox looks
  // for.
  return tmpl + "\n\n## 收件箱\n\n## 已处理\n";
}

InboxParts parse_inbox(std::string_view text) {
  InboxParts parts;
  const auto lines = video_text::split_lines(text, true);
  // Decides between two readings of the file. With no "## " heading anywhere, every line not
  // starting with "#" is inbox; with one, only lines below a heading count. It takes a pass of its
  // own because the first heading may come after many lines.
  bool any_heading = false;
  for (const auto& l : lines) {
    if (starts_with(utext::trim_start(l), "## ")) {
      any_heading = true;
      break;
    }
  }
  if (!any_heading) {
    for (const auto& l : lines) {
      if (!starts_with(utext::trim_start(l), "#")) parts.inbox.emplace_back(l);
    }
    return parts;
  }
  std::vector<std::string>* current = nullptr;  // the preamble is dropped
  for (const auto& l : lines) {
    const std::string t = utext::trim(l);
    if (t.size() >= 3 && starts_with(t, "## ")) {
      // Any heading without "已处理" in it switches back to the inbox, so a section the user adds
      // under another name is still searched. A "###" line is no heading here and stays an
      // ordinary line of its section.
      current = t.find("已处理", 3) != std::string::npos ? &parts.done : &parts.inbox;
      continue;
    }
    if (current) current->emplace_back(l);
  }
  return parts;
}

std::vector<std::string> extract_urls(std::string_view text) {
  static constexpr std::u32string_view kHttp = U"http://";
  static constexpr std::u32string_view kHttps = U"https://";
  std::vector<std::string> out;
  // Works on code points, not bytes, so that cuts_url and trails_url can test a CJK character as
  // one value.
  const std::u32string s = video_text::decode(text);
  size_t i = 0;
  while (i < s.size()) {
    if (!has_prefix_at(s, i, kHttp) && !has_prefix_at(s, i, kHttps)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < s.size() && !cuts_url(s[end])) ++end;
    std::u32string raw = s.substr(i, end - i);
    // Resumes at the character that cut the link, not after the stripped punctuation. The scheme
    // itself has no cutting character, so end lies at least seven past the old i and the loop
    // always advances.
    i = end;
    while (!raw.empty() && trails_url(raw.back())) raw.pop_back();
    if (!raw.empty()) out.push_back(video_text::encode(raw));
  }
  return out;
}

std::vector<LinkCandidate> collect_candidates(const std::vector<std::string>& inbox,
                                              const std::vector<std::string>& done,
                                              const std::function<bool(const std::string&)>& is_settled) {
  std::vector<LinkCandidate> out;
  std::unordered_set<std::string> seen;
  auto visit = [&](const std::string& line) {
    // Record lines are skipped wherever they stand, which is what lets a link appended below the
    // done heading still be found.
    if (is_record_line(line) || utext::is_blank(line)) return;
    for (auto& url : extract_urls(line)) {
      // Recorded before is_settled is asked, so a settled link that turns up again is not asked
      // about twice. Links compare by exact text, and the first occurrence supplies the
      // candidate's line.
      if (!seen.insert(url).second) continue;
      if (is_settled(url)) continue;
      out.push_back({std::move(url), utext::trim(line)});
    }
  };
  for (const auto& l : inbox) visit(l);
  for (const auto& l : done) visit(l);
  return out;
}

// Looks only at the first "【" and the first "】" after it: "【小明的作品】" gives "小明". Brackets whose
// text lacks either ending, or has nothing but blanks before it, give no author.
std::optional<std::string> extract_author(std::string_view line) {
  static constexpr std::string_view kOpen = "【", kClose = "】";
  const size_t open = line.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(open + kOpen.size());
  const size_t close = rest.find(kClose);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = rest.substr(0, close);
  if (ends_with(inner, "的图文作品")) inner.remove_suffix(std::string_view("的图文作品").size());
  else if (ends_with(inner, "的作品")) inner.remove_suffix(std::string_view("的作品").size());
  else return std::nullopt;
  std::string author = utext::trim(inner);
  if (author.empty()) return std::nullopt;
  return author;
}

std::optional<std::string> extract_saved_at(std::string_view line) {
  const std::string_view t = utext::trim_start(line);
  if (t.empty() || t[0] != '[') return std::nullopt;
  // The first "]" must sit at index 17, right after "[" and 16 characters, as in "[2024-05-01
  // 09:30]". This also guarantees that the substr below is a full 16 bytes, so the loop can index
  // stamp freely.
  if (t.find(']', 1) != 17) return std::nullopt;
  const std::string_view stamp = t.substr(1, 16);
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd";
  for (size_t i = 0; i < kShape.size(); ++i) {
    // Checks the shape only, not the calendar: "2024-99-99 99:99" passes.
    if (kShape[i] == 'd' ? !is_digit(stamp[i]) : stamp[i] != kShape[i]) return std::nullopt;
  }
  return std::string(stamp);
}

// Works in three steps: runs of separators become one hyphen, the edges are trimmed, then
// neighbouring hyphens merge. "../x" becomes "..-x" and then "x", so neither a slash nor a leading
// dot reaches the file name.
std::string slugify(std::string_view text, size_t max_chars) {
  std::u32string joined;
  bool in_sep = false;
  for (char32_t c : video_text::decode(text)) {
    if (is_slug_separator(c)) {
      if (!in_sep) joined.push_back(U'-');
      in_sep = true;
    } else {
      joined.push_back(c);
      in_sep = false;
    }
  }
  auto edge = [](char32_t c) { return c == U'-' || c == U'.' || c == U' '; };
  size_t b = 0, e = joined.size();
  while (b < e && edge(joined[b])) ++b;
  while (e > b && edge(joined[e - 1])) --e;
  std::u32string slug;
  for (size_t i = b; i < e; ++i) {
    // in_sep merges only separators, while a title's own hyphens arrive here unmerged: "a - b" is
    // "a---b" at this point and leaves as "a-b".
    if (joined[i] == U'-' && !slug.empty() && slug.back() == U'-') continue;
    slug.push_back(joined[i]);
  }
  // The limit counts code points, so a character is never split, but the encoded name can be
  // longer in bytes than max_chars.
  if (slug.size() > max_chars) slug.resize(max_chars);
  return slug.empty() ? "untitled" : video_text::encode(slug);
}

namespace {

// The slugs a card file name ("YYYY-MM-DD-{slug}.md") stands for: the part
// after the date, and that part without a final "-{digits}" (a second card
// of the same title).
std::vector<std::string_view> slugs_of(std::string_view name) {
  // The views point into the caller's name and are valid only as long as it is.
  std::vector<std::string_view> out;
  // 14 is the ten date characters, the hyphen after them and ".md". "2024-05-01-foo-2.md" has 19
  // characters, so its stem is the 5 from index 11, "foo-2", and it yields "foo-2" and "foo".
  if (!ends_with(name, ".md") || name.size() < 14 || name[10] != '-') return out;
  const std::string_view stem = name.substr(11, name.size() - 14);
  out.push_back(stem);
  const size_t dash = stem.rfind('-');
  if (dash != std::string_view::npos && dash + 1 < stem.size()) {
    bool digits = true;
    for (char c : stem.substr(dash + 1)) digits = digits && is_digit(c);
    if (digits) out.push_back(stem.substr(0, dash));
  }
  return out;
}

}  // namespace

// Expects a slug made as card_filename makes it, with a limit of 50; one cut at another length
// would miss the cards of long titles. The first matching name wins.
std::optional<std::string> find_duplicate(const std::string& slug, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    for (std::string_view s : slugs_of(name)) {
      if (s == slug) return name;
    }
  }
  return std::nullopt;
}

void CardIndex::add(const std::string& name) {
  // try_emplace keeps the name already stored, so the first card added for a slug is the answer,
  // as in find_duplicate. The key is an owned copy because slugs_of returns views into name.
  for (std::string_view s : slugs_of(name)) by_slug_.try_emplace(std::string(s), name);
}

std::optional<std::string> CardIndex::find(const std::string& slug) const {
  auto it = by_slug_.find(slug);
  if (it == by_slug_.end()) return std::nullopt;
  return it->second;
}

std::string card_filename(const std::string& date, const std::string& title,
                          const std::function<bool(const std::string&)>& exists) {
  const std::string base = date + "-" + slugify(title, 50);
  if (!exists(base + ".md")) return base + ".md";
  // Numbering starts at 2, the bare name being the first card: "foo.md", "foo-2.md", "foo-3.md".
  // The loop ends only when exists answers false. The suffix comes after the 50-character cut, so
  // it is never cut off.
  for (int32_t n = 2;; ++n) {
    std::string name = base + "-" + std::to_string(n) + ".md";
    if (!exists(name)) return name;
  }
}

std::string build_frontmatter(const std::string& created, const VideoMeta& meta, const std::string& source_url,
                              const std::string& transcript_file, const std::string& author,
                              const std::string& saved_at) {
  std::string fm = "---\ntype: video-seed\nstatus: ready\n";
  fm += "created: " + created + "\n";
  fm += "category: " + utext::yaml_quoted(meta.category) + "\n";
  fm += "caption: " + utext::yaml_quoted(meta.caption) + "\n";
  fm += "why: " + utext::yaml_quoted(meta.why) + "\n";
  // The key is written even without a link, with a placeholder as its value, whereas blank author
  // and saved_at lines are left out altogether.
  fm += "source_url: " + utext::yaml_quoted(source_url.empty() ? "(未知)" : source_url) + "\n";
  fm += "transcript_file: " + utext::yaml_quoted(transcript_file) + "\n";
  if (auto a = utext::trim(author); !a.empty()) fm += "author: " + utext::yaml_quoted(a) + "\n";
  if (auto s = utext::trim(saved_at); !s.empty()) fm += "saved_at: " + utext::yaml_quoted(s) + "\n";
  if (meta.projects.empty()) {
    // A bare "projects:" would read as null in YAML; "[]" keeps it a list.
    fm += "projects: []\n";
  } else {
    fm += "projects:\n";
    for (const auto& p : meta.projects) {
      fm += "  - name: " + utext::yaml_quoted(p.name) + "\n";
      fm += "    relevance: " + std::to_string(p.relevance) + "\n";
      fm += "    prompt: " + utext::yaml_quoted(p.prompt) + "\n";
    }
  }
  // Ends at the closing "---" without a line feed; render_seed_card adds the line break and the
  // blank line.
  fm += "tags:\n  - " + utext::yaml_scalar("video/" + utext::trim(meta.category)) + "\n---";
  return fm;
}

std::string render_seed_card(const std::string& created, const std::string& title, const std::string& source_url,
                             const std::string& transcript_file, const std::string& transcript,
                             const VideoMeta& meta, const std::string& author, const std::string& saved_at) {
  // Trimmed as in build_frontmatter, so a blank author or time is missing from both the front
  // matter and the visible line.
  const std::string a = utext::trim(author);
  const std::string s = utext::trim(saved_at);
  std::vector<std::string> pieces;
  if (!a.empty()) pieces.push_back("作者:[[" + a + "]]");
  if (!source_url.empty()) pieces.push_back("[原视频](" + source_url + ")");
  // One of the two dates is always added, so the line has a piece even without author and link.
  // With all three it reads "作者:[[A]] · [原视频](URL) · 2024-05-01 09:30".
  pieces.push_back(s.empty() ? created : s);
  std::string meta_line;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) meta_line += " · ";
    meta_line += pieces[i];
  }
  std::string card = build_frontmatter(created, meta, source_url, transcript_file, author, saved_at);
  // The transcript goes last, under the heading by which it is later found again, so nothing of
  // the card's own follows it. Only the title passes through one_line, as it has to stay a single
  // heading line.
  card += "\n\n# " + one_line(title) + "\n\n> " + meta.caption + "\n\n**为什么存它**:" + meta.why + "\n\n" + meta_line +
          "\n\n## 转译全文\n\n" + utext::trim(transcript) + "\n";
  return card;
}

}  // namespace video_pipeline
