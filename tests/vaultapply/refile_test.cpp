// Screenshots filed before, through the headless command tool: a change
// moves the drawer entry and the record, and the same list applied again
// after a cut records what was filed instead of failing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

using testing_support::edit_config;
using testing_support::ScopedEnv;
using testing_support::TempHome;

namespace {

const std::string kShot = "0A1B2C3D-0000-4000-8000-00000000AB12";
const std::string kOther = "0A1B2C3D-0000-4000-8000-00000000CD34";
const std::string kKnowledge = "Vault/Knowledge/_对话补录-知识.md";
const std::string kPortfolio = "Vault/Portfolio/_index.md";
const std::string kInspiration = "Vault/Inspiration/_index.md";

class RefileTest : public ::testing::Test {
 protected:
  ScopedEnv tz{"TZ", "UTC"};
  ScopedEnv now{"VESKOS_NOW", "2026-03-04T12:00:00Z"};
  TempHome home;

  void SetUp() override {
    edit_config([&](config::AppConfig& c) {
      c.vault_dir = home.path() + "/Vault";
      c.digest_root = home.path() + "/digest";
    });
  }
  std::string shot(const std::string& id) const {
    home.write("shots/" + id + ".png", testing_support::png_bytes(id));
    return home.path() + "/shots/" + id + ".png";
  }
  json apply(const json& actions) const {
    proc::Options o;
    o.env_set = {{"HOME", home.path()}, {"TZ", "UTC"}, {"VESKOS_NOW", "2026-03-04T12:00:00Z"}};
    o.timeout = std::chrono::seconds(60);
    const auto r = proc::run(
        {std::string(VESK_BUILD_DIR) + "/vesk-invoke", "apply_actions", json({{"actions", actions}}).dump()}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out);
  }
  static json action(const std::string& id, const std::string& path, const std::string& type,
                     const std::string& category) {
    return {{"uuid", id}, {"path", path}, {"type", type}, {"category", category}, {"caption", "cap " + id}};
  }
  json processed() const { return json::parse(home.read(".veskshots/processed.json")); }
  // Drawer entries of the screenshot in a note.
  size_t mentions(const std::string& rel, const std::string& id) const {
    if (!home.exists(rel)) return 0;
    const std::string text = home.read(rel), embed = "![[" + id + ".png|240]]";
    size_t n = 0;
    for (size_t at = text.find(embed); at != std::string::npos; at = text.find(embed, at + 1)) ++n;
    return n;
  }
};

TEST_F(RefileTest, AChangeOfAFiledShotMovesItsEntryRecordAndCorrection) {
  const std::string source = shot(kShot);
  home.write(".veskshots/classifications.json", json({{kShot, {{"category", "reference"}}}}).dump());
  auto first = apply(json::array({action(kShot, source, "accept", "reference")}));
  ASSERT_TRUE(first["results"][0]["ok"].get<bool>()) << first;

  // The review sends the path it shows (the vault's attachment); a later
  // sender may still have the original, long gone, source.
  const struct {
    std::string path;
    const char* to;
    std::string from_drawer, to_drawer, vault_file;
  } steps[] = {
      {home.path() + "/Vault/attachments/" + kShot + ".png", "portfolio", kKnowledge, kPortfolio,
       "Portfolio/_index.md"},
      {source, "reference", kPortfolio, kKnowledge, "Knowledge/_对话补录-知识.md"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.to);
    const json out = apply(json::array({action(kShot, s.path, "change", s.to)}));
    EXPECT_EQ(out["results"][0], json({{"uuid", kShot}, {"ok", true}, {"detail", "cap " + kShot}}));
    EXPECT_EQ(out["summary"]["changed"], 1);
    EXPECT_EQ(mentions(s.from_drawer, kShot), 0u);
    EXPECT_EQ(mentions(s.to_drawer, kShot), 1u);
    const json rec = processed()[kShot];
    EXPECT_EQ(rec["action"], "change");
    EXPECT_EQ(rec["category"], s.to);
    EXPECT_EQ(rec["note_ref"]["vault_file"], s.vault_file);
  }
  EXPECT_EQ(home.read("Vault/attachments/" + kShot + ".png"), testing_support::png_bytes(kShot));
  EXPECT_EQ(home.read("digest/processed/" + kShot + ".png"), testing_support::png_bytes(kShot));
  const std::string log = home.read(".veskshots/feedback.jsonl");
  EXPECT_NE(log.find(R"("from":"reference","to":"portfolio","source":"review")"), std::string::npos) << log;
}

TEST_F(RefileTest, TheSameListAfterACutRecordsWhatWasFiled) {
  const json actions = json::array({action(kShot, shot(kShot), "accept", "reference"),
                                    action(kOther, shot(kOther), "accept", "portfolio"),
                                    action("never", home.path() + "/shots/never.png", "accept", "reference")});
  const json first = apply(actions);
  EXPECT_EQ(first["results"][2]["detail"], "path not found: " + home.path() + "/shots/never.png");

  // A kill before the records were written, and its temporary file.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string left = ".veskshots/processed.json.tmp-" + std::to_string(dead) + "-0";
  home.write(".veskshots/processed.json", "{}");
  home.write(left, "{\"half");

  const json again = apply(actions);
  EXPECT_EQ(again, first) << "the same answer as the run that filed them";
  const json p = processed();
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(p[kShot]["category"], "reference");
  EXPECT_EQ(p[kOther]["category"], "portfolio");
  EXPECT_EQ(mentions(kKnowledge, kShot), 1u);
  EXPECT_EQ(mentions(kPortfolio, kOther), 1u);
  EXPECT_FALSE(home.exists(left));
}

// A filing whose record cannot be stored is an error for that shot; the
// filing itself stays, and a run after the file is readable again records
// it once.
TEST_F(RefileTest, AFilingWhoseRecordCannotBeStoredIsAnError) {
  enum Kind { NoPermission, Folder, Fifo };
  const struct {
    Kind kind;
    std::string id;
  } cases[] = {{NoPermission, kShot}, {Folder, kOther}, {Fifo, "0A1B2C3D-0000-4000-8000-00000000EF56"}};
  const std::string records = home.data_dir() + "/processed.json";
  for (const auto& c : cases) {
    if (c.kind == NoPermission && ::geteuid() == 0) continue;  // root reads anything
    SCOPED_TRACE(c.id);
    std::filesystem::remove_all(records);
    if (c.kind == NoPermission) {
      home.write(".veskshots/processed.json", "{}");
      ::chmod(records.c_str(), 0);
    }
    if (c.kind == Folder) std::filesystem::create_directories(records);
    if (c.kind == Fifo) {
      ASSERT_EQ(::mkfifo(records.c_str(), 0600), 0);
    }
    const json actions = json::array({action(c.id, shot(c.id), "accept", "reference")});

    const json out = apply(actions);
    EXPECT_EQ(out["results"][0]["ok"], false);
    EXPECT_TRUE(out["results"][0]["detail"].get<std::string>().starts_with("cap " + c.id + " | 处理记录没存进 " +
                                                                            records + ":"))
        << out;
    EXPECT_EQ(out["summary"]["accepted"], 0);
    EXPECT_EQ(out["summary"]["errors"], 1);
    EXPECT_EQ(mentions(kKnowledge, c.id), 1u) << "the filing itself stays";
    EXPECT_TRUE(home.exists("digest/processed/" + c.id + ".png"));

    if (c.kind == NoPermission) ::chmod(records.c_str(), 0600);
    else std::filesystem::remove_all(records);
    const json again = apply(actions);
    EXPECT_EQ(again["results"][0]["ok"], true) << again;
    EXPECT_EQ(again["summary"]["accepted"], 1);
    EXPECT_EQ(processed()[c.id]["category"], "reference");
    EXPECT_EQ(mentions(kKnowledge, c.id), 1u);
  }
}

// A move cut short between its two drawers (the entry already in the new
// one, not yet out of the old) is mended by the next filing of the shot:
// one entry, in the drawer of the cluster its record names.
TEST_F(RefileTest, AMoveCutBetweenItsDrawersEndsInExactlyOne) {
  const struct {
    std::string id;
    const char* to;
    std::string drawer;
  } cases[] = {{kShot, "portfolio", kPortfolio}, {kOther, "inspiration", kInspiration}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string source = shot(c.id);
    ASSERT_TRUE(apply(json::array({action(c.id, source, "accept", "reference")}))["results"][0]["ok"].get<bool>());
    home.write(kPortfolio, "---\ntype: drawer\n---\n\n## 画布对话补录\n\n- cap " + c.id + "\n  ![[" + c.id +
                               ".png|240]]\n");
    const json out = apply(json::array({action(c.id, source, "change", c.to)}));
    EXPECT_EQ(out["results"][0]["ok"], true) << out;
    EXPECT_EQ(mentions(kKnowledge, c.id), 0u);
    EXPECT_EQ(mentions(c.drawer, c.id), 1u);
    EXPECT_EQ(mentions(kPortfolio, c.id) + mentions(kInspiration, c.id), 1u);
    EXPECT_EQ(processed()[c.id]["category"], c.to);
  }
}

// The new drawer is written before the old one gives the entry up: when it
// cannot be written the entry stays where it was.
TEST_F(RefileTest, AMoveThatCannotWriteTheNewDrawerLeavesTheOldEntry) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  const std::string source = shot(kShot);
  ASSERT_TRUE(apply(json::array({action(kShot, source, "accept", "reference")}))["results"][0]["ok"].get<bool>());
  home.write(kPortfolio, "---\ntype: drawer\n---\n");
  const std::string folder = home.path() + "/Vault/Portfolio";
  ::chmod(folder.c_str(), 0555);
  const json out = apply(json::array({action(kShot, source, "change", "portfolio")}));
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(out["results"][0]["ok"], false) << out;
  EXPECT_EQ(mentions(kKnowledge, kShot), 1u);
  EXPECT_EQ(mentions(kPortfolio, kShot), 0u);
}

// A filed shot moved by a page that no longer holds its classification
// (after a restart) keeps the caption it was classified with.
TEST_F(RefileTest, AMoveWithoutACaptionKeepsTheStoredOne) {
  home.write(".veskshots/classifications.json",
             json({{kShot, {{"category", "reference"}, {"caption", "一篇讲排序的教程"}}}}).dump());
  const std::string source = shot(kShot);
  json accept = action(kShot, source, "accept", "reference");
  accept["caption"] = "一篇讲排序的教程";
  ASSERT_TRUE(apply(json::array({accept}))["results"][0]["ok"].get<bool>());
  json move = action(kShot, home.path() + "/Vault/attachments/" + kShot + ".png", "change", "portfolio");
  move["caption"] = nullptr;
  const json out = apply(json::array({move}));
  EXPECT_EQ(out["results"][0]["detail"], "一篇讲排序的教程") << out;
  EXPECT_NE(home.read(kPortfolio).find("- 一篇讲排序的教程\n  ![[" + kShot + ".png|240]]"), std::string::npos)
      << home.read(kPortfolio);
  EXPECT_EQ(mentions(kKnowledge, kShot), 0u);
}

}  // namespace
