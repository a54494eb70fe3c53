/*
 * Looks up the Anthropic API key in the process environment, then in the app settings, then in a
 * .env file under the digest root. The first source with a non-blank value wins, and its name
 * travels with the key. The status call runs the same lookup, so it reports the key that a request
 * would use, but passes on just the source and the last characters.
 */
#include <cstdlib>

#include "anthropic/anthropic.hpp"
#include "lib/utext.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "providers/text.hpp"

namespace anthropic {

namespace text = providers::text;

namespace {

// The value of an "ANTHROPIC_API_KEY=" line of the older pipeline's .env
// file, or absent. Only exact "ANTHROPIC_API_KEY=" lines count.
std::optional<std::string> dotenv_key(const std::string& path) {
  auto content = fsx::read_file(path);
  if (!content || !fsx::valid_utf8(*content)) return std::nullopt;
  static const std::string kPrefix = "ANTHROPIC_API_KEY=";
  size_t pos = 0;
  // A last line without a newline still counts: nl then becomes the content size, pos ends one
  // past it and the loop stops.
  while (pos <= content->size()) {
    size_t nl = content->find('\n', pos);
    if (nl == std::string::npos) nl = content->size();
    std::string line = content->substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(kPrefix, 0) != 0) continue;
    std::string v = utext::trim(line.substr(kPrefix.size()));
    // Double quotes are stripped before single ones, so "'abc'" becomes 'abc' and then abc. A
    // value of nothing but quotes becomes empty, and the search goes on with the next line.
    for (char q : {'"', '\''}) {
      size_t b = v.find_first_not_of(q);
      if (b == std::string::npos) {
        v.clear();
        break;
      }
      v = v.substr(b, v.find_last_not_of(q) - b + 1);
    }
    if (!v.empty()) return v;
  }
  return std::nullopt;
}

}  // namespace

Result<KeyAndSource> api_key_with_source() {
  if (const char* e = std::getenv("ANTHROPIC_API_KEY"); e && fsx::valid_utf8(e)) {
    std::string k = utext::trim(e);
    if (!k.empty()) return KeyAndSource{k, "env"};
  }
  const config::AppConfig c = config::cfg();
  if (std::string k = utext::trim(c.anthropic_api_key); !k.empty()) return KeyAndSource{k, "settings"};
  if (auto k = dotenv_key(c.digest_root + "/.env")) return KeyAndSource{*k, "dotenv"};
  return Err(kNoKeyError);
}

json KeyStatus::to_json() const {
  json j = json::object();
  j["found"] = found;
  j["source"] = source;
  j["tail"] = tail;
  return j;
}

KeyStatus anthropic_key_status() {
  auto k = api_key_with_source();
  if (!k) return {};
  return KeyStatus{true, k->source, text::last_chars(k->key, 4)};
}

}  // namespace anthropic
