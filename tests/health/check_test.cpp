// The health check against real folders in a temporary home, the stand-in
// photo library for the Photos link, and a scripted library for the
// branches the stand-in cannot produce (failing counts).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "albumlink/standin_fixture.hpp"
#include "config/config.hpp"
#include "health/health.hpp"
#include "lib/fsx.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using health::HealthItem;
using testing_support::ScopedEnv;
using testing_support::TempHome;

namespace {

// Expected wording is spelled out here and not taken from the health code, so a change of text
// there has to be repeated in this file.
const std::string kNoKeyFix = "可以先逛,想分类截图时再去「AI 引擎」填 —— 不填也能浏览已有内容";
// Names where this desktop's screenshots go, not the Mac's keys and Desktop.
const std::string kEmptyLibraryFix =
    "VeskOS 只认 iPhone/iPad 截屏后经 iCloud 同步进「照片」的那种(照片 App 里「截屏」相簿);这台电脑上按 PrtSc "
    "截的图存在「图片」文件夹的 Screenshots 里、不进「照片」。想先试用:在「数据源」里添加一个截图文件夹(文件夹来源)";

HealthItem item(const char* key, const char* title, const char* status, const std::string& detail) {
  return HealthItem(key, title, status, detail);
}

// Writes the settings file and makes the next read load it.
void use_settings(const std::function<void(config::AppConfig&)>& edit) {
  // Starts from the defaults each time, so a case does not inherit settings from the one before.
  // Dropping the loaded copy at the end is what makes the new file count; without it a check could
  // still see the previous case's settings.
  config::AppConfig c = config::AppConfig::defaults();
  c.schema_version = 2;
  edit(c);
  ASSERT_TRUE(config::write_config_file(c));
  config::reset_for_tests();
}

// Takes its argument by value and returns the changed copy, so it can wrap a freshly made source
// inside a braced list.
config::SourceCfg disabled(config::SourceCfg s) {
  s.enabled = false;
  return s;
}

// ---- the Photos link, scripted -----------------------------------------------

TEST(HealthPhotos, ItemByListingAuthorisationAndCounts) {
  // The case fields are filled by position: today's listing, the authorisation word, the two
  // counts, the expected item, and the day spans expected to be counted, in call order.
  struct Case {
    const char* name;
    Result<size_t> today;
    std::string auth;
    Result<uint64_t> total, week;
    HealthItem want;
    std::vector<uint32_t> counted;
  };
  // The detail of a failed item is the listing's own error text, which is why it equals the
  // message given to Err in the table; the authorisation word decides just the fix.
  const auto fail = [](const std::string& fix) {
    return item("photos", "「照片」图库", "fail", "读不到").with_fix(fix);
  };
  const auto info = [](const std::string& d) { return item("photos", "「照片」图库", "info", d); };
  // A failed listing is never followed by a count. When the listing works, one or more shots give
  // ok at once, and zero leads on: limited access warns without counting, otherwise the whole
  // library is counted over 36500 days and then the last 7. A failed or zero total ends the check
  // before the week is asked for. If only the week fails, its part of the sentence is dropped and
  // the total still shown. Authorisation words match exactly, so "denied " with a trailing space
  // gets the general fix.
  const Case cases[] = {
      {"missing component", Err("读不到"), "unavailable", 0u, 0u,
       fail("照片组件缺失 —— 重新安装 VeskOS 即可;也可以先只用「监听文件夹」"), {}},
      {"restricted", Err("读不到"), "restricted", 0u, 0u,
       fail("受限通常来自 MDM 或屏幕使用时间,需要设备管理者放开"), {}},
      {"denied", Err("读不到"), "denied", 0u, 0u, fail("系统设置 › 隐私与安全性 › 照片 里打开 VeskOS"), {}},
      {"component error", Err("读不到"), "error: helper crashed", 0u, 0u,
       fail("照片组件异常 —— 重装 VeskOS 可修复;在那之前可以先用「监听文件夹」"), {}},
      {"not asked yet", Err("读不到"), "not-determined", 0u, 0u,
       fail("在「数据源」里点「连接照片图库」并允许访问"), {}},
      {"denied is matched exactly", Err("读不到"), "denied ", 0u, 0u,
       fail("在「数据源」里点「连接照片图库」并允许访问"), {}},
      {"today's shots", size_t{3}, "authorized", 0u, 0u, item("photos", "「照片」图库", "ok", "今天读到 3 张截屏"), {}},
      {"selected photos only", size_t{0}, "limited", 120u, 3u,
       item("photos", "「照片」图库", "warn", "只授权了『仅选定照片』—— 新截屏读不到,永远是 0 张")
           .with_fix("系统设置 › 隐私与安全性 › 照片 里把 VeskOS 改成「完全访问」"),
       {}},
      {"library cannot be counted", size_t{0}, "authorized", Err("数不动"), 3u,
       info("今天读到 0 张截屏 —— 没能核对图库里有没有截屏:数不动"), {36500}},
      {"no screenshot at all", size_t{0}, "authorized", 0u, 0u,
       item("photos", "「照片」图库", "warn", "已授权,但图库里一张「截屏」类型的照片都没有").with_fix(kEmptyLibraryFix),
       {36500}},
      {"quiet today", size_t{0}, "authorized", 120u, 3u, info("今天还没有新截屏(图库里共 120 张截屏,最近 7 天 3 张)"),
       {36500, 7}},
      {"week cannot be counted", size_t{0}, "authorized", 120u, Err("数不动"), info("今天还没有新截屏(图库里共 120 张截屏)"),
       {36500, 7}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> counted;
    std::vector<uint32_t> listed;
    // Stands in for the library with three callbacks: list, authorisation and count. They capture
    // the case and the two logs by reference, which is fine because the object lives no longer
    // than one turn of the loop.
    health::PhotoLibrary lib{
        [&](uint32_t days) -> Result<std::vector<json>> {
          listed.push_back(days);
          if (!c.today) return Err(c.today.error());
          // Empty objects are enough, since the item depends on how many shots there are and not
          // on what they contain.
          return std::vector<json>(*c.today, json::object());
        },
        [&] { return c.auth; },
        [&](uint32_t days) {
          counted.push_back(days);
          // The same callback serves both counts; the span tells them apart, with 7 for the week
          // and anything else treated as the total.
          return days == 7 ? c.week : c.total;
        },
    };
    const HealthItem got = health::photos_item(lib);
    EXPECT_EQ(got, c.want) << c.name << ": " << got.line();
    // One listing with a span of one day, in every case: a second listing or a wider span fails
    // here even if the item's text is right.
    EXPECT_EQ(listed, std::vector<uint32_t>{1}) << c.name << ": today's listing only";
    EXPECT_EQ(counted, c.counted) << c.name;
  }
}

// ---- the whole check in a temporary home ---------------------------------------

class HealthCheck : public ::testing::Test {
 protected:
  // Has to stay the first member: h and vault_dir are initialised from its path, and members are
  // built in order of declaration.
  TempHome home;
  // Keeps a key set on the machine that runs the tests from turning the expected "no key" item
  // into an ok one.
  ScopedEnv no_env_key{"ANTHROPIC_API_KEY", std::nullopt};
  std::string h = home.path();
  // Matches the vault folder in the default settings, which use_settings starts from; a case that
  // sets vault_dir itself must not expect vault_ok().
  std::string vault_dir = h + "/Screenshots Vault";

  HealthItem vault_ok() const { return item("vault", "知识库", "ok", "可写入:" + vault_dir); }
  HealthItem workspace_ok() const { return item("workspace", "本机工作区", "ok", h + "/.veskshots"); }
  static HealthItem no_key() { return item("ai", "分类引擎", "warn", "还没配 API key").with_fix(kNoKeyFix); }
};

// Items come in a fixed order: the sources, then vault, workspace and engine. The tables list the
// expected items in that order and compare them one by one.
TEST_F(HealthCheck, ItemsAndOrderBySettingsAndFolders) {
  struct Case {
    const char* name;
    std::function<void(config::AppConfig&)> setup;
    std::vector<HealthItem> want;
  };
  // One ordinary file serves as three obstacles: a watched folder that is no folder, the parent of
  // a folder path, and the vault folder itself.
  home.write("plain-file", "x");
  fs::create_directories(h + "/shots/a");
  fs::create_directories(h + "/shots/b");
  ::chmod((h + "/shots/b").c_str(), 0);  // unreadable still exists: the link is there
  const auto folder = [&](const std::string& p) { return config::SourceCfg::folder(p); };
  // Switched-off sources count for nothing: the fail item appears when none is enabled, and the
  // disabled missing folder is not among the 2 out of reach. A blank path falls between: the
  // source is enabled, so there is no fail, but it names no folder, so there is no folder item
  // either.
  const Case cases[] = {
      {"nothing enabled, a switched-off Photos source included",
       [&](config::AppConfig& c) { c.sources = {disabled(config::SourceCfg::photos()), disabled(folder(h + "/shots/a"))}; },
       {item("sources", "截图来源", "fail", "一个来源都没启用")
            .with_fix("在「数据源」里连接「照片」图库,或添加一个截图文件夹"),
        vault_ok(), workspace_ok(), no_key()}},
      {"a blank folder path is no folder",
       [&](config::AppConfig& c) { c.sources = {folder(" \t")}; },
       {vault_ok(), workspace_ok(), no_key()}},
      {"two of three folders out of reach",
       [&](config::AppConfig& c) {
         // The second path does not exist and the third runs through an ordinary file; both are
         // counted as out of reach, and the first is reachable, hence 2.
         c.sources = {folder(h + "/shots/a"), folder(h + "/gone"), folder(h + "/plain-file/sub"),
                      disabled(folder(h + "/also-gone"))};
       },
       {item("folders", "监听文件夹", "warn", "2 个目录当前访问不到(可能是云盘还没同步下来)")
            .with_fix("确认这些目录还在,或在「数据源」里移除它们"),
        vault_ok(), workspace_ok(), no_key()}},
      {"every folder reachable, an unreadable one too",
       [&](config::AppConfig& c) { c.sources = {folder(h + "/shots/a"), folder(h + "/shots/b")}; },
       {item("folders", "监听文件夹", "ok", "2 个目录可访问"), vault_ok(), workspace_ok(), no_key()}},
      {"a file is not a folder",
       [&](config::AppConfig& c) { c.sources = {folder(h + "/plain-file")}; },
       {item("folders", "监听文件夹", "warn", "1 个目录当前访问不到(可能是云盘还没同步下来)")
            .with_fix("确认这些目录还在,或在「数据源」里移除它们"),
        vault_ok(), workspace_ok(), no_key()}},
      {"vault below a file; imports folder taken by a file",
       [&](config::AppConfig& c) {
         // This case must stay last. It replaces the imports folder with a file and nothing puts
         // the folder back, so the workspace item would fail in any case placed after it. Both
         // errors are number 17, which Linux gives when a folder is to be created where something
         // already exists.
         c.sources = {folder(h + "/shots/a")};
         c.vault_dir = h + "/plain-file";
         fs::remove_all(h + "/.veskshots/imports");
         home.write(".veskshots/imports", "");
       },
       {item("folders", "监听文件夹", "ok", "1 个目录可访问"),
        item("vault", "知识库", "fail", "写不进去:File exists (os error 17)")
            .with_fix("在「数据源」里换一个你有写权限的目录"),
        item("workspace", "本机工作区", "fail", "File exists (os error 17)"), no_key()}},
  };
  for (const auto& c : cases) {
    // The setup runs here, inside the loop, so changes a case makes on disk take effect just
    // before its own check and not while the table is built.
    use_settings(c.setup);
    const auto got = health::run_health_check();
    // Fatal, because the loop below uses the same index for both lists and would read past the end
    // of the shorter one.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.want[i]) << c.name << ": " << got[i].line();
  }
}

TEST_F(HealthCheck, ProbesCreateFoldersAndLeaveNoProbeFile) {
  use_settings([](config::AppConfig&) {});
  // Goes through the command and not run_health_check(), so the JSON shape is tested along with
  // the items.
  auto answer = testing_support::invoke("health_check");
  ASSERT_TRUE(answer.ok) << answer.error();
  // A writability check has to write something. It may create the folders it needs, but the file
  // it tries out must be gone afterwards.
  for (const auto* dir : {"/Screenshots Vault/attachments", "/.veskshots", "/.veskshots/imports"}) {
    EXPECT_TRUE(fsx::is_dir(h + dir)) << dir;
    EXPECT_FALSE(fsx::exists(h + dir + "/.veskos-write-probe")) << dir;
  }
  // On the wire an item without a fix has exactly four members; `fix` comes last.
  ASSERT_TRUE(answer.value.is_array());
  ASSERT_EQ(answer.value.size(), 4u);
  EXPECT_EQ(answer.value[1], (json{{"key", "vault"}, {"title", "知识库"}, {"status", "ok"}, {"detail", "可写入:" + vault_dir}}));
  EXPECT_EQ(answer.value.back(), (json{{"key", "ai"},
                                      {"title", "分类引擎"},
                                      {"status", "warn"},
                                      {"detail", "还没配 API key"},
                                      {"fix", kNoKeyFix}}));

  // A link planted at the probe's name is not followed: the file it points to keeps its bytes.
  home.write("precious.txt", "keep me");
  // Depends on the run above: that created the attachments folder and removed its probe file, and
  // create_symlink throws if the folder is missing or the name is taken.
  fs::create_symlink(h + "/precious.txt", h + "/Screenshots Vault/attachments/.veskos-write-probe");
  // Error 40 is Linux's number for meeting a link where none may be followed. The probe reports it
  // as a failure instead of writing through the link.
  EXPECT_EQ(health::probe_writable(h + "/Screenshots Vault", h + "/Screenshots Vault/attachments").error(),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(home.read("precious.txt"), "keep me");
}

TEST_F(HealthCheck, EngineBySettingsAndKeySource) {
  struct Case {
    const char* name;
    config::ProviderCfg provider;
    std::optional<std::string> env_key, settings_key, dotenv;
    HealthItem want;
  };
  const auto ok = [](const std::string& d) { return item("ai", "分类引擎", "ok", d); };
  const auto keyless = [](const std::string& engine) {
    return item("ai", "分类引擎", "warn", "选了 " + engine + ",但还没填 API key")
        .with_fix("去「设置 › AI 引擎」填上 key 并点「测一下」—— 不填也能浏览已有内容,只是分类不了");
  };
  // The provider kind gemini decides by itself, whatever the address. Otherwise the address is
  // matched without regard to case, and in order: the DashScope address with "deepseek" in its
  // path is still named 千问. A key of blanks counts as none. An empty kind means the official
  // engine, the same as "anthropic", and its key is taken from the environment first, then the
  // settings, then the old .env; two cases fill a second source to show which one wins.
  const Case cases[] = {
      {"DeepSeek address without a key", {"openai_compat", "https://API.DeepSeek.com/v1", " ", "deepseek-chat"},
       {}, {}, {}, keyless("DeepSeek(deepseek-chat)")},
      {"gemini with any address", {"gemini", "https://api.deepseek.com", "k", "g-1"}, {}, {}, {}, ok("Gemini(g-1)")},
      {"Google's address", {"openai_compat", "https://generativelanguage.googleapis.com/v1beta/openai", "k", "m"},
       {}, {}, {}, ok("Gemini(m)")},
      {"DashScope before DeepSeek", {"openai_compat", "https://dashscope.aliyuncs.com/deepseek", "k", "qwen"},
       {}, {}, {}, ok("千问(qwen)")},
      {"Ark", {"anthropic_compat", "https://ark.cn-beijing.volces.com/api/v3", "k", "m"}, {}, {}, {}, ok("豆包(m)")},
      {"Volcano Engine", {"openai_compat", "https://open.volcengine.com", "k", "m"}, {}, {}, {}, ok("豆包(m)")},
      {"OpenAI", {"openai_compat", "https://api.openai.com/v1", "k", "gpt"}, {}, {}, {}, ok("OpenAI(gpt)")},
      {"other OpenAI-compatible", {"openai_compat", "http://localhost:8080", "k", "m"}, {}, {}, {},
       ok("OpenAI 兼容引擎(m)")},
      {"other Anthropic-compatible", {"anthropic_compat", "https://example.net", "", "m"}, {}, {}, {},
       keyless("anthropic_compat(m)")},
      {"official, key in the environment", {"anthropic", "", "", ""}, "sk-env", "sk-set", {},
       ok("Anthropic Haiku(环境变量)")},
      {"official, key in the settings", {"", "", "", ""}, {}, "sk-set", "ANTHROPIC_API_KEY=sk-old\n",
       ok("Anthropic Haiku(设置里的 key)")},
      {"official, key in the old .env", {"", "", "", ""}, {}, {}, "ANTHROPIC_API_KEY=sk-old\n",
       ok("Anthropic Haiku(旧 .env)")},
      {"official, no key", {"", "", "", ""}, {}, "  ", {}, no_key()},
  };
  for (const auto& c : cases) {
    // Lives for one turn of the loop, so the key of one case does not reach the next. The .env
    // file has no such owner, which is why it is deleted before each case.
    ScopedEnv env("ANTHROPIC_API_KEY", c.env_key);
    fs::remove(h + "/screenshots analysis/.env");
    if (c.dotenv) home.write("screenshots analysis/.env", *c.dotenv);
    use_settings([&](config::AppConfig& s) {
      s.classify_provider = c.provider;
      s.anthropic_api_key = c.settings_key.value_or("");
    });
    // The engine item is the last in the list, so the items on sources, vault and workspace do not
    // matter here.
    const auto got = health::run_health_check().back();
    EXPECT_EQ(got, c.want) << c.name << ": " << got.line();
  }
}

TEST_F(HealthCheck, PhotosLinkOfTheStandInLibrary) {
  // Fixes today for the library: two of the shots added below fall on 2024-05-10 and one nine days
  // earlier, so today's listing must find 2 of the 3.
  standin_fixture::FixedClock clock{"2024-05-10T12:00:00Z", "UTC"};
  standin_fixture::Library lib{h + "/library"};
  lib.add({"2024-05-10T08:00:00Z"});
  lib.add({"2024-05-10T09:00:00Z"});
  lib.add({"2024-05-01T09:00:00Z"});
  fs::create_directories(h + "/shots");
  use_settings([&](config::AppConfig& c) {
    c.sources = {config::SourceCfg::photos(), config::SourceCfg::folder(h + "/shots")};
  });
  struct Case {
    const char* auth;
    HealthItem want;
  };
  const Case cases[] = {
      {"authorized", item("photos", "「照片」图库", "ok", "今天读到 2 张截屏")},
      {"denied", item("photos", "「照片」图库", "fail", "「照片」访问被拒绝 —— 系统设置 › 隐私与安全性 › 照片 里打开 VeskOS")
                     .with_fix("系统设置 › 隐私与安全性 › 照片 里打开 VeskOS")},
  };
  for (const auto& c : cases) {
    // Changes the authorisation between two runs without touching the settings, so the second
    // check must ask the library again and not reuse its first answer.
    lib.auth(c.auth);
    const auto got = health::run_health_check();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], c.want) << c.auth << ": " << got[0].line();
    EXPECT_EQ(got[1], item("folders", "监听文件夹", "ok", "1 个目录可访问")) << "photos come before folders";
  }
}

}  // namespace
