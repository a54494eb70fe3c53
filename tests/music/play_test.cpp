// Handing songs to the players: the orpheus address, `open` and `pgrep`
// (faked by scripts), and the Play-button search over an in-memory tree.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/json.hpp"
#include "lib/proc.hpp"
#include "music/music.hpp"
#include "support/temp_home.hpp"

namespace {

// Decodes standard base64. val gathers six bits per character, and bits, which starts at -8, turns
// non-negative once a whole byte is ready. For "TWE=", T and W make val 1238 with bits 4, and 1238
// >> 4 is 77, 'M'; E makes val 79236 with bits 2, whose next byte is 97, 'a'; '=' ends the input.
std::string b64decode(const std::string& in) {
  const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    if (c == '=') break;
    val = (val << 6) + static_cast<int>(abc.find(c));
    if ((bits += 6) >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// Fake `open` and `pgrep` first in the children's PATH; `open` records its arguments.
struct Tools {
  testing_support::TempHome home;
  testing_support::TempDir dir;
  // Read while members are initialised, before the constructor body installs the fake directory,
  // so the destructor can put the earlier one back.
  std::string old = proc::tools_dir();
  Tools(const std::string& open_body, const std::string& pgrep_out) {
    // The arguments are logged, one per line, before open_body runs, so a body that exits with a
    // failure still leaves its record. Appending makes a second call show up as extra lines.
    dir.write("open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + dir.file("open.log") + "\n" + open_body + "\n", 0755);
    // pgrep_out lands between single quotes in the script, so it must not contain one itself.
    dir.write("pgrep", "#!/bin/sh\nprintf '%s' '" + pgrep_out + "'\n", 0755);
    proc::set_tools_dir(dir.path());
    music::set_play_wait_ms_for_tests(0);
  }
  ~Tools() { proc::set_tools_dir(old); }
  // Returns an empty string when the log does not exist, which is how a test sees that `open`
  // never ran.
  std::string opened() const {
    std::ifstream f(dir.file("open.log"));
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

TEST(Orpheus, PlayCommandRoundTrips) {
  // The second id holds a quote and a backslash, so it survives only if the command is built with
  // proper JSON escaping.
  for (std::string id : {"186016", "a\"b\\c"}) {
    std::string url = music::orpheus_url(id);
    ASSERT_EQ(url.rfind("orpheus://", 0), 0u);
    std::string text = b64decode(url.substr(10));
    json cmd = json::parse(text);
    // Writing the parsed command again must give the same text, which rules out stray whitespace.
    EXPECT_EQ(jsonx::compact(cmd), text);
    EXPECT_EQ(cmd["id"], id);
    // The type key has to come first; the prefix compared is exactly 15 characters long.
    EXPECT_EQ(text.substr(0, 15), R"({"type":"song",)");
  }
}

TEST(NeteasePlay, OpenOutcomeBecomesTheResult) {
  {
    Tools t("exit 0", "");
    EXPECT_TRUE(music::netease_search_play("186016"));
    EXPECT_EQ(t.opened(), music::orpheus_url("186016") + "\n");
  }
  {
    // The error carries what `open` wrote to standard error, trailing newline included.
    Tools t("echo 'no handler for orpheus' >&2; exit 1", "");
    auto r = music::netease_search_play("1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "open orpheus failed: no handler for orpheus\n");
  }
}

// The first case stops at `open`, whose exit code does not appear in the message. The next three
// stop at `pgrep`: empty output, blanks and "12x" are not process ids. The last gets past that
// check and fails only when looking for the button.
TEST(AppleMusicPlay, OpenAndPgrepFailures) {
  struct Case {
    std::string open_body, pgrep_out, want;
  } cases[] = {
      {"echo bad >&2; exit 3", "", "open failed: bad\n"},
      {"exit 0", "", "Music not running"},
      {"exit 0", "  \n", "Music not running"},
      {"exit 0", "12x\n", "Music not running"},
      // Linux has no accessibility view of the player: nothing to press.
      {"exit 0", "4242\n777\n", "play button not found"},
  };
  for (const auto& c : cases) {
    Tools t(c.open_body, c.pgrep_out);
    auto r = music::apple_music_open_play("music://music.apple.com/x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want) << c.pgrep_out;
    // The link was opened in every case, even where the player is then reported as not running.
    EXPECT_EQ(t.opened(), "music://music.apple.com/x\n");
  }
}

// Only the music service's links reach `open`; anything else is refused
// before any program runs.
TEST(AppleMusicPlay, OtherAddressesAreRefused) {
  for (std::string bad : {"file:///home/u/.local/share/applications/x.desktop", "https://evil.example/x",
                          "https://music.apple.com@evil.example/", "smb://host/share", "-a", "/usr/bin/xterm",
                          "music://x y"}) {
    // Both tools are set to succeed, so a failure here can only come from the address check.
    Tools t("exit 0", "4242\n");
    auto r = music::apple_music_open_play(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "refused address (only music:// and Apple Music https:// links are opened): " + bad);
    EXPECT_EQ(t.opened(), "") << bad;
  }
  // These go through the predicate alone, without opening anything. The scheme may be in capitals,
  // and the itunes host is accepted too.
  for (std::string good : {"music://music.apple.com/cn/album/1?i=2", "https://music.apple.com/cn/album/1",
                           "HTTPS://itunes.apple.com/x"})
    EXPECT_TRUE(music::apple_music_link(good)) << good;
}

// An in-memory accessibility element.
struct Node : ax::Element {
  // An unset role or title reads as an attribute that cannot be copied.
  std::optional<std::string> role, title, desc;
  std::vector<ax::ElementRef> kids;
  bool has_kids = true;
  bool press_ok = true;
  int presses = 0;
  std::optional<ax::Value> copy_attribute(const std::string& n) override {
    if (n == "AXRole" && role) return *role;
    if (n == "AXTitle" && title) return *title;
    // Unlike role and title, an unset description answers with a value that is not a string, so
    // the search also has to cope with that type.
    if (n == "AXDescription") return desc ? ax::Value(*desc) : ax::Value(ax::Other{});
    if (n == "AXChildren" && has_kids) return kids;
    return std::nullopt;
  }
  bool perform(const std::string& action) override {
    EXPECT_EQ(action, "AXPress");
    // Counted even when press_ok makes the press fail, so a test can tell a failed press from no
    // press.
    ++presses;
    return press_ok;
  }
};

std::shared_ptr<Node> button(const std::string& title, const std::string& desc = "") {
  auto n = std::make_shared<Node>();
  n->role = "AXButton", n->title = title, n->desc = desc;
  return n;
}

// Only a title of exactly "Play" or "播放" is pressed. The first hit's press fails, so the walk goes
// on instead of stopping. "Play" as a description, or as part of a longer title, is logged as a
// near miss and not pressed, while lower-case "play" is not logged at all. A hit is logged whether
// or not its press works.
TEST(PlayButtonSearch, PressesTheFirstExactPlayAndLogsNearMisses) {
  auto root = std::make_shared<Node>();
  auto failing = button("Play");
  failing->press_ok = false;
  auto inner = std::make_shared<Node>();
  auto target = button("播放", "a\"b");
  inner->kids = {button("play"), button("", "Play"), button("Play all"), target};
  root->kids = {failing, inner};
  uint32_t counter = 0;
  std::vector<std::string> log;
  EXPECT_TRUE(ax::press_button_where(*root, 0, counter, log));
  EXPECT_EQ(failing->presses, 1);
  EXPECT_EQ(target->presses, 1);
  // Visits in depth-first order: the root, the failing button, inner, then inner's four children,
  // making 7.
  EXPECT_EQ(counter, 7u);
  EXPECT_EQ(log, (std::vector<std::string>{R"(HIT d1 title="Play" desc="")", R"(near-miss d2 title="" desc="Play")",
                                           R"(near-miss d2 title="Play all" desc="")",
                                           R"(HIT d2 title="播放" desc="a\"b")"}));
}

TEST(PlayButtonSearch, DepthAndVisitLimits) {
  // A chain 31 levels below the root: the button at depth 31 is never seen.
  auto root = std::make_shared<Node>();
  // A plain pointer is enough, because each node is owned by its parent's kids and the whole chain
  // hangs from root.
  Node* at = root.get();
  for (int d = 1; d <= 30; ++d) {
    auto n = std::make_shared<Node>();
    at->kids = {n};
    at = n.get();
  }
  auto deep = button("Play");
  at->kids = {deep};
  uint32_t counter = 0;
  std::vector<std::string> log;
  EXPECT_FALSE(ax::press_button_where(*root, 0, counter, log));
  // The root plus the nodes at depths 1 to 30.
  EXPECT_EQ(counter, 31u);
  EXPECT_EQ(deep->presses, 0);

  // 9,000 siblings: the walk stops at 8,001 elements, the last Play unseen.
  auto wide = std::make_shared<Node>();
  for (int i = 0; i < 9000; ++i) wide->kids.push_back(std::make_shared<Node>());
  auto late = button("Play");
  wide->kids.push_back(late);
  // The caller owns the counter and the visit limit is measured on it, so each new search has to
  // start from zero.
  counter = 0;
  EXPECT_FALSE(ax::press_button_where(*wide, 0, counter, log));
  // The root is included in the count, which leaves 1,000 plain siblings and the button beyond the
  // limit.
  EXPECT_EQ(counter, 8001u);
  EXPECT_EQ(late->presses, 0);

  // No readable attributes at all (no permission): only the root is looked at.
  counter = 0;
  EXPECT_FALSE(ax::press_button_where(*ax::application(1), 0, counter, log));
  EXPECT_EQ(counter, 1u);
}

}  // namespace
