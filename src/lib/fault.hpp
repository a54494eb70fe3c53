#pragma once
// What went wrong at the file and network boundary, carried beside the
// error's text: code decides on the kind, people read the text. Nothing
// that decides (retry, may the request have been paid, skip a missing
// folder) ever looks into the text.
#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace fault {

enum class Kind {
  Other,
  NotFound,  // no such file or folder
  Refused,   // a path that leads out of its folder
  TooLarge,  // a file or an answer past its size limit
  Resolve,   // a host name (the service's or the proxy's) did not resolve: nothing was sent
  Connect,   // no connection could be made (to the service or the proxy): nothing was sent
  Proxy,     // the proxy refused to carry the request to the service
  Tls,       // the secure connection could not be set up (a certificate refused...)
  TimedOut,  // the exchange ran out of its time
  CutShort,  // the connection ended before the whole answer had arrived
};

// An error text with its kind. It is the text wherever a text is expected,
// so code that only shows or passes on an error keeps working unchanged.
struct Text : std::string {
  Kind kind = Kind::Other;
  Text() = default;
  Text(Kind k, std::string text) : std::string(std::move(text)), kind(k) {}
  // A text of no particular kind (so an `Err(...)` fits where a Text is due).
  Text(std::string text) : std::string(std::move(text)) {}  // NOLINT(google-explicit-constructor)
};

template <class T>
using Result = tl::expected<T, Text>;
using Status = tl::expected<void, Text>;

inline tl::unexpected<Text> Fail(Kind kind, std::string text) { return tl::unexpected<Text>(Text(kind, std::move(text))); }
inline tl::unexpected<Text> Fail(Text text) { return tl::unexpected<Text>(std::move(text)); }

}  // namespace fault
