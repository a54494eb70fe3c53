#pragma once
// One research run over the Messages API (with the provider-side web search
// tool) and the plan note every research engine ends in. The Gemini and the
// orchestrated routes hand their answer text to finish_research as well.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "providers/providers.hpp"

namespace anthropic {

// The system text every research route sends: it fixes the plan's sections
// and asks for the closing ```meta JSON block (title, entities, links).
const std::string& research_system_prompt();
inline constexpr const char* kResearchAsk = "看这张截图,给我一份研究 plan。";
extern const char* const kResearchRegionAsk;

inline constexpr uint32_t kResearchTimeoutSecs = 180;
inline constexpr uint32_t kResearchMaxTokens = 2048;
inline constexpr uint32_t kResearchMaxSearches = 5;

// The provider-side web search tool of the Messages API.
json web_search_tool(uint32_t max_uses);

// The request: model, max_tokens, system, the web-search tool, and one user
// turn with the screenshot, the crop when given, and the ask.
json research_request_body(const std::string& model, const json& image_block, const std::optional<json>& crop_block);

// The official engine: "haiku" exactly selects Haiku, anything else Sonnet;
// the key comes from the usual lookup.
Result<providers::ChatAnswer> research_run(const std::string& uuid, const std::string& image_path,
                                           const std::string& model, const std::optional<std::string>& crop_path);
// Any Messages address, with the key and exact model given.
Result<providers::ChatAnswer> research_run_at(const std::string& base_url, const std::string& api_key,
                                              const std::string& model, const std::string& uuid,
                                              const std::string& image_path,
                                              const std::optional<std::string>& crop_path);

// The plan note: front matter (uuid, shot_at, researched_at, title,
// entities, links, model, counters), a blank line, then the answer from its
// first "## " heading with the ```meta block cut out. Never fails.
providers::ChatAnswer finish_research(const std::string& uuid, const std::string& image_path,
                                      const std::string& model, const std::string& answer, uint64_t tokens_in,
                                      uint64_t tokens_out, uint32_t searches);

// The local calendar date of a file's modification time; absent when it
// cannot be read or lies before 1970.
std::optional<std::string> file_date_local(const std::string& path);

}  // namespace anthropic
