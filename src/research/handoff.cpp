// The seed text that carries one screenshot over to a deep conversation with
// an outside coding assistant, which files the result in wiki/Research.
#include "classify/cache.hpp"
#include "config/config.hpp"
#include "intake/thumbs.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/utext.hpp"
#include "providers/text.hpp"
#include "research/handoff.hpp"
#include "research/index.hpp"
#include "research/plans.hpp"

namespace research {

namespace {

// The type is tested first because get<std::string>() throws on a null or a number; such a value
// counts as missing.
std::string text_or_empty(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The plan after its front matter (and the line end closing it).
std::string plan_body(const std::string& uuid) {
  // An empty identifier, a failed read and invalid UTF-8 all come out as an empty string, which
  // makes start_research leave the plan section out.
  if (uuid.empty()) return "";
  auto text = fsx::read_within(config::cfg().vault_dir, plan_path(uuid), fsx::kMaxShownBytes);
  if (!text || !fsx::valid_utf8(*text)) return "";
  std::string_view body = *text;
  if (body.starts_with("---\n")) {
    const size_t close = body.find("\n---", 4);
    // Skips the four bytes of "\n---" and the line end after them. For "---\na: 1\n---\nText"
    // close is 8 and the body starts at 13, with "Text". The size test matters when the file stops
    // right after the closing dashes: substr would throw for a start beyond the end.
    if (close != std::string_view::npos) body = body.size() > close + 5 ? body.substr(close + 5) : std::string_view();
  }
  return utext::trim(body);
}

}  // namespace

// Only an identifier absent from the classify cache is an error. Otherwise the seed is built from
// what there is: an entry that is no object gives an empty caption and no note, and a missing
// image is replaced by a remark in the text.
Result<std::string> start_research(const std::string& uuid) {
  const json cache = classify::load_classify_cache();
  auto it = cache.find(uuid);
  if (it == cache.end()) return Err("uuid " + uuid + " 不在 classify cache 里");
  const json& entry = *it;
  const std::string caption = entry.is_object() ? text_or_empty(entry, "caption") : "";
  const std::string note = utext::trim(entry.is_object() ? text_or_empty(entry, "user_note") : "");
  const auto thumb = intake::find_thumb(uuid);
  const std::string image = thumb && !thumb->empty() ? *thumb : "(找不到原图,uuid 是上面那个)";
  const std::string basics = plan_body(uuid);

  // Each optional section brings its own leading and trailing line end, so an empty one leaves no
  // gap and a present one is followed by a blank line before the next heading.
  const std::string note_section = note.empty() ? "" : "\n## 我对它的想法\n\n> " + note + "\n";
  const std::string basics_section = basics.empty() ? "" : "\n## 已跑过的基础研究(供你参考)\n\n" + basics + "\n";
  const std::string text =
      "# 深聊这张截图\n"
      "\n"
      "我想跟你深入聊一张截图,弄懂它,最后把成文落到 `wiki/Research/<slug>.md`。\n"
      "\n"
      "## 截图\n"
      "\n"
      "- **绝对路径**:`" + image + "`\n"
      "- **caption**:" + caption + "\n"
      "- **uuid**:`" + uuid + "`\n"
      "\n"
      "请先 Read 这个图片文件看一眼实际内容,然后用 2-3 句话告诉我你认为这是什么、为什么我可能在乎,\n"
      "问我想从哪个角度搞懂。" + note_section + basics_section + "\n"
      "## 对话规则\n"
      "\n"
      "- 进入对话,直到我说\"成文吧\"为止\n"
      "- 成文写到 `" + research_dir() + "/<slug>.md`,frontmatter 参考同目录里已有文件\n"
      "- frontmatter 必须含 `uuid_list: [" + uuid + "]`、`title`、`slug`、`status: done`、`done_at`、`seed_caption`、`seed_note`、`tags`、`entities`\n"
      "- 文中关键概念用 `[[...]]` Obsidian 双链\n"
      "- 写完告诉我 slug,我去 Obsidian 里看\n";
  debug_log("[start_research] uuid=" + providers::text::first_chars(uuid, 8) + " payload built (" +
            std::to_string(text.size()) + " bytes) — frontend will write clipboard");
  return text;
}

}  // namespace research
