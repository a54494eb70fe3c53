/*
 * Finds the web search key, queries Bocha or Tavily with it and brings both reply formats to one
 * SearchHit list. bocha_search and tavily_search supply body, address and reader, while search()
 * does the rest and post_bearer scrubs the key from request errors. route_search_source picks the
 * service from the configured keys and the topic, and validate_search_key tests a key given by the
 * caller with a tiny query. Keys are looked up again on each use rather than kept here.
 */
#include <cstdlib>

#include "config/config.hpp"
#include "lib/utext.hpp"
#include "http/http.hpp"
#include "lib/fsx.hpp"
#include "providers/providers.hpp"
#include "providers/text.hpp"

namespace providers {

namespace {

constexpr uint32_t kSearchTimeout = 45;
constexpr uint32_t kValidateTimeout = 30;
constexpr size_t kSnippetChars = 500;

std::string str_or_empty(const json& obj, const char* key) {
  if (!obj.is_object()) return "";
  // A missing key, a null or a number all give an empty string, so one odd field does not spoil a
  // hit.
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string bocha_key() { return search_key(config::cfg().bocha_api_key, "BOCHA_API_KEY"); }
std::string tavily_key() { return search_key(config::cfg().tavily_api_key, "TAVILY_API_KEY"); }

Result<json> post_bearer(const std::string& url, const std::string& key, const json& body, uint32_t timeout) {
  auto r = http::post_json_direct(url, {"Authorization: Bearer " + key}, body, timeout);
  if (!r) return Err(text::scrub_key(r.error(), key));
  return r;
}

bool all_ascii(const std::string& s) {
  // unsigned char matters: where plain char is signed, bytes from 0x80 up would be negative and
  // pass the test.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The service's message at `key` (its text, or "key 无效" when it is no text).
std::optional<std::string> message_at(const json& reply, const char* pointer) {
  // nullopt means that nothing is there, which lets validate_search_key look in a second place.
  const json* v = text::at(reply, pointer);
  if (!v) return std::nullopt;
  return v->is_string() ? v->get<std::string>() : std::string("key 无效");
}

}  // namespace

std::string search_key(const std::string& setting, const char* env_name) {
  // A setting that is not blank wins; the environment is only the fallback, and a value there that
  // is not UTF-8 counts as no key.
  if (std::string s = utext::trim(setting); !s.empty()) return s;
  const char* e = std::getenv(env_name);
  if (!e || !fsx::valid_utf8(e)) return "";
  return utext::trim(e);
}

namespace {

// One search request: the key is checked before anything is sent.
Result<std::vector<SearchHit>> search(const std::string& key, const char* missing_key_text, const std::string& url,
                                      const json& body, std::vector<SearchHit> (*read)(const json& reply)) {
  if (key.empty()) return Err(missing_key_text);
  auto r = post_bearer(url, key, body, kSearchTimeout);
  if (!r) return Err(r.error());
  return read(*r);
}

// A reply without the result array is an empty list.
std::vector<SearchHit> hits_at(const json& reply, const char* list_pointer, SearchHit (*to_hit)(const json& element)) {
  std::vector<SearchHit> hits;
  const json* list = text::at(reply, list_pointer);
  if (!list || !list->is_array()) return hits;
  // Each element gives a hit, even one without an url; distinct_hits drops those later.
  for (const auto& e : *list) hits.push_back(to_hit(e));
  return hits;
}

SearchHit bocha_hit(const json& e) {
  // "summary" wins whenever the key is there, even when it holds no text.
  const bool has_summary = e.is_object() && e.contains("summary");
  return {str_or_empty(e, "name"), str_or_empty(e, "url"),
          text::first_chars(str_or_empty(e, has_summary ? "summary" : "snippet"), kSnippetChars)};
}

SearchHit tavily_hit(const json& e) {
  return {str_or_empty(e, "title"), str_or_empty(e, "url"),
          text::first_chars(str_or_empty(e, "content"), kSnippetChars)};
}

}  // namespace

std::vector<SearchHit> bocha_hits(const json& reply) { return hits_at(reply, "/data/webPages/value", bocha_hit); }
std::vector<SearchHit> tavily_hits(const json& reply) { return hits_at(reply, "/results", tavily_hit); }

Result<std::vector<SearchHit>> bocha_search(const std::string& query, uint32_t count) {
  json body = json::object();
  body["query"] = query;
  // Asks for the "summary" field that bocha_hit prefers to "snippet".
  body["summary"] = true;
  body["count"] = count;
  return search(bocha_key(), "博查 key 未配置", bocha_search_address(), body, bocha_hits);
}

Result<std::vector<SearchHit>> tavily_search(const std::string& query, uint32_t count) {
  json body = json::object();
  body["query"] = query;
  body["max_results"] = count;
  return search(tavily_key(), "Tavily key 未配置", tavily_search_address(), body, tavily_hits);
}

std::string route_search_source(const std::string& context, const std::vector<std::string>& terms) {
  const bool bocha = !bocha_key().empty();
  const bool tavily = !tavily_key().empty();
  // Exactly one configured key settles it, whatever the topic; with both or neither the text
  // decides.
  if (bocha != tavily) return bocha ? "bocha" : "tavily";
  // Chinese platforms and topics are best served by the Chinese index.
  for (const char* w : {"抖音", "小红书", "微博", "B站", "b站", "知乎", "教程", "公众号", "舆情", "热搜"})
    if (text::contains(context, w)) return "bocha";
  size_t ascii = 0;
  for (const auto& t : terms)
    if (all_ascii(t)) ++ascii;
  // Half of the terms being ASCII is enough: 1 of 2 gives 2 >= 2 and Tavily, 1 of 3 gives 2 < 3
  // and Bocha. Without terms the choice is Bocha.
  if (!terms.empty() && 2 * ascii >= terms.size()) return "tavily";
  return "bocha";
}

Result<std::string> validate_search_key(const std::string& kind, const std::string& api_key) {
  const std::string key = utext::trim(api_key);
  // Any other kind is tested as a Bocha key.
  if (kind == "tavily") {
    json body = json::object();
    body["query"] = "ping";
    body["max_results"] = 1;
    auto r = post_bearer(tavily_search_address(), key, body, kValidateTimeout);
    if (!r) return Err(r.error());
    // The shape of the reply decides: an empty result list still proves the key, while a reply
    // without one is searched for the service's own message.
    if (r->is_object() && r->contains("results")) return std::string("Tavily key 可用");
    auto m = message_at(*r, "/detail/error");
    if (!m) m = message_at(*r, "/error");
    return Err(text::scrub_key(m.value_or("key 无效"), key));
  }
  json body = json::object();
  body["query"] = "ping";
  body["count"] = 1;
  auto r = post_bearer(bocha_search_address(), key, body, kValidateTimeout);
  if (!r) return Err(r.error());
  if (text::at(*r, "/data/webPages")) return std::string("博查 key 可用");
  auto m = message_at(*r, "/msg");
  if (!m) m = message_at(*r, "/message");
  return Err(text::scrub_key(m.value_or("key 无效"), key));
}

std::vector<std::string> format_hits(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  out.reserve(hits.size());
  // The two spaces keep the snippet inside the same Markdown list item: title T, url u and snippet
  // s give "- [T](u)" and, on the next line, "  s".
  for (const auto& h : hits) out.push_back("- [" + h.title + "](" + h.url + ")\n  " + h.snippet);
  return out;
}

}  // namespace providers
