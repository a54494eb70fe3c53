/*
 * Turns the stored settings into working providers and sends each classification to the engine
 * they name. classify_dispatch_with reads the settings, maps the kind to a route, and passes along
 * the prompt text that fits the route's request format. On the OpenAI-compatible route failures
 * become error records instead of errors, so the caller gets a record either way. Some helpers,
 * such as data_url and gemini_base, also serve the research routes.
 */
#include <unistd.h>

#include "classify/records.hpp"
#include "lib/utext.hpp"
#include "config/config.hpp"
#include "lib/endpoints.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "providers/providers.hpp"
#include "providers/text.hpp"

namespace providers {

std::string gemini_base() { return endpoints::base("GEMINI", kGeminiBase); }
std::string bocha_search_address() { return endpoints::base("BOCHA", kBochaBase) + "/v1/web-search"; }
std::string tavily_search_address() { return endpoints::base("TAVILY", kTavilyBase) + "/search"; }

ProviderCfg effective(const ProviderCfg& stored) {
  if (!stored.kind.empty()) return stored;
  // Starts from a fresh config, so a model, address or key stored beside an empty kind is not
  // carried over.
  ProviderCfg p;
  p.kind = "anthropic";
  return p;
}

ProviderCfg classify_provider() { return effective(config::cfg().classify_provider); }
ProviderCfg research_provider() { return effective(config::cfg().research_provider); }

std::string provider_display_name(const std::string& kind, const std::string& base_url) {
  if (kind.empty() || kind == "anthropic") return "Anthropic";
  if (kind == "gemini") return "Gemini";
  // For the remaining kinds the address decides; lowering it first makes the matches ignore ASCII
  // case, and the first match wins.
  const std::string u = text::ascii_lower(base_url);
  if (text::contains(u, "deepseek")) return "DeepSeek";
  if (text::contains(u, "dashscope") || text::contains(u, "aliyun")) return "千问";
  if (text::contains(u, kOpenAIDomain)) return "OpenAI";
  return "自定义引擎";
}

ClassifyRoute classify_route(const std::string& kind) {
  if (kind == "anthropic_compat") return ClassifyRoute::AnthropicCompat;
  if (kind == "openai_compat") return ClassifyRoute::OpenAICompat;
  // Also covers "gemini", which has no classification route of its own.
  return ClassifyRoute::Official;
}

std::string compat_classify_model(const std::string& model) {
  std::string m = utext::trim(model);
  return m.empty() ? anthropic::kCompatDefaultModel : m;
}

std::string data_url(const std::string& media_type, const std::string& b64) {
  return "data:" + media_type + ";base64," + b64;
}

json openai_classify_body(const std::string& model, const std::string& system_text, const std::string& image_url) {
  json system = json::object();
  system["role"] = "system";
  system["content"] = system_text;
  json image = json::object();
  image["type"] = "image_url";
  // The double braces make an object: nlohmann reads a list of pairs that start with a string as
  // keys and values. A single pair of braces would give the array ["url", ...].
  image["image_url"] = json{{"url", image_url}};
  json prompt = json::object();
  prompt["type"] = "text";
  prompt["text"] = "分类这张图";
  json user = json::object();
  user["role"] = "user";
  user["content"] = json::array({image, prompt});
  json body = json::object();
  body["model"] = model;
  body["max_tokens"] = 200;
  body["messages"] = json::array({system, user});
  return body;
}

json classify_openai_compat_with(const ProviderCfg& p, const std::string& uuid, const std::string& path,
                                 const anthropic::ClassifyText& text) {
  auto img = anthropic::image_b64(path, anthropic::ImageUse::Classify);
  if (!img) return classify::error_record(uuid, img.error());
  auto reply = openai_chat(p, openai_classify_body(p.model, text.system, data_url(img->second, img->first)), 60);
  if (!reply) return classify::error_record(uuid, reply.error());
  auto parsed = text.parse(uuid, reply->text);
  if (!parsed) return classify::error_record(uuid, parsed.error());
  // *parsed is no plain local variable, so without std::move the record would be copied.
  return std::move(*parsed);
}

json classify_dispatch_with(const std::string& uuid, const std::string& path, const std::string& choice,
                            const anthropic::ClassifyText& messages_text, const anthropic::ClassifyText& openai_text) {
  // choice matters only on the official route; the compatible ones take their model from the
  // settings.
  const ProviderCfg p = classify_provider();
  switch (classify_route(p.kind)) {
    case ClassifyRoute::AnthropicCompat:
      return anthropic::classify_at_with(p.base_url, p.api_key, compat_classify_model(p.model), uuid, path,
                                         messages_text);
    case ClassifyRoute::OpenAICompat:
      return classify_openai_compat_with(p, uuid, path, openai_text);
    case ClassifyRoute::Official:
      break;
  }
  return anthropic::classify_official_with(uuid, path, choice, messages_text);
}

std::optional<std::string> standin_tools_dir() {
  std::string exe(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0) return std::nullopt;
  // readlink writes no ending null and returns the length, so the buffer is cut to n; otherwise
  // the padding would stay in the path.
  exe.resize(static_cast<size_t>(n));
  // The program /opt/app/tool gives /opt/app/standins.
  const std::string dir = exe.substr(0, exe.find_last_of('/')) + "/standins";
  if (!fsx::is_dir(dir)) return std::nullopt;
  return dir;
}

bool use_standin_tools() {
  auto dir = standin_tools_dir();
  if (!dir) return false;
  // Reached only when the directory exists; otherwise the setting in proc is left as it was.
  proc::set_tools_dir(*dir);
  return true;
}

json classify_openai_compat(const ProviderCfg& p, const std::string& uuid, const std::string& path) {
  return classify_openai_compat_with(p, uuid, path, anthropic::compat_classify_text());
}

json classify_dispatch(const std::string& uuid, const std::string& path, const std::string& choice) {
  return classify_dispatch_with(uuid, path, choice, anthropic::messages_classify_text(),
                                anthropic::compat_classify_text());
}

}  // namespace providers
