/*
 * Turns the free text of a model's reply into a classification record: json_text_of cuts the JSON
 * out of its wrapping, then parse_classify_output rebuilds the record from it key by key. Only
 * text that does not parse is an error. A value of the wrong type falls back to null, an empty
 * list or a default, so one bad field does not cost the rest of the answer.
 */
#include "classify/parse.hpp"

#include <unordered_set>

#include "lib/record.hpp"
#include "taxonomy/taxonomy.hpp"
#include "lib/utext.hpp"

namespace classify {

static constexpr size_t kMaxEntities = 7;

// Without a usable pair the text comes back whole, which leaves it to the JSON reader to report
// the error.
static std::string brace_span(const std::string& s) {
  size_t open = s.find('{');
  size_t close = s.rfind('}');
  if (open != std::string::npos && close != std::string::npos && open < close)
    return s.substr(open, close - open + 1);
  return s;
}

std::string json_text_of(std::string_view reply) {
  const std::string text = utext::trim(reply);
  if (text.size() > 2 && text.starts_with("```")) {
    std::string_view rest = text;
    while (rest.starts_with("```json")) rest.remove_prefix(7);
    while (rest.starts_with("```")) rest.remove_prefix(3);
    // The last fence is the closing one, so backticks inside a caption do not cut the JSON short.
    // A reply that stops before its closing fence is kept to its end.
    size_t fence = rest.rfind("```");
    if (fence != std::string_view::npos) rest = rest.substr(0, fence);
    std::string inner = utext::trim(rest);
    if (!inner.empty() && inner[0] == '{') return inner;
    return brace_span(inner);
  }
  if (!text.empty() && text[0] == '{') return text;
  return brace_span(text);
}

static json text_or_null(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return *it;
  return nullptr;
}

static json entities_of(const json& v) {
  json out = json::array();
  if (!v.is_array()) return out;
  std::unordered_set<std::string> seen;
  for (const auto& e : v) {
    if (!e.is_string()) continue;
    std::string name = utext::trim(e.get_ref<const std::string&>());
    if (name.empty()) continue;
    // Compared in lower case but stored as first written: "Paris" followed by " paris" keeps only
    // "Paris".
    if (!seen.insert(utext::lower(name)).second) continue;
    out.push_back(std::move(name));
    // Counts kept names, so blanks and duplicates use up no place.
    if (out.size() == kMaxEntities) break;
  }
  return out;
}

static json category_of(const json& v) {
  if (!v.is_string()) return nullptr;
  const auto& said = v.get_ref<const std::string&>();
  auto cluster = taxonomy::runtime_by_id(said);
  if (!cluster || !cluster->enabled) return nullptr;
  return taxonomy::canonical_id(said);
}

}  // namespace classify

namespace anthropic {

Result<json> parse_classify_output(const std::string& uuid, std::string_view reply) {
  auto parsed = rec::from_text<json>(classify::json_text_of(reply));
  if (!parsed) return Err("JSONDecodeError: " + parsed.error());
  // Valid JSON that is no object, such as a list, is read as an empty object: the record then has
  // a null category, which ClassifyItemOut::failed() counts as a failure.
  static const json none = json::object();
  const json& v = parsed->is_object() ? *parsed : none;
  auto get = [&](const char* key) -> const json& {
    // Static because the lambda returns a reference, which must outlive the call.
    static const json missing;
    auto it = v.find(key);
    return it == v.end() ? missing : *it;
  };

  json out = json::object();
  out["uuid"] = uuid;
  out["category"] = classify::category_of(get("category"));
  const json& caption = get("caption");
  out["caption"] = caption.is_string() ? caption : json("");
  out["entities"] = classify::entities_of(get("entities"));
  const json& confidence = get("confidence");
  out["confidence"] = confidence.is_string() ? confidence : json("high");
  // Only a text means anything here; a number or list would make the
  // record unreadable downstream and the screenshot would never be stored.
  const json& priority = get("priority");
  out["priority"] = priority.is_string() ? priority : json(nullptr);
  out["is_sensitive"] = get("is_sensitive") == json(true);
  const json& music = get("music");
  out["music_title"] = music.is_object() ? classify::text_or_null(music, "title") : json(nullptr);
  out["music_artist"] = music.is_object() ? classify::text_or_null(music, "artist") : json(nullptr);
  return out;
}

}  // namespace anthropic
