// Follow-up questions on a research plan, answered by the research engine
// with web search.
#include "anthropic/anthropic.hpp"
#include "http/http.hpp"
#include "lib/utext.hpp"
#include "providers/research.hpp"
#include "providers/text.hpp"
#include "research/run.hpp"

namespace providers {

namespace {

constexpr uint32_t kMessagesMaxTokens = 2048;
constexpr uint32_t kMessagesTimeoutSecs = 180;
constexpr uint32_t kMessagesMaxSearches = 3;
constexpr uint32_t kGeminiMaxTokens = 4000;
constexpr uint32_t kGeminiTimeoutSecs = 120;
constexpr uint32_t kQueryMaxTokens = 200;
constexpr uint32_t kQueryTimeoutSecs = 60;
constexpr size_t kPlanCharsForQueries = 1500;
constexpr size_t kMaxQueries = 2;
constexpr size_t kFallbackQueryChars = 40;
// Two queries at six results each can bring 12 hits, more than kMaxHits, so the list may be cut.
constexpr uint32_t kResultsPerQuery = 6;
constexpr size_t kMaxHits = 10;
constexpr uint32_t kAnswerMaxTokens = 2048;
constexpr uint32_t kAnswerTimeoutSecs = 120;

// Describes the image order that messages_route and gemini_route send, so the text and those loops
// must change together.
constexpr const char* kRegionNote =
    "图片:第一张是整张截图(只作上下文),第二张是用户框选的局部,研究和追问都围绕框选这块。\n\n";
constexpr const char* kNoHits = "(这次搜索没有结果,如果答不了就直说)";

std::string context_text(bool region, const std::string& plan_body, const std::string& question) {
  return std::string(region ? kRegionNote : "") + "之前的研究和追问记录:\n\n" + plan_body + "\n\n---\n\n新问题:" +
         question;
}

json text_object(const char* key, const std::string& value) {
  json j = json::object();
  j[key] = value;
  return j;
}

// Sends the images and the context as one user turn and lets the service do the searching, then
// picks the answer out of the returned blocks. An image that can't be turned into a block fails
// the whole call before any request.
Result<ChatAnswer> messages_route(const ProviderCfg& p, const std::string& image_path,
                                  const std::optional<std::string>& crop_path, const std::string& context,
                                  const std::string& hint) {
  json content = json::array();
  // The screenshot goes first and the crop second, as kRegionNote tells the model; without a crop
  // the null entry is skipped.
  for (const std::string* img : {&image_path, crop_path ? &*crop_path : nullptr}) {
    if (!img) continue;
    auto block = anthropic::image_block(*img, anthropic::ImageUse::Research);
    if (!block) return Err(block.error());
    content.push_back(std::move(*block));
  }
  json text = json::object();
  text["type"] = "text";
  text["text"] = context;
  content.push_back(std::move(text));

  std::string base, key, model;
  // A compatible service uses the address and key from its settings. The official route looks its
  // key up, and only there does the hint pick the model: anything but exactly `haiku` means
  // kSonnet.
  if (p.kind == "anthropic_compat") {
    base = p.base_url;
    key = p.api_key;
    model = compat_classify_model(p.model);
  } else {
    auto found = anthropic::api_key_with_source();
    if (!found) return Err(found.error());
    base = anthropic::official_base();
    key = found->key;
    model = hint == "haiku" ? anthropic::kHaiku : anthropic::kSonnet;
  }

  json body = json::object();
  body["model"] = model;
  body["max_tokens"] = kMessagesMaxTokens;
  body["system"] = chat_system_prompt();
  body["tools"] = json::array({anthropic::web_search_tool(kMessagesMaxSearches)});
  body["messages"] = json::array({message("user", std::move(content))});
  auto reply = anthropic::messages_turn_at(base, key, std::move(body), kMessagesTimeoutSecs);
  if (!reply) return Err(reply.error());

  // Points into `reply` or at `empty`, so both have to outlive the loops. A reply with no content
  // array gives an empty answer, not an error.
  const json* blocks = text::at(*reply, "/content");
  const json empty = json::array();
  if (!blocks || !blocks->is_array()) blocks = &empty;
  ChatAnswer out;
  // Ends up just past the last search result. For the blocks text, server_tool_use,
  // web_search_tool_result, text it becomes 3, so only the final text is kept and `searches` is 1;
  // with no search it stays 0 and all the text counts.
  size_t from = 0;
  for (size_t i = 0; i < blocks->size(); ++i) {
    const std::string* type = text::str_at((*blocks)[i], "/type");
    if (!type) continue;
    if (*type == "server_tool_use") ++out.searches;
    // What the model wrote before or between its searches is not the answer.
    if (*type == "web_search_tool_result") from = i + 1;
  }
  std::string answer;
  // Text blocks are joined without a separator, because an answer with citations can arrive split
  // in mid-sentence.
  for (size_t i = from; i < blocks->size(); ++i) {
    const std::string* type = text::str_at((*blocks)[i], "/type");
    const std::string* t = text::str_at((*blocks)[i], "/text");
    if (type && *type == "text" && t) answer += *t;
  }
  out.markdown = utext::trim(answer);
  out.model = model;
  out.tokens_in = token_count(*reply, "/usage/input_tokens");
  out.tokens_out = token_count(*reply, "/usage/output_tokens");
  return out;
}

// The Gemini counterpart of messages_route, with the same image order and context, but the system
// prompt travels in Gemini's own field and the search tool is Google's.
Result<ChatAnswer> gemini_route(const ProviderCfg& p, const std::string& image_path,
                                const std::optional<std::string>& crop_path, const std::string& context) {
  const std::string model = p.model.empty() ? kGeminiDefaultModel : p.model;
  json parts = json::array();
  for (const std::string* img : {&image_path, crop_path ? &*crop_path : nullptr}) {
    if (!img) continue;
    auto part = gemini_inline_image(*img);
    if (!part) return Err(part.error());
    parts.push_back(std::move(*part));
  }
  parts.push_back(text_object("text", context));

  json system = json::object();
  system["parts"] = json::array({text_object("text", chat_system_prompt())});
  json user = json::object();
  user["role"] = "user";
  user["parts"] = std::move(parts);
  json config = json::object();
  config["maxOutputTokens"] = kGeminiMaxTokens;
  json body = json::object();
  body["system_instruction"] = std::move(system);
  body["contents"] = json::array({user});
  body["tools"] = json::array({json::object({{"google_search", json::object()}})});
  body["generationConfig"] = std::move(config);

  // The same trimmed key is sent and then masked in errors, so the mask matches what a failure may
  // quote.
  const std::string key = utext::trim(p.api_key);
  auto reply = http::post_json_direct(gemini_base() + "/v1beta/models/" + model + ":generateContent",
                                      {"x-goog-api-key: " + key}, body, kGeminiTimeoutSecs);
  if (!reply) return Err(text::scrub_key(reply.error(), key));
  auto out = read_gemini_reply(*reply, "");
  if (!out) return Err(text::scrub_key(out.error(), key));
  // Reports the model that was asked, which is the default one when the setting is empty.
  out->model = model;
  return out;
}

// Compatible chat services have no search tool: the model names the
// searches, we run them, and the model answers from the results. No image
// is sent (many such services take none), so the region note is left out.
Result<ChatAnswer> compatible_route(const ProviderCfg& p, const std::string& plan_body, const std::string& question) {
  // The first of two model calls asks only for search words, so a shortened plan and a small token
  // limit will do. adapt_body_for_model may still raise that limit, for a gpt-5 model from 200 to
  // 800.
  const std::string ask = "研究背景:\n" + text::first_chars(plan_body, kPlanCharsForQueries) + "\n\n用户追问:" +
                          question + "\n\n为回答这个追问,给出 1-2 个最有用的搜索词。只输出一行 JSON:{\"queries\": [\"...\"]}";
  auto qreply = openai_chat(p, chat_body(p.model, kQueryMaxTokens, json::array({message("user", ask)})),
                            kQueryTimeoutSecs);
  if (!qreply) return Err(qreply.error());
  std::vector<std::string> queries = parse_queries(qreply->text, kMaxQueries);
  // With no usable query the question itself is searched, cut to 40 characters, so at least one
  // search runs.
  if (queries.empty()) queries.push_back(text::first_chars(question, kFallbackQueryChars));

  const std::string source = route_search_source(question, {});
  std::vector<SearchHit> hits;
  std::vector<std::string> errors;
  for (const auto& q : queries) {
    auto r = source == "tavily" ? tavily_search(q, kResultsPerQuery) : bocha_search(q, kResultsPerQuery);
    // One failed query doesn't end the round: its error is kept, and another query may still bring
    // hits.
    if (!r) {
      errors.push_back(r.error());
      continue;
    }
    hits.insert(hits.end(), r->begin(), r->end());
  }
  // Fails only when nothing was found and at least one search broke. If the searches worked but
  // came back empty, the model is told so through kNoHits.
  if (hits.empty() && !errors.empty()) {
    std::string joined;
    for (size_t i = 0; i < errors.size(); ++i) joined += (i ? ";" : "") + errors[i];
    return Err("联网搜索失败(" + source + "):" + joined);
  }
  const std::vector<SearchHit> kept = distinct_hits(std::move(hits), kMaxHits);
  const std::string user = context_text(false, plan_body, question) + "\n\n刚才联网搜索到的结果:\n" +
                           (kept.empty() ? std::string(kNoHits) : hits_text(kept));
  auto areply = openai_chat(
      p, chat_body(p.model, kAnswerMaxTokens, json::array({message("system", chat_system_prompt()), message("user", user)})),
      kAnswerTimeoutSecs);
  if (!areply) return Err(areply.error());
  ChatAnswer out;
  out.markdown = utext::trim(areply->text);
  out.model = p.model + "+" + source;
  // The query call and the answer call both use tokens, so the counts are summed.
  out.tokens_in = qreply->prompt_tokens + areply->prompt_tokens;
  out.tokens_out = qreply->completion_tokens + areply->completion_tokens;
  // Counts the queries tried, including any that failed.
  out.searches = static_cast<uint32_t>(queries.size());
  return out;
}

}  // namespace

// Built once on first use and shared by the three routes; the static keeps the returned reference
// valid after the call.
const std::string& chat_system_prompt() {
  static const std::string text =
      "你是 VeskShots 的研究助理。用户之前让你研究过一张截图(或截图里框出的一块),研究 plan "
      "和之前的追问记录会一起给你。现在用户追问一个新问题。\n"
      "- 需要最新或具体信息(时间、价格、开放情况、对比)就用联网搜索,别凭印象答\n"
      "- 中文,直接回答,300 字以内;可以用列表和加粗,**不要用 # 开头的标题**\n"
      "- 不要复述问题,不要说「我来搜索一下」之类的过程话\n"
      "- 引用网页时用 markdown 链接 [标题](URL),URL 必须来自搜索结果";
  return text;
}

Result<ChatAnswer> chat_dispatch(const std::string& image_path, const std::optional<std::string>& crop_path,
                                 const std::string& plan_body, const std::string& question,
                                 const std::string& model_hint) {
  // Missing keys are reported before a route is chosen, so no image or request is prepared in
  // vain. The signal becomes the error text itself, so its NEED_ prefix reaches the caller.
  if (auto signal = missing_research_key()) return Err(*signal);
  if (auto signal = missing_search_key()) return Err(*signal);
  const ProviderCfg p = research_provider();
  // Branches off before the context is built, because this route makes its own and needs the plan
  // separately to shorten it.
  if (p.kind == "openai_compat") return compatible_route(p, plan_body, question);
  const std::string context = context_text(crop_path.has_value(), plan_body, question);
  if (p.kind == "gemini") return gemini_route(p, image_path, crop_path, context);
  // Takes the remaining kinds, official and compatible Messages services alike; the model hint
  // matters only here.
  return messages_route(p, image_path, crop_path, context, model_hint);
}

}  // namespace providers
