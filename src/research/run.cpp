/*
 * Runs one research request over the Messages API and turns the answer into a plan note with front
 * matter. The request carries the screenshot, an optional crop and the web search tool; the
 * reply's text blocks are joined, its searches counted, and both go to finish_research. There the
 * meta block is split from the prose: its fields fill the front matter, and the prose from its
 * first section heading becomes the body. The system prompt and the parsing helpers depend on each
 * other, since the helpers look for the fence and headings the prompt asks for.
 */
#include "research/run.hpp"

#include <sys/stat.h>

#include <vector>

#include "anthropic/anthropic.hpp"
#include "clock/clock.hpp"
#include "lib/utext.hpp"
#include "providers/research.hpp"
#include "providers/text.hpp"

namespace anthropic {

const char* const kResearchRegionAsk =
    "第一张是整张截图,只用来帮你理解场景(谁发的、在哪个 app、上下文是什么);第二张是我在这张截图上框选出来的局部。"
    "**只研究框选的这部分**,整图里的其它内容不要展开。给我一份研究 plan。";

// Built on the first call and returned by reference from then on. Two of its details are read back
// by code: split_meta looks for the "```meta" fence and from_first_heading for a line starting
// with "## ", so a change to either in this text needs the same change there.
const std::string& research_system_prompt() {
  static const std::string text = R"(你是 VeskShots 的研究助理。用户给你一张 iPhone 截图,你的任务:

1. 看图理解这是什么(产品 / 工具 / 网页 / 文章 / 概念)
2. **必要时用 web_search** 搜索官网 / GitHub / 评测 / 替代品 / 中国本土对应物
3. 输出一份简洁的「研究 plan」,**严格按下面 markdown 结构**,中文,400 字内
4. **最后,追加一段结构化元数据**(用于 Entity-based Vault 互连和 OS Dashboard 索引)

---

## 是什么
一句话定义。

## 为什么值得研究
- 第 1 个亮点(具体价值,不是套话)
- 第 2 个亮点
- (最多 3 条)

## 适合什么场景
- 对哪类项目最有用 (考虑用户可能在做工具/学习/创作)
- (最多 2-3 条)

## 我的探索建议
1. **最低成本的入口**(几分钟能尝到甜头的那一步)
2. 第二步
3. (3-5 步,每步具体可执行)

## 相关资源
- 官网 / GitHub / 文档
- 中国对应物 (如有)
- 一篇值得读的评测

```meta
{
  "title": "<主题/项目名,最多 30 字>",
  "entities": ["<3-7 个项目/品牌/作品/人物/概念名,用于 Vault 互连>"],
  "links": ["<1-3 个最重要的官方/GitHub/文档 URL,从 web_search 结果里挑>"]
}
```

---

要求:
- 语气友好简洁,像朋友推荐
- 拒绝套话和废话,聚焦「下一步可以做什么」
- 如果图里信息很少/看不清,直接说「这张图信息不够,建议先 xxx」
- 不要重复 markdown 头(直接 ## 是什么 开始)
- **```meta 区块必须输出**,且是合法 JSON;entities 不少于 3 个
)";
  return text;
}

json web_search_tool(uint32_t max_uses) {
  json tool = json::object();
  tool["type"] = "web_search_20250305";
  tool["name"] = "web_search";
  tool["max_uses"] = max_uses;
  return tool;
}

// The order of the content blocks matters: kResearchRegionAsk speaks of the first picture as the
// whole screenshot and the second as the framed part, so the crop must follow the screenshot and
// the ask closes the turn.
json research_request_body(const std::string& model, const json& image_block, const std::optional<json>& crop_block) {
  json content = json::array({image_block});
  if (crop_block) content.push_back(*crop_block);
  json text = json::object();
  text["type"] = "text";
  text["text"] = crop_block ? kResearchRegionAsk : kResearchAsk;
  content.push_back(text);
  json msg = json::object();
  msg["role"] = "user";
  msg["content"] = content;
  json body = json::object();
  body["model"] = model;
  body["max_tokens"] = kResearchMaxTokens;
  body["system"] = research_system_prompt();
  body["tools"] = json::array({web_search_tool(kResearchMaxSearches)});
  body["messages"] = json::array({msg});
  return body;
}

Result<providers::ChatAnswer> research_run(const std::string& uuid, const std::string& image_path,
                                           const std::string& model, const std::optional<std::string>& crop_path) {
  // The comparison is exact, so "Haiku" or an empty name also ends in Sonnet.
  const std::string chosen = model == "haiku" ? kHaiku : kSonnet;
  auto key = api_key_with_source();
  if (!key) return Err(key.error());
  return research_run_at(official_base(), key->key, chosen, uuid, image_path, crop_path);
}


Result<providers::ChatAnswer> research_run_at(const std::string& base_url, const std::string& api_key,
                                              const std::string& model, const std::string& uuid,
                                              const std::string& image_path,
                                              const std::optional<std::string>& crop_path) {
  // Both images are prepared before the request is sent, so an unusable screenshot or crop ends
  // the run without a call to the provider.
  auto image = image_block(image_path, ImageUse::Research);
  if (!image) return Err(image.error());
  std::optional<json> crop;
  if (crop_path) {
    auto c = image_block(*crop_path, ImageUse::Research);
    if (!c) return Err(c.error());
    crop = std::move(*c);
  }
  auto reply = messages_turn_at(base_url, api_key, research_request_body(model, *image, crop), kResearchTimeoutSecs);
  if (!reply) return Err(reply.error());

  // Anything but a Messages answer with text is a failure: stored as a plan,
  // an empty one would stand for the research and never be tried again.
  const json* content = providers::text::at(*reply, "/content");
  if (!reply->is_object() || !content || !content->is_array())
    return Err("研究引擎的回答不是 Messages 格式:" + providers::text::first_chars(jsonx::compact(*reply), 200));
  std::vector<std::string> texts;
  uint32_t searches = 0;
  // The reply can mix text with search calls and their results. Blocks that are not objects or
  // have no type are skipped, so an unknown kind of block does not fail the run.
  for (const auto& block : *content) {
    if (!block.is_object()) continue;
    const std::string* type = providers::text::str_at(block, "/type");
    if (!type) continue;
    const std::string* name = providers::text::str_at(block, "/name");
    // Counts the calls the model made, not the result blocks that come back for them.
    if (*type == "server_tool_use" && name && *name == "web_search") ++searches;
    const std::string* t = providers::text::str_at(block, "/text");
    if (*type == "text" && t) texts.push_back(*t);
  }
  std::string joined;
  // Text blocks are joined by one line feed, so "A" and "B" give "A\nB" and a heading that opens a
  // later block still starts its own line, as from_first_heading needs.
  for (size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
  joined = utext::trim(joined);
  if (joined.empty()) {
    // The stop reason goes into the message because it tells why no text came, for example that
    // the token limit was reached; "?" stands in when the reply has none.
    const std::string* stop = providers::text::str_at(*reply, "/stop_reason");
    return Err("研究引擎返回空内容(stop_reason=" + (stop ? *stop : std::string("?")) + ")");
  }
  return finish_research(uuid, image_path, model, joined, providers::token_count(*reply, "/usage/input_tokens"),
                         providers::token_count(*reply, "/usage/output_tokens"), searches);
}

std::optional<std::string> file_date_local(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const int64_t secs = static_cast<int64_t>(st.st_mtim.tv_sec);
  if (secs < 0) return std::nullopt;
  const int64_t local = secs + vesk::clock::local_offset(secs);
  // C++ division rounds toward zero, so a negative local time needs one day less. With secs 3600
  // and an offset of -18000, local is -14400; the division gives 0, the remainder is negative, and
  // days becomes -1, which is 1969-12-31.
  int64_t days = local / 86400;
  if (local % 86400 < 0) --days;
  return vesk::clock::date_text(vesk::clock::civil_from_days(days));
}

namespace {

struct SplitAnswer {
  json meta = json::object();
  std::string body;
};

// Looks for the opening fence, then the first brace after it, then a closing fence at the start of
// a line. If one of them is missing, npos is handed down the chain and the whole trimmed answer is
// the body with empty meta.
SplitAnswer split_meta(const std::string& answer) {
  SplitAnswer out;
  const size_t open = answer.find("```meta");
  const size_t brace = open == std::string::npos ? open : answer.find('{', open + 7);
  const size_t close = brace == std::string::npos ? brace : answer.find("\n```", brace);
  if (close == std::string::npos) {
    out.body = utext::trim(answer);
    return out;
  }
  // Parsed without exceptions: bad JSON gives a discarded value, replaced by an empty object. The
  // block is still cut from the body, so broken metadata costs the title and lists but not the
  // note.
  out.meta = json::parse(utext::trim(std::string_view(answer).substr(brace, close - brace)), nullptr, false);
  if (out.meta.is_discarded()) out.meta = json::object();
  // The 4 skips the line feed and three backticks of the closing fence. In
  // "A\n```meta\n{}\n```\nB" the fence opens at 2 and close is 12, so "A\n" and "\nB" remain and
  // join to "A\n\nB".
  out.body = utext::trim(answer.substr(0, open) + answer.substr(close + 4));
  return out;
}

// Drops chatter before the first section. A body without such a heading is kept whole, and "### "
// does not count because the third character must be a space.
std::string from_first_heading(const std::string& body) {
  if (body.starts_with("## ")) return body;
  const size_t at = body.find("\n## ");
  return at == std::string::npos ? body : body.substr(at + 1);
}

std::vector<std::string> strings_of(const json& meta, const char* key) {
  std::vector<std::string> out;
  // The key is checked first because indexing a const json object with a missing key is undefined
  // behaviour.
  if (!meta.is_object() || !meta.contains(key) || !meta[key].is_array()) return out;
  for (const auto& v : meta[key])
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

providers::ChatAnswer finish_research(const std::string& uuid, const std::string& image_path,
                                      const std::string& model, const std::string& answer, uint64_t tokens_in,
                                      uint64_t tokens_out, uint32_t searches) {
  SplitAnswer split = split_meta(answer);
  const std::string body = from_first_heading(split.body);
  std::string title;
  // The type is checked because get<std::string> throws on a number or null, and the model decides
  // what stands here.
  if (split.meta.is_object() && split.meta.contains("title") && split.meta["title"].is_string())
    title = split.meta["title"].get<std::string>();
  const auto entities = strings_of(split.meta, "entities");
  const auto links = strings_of(split.meta, "links");
  const std::string today = vesk::clock::today_local();

  std::string note = "---\n";
  note += "uuid: " + yaml_str(uuid) + "\n";
  // When the image's date cannot be had, the day of the research stands in, so the field is
  // present in either case.
  note += "shot_at: " + yaml_str(file_date_local(image_path).value_or(today)) + "\n";
  note += "researched_at: " + yaml_str(today) + "\n";
  // An empty title or list leaves its line out of the front matter instead of writing an empty
  // value.
  if (!title.empty()) note += "title: " + yaml_str(title) + "\n";
  if (!entities.empty()) note += "entities:" + yaml_list(entities) + "\n";
  if (!links.empty()) note += "links:" + yaml_list(links) + "\n";
  note += "model: " + yaml_str(model) + "\n";
  note += "tokens_in: " + std::to_string(tokens_in) + "\n";
  note += "tokens_out: " + std::to_string(tokens_out) + "\n";
  note += "searches: " + std::to_string(searches) + "\n";
  note += "---\n\n" + body;

  providers::ChatAnswer out;
  out.markdown = std::move(note);
  out.model = model;
  out.tokens_in = tokens_in;
  out.tokens_out = tokens_out;
  out.searches = searches;
  return out;
}

}  // namespace anthropic
