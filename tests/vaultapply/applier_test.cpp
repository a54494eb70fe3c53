// The native applier over a temporary home: results, counters, processed
// records, the trash and the private store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "vault/actions.hpp"

namespace fs = std::filesystem;
using testing_support::file_mode;
using testing_support::ScopedEnv;
using testing_support::TempHome;

namespace {

constexpr const char* kDay = "2026-03-04";

class ApplierTest : public ::testing::Test {
 protected:
  ScopedEnv tz{"TZ", "UTC"};
  ScopedEnv now{"VESKOS_NOW", "2026-03-04T12:00:00Z"};
  TempHome home;

  std::string image(const std::string& rel, const std::string& bytes = "img") const {
    home.write(rel, testing_support::png_bytes(bytes));
    return home.path() + "/" + rel;
  }
  std::string data(const std::string& rel) const { return home.data_dir() + "/" + rel; }
  json processed() const { return json::parse(home.read(".veskshots/processed.json")); }
  static vault::ActionIn act(std::string uuid, std::string path, std::string type,
                             std::optional<std::string> category = std::nullopt,
                             std::optional<std::string> strategy = std::nullopt, bool sensitive = false) {
    return vault::ActionIn{std::move(uuid), std::move(path), std::move(type), std::move(category), std::string("cap"),
                           std::move(strategy), sensitive};
  }
};

TEST_F(ApplierTest, EmptyListAnswersZeroCountersAndRewritesProcessedPretty) {
  home.write(".veskshots/processed.json", R"({"z":{"action":"switch","k":[1,2]},"a":{"action":"accept"}})");
  const auto out = vault::apply_actions_native({});
  EXPECT_TRUE(out.results.empty());
  EXPECT_EQ(jsonx::compact(out.summary),
            R"({"accepted":0,"changed":0,"deleted_soft":0,"deleted_archive":0,"deleted_hard":0,"personal":0,"errors":0})");
  EXPECT_EQ(home.read(".veskshots/processed.json"),
            jsonx::pretty(json::parse(R"({"z":{"action":"switch","k":[1,2]},"a":{"action":"accept"}})")));
}

TEST_F(ApplierTest, EachActionGetsOneResultOneCounterAndItsRecord) {
  const std::string png = image("shots/a.PNG", "PNG");
  const std::string bare = image("shots/shot", "BARE");
  const std::string jpg = image("shots/x.jpg", "JPG");
  const std::string gone = home.path() + "/shots/gone.png";
  home.write("shots/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  const std::string key = home.path() + "/shots/id_rsa";
  const std::string not_image = "不是图片文件,没有落库:" + key;
  home.write(".veskshots/processed.json",
             R"({"first":{"action":"switch","extra":true},"u13":{"action":"old"},"last":{"action":"accept"}})");
  const std::string trash = data("trash/") + kDay + "/";

  struct Case {
    vault::ActionIn action;
    bool ok;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {act("u1", png, "personal", "reference"), false, "unknown action type: personal"},
      {act("u2", png, "Accept", "reference"), false, "unknown action type: Accept"},
      {act("u3", png, "delete", std::nullopt, "hard"), false, "hard delete (MVP 未实现 · 用 soft 或 archive 代替)"},
      {act("u4", png, "delete", std::nullopt, "shred"), false, "unknown strategy: shred"},
      {act("u5", png, "delete", std::nullopt, "soft"), true, "soft → " + trash + "u5.PNG"},
      {act("u6", gone, "delete"), true, "soft → " + trash + "u6.png"},
      {act("u7", bare, "delete", std::nullopt, std::nullopt, true), true, "soft → " + trash + "u7"},
      {act("u8", jpg, "accept", std::nullopt, std::nullopt, true), true, "🔒 personal → u8.jpg"},
      {act("u9", gone, "change", "reference", std::nullopt, true), false, "path not found: " + gone},
      // A filing moves its source away, so each gets its own image.
      {act("u10", image("shots/u10.png"), "accept", "reference"), true, "cap"},
      {act("u11", image("shots/u11.png"), "change", "reference"), true, "cap"},
      {act("u12", image("shots/u12.png"), "delete", std::nullopt, "archive"), true, "(已归档)"},
      {act("u15", gone, "accept", "reference"), false, "path not found: " + gone},
      {act("u13", jpg, "accept", "reference", std::nullopt, true), true, "🔒 personal → u13.jpg"},
      {act("u14", png, "change", "reference", std::nullopt, true), true, "🔒 personal → u14.PNG"},
      {act("u13", jpg, "delete"), true, "soft → " + trash + "u13.jpg"},
      // Nothing that is no image is filed, privately or not.
      {act("u16", key, "accept", "reference"), false, not_image},
      {act("u17", key, "change", "reference"), false, not_image},
      {act("u18", key, "delete", std::nullopt, "archive"), false, not_image},
      {act("u19", key, "accept", "reference", std::nullopt, true), false, not_image},
  };
  std::vector<vault::ActionIn> actions;
  for (const auto& c : cases) actions.push_back(c.action);
  const auto out = vault::apply_actions_native(actions);

  ASSERT_EQ(out.results.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].action.uuid);
    EXPECT_EQ(out.results[i].uuid, cases[i].action.uuid);
    EXPECT_EQ(out.results[i].ok, cases[i].ok);
    EXPECT_EQ(out.results[i].detail, cases[i].detail);
  }
  EXPECT_EQ(jsonx::compact(out.summary),
            R"({"accepted":1,"changed":1,"deleted_soft":4,"deleted_archive":1,"deleted_hard":0,"personal":3,"errors":10})");

  // Trash copies keep the bytes; a missing source leaves none; the source stays.
  EXPECT_EQ(home.read(".veskshots/trash/2026-03-04/u5.PNG"), testing_support::png_bytes("PNG"));
  EXPECT_EQ(home.read(".veskshots/trash/2026-03-04/u7"), testing_support::png_bytes("BARE"));
  EXPECT_FALSE(fs::exists(trash + "u6.png"));
  EXPECT_TRUE(fs::exists(png));
  // The refused file stayed where it was, and no copy of it was made.
  EXPECT_EQ(home.read("shots/id_rsa"), "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  EXPECT_FALSE(fs::exists(config::cfg().vault_dir + "/attachments/id_rsa"));
  EXPECT_FALSE(fs::exists(config::processed_dir() + "/id_rsa"));
  EXPECT_FALSE(fs::exists(data("personal/") + kDay + "/u19"));

  const json p = processed();
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  // Other writers' records carried through; a replaced record keeps its place.
  EXPECT_EQ(keys, (std::vector<std::string>{"first", "u13", "last", "u5", "u6", "u7", "u8", "u10", "u11", "u12", "u14"}));
  EXPECT_EQ(jsonx::compact(p["first"]), R"({"action":"switch","extra":true})");
  EXPECT_EQ(jsonx::compact(p["u13"]), R"({"action":"delete_soft","category":null,"ts":"2026-03-04","note_ref":null})");
  EXPECT_EQ(jsonx::compact(p["u8"]), R"({"action":"personal","category":null,"ts":"2026-03-04","note_ref":null})");
  const json ref = {{"action", "personal"},
                    {"category", "reference"},
                    {"ts", kDay},
                    {"note_ref",
                     {{"vault_file", "Knowledge/_对话补录-知识.md"},
                      {"vault_dir", config::cfg().vault_dir},
                      {"section", "## 画布对话补录"}}}};
  EXPECT_EQ(p["u14"], ref);
  EXPECT_EQ(p["u10"]["note_ref"], ref["note_ref"]);
  EXPECT_EQ(p["u11"]["action"], "change");
  EXPECT_EQ(jsonx::compact(p["u12"]), R"({"action":"delete_archive","category":null,"ts":"2026-03-04","note_ref":null})");
  // The filed screenshots are in the vault; only the one change that took
  // effect is a correction, and it has no former category.
  const std::string drawer = home.read(config::cfg().vault_dir.substr(home.path().size() + 1) + "/Knowledge/_对话补录-知识.md");
  EXPECT_NE(drawer.find("u10.png"), std::string::npos);
  EXPECT_NE(drawer.find("u11.png"), std::string::npos);
  const std::string log = home.read(".veskshots/feedback.jsonl");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_NE(log.find("\"u11\""), std::string::npos);
  EXPECT_NE(log.find("\"from\":null"), std::string::npos) << log;
}

TEST_F(ApplierTest, PrivateStoreIsOwnerOnlyAndIndexedWithoutTheCaption) {
  const std::string src = image("shots/pw.png", "SECRET");
  auto a = act("uuid-secret", src, "accept", "", std::nullopt, true);
  a.caption = "password 123";
  (void)vault::apply_actions_native({a});
  home.write("shots/pw.png", testing_support::png_bytes("SECRET2"));
  const auto out = vault::apply_actions_native({a});
  ASSERT_TRUE(out.results.at(0).ok);

  const std::string copy = data("personal/") + kDay + "/uuid-secret.png";
  EXPECT_EQ(home.read(".veskshots/personal/2026-03-04/uuid-secret.png"), testing_support::png_bytes("SECRET2"))
      << "the second copy replaces";
  EXPECT_EQ(file_mode(copy), 0600u);
  EXPECT_EQ(file_mode(data("personal")), 0700u);
  EXPECT_EQ(file_mode(data("personal/") + kDay), 0700u);
  EXPECT_EQ(file_mode(data("personal/_index.jsonl")), 0600u);
  const std::string line = R"x({"uuid":"uuid-secret","ts":"2026-03-04","category":"(unknown)","caption":"🔒 敏感截图","stored":")x" +
                           copy + "\"}\n";
  EXPECT_EQ(home.read(".veskshots/personal/_index.jsonl"), line + line);
  EXPECT_EQ(processed()["uuid-secret"]["category"], "") << "an empty category is still the action's category";
}

TEST_F(ApplierTest, CopyNamesTakeTheExtensionInItsOwnCase) {
  const struct {
    const char* file;
    const char* copy;
  } cases[] = {
      {"a.PNG", "u.PNG"}, {"shot", "u"}, {"name.", "u."}, {".hidden", "u"}, {"a.b.heic", "u.heic"}, {"d.ir/file", "u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto out = vault::apply_actions_native({act("u", image(std::string("src/") + c.file), "delete")});
    ASSERT_TRUE(out.results.at(0).ok) << out.results.at(0).detail;
    EXPECT_EQ(out.results[0].detail, "soft → " + data("trash/") + kDay + "/" + c.copy);
    EXPECT_TRUE(fs::exists(data("trash/") + kDay + "/" + c.copy));
  }
}

TEST_F(ApplierTest, DamagedProcessedFileIsSetAsideBeforeReplacing) {
  home.write(".veskshots/processed.json", "{\"kept\": tru");
  (void)vault::apply_actions_native({act("u", home.path() + "/none.png", "delete")});
  EXPECT_EQ(processed().dump(), R"({"u":{"action":"delete_soft","category":null,"ts":"2026-03-04","note_ref":null}})");
  int copies = 0;
  for (const auto& e : fs::directory_iterator(home.data_dir())) {
    if (e.path().filename().string().rfind("processed.json.bad-", 0) != 0) continue;
    ++copies;
    EXPECT_EQ(fsx::read_file(e.path().string()).value_or(""), "{\"kept\": tru");
  }
  EXPECT_EQ(copies, 1);
}

}  // namespace
