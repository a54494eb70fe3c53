// The classification output parser on arbitrary model replies: an error text
// or a record that the cache's own record type reads back, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "classify/parse.hpp"
#include "classify/records.hpp"
#include "common.hpp"
#include "lib/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  (void)classify::json_text_of(reply);
  auto out = anthropic::parse_classify_output("0A1B2C3D-0000-4000-8000-00000000000F", reply);
  if (!out) {
    if (out.error().rfind("JSONDecodeError: ", 0) != 0) fuzz::broken("a refused reply has another error text");
    return 0;
  }
  if (!out->is_object() || !out->contains("uuid")) fuzz::broken("a parsed reply has no uuid");
  if (!rec::from_value<classify::ClassifyItemOut>(*out)) fuzz::broken("a parsed reply is not a classification record");
  return 0;
}
