#pragma once
// The research routes of the provider clients: Gemini with its own search
// grounding, the orchestrated route for OpenAI-compatible services (our own
// web search, then the plan), and the one entry point that checks the keys
// and picks the route by the research engine. Every route ends in the plan
// note of anthropic::finish_research.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "providers/providers.hpp"

namespace providers {

extern const char* const kRegionDescribeInstruction;

// A token count at a JSON pointer of a reply: a non-negative integer, else 0.
uint64_t token_count(const json& reply, std::string_view pointer);

// Request pieces the research and chat routes share: a body of model,
// max_tokens and messages; one message; one image as a Gemini part.
json chat_body(const std::string& model, uint32_t max_tokens, json messages);
json message(const char* role, json content);
Result<json> gemini_inline_image(const std::string& path);

// The hits that have an url, the first of each url, at most `max`; and
// their text form, one hit after another.
std::vector<SearchHit> distinct_hits(std::vector<SearchHit> hits, size_t max);
std::string hits_text(const std::vector<SearchHit>& hits);

// The Messages body asking a vision model to describe the marked region:
// model, max_tokens 300, one user turn [screenshot, crop, instruction].
// Sends nothing; fails with the image loader's text.
Result<json> describe_region(const std::string& image_path, const std::string& crop_path, const std::string& model);

// The answer of a generateContent reply: the text parts joined by
// `joiner` and trimmed, the token counts and the number of web searches
// (no model). A reply holding "error" fails with "Gemini API error: {}".
Result<ChatAnswer> read_gemini_reply(const json& reply, std::string_view joiner);

// One generateContent request with the screenshot (and crop) inline.
Result<ChatAnswer> research_gemini(const ProviderCfg& p, const std::string& uuid, const std::string& image_path,
                                   const std::optional<std::string>& crop_path);

// Caption from the classification cache, optional region description by the
// classification engine, query step, Bocha/Tavily searches, plan step.
Result<ChatAnswer> research_orchestrated(const ProviderCfg& p, const std::string& uuid, const std::string& image_path,
                                         const std::optional<std::string>& crop_path);

// The queries of a query step's answer: up to `max` strings of the
// "queries" array in the first "{" .. last "}" slice; empty when unusable.
std::vector<std::string> parse_queries(const std::string& content, size_t max = 3);

// The single entry point of research runs: key signals first, then the
// route of the research engine. Errors of the routes pass up unchanged.
Result<ChatAnswer> research_dispatch(const std::string& uuid, const std::string& image_path,
                                     const std::string& model_hint, const std::optional<std::string>& crop_path);

// The system text of every follow-up chat route.
const std::string& chat_system_prompt();

// A follow-up question on a plan, answered by the research engine with its
// web search (the Messages tool, Gemini's grounding, or for compatible
// chat services our own Bocha/Tavily search between a query step and the
// answer step). The crop, when given, is the marked region of the image.
// The answer may be empty; the caller decides what that means.
Result<ChatAnswer> chat_dispatch(const std::string& image_path, const std::optional<std::string>& crop_path,
                                 const std::string& plan_body, const std::string& question,
                                 const std::string& model_hint);

}  // namespace providers
