#include "providers/research.hpp"
#include "providers/text.hpp"
#include "research/run.hpp"

namespace providers {

uint64_t token_count(const json& reply, std::string_view pointer) {
  const json* n = text::at(reply, pointer);
  if (!n) return 0;
  if (n->is_number_unsigned()) return n->get<uint64_t>();
  if (n->is_number_integer() && n->get<int64_t>() >= 0) return static_cast<uint64_t>(n->get<int64_t>());
  return 0;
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
  return anthropic::research_run(uuid, image_path, model_hint, crop_path);
}

}  // namespace providers
