/*
 * Sends requests to the Messages API and prepares what goes in and comes out of them. A body is
 * posted once by the basic call, which turns error answers into failures; the turn call repeats
 * that post while the model pauses and joins the parts into one reply. Text is read out of a
 * reply's content blocks, and images are loaded, encoded and wrapped as blocks for a request body.
 */
#include <nettle/base64.h>

#include <algorithm>
#include <optional>

#include "anthropic/anthropic.hpp"
#include "lib/utext.hpp"
#include "http/http.hpp"
#include "lib/endpoints.hpp"
#include "providers/text.hpp"

namespace anthropic {

namespace text = providers::text;

std::string official_base() { return endpoints::base("ANTHROPIC", kOfficialBase); }

// Takes a base with or without trailing slashes and with or without the version part: "host/v1/"
// loses its slash, then "/v1", and ends as "host/v1/messages", the same as plain "host".
std::string messages_address(const std::string& base) {
  std::string b = utext::trim(base);
  while (!b.empty() && b.back() == '/') b.pop_back();
  if (b.size() >= 3 && b.compare(b.size() - 3, 3, "/v1") == 0) b.resize(b.size() - 3);
  return b + "/v1/messages";
}

Result<json> messages_at(const std::string& base, const std::string& key, const json& body, uint32_t timeout_secs) {
  // The trimmed key is both sent in the header and given to scrub_key, so the text searched for in
  // errors is the text that was sent.
  const std::string k = utext::trim(key);
  auto r = http::post_json_direct_status(messages_address(base), {"x-api-key: " + k, "anthropic-version: 2023-06-01"},
                                         body, timeout_secs);
  if (!r) return Err(text::scrub_key(r.error(), k));
  // Checked before the HTTP status, so the API's own error type and message are reported instead
  // of a bare status code.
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

namespace {

bool paused(const json& reply) {
  const std::string* stop = text::str_at(reply, "/stop_reason");
  return stop && *stop == "pause_turn";
}

// Adds the counts of `reply` under /usage/{name} to `sum`.
void add_count(const json& reply, const char* name, std::optional<uint64_t>& sum) {
  const json* usage = text::at(reply, "/usage");
  if (!usage || !usage->is_object()) return;
  auto n = usage->find(name);
  if (n == usage->end()) return;
  // Negative and non-integer counts are ignored. The sum stays empty until a first usable count
  // arrives, which keeps "not reported" apart from zero.
  if (n->is_number_unsigned()) sum = sum.value_or(0) + n->get<uint64_t>();
  else if (n->is_number_integer() && n->get<int64_t>() >= 0)
    sum = sum.value_or(0) + static_cast<uint64_t>(n->get<int64_t>());
}

}  // namespace

// A reply that did not pause is returned untouched. Otherwise each pass collects the reply's
// blocks and token counts, then sends the body again with the blocks so far as the assistant's
// turn. `body` is taken by value because its messages grow here.
Result<json> messages_turn_at(const std::string& base, const std::string& key, json body, uint32_t timeout_secs) {
  auto reply = messages_at(base, key, body, timeout_secs);
  if (!reply || !paused(*reply)) return reply;
  json content = json::array();
  std::optional<uint64_t> in, out;
  for (int continued = 0;; ++continued) {
    if (const json* c = text::at(*reply, "/content"); c && c->is_array())
      for (const auto& block : *c) content.push_back(block);
    add_count(*reply, "input_tokens", in);
    add_count(*reply, "output_tokens", out);
    if (!paused(*reply)) break;
    // `continued` counts the follow-up requests already sent. With a limit of 3, the first reply
    // and three follow-ups may pause; the third follow-up still pausing is the error.
    if (continued == kMaxTurnContinuations)
      return Err("模型的回答续了 " + std::to_string(kMaxTurnContinuations) + " 次仍没说完(stop_reason=pause_turn)");
    // The paused turn goes back as it is, as the assistant's (one turn,
    // however often it paused), and the model picks it up where it stopped.
    json& turns = body["messages"];
    // On later passes the last turn is the one appended by the pass before. `content` already
    // holds its blocks, so leaving it in place would send them twice.
    if (turns.is_array() && !turns.empty() && turns.back().is_object() &&
        turns.back().value("role", "") == "assistant")
      turns.erase(turns.size() - 1);
    json turn = json::object();
    turn["role"] = "assistant";
    turn["content"] = content;
    turns.push_back(std::move(turn));
    reply = messages_at(base, key, body, timeout_secs);
    if (!reply) return reply;
  }
  // The last reply supplies the remaining fields, such as the stop reason; its content and its
  // input and output token counts are replaced by those of the whole turn.
  json merged = std::move(*reply);
  if (!merged.is_object()) merged = json::object();
  merged["content"] = std::move(content);
  // A count that no reply carried is left as it is rather than written as zero.
  if (in || out) {
    json& usage = merged["usage"];
    if (!usage.is_object()) usage = json::object();
    if (in) usage["input_tokens"] = *in;
    if (out) usage["output_tokens"] = *out;
  }
  return merged;
}

// Sends a single request: a paused reply comes back as it is, since continuing is done by
// messages_turn_at.
Result<json> messages(const json& body, uint32_t timeout_secs) {
  auto key = api_key_with_source();
  if (!key) return Err(key.error());
  return messages_at(official_base(), key->key, body, timeout_secs);
}

// Joins the text blocks with newlines and skips other block types. `first` rather than an empty
// `out` decides on the separator, so an empty first text block still gets its newline.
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
  // The raw length includes padding and no terminator: 4 input bytes need 8 characters.
  std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(reinterpret_cast<char*>(out.data()), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  return out;
}

// The media type comes from the loaded image, not from the file name, because loading may have
// re-encoded the file as JPEG.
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
