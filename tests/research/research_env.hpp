#pragma once
// What the research tests share: a home with a vault, fake model and
// search services at their endpoint overrides, keys cleared from the
// environment, and replies in each service's wire format.
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/proc.hpp"
#include "providers/test_env.hpp"
#include "support/fake_server.hpp"
#include "support/temp_home.hpp"
#include "support/wire.hpp"

namespace research_env {

using test_env::ScopedEnv;

struct Env {
  testing_support::TempHome home;
  fake::FakeServer anth, chat, gemini, bocha, tavily;
  ScopedEnv e1{"VESKOS_ENDPOINT_ANTHROPIC", anth.url()};
  ScopedEnv e2{"VESKOS_ENDPOINT_GEMINI", gemini.url()};
  ScopedEnv e3{"VESKOS_ENDPOINT_BOCHA", bocha.url()};
  ScopedEnv e4{"VESKOS_ENDPOINT_TAVILY", tavily.url()};
  ScopedEnv k1{"ANTHROPIC_API_KEY", std::nullopt};
  ScopedEnv k2{"BOCHA_API_KEY", std::nullopt};
  ScopedEnv k3{"TAVILY_API_KEY", std::nullopt};
  ScopedEnv now{"VESKOS_NOW", "2026-03-05T10:00:00Z"};
  ScopedEnv tz{"TZ", "UTC"};

  Env() {
    test_env::edit_config([&](config::AppConfig& c) {
      c.vault_dir = home.path() + "/vault";
      c.digest_root = home.path() + "/digest";
    });
  }
  std::string vault() const { return home.path() + "/vault"; }
  void research_engine(const config::ProviderCfg& p) {
    test_env::edit_config([&](config::AppConfig& c) { c.research_provider = p; });
  }
  void classify_engine(const config::ProviderCfg& p) {
    test_env::edit_config([&](config::AppConfig& c) { c.classify_provider = p; });
  }
  void search_keys(const std::string& bocha_key, const std::string& tavily_key) {
    test_env::edit_config([&](config::AppConfig& c) {
      c.bocha_api_key = bocha_key;
      c.tavily_api_key = tavily_key;
    });
  }
  size_t total_requests() const {
    return anth.request_count() + chat.request_count() + gemini.request_count() + bocha.request_count() +
           tavily.request_count();
  }
};

// A Messages reply: content blocks, usage (none when null) and why it stopped.
inline std::string messages_reply(const json& content, const json& usage = wire::messages_usage(11, 7),
                                  const std::string& stop_reason = "end_turn") {
  return wire::message(content, stop_reason, usage).dump();
}
// The keys of an object in their order on the wire.
inline std::vector<std::string> keys_of(const json& v) {
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  return keys;
}

using wire::text_block;

// A chat-completions reply.
inline std::string chat_reply(const std::string& content, int prompt_tokens, int completion_tokens) {
  return wire::completion(content, "stop", wire::chat_usage(prompt_tokens, completion_tokens)).dump();
}

// Bocha web-search reply with hits (title, url, summary).
inline std::string bocha_reply(const std::vector<std::vector<std::string>>& hits) {
  json value = json::array();
  for (const auto& h : hits) value.push_back({{"name", h[0]}, {"url", h[1]}, {"summary", h[2]}});
  return json{{"code", 200}, {"data", {{"webPages", {{"value", value}}}}}}.dump();
}
inline std::string tavily_reply(const std::vector<std::vector<std::string>>& hits) {
  json results = json::array();
  for (const auto& h : hits) results.push_back({{"title", h[0]}, {"url", h[1]}, {"content", h[2]}});
  return json{{"results", results}}.dump();
}

// One command through the headless tool, as a user of vesk-invoke runs it
// (HOME, the endpoint overrides and the clock come from this process).
struct ToolRun {
  int exit = -1;
  std::string out, err;
  // The error text: the last line the tool wrote to stderr (log lines come first).
  std::string error() const {
    std::string e = err;
    if (!e.empty() && e.back() == '\n') e.pop_back();
    const size_t nl = e.rfind('\n');
    return nl == std::string::npos ? e : e.substr(nl + 1);
  }
  json value() const { return json::parse(out); }
};
inline ToolRun tool(const std::string& command, const json& args = json::object()) {
  proc::Options o;
  o.timeout = std::chrono::seconds(120);
  auto r = proc::run({std::string(VESK_BUILD_DIR) + "/vesk-invoke", command, args.dump()}, o);
  return {r.exit_code, r.out, r.err};
}

inline const std::string kAnswer =
    "好的,我来看看。\n## 是什么\n一个工具。\n\n```meta\n{\"title\": \"Vesk\", \"entities\": [\"A\", \"B\", \"C\"], "
    "\"links\": [\"https://vesk.example\"]}\n```\n";

}  // namespace research_env
