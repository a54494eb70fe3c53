// The apply_actions command through the headless command tool, with the
// native engine and with a fake apply_actions.py, and the automatic
// filing's log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "support/temp_home.hpp"
#include "vault/actions.hpp"

using testing_support::edit_config;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

class EngineTest : public ::testing::Test {
 protected:
  TempHome home;
  TempDir scripts;

  // Selects `engine` and, for the python engine, a script whose body is
  // `python_body`; the script keeps what it got on stdin in "stdin.json".
  void use(const std::string& engine, const std::string& python_body = "") {
    const std::string py = proc::which("python3").value_or("/usr/bin/python3");
    edit_config([&](config::AppConfig& c) {
      c.engine = engine;
      c.scripts_dir = scripts.path();
      c.py_bin = py;
    });
    scripts.write("apply_actions.py", "import sys, json\nsys.stdin.reconfigure(encoding='utf-8')\ndata = sys.stdin.read()\n"
                                      "open(sys.argv[0].replace('apply_actions.py', 'stdin.json'), 'w').write(data)\n" +
                                          python_body);
  }
  std::string stdin_seen() const { return fsx::read_file(scripts.file("stdin.json")).value_or("(not run)"); }

  proc::Output invoke(const json& args) const {
    proc::Options o;
    o.env_set = {{"HOME", home.path()}};
    o.timeout = std::chrono::seconds(60);
    return proc::run({std::string(VESK_BUILD_DIR) + "/vesk-invoke", "apply_actions", args.dump()}, o);
  }
  std::string log() const { return fsx::read_file(home.data_dir() + "/debug.log").value_or(""); }
};

const json kOneAction = json::parse(R"({"actions":[{"uuid":"a1","path":"/nowhere/a.png","type":"delete"}]})");

TEST_F(EngineTest, OnlyTheExactPythonSettingRunsTheScript) {
  for (const char* engine : {"native", "", "Python", "PYTHON"}) {
    SCOPED_TRACE(engine);
    use(engine, "print('{}')\n");
    const auto r = invoke(kOneAction);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json answer = json::parse(r.out);
    EXPECT_EQ(answer["results"][0]["detail"].get<std::string>().rfind("soft → " + home.data_dir() + "/trash/", 0), 0u);
    EXPECT_EQ(answer["summary"].dump(),
              R"({"accepted":0,"changed":0,"deleted_soft":1,"deleted_archive":0,"deleted_hard":0,"personal":0,"errors":0})");
    EXPECT_EQ(stdin_seen(), "(not run)");
  }
}

TEST_F(EngineTest, PythonEngineProtocol) {
  const struct {
    const char* name;
    std::string body;
    json args;
    int rc;
    std::string answer;     // stdout on success, the start of the error otherwise
    std::string error_end;  // how the error ends
  } cases[] = {
      {"answer passed on unchanged", "print(json.dumps({'results': [['a1', False, 'nope']], 'summary': 5, 'x': 1}))\n",
       kOneAction, 0, R"({"results":[{"uuid":"a1","ok":false,"detail":"nope"}],"summary":5})", ""},
      {"empty list still sent", "print('{\"results\":[],\"summary\":{}}')\n", json::parse(R"({"actions":[]})"), 0,
       R"({"results":[],"summary":{}})", ""},
      {"exit 2 with its message", "sys.stderr.write('坏了: boom\\n')\nsys.exit(2)\n", kOneAction, 1,
       "apply_actions.py exit exit status: 2: 坏了: boom\n", ""},
      {"no summary", "print('{\"results\":[]}')\n", kOneAction, 1, "parse apply json: missing field `summary`", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use("python", c.body);
    (void)::unlink(scripts.file("stdin.json").c_str());
    const auto r = invoke(c.args);
    ASSERT_EQ(r.exit_code, c.rc) << r.err;
    if (c.rc == 0) EXPECT_EQ(json::parse(r.out).dump(), c.answer);
    else EXPECT_EQ(r.err.substr(0, c.answer.size()), c.answer) << r.err;
    json sent = json::array();
    for (const auto& a : c.args["actions"]) sent.push_back(rec::from_value<vault::ActionIn>(a)->to_json());
    EXPECT_EQ(stdin_seen(), json({{"actions", sent}}).dump()) << "one compact document, all seven keys";
  }
  EXPECT_FALSE(home.exists(".veskshots/processed.json")) << "the system writes nothing itself";
}

TEST_F(EngineTest, UnreadableArgumentOrMissingInterpreterFailsBeforeAnything) {
  use("python", "print('{}')\n");
  auto r = invoke(json::parse(R"({"actions":[{"uuid":"a1","path":"p","type":"accept","is_sensitive":null}]})"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(stdin_seen(), "(not run)");

  edit_config([&](config::AppConfig& c) { c.py_bin = scripts.file("no-such-python"); });
  r = invoke(kOneAction);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("spawn apply_actions.py: No such file or directory", 0), 0u) << r.err;
}

TEST_F(EngineTest, AutomaticFilingLogsNativeOutcome) {
  use("native");
  home.write("shots/s.png", testing_support::png_bytes("S"));
  const std::string shot = home.path() + "/shots/s.png";
  auto accept = [](std::string uuid, std::string path) {
    return vault::ActionIn{std::move(uuid), std::move(path), "accept", std::string("reference"), std::string("cap"),
                           std::nullopt, true};
  };
  vault::run_auto_accept({accept("s1", shot), accept("abcdefghijkl", "/gone.png"), accept("s3", shot)});
  EXPECT_NE(log().find("[auto-accept:native] 2/3 ok\n"
                       "[auto-accept:native] 1 条失败,首条:abcdefgh path not found: /gone.png\n"),
            std::string::npos)
      << log();
  EXPECT_TRUE(home.exists(".veskshots/processed.json"));
}

TEST_F(EngineTest, AutomaticFilingLogsPythonOutcome) {
  const struct {
    const char* name;
    std::string body;
    std::string line;
  } cases[] = {
      {"done whatever it printed", "print('not json')\n", "[auto-accept] 1 items done\n"},
      {"exit with trimmed stderr", "sys.stderr.write('  broken \\n')\nsys.exit(3)\n",
       "[auto-accept] exit exit status: 3: broken\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use("python", c.body);
    vault::run_auto_accept({vault::ActionIn{"u", "/p.png", "accept", std::string("tool"), std::string("c"), {}, false}});
    EXPECT_NE(log().find(c.line), std::string::npos) << log();
  }
  edit_config([&](config::AppConfig& c) { c.py_bin = scripts.file("no-such-python"); });
  vault::run_auto_accept({});
  EXPECT_NE(log().find("[auto-accept] spawn fail: No such file or directory"), std::string::npos) << log();
}

TEST_F(EngineTest, AutomaticFilingRunsOnItsOwnThread) {
  use("python", "print('{}')\n");
  vault::start_auto_accept({vault::ActionIn{"u", "/p.png", "accept", std::string("tool"), std::string("c"), {}, false},
                            vault::ActionIn{"v", "/q.png", "accept", std::string("tool"), std::string("c"), {}, false}});
  vault::wait_auto_accept_idle();
  EXPECT_NE(log().find("[auto-accept] 2 items done"), std::string::npos);
  EXPECT_NE(stdin_seen().find(R"("uuid":"v")"), std::string::npos);
}

}  // namespace
