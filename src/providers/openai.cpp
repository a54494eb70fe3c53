/*
 * Runs one chat completion against an OpenAI-compatible service. openai_chat first lets
 * adapt_body_for_model rewrite the token fields, then posts the body and hands the reply to
 * read_chat_reply, together with the token limit really sent. That order lets an error about a
 * spent budget name the right number. The trimmed key goes along too, so that it can be masked in
 * error texts.
 */
#include <algorithm>
#include <iterator>

#include "http/http.hpp"
#include "lib/utext.hpp"
#include "lib/log.hpp"
#include "providers/providers.hpp"
#include "providers/text.hpp"

namespace providers {

namespace {

// Accepts both ways the JSON library stores whole numbers, signed and unsigned. A missing,
// negative or fractional value gives nothing, which the callers turn into 0.
std::optional<uint64_t> non_negative_int(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

bool reasoning_family(const std::string& model) {
  return text::starts_with(model, "gpt-5") || text::starts_with(model, "o3") || text::starts_with(model, "o4");
}

// Removes `key` by moving the object's last member into its place.
void swap_remove(json& obj, const std::string& key) {
  if (!obj.contains(key)) return;
  json out = json::object();
  // The key was found above, so the object has at least one member and stepping back from the end
  // is valid.
  const auto last = std::prev(obj.end());
  if (last.key() == key) {
    obj.erase(key);
    return;
  }
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it == last) continue;
    // For members a, key, c, d the rebuilt object receives a, d, c.
    if (it.key() == key) out[last.key()] = last.value();
    else out[it.key()] = it.value();
  }
  obj = std::move(out);
}

}  // namespace

// Reasoning models and deepseek get a minimum budget, so a larger request is kept: for deepseek
// 200 becomes 8192 and 10000 stays. A gemini-3 model gets 4000 whatever was asked, and other
// models keep their body as it is.
void adapt_body_for_model(json& body, const std::string& model) {
  if (!body.is_object()) return;
  auto max_tokens = [&] { return non_negative_int(text::at(body, "/max_tokens")); };
  if (reasoning_family(model)) {
    // Reasoning models spend the budget on thinking first; below 800 nothing is left for the answer.
    uint64_t budget = std::max<uint64_t>(max_tokens().value_or(0), 800);
    // The budget has to be read before this line, which deletes the field it comes from.
    swap_remove(body, "max_tokens");
    body["max_completion_tokens"] = budget;
    body["reasoning_effort"] = "none";
  } else if (text::contains(model, "gemini-3")) {
    body["max_tokens"] = 4000;
    body["reasoning_effort"] = "low";
  } else if (text::starts_with(model, "deepseek")) {
    body["max_tokens"] = std::max<uint64_t>(max_tokens().value_or(0), 8192);
  }
}

Result<ChatReply> read_chat_reply(const json& reply, const std::string& model, uint64_t token_limit,
                                  std::string_view key) {
  if (reply.is_object() && reply.contains("error")) {
    const json& e = reply["error"];
    std::string msg = "unknown";
    if (const auto* m = text::str_at(e, "/message")) msg = *m;
    else if (e.is_string()) msg = e.get<std::string>();
    return Err(text::scrub_key("API error: " + msg, key));
  }
  if (!reply.is_object() || !reply.contains("choices")) {
    // Without choices, the service's own message is quoted if there is one, else the first 200
    // characters of the reply.
    std::string detail;
    if (const auto* m = text::str_at(reply, "/message")) detail = *m;
    else detail = text::first_chars(jsonx::compact(reply), 200);
    return Err(text::scrub_key("API 返回里没有 choices:" + detail, key));
  }

  ChatReply out;
  if (const auto* c = text::str_at(reply, "/choices/0/message/content")) out.text = *c;
  out.prompt_tokens = non_negative_int(text::at(reply, "/usage/prompt_tokens")).value_or(0);
  out.completion_tokens = non_negative_int(text::at(reply, "/usage/completion_tokens")).value_or(0);
  if (!utext::is_blank(out.text)) return out;

  // An empty answer: say why in words the user can act on.
  const auto* f = text::str_at(reply, "/choices/0/finish_reason");
  const std::string finish = f ? *f : "?";
  const auto* rc = text::str_at(reply, "/choices/0/message/reasoning_content");
  // Thinking text is only measured, not returned; its length tells a model that only thought from
  // one that sent nothing.
  const size_t thinking = rc ? text::char_count(*rc) : 0;
  const std::string& m = model;
  debug_log("[openai_chat] " + m + " 正文为空:finish_reason=" + finish + " reasoning_chars=" +
            std::to_string(thinking) + " completion_tokens=" + std::to_string(out.completion_tokens) +
            " max_tokens=" + std::to_string(token_limit));
  if (finish == "length")
    return Err(m + " 的输出额度(" + std::to_string(token_limit) + " token)被思考用完,正文为空(finish_reason=length,思考 " +
               std::to_string(thinking) + " 字)");
  if (thinking > 0)
    return Err(m + " 只返回了思考过程,没有正文(finish_reason=" + finish + ",思考 " + std::to_string(thinking) + " 字)");
  // A blank answer with neither cause still counts as success, so callers must be ready for empty
  // text.
  return out;
}

Result<ChatReply> openai_chat(const ProviderCfg& p, json body, uint32_t timeout_secs) {
  adapt_body_for_model(body, p.model);
  std::string base = p.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string key = utext::trim(p.api_key);
  auto r = http::post_json_direct(base + "/chat/completions", {"Authorization: Bearer " + key}, body, timeout_secs);
  if (!r) return Err(text::scrub_key(r.error(), key));
  // Read from the adapted body, because reasoning models now carry the limit under another name.
  const uint64_t limit = reasoning_family(p.model)
                             ? non_negative_int(text::at(body, "/max_completion_tokens")).value_or(0)
                             : non_negative_int(text::at(body, "/max_tokens")).value_or(0);
  return read_chat_reply(*r, p.model, limit, key);
}

}  // namespace providers
