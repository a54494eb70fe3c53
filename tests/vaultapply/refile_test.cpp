// Screenshots filed before, through the headless command tool: a change
// moves the drawer entry and the record, and the same list applied again
// after a cut records what was filed instead of failing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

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
    home.write("shots/" + id + ".png", "PNG " + id);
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
  EXPECT_EQ(home.read("Vault/attachments/" + kShot + ".png"), "PNG " + kShot);
  EXPECT_EQ(home.read("digest/processed/" + kShot + ".png"), "PNG " + kShot);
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

}  // namespace
