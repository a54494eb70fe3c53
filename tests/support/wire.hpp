#pragma once
// The answers of the model services as they send them, with every field
// the public API descriptions give: a Messages answer (id, type, role,
// model, content, stop_reason, stop_sequence, usage) and a chat completion
// (id, object, created, model, choices with index, message role and
// finish_reason, usage). Fakes build their answers here, so none leans on a
// field the real service would not send, or misses one it would.
#include <atomic>
#include <cstdio>
#include <string>

#include "lib/json.hpp"

namespace wire {

inline constexpr const char* kMessagesModel = "claude-haiku-4-5-20251001";
inline constexpr const char* kChatModel = "deepseek-flash";

// "msg_…" / "chatcmpl-…": a fresh identifier per answer, as the services give.
inline std::string next_id(const char* prefix) {
  static std::atomic<unsigned> n{0};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%024x", prefix, ++n);
  return buf;
}

inline json messages_usage(int input_tokens = 11, int output_tokens = 7) {
  return json{{"input_tokens", input_tokens},
              {"cache_creation_input_tokens", 0},
              {"cache_read_input_tokens", 0},
              {"output_tokens", output_tokens}};
}

// A Messages answer with these content blocks; a null `usage` leaves the
// key out (for tests of an answer without it).
inline json message(json content, const std::string& stop_reason = "end_turn", json usage = messages_usage(),
                    const std::string& model = kMessagesModel) {
  json j = json::object();
  j["id"] = next_id("msg_01");
  j["type"] = "message";
  j["role"] = "assistant";
  j["model"] = model;
  j["content"] = std::move(content);
  j["stop_reason"] = stop_reason;
  j["stop_sequence"] = nullptr;
  if (!usage.is_null()) j["usage"] = std::move(usage);
  return j;
}

inline json text_block(const std::string& text) { return json{{"type", "text"}, {"text", text}}; }

// A Messages answer of one text block.
inline json text_message(const std::string& text, const std::string& stop_reason = "end_turn",
                         const std::string& model = kMessagesModel) {
  return message(json::array({text_block(text)}), stop_reason, messages_usage(), model);
}

inline json chat_usage(int prompt_tokens = 9, int completion_tokens = 1) {
  return json{{"prompt_tokens", prompt_tokens},
              {"completion_tokens", completion_tokens},
              {"total_tokens", prompt_tokens + completion_tokens}};
}

// A chat completion whose one choice holds `message` (role and content at
// least); a null `usage` leaves the key out.
inline json completion_of(json message, const std::string& finish_reason = "stop", json usage = chat_usage(),
                          const std::string& model = kChatModel) {
  json choice = json::object();
  choice["index"] = 0;
  choice["message"] = std::move(message);
  choice["logprobs"] = nullptr;
  choice["finish_reason"] = finish_reason;
  json j = json::object();
  j["id"] = next_id("chatcmpl-");
  j["object"] = "chat.completion";
  j["created"] = 1767225600;
  j["model"] = model;
  j["choices"] = json::array({std::move(choice)});
  if (!usage.is_null()) j["usage"] = std::move(usage);
  return j;
}

// A chat completion answering `content`.
inline json completion(const std::string& content, const std::string& finish_reason = "stop",
                       json usage = chat_usage(), const std::string& model = kChatModel) {
  json message = json::object();
  message["role"] = "assistant";
  message["content"] = content;
  return completion_of(std::move(message), finish_reason, std::move(usage), model);
}

// The model a request asked for ("" when it names none), for fakes that
// answer in its name as the services do.
inline std::string model_of(const std::string& request_body) {
  auto b = json::parse(request_body, nullptr, false);
  return b.is_object() && b.contains("model") && b["model"].is_string() ? b["model"].get<std::string>() : "";
}

}  // namespace wire
