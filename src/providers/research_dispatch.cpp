/*
 * Chooses the route of a research run and holds the small builders that the routes share.
 * research_dispatch stops on a missing key, then reads the provider settings and hands the run to
 * one of four routes by provider kind. The helpers keep no state: they shape request JSON, read
 * token counts leniently, and turn raw search hits into a capped list and then into prompt text.
 */
#include "anthropic/anthropic.hpp"
#include "providers/research.hpp"
#include "providers/text.hpp"
#include "research/run.hpp"

namespace providers {

uint64_t token_count(const json& reply, std::string_view pointer) {
  const json* n = text::at(reply, pointer);
  if (!n) return 0;
  if (n->is_number_unsigned()) return n->get<uint64_t>();
  // nlohmann's parser stores a non-negative integer as unsigned, so this covers signed values set
  // in code; -3, 12.0 and "12" all give 0.
  if (n->is_number_integer() && n->get<int64_t>() >= 0) return static_cast<uint64_t>(n->get<int64_t>());
  return 0;
}

json chat_body(const std::string& model, uint32_t max_tokens, json messages) {
  json body = json::object();
  body["model"] = model;
  body["max_tokens"] = max_tokens;
  body["messages"] = std::move(messages);
  return body;
}

json message(const char* role, json content) {
  json m = json::object();
  m["role"] = role;
  m["content"] = std::move(content);
  return m;
}

Result<json> gemini_inline_image(const std::string& path) {
  auto img = anthropic::image_b64(path, anthropic::ImageUse::Research);
  if (!img) return Err(img.error());
  json data = json::object();
  data["mime_type"] = img->second;
  data["data"] = std::move(img->first);
  json part = json::object();
  part["inline_data"] = std::move(data);
  return part;
}

std::vector<SearchHit> distinct_hits(std::vector<SearchHit> hits, size_t max) {
  std::vector<SearchHit> kept;
  for (auto& h : hits) {
    // Checked before each hit, so max 0 keeps nothing. With max 2, the urls a, empty, a, b give a
    // and b.
    if (kept.size() == max) break;
    if (h.url.empty()) continue;
    bool seen = false;
    for (const auto& k : kept) seen = seen || k.url == h.url;
    if (!seen) kept.push_back(std::move(h));
  }
  return kept;
}

std::string hits_text(const std::vector<SearchHit>& hits) {
  std::string out;
  const auto lines = format_hits(hits);
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

Result<ChatAnswer> research_dispatch(const std::string& uuid, const std::string& image_path,
                                     const std::string& model_hint, const std::optional<std::string>& crop_path) {
  if (auto signal = missing_research_key()) return Err(*signal);
  if (auto signal = missing_search_key()) return Err(*signal);
  // Read again: the route follows the settings of this moment.
  const ProviderCfg p = research_provider();
  if (p.kind == "gemini") return research_gemini(p, uuid, image_path, crop_path);
  if (p.kind == "openai_compat") return research_orchestrated(p, uuid, image_path, crop_path);
  if (p.kind == "anthropic_compat")
    return anthropic::research_run_at(p.base_url, p.api_key, compat_classify_model(p.model), uuid, image_path,
                                      crop_path);
  // Takes each kind not matched above, including the "anthropic" that effective() fills in; only
  // here does model_hint count.
  return anthropic::research_run(uuid, image_path, model_hint, crop_path);
}

}  // namespace providers
