#include "anthropic/anthropic.hpp"
#include "http/http.hpp"
#include "lib/utext.hpp"
#include "providers/research.hpp"
#include "providers/text.hpp"
#include "research/run.hpp"

namespace providers {


Result<ChatAnswer> research_gemini(const ProviderCfg& p, const std::string& uuid, const std::string& image_path,
                                   const std::optional<std::string>& crop_path) {
  const std::string model = p.model.empty() ? kGeminiDefaultModel : p.model;
  json parts = json::array();
  auto shot = gemini_inline_image(image_path);
  if (!shot) return Err(shot.error());
  parts.push_back(std::move(*shot));
  if (crop_path) {
    auto crop = gemini_inline_image(*crop_path);
    if (!crop) return Err(crop.error());
    parts.push_back(std::move(*crop));
  }
  json ask = json::object();
  ask["text"] = crop_path ? anthropic::kResearchRegionAsk : anthropic::kResearchAsk;
  parts.push_back(std::move(ask));

  json sys_part = json::object();
  sys_part["text"] = anthropic::research_system_prompt();
  json system = json::object();
  system["parts"] = json::array({sys_part});
  json user = json::object();
  user["role"] = "user";
  user["parts"] = std::move(parts);
  json config = json::object();
  config["maxOutputTokens"] = 4000;
  json body = json::object();
  body["system_instruction"] = std::move(system);
  body["contents"] = json::array({user});
  body["tools"] = json::array({json::object({{"google_search", json::object()}})});
  body["generationConfig"] = std::move(config);

  const std::string url = gemini_base() + "/v1beta/models/" + model + ":generateContent";
  auto reply = http::post_json_direct(url, {"x-goog-api-key: " + utext::trim(p.api_key)}, body, 120);
  if (!reply) return Err(reply.error());
  if (reply->is_object() && reply->contains("error")) {
    const std::string* msg = text::str_at(*reply, "/error/message");
    return Err("Gemini API error: " + (msg ? *msg : std::string("unknown")));
  }
  std::string answer;
  bool first = true;
  if (const json* ps = text::at(*reply, "/candidates/0/content/parts"); ps && ps->is_array()) {
    for (const auto& part : *ps) {
      const std::string* t = part.is_object() ? text::str_at(part, "/text") : nullptr;
      if (!t) continue;
      answer += (first ? "" : "\n") + *t;
      first = false;
    }
  }
  uint32_t searches = 0;
  if (const json* q = text::at(*reply, "/candidates/0/groundingMetadata/webSearchQueries"); q && q->is_array())
    searches = static_cast<uint32_t>(q->size());
  answer = utext::trim(answer);
  if (answer.empty()) return Err("Gemini 返回空内容");
  return anthropic::finish_research(uuid, image_path, model, answer, token_count(*reply, "/usageMetadata/promptTokenCount"),
                                    token_count(*reply, "/usageMetadata/candidatesTokenCount"), searches);
}

}  // namespace providers
