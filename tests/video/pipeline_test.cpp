// The links file, share-line fields, slugs, duplicate names and the card text.
#include <gtest/gtest.h>

#include <set>

#include "video/pipeline.hpp"

using namespace video_pipeline;


// Text functions of the video pipeline run here on in-memory strings, with no files, network or
// clock. parse_inbox splits the links file into inbox and done lines, and those lines go on to
// collect_candidates, as a real links file's would. Slug and file-name checks follow, then the
// rendered card, once as a whole text, so a change in field order, quoting or blank lines shows
// up.
TEST(LinksFile, PartsAndHeadings) {
  struct Case {
    const char* text;
    std::vector<std::string> inbox, done;
  };
  const Case cases[] = {
      // No heading: everything but "#" lines is inbox.
      {"a\n  # x http://h/1\nb\r\n", {"a", "b"}, {}},
      // "## " with nothing after it is not a heading once trimmed: all preamble.
      {"pre\n##   \nx\n", {}, {}},
      // "###" and "##x" are ordinary lines; a done heading that also names the inbox.
      {"pre\n## 收件箱\n### h\n##x\n## 收件箱 已处理\nd\n## more\ni2", {"### h", "##x", "i2"}, {"d"}},
  };
  for (const auto& c : cases) {
    auto p = parse_inbox(c.text);
    EXPECT_EQ(p.inbox, c.inbox) << c.text;
    EXPECT_EQ(p.done, c.done) << c.text;
  }
}

TEST(LinksFile, CreatedHeaderParsesToEmptyParts) {
  const std::string h = links_file_header();
  // rfind with position 0 can match only at the start, so 0 means the header begins with this
  // text.
  EXPECT_EQ(h.rfind("# VeskShots 视频收件箱\n\n手机上看到想留的视频 → 分享", 0), 0u);
  EXPECT_NE(h.find("不按位置。\n\n## 收件箱\n\n## 已处理\n"), std::string::npos);
  EXPECT_EQ(h.back(), '\n');
  auto p = parse_inbox(h);
  // The blank line between the two headings is the one inbox line. Nothing follows the final
  // newline, so the done part has no line at all.
  EXPECT_EQ(p.inbox, std::vector<std::string>{""});
  EXPECT_TRUE(p.done.empty());
}

TEST(LinksFile, ExtractUrls) {
  struct Case {
    const char* text;
    std::vector<std::string> urls;
  };
  // A Chinese character or full-width comma ends a link, and a final full stop or closing bracket
  // is dropped, even one that belongs to the address: "c(1))" gives "c(1". The scheme must be
  // lower case, and two links with nothing between them stay one.
  const Case cases[] = {
      {"看 https://v.douyin.com/abc/中文", {"https://v.douyin.com/abc/"}},
      {"x https://a.b/c，后面", {"https://a.b/c"}},
      {"end http://a.b/c. next", {"http://a.b/c"}},
      {"(see http://a.b/c(1))", {"http://a.b/c(1"}},
      {"http://a/1http://b/2", {"http://a/1http://b/2"}},
      {"HTTP://A.B/ and https://x/y?z=1#f", {"https://x/y?z=1#f"}},
      {"https://", {"https://"}},
      {"no links", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_urls(c.text), c.urls) << c.text;
}

TEST(LinksFile, CandidatesSkipRecordsRepeatsAndSettled) {
  const std::string text =
      "## 收件箱\n"
      "[2025-06-01 09:30] 【阿明的作品】 http://a/1 http://a/2\n"
      "- [x] http://a/3\n"
      "  - [x] http://a/4\n"
      "- [X] http://a/5\n"
      "## 已处理\n"
      "http://a/1 http://a/3 http://a/6\n";
  auto p = parse_inbox(text);
  std::vector<std::string> asked;
  // The callback stands for "already settled" and notes what it was asked about, so the last check
  // can compare the count with the distinct links.
  auto cands = collect_candidates(p.inbox, p.done, [&](const std::string& u) {
    asked.push_back(u);
    return u == "http://a/2";
  });
  std::vector<std::string> urls;
  for (auto& c : cands) urls.push_back(c.url);
  // a/2 is settled, and a/3 and a/4 stand on "- [x]" record lines. A capital "[X]" is no record,
  // so a/5 counts. Skipping a record does not mark its link as seen: a/3 still comes from the done
  // part, where a/1 is a repeat.
  EXPECT_EQ(urls, (std::vector<std::string>{"http://a/1", "http://a/5", "http://a/3", "http://a/6"}));
  // A candidate keeps its whole source line, because the author and the saved-at stamp are read
  // from it.
  EXPECT_EQ(cands[0].line, "[2025-06-01 09:30] 【阿明的作品】 http://a/1 http://a/2");
  EXPECT_EQ(asked.size(), std::set<std::string>(asked.begin(), asked.end()).size());
}

TEST(LinksFile, AuthorAndSavedAt) {
  EXPECT_EQ(extract_author("x【阿明的作品】y"), "阿明");
  EXPECT_EQ(extract_author("【 阿 明 的图文作品】"), "阿 明");
  EXPECT_EQ(extract_author("【阿明】"), std::nullopt);
  EXPECT_EQ(extract_author("【的作品】"), std::nullopt);
  EXPECT_EQ(extract_author("【阿明的作品"), std::nullopt);
  EXPECT_EQ(extract_saved_at("  [2025-06-01 09:30] x"), "2025-06-01 09:30");
  // The stamp must open the line, apart from leading spaces, and be zero-padded to the minute.
  for (const char* bad : {"[2025-6-01 09:30]", "[2025-06-01 9:30]", "[2025-06-01 09:30:00]", "x [2025-06-01 09:30]"})
    EXPECT_EQ(extract_saved_at(bad), std::nullopt) << bad;
}

TEST(Slug, Table) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  };
  // Dots go from the ends but stay inside a name. The cut to max comes last, so "ab cd" becomes
  // "ab-cd" and then "ab-", with its dash left on.
  const Case cases[] = {
      {"", 50, "untitled"},        {"///", 50, "untitled"},        {"...", 50, "untitled"},
      {"a / b", 50, "a-b"},        {"a - b", 50, "a-b"},           {"..Hello World..", 50, "Hello-World"},
      {"Hello.World", 50, "Hello.World"}, {std::string(60, 'x'), 50, std::string(50, 'x')},
      {"中文 标题？好", 50, "中文-标题？好"}, {"ab cd", 3, "ab-"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.in, c.max), c.out) << c.in;
  // A NUL in a title separates like "/" does: a card's file name never holds one.
  EXPECT_EQ(slugify(std::string("a\0b", 3), 50), "a-b");
}

TEST(Slug, DuplicatesAndCardNames) {
  // A match is a date, the exact slug and at most a numeric suffix, so "-a-", "-a-x" and "-ab"
  // fail. The first match in list order wins, here "-12" before the plain name.
  EXPECT_EQ(find_duplicate("a", {"notes.md", "2025-01-01-a-.md", "2025-01-01-a-x.md", "2025-01-01-ab.md",
                                 "2025-01-01-a-12.md", "2025-01-01-a.md"}),
            "2025-01-01-a-12.md");
  EXPECT_EQ(find_duplicate("a", {"2025-01-01-a.md"}), "2025-01-01-a.md");
  EXPECT_EQ(find_duplicate("A", {"2025-01-01-a.md"}), std::nullopt);
  EXPECT_EQ(find_duplicate("untitled", {"2024-12-31-untitled.md"}), "2024-12-31-untitled.md");
  // The plain name and "-2" are taken, so the numbering, which starts at 2, moves on to "-3".
  std::set<std::string> taken{"2025-01-02-X.md", "2025-01-02-X-2.md"};
  EXPECT_EQ(card_filename("2025-01-02", "X", [&](const std::string& n) { return taken.count(n) > 0; }),
            "2025-01-02-X-3.md");
}

TEST(Card, WholeTextWithAuthorAndProjects) {
  // Padding and quotes are deliberate: the category keeps its spaces in the frontmatter but loses
  // them in the tag, while author and transcript are trimmed.
  VideoMeta m{" 生活 ", "说\"法\"\n二", "因为", {{"P1", 85, "聊聊"}, {"P2", 3, "再说"}}};
  const std::string card = render_seed_card("2025-06-01", "标题", "https://x/1", "/t/a.txt", "  稿子\n ", m, " 阿明 ",
                                            "2025-06-01 09:30");
  EXPECT_EQ(card,
            "---\n"
            "type: video-seed\n"
            "status: ready\n"
            "created: 2025-06-01\n"
            "category: \" 生活 \"\n"
            "caption: \"说\\\"法\\\"\\n二\"\n"
            "why: \"因为\"\n"
            "source_url: \"https://x/1\"\n"
            "transcript_file: \"/t/a.txt\"\n"
            "author: \"阿明\"\n"
            "saved_at: \"2025-06-01 09:30\"\n"
            "projects:\n"
            "  - name: \"P1\"\n"
            "    relevance: 85\n"
            "    prompt: \"聊聊\"\n"
            "  - name: \"P2\"\n"
            "    relevance: 3\n"
            "    prompt: \"再说\"\n"
            "tags:\n"
            "  - video/生活\n"
            "---\n"
            "\n"
            "# 标题\n"
            "\n"
            "> 说\"法\"\n二\n"
            "\n"
            "**为什么存它**:因为\n"
            "\n"
            "作者:[[阿明]] · [原视频](https://x/1) · 2025-06-01 09:30\n"
            "\n"
            "## 转译全文\n"
            "\n"
            "稿子\n");
}

TEST(Card, NoAuthorNoStampNoSource) {
  VideoMeta m{"其他", "c", "w", {}};
  const std::string fm = build_frontmatter("2025-06-01", m, "", "/t", "  ", "");
  EXPECT_NE(fm.find("source_url: \"(未知)\"\n"), std::string::npos);
  EXPECT_EQ(fm.find("author:"), std::string::npos);
  EXPECT_EQ(fm.find("saved_at:"), std::string::npos);
  EXPECT_NE(fm.find("projects: []\ntags:"), std::string::npos);
  EXPECT_EQ(fm.substr(fm.size() - 4), "\n---");
  const std::string card = render_seed_card("2025-06-01", "T", "", "/t", "x", m, "", "");
  // With no saved-at stamp the byline falls back to the created date, and absent parts leave no
  // stray separator.
  EXPECT_NE(card.find("**为什么存它**:w\n\n2025-06-01\n\n## 转译全文"), std::string::npos);
  const std::string with_src = render_seed_card("2025-06-01", "T", "http://s", "/t", "x", m, "", "");
  EXPECT_NE(with_src.find("\n[原视频](http://s) · 2025-06-01\n"), std::string::npos);
}
