// The Gemini answer reader on arbitrary answer bodies, read as the HTTP
// helper reads them: an answer or a "Gemini API error: " text, never a
// crash; the answer's text is trimmed and joins the text parts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common.hpp"
#include "lib/record.hpp"
#include "lib/utext.hpp"
#include "providers/research.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  auto reply = rec::from_text<json>(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reply) return 0;
  auto lines = providers::read_gemini_reply(*reply, "\n");
  auto joined = providers::read_gemini_reply(*reply, "");
  if (lines.has_value() != joined.has_value()) fuzz::broken("the joiner decides whether a reply is an error");
  if (!lines) {
    if (lines.error().rfind("Gemini API error: ", 0) != 0) fuzz::broken("an error without its prefix");
    return 0;
  }
  if (lines->markdown != utext::trim(lines->markdown)) fuzz::broken("an answer that is not trimmed");
  if (lines->markdown.empty() != joined->markdown.empty()) fuzz::broken("the joiner empties an answer");
  return 0;
}
