// A run on the "python" engine with small stand-in scripts, and the
// line-protocol child it is built on.
#include <gtest/gtest.h>

#include <fstream>

#include "classify/stream.hpp"
#include "classify/worker.hpp"
#include "classifyrun/run_support.hpp"
#include "lib/proc.hpp"

using runtest::RecordingSender;

namespace {

// The body is placed after a short prelude that imports the modules and sets D to the script's own
// folder. Scripts and tests exchange files through that folder.
struct ScriptRun {
  runtest::RunHome home;
  testing_support::TempDir scripts;
  explicit ScriptRun(const std::string& body, const std::string& py = "python3") {
    scripts.write("classify_batch.py", "import json, os, sys, time\nD = os.path.dirname(os.path.abspath(__file__))\n" + body);
    testing_support::edit_config([&](config::AppConfig& c) {
      c.engine = "python";
      // A parameter so that a test can name an interpreter that does not exist.
      c.py_bin = py;
      c.scripts_dir = scripts.path();
    });
  }
};

// Touches a file when the first progress message arrives, so the script can
// tell whether its output is read while it runs.
class SignallingSender : public RecordingSender {
 public:
  explicit SignallingSender(std::string flag) : flag_(std::move(flag)) {}
  // Records first and signals second, so the message is already stored when the script sees the
  // file. The temporary stream closes at the end of its statement, which leaves the file in place
  // for the script to find.
  void send(const json& msg) override {
    RecordingSender::send(msg);
    if (msg["kind"] == "progress") std::ofstream(flag_) << "go";
  }

 private:
  // Must be the same path the script polls, "go" in its own folder, or the script gives up after
  // its wait and reports "late".
  std::string flag_;
};

// The large write to stderr comes before any output, so a reader that left stderr undrained would
// stall the script on a full pipe. "done" is printed first to show that it is passed on in place.
// The poll lasts at most 500 times 10 ms, about five seconds. Of the odd lines, just the one that
// is not JSON gives an error message; the blank line, the unknown type and the non-text uuid are
// skipped.
const char* kStreamingScript = R"PY(
data = sys.stdin.read()
open(os.path.join(D, "request.json"), "w").write(data)
items = json.loads(data)["items"]
sys.stderr.write("x" * 300000)
def res(u, **kw):
    r = {"uuid": u, "category": "tool", "caption": "c"}
    r.update(kw)
    return r
print(json.dumps({"type": "done"}), flush=True)
print(json.dumps({"type": "progress", "result": res(items[0]["uuid"])}), flush=True)
for _ in range(500):
    if os.path.exists(os.path.join(D, "go")):
        break
    time.sleep(0.01)
streamed = os.path.exists(os.path.join(D, "go"))
print("   ")
print("not json {")
print(json.dumps({"type": "other"}))
print(json.dumps({"type": "progress", "result": {"uuid": 5}}))
print(json.dumps({"type": "progress", "result": res(items[1]["uuid"], category=None,
      caption="streamed" if streamed else "late", error='bad "q"')}), flush=True)
)PY";

TEST(ScriptEngine, StreamsTheScriptsLinesAsTheyCome) {
  ScriptRun run(kStreamingScript);
  run.home.write_cache({{"cached", {{"uuid", "cached"}, {"category", "book"}, {"caption", "b"}}}});
  // Set beforehand so that the end of the test can check it is still set; the native engine would
  // have cleared it.
  classify::cancel_classify();
  SignallingSender out(run.scripts.file("go"));
  auto items = runtest::items_of({{"first", runtest::image()}, {"cached", "/c"}, {"abcdefghij", "/x"}});
  auto r = classify::classify_batch_stream(items, "sonnet", out);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  // "done" stands before the progress messages because lines are forwarded in the order the script
  // prints them, and reading goes on after it.
  EXPECT_EQ(out.kinds(), (std::vector<std::string>{"replay", "done", "progress", "error", "progress"}));
  auto m = out.messages();
  EXPECT_TRUE(m[1]["message"].is_null());
  EXPECT_TRUE(m[2]["message"].is_null());
  const std::string err = m[3]["message"];
  EXPECT_EQ(err.rfind("parse line: ", 0), 0u) << err;
  EXPECT_NE(err.find(" at line 1 column "), std::string::npos) << err;
  // The last 18 characters are the raw line with its wrapping, so the message ends with the text
  // that failed to parse.
  EXPECT_EQ(err.substr(err.size() - 18), " (raw: not json {)") << err;
  EXPECT_EQ(m[4]["result"]["caption"], "streamed");

  std::ifstream req(run.scripts.file("request.json"));
  std::string sent((std::istreambuf_iterator<char>(req)), std::istreambuf_iterator<char>());
  // The cached item is absent because it was replayed and needs no work. Keys are compared as
  // text, so their order is part of the check.
  EXPECT_EQ(sent, R"({"items":[{"uuid":"first","path":")" + runtest::image() +
                      R"("},{"uuid":"abcdefghij","path":"/x"}],"model":"sonnet","stream":true})");
  json cache = run.home.cache();
  // The script's second result has an error and no category, so it is recorded as a first failure.
  EXPECT_EQ(cache["abcdefghij"]["fail_count"], 1);
  EXPECT_EQ(cache["first"]["category"], "tool");
  const std::string log = run.home.log();
  EXPECT_NE(log.find("[classify] abcdefgh FAILED (attempt 1): Some(\"bad \\\"q\\\"\")\n"), std::string::npos) << log;
  // The two are "first" and the replayed "cached": once a run has done work, the whole batch is
  // considered, not just the new results.
  EXPECT_NE(log.find("[auto-accept] queuing 2 items\n"), std::string::npos) << log;
  // The script engine leaves the cancel flag alone.
  EXPECT_TRUE(classify::CLASSIFY_CANCEL.load());
  // Cleared by hand, as the flag outlives the test and this engine does not reset it.
  classify::CLASSIFY_CANCEL.store(false);
}

// No "done" line means no "done" message; a line that is not text stops the
// reading, and a script still writing then is not waited on forever.
TEST(ScriptEngine, UnreadableOutputStopsReadingWithoutDone) {
  // After the bad bytes the script prints about two megabytes, more than a pipe holds. It would
  // block on writing if the run waited for its exit while leaving the pipe open and unread.
  ScriptRun run(R"PY(
sys.stdin.read()
print(json.dumps({"type": "progress", "result": {"uuid": "p1", "category": "tool", "caption": "c"}}), flush=True)
sys.stdout.buffer.write(b"\xff\xfe\n")
sys.stdout.flush()
for _ in range(2000):
    print(json.dumps({"type": "progress", "result": {"uuid": "p2", "category": "tool", "caption": "c" * 1000}}))
)PY");
  RecordingSender out;
  auto r = classify::classify_batch_stream(runtest::items_of({{"p1", "/p1"}, {"p2", "/p2"}}), "haiku", out);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(out.kinds(), (std::vector<std::string>{"progress", "error"}));
  EXPECT_EQ(out.messages()[1]["message"], "read line: stream did not contain valid UTF-8");
  // The "p2" lines are valid but come after the bad one, so none of them is read. The result of
  // "p1" had arrived before and is still handed over.
  EXPECT_FALSE(run.home.cache().contains("p2"));
  EXPECT_NE(run.home.log().find("[auto-accept] queuing 1 items\n"), std::string::npos);
}

// A failure to start is returned by the call itself and nothing goes to the channel, unlike bad
// output, which becomes an "error" message.
TEST(ScriptEngine, InterpreterThatCannotStartIsTheCommandsError) {
  ScriptRun run("", "/no/such/python3");
  RecordingSender out;
  auto r = classify::classify_batch_stream(runtest::items_of({{"x", "/x"}}), "haiku", out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "spawn classify_batch.py: No such file or directory (os error 2)");
  EXPECT_TRUE(out.messages().empty());
  EXPECT_EQ(run.home.log().find("[auto-accept]"), std::string::npos);
}

TEST(LineChild, ReadsLinesAndSurvivesAChildThatStoppedReading) {
  std::string error;
  // The script covers three line forms: a normal one, an empty one and a last one with no newline.
  // Its stderr text must not show up among the lines.
  auto c = proc::LineChild::start({"/bin/sh", "-c", "read x; printf 'a\\n\\nlast %s' \"$x\"; echo oops >&2"}, error);
  ASSERT_TRUE(c) << error;
  ASSERT_TRUE(c->write_all("in\n", error)) << error;
  c->close_stdin();
  std::vector<std::string> lines;
  std::string line;
  while (c->read_line(line, error) == proc::LineChild::Read::Line) lines.push_back(line);
  // The empty line is kept, and the unterminated "last in" is delivered when the output ends.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "last in"}));
  EXPECT_EQ(c->wait(), 0);

  auto gone = proc::LineChild::start({"/bin/sh", "-c", "exit 0"}, error);
  ASSERT_TRUE(gone) << error;
  gone->close_stdout();
  // Waiting first makes sure the child has exited and its end of the pipe is closed, so the write
  // below fails for certain and does not depend on timing.
  gone->wait();
  // The broken pipe must come back as an error and not end the test process through SIGPIPE.
  EXPECT_FALSE(gone->write_all(std::string(1 << 20, 'x'), error));
  EXPECT_EQ(error, "Broken pipe (os error 32)");
}

}  // namespace
