// A research engine's answer text made into a plan note: the ```meta block
// is split off and read (title, entities, links), the body starts at its
// first heading. Any answer gives a note that opens with its front matter
// and carries the counts it was given; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common.hpp"
#include "research/run.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  const std::string answer(reinterpret_cast<const char*>(data), size);
  auto out = anthropic::finish_research("0A1B2C3D-0000-4000-8000-00000000000F", "/nonexistent/shot.png", "model-x",
                                        answer, 12, 34, 5);
  if (out.markdown.rfind("---\nuuid: ", 0) != 0) fuzz::broken("a note that does not open with its front matter");
  if (out.markdown.find("\ntokens_in: 12\ntokens_out: 34\nsearches: 5\n---\n\n") == std::string::npos)
    fuzz::broken("a note without its counts closing the front matter");
  if (out.tokens_in != 12 || out.tokens_out != 34 || out.searches != 5) fuzz::broken("counts changed");
  return 0;
}
