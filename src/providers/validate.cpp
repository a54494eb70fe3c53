/*
 * Checks that a provider key works by sending one tiny "hi" request and turning the reply into a
 * success line or an error. validate_provider picks the route by kind: Gemini and the official
 * Anthropic endpoint have their own functions, while the other kinds go through the shared
 * clients. The two direct routes trim the key once, use that form in the header and scrub it from
 * the error text they return. Nothing is stored.
 */
#include "http/http.hpp"
#include "lib/utext.hpp"
#include "lib/url.hpp"
#include "providers/providers.hpp"
#include "providers/text.hpp"

namespace providers {

namespace {

constexpr uint32_t kValidateTimeout = 30;

json hi_turn() {
  json turn = json::object();
  turn["role"] = "user";
  turn["content"] = "hi";
  return turn;
}

// model, max_tokens, messages [{"role":"user","content":"hi"}]
json hi_body(const std::string& model, int max_tokens) {
  json body = json::object();
  body["model"] = model;
  body["max_tokens"] = max_tokens;
  body["messages"] = json::array({hi_turn()});
  return body;
}

Result<std::string> validate_gemini(const std::string& api_key, const std::string& model_arg) {
  // The default is settled first, so the URL and the success message name the same model.
  const std::string model = model_arg.empty() ? kGeminiDefaultModel : model_arg;
  const std::string key = utext::trim(api_key);
  json part = json::object();
  part["text"] = "hi";
  json content = json::object();
  content["role"] = "user";
  content["parts"] = json::array({part});
  json body = json::object();
  body["contents"] = json::array({content});
  body["generationConfig"] = json{{"maxOutputTokens", 16}};
  // The model is typed by the user: encoded so it stays one path segment.
  const std::string url = gemini_base() + "/v1beta/models/" + url_encode(model) + ":generateContent";
  auto r = http::post_json_direct(url, {"x-goog-api-key: " + key}, body, kValidateTimeout);
  if (!r) return Err(text::scrub_key(r.error(), key));
  // A call that succeeded can still carry an error object in its JSON, so the body is checked too.
  if (r->is_object() && r->contains("error")) {
    const std::string* m = text::str_at(*r, "/error/message");
    return Err(text::scrub_key(m ? *m : "key 无效", key));
  }
  return "Gemini key 可用(" + model + ")";
}

Result<std::string> validate_official_anthropic(const std::string& api_key) {
  const std::string key = utext::trim(api_key);
  auto r = http::post_json_direct(anthropic::official_base() + "/v1/messages",
                                  {"x-api-key: " + key, "anthropic-version: 2023-06-01"},
                                  hi_body(anthropic::kHaiku, 1), kValidateTimeout);
  if (!r) return Err(text::scrub_key(r.error(), key));
  // An error reply is recognised by its top-level "type" of "error"; the fixed text stands in when
  // it has no message string.
  if (const auto* t = text::str_at(*r, "/type"); t && *t == "error") {
    const std::string* m = text::str_at(*r, "/error/message");
    return Err(text::scrub_key(m ? *m : "key 无效", key));
  }
  return std::string("Anthropic key 可用");
}

}  // namespace

Result<std::string> validate_provider(const std::string& kind, const std::string& base_url,
                                      const std::string& api_key, const std::string& model) {
  if (kind == "gemini") return validate_gemini(api_key, model);
  if (kind == "anthropic") return validate_official_anthropic(api_key);
  if (kind == "anthropic_compat") {
    // A reply limit of 1 token is enough, since the answer's text is not looked at.
    auto r = anthropic::messages_at(base_url, api_key, hi_body(compat_classify_model(model), 1), kValidateTimeout);
    if (!r) return Err(r.error());
    return provider_display_name(kind, base_url) + " key 可用";
  }
  // Every kind not matched above lands here, unknown ones included, and is tried as an
  // OpenAI-style chat with the given settings.
  ProviderCfg p;
  p.kind = kind;
  p.base_url = base_url;
  p.api_key = api_key;
  p.model = model;
  auto r = openai_chat(p, hi_body(model, 16), kValidateTimeout);
  if (!r) return Err(r.error());
  return model + " 可用";
}

}  // namespace providers
