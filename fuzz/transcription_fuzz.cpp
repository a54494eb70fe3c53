// The transcription service's answers on arbitrary bodies: a submission
// gives a task id or a reason, a query a task state or a reason, never a
// crash; the bytes read as a share link are either kept or reduced to a
// link without its tracking query.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common.hpp"
#include "lib/fsx.hpp"
#include "lib/utext.hpp"
#include "video/anytocopy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  const std::string body(reinterpret_cast<const char*>(data), size);
  if (auto id = anytocopy::submit_answer(200, body)) {
    if (id->empty() || *id != utext::trim(*id)) fuzz::broken("a task id that is empty or not trimmed");
  } else if (id.error().empty()) {
    fuzz::broken("a refused submission without a reason");
  }
  if (auto st = anytocopy::query_answer(502, body)) {
    if (st->kind != anytocopy::TaskState::Kind::Done && !st->title.empty()) fuzz::broken("a title before the end");
    if (!fsx::valid_utf8(st->text) || !fsx::valid_utf8(st->title))
      fuzz::broken("text cut inside a character");
  } else if (st.error().empty()) {
    fuzz::broken("a failed query without a reason");
  }
  const std::string link = anytocopy::normalize_work_url(body);
  if (link != body && link.find('?') != std::string::npos) fuzz::broken("a changed link that kept its query");
  return 0;
}
