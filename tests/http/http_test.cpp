/*
 * Runs the HTTP helpers against local fake servers and checks what is sent, what counts as a
 * failure, which failures are tried again, and the limits on size and time. Replies are either
 * pushed, to be used up in order, or given by a handler for a method and path; the recorded
 * requests are then read back. http::perform reports failures as a structured error, while the
 * JSON helpers turn them into text with a prefix such as "net: " or "parse: ". The crash URL and
 * the proxy variables hold for the whole process, so the tests that set them also take them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "http/http.hpp"
#include "support/fake_server.hpp"

using fake::dead_url;
using fake::FakeServer;
using fake::Reply;

namespace {

// A 404 with a JSON body is a success and a 500 with HTML a failure, and it is the body alone that
// decides.
TEST(HttpGet, StatusIsNotExaminedButBodyMustBeJson) {
  FakeServer s;
  s.on("GET", "/json404", [](const fake::RawRequest&) { return Reply::json(R"({"error":"nope"})", 404); });
  s.on("GET", "/html", [](const fake::RawRequest&) { return Reply::text("<html>oops</html>", "text/html", 500); });
  auto ok = http::get_json_ua(s.url() + "/json404", "UA/1");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["error"], "nope");
  EXPECT_FALSE(http::get_json_ua(s.url() + "/html", "UA/1"));
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("user-agent"), "UA/1");
  // No Accept header is added on the caller's behalf.
  EXPECT_FALSE(reqs[0].has_header("accept"));
  EXPECT_FALSE(http::get_json_auth(dead_url() + "/x", "t"));
}

TEST(HttpGet, HeadersInOrderAndRedirectsNotFollowed) {
  FakeServer s;
  s.on("GET", "/r", [](const fake::RawRequest&) {
    Reply r;
    r.status = 302;
    r.headers = {{"Location", "/elsewhere"}};
    r.body = "moved";
    return r;
  });
  // The empty referer is still sent, as a header without a value, rather than left out.
  auto b = http::get_bytes(s.url() + "/r", "UA", "");
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, "moved");
  auto req = s.requests().at(0);
  std::vector<std::string> names;
  for (auto& n : req.header_names())
    if (n == "user-agent" || n == "referer") names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"user-agent", "referer"}));
  EXPECT_TRUE(req.has_header("referer"));
  EXPECT_EQ(req.header("referer"), "");
  // Following the Location would have made a second request.
  EXPECT_EQ(s.request_count(), 1u);
  auto inner = http::get_json_inner(s.url() + "/r", 3, {{"x-a", "1"}, {"x-b", "2"}});
  EXPECT_FALSE(inner);  // the redirect's body is not JSON
}

TEST(HttpPostDirect, HeaderLinesBodyAndParseFailure) {
  FakeServer s;
  s.push(Reply::json(R"({"ok":true})"));
  s.push(Reply::text("not json", "text/plain"));
  // "z" is put in before "a" to show that keys go out in the order they were added, not sorted.
  json body = {{"z", 1}, {"a", "中"}};
  // Name and value are trimmed at both ends, a line without a colon is dropped, and only the first
  // colon splits, so "x-two: a:b" keeps "a:b". The repeated x-api-key is sent twice, in order, not
  // merged.
  auto r = http::post_json_direct(s.url() + "/v1/x",
                                  {"  x-api-key :  k1  ", "no colon here", "x-two: a:b", "x-api-key: k2"}, body, 5);
  ASSERT_TRUE(r) << r.error();
  auto req = s.requests().at(0);
  EXPECT_EQ(req.body, R"({"z":1,"a":"中"})");
  std::vector<std::pair<std::string, std::string>> mine;
  // Header names are compared as HTTP compares them, without case.
  const auto names = req.header_names();
  // names and req.headers run in parallel, so one index gives the lower-case name and the value as
  // sent.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == "content-type" || names[i].rfind("x-", 0) == 0) mine.emplace_back(names[i], req.headers[i].second);
  EXPECT_EQ(mine, (std::vector<std::pair<std::string, std::string>>{
                      {"content-type", "application/json"}, {"x-api-key", "k1"}, {"x-two", "a:b"}, {"x-api-key", "k2"}}));
  auto t0 = std::chrono::steady_clock::now();
  auto bad = http::post_json_direct(s.url() + "/v1/x", {}, json::object(), 5);
  ASSERT_FALSE(bad);
  // The "n" could begin null, so the parser gives up at the "o" in column 2.
  EXPECT_EQ(bad.error(), "parse response: expected ident at line 1 column 2");
  // A retry would first wait two seconds, so ending within one shows there was none.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));  // no retry
  EXPECT_EQ(s.request_count(), 2u);
}

TEST(HttpPostDirect, TransportFailuresAreRetriedOnceAfterTwoSeconds) {
  FakeServer s;
  Reply drop;
  drop.mode = Reply::Mode::DropMidBody;
  drop.headers = {{"Content-Type", "application/json"}};
  drop.body = R"({"long":"body body body body body"})";
  // Pushed twice, since the first attempt and its one retry each use up a reply.
  s.push(drop);
  s.push(drop);
  auto t0 = std::chrono::steady_clock::now();
  auto r = http::post_json_direct(s.url() + "/x", {}, json::object(), 5);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix: it gives 0 only if the text starts with it.
  EXPECT_EQ(r.error().rfind("net: read body: ", 0), 0u) << r.error();
  EXPECT_EQ(s.request_count(), 2u);
  // Slightly under two seconds, to leave room for timer rounding.
  EXPECT_GE(took, std::chrono::milliseconds(1900));

  // A retry that succeeds is the result.
  FakeServer s2;
  Reply close;
  close.mode = Reply::Mode::CloseWithoutReply;
  s2.push(close);
  s2.push(Reply::json(R"({"second":1})"));
  auto r2 = http::post_json_direct(s2.url() + "/x", {}, json::object(), 5);
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ((*r2)["second"], 1);

  auto dead = http::post_json_direct(dead_url() + "/x", {}, json::object(), 5);
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().rfind("net: ", 0), 0u);
  // With no connection there is no body to read, so the error must not claim a body failure.
  EXPECT_NE(dead.error().rfind("net: read body", 0), 0u);
}

TEST(HttpPostAuth, PrefixesAndNoRetry) {
  FakeServer s;
  Reply drop;
  drop.mode = Reply::Mode::DropMidBody;
  drop.body = R"({"abcdefghijklmnopqrstuvwxyz":1})";
  s.push(drop);
  s.push(Reply::text("<x>", "text/html"));
  s.push(Reply::json(R"({"a":1})", 401));
  auto r1 = http::post_json_auth(s.url() + "/p", "tok", json::object(), 5);
  ASSERT_FALSE(r1);
  // Here a body failure has no "net: " in front, unlike in post_json_direct.
  EXPECT_EQ(r1.error().rfind("read body: ", 0), 0u) << r1.error();
  EXPECT_EQ(s.request_count(), 1u);
  auto r2 = http::post_json_auth(s.url() + "/p", "tok", json::object(), 5);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().rfind("parse: ", 0), 0u);
  // This takes the 401 reply: its body is JSON, so the call succeeds in spite of the status.
  auto r3 = http::post_json_auth(s.url() + "/p", " tok ", json::object(), 5);
  ASSERT_TRUE(r3);
  auto req = s.requests().at(2);
  EXPECT_EQ(req.header("authorization"), "Bearer  tok ");  // the token is inserted unchanged
  auto names = req.header_names();
  // A missing name gives names.size(), so a request without authorization fails the comparison
  // below.
  auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("authorization"), pos("content-type"));
}

TEST(HttpTimeouts, HeadWaitIsBounded) {
  FakeServer s;
  Reply slow = Reply::json("{}");
  slow.delay_ms = 3000;
  s.push(slow);
  auto t0 = std::chrono::steady_clock::now();
  auto r = http::post_json_auth(s.url() + "/slow", "t", json::object(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "net: operation timed out");
  // Below the server's three-second delay, so the call cannot have waited for the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
}

TEST(HttpWorker, CrashBecomesTheDocumentedResult) {
  FakeServer s;
  const std::string url = s.url() + "/crash";
  // From here on a request to exactly this URL makes the worker crash; the caller has to get an
  // ordinary error back and go on running.
  http::set_crash_url_for_tests(url);
  auto p = http::post_json_direct(url, {}, json::object(), 5);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "http 线程崩溃");
  EXPECT_FALSE(http::get_json_ua(url, "UA"));
  // Clears the setting, which would otherwise outlast this test.
  http::set_crash_url_for_tests("");
}

}  // namespace

namespace {

// A body of `mib` MiB of JSON-ish bytes, streamed in 64 KiB pieces.
Reply huge_answer(size_t mib, bool declare_length) {
  Reply r;
  r.mode = Reply::Mode::Stream;
  r.headers = {{"Content-Type", "application/json"}};
  r.chunks = {std::string(64 * 1024, ' ')};
  // Sixteen pieces of 64 KiB make 1 MiB, so 3 MiB is 48 pieces, or 3,145,728 bytes.
  r.repeat = mib * 16;
  // With a declared length the size can be known before the body; without one it shows only by
  // counting what arrives. The limit has to hold both ways.
  r.declare_length = declare_length;
  return r;
}

TEST(HttpLimits, AnswerPastTheLimitFailsWithoutRetry) {
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "length declared" : "length not declared");
    FakeServer s;
    s.on("*", "/", [&](const fake::RawRequest&) { return huge_answer(200, declared); });
    auto auth = http::post_json_auth(s.url() + "/a", "t", json::object(), 60);
    ASSERT_FALSE(auth);
    // Same cause as for the direct helper below, which adds "net: " in front.
    EXPECT_EQ(auth.error(), "read body: answer larger than 32 MiB");
    auto direct = http::post_json_direct(s.url() + "/d", {}, json::object(), 60);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), "net: read body: answer larger than 32 MiB");
    EXPECT_FALSE(http::get_json_inner(s.url() + "/g", 60, {}));
    // One request each: an answer too large is not fetched a second time.
    EXPECT_EQ(s.request_count(), 3u);
  }
  // A client names its own limit (a file download a larger one); up to it
  // an answer is whole, one byte more fails.
  FakeServer s;
  http::Request req;
  req.url = s.url() + "/file";
  req.client.max_body = 3u << 20;
  for (bool declared : {true, false}) {
    s.push(huge_answer(3, declared));
    auto whole = http::perform(req);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->body.size(), 3u << 20);
    Reply one_more = huge_answer(3, declared);
    // Replaces the 64 KiB pieces by 3 MiB and a single byte, sent once: 3,145,729 bytes, one over
    // the limit.
    one_more.chunks = {std::string(3u << 20, ' '), " "};
    one_more.repeat = 1;
    s.push(one_more);
    auto over = http::perform(req);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "answer larger than 3 MiB");
    // Counts as a body failure even when the declared length already gives the size away.
    EXPECT_TRUE(over.error().during_body);
  }
}

TEST(HttpLimits, TimeOutBoundsTheWholeExchange) {
  // The head comes late and the body a byte a second: the time-out counts
  // from the request, not from the first byte of the body.
  FakeServer s;
  Reply drip;
  drip.mode = Reply::Mode::Stream;
  drip.headers = {{"Content-Type", "application/json"}};
  drip.delay_ms = 3000;
  // The head takes 3 of the 4 seconds, so the body gets about one. A clock restarted at the body
  // would end near 7 seconds, past the upper bound of 6.5, and one restarted by each byte would
  // not run out during the 120 pieces.
  drip.chunks = std::vector<std::string>(120, " ");
  drip.chunk_pause_ms = 1000;
  s.push(drip);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = http::post_json_auth(s.url() + "/drip", "t", json::object(), 4);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  // The head did arrive in time, so the time-out is reported as a body failure, not with "net: "
  // as in HeadWaitIsBounded.
  EXPECT_EQ(r.error(), "read body: operation timed out");
  EXPECT_GE(took, std::chrono::milliseconds(3500));
  EXPECT_LT(took, std::chrono::milliseconds(6500));
}

TEST(HttpText, BodiesDecodeToUtf8ByTheirCharset) {
  // The replacement character U+FFFD in UTF-8. Broken input gives one for each byte: two for C0
  // BD, three for ED A0 80 and four for F4 90 80 80.
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    const char* content_type;
    std::string body, text;
  } cases[] = {
      {"application/json", "caf\xC3\xA9", "café"},
      // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
      {"text/plain; charset=utf-8", "a\xC0\xBD|\xED\xA0\x80|\xF4\x90\x80\x80", "a" + bad + bad + "|" + bad + bad + bad + "|" + bad + bad + bad + bad},
      {"text/html; charset=\"GBK\"", "\xC4\xE3\xBA\xC3", "你好"},
      {"text/plain;charset=ISO-8859-1", "caf\xE9", "café"},
      {"text/plain; charset=x-unknown", "caf\xE9", "caf" + bad},
  };
  // The charset may be quoted, and an unknown one is read as UTF-8, so a lone E9 becomes one
  // replacement character. The response is built by hand, with the lower-case header name that
  // parse_header_line produces.
  for (const auto& c : cases) {
    http::Response r;
    r.headers = {{"content-type", c.content_type}};
    r.body = c.body;
    EXPECT_EQ(http::decode_text(r), c.text) << c.content_type;
  }
}

// The name is put in lower case and the value loses its leading blanks and line end, but keeps a
// trailing space: "b:c " stays as it is. A line without a colon, such as the blank one that ends
// the head, gives no pair.
TEST(HttpHeaders, LinesAreSplitAtTheFirstColon) {
  const std::vector<std::pair<std::string, std::optional<http::HeaderPair>>> cases = {
      {"Content-Type: text/html; charset=GBK\r\n", http::HeaderPair{"content-type", "text/html; charset=GBK"}},
      {"X-A:\t b:c \r\n", http::HeaderPair{"x-a", "b:c "}},
      {"Empty:\r\n", http::HeaderPair{"empty", ""}},
      {"no colon\r\n", std::nullopt},
      {"\r\n", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(http::parse_header_line(line), want) << line;
}

}  // namespace

namespace {

// The proxy the environment names is used as HTTP tools use it; the
// upper-case HTTP_PROXY is not read (a web server's CGI can set it).
TEST(HttpProxy, TheEnvironmentNamesTheProxy) {
  // The two servers answer with different bodies, so the body tells which way the request went.
  FakeServer target, proxy;
  target.on("*", "", [](const fake::RawRequest&) { return Reply::json(R"({"from":"target"})"); });
  proxy.on("*", "", [](const fake::RawRequest&) { return Reply::json(R"({"from":"proxy"})"); });
  struct Case {
    const char* name;
    const char* var;
    // Null leaves no_proxy unset. In the list, the entry after the comma and space has to match
    // too.
    const char* no_proxy;
    bool client_no_proxy;
    bool via_proxy;
  } cases[] = {
      {"http_proxy", "http_proxy", nullptr, false, true},
      {"all_proxy", "all_proxy", nullptr, false, true},
      {"spared host", "http_proxy", "localhost, 127.0.0.1", false, false},
      {"no_proxy *", "http_proxy", "*", false, false},
      {"client without proxies", "http_proxy", nullptr, true, false},
      {"upper-case HTTP_PROXY", "HTTP_PROXY", nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv(c.var, proxy.url().c_str(), 1);
    if (c.no_proxy) ::setenv("no_proxy", c.no_proxy, 1);
    http::Request req;
    req.url = target.url() + "/x";
    req.client.no_proxy = c.client_no_proxy;
    // The variables are removed right after this call and before the assertion, which leaves the
    // test when it fails and would otherwise pass the proxy on to later tests.
    auto r = http::perform(req);
    ::unsetenv(c.var);
    ::unsetenv("no_proxy");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, c.via_proxy ? R"({"from":"proxy"})" : R"({"from":"target"})");
    if (c.via_proxy) {
      EXPECT_EQ(proxy.requests().back().target, req.url);  // the proxy is asked for the whole URL
    }
  }
}

TEST(HttpHeaders, ALineBreakInAHeaderIsRefusedBeforeSending) {
  FakeServer s;
  // One break is in a value and one in a name, the second a bare line feed: either would let a
  // caller's text start a header line of its own.
  for (const auto& h : std::vector<http::HeaderPair>{{"x-a", "v\r\nx-injected: 1"}, {"x-b\n", "v"}}) {
    http::Request req;
    req.url = s.url() + "/x";
    req.headers = {h};
    auto r = http::perform(req);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("holds a line break"), std::string::npos) << r.error().message;
  }
  // The check comes before any sending, so the server saw nothing.
  EXPECT_EQ(s.request_count(), 0u);
}

}  // namespace
