/*
 * Classifies one screenshot through the Messages API. The image file becomes a block, the block
 * and system prompt a request body, and the reply's text goes to the parser carried in
 * ClassifyText. The official route picks model and key first and then joins the route for any
 * other address. A step that fails ends the run with an error record for the same uuid, so callers
 * get JSON either way.
 */
#include "anthropic/anthropic.hpp"
#include "prompt/prompt.hpp"
#include "classify/parse.hpp"
#include "classify/records.hpp"

namespace anthropic {

std::string classify_model_for_choice(const std::string& choice) { return choice == "sonnet" ? kSonnet : kHaiku; }

json classify_request_body(const std::string& model, const std::string& system, const json& image_block,
                           const std::string& base) {
  json text_block = json::object();
  text_block["type"] = "text";
  text_block["text"] = "分类这张图";
  json turn = json::object();
  turn["role"] = "user";
  turn["content"] = json::array({image_block, text_block});
  json body = json::object();
  body["model"] = model;
  body["max_tokens"] = 200;
  body["system"] = system;
  // json::array keeps this a list of one turn; bare braces around a single JSON value can be taken
  // as a copy of that value.
  body["messages"] = json::array({turn});
  // Compatible services think by default and would spend the small budget on it.
  if (base != official_base()) body["thinking"] = json{{"type", "disabled"}};
  return body;
}

// The base serves both as the address and for the thinking switch, which compares exact text: the
// official address with an added slash counts as another service.
json classify_at_with(const std::string& base, const std::string& key, const std::string& model,
                      const std::string& uuid, const std::string& path, const ClassifyText& text) {
  auto block = image_block(path, ImageUse::Classify);
  if (!block) return classify::error_record(uuid, block.error());
  auto reply = messages_at(base, key, classify_request_body(model, text.system, *block, base), 60);
  if (!reply) return classify::error_record(uuid, reply.error());
  auto parsed = text.parse(uuid, content_text(*reply));
  if (!parsed) return classify::error_record(uuid, parsed.error());
  // The move hands the record out of the Result; returning *parsed alone would copy it.
  return std::move(*parsed);
}

json classify_official_with(const std::string& uuid, const std::string& path, const std::string& choice,
                            const ClassifyText& text) {
  const std::string model = classify_model_for_choice(choice);
  // Looked up before the image is read, so a missing key costs neither file work nor a request.
  auto key = api_key_with_source();
  if (!key) return classify::error_record(uuid, key.error());
  return classify_at_with(official_base(), key->key, model, uuid, path, text);
}

static Result<json> parse_answer(const std::string& uuid, const std::string& answer) {
  return parse_classify_output(uuid, answer);
}

ClassifyText messages_classify_text() { return ClassifyText{prompt::classify_system(), parse_answer}; }
ClassifyText compat_classify_text() {
  // Both texts share one parser, so the addendum must not ask for a different answer shape.
  return ClassifyText{prompt::classify_system() + prompt::classify_addendum_compat(), parse_answer};
}

json classify_one(const std::string& uuid, const std::string& path, const std::string& choice) {
  return classify_official_with(uuid, path, choice, messages_classify_text());
}

json classify_one_at(const std::string& base, const std::string& key, const std::string& model,
                     const std::string& uuid, const std::string& path) {
  return classify_at_with(base, key, model, uuid, path, messages_classify_text());
}

}  // namespace anthropic
