/*
 * Runs research as one generateContent call in which Gemini does the searching itself. The images
 * and the question go into one user turn and the plan rules into the system instruction; the reply
 * is then reduced to text and counts, and these go to finish_research. A failure on the way
 * returns at once, so finish_research is reached only with a non-empty answer.
 */
#include "anthropic/anthropic.hpp"
#include "http/http.hpp"
#include "lib/utext.hpp"
#include "providers/research.hpp"
#include "providers/text.hpp"
#include "research/run.hpp"

namespace providers {

Result<ChatAnswer> read_gemini_reply(const json& reply, std::string_view joiner) {
  // The key alone decides: even "error": null fails here, with "unknown" as the text.
  if (reply.is_object() && reply.contains("error")) {
    const std::string* msg = text::str_at(reply, "/error/message");
    return Err("Gemini API error: " + (msg ? *msg : std::string("unknown")));
  }
  ChatAnswer out;
  bool first = true;
  if (const json* ps = text::at(reply, "/candidates/0/content/parts"); ps && ps->is_array()) {
    for (const auto& part : *ps) {
      const std::string* t = text::str_at(part, "/text");
      // Parts without text are passed over before first changes, so they add no stray joiner: "a",
      // a textless part and "b" still give just one joiner.
      if (!t) continue;
      if (!first) out.markdown += joiner;
      out.markdown += *t;
      first = false;
    }
  }
  out.markdown = utext::trim(out.markdown);
  out.tokens_in = token_count(reply, "/usageMetadata/promptTokenCount");
  out.tokens_out = token_count(reply, "/usageMetadata/candidatesTokenCount");
  if (const json* q = text::at(reply, "/candidates/0/groundingMetadata/webSearchQueries"); q && q->is_array())
    out.searches = static_cast<uint32_t>(q->size());
  return out;
}

Result<ChatAnswer> research_gemini(const ProviderCfg& p, const std::string& uuid, const std::string& image_path,
                                   const std::optional<std::string>& crop_path) {
  const std::string model = p.model.empty() ? kGeminiDefaultModel : p.model;
  json parts = json::array();
  auto shot = gemini_inline_image(image_path);
  if (!shot) return Err(shot.error());
  // The order is screenshot, crop, question; an image that fails to load ends the run before a
  // request is sent.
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
  auto read = read_gemini_reply(*reply, "\n");
  if (!read) return Err(read.error());
  // read_gemini_reply lets an empty answer through, since a chat may have one, so it must be
  // refused here.
  if (read->markdown.empty()) return Err("Gemini 返回空内容");
  return anthropic::finish_research(uuid, image_path, model, read->markdown, read->tokens_in, read->tokens_out,
                                    read->searches);
}

}  // namespace providers
