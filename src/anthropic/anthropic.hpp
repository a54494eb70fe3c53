#pragma once
// The one road to the Anthropic Messages API and to every service offering
// the same API at another address, plus the helpers every caller of a
// vision or text model shares: image blocks, reply text, JSON extraction
// from free text, the user's Anthropic key, and small coercions for notes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace anthropic {

inline constexpr const char* kOfficialBase = "https://api.anthropic.com";
inline constexpr const char* kHaiku = "claude-haiku-4-5-20251001";
inline constexpr const char* kSonnet = "claude-sonnet-4-6";
inline constexpr const char* kCompatDefaultModel = "deepseek-flash";
inline constexpr const char* kNoKeyError = "ANTHROPIC_API_KEY 未配置(.env 或设置里填 API key)";

// The official base address (scheme and host, no trailing slash), as
// overridden by VESKOS_ENDPOINT_ANTHROPIC.
std::string official_base();

// "{base}/v1/messages" after trimming the base, dropping trailing "/" and
// one trailing "/v1".
std::string messages_address(const std::string& base);

// Posts `body` to the Messages path under `base`. Error replies become
// "API {type}: {message}"; transport texts come from the HTTP helper.
Result<json> messages_at(const std::string& base, const std::string& key, const json& body, uint32_t timeout_secs);
// The same against the official address with the looked-up key.
Result<json> messages(const json& body, uint32_t timeout_secs);

// A turn with the service's own tools (web search) at a Messages address:
// posts `body` as messages_at does and, while the service pauses the turn
// (stop_reason "pause_turn", which it does in long turns), sends the
// content so far back as the assistant's turn so the model goes on, at most
// kMaxTurnContinuations times. Answers the last reply holding the content
// of every reply in order and the token counts summed. A turn still paused
// after that is an error ("模型的回答续了 {n} 次仍没说完(stop_reason=pause_turn)"):
// its preamble is no answer.
inline constexpr int kMaxTurnContinuations = 4;
Result<json> messages_turn_at(const std::string& base, const std::string& key, json body, uint32_t timeout_secs);

// Texts of the reply's "text" blocks joined with "\n"; never fails.
std::string content_text(const json& reply);

// ---- images -------------------------------------------------------------
struct Image {
  std::string bytes;
  std::string media_type;
};
inline constexpr size_t kImageLimit = 4'000'000;
// Media type from content alone (jpeg, png, gif, webp, heic), or absent.
std::optional<std::string> sniff_media_type(std::string_view bytes);

// What a file is taken for: it names the refusal of one that is no image.
enum class ImageUse { Research, Classify, Extract, File };
// "不是图片文件,没有拿去研究:{path}" (分类, 识别), "不是图片文件,没有落库:{path}".
std::string not_an_image(const std::string& path, ImageUse use);
// The one image check before a file goes to a model or into the vault: its
// first bytes are an image as the app opens images (sniff_media_type). A
// file that cannot be read passes; whoever reads it reports why.
Status check_image(const std::string& path, ImageUse use);

// Reads an image for a model request, refusing a file that is no image (as
// check_image does); large files (and every HEIC/HEIF file) re-encoded as
// JPEG with `sips`. Errors "read image: {}" / the refusal / "sips: {}".
Result<Image> load_image_for_api(const std::string& path, ImageUse use);

// {"type":"image","source":{"type":"base64","media_type":..,"data":..}}
Result<json> image_block(const std::string& path, ImageUse use);
// (base64 text, media type)
Result<std::pair<std::string, std::string>> image_b64(const std::string& path, ImageUse use);
std::string base64(std::string_view bytes);

// ---- key ----------------------------------------------------------------
struct KeyAndSource {
  std::string key;
  std::string source;  // "env", "settings" or "dotenv"
};
// ANTHROPIC_API_KEY, then the setting, then "{digest_root}/.env".
Result<KeyAndSource> api_key_with_source();

struct KeyStatus {
  bool found = false;
  std::string source;
  std::string tail;
  json to_json() const;
};
KeyStatus anthropic_key_status();

// ---- model output helpers -------------------------------------------------
// The JSON value inside a model's free text; error
// "模型未返回 JSON: {parser message} / 原文: {first 200 characters}".
Result<json> extract_json_object(const std::string& text);
// Number -> its JSON text; text -> trimmed (absent when empty); else absent.
std::optional<std::string> nz(const std::optional<json>& v);
// A decimal float as a model writes it (sign, fraction, exponent, the words
// for infinity and not-a-number); absent for anything else.
std::optional<double> parse_decimal(const std::string& s);
// Loose unsigned 32-bit reading of numbers and numeric texts.
std::optional<uint32_t> loose_u32(const std::optional<json>& v);
// Double-quoted YAML scalar.
std::string yaml_str(const std::string& s);
// "\n  - item" per item.
std::string yaml_list(const std::vector<std::string>& items);

// ---- classification of one screenshot over the Messages API --------------
// What the classification route needs from the prompt module: the system
// text and the reader of the model's answer (identifier, answer text).
struct ClassifyText {
  std::string system;
  std::function<Result<json>(const std::string& uuid, const std::string& answer)> parse;
};

// "sonnet" exactly selects Sonnet; anything else Haiku.
std::string classify_model_for_choice(const std::string& choice);
// The request body: model, max_tokens 200, system, messages (image block then
// "分类这张图"), and thinking disabled unless `base` is exactly the official one.
json classify_request_body(const std::string& model, const std::string& system, const json& image_block,
                           const std::string& base);
// The whole Messages route for one screenshot; never fails (errors are
// inside the returned record).
json classify_at_with(const std::string& base, const std::string& key, const std::string& model,
                      const std::string& uuid, const std::string& path, const ClassifyText& text);
// The official route: model by choice, key by lookup (no request without one).
json classify_official_with(const std::string& uuid, const std::string& path, const std::string& choice,
                            const ClassifyText& text);

// The classification texts of the current taxonomy and settings: the
// system prompt with the answer parser, for the Messages API and for
// OpenAI-compatible services (prompt followed by its addendum).
ClassifyText messages_classify_text();
ClassifyText compat_classify_text();
// One screenshot on the official service / at a Messages address.
json classify_one(const std::string& uuid, const std::string& path, const std::string& choice);
json classify_one_at(const std::string& base, const std::string& key, const std::string& model,
                     const std::string& uuid, const std::string& path);

}  // namespace anthropic
