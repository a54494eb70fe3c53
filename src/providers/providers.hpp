#pragma once
// The provider settings resolved for use, the OpenAI-compatible chat client,
// the Bocha and Tavily search clients, key and provider validation, the
// missing-key signals and the classification routing decision.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "anthropic/anthropic.hpp"
#include "config/settings.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace providers {

using config::ProviderCfg;

inline constexpr const char* kGeminiBase = "https://generativelanguage.googleapis.com";
inline constexpr const char* kBochaBase = "https://api.bochaai.com";
inline constexpr const char* kTavilyBase = "https://api.tavily.com";
inline constexpr const char* kGeminiDefaultModel = "gemini-3.6-flash";
inline constexpr const char* kOpenAIDomain = "api.openai.com";

// Official addresses, each overridable through VESKOS_ENDPOINT_<NAME>.
std::string gemini_base();
std::string bocha_search_address();   // {BOCHA}/v1/web-search
std::string tavily_search_address();  // {TAVILY}/search

// ---- provider settings ----------------------------------------------------
// A stored provider with an empty kind is the official Anthropic one, with
// base URL, key and model emptied.
ProviderCfg effective(const ProviderCfg& stored);
ProviderCfg classify_provider();
ProviderCfg research_provider();
// "Anthropic", "Gemini", "DeepSeek", "千问", "OpenAI" or "自定义引擎".
std::string provider_display_name(const std::string& kind, const std::string& base_url);

// ---- the research answer --------------------------------------------------
struct ChatAnswer {
  std::string markdown;
  std::string model;
  uint64_t tokens_in = 0;
  uint64_t tokens_out = 0;
  uint32_t searches = 0;
};

// ---- OpenAI-compatible chat completions -----------------------------------
struct ChatReply {
  std::string text;
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;
};
// Rewrites the token fields for the model family (gpt-5/o3/o4, gemini-3,
// deepseek); a body that is not an object is left alone. Exposed for tests.
void adapt_body_for_model(json& body, const std::string& model);
// POST {base_url without trailing "/"}/chat/completions with the bearer key.
Result<ChatReply> openai_chat(const ProviderCfg& p, json body, uint32_t timeout_secs);
// The reply of a chat completion: its text and token counts, or why there
// is none (an error object, no choices, an answer spent on thinking); the
// key is masked wherever the reply's own words are quoted. `token_limit` is
// the request's output budget, named when it ran out.
Result<ChatReply> read_chat_reply(const json& reply, const std::string& model, uint64_t token_limit,
                                  std::string_view key);

// ---- classification routing ----------------------------------------------
enum class ClassifyRoute { Official, AnthropicCompat, OpenAICompat };
// By kind, compared exactly: "anthropic_compat", "openai_compat", else official.
ClassifyRoute classify_route(const std::string& kind);
// The compatible Messages route's model: the setting trimmed, or "deepseek-flash".
std::string compat_classify_model(const std::string& model);
// "data:{media};base64,{data}"
std::string data_url(const std::string& media_type, const std::string& b64);
// model, max_tokens 200, messages [system text, user [image_url, "分类这张图"]].
json openai_classify_body(const std::string& model, const std::string& system_text, const std::string& image_url);
// The OpenAI-compatible classification of one screenshot; `text.system` is
// the whole system text (prompt followed by its compatible-service addendum).
json classify_openai_compat_with(const ProviderCfg& p, const std::string& uuid, const std::string& path,
                                 const anthropic::ClassifyText& text);
// Routes one screenshot by the effective classification provider; never fails.
json classify_dispatch_with(const std::string& uuid, const std::string& path, const std::string& choice,
                            const anthropic::ClassifyText& messages_text, const anthropic::ClassifyText& openai_text);
// The same with the classification texts of the current taxonomy and settings.
json classify_openai_compat(const ProviderCfg& p, const std::string& uuid, const std::string& path);
json classify_dispatch(const std::string& uuid, const std::string& path, const std::string& choice);

// ---- validation -------------------------------------------------------------
// The verdict text of one very small request of the given kind, or the error.
Result<std::string> validate_provider(const std::string& kind, const std::string& base_url,
                                      const std::string& api_key, const std::string& model);

// ---- web search -------------------------------------------------------------
struct SearchHit {
  std::string title;
  std::string url;
  std::string snippet;  // at most 500 characters
  bool operator==(const SearchHit&) const = default;
};
// The setting trimmed, else the environment variable trimmed, else "".
std::string search_key(const std::string& setting, const char* env_name);
Result<std::vector<SearchHit>> bocha_search(const std::string& query, uint32_t count);
Result<std::vector<SearchHit>> tavily_search(const std::string& query, uint32_t count);
// The hits of a search reply, in its order; none when it has no result list.
std::vector<SearchHit> bocha_hits(const json& reply);
std::vector<SearchHit> tavily_hits(const json& reply);
// "bocha" or "tavily".
std::string route_search_source(const std::string& context, const std::vector<std::string>& terms);
Result<std::string> validate_search_key(const std::string& kind, const std::string& api_key);
// "- [title](url)\n  snippet" per hit.
std::vector<std::string> format_hits(const std::vector<SearchHit>& hits);

// ---- missing-key signals ----------------------------------------------------
// "NEED_RESEARCH_KEY:{engine}:{message}" when the research engine lacks its key.
std::optional<std::string> missing_research_key();
// "NEED_SEARCH_KEY:{message}" when an OpenAI-compatible research engine has no search key.
std::optional<std::string> missing_search_key();

// ---- stand-in tools (Linux) -------------------------------------------------
// The folder of stand-in tools beside the running executable ("standins"),
// when it exists.
std::optional<std::string> standin_tools_dir();
// Hands that folder to proc::set_tools_dir; false when there is none.
bool use_standin_tools();

}  // namespace providers
