/*
 * Answers a follow-up question on a stored research plan and writes the turn back into the same
 * note. research_chat checks the input, resolves the plan and the image (plus a temporary crop for
 * a region), and sends the plan's body to the engine. Only after an answer arrives does it take
 * the plan's lock, read the note again and write it with the turn that append_turn adds.
 * carry_over serves the other path, where new plan text replaces an old one and the conversation
 * has to survive.
 */
#include "chat/chat.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/utext.hpp"
#include "providers/research.hpp"
#include "regions/regions.hpp"
#include "research/plans.hpp"

namespace chat {

namespace {

// The marker's text without its newlines; the newlines append_turn puts around it complete
// kFollowUpMarker. If the two drift apart, later turns no longer find the section and each adds
// another heading.
constexpr const char* kSectionHeading = "## 追问";

bool missing(const std::string& path) {
  struct stat st {};
  // Only ENOENT counts as missing. Any other stat failure gives false, so research_chat reports a
  // read error instead of asking for a first research run.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A plan of the vault, never through a link leading out of it.
Result<std::string> read_utf8(const std::string& path) {
  auto bytes = fsx::read_within(config::cfg().vault_dir, path, fsx::kMaxShownBytes);
  if (!bytes) return Err(bytes.error());
  if (!fsx::valid_utf8(*bytes)) return Err("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

// A line that would read as a Markdown heading inside the turn becomes bold.
std::string unheaded(std::string_view answer) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t nl = answer.find('\n', pos);
    std::string_view line = answer.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view lead = utext::trim_start(line);
    // Any run of # counts, with or without a space after it: "## Cost" becomes "**Cost**" and
    // "#tag" becomes "**tag**". An answer line "## 追问" therefore cannot pass for the section
    // marker.
    if (lead.starts_with('#')) {
      std::string_view rest = lead;
      while (rest.starts_with('#')) rest.remove_prefix(1);
      out += "**" + utext::trim(rest) + "**";
    } else {
      out += line;
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return utext::trim(out);
}

// The temporary crop goes once the engine has read it, whatever it answered.
void remove_crop(const std::optional<std::string>& crop) {
  if (!crop) return;
  if (::unlink(crop->c_str()) != 0) debug_log("[chat] 临时裁图没删掉(" + *crop + "):" + fsx::os_error(errno));
}

}  // namespace

std::string carry_over(const std::string& plan_path, const std::string& fresh) {
  auto old = read_utf8(plan_path);
  if (!old) return fresh;
  // The first match is taken, so the copy from there to the end carries every turn. The match
  // starts at the newline before the heading.
  const size_t at = old->find(kFollowUpMarker);
  if (at == std::string::npos) return fresh;
  // A section already in the new text wins; joining the old one would leave two in the note.
  if (fresh.find(kFollowUpMarker) != std::string::npos) return fresh;
  // Trailing white space goes so that exactly one blank line precedes the heading.
  return std::string(utext::trim_end(fresh)) + "\n" + old->substr(at);
}

// The result is a view into `plan` and is valid only as long as that text is.
std::string_view body_of(std::string_view plan) {
  if (plan.size() <= 3 || !plan.starts_with("---\n")) return plan;
  // The search starts after the opening "---\n". For "---\na: 1\n---\n\nText" the closing match is
  // at 8, the rest from 12 is "\n\nText", and "Text" is returned.
  const size_t close = plan.find("\n---", 4);
  if (close == std::string_view::npos) return plan;
  return utext::trim_start(plan.substr(close + 4));
}

std::string append_turn(std::string_view plan, std::string_view question, std::string_view answer) {
  std::string q;
  // Joining the words with single spaces keeps a question of several lines inside its one "###"
  // heading.
  for (auto w : utext::words(question)) {
    if (!q.empty()) q += ' ';
    q += w;
  }
  std::string out(utext::trim_end(plan));
  if (out.find(kFollowUpMarker) == std::string::npos) out += std::string("\n\n") + kSectionHeading;
  out += "\n\n### 问:" + q + "\n\n" + unheaded(answer) + "\n";
  return out;
}

json ChatOutput::to_json() const {
  json j = json::object();
  j["markdown"] = markdown;
  j["tokens_in"] = tokens_in;
  j["tokens_out"] = tokens_out;
  j["searches"] = searches;
  j["model"] = model;
  return j;
}

Result<ChatOutput> research_chat(const std::string& uuid, const std::optional<std::string>& region,
                                 const std::string& path, const std::string& question,
                                 const std::optional<std::string>& model) {
  const std::string asked = utext::trim(question);
  if (asked.empty()) return Err("问题是空的");
  if (config::cfg().engine == "python") return Err("追问只支持内置引擎;设置里的引擎是 python 逃生门时用不了");

  std::string plan, image;
  std::optional<std::string> crop;
  if (!region) {
    if (auto ok = regions::check_id(uuid, "uuid"); !ok) return Err(ok.error());
    plan = research::plan_path(uuid);
    image = research::image_of(uuid, path);
    if (auto ok = research::check_screenshot_image(image); !ok) return Err(ok.error());
  } else {
    auto r = regions::find(uuid, *region);
    if (!r) return Err(r.error());
    plan = regions::plan_path(uuid, *region);
    image = research::image_of(uuid, path);
    if (auto ok = research::check_screenshot_image(image); !ok) return Err(ok.error());
    auto made = regions::crop(image, uuid, *r);
    if (!made) return Err(made.error());
    crop = utext::utf8_lossy(*made);
  }

  auto first = read_utf8(plan);
  if (!first) {
    // The crop is made before the plan is read, so this early return has to remove it too.
    // missing() makes its own stat call and does not depend on the errno left by the removal.
    remove_crop(crop);
    if (missing(plan)) return Err("还没有研究结果,先跑一次研究再追问");
    return Err("读研究文件失败(" + plan + "):" + first.error());
  }

  // The body includes the follow-up section, so earlier turns reach the engine along with the
  // plan; the front matter does not.
  auto answer = providers::chat_dispatch(image, crop, std::string(body_of(*first)), asked, model.value_or("haiku"));
  remove_crop(crop);
  if (!answer) return Err(answer.error());
  if (answer->markdown.empty()) return Err("引擎没有给出回答(返回为空)");

  // The plan is read again under its lock: a turn or a fresh research
  // written while the engine answered is the text that gets this turn.
  auto lock = fsx::lock_within(config::cfg().vault_dir, plan);
  auto now = read_utf8(plan);
  // When the second read fails, the turn goes onto the text read before the engine was asked.
  const std::string text = append_turn(now ? *now : *first, asked, answer->markdown);
  if (auto w = fsx::write_within(config::cfg().vault_dir, plan, text, research::kPlanMode); !w)
    return Err("回答拿到了,但写进知识库失败(" + plan + "):" + w.error().reason);

  ChatOutput out;
  // The whole note, front matter included, not just the new answer.
  out.markdown = text;
  out.tokens_in = answer->tokens_in;
  out.tokens_out = answer->tokens_out;
  out.searches = answer->searches;
  out.model = answer->model;
  return out;
}

}  // namespace chat
