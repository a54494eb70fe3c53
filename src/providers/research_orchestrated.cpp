/*
 * Researches a screenshot through a chat model that works from text alone. The cached caption and
 * entities, plus a description of the marked region when there is a crop, form the context; one
 * chat call turns it into search queries, Bocha or Tavily runs them, and a second call writes the
 * plan from the context and the hits. Token counts are summed over the model calls. The
 * classification must have run before, as its cache entry is required.
 */
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/utext.hpp"
#include "providers/research.hpp"
#include "providers/text.hpp"
#include "research/run.hpp"

namespace providers {

const char* const kRegionDescribeInstruction =
    "第一张是整张截图,第二张是用户从中框选出来的局部。用一两句话描述第二张图里的具体内容,写出其中的产品/工具/作品/人名等专有名词。只输出描述。";

namespace {

constexpr uint32_t kRegionMaxTokens = 300;
constexpr uint32_t kRegionTimeoutSecs = 90;
constexpr uint32_t kQueryMaxTokens = 200;
constexpr uint32_t kQueryTimeoutSecs = 60;
constexpr size_t kMaxQueries = 3;
constexpr size_t kFallbackQueryChars = 40;
constexpr uint32_t kResultsPerQuery = 8;
constexpr size_t kMaxHits = 12;
constexpr uint32_t kPlanTimeoutSecs = 120;

json text_part(const std::string& t) {
  json part = json::object();
  part["type"] = "text";
  part["text"] = t;
  return part;
}

json user_message(json content) { return message("user", std::move(content)); }

// Carries the token counts along with the text so that the caller can add them to the run's
// totals.
struct Described {
  std::string text;
  uint64_t tokens_in = 0;
  uint64_t tokens_out = 0;
};

Result<json> image_url_part(const std::string& path) {
  auto img = anthropic::image_b64(path, anthropic::ImageUse::Research);
  if (!img) return Err(img.error());
  json url = json::object();
  url["url"] = data_url(img->second, img->first);
  json part = json::object();
  part["type"] = "image_url";
  part["image_url"] = std::move(url);
  return part;
}

// The classification engine sees images; the research engine may not, so
// the region is put into words first.
Result<Described> describe_marked_region(const std::string& image_path, const std::string& crop_path) {
  const ProviderCfg cp = classify_provider();
  Described out;
  if (cp.kind == "openai_compat") {
    auto shot = image_url_part(image_path);
    if (!shot) return Err(shot.error());
    auto crop = image_url_part(crop_path);
    if (!crop) return Err(crop.error());
    // The order matters: the instruction calls the first image the whole screenshot and the second
    // the marked part.
    json content = json::array({std::move(*shot), std::move(*crop), text_part(kRegionDescribeInstruction)});
    auto reply = openai_chat(cp, chat_body(cp.model, kRegionMaxTokens, json::array({user_message(std::move(content))})),
                             kRegionTimeoutSecs);
    if (!reply) return Err(reply.error());
    out = {reply->text, reply->prompt_tokens, reply->completion_tokens};
  } else {
    // Each kind but openai_compat uses the Messages format here; a kind such as "gemini" falls to
    // the official endpoint with kHaiku.
    const bool compat = cp.kind == "anthropic_compat";
    const std::string model = compat ? compat_classify_model(cp.model) : anthropic::kHaiku;
    auto body = describe_region(image_path, crop_path, model);
    if (!body) return Err(body.error());
    auto reply = compat ? anthropic::messages_at(cp.base_url, cp.api_key, *body, kRegionTimeoutSecs)
                        : anthropic::messages(*body, kRegionTimeoutSecs);
    if (!reply) return Err(reply.error());
    out = {anthropic::content_text(*reply), token_count(*reply, "/usage/input_tokens"),
           token_count(*reply, "/usage/output_tokens")};
  }
  // Trimmed before the test, so a reply of only whitespace counts as empty and fails.
  out.text = utext::trim(out.text);
  if (out.text.empty()) return Err("分类引擎没描述出框里的内容(返回为空)");
  return out;
}

}  // namespace

Result<json> describe_region(const std::string& image_path, const std::string& crop_path, const std::string& model) {
  auto shot = anthropic::image_block(image_path, anthropic::ImageUse::Research);
  if (!shot) return Err(shot.error());
  auto crop = anthropic::image_block(crop_path, anthropic::ImageUse::Research);
  if (!crop) return Err(crop.error());
  json content = json::array({std::move(*shot), std::move(*crop), text_part(kRegionDescribeInstruction)});
  return chat_body(model, kRegionMaxTokens, json::array({user_message(std::move(content))}));
}

std::vector<std::string> parse_queries(const std::string& content, size_t max) {
  std::vector<std::string> out;
  const size_t open = content.find('{');
  const size_t close = content.rfind('}');
  // Models often wrap JSON in prose or a code fence; cutting from the first brace to the last
  // drops that. "Sure: {..} ok" leaves {..}, while "} {" has close before open and gives no
  // queries.
  if (open == std::string::npos || close == std::string::npos || close < open) return out;
  // With exceptions off, bad JSON comes back as a discarded value, which is_object() rejects on
  // the next line.
  const json v = json::parse(content.substr(open, close - open + 1), nullptr, false);
  if (!v.is_object() || !v.contains("queries") || !v["queries"].is_array()) return out;
  for (const auto& q : v["queries"]) {
    // Entries that are no strings are skipped and do not count towards max.
    if (!q.is_string()) continue;
    out.push_back(q.get<std::string>());
    if (out.size() == max) break;
  }
  return out;
}

Result<ChatAnswer> research_orchestrated(const ProviderCfg& p, const std::string& uuid, const std::string& image_path,
                                         const std::optional<std::string>& crop_path) {
  // 1-3: what stands for the screenshot, from its classification.
  auto raw = fsx::read_file(config::classify_cache_path());
  const json cache = raw ? json::parse(*raw, nullptr, false) : json(nullptr);
  // Unreadable means a failed read or broken JSON; valid JSON of the wrong shape falls through to
  // the message about a missing classification.
  if (!raw || cache.is_discarded()) return Err("分类缓存不可读");
  // operator[] on a const json needs the key to exist, hence contains() first. entry and caption
  // point into cache, which must outlive them.
  const json* entry = cache.is_object() && cache.contains(uuid) ? &cache[uuid] : nullptr;
  const std::string* caption = entry && entry->is_object() ? text::str_at(*entry, "/caption") : nullptr;
  if (!caption || caption->empty()) return Err("该截图还没有分类结果(请先跑一次整理)");
  std::vector<std::string> entities;
  if (const json* es = text::at(*entry, "/entities"); es && es->is_array())
    for (const auto& e : *es)
      if (e.is_string()) entities.push_back(e.get<std::string>());
  std::string names;
  for (size_t i = 0; i < entities.size(); ++i) names += (i ? "、" : "") + entities[i];
  std::string context = names.empty() ? "截图内容:" + *caption : "截图内容:" + *caption + ";识别到的实体:" + names;
  // subject stays short, for the choice of search source and the fallback query, while context
  // grows and feeds both prompts.
  std::string subject = *caption;
  uint64_t tokens_in = 0, tokens_out = 0;

  // 4: the marked region, in words.
  if (crop_path) {
    auto d = describe_marked_region(image_path, *crop_path);
    if (!d) return Err(d.error());
    context = context + "\n\n**用户在截图上框选了一块,只研究这块**:" + d->text;
    // The region replaces the caption as subject, so source and fallback query follow what the
    // user marked.
    subject = d->text;
    tokens_in += d->tokens_in;
    tokens_out += d->tokens_out;
  }

  // 5-6: search queries.
  const std::string query_text = context +
                                 "\n\n要研究上面这个主题,给出 2 个最有用的中文或英文搜索词(官网/评测/最新动态角度)。"
                                 "只输出一行 JSON:{\"queries\": [\"...\", \"...\"]}";
  auto qreply = openai_chat(p, chat_body(p.model, kQueryMaxTokens, json::array({user_message(query_text)})),
                            kQueryTimeoutSecs);
  if (!qreply) return Err(qreply.error());
  tokens_in += qreply->prompt_tokens;
  tokens_out += qreply->completion_tokens;
  std::vector<std::string> queries = parse_queries(qreply->text, kMaxQueries);
  // An unusable answer does not end the run: the first 40 characters of the subject serve as the
  // only query.
  if (queries.empty()) queries.push_back(text::first_chars(subject, kFallbackQueryChars));

  // 7-9: search, deduplicate by url.
  const std::string source = route_search_source(subject, entities);
  std::vector<SearchHit> found;
  for (const auto& q : queries) {
    auto r = source == "tavily" ? tavily_search(q, kResultsPerQuery) : bocha_search(q, kResultsPerQuery);
    if (!r) {
      debug_log("[research] 搜索失败(" + source + "): " + r.error());
      // One failed search costs only its own hits; the run ends below if no usable hit came from
      // any query.
      continue;
    }
    found.insert(found.end(), r->begin(), r->end());
  }
  // Three queries of up to 8 results can bring 24 hits; at most 12 stay, and earlier queries win
  // both places and duplicates.
  const std::vector<SearchHit> hits = distinct_hits(std::move(found), kMaxHits);
  if (hits.empty()) return Err("搜索无结果(源:" + source + ")— 检查博查/Tavily key 配置");

  // 11-13: the plan.
  const std::string ask = crop_path ? "只研究用户框选的那部分,给我一份研究 plan。" : anthropic::kResearchAsk;
  const std::string plan_text = "(没有原图,以下是截图的自动分类描述)\n" + context +
                                "\n\n以下是刚才联网搜索到的结果(links 必须从这里挑真实 URL,不得自造):\n" + hits_text(hits) +
                                "\n\n" + ask;
  json system = json::object();
  system["role"] = "system";
  system["content"] = anthropic::research_system_prompt();
  auto preply = openai_chat(p,
                            chat_body(p.model, anthropic::kResearchMaxTokens,
                                      json::array({std::move(system), user_message(plan_text)})),
                            kPlanTimeoutSecs);
  if (!preply) return Err(preply.error());
  tokens_in += preply->prompt_tokens;
  tokens_out += preply->completion_tokens;
  const std::string plan = utext::trim(preply->text);
  if (plan.empty()) return Err("综合阶段返回空内容");
  // The last argument counts the queries tried, failed ones included. The model label joins engine
  // and source, as in "m+tavily".
  return anthropic::finish_research(uuid, image_path, p.model + "+" + source, plan, tokens_in, tokens_out,
                                    static_cast<uint32_t>(queries.size()));
}

}  // namespace providers
