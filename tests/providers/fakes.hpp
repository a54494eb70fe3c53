#pragma once
// Fake services speaking the real wire formats, each accepting the key
// "good-key" and a few known models, answering like the real service.
#include <set>
#include <string>

#include "lib/json.hpp"
#include "support/fake_server.hpp"
#include "support/wire.hpp"

namespace fakes {

inline const std::set<std::string> kKnownModels = {"claude-haiku-4-5-20251001", "deepseek-flash", "qwen-vl-max",
                                                    "gemini-3.6-flash", ""};

inline std::string model_of(const fake::RawRequest& r) {
  auto b = json::parse(r.body, nullptr, false);
  return b.is_object() && b.contains("model") && b["model"].is_string() ? b["model"].get<std::string>() : "";
}

// Anthropic Messages (official and compatible).
inline void messages_service(fake::FakeServer& s) {
  s.on("POST", "/", [](const fake::RawRequest& r) {
    if (r.header("x-api-key") == "nomsg-key") return fake::Reply::json(R"({"type":"error"})", 401);
    if (r.header("x-api-key") != "good-key")
      return fake::Reply::json(
          R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})", 401);
    const std::string m = model_of(r);
    if (!kKnownModels.count(m) || m.empty())
      return fake::Reply::json(R"({"type":"error","error":{"type":"not_found_error","message":"model: )" + m + "\"}}",
                               404);
    return fake::Reply::json(
        wire::message(json::array({wire::text_block("Hi")}), "end_turn", wire::messages_usage(8, 1), m).dump());
  });
}

// OpenAI-compatible chat completions.
inline void chat_service(fake::FakeServer& s) {
  s.on("POST", "/", [](const fake::RawRequest& r) {
    if (r.header("authorization") != "Bearer good-key")
      return fake::Reply::json(R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})",
                               401);
    const std::string m = model_of(r);
    if (!kKnownModels.count(m))
      return fake::Reply::json(R"({"error":{"message":"The model `)" + m + "` does not exist\"}}", 404);
    return fake::Reply::json(wire::completion("Hello", "stop", wire::chat_usage(9, 1), m).dump());
  });
}

// Gemini generateContent: the model is in the path.
inline void gemini_service(fake::FakeServer& s) {
  s.on("POST", "/v1beta/models/", [](const fake::RawRequest& r) {
    if (r.header("x-goog-api-key") != "good-key")
      return fake::Reply::json(
          R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})",
          400);
    const std::string prefix = "/v1beta/models/", suffix = ":generateContent";
    std::string m = r.path.substr(prefix.size());
    if (m.size() < suffix.size() || m.substr(m.size() - suffix.size()) != suffix)
      return fake::Reply::json(R"({"error":{"code":404}})", 404);
    m.resize(m.size() - suffix.size());
    if (!kKnownModels.count(m)) return fake::Reply::json(R"({"error":{"code":404,"message":"models/)" + m + " is not found\"}}", 404);
    return fake::Reply::json(R"({"candidates":[{"content":{"parts":[{"text":"Hi"}]}}]})");
  });
}

}  // namespace fakes
