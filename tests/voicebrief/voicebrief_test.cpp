/*
 * Checks how voice briefs, mp3 files and links in an ElevenLabs folder, are dated, listed and
 * read. Each fixture test gets its own temporary home and fills the folder itself, then runs a
 * command through `invoke` or calls `voice_brief` directly. One test reads times from file names
 * alone and needs no folder. The listing tests cover regular files, links and a missing folder,
 * and the audio tests check that bytes come only from inside the folder and cross the bridge
 * unchanged.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>

#include "anthropic/anthropic.hpp"
#include "app_manifest.hpp"
#include "host/logic/bridge.hpp"
#include "lib/fsx.hpp"
#include "voicebrief/voicebrief.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

using testing_support::invoke;

namespace {

// `home` must stay declared before `dir`, whose initialiser uses it. The folder is not created
// here but by the first `file` or `link`, so a test can still see it missing.
struct BriefTest : ::testing::Test {
  testing_support::TempHome home;
  std::string dir = home.path() + "/ElevenLabs";
  // A failed ASSERT returns from this helper only; the test body goes on.
  void file(const std::string& name, const std::string& bytes = "ID3") const {
    ASSERT_TRUE(fsx::create_dirs(dir));
    ASSERT_TRUE(fsx::write_atomic(dir + "/" + name, bytes, 0644));
  }
  // The target is stored as written, so a relative one is resolved from the link's own folder and
  // one that does not exist makes a dangling link.
  void link(const std::string& name, const std::string& target) const {
    ASSERT_TRUE(fsx::create_dirs(dir));
    ASSERT_EQ(::symlink(target.c_str(), (dir + "/" + name).c_str()), 0);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value.
  json list() const {
    auto a = invoke("list_voice_briefs");
    EXPECT_TRUE(a.ok) << a.error();
    return a.value;
  }
};

}  // namespace

// A time needs the `tts_` prefix, a dashed date, `T`, four dash-separated numbers and `Z`. After
// the `T` the first two dashes become colons and the third a dot, so 07-50-12-345 gives
// 07:50:12.345. Ranges and the widths of the time fields are not checked, as the 9999-99-99 row
// shows, and text after the `Z` is ignored.
TEST(BriefTime, StampsOfBriefFileNames) {
  struct Case {
    const char* name;
    const char* iso;  // null: no time
  } cases[] = {
      {"tts_2025-03-01T07-50-12-345Z.mp3", "2025-03-01T07:50:12.345Z"},
      {"tts_2025-03-01T07-50-12-345Z_x1.1.mp3", "2025-03-01T07:50:12.345Z"},
      {"tts_9999-99-99T1-2-3-4Z.mp3", "9999-99-99T1:2:3.4Z"},
      {"tts_hello.mp3", nullptr},
      {"tts_.mp3", nullptr},
      {"tts_2025-03-01T07-50-12Z.mp3", nullptr},
      {"tts_2025-03-01T07-50-12-34aZ.mp3", nullptr},
      {"tts_2025-03-01X07-50-12-345Z.mp3", nullptr},
      {"tts_2025/03/01T07-50-12-345Z.mp3", nullptr},
      {"tts_2025-03-01T07-50-12-345.mp3", nullptr},
      {"xyz_2025-03-01T07-50-12-345Z.mp3", nullptr},
  };
  for (const auto& c : cases) {
    auto got = voice_brief::iso_utc(c.name);
    // Comparing whole optionals makes a missing time a plain mismatch instead of a read of an
    // empty optional.
    if (c.iso) EXPECT_EQ(got, std::optional<std::string>(c.iso)) << c.name;
    else EXPECT_FALSE(got) << c.name;
  }
}

// The expected order is that of the names compared as text, descending: "h" sorts above "2", and
// "2" above ".". A name without a time therefore can come first.
TEST_F(BriefTest, ListsBackIssuesNewestFirstWithTheSpedCopy) {
  // The plain and the sped file share one stamp, and only the sped one is listed. Their sizes
  // differ, 4 and 3 bytes, so `size_bytes` tells which one was taken.
  file("tts_2025-03-01T07-50-12-345Z.mp3", "aaaa");
  file("tts_2025-03-01T07-50-12-345Z_x1.1.mp3", "bbb");
  file("tts_2025-03-02T07-50-00-001Z.mp3", "cc");
  file("tts_hello.mp3");
  file("tts_.mp3");
  file("最新哨报.mp3");  // a regular file, not the link
  file("Voice.MP3");
  // A directory named like a brief must not become an episode.
  ASSERT_TRUE(fsx::create_dirs(dir + "/tts_x.mp3"));
  auto l = list();
  EXPECT_EQ(l["dir"], dir);
  // A regular file under the link's name gives no latest brief, and that is not an error either.
  EXPECT_TRUE(l["latest"].is_null());
  EXPECT_TRUE(l["latest_error"].is_null());
  std::vector<std::string> names;
  for (const auto& e : l["episodes"]) names.push_back(e["file_name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"tts_hello.mp3", "tts_2025-03-02T07-50-00-001Z.mp3",
                                             "tts_2025-03-01T07-50-12-345Z_x1.1.mp3", "tts_.mp3"}));
  EXPECT_EQ(jsonx::compact(l["episodes"][2]),
            jsonx::compact(json{{"path", dir + "/tts_2025-03-01T07-50-12-345Z_x1.1.mp3"},
                                {"file_name", "tts_2025-03-01T07-50-12-345Z_x1.1.mp3"},
                                {"iso_utc", "2025-03-01T07:50:12.345Z"},
                                {"size_bytes", 3},
                                {"sped", true}}));
  EXPECT_TRUE(l["episodes"][0]["iso_utc"].is_null());
}

// One target is reached through a relative and an absolute link. The fixed name feeds `latest`,
// other working links become specials, and a dangling one becomes a warning.
TEST_F(BriefTest, LinksGiveTheLatestSpecialsAndWarnings) {
  file("tts_2025-03-01T07-50-12-345Z_x1.1.mp3", "bbb");
  link("最新哨报.mp3", "tts_2025-03-01T07-50-12-345Z_x1.1.mp3");
  // Both `.mp3` endings are dropped from the special's name, leaving "weekly".
  link("weekly.mp3.mp3", dir + "/tts_2025-03-01T07-50-12-345Z_x1.1.mp3");
  link("bonus.mp3", "gone.mp3");
  link("tts_2025-03-09T07-50-12-345Z.mp3", "tts_2025-03-01T07-50-12-345Z_x1.1.mp3");  // a link, not a brief
  auto l = list();
  // The path is that of the link's target, so `sped` is also judged by the target's name.
  EXPECT_EQ(l["latest"]["path"], dir + "/tts_2025-03-01T07-50-12-345Z_x1.1.mp3");
  EXPECT_EQ(l["latest"]["sped"], true);
  EXPECT_EQ(l["episodes"].size(), 1u);
  std::vector<std::string> specials;
  for (const auto& s : l["specials"]) specials.push_back(s["name"]);
  std::sort(specials.begin(), specials.end());  // listing order is the file system's
  EXPECT_EQ(specials, (std::vector<std::string>{"tts_2025-03-09T07-50-12-345Z", "weekly"}));
  ASSERT_EQ(l["warnings"].size(), 1u);
  // `rfind` with position 0 matches only at the start, so the system's error text after the colon
  // is left open.
  EXPECT_EQ(l["warnings"][0].get<std::string>().rfind("bonus.mp3 软链悬空:", 0), 0u);
}

TEST_F(BriefTest, DanglingLatestAndMissingFolder) {
  // Must run before `link`, which creates the folder.
  EXPECT_EQ(invoke("list_voice_briefs").error(),
            "读 " + dir + " 失败:No such file or directory (os error 2)(这台机器没有语音哨报链路?)");
  link("最新哨报.mp3", "nowhere.mp3");
  auto l = list();
  EXPECT_TRUE(l["latest"].is_null());
  EXPECT_EQ(l["latest_error"], "最新哨报.mp3 软链悬空:No such file or directory (os error 2)");
  // The dangling latest link is told in `latest_error` only, not a second time as a warning.
  EXPECT_TRUE(l["warnings"].empty());
  EXPECT_EQ(voice_brief::episode_from(dir + "/none.mp3", false).error(),
            "none.mp3: No such file or directory (os error 2)");
}

TEST_F(BriefTest, AudioIsReadOnlyInsideTheFolder) {
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  const std::string mp3("ID3\0\x01\xff", 6);
  file("tts_a.mp3", mp3);
  home.write("secret.mp3", "private");
  // The link lies in the folder by name but leads out of it, so the check has to follow links
  // before comparing paths.
  link("out.mp3", home.path() + "/secret.mp3");
  auto ok = voice_brief::read_audio(dir + "/tts_a.mp3");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, mp3);
  struct Case {
    std::string path, error;
  } cases[] = {
      {dir + "/out.mp3", "拒绝:不在哨报目录内"},
      {dir + "/../secret.mp3", "拒绝:不在哨报目录内"},
      {dir + "Other/x.mp3", "文件不可用:No such file or directory (os error 2)"},
      {dir + "/missing.mp3", "文件不可用:No such file or directory (os error 2)"},
      // The folder counts as inside: it fails only when read.
      {dir, "读 " + dir + " 失败:Is a directory (os error 21)"},
      {dir + "/.", "读 " + dir + " 失败:Is a directory (os error 21)"},
  };
  // The sibling folder does not exist yet, so its row expects a missing file; once it is created
  // below, the same path is refused instead.
  for (const auto& c : cases) EXPECT_EQ(voice_brief::read_audio(c.path).error(), c.error) << c.path;
  // A sibling folder whose name merely starts with the folder's is outside too.
  ASSERT_TRUE(fsx::create_dirs(dir + "Other"));
  home.write("ElevenLabsOther/x.mp3", "x");
  EXPECT_EQ(voice_brief::read_audio(dir + "Other/x.mp3").error(), "拒绝:不在哨报目录内");
}

// The command answers the bytes themselves; through the bridge they leave as
// the raw-bytes answer, not as JSON.
TEST_F(BriefTest, AudioTravelsAsRawBytesThroughTheBridge) {
  // Eight bytes, among them a zero, an invalid UTF-8 byte, a quote and a bracket, which would show
  // any detour through JSON text.
  const std::string mp3("ID3\0\x01\xff\"[", 8);
  file("tts_a.mp3", mp3);
  auto direct = invoke("read_voice_brief_audio", {{"path", dir + "/tts_a.mp3"}});
  ASSERT_TRUE(direct.ok) << direct.error();
  ASSERT_TRUE(direct.value.is_binary());
  EXPECT_EQ(std::string(direct.value.get_binary().begin(), direct.value.get_binary().end()), mp3);

  // The bridge needs a platform object to be built; these calls do nothing and report success.
  struct NoPlatform : bridge::Platform {
    Status open_url(const std::string&) override { return {}; }
    Status reveal_item_in_dir(const std::string&) override { return {}; }
    Status start_dragging(const std::string&) override { return {}; }
    Status toggle_maximize(const std::string&) override { return {}; }
  } platform;
  auto authority = *acl::Authority::parse(manifest::capability_json_text());
  bridge::Bridge b{authority, "k", bridge::AppInfo{"VeskOS", "1", "id", "2"}, platform};
  // Blocks until the bridge replies, whether on this thread or another, which also keeps `done`
  // alive for the callback. The key must equal the "k" given to the bridge.
  auto ask = [&](const json& args) {
    std::promise<std::pair<bool, std::string>> done;
    auto fut = done.get_future();
    b.handle(bridge::Page{"main", "app://localhost/index.html", nullptr},
             json{{"key", "k"}, {"cmd", "read_voice_brief_audio"}, {"args", args}}.dump(),
             [&done](bool ok, bridge::ReplyText t) { done.set_value({ok, std::string(t)}); });
    return fut.get();
  };
  auto [ok, text] = ask({{"path", dir + "/tts_a.mp3"}});
  EXPECT_TRUE(ok);
  // A bytes answer is one mark character followed by the base64 of the content.
  EXPECT_EQ(text, std::string(1, bridge::kBytesMark) + anthropic::base64(mp3));
  auto [bad, err] = ask({{"path", "/etc/passwd"}});
  EXPECT_FALSE(bad);
  // Errors still leave as JSON, hence the quotes around the text.
  EXPECT_EQ(err, "\"拒绝:不在哨报目录内\"");
}
