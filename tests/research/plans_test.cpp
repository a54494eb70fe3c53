/*
 * Drives the research_one and get_cached_plan commands through invoke, and chat::carry_over
 * directly. A plan is stored as one file per screenshot id under the vault's .plans folder, and
 * research_one returns that file unless force is true. Otherwise it runs a built-in engine or the
 * configured script, appends the old plan's follow-up section and stores the result. Failures
 * appear on two levels: a rejected call has a.ok false, while an engine failure is a successful
 * call whose record says ok false.
 */
#include <gtest/gtest.h>

#include "lib/fsx.hpp"
#include "lib/record.hpp"
#include "research/plans.hpp"
#include "research/research_env.hpp"
#include "support/invoke.hpp"

using namespace research_env;
using testing_support::invoke;

namespace {

struct Plans : Env {
  // Members are initialised after the Env base, so this value replaces the cleared one that Env
  // leaves behind.
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-official"};
  std::string plan(const std::string& uuid = "U") const { return vault() + "/.plans/" + uuid + ".md"; }
  // home.write takes a path relative to the home, while plan() gives the absolute one; both must
  // name the same file.
  void write_plan(const std::string& text, const std::string& uuid = "U") const {
    home.write("vault/.plans/" + uuid + ".md", text);
  }
  // The script engine: research_one.py run by /bin/sh, saving its input.
  void script(const std::string& body) {
    test_env::edit_config([&](config::AppConfig& c) {
      c.engine = "python";
      c.py_bin = "/bin/sh";
      c.scripts_dir = home.path() + "/scripts";
    });
    // cat reads stdin to its end before the body runs, so the input is on disk even when the body
    // exits with an error.
    home.write("scripts/research_one.py", "cat > \"$HOME/script-input.json\"\n" + body);
  }
};

// Entries of extra replace those of the same name, and a null value is passed on as null, not left
// out.
json args(const std::string& uuid, const json& extra = json::object()) {
  json a = {{"uuid", uuid}, {"path", test_env::fixture("tiny.png")}};
  for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
  return a;
}

}  // namespace

TEST(CarryOver, KeepsTheFollowUpSection) {
  Env env;  // the plan lies in the vault, as every plan does
  const std::string path = env.vault() + "/.plans/p.md";
  // The text starts with a line feed because the heading has to stand on a line of its own.
  const std::string turns = "\n## 追问\n\n**问**:一?\n\n答一\n\n**问**:二?\n\n答二\n";
  struct Case {
    const char* name;
    std::optional<std::string> old;
    std::string fresh;
    std::string want;
  };
  // The heading must fill its whole line to count. In the last case the blanks after "new body"
  // are cut, one line feed is put back and the section's own leading one follows, which leaves
  // exactly one blank line.
  const Case cases[] = {
      {"no old plan", std::nullopt, "new\n", "new\n"},
      {"old plan without the section", "old body\n## 追问 not a heading", "new", "new"},
      {"new text already has the section", "old" + turns, "new\n## 追问\nmine", "new\n## 追问\nmine"},
      {"two turns carried after trailing blanks", "---\nx\n---\n\nold" + turns, "new body\n\n \n",
       "new body\n" + turns},
  };
  for (const auto& c : cases) {
    ::unlink(path.c_str());
    if (c.old) env.home.write("vault/.plans/p.md", *c.old);
    EXPECT_EQ(chat::carry_over(path, c.fresh), c.want) << c.name;
  }
}

// Only force set to true skips the cache; null, false and a missing key all return the stored text
// unchanged.
TEST(ResearchOne, CachedPlanWithoutForce) {
  Plans env;
  env.write_plan("cached ✓");
  for (const json& force : {json(nullptr), json(false)}) {
    auto a = invoke("research_one", args("U", {{"force", force}}));
    ASSERT_TRUE(a.ok) << a.error();
    // Comparing the dumped text also fixes the key order and the explicit nulls: a cached plan
    // reports no counts and no model.
    EXPECT_EQ(a.value.dump(),
              R"({"ok":true,"markdown":"cached ✓","error":null,"cached":true,"tokens_in":null,"tokens_out":null,)"
              R"("searches":null,"model":null})");
  }
  auto a = invoke("research_one", args("U"));
  EXPECT_EQ(a.value["cached"], true);
  EXPECT_EQ(env.anth.request_count(), 0u);
  auto plan = invoke("get_cached_plan", {{"uuid", "U"}});
  EXPECT_EQ(plan.value, "cached ✓");
  // An unknown id is not an error here: the command answers null.
  EXPECT_TRUE(invoke("get_cached_plan", {{"uuid", "none"}}).value.is_null());
}

// The old front matter and body go; only the follow-up section survives. The returned markdown
// must equal the file, carried section included.
TEST(ResearchOne, ForcedRunReplacesPlanAndKeepsFollowUps) {
  Plans env;
  env.write_plan("---\nold\n---\n\nold body\n\n## 追问\n\n**问**:q\n\nA\n");
  env.anth.push(fake::Reply::json(messages_reply(json::array({text_block(kAnswer)}))));
  auto a = invoke("research_one", args("U", {{"force", true}, {"model", nullptr}}));
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value["ok"], true);
  EXPECT_EQ(a.value["cached"], false);
  EXPECT_EQ(a.value["model"], "claude-haiku-4-5-20251001");
  EXPECT_EQ(a.value["tokens_in"], 11);
  // The queued reply holds only a text block, so no search is counted.
  EXPECT_EQ(a.value["searches"], 0);
  const std::string stored = *fsx::read_file(env.plan());
  EXPECT_EQ(a.value["markdown"], stored);
  EXPECT_TRUE(stored.starts_with("---\nuuid: \"U\"\n"));
  EXPECT_TRUE(stored.ends_with("## 是什么\n一个工具。\n\n## 追问\n\n**问**:q\n\nA\n")) << stored;
  EXPECT_EQ(testing_support::file_mode(env.plan()), 0600u);  // the user's research: owner-only
}

TEST(ResearchOne, EngineFailureIsInTheRecord) {
  Plans env;
  // Has to come after env, which sets the key that this removes.
  ScopedEnv none("ANTHROPIC_API_KEY", std::nullopt);
  auto a = invoke("research_one", args("U"));
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value.dump(),
            R"({"ok":false,"markdown":null,"error":"NEED_RESEARCH_KEY:Anthropic:研究引擎是 Anthropic,还没填 Anthropic API key",)"
            R"("cached":false,"tokens_in":null,"tokens_out":null,"searches":null,"model":null})");
  EXPECT_FALSE(fsx::exists(env.plan()));
}

TEST(ResearchOne, UnreadableCacheAndUnfitIds) {
  Plans env;
  // A folder stands where the plan file should be, so the cache exists but cannot be read. That
  // rejects the call and does not count as a missing plan.
  fsx::create_dirs(env.plan("dir"));
  // The bytes FF and FE occur nowhere in valid UTF-8.
  env.write_plan(std::string("\xff\xfe"), "bin");
  auto dir = invoke("research_one", args("dir"));
  EXPECT_FALSE(dir.ok);
  EXPECT_TRUE(dir.error().starts_with("read cache: ")) << dir.error();
  EXPECT_EQ(invoke("research_one", args("bin")).error(), "read cache: stream did not contain valid UTF-8");
  EXPECT_EQ(invoke("get_cached_plan", {{"uuid", "bin"}}).error(),
            "read cached plan: stream did not contain valid UTF-8");
  // An identifier that is not one file-name component is refused by both,
  // before anything is read, paid for or written.
  env.write_plan("outside", "../outside");
  // The explicit length keeps the NUL inside the id; without it the string would end at "a". The
  // last id points at a file that was just written, so a lookup that followed it would return text
  // instead of the error.
  for (const std::string& odd : std::vector<std::string>{"", "..", ".", "a/b", std::string("a\0b", 3), "../outside"}) {
    const std::string want = "截图 id 不合法:" + rec::debug_quote(odd);
    // force skips the cached plan, so this shows that the id check does not depend on the cache
    // being read.
    EXPECT_EQ(invoke("research_one", args(odd, {{"force", true}})).error(), want);
    EXPECT_EQ(invoke("get_cached_plan", {{"uuid", odd}}).error(), want);
  }
  // The id is refused, not rewritten into a usable file name.
  EXPECT_FALSE(fsx::exists(env.plan("a_b")));
  EXPECT_EQ(env.anth.request_count(), 0u);
}

// An answer that holds no plan, and a plan that cannot be stored, are
// failures: nothing is cached, so the next run researches again.
TEST(ResearchOne, NoPlanStoredIsAFailure) {
  Plans env;
  struct Case {
    const char* name;
    // One reply per expected request. The paused case needs five: the first request and four
    // continuations.
    std::vector<std::string> replies;
    std::string error;  // the start of the failure text
  };
  // The service pauses a long turn after its preamble; paused on every
  // continuation, the turn never ends.
  const std::string paused = messages_reply(
      json::array({text_block("我先搜一下。"),
                   {{"type", "server_tool_use"}, {"id", "srvtoolu_1"}, {"name", "web_search"}, {"input", {{"query", "vesk"}}}}}),
      wire::messages_usage(), "pause_turn");
  const Case cases[] = {
      {"a string", {R"("hello")"}, "研究引擎的回答不是 Messages 格式:\"hello\""},
      {"an empty object", {"{}"}, "研究引擎的回答不是 Messages 格式:{}"},
      {"null", {"null"}, "研究引擎的回答不是 Messages 格式:null"},
      {"no content", {messages_reply(json::array(), wire::messages_usage(), "max_tokens")},
       "研究引擎返回空内容(stop_reason=max_tokens)"},
      {"blank text only", {messages_reply(json::array({text_block(" \n ")}))}, "研究引擎返回空内容(stop_reason=end_turn)"},
      {"a turn paused past every continuation", std::vector<std::string>(5, paused),
       "模型的回答续了 4 次仍没说完(stop_reason=pause_turn)"},
  };
  // Runs on across the cases because they share one env. An exact match after each case proves
  // that the engine was asked again and that no extra request was sent.
  size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& reply : c.replies) env.anth.push(fake::Reply::json(reply));
    requests += c.replies.size();
    auto a = invoke("research_one", args("U"));
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(a.value["ok"], false);
    EXPECT_EQ(a.value["markdown"], nullptr);
    EXPECT_EQ(a.value["error"], c.error);
    // A stored failure would be served as the cached plan on the next run.
    EXPECT_FALSE(fsx::exists(env.plan()));
    EXPECT_EQ(env.anth.request_count(), requests);
  }

  // The plans folder is a plain file: the paid answer cannot be kept.
  env.home.write("vault/.plans", "not a folder");
  // The second run fails in the same way and is again not marked as cached, so the first one left
  // nothing behind to serve.
  for (int run = 1; run <= 2; ++run) {
    env.anth.push(fake::Reply::json(messages_reply(json::array({text_block(kAnswer)}))));
    // A path below a plain file counts as having no cached plan; a read error would have rejected
    // the call before the engine ran.
    auto a = invoke("research_one", args("U"));
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(a.value["ok"], false);
    EXPECT_EQ(a.value["cached"], false);
    EXPECT_TRUE(a.value["error"].get<std::string>().starts_with("研究跑完了,但写进知识库失败(" + env.plan() + "):"))
        << a.value;
  }
  EXPECT_EQ(env.home.read("vault/.plans"), "not a folder");
}

// The script engine: input on stdin, the answer on stdout, exit status ignored.
TEST(ResearchOne, ScriptEngine) {
  struct Case {
    const char* name;
    std::string out;
    std::string want;  // the answer record, or "reject:" and the error's start
  };
  // ok must be the boolean true, so the text "true" is a failure. Counts must be non-negative
  // numbers: "5", -1 and -2 all become null. White space before the JSON is accepted, but other
  // text is not.
  const Case cases[] = {
      {"full answer, non-zero exit",
       R"({"ok":true,"markdown":"## S","tokens":{"in":5,"out":6},"searches":2,"model":"py"})",
       R"({"ok":true,"markdown":"## S","error":null,"cached":false,"tokens_in":5,"tokens_out":6,"searches":2,"model":"py"})"},
      {"ok alone", R"( {"ok":true} )",
       R"({"ok":true,"markdown":"","error":null,"cached":false,"tokens_in":null,"tokens_out":null,"searches":null,"model":null})"},
      {"token texts are not counts", R"({"ok":true,"markdown":"m","tokens":{"in":"5","out":-1},"searches":-2})",
       R"({"ok":true,"markdown":"m","error":null,"cached":false,"tokens_in":null,"tokens_out":null,"searches":null,"model":null})"},
      {"ok as text", R"({"ok":"true","error":"boom","markdown":"m"})",
       R"({"ok":false,"markdown":null,"error":"boom","cached":false,"tokens_in":null,"tokens_out":null,"searches":null,"model":null})"},
      {"failure without error text", R"({"ok":false,"error":3})",
       R"({"ok":false,"markdown":null,"error":null,"cached":false,"tokens_in":null,"tokens_out":null,"searches":null,"model":null})"},
      {"log line before the JSON", "starting\n{\"ok\":true}", "reject:parse research out: "},
  };
  for (const auto& c : cases) {
    Plans env;
    // The output stands inside single quotes in the shell, so a case's text must not contain one.
    env.script("printf '%s' '" + c.out + "'\necho 'warn: 1' >&2\nexit 3\n");
    auto a = invoke("research_one", args("U", {{"model", "sonnet"}}));
    if (c.want.starts_with("reject:")) {
      ASSERT_FALSE(a.ok) << c.name;
      // Skips the seven characters of "reject:".
      EXPECT_TRUE(a.error().starts_with(c.want.substr(7))) << a.error();
      // The script's stderr is added to a parse error with its line feed kept, which is why the
      // closing bracket stands on a new line.
      EXPECT_TRUE(a.error().ends_with(" (stderr: warn: 1\n)")) << a.error();
      continue;
    }
    ASSERT_TRUE(a.ok) << c.name << ": " << a.error();
    EXPECT_EQ(a.value.dump(), c.want) << c.name;
    // A plan is stored exactly when ok is true, even when the script gave no markdown.
    EXPECT_EQ(fsx::exists(env.plan()), a.value["ok"] == true) << c.name;
    EXPECT_EQ(*fsx::read_file(env.home.path() + "/script-input.json"),
              R"({"uuid":"U","path":")" + test_env::fixture("tiny.png") + R"(","model":"sonnet"})");
  }
  Plans env;
  env.script("");
  // Must follow script(), which sets py_bin to the shell. A program that cannot be started rejects
  // the call and does not give a failure record.
  test_env::edit_config([](config::AppConfig& c) { c.py_bin = "/nonexistent/python3"; });
  auto a = invoke("research_one", args("U"));
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(a.error().starts_with("spawn research_one.py: ")) << a.error();
}

// Any engine value other than exactly "python" runs the built-in engines.
TEST(ResearchOne, EngineSpelling) {
  Plans env;
  // The script is ready to run and would leave its input file behind, so the missing file below
  // proves that it was not started.
  env.script("echo '{\"ok\":true}'\n");
  test_env::edit_config([](config::AppConfig& c) { c.engine = "Python"; });
  env.anth.push(fake::Reply::json(messages_reply(json::array({text_block("## 是什么")}))));
  auto a = invoke("research_one", args("U"));
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value["model"], "claude-haiku-4-5-20251001");
  EXPECT_FALSE(fsx::exists(env.home.path() + "/script-input.json"));
  // The plans folder did not exist yet: it is created on the first run.
  EXPECT_EQ(*fsx::read_file(env.plan()), a.value["markdown"].get<std::string>());
}
