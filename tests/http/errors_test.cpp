// Failures at the HTTP boundary: each carries its kind beside a text that
// says why, naming the proxy where the proxy failed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "http/http.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "tls_server.hpp"

using fake::dead_url;
using fake::FakeServer;
using fake::Reply;
using fault::Kind;
using testing_support::ScopedEnv;
using tls_test::Cert;
using tls_test::TlsServer;

namespace {

std::string host_port(const std::string& url) { return url.substr(url.find("://") + 3); }

// A proxy that refuses every tunnel, as a filtering proxy does.
struct RefusingProxy {
  FakeServer server;
  RefusingProxy() {
    server.on("CONNECT", "", [](const fake::RawRequest&) { return Reply::text("blocked", "text/plain", 403); });
  }
};

// One table of failures, each run through http::perform and compared by kind, exact text and the
// two flags that callers can use to decide what to do next.
TEST(HttpErrors, EachFailureHasItsKindAndSaysWhy) {
  FakeServer s;
  RefusingProxy refusing;
  const std::string dead = dead_url();
  Reply close;
  close.mode = Reply::Mode::CloseWithoutReply;
  Reply drop = Reply::json(R"({"long":"body body body body body"})");
  drop.mode = Reply::Mode::DropMidBody;
  Reply slow = Reply::json("{}");
  // Three times the one-second time-out set in the loop.
  slow.delay_ms = 3000;
  TlsServer self_signed(Cert::SelfSigned), other_host(Cert::OtherHost), expired(Cert::Expired);

  struct Case {
    const char* name;
    std::string url;
    // Set just for the cases that go through a proxy.
    std::optional<std::string> https_proxy;
    std::function<void()> arrange;
    Kind kind;
    // The whole message, or empty where only the kind is compared, as for the two connections cut
    // short.
    std::string text;
    bool during_body = false;
  };
  // Ports are picked at run time, so the expected texts are built from the servers' URLs. Names
  // under .invalid are reserved and never resolve, and the proxy cases fail at the proxy, before
  // feed.example would matter.
  const Case cases[] = {
      {"closed port", dead + "/x", {}, {}, Kind::Connect,
       "Failed to connect to 127.0.0.1 port " + dead.substr(dead.rfind(':') + 1) +
           ": Could not connect to 127.0.0.1: Connection refused"},
      {"unknown host", "http://no-such-host.invalid/x", {}, {}, Kind::Resolve,
       "Could not resolve host: no-such-host.invalid"},
      {"closed before answering", s.url() + "/x", {}, [&] { s.push(close); }, Kind::CutShort, ""},
      {"dropped in the body", s.url() + "/x", {}, [&] { s.push(drop); }, Kind::CutShort, "", true},
      {"too slow", s.url() + "/x", {}, [&] { s.push(slow); }, Kind::TimedOut, "operation timed out"},
      {"self-signed certificate", self_signed.url() + "/x", {}, {}, Kind::Tls,
       "Unacceptable TLS certificate of 127.0.0.1: it is self-signed or from an unknown authority"},
      {"certificate for another host", other_host.url() + "/x", {}, {}, Kind::Tls,
       "Unacceptable TLS certificate of 127.0.0.1: it is not for the host name 127.0.0.1"},
      {"expired certificate", expired.url() + "/x", {}, {}, Kind::Tls,
       "Unacceptable TLS certificate of 127.0.0.1: it has expired (on " + TlsServer::expired_on() + ")"},
      {"proxy refusing the tunnel", "https://feed.example/x", refusing.server.url(), {}, Kind::Proxy,
       "the proxy " + host_port(refusing.server.url()) + " refused the tunnel to feed.example:443: 403 Forbidden"},
      {"proxy name unknown", "https://feed.example/x", "http://no-such-proxy.invalid:3128", {}, Kind::Resolve,
       "Could not resolve proxy: no-such-proxy.invalid"},
      {"proxy not listening", "https://feed.example/x", dead, {}, Kind::Connect,
       "Failed to connect to proxy " + host_port(dead) + ": Could not connect to proxy server 127.0.0.1: Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one turn of the loop, so a proxy set for one case does not carry over to the next.
    ScopedEnv proxy("https_proxy", c.https_proxy);
    // Queues the reply on the shared server right before the request that is to use it; queued
    // earlier, it could be taken by another case.
    if (c.arrange) c.arrange();
    http::Request req;
    req.url = c.url;
    req.client.timeout = std::chrono::seconds(1);
    // The same authority file lets the good certificate through at the end, so the Tls cases fail
    // because of their own certificates and not for want of an authority.
    req.client.ca_file = tls_test::ca_file();
    auto r = http::perform(req);
    ASSERT_FALSE(r) << r->status << " " << r->body;
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().message, c.text);
    }
    EXPECT_EQ(r.error().during_body, c.during_body) << r.error().message;
    // Only a failed name lookup or connection proves that nothing was sent. A refused tunnel or a
    // bad certificate does not count as never sent.
    EXPECT_EQ(http::never_sent(r.error()), c.kind == Kind::Resolve || c.kind == Kind::Connect);
  }
  // A trusted certificate for the right host is no failure.
  TlsServer good(Cert::Good);
  http::Request ok;
  ok.url = good.url() + "/x";
  ok.client.ca_file = tls_test::ca_file();
  auto r = http::perform(ok);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, R"({"ok":true})");
}

// Before, the proxy's empty refusal read as the service's answer and failed
// as JSON ("parse: EOF while parsing a value").
TEST(HttpErrors, TheHelpersReportTheProxysRefusal) {
  RefusingProxy refusing;
  ScopedEnv proxy("https_proxy", refusing.server.url());
  auto r = http::post_json_auth("https://api.example/v1", "t", json::object(), 5);
  ASSERT_FALSE(r);
  // The helper puts "net: " before the text that perform gives. Port 443 is the https default, as
  // the URL names none.
  EXPECT_EQ(r.error(), "net: the proxy " + host_port(refusing.server.url()) +
                           " refused the tunnel to api.example:443: 403 Forbidden");
  EXPECT_FALSE(http::get_json_auth("https://api.example/v1", "t"));
}

}  // namespace
