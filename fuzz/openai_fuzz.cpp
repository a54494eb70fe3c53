// The OpenAI-compatible chat reply reader on arbitrary answer bodies: a
// reply with text or a failure text, never a crash, and the key never
// appears in a failure text, whatever the service echoed back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common.hpp"
#include "lib/record.hpp"
#include "lib/utext.hpp"
#include "providers/providers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  auto reply = rec::from_text<json>(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reply) return 0;
  const std::string key = "sk-fuzz-key-0123456789";
  for (const char* model : {"gpt-5-mini", "deepseek-chat"}) {
    auto r = providers::read_chat_reply(*reply, model, 800, key);
    if (!r) {
      if (r.error().empty()) fuzz::broken("a failure without a text");
      if (r.error().find(key) != std::string::npos) fuzz::broken("the key in a failure text");
    }
  }
  return 0;
}
