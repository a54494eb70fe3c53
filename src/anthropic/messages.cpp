#include <nettle/base64.h>

#include <algorithm>

#include "anthropic/anthropic.hpp"
#include "lib/utext.hpp"
#include "http/http.hpp"
#include "lib/endpoints.hpp"
#include "providers/text.hpp"

namespace anthropic {

namespace text = providers::text;

std::string official_base() { return endpoints::base("ANTHROPIC", kOfficialBase); }

std::string messages_address(const std::string& base) {
  std::string b = utext::trim(base);
  while (!b.empty() && b.back() == '/') b.pop_back();
  if (b.size() >= 3 && b.compare(b.size() - 3, 3, "/v1") == 0) b.resize(b.size() - 3);
  return b + "/v1/messages";
}

Result<json> messages_at(const std::string& base, const std::string& key, const json& body, uint32_t timeout_secs) {
  const std::string k = utext::trim(key);
  auto r = http::post_json_direct_status(messages_address(base), {"x-api-key: " + k, "anthropic-version: 2023-06-01"},
                                         body, timeout_secs);
  if (!r) return Err(text::scrub_key(r.error(), k));
  if (const auto* t = text::str_at(r->body, "/type"); t && *t == "error") {
    const std::string* type = text::str_at(r->body, "/error/type");
    const std::string* msg = text::str_at(r->body, "/error/message");
    return Err(text::scrub_key("API " + (type ? *type : std::string("api_error")) + ": " +
                                   (msg ? *msg : std::string("unknown")),
                               k));
  }
  // A gateway or proxy may refuse in its own words; such an answer holds no
  // reply, and reading it as one would make an empty result look real.
  if (r->status >= 400)
    return Err(text::scrub_key("HTTP " + std::to_string(r->status) + ": " + text::first_chars(jsonx::compact(r->body), 200), k));
  return std::move(r->body);
}

Result<json> messages(const json& body, uint32_t timeout_secs) {
  auto key = api_key_with_source();
  if (!key) return Err(key.error());
  return messages_at(official_base(), key->key, body, timeout_secs);
}

std::string content_text(const json& reply) {
  const json* content = text::at(reply, "/content");
  if (!content || !content->is_array()) return "";
  std::string out;
  bool first = true;
  for (const auto& block : *content) {
    const std::string* type = text::str_at(block, "/type");
    const std::string* t = text::str_at(block, "/text");
    if (!type || *type != "text" || !t) continue;
    if (!first) out += "\n";
    out += *t;
    first = false;
  }
  return out;
}

std::string base64(std::string_view bytes) {
  std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(reinterpret_cast<char*>(out.data()), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  return out;
}

Result<std::pair<std::string, std::string>> image_b64(const std::string& path, ImageUse use) {
  auto img = load_image_for_api(path, use);
  if (!img) return Err(img.error());
  return std::pair<std::string, std::string>{base64(img->bytes), img->media_type};
}

Result<json> image_block(const std::string& path, ImageUse use) {
  auto b = image_b64(path, use);
  if (!b) return Err(b.error());
  json source = json::object();
  source["type"] = "base64";
  source["media_type"] = b->second;
  source["data"] = std::move(b->first);
  json block = json::object();
  block["type"] = "image";
  block["source"] = std::move(source);
  return block;
}

}  // namespace anthropic
