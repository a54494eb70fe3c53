#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "host/logic/assets.hpp"

namespace {

std::string pack(const std::string& s) {
  size_t n = BrotliEncoderMaxCompressedSize(s.size()) + 16;
  std::string out(n, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                        reinterpret_cast<const uint8_t*>(s.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// A small table like the real one: the page, the loading page, a bundle,
// a folder with its own index, and one entry whose bytes are corrupt.
struct Fixture {
  std::map<std::string, std::string> packed;
  std::unique_ptr<assets::Table> table;
  explicit Fixture(bool with_index = true) {
    std::map<std::string, std::string> files = {
        {"/kitra-loading.html", "<!doctype html>loading"},
        {"/assets/index-CgrttBfd.js", "console.log('bundle')"},
        {"/docs/index.html", "<html>docs"},
        {"/about.html", "<html>about"},
        {"/broken.js", ""},
    };
    if (with_index) files["/index.html"] = "<!doctype html><div id=root></div>";
    for (auto& [p, body] : files) packed[p] = p == "/broken.js" ? std::string("\x1b\xff\x00garbage", 10) : pack(body);
    std::vector<assets::Entry> entries;
    for (auto& [p, b] : packed) entries.push_back({p, b});
    table = std::make_unique<assets::Table>(entries, std::vector<std::string>{});
  }
};

}  // namespace

TEST(Assets, RequestsResolveWithFallbacks) {
  Fixture f;
  const std::pair<const char*, const char*> cases[] = {
      {"app://localhost/", "/index.html"},
      {"app://localhost", "/index.html"},
      {"app://localhost/index.html?view=blogger-daily", "/index.html"},
      {"app://localhost/assets/", "/index.html"},
      {"app://localhost/no-such-file", "/index.html"},
      {"app://localhost/kitra-loading.html?to=https%3A%2F%2Fchef.example%2F", "/kitra-loading.html"},
      {"app://localhost/assets/index-CgrttBfd.js", "/assets/index-CgrttBfd.js"},
      {"app://localhost/about", "/about.html"},
      {"app://localhost/docs", "/docs/index.html"},
      {"app://localhost/docs/", "/docs/index.html"},
      {"app://localhost/%61bout.html#top", "/about.html"},
      {"app://localhost/broken.js", "/index.html"},  // undecodable counts as missing
      {"https://example.com/about.html", "/index.html"},
  };
  for (const auto& [url, want] : cases) {
    auto s = assets::serve(*f.table, url, "app://localhost");
    ASSERT_TRUE(s) << url;
    EXPECT_EQ(s->path, want) << url;
  }
  auto js = assets::serve(*f.table, "app://localhost/assets/index-CgrttBfd.js", "app://localhost");
  EXPECT_EQ(js->body, "console.log('bundle')");
  EXPECT_EQ(js->content_type, "text/javascript;charset=utf-8");
}

TEST(Assets, MissingApplicationPageFails) {
  Fixture f(false);
  EXPECT_FALSE(assets::serve(*f.table, "app://localhost/nothing", "app://localhost"));
  EXPECT_TRUE(assets::serve(*f.table, "app://localhost/about.html", "app://localhost"));
  EXPECT_TRUE(f.table->get("about.html"));  // a path without "/" gets one
}

TEST(Assets, ContentTypes) {
  const std::tuple<const char*, std::string, const char*> cases[] = {
      {"/index.html", "", "text/html;charset=utf-8"},
      {"/a/b.CSS", "", "text/css;charset=utf-8"},
      {"/logo.svg", "", "image/svg+xml;charset=utf-8"},
      {"/x.woff2", "", "font/woff2"},
      {"/shot.PNG", "", "image/png"},
      {"/Users/ann/shot", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"/photo", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"/page", "  <!DOCTYPE html><html>", "text/html;charset=utf-8"},
      {"/blob", "\x01\x02", "application/octet-stream"},
  };
  for (const auto& [path, head, want] : cases) EXPECT_EQ(assets::content_type(path, head), want) << path;
}

TEST(Assets, PercentDecodingReplacesInvalidUtf8) {
  EXPECT_EQ(assets::percent_decode_lossy("a%20b%E4%BD%A0"), "a b你");
  EXPECT_EQ(assets::percent_decode_lossy("%FFx%zz"), "\xEF\xBF\xBDx%zz");
}

TEST(Assets, EmbeddedTableServesThePageAndHashesEveryScript) {
  const assets::Table& t = assets::ui_table();
  auto page = assets::serve(t, "app://localhost/", "app://localhost");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  size_t scripts = 0;
  for (const auto& p : t.paths())
    if (p.size() > 3 && p.compare(p.size() - 3, 3, ".js") == 0) ++scripts;
  EXPECT_EQ(t.script_hashes().size(), scripts);
  for (const auto& h : t.script_hashes()) {
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_EQ(h.rfind("'sha256-", 0), 0u);
  }
}

// The home's page loads its other views as chunks on demand: every script and
// stylesheet a page or a chunk names must come from the table itself, as
// what it is (a missing one would be answered with the page, which the web
// view refuses to run).
TEST(Assets, EmbeddedTableServesEveryChunkThePagesName) {
  const assets::Table& t = assets::ui_table();
  // In a page: src="/…" and href="/…". In a chunk: "assets/…" (the preload
  // lists) and "./…" (imports next to the chunk itself).
  const std::regex in_page(R"re((?:src|href)="(/[\w./-]+\.(?:js|css))")re");
  const std::regex in_chunk(R"re([`"'](assets/|\./)([\w.-]+\.(?:js|css))[`"'])re");
  std::set<std::string> named;
  size_t chunks = 0, named_by_chunks = 0;
  for (const auto& p : t.paths()) {
    const bool page = p.size() > 5 && p.compare(p.size() - 5, 5, ".html") == 0;
    const bool chunk = p.rfind("/assets/", 0) == 0 && p.compare(p.size() - 3, 3, ".js") == 0;
    if (!page && !chunk) continue;
    chunks += chunk;
    auto body = t.get(p);
    ASSERT_TRUE(body) << p;
    if (page) {
      for (std::sregex_iterator m(body->begin(), body->end(), in_page), end; m != end; ++m) named.insert((*m)[1]);
    } else {
      for (std::sregex_iterator m(body->begin(), body->end(), in_chunk), end; m != end; ++m) {
        named.insert("/assets/" + (*m)[2].str());
        ++named_by_chunks;
      }
    }
  }
  for (const auto& path : named) {
    auto s = assets::serve(t, "app://localhost" + path, "app://localhost");
    ASSERT_TRUE(s) << path;
    EXPECT_EQ(s->path, path);
    const bool js = path.compare(path.size() - 3, 3, ".js") == 0;
    EXPECT_EQ(s->content_type, js ? "text/javascript;charset=utf-8" : "text/css;charset=utf-8") << path;
  }
  // Where the UI is split, the chunks name one another (the fallback page has none).
  if (chunks > 3) {
    EXPECT_GT(named_by_chunks, 0u);
  }
}
