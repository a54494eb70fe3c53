// The classification cache commands, the correction log and the cost
// estimate, through the real command table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cost/cost.hpp"
#include "feedback/feedback.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

using testing_support::invoke;
using testing_support::ScopedEnv;
using testing_support::TempHome;

namespace {

const char* kCache = ".veskshots/classifications.json";
const char* kLog = ".veskshots/feedback.jsonl";

ino_t inode(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Run {
  json cache;    // the cache afterwards
  bool rewritten;
  testing_support::Answer answer;
};

// Runs one command over a cache file holding `before` (none: no file).
Run run_on(const TempHome& h, const std::optional<std::string>& before, const std::string& name, const json& args) {
  if (before) h.write(kCache, *before);
  const std::string path = h.path() + "/" + kCache;
  ino_t was = inode(path);
  auto a = invoke(name, args);
  json after = h.exists(kCache) ? json::parse(h.read(kCache), nullptr, false) : json(nullptr);
  return {after, inode(path) != was, a};
}

TEST(CacheCommands, DismissUndismissClear) {
  const std::string cache =
      R"({"a":{"category":"tool","listened":false,"user_note":"n"},"b":{"category":"media","listened":true},"c":"odd","d":{"category":"watch"}})";
  struct Case {
    const char* name;
    std::vector<std::string> uuids;
    json answer;
    bool rewritten;
    const char* after;  // nullptr: unchanged
    const char* line;   // the debug log line
  } cases[] = {
      // listened:false becomes true in place; a twice-given id counts twice; a
      // non-object entry and an unknown id count nothing.
      {"dismiss_batch", {"a", "a", "c", "zz"}, 2, true,
       R"({"a":{"category":"tool","listened":true,"user_note":"n"},"b":{"category":"media","listened":true},"c":"odd","d":{"category":"watch"}})", "[dismiss_batch] 2 items"},
      // Already dismissed: counted, but the file is not rewritten.
      {"dismiss_batch", {"b", "zz"}, 1, false, nullptr, "[dismiss_batch] 1 items"},
      {"dismiss_batch", {}, 0, false, nullptr, "[dismiss_batch] 0 items"},
      // The key goes whatever its value; the last key takes its place.
      {"undismiss_batch", {"a", "b", "d", "c", "zz"}, 2, true,
       R"({"a":{"category":"tool","user_note":"n"},"b":{"category":"media"},"c":"odd","d":{"category":"watch"}})", "[undismiss_batch] restored 2 items"},
      {"undismiss_batch", {"d", "zz"}, 0, false, nullptr, "[undismiss_batch] restored 0 items"},
      {"clear_classify_cache", {"zz", "b", "yy"}, nullptr, true,
       R"({"a":{"category":"tool","listened":false,"user_note":"n"},"d":{"category":"watch"},"c":"odd"})", "[clear_classify_cache] removed 1 entries"},
      {"clear_classify_cache", {"a", "b", "c", "d", "a"}, nullptr, true, "{}", "[clear_classify_cache] removed 4 entries"},
      {"clear_classify_cache", {"zz"}, nullptr, false, nullptr, "[clear_classify_cache] removed 0 entries"},
      {"clear_classify_cache", {}, nullptr, false, nullptr, "[clear_classify_cache] removed 0 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + json(c.uuids).dump());
    TempHome h;
    auto r = run_on(h, cache, c.name, {{"uuids", c.uuids}});
    ASSERT_TRUE(r.answer.ok) << r.answer.error();
    EXPECT_EQ(r.answer.value, c.answer);
    EXPECT_EQ(r.rewritten, c.rewritten);
    EXPECT_EQ(jsonx::compact(r.cache), c.after ? c.after : cache);
    EXPECT_NE(h.read(".veskshots/debug.log").find(c.line), std::string::npos) << c.line;
  }
  // A missing file stays missing when nothing changes; bad arguments are refused.
  TempHome h;
  EXPECT_EQ(invoke("dismiss_batch", {{"uuids", {"a"}}}).value, 0);
  EXPECT_FALSE(h.exists(kCache));
  EXPECT_FALSE(invoke("clear_classify_cache", {{"uuids", "a"}}).ok);
}

TEST(CacheCommands, SetCategory) {
  ScopedEnv now("VESKOS_NOW", "2026-03-01T08:09:10Z");
  const std::string cache =
      R"({"f":{"uuid":"f","error":"boom","fail_count":2,"listened":true,"confidence":"low"},)"
      R"("t":{"category":"tool","caption":"x","user_note":"n"},"o":[1]})";
  const std::string ev = R"(","source":"manual","engine":"anthropic:haiku","ts":"2026-03-01T08:09:10Z"})";
  struct Case {
    std::string uuid, category;
    const char* error;     // expected error, or nullptr
    bool rewritten;
    std::string entry;     // the entry afterwards
    std::string log;       // the correction log afterwards
  } cases[] = {
      {"t", "nope", "未知分类:nope", false, R"({"category":"tool","caption":"x","user_note":"n"})", ""},
      {"t", "book", "未知分类:book", false, R"({"category":"tool","caption":"x","user_note":"n"})", ""},
      // A failure moved by hand loses its error and attempt count (the last
      // key fills each hole); confidence and the user's keys stay.
      {"f", "media", nullptr, true, R"({"uuid":"f","category":"media","confidence":"low","listened":true})",
       R"({"uuid":"f","from":null,"to":"media)" + ev + "\n"},
      // A legacy id is accepted and stored as given.
      {"t", "kitra", nullptr, true, R"({"category":"kitra","caption":"x","user_note":"n"})",
       R"({"uuid":"t","from":"tool","to":"kitra)" + ev + "\n"},
      // To its own cluster: nothing changes and nothing is recorded.
      {"t", "tool", nullptr, false, R"({"category":"tool","caption":"x","user_note":"n"})", ""},
      {"new-screenshot-id", "watch", nullptr, true,
       R"({"uuid":"new-screenshot-id","category":"watch","caption":"","confidence":"high"})",
       R"({"uuid":"new-screenshot-id","from":null,"to":"watch)" + ev + "\n"},
      // An entry that is not an object is refused (and kept aside), not replaced.
      {"o", "watch", " 里截图 \"o\" 的条目类型不对,没有写入(原文件已另存为 ", false, "[1]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid + " → " + c.category);
    TempHome h;
    h.write(".veskshots/taxonomy.json", R"({"overrides":{},"custom":[],"disabled":["book"]})");
    auto r = run_on(h, cache, "set_classify_category", {{"uuid", c.uuid}, {"category", c.category}});
    if (c.error) {
      // A refused entry's error names the file first.
      const std::string err = r.answer.error();
      EXPECT_TRUE(err == c.error || err.starts_with(h.path() + "/" + kCache + c.error)) << err;
    } else {
      ASSERT_TRUE(r.answer.ok) << r.answer.error();
      EXPECT_EQ(r.answer.value, nullptr);
    }
    EXPECT_EQ(r.rewritten, c.rewritten);
    EXPECT_EQ(jsonx::compact(r.cache[c.uuid]), c.entry);
    EXPECT_EQ(h.exists(kLog) ? h.read(kLog) : "", c.log);
    const std::string dlog = h.exists(".veskshots/debug.log") ? h.read(".veskshots/debug.log") : "";
    if (c.uuid == "new-screenshot-id") {
      EXPECT_NE(dlog.find("[set_classify_category] new-scre - -> watch"), std::string::npos) << dlog;
    }
    if (c.category == "tool") {
      EXPECT_NE(dlog.find("[set_classify_category] t tool -> tool"), std::string::npos) << dlog;
    }
  }
}

TEST(CacheCommands, DamagedCacheIsNeverLost) {
  TempHome h;
  const std::string broken = "{\"a\":{\"category\":\"tool\"";
  // Nothing to change: the damaged file is left exactly as it was.
  auto d = run_on(h, broken, "dismiss_batch", {{"uuids", {"a"}}});
  EXPECT_EQ(d.answer.value, 0);
  EXPECT_EQ(h.read(kCache), broken);
  // A change keeps a copy of the damaged bytes beside the new file.
  auto s = invoke("set_classify_category", {{"uuid", "a"}, {"category", "tool"}});
  ASSERT_TRUE(s.ok) << s.error();
  int copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(h.data_dir()))
    if (e.path().filename().string().starts_with("classifications.json.bad-")) {
      ++copies;
      EXPECT_EQ(fsx::read_file(e.path()).value_or(""), broken);
    }
  EXPECT_EQ(copies, 1);
  // A cache that cannot be read at all fails the change, naming the file,
  // and records no correction.
  TempHome other;
  std::filesystem::create_directories(other.path() + "/" + kCache);
  auto f = invoke("set_classify_category", {{"uuid", "a"}, {"category", "tool"}});
  EXPECT_FALSE(f.ok);
  EXPECT_NE(f.error().find("classifications.json"), std::string::npos) << f.error();
  EXPECT_FALSE(other.exists(kLog));
}

TEST(CostEstimate, PriceTable) {
  struct Case {
    std::string model;
    uint64_t count;
    std::string label;
    double per, total;
    bool measured;
  } cases[] = {
      {"claude-haiku", 100, "Claude Haiku", 0.032, 3.2, true},
      {"claude-haiku", 7, "Claude Haiku", 0.032, 0.22, true},
      {"Qwen-VL-Max", 10, "千问 VL-Max", 0.013, 0.13, true},
      {"deepseek-haiku", 1, "Claude Haiku", 0.032, 0.03, true},
      {"deepseek-chat", 31, "DeepSeek flash", 0.0035, 0.11, true},
      {"Doubao-seed", 3, "豆包 Seed", 0.002, 0.01, true},
      {"gemini-2.5", 1, "Gemini Flash", 0.01, 0.01, true},
      {"gpt-5-mini", 2, "GPT-5 Luna", 0.015, 0.03, true},
      {"my-LUNA", 2, "GPT-5 Luna", 0.015, 0.03, true},
      {"glm-4v", 5, "智谱 GLM-V", 0.005, 0.03, true},
      {"glm-4v", 0, "智谱 GLM-V", 0.005, 0, true},
      {"Llama-Vision", 50, "Llama-Vision", 0, 0, false},
      {"", 50, "自定义引擎", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + " x" + std::to_string(c.count));
    auto e = cost::estimate_for(c.model, c.count);
    EXPECT_EQ(e.to_json(), (json{{"count", c.count}, {"model_label", c.label}, {"per_image_cny", c.per},
                                 {"total_cny", c.total}, {"measured", c.measured}}));
    EXPECT_EQ(e.to_json().begin().key(), "count");
  }
  // The command reads the configured provider: the official route is priced
  // as Haiku whatever model it uses; a provider with no model is custom.
  TempHome h;
  testing_support::edit_config([](config::AppConfig& c) { c.classify_provider.model = "gemini-pro"; });
  EXPECT_EQ(invoke("estimate_classify_cost", {{"count", 100}}).value["model_label"], "Claude Haiku");
  testing_support::edit_config([](config::AppConfig& c) { c.classify_provider = {"openai_compat", "", "", ""}; });
  EXPECT_EQ(invoke("estimate_classify_cost", {{"count", 3}}).value,
            (json{{"count", 3}, {"model_label", "自定义引擎"}, {"per_image_cny", 0.0}, {"total_cny", 0.0},
                  {"measured", false}}));
  EXPECT_FALSE(invoke("estimate_classify_cost", {{"count", -1}}).ok);
}

TEST(FeedbackLog, Summary) {
  TempHome h;
  auto summary = [] { return invoke("get_feedback_summary").value; };
  EXPECT_EQ(summary(), (json{{"total", 0}, {"top_moves", json::array()}, {"worst_source_cluster", nullptr}}));

  // The engine label follows the configured provider.
  testing_support::edit_config([](config::AppConfig& c) { c.classify_provider = {"openai_compat", "", "", "qwen-vl"}; });
  feedback::record("u", std::nullopt, "tool", "review");
  feedback::record("u", "tool", "tool", "manual");
  auto line = json::parse(h.read(kLog));
  EXPECT_EQ(testing_support::file_mode(h.path() + "/" + kLog), 0600u);
  EXPECT_EQ(line["engine"], "openai_compat:qwen-vl");
  EXPECT_EQ(line["source"], "review");
  EXPECT_EQ(line["from"], nullptr);

  // Seven distinct moves; unreadable lines (empty, broken, missing key, wrong
  // type, repeated key) are skipped; a line without engine and a last line
  // without "\n" count, "\r\n" endings too.
  std::string log = h.read(kLog);  // (未分类) → tool
  auto ev = [](const char* from, const char* to) {
    return std::string(R"({"uuid":"x","from":)") + from + R"(,"to":")" + to + R"(","source":"manual","ts":"t"})";
  };
  for (int i = 0; i < 4; ++i) log += ev("\"media\"", "tool") + "\n";
  for (int i = 0; i < 3; ++i) log += ev("\"watch\"", "tool") + "\r\n";
  log += ev("\"a\"", "b") + "\n" + ev("\"c\"", "d") + "\n" + ev("\"e\"", "f") + "\n";
  log += "\n{broken\n" + std::string(R"({"uuid":"x","to":"y","ts":"t"})") + "\n";
  log += R"({"uuid":"x","to":1,"source":"m","ts":"t"})" "\n";
  log += R"({"uuid":"x","to":"y","to":"z","source":"m","ts":"t"})" "\n";
  log += ev("null", "tool") + "\n" + ev("\"g\"", "h");
  h.write(kLog, log);
  EXPECT_EQ(jsonx::compact(summary()),
            R"({"total":13,"top_moves":[["media → tool",4],["watch → tool",3],["(未分类) → tool",2],)"
            R"(["a → b",1],["c → d",1]],"worst_source_cluster":"media"})");
  // Bytes that are not UTF-8 make the whole log unreadable.
  h.write(kLog, ev("\"a\"", "b") + "\n\xff\n");
  EXPECT_EQ(summary()["total"], 0);
}

TEST(CacheCommands, ThroughTheCommandTool) {
  TempHome home;
  proc::Options o;
  o.env_set = {{"HOME", home.path()}};
  o.timeout = std::chrono::seconds(60);
  auto r = proc::run({std::string(VESK_BUILD_DIR) + "/vesk-invoke", "estimate_classify_cost", R"({"count":100})"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"count\":100,\"model_label\":\"Claude Haiku\",\"per_image_cny\":0.032,\"total_cny\":3.2,\"measured\":true}\n");
}

}  // namespace
