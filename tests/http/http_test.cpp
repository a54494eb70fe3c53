#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "http/http.hpp"
#include "support/fake_server.hpp"

using fake::FakeServer;
using fake::Reply;

namespace {

// A port nothing listens on: bind, read the port, close.
std::string dead_url() {
  FakeServer s;
  return s.url();
}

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
  EXPECT_EQ(s.request_count(), 1u);
  auto inner = http::get_json_inner(s.url() + "/r", 3, {{"x-a", "1"}, {"x-b", "2"}});
  EXPECT_FALSE(inner);  // the redirect's body is not JSON
}

TEST(HttpPostDirect, HeaderLinesBodyAndParseFailure) {
  FakeServer s;
  s.push(Reply::json(R"({"ok":true})"));
  s.push(Reply::text("not json", "text/plain"));
  json body = {{"z", 1}, {"a", "中"}};
  auto r = http::post_json_direct(s.url() + "/v1/x",
                                  {"  x-api-key :  k1  ", "no colon here", "x-two: a:b", "x-api-key: k2"}, body, 5);
  ASSERT_TRUE(r) << r.error();
  auto req = s.requests().at(0);
  EXPECT_EQ(req.body, R"({"z":1,"a":"中"})");
  std::vector<std::pair<std::string, std::string>> mine;
  for (auto& [k, v] : req.headers)
    if (k == "content-type" || k.rfind("x-", 0) == 0) mine.emplace_back(k, v);
  EXPECT_EQ(mine, (std::vector<std::pair<std::string, std::string>>{
                      {"content-type", "application/json"}, {"x-api-key", "k1"}, {"x-two", "a:b"}, {"x-api-key", "k2"}}));
  auto t0 = std::chrono::steady_clock::now();
  auto bad = http::post_json_direct(s.url() + "/v1/x", {}, json::object(), 5);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "parse response: expected ident at line 1 column 2");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));  // no retry
  EXPECT_EQ(s.request_count(), 2u);
}

TEST(HttpPostDirect, TransportFailuresAreRetriedOnceAfterTwoSeconds) {
  FakeServer s;
  Reply drop;
  drop.mode = Reply::Mode::DropMidBody;
  drop.headers = {{"Content-Type", "application/json"}};
  drop.body = R"({"long":"body body body body body"})";
  s.push(drop);
  s.push(drop);
  auto t0 = std::chrono::steady_clock::now();
  auto r = http::post_json_direct(s.url() + "/x", {}, json::object(), 5);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("net: read body: ", 0), 0u) << r.error();
  EXPECT_EQ(s.request_count(), 2u);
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
  EXPECT_EQ(r1.error().rfind("read body: ", 0), 0u) << r1.error();
  EXPECT_EQ(s.request_count(), 1u);
  auto r2 = http::post_json_auth(s.url() + "/p", "tok", json::object(), 5);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().rfind("parse: ", 0), 0u);
  auto r3 = http::post_json_auth(s.url() + "/p", " tok ", json::object(), 5);
  ASSERT_TRUE(r3);
  auto req = s.requests().at(2);
  EXPECT_EQ(req.header("authorization"), "Bearer  tok ");  // the token is inserted unchanged
  auto names = req.header_names();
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
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
}

TEST(HttpWorker, CrashBecomesTheDocumentedResult) {
  FakeServer s;
  const std::string url = s.url() + "/crash";
  http::set_crash_url_for_tests(url);
  auto p = http::post_json_direct(url, {}, json::object(), 5);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "http 线程崩溃");
  EXPECT_FALSE(http::get_json_ua(url, "UA"));
  http::set_crash_url_for_tests("");
}

}  // namespace
