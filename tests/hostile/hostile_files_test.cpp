// Files that are no image handed over as screenshots (a private key, say):
// no command sends one to a model or files it into the vault. Each route is
// refused with its own text before any request, and the file stays where it
// was, whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hostile_home.hpp"
#include "lib/fsx.hpp"
#include "support/fake_server.hpp"
#include "support/invoke.hpp"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

namespace {

const std::string kKeyText = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n";

struct Env : hostile::Home {
  fake::FakeServer anth, chat;
  ScopedEnv endpoint{"VESKOS_ENDPOINT_ANTHROPIC", anth.url()};
  ScopedEnv api_key{"ANTHROPIC_API_KEY", "sk-ant-hostile"};
  std::string key = home.path() + "/.ssh/id_rsa";

  Env() {
    home.write(".ssh/id_rsa", kKeyText);
    // The scripts keep what they were handed, and answer as if they had read it.
    home.write("scripts/classify_batch.py", "cat > \"$HOME/handed-classify\"\necho '{\"type\":\"done\"}'\n");
    home.write("scripts/extract_subscription.py", "cat > \"$HOME/handed-extract\"\necho '{\"name\":\"x\"}'\n");
    home.write("scripts/apply_actions.py", "cat > \"$HOME/handed-apply\"\necho '{\"results\":[],\"summary\":{}}'\n");
  }
  void use(const std::string& engine, const config::ProviderCfg& classify) const {
    testing_support::edit_config([&](config::AppConfig& c) {
      c.engine = engine;
      c.classify_provider = classify;
      c.py_bin = "/bin/sh";
      c.scripts_dir = home.path() + "/scripts";
    });
  }
  // Every file below `dir` whose content is the key's.
  std::vector<std::string> copies_in(const std::string& dir) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file(ec) && fsx::read_file(it->path().string()).value_or("") == kKeyText)
        out.push_back(it->path().string());
    return out;
  }
};

}  // namespace

TEST(HostileFiles, NoImageGoesToAModelOrIntoTheVault) {
  struct Case {
    const char* route;
    std::string engine;
    config::ProviderCfg classify;
    const char* command;
    std::function<json(const Env&)> args;
    std::string refusal;  // followed by the file's path
  };
  const auto shot = [](const Env& e) {
    return json{{"items", {{{"uuid", "K1"}, {"path", e.key}}}}, {"onEvent", "progress"}};
  };
  const auto bill = [](const Env& e) { return json{{"imagePath", e.key}}; };
  const auto filing = [](bool sensitive) {
    return [sensitive](const Env& e) {
      return json{{"actions",
                   {{{"uuid", "U1"}, {"path", e.key}, {"type", "accept"}, {"category", "tool"},
                     {"is_sensitive", sensitive}}}}};
    };
  };
  const Case cases[] = {
      {"subscription, native", "native", {}, "extract_subscription", bill, "不是图片文件,没有拿去识别:"},
      {"subscription, script", "python", {}, "extract_subscription", bill, "不是图片文件,没有拿去识别:"},
      {"classification, Anthropic", "native", {}, "classify_batch_stream", shot, "不是图片文件,没有拿去分类:"},
      {"classification, compatible Messages service", "native", {"anthropic_compat", "", "k", "m"},
       "classify_batch_stream", shot, "不是图片文件,没有拿去分类:"},
      {"classification, chat completions", "native", {"openai_compat", "", "k", "m"}, "classify_batch_stream",
       shot, "不是图片文件,没有拿去分类:"},
      {"classification, script", "python", {}, "classify_batch_stream", shot, "不是图片文件,没有拿去分类:"},
      {"filing", "native", {}, "apply_actions", filing(false), "不是图片文件,没有落库:"},
      {"filing in the private store", "native", {}, "apply_actions", filing(true), "不是图片文件,没有落库:"},
      {"filing, script", "python", {}, "apply_actions", filing(false), "不是图片文件,没有落库:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    Env env;
    config::ProviderCfg classify = c.classify;
    if (classify.kind == "anthropic_compat") classify.base_url = env.anth.url();
    if (classify.kind == "openai_compat") classify.base_url = env.chat.url();
    env.use(c.engine, classify);
    const auto run = testing_support::invoke_tool(env.home.path(), c.command, c.args(env).dump());
    const std::string said = run.out + run.err;
    EXPECT_NE(said.find(c.refusal + env.key), std::string::npos) << said;
    EXPECT_EQ(env.anth.request_count() + env.chat.request_count(), 0u);
    // A script may have run, but was handed no such file.
    for (const char* handed : {"handed-classify", "handed-extract", "handed-apply"})
      EXPECT_EQ(env.home.read(handed).find(env.key), std::string::npos) << handed;
    EXPECT_EQ(env.home.read(".ssh/id_rsa"), kKeyText);
    EXPECT_EQ(env.copies_in(env.vault), std::vector<std::string>{});
    EXPECT_EQ(env.copies_in(env.home.path() + "/digest"), std::vector<std::string>{});
    EXPECT_EQ(env.copies_in(env.home.data_dir()), std::vector<std::string>{});
  }
}

// A vault file far larger than any note (a plan, a research document, a
// region record, a board column) is not read for the page: each command
// answers that it is too large, or leaves it out, instead of holding it
// whole in memory.
TEST(HostileFiles, OversizedVaultFilesAreNotRead) {
  hostile::Home env;
  for (const char* rel : {".plans/U1.md", ".plans/regions/U1.json", "wiki/Research/big.md",
                          "Projects/投研/博主日报/2026-03-04.md"}) {
    const fs::path p = env.vault + "/" + rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p).put('-');
    fs::resize_file(p, (uintmax_t{32} << 20) + 1);
  }
  const std::string shot = env.source("U1.png");
  const std::string too_large = "file larger than 32 MiB";
  struct Case {
    const char* command;
    json args;
    std::string error;  // empty: the command answers, without the file
  } cases[] = {
      {"get_cached_plan", {{"uuid", "U1"}}, "read cached plan: " + too_large},
      {"research_one", {{"uuid", "U1"}, {"path", shot}}, "read cache: " + too_large},
      {"research_chat", {{"uuid", "U1"}, {"path", shot}, {"question", "q"}},
       "读研究文件失败(" + env.vault + "/.plans/U1.md):" + too_large},
      {"read_research_doc", {{"filePath", env.vault + "/wiki/Research/big.md"}}, "read: " + too_large},
      {"list_regions", {{"uuid", "U1"}}, "读框选记录失败(" + env.vault + "/.plans/regions/U1.json):" + too_large},
      {"get_blogger_daily", {{"kind", "blogger"}},
       "读 " + env.vault + "/Projects/投研/博主日报/2026-03-04.md 失败:" + too_large},
      {"get_research_content", {{"uuid", "U1"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto r = testing_support::invoke(c.command, c.args);
    if (!c.error.empty()) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.ok) << r.error();
      EXPECT_LT(r.value.dump().size(), 100'000u);
    }
  }
}
