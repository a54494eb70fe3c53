#pragma once
// Blocking HTTP helpers: the one road to outside web services. Each call
// runs its exchange on a thread of its own and joins it. Connections to a
// service are kept open and reused by later calls, from any thread: one
// session serves every client of the same proxy setting and trust. No
// helper examines the status or follows redirects; the callers inspect the
// answer. Every exchange is bounded in time as a whole and in the size of
// the answer it keeps.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/fault.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace http {

using HeaderPair = std::pair<std::string, std::string>;

// The most an answer from a service may hold; a file download names its own.
inline constexpr uint64_t kMaxAnswerBytes = uint64_t{32} << 20;

// A configured client: the time-out of the whole exchange (connection,
// response head and body), whether proxies are off, and the size limit of
// the answer's body (counted after any content decoding).
struct Client {
  std::chrono::seconds timeout{30};
  bool no_proxy = false;
  std::string ca_file;  // PEM file of trusted CAs to use instead of the system store; empty: the system store
  uint64_t max_body = kMaxAnswerBytes;
};
Client client(std::chrono::seconds timeout, bool no_proxy);

std::optional<json> get_json_inner(const std::string& url, uint64_t timeout_secs, const std::vector<HeaderPair>& headers);
std::optional<json> get_json_ua(const std::string& url, const std::string& user_agent);
std::optional<json> get_json_auth(const std::string& url, const std::string& token);
std::optional<std::string> get_bytes(const std::string& url, const std::string& user_agent, const std::string& referer);
Result<json> post_json_auth(const std::string& url, const std::string& token, const json& body, uint64_t timeout_secs);
Result<json> post_json_direct(const std::string& url, const std::vector<std::string>& header_lines, const json& body,
                              uint32_t timeout_secs);
// The same, with the HTTP status of the answer, for clients that must tell
// an error answer from a reply.
struct JsonReply {
  long status = 0;
  json body;
};
Result<JsonReply> post_json_direct_status(const std::string& url, const std::vector<std::string>& header_lines,
                                          const json& body, uint32_t timeout_secs);

// One exchange, for clients that need the status or raw body (the update
// feed, streaming services). Transport failures are "net: ..." texts.
struct Response {
  long status = 0;
  std::vector<HeaderPair> headers;  // names lower-cased; the values of one name in arrival order
  std::string body;
  bool head_received = false;
};
struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<HeaderPair> headers;
  std::optional<std::string> body;
  Client client;
  // A request that cannot be sent again (a paid submission) goes on a
  // connection of its own: a kept one that the service closed at that very
  // moment would fail it for nothing. Every other request may take a kept
  // connection, a POST included.
  bool new_connection = false;
};
// Runs on the calling thread. On failure: the client's description of it,
// what kind of failure it was, and whether the response head had already
// arrived (a body-read failure). An answer past the client's size limit is a
// body-read failure ("answer larger than 32 MiB", TooLarge); what was read
// of it is dropped. A proxy that refuses to carry an HTTPS request is a
// failure (Proxy) naming the proxy and its answer, never the service's
// answer.
struct TransportError {
  std::string message;
  bool during_body = false;
  fault::Kind kind = fault::Kind::Other;
};
tl::expected<Response, TransportError> perform(const Request& req);

// Nothing reached the service: its name (or the proxy's) did not resolve or
// no connection could be made.
inline bool never_sent(const TransportError& e) {
  return e.kind == fault::Kind::Resolve || e.kind == fault::Kind::Connect;
}

// Body text as the response declares its charset; undecodable bytes replaced.
std::string decode_text(const Response& r);

// One header line as received ("Name: value", line end included or not):
// the name lower-cased and the value without leading blanks; absent for a
// line without a colon.
std::optional<HeaderPair> parse_header_line(std::string_view line);

// An absolute http(s) or other URL split as the client reads it, escapes
// kept as written; absent when it is not an absolute URL.
struct UrlParts {
  std::string scheme, userinfo, host;
  int port = -1;  // -1: the scheme's own
  std::string path;
  std::optional<std::string> query, fragment;
};
std::optional<UrlParts> parse_url(const std::string& url);
std::string join_url(const UrlParts& parts);
// `ref` read against `base`, as a browser would.
std::optional<std::string> resolve_url(const std::string& base, const std::string& ref);

// Test hook: a request to this exact URL throws inside the worker, to show
// that a crashed worker becomes the documented result.
void set_crash_url_for_tests(const std::string& url);

}  // namespace http
