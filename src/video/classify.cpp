/*
 * Sorts a video into a category and matches it to projects by asking a language model.
 * classify_video builds one prompt, sends it through ask and turns the reply into a VideoMeta with
 * parse_video_meta. ask chooses the route: the Messages API when a key is found, else the local
 * `claude` tool through ask_cli. A reply that holds no usable JSON leads to one more call, and
 * smaller defects in it are filled with defaults.
 */
#include "video/classify.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "anthropic/anthropic.hpp"
#include "config/config.hpp"
#include "lib/proc.hpp"
#include "lib/utext.hpp"
#include "video/chars.hpp"

namespace anthropic {
namespace {

constexpr const char* kNoModel =
    "既没有 ANTHROPIC_API_KEY,也找不到 claude CLI —— 去设置里填 Anthropic API key,或装 Claude Code";
constexpr const char* kReaskNote = "\n\n注意:上一次的输出不是合法 JSON。字符串内部不要出现英文双引号,需要引用时用「」。";

std::string join(const std::vector<std::string>& xs, const char* sep) {
  std::string out;
  for (size_t i = 0; i < xs.size(); ++i) out += (i ? sep : "") + xs[i];
  return out;
}

// Rounds halves away from zero and clamps into 0..100; NaN gives 0.
int64_t clamp_relevance(double d) {
  // NaN has to be caught first: it fails both comparisons below and would reach the integer cast,
  // which is undefined for it.
  if (std::isnan(d)) return 0;
  d = std::round(d);
  // The range is checked while the value is still a double, so infinity or 1e300 never reaches the
  // cast. 72.5 becomes 73, and -4 becomes 0.
  if (d < 0) return 0;
  if (d > 100) return 100;
  return static_cast<int64_t>(d);
}

// Accepts the score as a number or as a numeric string; a missing key or another type counts as 0,
// so a bad score never costs the project its entry.
int64_t relevance_of(const json& el) {
  auto it = el.find("relevance");
  if (it == el.end()) return 0;
  // Unsigned values are tested before signed ones because is_number_integer is true for both, and
  // a huge unsigned value read as int64_t could turn negative.
  if (it->is_number_unsigned()) return std::min<uint64_t>(it->get<uint64_t>(), 100);
  if (it->is_number_integer()) return std::clamp<int64_t>(it->get<int64_t>(), 0, 100);
  if (it->is_number_float()) return clamp_relevance(it->get<double>());
  if (it->is_string()) {
    const std::string s = it->get<std::string>();
    // strtod would skip leading spaces and read "0x10" as 16, so both forms are turned away before
    // it runs.
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])) || s.find_first_of("xX") != std::string::npos) {
      return 0;
    }
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    // The number must fill the whole string: "85" gives 85, "85%" gives 0.
    if (end != s.c_str() + s.size()) return 0;
    return clamp_relevance(d);
  }
  return 0;
}

// Keeps two cases apart: nullopt when the key is absent or not a string, and an empty string when
// the text is blank.
std::optional<std::string> trimmed_text(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return utext::trim(it->get<std::string>());
}

std::optional<std::string> find_claude() {
  proc::Options quiet;
  quiet.input = std::string();
  // The bare name is tried first, so a `claude` on the search path wins over the fixed locations
  // below.
  auto probe = proc::run({"claude", "--version"}, quiet);
  if (probe.ok()) return std::string("claude");
  const std::string home = config::home();
  for (const std::string& p : {std::string("/opt/homebrew/bin/claude"), std::string("/usr/local/bin/claude"),
                               home + "/.claude/local/claude", home + "/.local/bin/claude"}) {
    std::error_code ec;
    // Looks at the entry itself without following a link. A path that cannot be examined sets ec
    // and is passed over.
    if (std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec) return p;
  }
  return std::nullopt;
}

// Runs the tool with up to three argument lists and returns the first usable answer. A non-zero
// exit or blank output moves on to the next list, while a tool that cannot be started ends the
// search at once. When all three fail, the error describes the last attempt.
Result<std::string> ask_cli(const std::string& prompt) {
  auto tool = find_claude();
  if (!tool) return Err(kNoModel);
  // A private folder of its own for each call, gone afterwards: the tool
  // may leave files behind, and a predictable shared name could be planted.
  std::error_code ec;
  // mkdtemp overwrites the X's in place, so the string must be writable and holds the real folder
  // name afterwards. If it fails, cwd stays empty and the tool runs without a folder set for it.
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "veskshots-vinbox-XXXXXX").string();
  std::optional<std::string> cwd;
  if (::mkdtemp(pattern.data())) cwd = pattern;
  // Declared after cwd and so destroyed before it, which keeps the reference valid. The destructor
  // covers every return below and drops removal errors, since it has no way to report them.
  struct Remove {
    const std::optional<std::string>& dir;
    ~Remove() {
      std::error_code ignored;
      if (dir) std::filesystem::remove_all(*dir, ignored);
    }
  } remove_after{cwd};
  // Ordered from the most options to the fewest, so a tool that rejects one of them can still
  // answer on a later try.
  static const std::vector<std::vector<std::string>> kAttempts = {
      {"-p", "--model", "sonnet", "--output-format", "json", "--strict-mcp-config"},
      {"-p", "--model", "sonnet", "--output-format", "json"},
      {"-p", "--model", "sonnet"},
  };
  std::string note;
  for (const auto& args : kAttempts) {
    std::vector<std::string> argv{*tool};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(prompt);
    proc::Options opts;
    opts.input = std::string();
    if (cwd) opts.cwd = *cwd;
    auto out = proc::run(argv, opts);
    if (!out.started) return Err("启动 claude 失败:" + out.start_error);
    if (out.exit_code != 0) {
      // A negative exit code means the tool was ended by a signal, so the signal's number is
      // reported instead.
      const std::string status = out.exit_code >= 0 ? std::to_string(out.exit_code) : "signal " + std::to_string(out.signal);
      note = "claude CLI exit " + status + ": " + video_text::take_chars(utext::utf8_lossy(out.err), 200);
      continue;
    }
    const std::string text = utext::utf8_lossy(out.out);
    // With JSON output the answer sits in "result". Text of any other shape, such as the plain
    // output of the third attempt, is returned whole below if it is not blank.
    if (auto v = jsonx::parse(text); v && v->is_object() && v->contains("result") && (*v)["result"].is_string()) {
      return (*v)["result"].get<std::string>();
    }
    if (!utext::is_blank(text)) return text;
    note = "claude CLI 返回空";
  }
  return Err(note);
}

// The key decides the route once: a failed API call is returned as an error and does not fall back
// to the command-line tool.
Result<std::string> ask(const std::string& prompt) {
  auto key = api_key_with_source();
  if (!key) return ask_cli(prompt);
  json body = json::object();
  body["model"] = kSonnet;
  body["max_tokens"] = 1500;
  body["messages"] = json::array({json{{"role", "user"}, {"content", prompt}}});
  auto reply = messages_at(official_base(), key->key, body, 300);
  if (!reply) return Err(reply.error());
  return content_text(*reply);
}

}  // namespace

std::vector<std::string> video_project_pool() {
  const auto cfg = config::cfg();
  std::vector<std::string> pool;
  // Keeps the first of equal names, so fingerprint names stay ahead of chat topics in the pool.
  auto add = [&](const std::string& raw) {
    std::string n = utext::trim(raw);
    if (!n.empty() && std::find(pool.begin(), pool.end(), n) == pool.end()) pool.push_back(std::move(n));
  };
  if (cfg.fingerprints_enabled) {
    for (const auto& f : cfg.fingerprints) add(f.name);
  }
  for (const auto& t : cfg.chat_topics) add(t);
  return pool;
}

std::string video_prompt(const std::string& title, const std::string& transcript, const std::vector<std::string>& pool) {
  // Only the transcript is cut, at 3000 characters counted as code points, so no character is
  // split; the title goes in whole.
  const std::string excerpt = video_text::take_chars(transcript, 3000);
  const std::string cats = join(std::vector<std::string>(std::begin(kVideoCategories), std::end(kVideoCategories)), " / ");
  const std::string rule =
      pool.empty()
          ? std::string("- projects:留空数组 []")
          : "- projects:最多 3 个,按 relevance 从高到低排列;每个 name 必须是这个候选池里的原文 —— " + join(pool, " / ") +
                ";\n"
                "  relevance 是 0-100 整数,表示这个视频跟这个项目的相关程度,明显不相关的项目不要硬塞;\n"
                "  prompt 是一句自然口语化的开场白,一句话、直接可以发送去开聊 —— 假定对方(Claude)会自己读转译全文,\n"
                "  不要「请你扮演」「请分析」这类空洞客套话,要像自己顺手打字那样具体";
  return "你在帮我消化今天在抖音点赞的视频。下面是这个视频的转译文本。\n"
         "\n"
         "请只输出一个 JSON 对象,不要任何解释文字,不要 markdown 代码栅栏:\n"
         "{\"category\": \"...\", \"caption\": \"...\", \"why\": \"...\", \"projects\": [{\"name\": \"...\", "
         "\"relevance\": 0, \"prompt\": \"...\"}]}\n"
         "\n"
         "字段要求:\n"
         "- category:只能是这 6 个之一 —— " +
         cats +
         "\n"
         "- caption:一句话说清这是什么(不超过 40 字)\n"
         "- why:1-2 句,结合我的具体项目说我为什么可能存了这个视频;别说空话\n" +
         rule +
         "\n"
         "\n"
         "视频标题:" +
         title +
         "\n"
         "转译文本(可能已截断):\n"
         "---\n" +
         excerpt + "\n---";
}

Result<video_pipeline::VideoMeta> parse_video_meta(const std::string& reply, const std::string& title) {
  auto obj = extract_json_object(reply);
  if (!obj) return Err(obj.error());
  video_pipeline::VideoMeta meta;
  const json empty = json::object();
  // JSON that is not an object is read as an empty one, so every field below takes its default
  // instead of failing.
  const json& o = obj->is_object() ? *obj : empty;
  const std::string cat = trimmed_text(o, "category").value_or("");
  meta.category = "其他";
  // Only an exact match with a listed category replaces the default set above.
  for (const char* c : kVideoCategories) {
    if (cat == c) meta.category = cat;
  }
  meta.caption = trimmed_text(o, "caption").value_or("");
  if (meta.caption.empty()) meta.caption = title;
  meta.why = trimmed_text(o, "why").value_or("");
  if (meta.why.empty()) meta.why = "(模型没给理由)";
  if (auto it = o.find("projects"); it != o.end() && it->is_array()) {
    for (const auto& el : *it) {
      if (!el.is_object()) continue;
      auto name = trimmed_text(el, "name");
      auto prompt = trimmed_text(el, "prompt");
      // An entry needs both a name and an opening prompt; one lacking either is dropped without
      // failing the reply.
      if (!name || name->empty() || !prompt || prompt->empty()) continue;
      meta.projects.push_back({*name, relevance_of(el), *prompt});
    }
  }
  // Sorting comes before the cut so the highest scores survive, and a stable sort keeps the
  // model's order among equals: 40, 90, 90, 10 becomes 90, 90, 40.
  std::stable_sort(meta.projects.begin(), meta.projects.end(),
                   [](const auto& a, const auto& b) { return a.relevance > b.relevance; });
  if (meta.projects.size() > 3) meta.projects.resize(3);
  return meta;
}

// Only a reply that cannot be parsed earns the second call; a failed call is returned at once. If
// both replies are unusable, the error carries both reasons.
Result<video_pipeline::VideoMeta> classify_video(const std::string& title, const std::string& transcript,
                                                 const std::vector<std::string>& pool) {
  const std::string prompt = video_prompt(title, transcript, pool);
  auto reply = ask(prompt);
  if (!reply) return Err(reply.error());
  auto first = parse_video_meta(*reply, title);
  if (first) return first;
  auto again = ask(prompt + kReaskNote);
  if (!again) return Err(again.error());
  auto second = parse_video_meta(*again, title);
  if (second) return second;
  return Err(second.error() + "(重问一次后仍然不行;第一次:" + first.error() + ")");
}

}  // namespace anthropic
