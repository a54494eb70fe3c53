// Release manifest reading, version order, the RFC 3339 rule and the compiled updater settings.
#include <gtest/gtest.h>

#include "update/fixtures.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"
#include "update/settings.hpp"

using namespace update;

// Each pair is parsed and compared once, with the result reduced to -1, 0 or 1 so that it can be
// held against the table.
TEST(UpdateVersion, ParsesAndOrdersLikeSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of a <=> b
  };
  // Leading v's are dropped, even two. Numbers compare as numbers, so 0.40.10 is above 0.40.9 and
  // rc.2 below rc.10. A pre-release is below its release, a word ranks above a number, and a
  // longer pre-release above its own prefix. Build metadata does not count.
  const Case cases[] = {
      {"0.40.2", "0.40.2", 0},       {"v0.40.3", "0.40.2", 1},      {"vv1.0.0", "0.40.2", 1},
      {"0.40.10", "0.40.9", 1},      {"0.39.99", "0.40.2", -1},     {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-1", 1}, {"1.0.0-rc.2", "1.0.0-rc.10", -1}, {"1.0.0-rc", "1.0.0-rc.1", -1},
      {"0.40.2+build.7", "0.40.2", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    auto cmp = *a <=> *b;
    int got = cmp < 0 ? -1 : cmp > 0 ? 1 : 0;
    EXPECT_EQ(got, c.order) << c.a << " vs " << c.b;
  }
  // Build metadata is ignored in the order but kept in the text.
  EXPECT_EQ(parse_version("v1.2.3-rc.1+b.5")->str(), "1.2.3-rc.1+b.5");
  // Leading zeros are refused in the core and in numeric pre-release parts, empty parts too, and
  // surrounding spaces are not trimmed.
  for (const char* bad : {"", "v", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                          " 1.2.3", "1.2.3 "})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdateManifest, ReadsTheFeedFormats) {
  // Here `name` stands in for `version`, the date has a fraction and an offset, and the unknown
  // field `extra` is passed over.
  auto m = parse_manifest(R"({"name":"v0.41.0","notes":"n","pub_date":"2025-03-01T10:00:00.123+08:00",
    "platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":"c2ln"}},"extra":1})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version.str(), "0.41.0");
  auto p = m->package_for("linux-x86_64");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->url, "https://h/p.tar.gz");
  EXPECT_EQ(p->signature, "c2ln");
  auto missing = m->package_for("darwin-x86_64");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("darwin-x86_64"), std::string::npos);

  // Without `platforms`, the top-level url and signature answer for the target asked for.
  auto top = parse_manifest(R"({"version":"1.0.0","url":"https://h/top.tar.gz","signature":"s"})");
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->package_for("linux-x86_64")->url, "https://h/top.tar.gz");
}

// parse_manifest is not told a target, so a faulty platform entry fails the manifest whichever
// platform is running.
TEST(UpdateManifest, RejectsBadManifestsWhole) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  // `version` and `name` fill the same field, so giving both is a duplicate even when they agree.
  // The date is checked against the calendar: February 30 has the right shape and still fails.
  const Case cases[] = {
      {R"({"url":"https://h/p","signature":"s"})", "missing field `version`"},
      {R"({"version":"1.0.0","name":"1.0.0","url":"https://h/p","signature":"s"})", "duplicate field `version`"},
      {R"({"version":"1.0","url":"https://h/p","signature":"s"})", "1.0"},
      {R"({"version":"1.0.0","pub_date":"2025-03-01 10:00:00","url":"https://h/p","signature":"s"})", "pub_date"},
      {R"({"version":"1.0.0","pub_date":"2025-02-30T10:00:00Z","url":"https://h/p","signature":"s"})", "pub_date"},
      {R"({"version":"1.0.0","signature":"s"})", "missing field `url`"},
      {R"({"version":"1.0.0","url":"https://h/p"})", "missing field `signature`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})", "missing field `signature`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"not a url","signature":"s"}}})", "invalid url"},
      {R"({"version":1,"url":"https://h/p","signature":"s"})", "invalid type"},
      {"<html>", "line 1"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().find(c.error_part), std::string::npos) << c.text << " -> " << m.error();
  }
}

TEST(UpdateManifest, Rfc3339DateTimes) {
  // 2024 is a leap year, so February 29 passes here and fails for 2023 below; the letters T and Z
  // may be lower case.
  for (const char* ok : {"2025-03-01T10:00:00Z", "2024-02-29T23:59:59.5-05:30", "2025-12-31t00:00:00z"})
    EXPECT_TRUE(valid_rfc3339(ok)) << ok;
  // The offset is required and needs its colon, a dot needs digits after it, hour 24 is out of
  // range, and nothing may follow the end.
  for (const char* bad : {"2025-03-01", "2025-03-01T10:00Z", "2025-03-01T10:00:00", "2023-02-29T00:00:00Z",
                          "2025-13-01T00:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01T10:00:00.Z",
                          "2025-03-01T10:00:00+0800", "2025-03-01T10:00:00Zjunk"})
    EXPECT_FALSE(valid_rfc3339(bad)) << bad;
}

TEST(UpdateSettings, CompiledFeedAndKeyAreUsable) {
  EXPECT_EQ(update::running_version(), "0.40.2");
#if defined(__x86_64__)
  EXPECT_EQ(update::platform_key(), "linux-x86_64");
#endif
  const std::string feed = update::feed_endpoint();
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(feed.rfind("https://github.com/", 0), 0u) << feed;
  EXPECT_NE(feed.find("/veskos/releases/latest/download/latest.json"), std::string::npos) << feed;
  ::setenv("VESKOS_ENDPOINT_UPDATE_FEED", "https://127.0.0.1:9/latest.json", 1);
  // The variable takes effect although feed_endpoint was already called above, so the address must
  // be looked up per call, not kept from the first.
  EXPECT_EQ(update::feed_endpoint(), "https://127.0.0.1:9/latest.json");
  ::unsetenv("VESKOS_ENDPOINT_UPDATE_FEED");
  // The compiled key reads as a minisign key: a foreign signature is refused for its key id.
  EXPECT_EQ(update::public_key().size(), 152u);
  // The signature itself is well formed, so the refusal can only come after both it and the
  // compiled key were read.
  auto st = update::verify_minisign("x", update_test::stranger_key().sign("x"), update::public_key());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("not with the trusted key F8757CDF8499ADF2"), std::string::npos) << st.error();
}
