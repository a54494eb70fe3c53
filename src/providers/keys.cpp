/*
 * Checks whether the current research engine has the keys it needs, returning a coded message for
 * a gap and nothing when work may go ahead.
 */
#include "config/config.hpp"
#include "lib/utext.hpp"
#include "providers/providers.hpp"
#include "providers/text.hpp"

namespace providers {

std::optional<std::string> missing_research_key() {
  const ProviderCfg p = research_provider();
  const std::string name = provider_display_name(p.kind, p.base_url);
  if (p.kind.empty() || p.kind == "anthropic") {
    if (anthropic::api_key_with_source()) return std::nullopt;
    return "NEED_RESEARCH_KEY:" + name + ":研究引擎是 Anthropic,还没填 Anthropic API key";
  }
  // Another engine's key is never borrowed: each research engine needs its own.
  if (!utext::is_blank(p.api_key)) return std::nullopt;
  return "NEED_RESEARCH_KEY:" + name + ":研究引擎是 " + name + ",还没填它的 API key(分类用的 key 不通用)";
}

std::optional<std::string> missing_search_key() {
  const ProviderCfg p = research_provider();
  // Only this kind has its searches run by the app; the other kinds search through a tool of their
  // own service.
  if (p.kind != "openai_compat") return std::nullopt;
  const config::AppConfig c = config::cfg();
  // One of the two keys is enough, from the settings or the environment.
  if (!search_key(c.bocha_api_key, "BOCHA_API_KEY").empty()) return std::nullopt;
  if (!search_key(c.tavily_api_key, "TAVILY_API_KEY").empty()) return std::nullopt;
  return "NEED_SEARCH_KEY:深度研究要联网搜索,还没配搜索 key(博查或 Tavily 任填一个)";
}

}  // namespace providers
