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

// The Messages body asking a vision model to describe the marked region:
// model, max_tokens 300, one user turn [screenshot, crop, instruction].
// Sends nothing; fails with the image loader's text.
Result<json> describe_region(const std::string& image_path, const std::string& crop_path, const std::string& model);

// One generateContent request with the screenshot (and crop) inline.
Result<ChatAnswer> research_gemini(const ProviderCfg& p, const std::string& uuid, const std::string& image_path,
                                   const std::optional<std::string>& crop_path);

// Caption from the classification cache, optional region description by the
// classification engine, query step, Bocha/Tavily searches, plan step.
Result<ChatAnswer> research_orchestrated(const ProviderCfg& p, const std::string& uuid, const std::string& image_path,
                                         const std::optional<std::string>& crop_path);

// The queries of the query step's answer: up to three strings of the
// "queries" array in the first "{" .. last "}" slice; empty when unusable.
std::vector<std::string> parse_queries(const std::string& content);

// The single entry point of research runs: key signals first, then the
// route of the research engine. Errors of the routes pass up unchanged.
Result<ChatAnswer> research_dispatch(const std::string& uuid, const std::string& image_path,
                                     const std::string& model_hint, const std::optional<std::string>& crop_path);

}  // namespace providers
