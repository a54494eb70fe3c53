// The diagnostics report: masking of settings and log, the log tail, the
// timestamp from the `date` tool (a script in a temporary PATH), and the
// written file with its reveal through a fake application handle.
#include <filesystem>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "health/health.hpp"
#include "lib/fsx.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

const std::string kBullets = "•••";

class FakeHandle : public app::AppHandle {
 public:
  std::vector<std::string> revealed;
  Status allow_asset_dir(const std::string&) override { return {}; }
  void emit(const std::string&, const json&) override {}
  Status eval_in_window(const std::string&, const std::string&) override { return {}; }
  Result<std::optional<std::string>> pick_folder(const std::string&) override { return std::nullopt; }
  void exit(int) override {}
  void restart() override {}
  std::string version() const override { return "9.8.7"; }
  Status reveal_path(const std::string& path) override {
    revealed.push_back(path);
    return Err("no file manager");  // must not fail the export
  }
};

TEST(DiagnosticsMasking, LogKeysLoseTheirBody) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"key=sk-ant-api03-AbC_dEf-123 end", "key=sk-" + kBullets + " end"},
      {"sk-12345678", "sk-" + kBullets},
      {"sk-1234567 stays", "sk-1234567 stays"},
      {"tasksk-abcdefgh.", "tasksk-" + kBullets + "."},
      {"a sk-aaaaaaaa b sk-bbbbbbbbbbbb\nsk-cccccccc", "a sk-" + kBullets + " b sk-" + kBullets + "\nsk-" + kBullets},
      {"SK-ABCDEFGHIJ sk_abcdefghij", "SK-ABCDEFGHIJ sk_abcdefghij"},
      {"sk-abcd€efghij", "sk-abcd€efghij"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(health::scrub_secrets(c.in), c.out) << c.in;
}

TEST(DiagnosticsMasking, SettingsSecretsByMemberName) {
  const json in = json::parse(R"J({
    "anthropic_api_key": "", "weread_api_key": "  ", "anytocopy_api_secret": "s3",
    "veskchef_api_token": "t", "veskchef_api_base": "https://chef", "Slack_WebHook": "https://hook",
    "PASSWORD": "pw", "classify_provider": {"kind": "openai_compat", "base_url": "https://x", "api_key": "k", "model": "m"},
    "keys": ["plain", {"token": "t2"}], "keyring": 7, "sources": [{"path": "/secret/folder"}]
  })J");
  const json want = json::parse(R"J({
    "anthropic_api_key": "(未配置)", "weread_api_key": "(未配置)", "anytocopy_api_secret": "•••(已配置)",
    "veskchef_api_token": "•••(已配置)", "veskchef_api_base": "https://chef", "Slack_WebHook": "•••(已配置)",
    "PASSWORD": "•••(已配置)", "classify_provider": {"kind": "openai_compat", "base_url": "https://x", "api_key": "•••(已配置)", "model": "m"},
    "keys": ["plain", {"token": "•••(已配置)"}], "keyring": 7, "sources": [{"path": "/secret/folder"}]
  })J");
  json v = in;
  health::redact_json(v);
  EXPECT_EQ(v, want);
}

TEST(DiagnosticsLog, TailWithoutItsFirstLine) {
  TempDir dir;
  const std::string cut_char = "一";  // three bytes; the cut falls after its first
  // 9 + 3 + 199978 + 20 bytes: the last 200,000 start at the character's second byte.
  std::string long_log = "old line\n" + cut_char + std::string(199978, 'x') + "\nkept sk-abcdefghij\n";
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::string want;
  };
  const Case cases[] = {
      {"short log", "one\ntwo\nthree\nfour\nfive\n", "two\nthree\nfour\nfive\n"},
      {"no line feed", "only a partial line", "only a partial line"},
      {"cut inside a character", long_log, "kept sk-" + kBullets + "\n"},
      {"missing", std::nullopt,
       "(读不到 debug.log:No such file or directory (os error 2) —— 这本身也是有用的诊断信息)\n"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    if (c.content) dir.write(c.name, *c.content);
    EXPECT_EQ(health::log_tail_section(path), c.want) << c.name;
  }
}

class DiagnosticsExport : public ::testing::Test {
 protected:
  TempHome home;
  TempDir tools;
  ScopedEnv path{"PATH", tools.path()};
  ScopedEnv now{"VESKOS_NOW", "2024-05-10T12:00:00Z"};
  ScopedEnv no_env_key{"ANTHROPIC_API_KEY", std::nullopt};
  FakeHandle app;

  void SetUp() override {
    config::AppConfig c = config::AppConfig::defaults();
    c.schema_version = 2;
    c.sources = {config::SourceCfg::folder(home.path() + "/gone")};
    c.anthropic_api_key = "sk-ant-settings-SECRET1";
    c.anytocopy_api_secret = "  ";
    c.veskchef_api_base = "https://chef.example";
    ASSERT_TRUE(config::write_config_file(c));
    config::reset_for_tests();
  }
  void fake_date(const std::string& prints) const {
    tools.write("date", "#!/bin/sh\n[ \"$1\" = '+%Y-%m-%d %H:%M:%S' ] || exit 3\nprintf '" + prints + "'\n", 0755);
  }
};

TEST_F(DiagnosticsExport, ReportOnTheDesktop) {
  fake_date("2025-03-08 21:07:45\\n");
  fs::create_directories(home.path() + "/Desktop");
  home.write(".veskshots/debug.log", "first line\nclassify with sk-ant-api03-LOGSECRET99 failed\nlast\n");

  auto path = health::export_diagnostics(app);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, home.path() + "/Desktop/VeskOS-诊断-2025-03-08-21-07-45.txt");
  EXPECT_EQ(app.revealed, std::vector<std::string>{*path});
  const std::string r = fsx::read_file(*path).value_or("");

  const std::string head = "VeskOS 诊断导出\n版本: v9.8.7\n时间: 2025-03-08 21:07:45\n架构: x86_64\n系统: ";
  EXPECT_EQ(r.substr(0, head.size()), head);
  const std::string sys = r.substr(head.size(), r.find('\n', head.size()) - head.size());
  EXPECT_EQ(sys.substr(sys.size() - 4), " · ") << "the os description's last line feed becomes a separator";

  const std::string h = home.path();
  const std::string checks = "\n\n══ 链路诊断(实测,非配置)══\n"
                             "[warn] 监听文件夹: 1 个目录当前访问不到(可能是云盘还没同步下来) → 确认这些目录还在,或在「数据源」里移除它们\n"
                             "[ok] 知识库: 可写入:" + h + "/Screenshots Vault\n"
                             "[ok] 本机工作区: " + h + "/.veskshots\n"
                             "[ok] 分类引擎: Anthropic Haiku(设置里的 key)\n"
                             "\n══ 配置(已脱敏:key/token/webhook 打码)══\n{\n  \"schema_version\": 2,\n";
  EXPECT_NE(r.find(checks), std::string::npos) << r;
  for (const char* shown : {"  \"anthropic_api_key\": \"•••(已配置)\",\n", "  \"anytocopy_api_secret\": \"(未配置)\",\n",
                            "  \"veskchef_api_base\": \"https://chef.example\",\n"})
    EXPECT_NE(r.find(shown), std::string::npos) << shown;
  EXPECT_EQ(r.find("SECRET"), std::string::npos) << "no secret of the settings or the log";
  const std::string tail = "\n}\n\n══ debug.log(最近 ~200KB,已脱敏)══\nclassify with sk-" + kBullets + " failed\nlast\n";
  EXPECT_EQ(r.substr(r.size() - tail.size()), tail);
  EXPECT_EQ(testing_support::file_mode(*path), 0600u);

  // Within the same second the next export replaces the file.
  home.write(".veskshots/debug.log", "x\nsecond run\n");
  ASSERT_EQ(health::export_diagnostics(app), path);
  EXPECT_NE(fsx::read_file(*path).value_or("").find("second run"), std::string::npos);
}

TEST_F(DiagnosticsExport, TimestampFallsBackToEpochSeconds) {
  struct Case {
    const char* name;
    std::optional<std::string> prints;  // none: no `date` tool at all
  };
  const Case cases[] = {{"no date tool", std::nullopt}, {"blank output", " \\n\\t"}};
  fs::create_directories(home.path() + "/Desktop");
  for (const auto& c : cases) {
    fs::remove(tools.file("date"));
    if (c.prints) fake_date(*c.prints);
    EXPECT_EQ(health::chrono_free_timestamp(), "epoch-1715342400") << c.name;
    auto path = health::export_diagnostics(app);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, home.path() + "/Desktop/VeskOS-诊断-epoch-1715342400.txt") << c.name;
    EXPECT_NE(fsx::read_file(*path).value_or("").find("\n时间: epoch-1715342400\n"), std::string::npos) << c.name;
  }
}

TEST_F(DiagnosticsExport, MissingDesktopFailsAndRevealsNothing) {
  fake_date("2025-03-08 21:07:45");
  const std::string path = home.path() + "/Desktop/VeskOS-诊断-2025-03-08-21-07-45.txt";
  auto r = health::export_diagnostics(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "写 " + path + " 失败:No such file or directory (os error 2)");
  EXPECT_TRUE(app.revealed.empty());
  EXPECT_FALSE(fs::exists(home.path() + "/Desktop"));
  EXPECT_EQ(testing_support::invoke("export_diagnostics").error(), "命令 export_diagnostics 需要应用窗口,无窗口运行时不可用");
}

}  // namespace
