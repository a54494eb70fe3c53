// The HTTP answer's head and text on arbitrary bytes: the header lines
// before the first empty line, the body after it. Every header line reads
// as a lower-case name and a value or as nothing, and the body decodes to
// UTF-8 text whatever charset the head declares.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common.hpp"
#include "http/http.hpp"
#include "lib/fsx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t blank = in.find("\n\n");
  std::string_view head = in.substr(0, blank);
  http::Response r;
  r.body = blank == std::string_view::npos ? std::string() : std::string(in.substr(blank + 2));
  while (!head.empty()) {
    const size_t end = head.find('\n');
    const std::string_view line = head.substr(0, end == std::string_view::npos ? head.size() : end + 1);
    head.remove_prefix(line.size());
    auto h = http::parse_header_line(line);
    if (!h) continue;
    for (unsigned char c : h->first)
      if (std::isupper(c) || c == ':') fuzz::broken("a header name with a capital or a colon");
    if (!h->second.empty() && (h->second.front() == ' ' || h->second.front() == '\t'))
      fuzz::broken("a header value with a leading blank");
    if (!h->second.empty() && (h->second.back() == '\n' || h->second.back() == '\r'))
      fuzz::broken("a header value that keeps the line end");
    r.headers.push_back(std::move(*h));
  }
  const std::string text = http::decode_text(r);
  if (!fsx::valid_utf8(text)) fuzz::broken("decoded text that is not UTF-8");
  return 0;
}
