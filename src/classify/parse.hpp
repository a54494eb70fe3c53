#pragma once
// Reading a vision model's answer for one screenshot into a classification
// record. Both model routes (Messages API and OpenAI-compatible chat) use it
// on the text of the model's reply.
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace anthropic {

// The classification record for `uuid`, keys in the order uuid, category,
// caption, entities, confidence, priority, is_sensitive, music_title,
// music_artist (no error key; readable as classify::ClassifyItemOut). The
// category is kept only when it names a known, enabled cluster (legacy ids
// mapped to their current ones). Error: "JSONDecodeError: {reader's message}"
// when the reply holds no parseable JSON.
Result<json> parse_classify_output(const std::string& uuid, std::string_view reply);

}  // namespace anthropic

namespace classify {

// The JSON text inside a model's reply: a fenced block, the whole reply
// when it starts with "{", else the span from the first "{" to the last "}".
std::string json_text_of(std::string_view reply);

}  // namespace classify
