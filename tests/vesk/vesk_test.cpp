// The task board: starting the outside agent (a fake agent script that
// records its arguments and environment) and assembling the board from the
// stores and the agent's board.json, all through the headless command tool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/json.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"
#include "video/py3.hpp"
#include "vesk/vesk.hpp"

using testing_support::invoke_tool;
using testing_support::TempHome;
using testing_support::ToolRun;

namespace {

// Both constants name the same moment, once as the text handed to the command in VESKOS_NOW and
// once as Unix seconds for setting file times. Change them together, or the marker ages below no
// longer mean what they say.
constexpr const char* kNow = "2025-06-01T12:00:00Z";
constexpr int64_t kNowEpoch = 1748779200;

// Folds a run into one comparable string: standard output on success, "error: " plus standard
// error otherwise, with trailing newlines cut. Output that is empty or all newlines gives "",
// because npos + 1 wraps to 0.
std::string text_of(const ToolRun& r) {
  if (r.rc == 0) return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
  return "error: " + r.err.substr(0, r.err.find_last_not_of('\n') + 1);
}

// Waits for a condition (the agent runs on its own); false after a generous bound.
template <class F>
bool eventually(F f) {
  // 600 tries 50 ms apart give about 30 seconds. The condition is tried once more after the last
  // sleep, so a change during that sleep still counts.
  for (int i = 0; i < 600; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return f();
}

// The two paths are built from home.path(), so home has to stay the first member. SetUp writes a
// config that points at a vault inside the temporary home; the vault folder itself does not exist
// until a test writes into it.
struct Board : ::testing::Test {
  TempHome home;
  std::string vault = home.path() + "/vault";
  std::string state = home.path() + "/.veskshots/agents/vesk_manager";
  void SetUp() override { home.write(".veskshots/config.json", R"({"vault_dir":")" + vault + R"("})"); }

  // The environment list is taken by value so the fixed time and the mark can be added to the
  // caller's entries. An entry holding nullopt stands for a variable that is absent, which is how
  // one test runs without HOME.
  ToolRun run(const std::string& args = "", std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    env.emplace_back("VESKOS_NOW", kNow);
    env.emplace_back("VESK_AGENT_MARK", "kept");
    return invoke_tool(home.path(), "vesk_run", args, env);
  }
  ToolRun board() const { return invoke_tool(home.path(), "get_vesk_board", "", {{"VESKOS_NOW", kNow}}); }
  json board_json() const {
    ToolRun r = board();
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(r.rc, 0) << r.err;
    return r.value();
  }
  // The agent's marker, modified `age_ns` before the fixed now.
  void marker(int64_t age_ns) const {
    home.write(".veskshots/agents/vesk_manager/running", "");
    // Computed in nanoseconds so that ages with fractions of a second work. An age of 1799.9 s
    // gives 1748777400 seconds plus 100000000 ns. A negative age puts the file in the future.
    const int64_t t = kNowEpoch * 1000000000 - age_ns;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = t / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = t % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, (state + "/running").c_str(), times, 0), 0);
  }
  std::string script() const { return home.path() + "/VeskShots/agents/vesk_manager/run.py"; }
  // A fake agent: records what it was started with, then talks on both
  // streams and fails, as a broken agent would.
  void fake_agent() const {
    // The script takes the first number that has no seen file yet, so runs must not overlap or two
    // would take the same one. It prints and flushes before publishing its record, so once
    // seen-N.json exists that run's output is already in the log. Writing a .tmp and renaming it
    // keeps a reader from meeting half-written JSON.
    home.write("VeskShots/agents/vesk_manager/run.py", R"PY(import json, os, sys
seen = {"executable": sys.executable, "argv": sys.argv, "path": os.environ.get("PATH"),
        "home": os.environ.get("HOME"), "mark": os.environ.get("VESK_AGENT_MARK"), "cwd": os.getcwd()}
n = 1
while os.path.exists(os.path.join(os.environ["HOME"], "seen-%d.json" % n)):
    n += 1
print("out %d" % n, flush=True)
print("err %d" % n, file=sys.stderr, flush=True)
with open(os.path.join(os.environ["HOME"], "seen-%d.tmp" % n), "w") as f:
    json.dump(seen, f)
os.rename(os.path.join(os.environ["HOME"], "seen-%d.tmp" % n), os.path.join(os.environ["HOME"], "seen-%d.json" % n))
sys.exit(3)
)PY");
  }
  // Blocks until run n has published its record, so calling it between two starts also keeps the
  // runs in sequence, which the script's numbering depends on.
  json seen(int n) const {
    const std::string rel = "seen-" + std::to_string(n) + ".json";
    EXPECT_TRUE(eventually([&] { return home.exists(rel); })) << rel;
    return json::parse(home.read(rel));
  }
};

}  // namespace

TEST(BoardText, SplitOnce) {
  // The separator is a middle dot with a space on both sides, so a bare dot leaves the title
  // whole. Only the first separator splits: "一 · 二 · 三" keeps "二 · 三" as its note. Both halves are
  // trimmed, the ideographic space U+3000 included.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"交房租 · 周五前", "交房租", "周五前"},
      {"\u3000交房租\u3000 · \u3000周五前 ", "交房租", "周五前"},
      {"交房租·周五前", "交房租·周五前", ""},
      {"  一 · 二 · 三", "一", "二 · 三"},
      {"", "", ""},
  };
  for (const auto& [text, title, note] : cases) {
    auto [t, n] = vesk::split_once(text);
    EXPECT_EQ(t, title) << text;
    EXPECT_EQ(n, note) << text;
  }
}

// No agent script is installed here, so a start that gets past the marker ends in the "not found"
// error and launches nothing. That error therefore shows that the marker did not block the run.
TEST_F(Board, MarkerAgeDecidesWhetherARunIsInProgress) {
  const std::string busy = "error: 已经在整理了,等它跑完";
  const std::string through = "error: 找不到Vesk总管 agent:" + script();
  // A marker blocks while its age is from 0 up to but not including 1800 s: 1799.9 s is still
  // busy, exactly 1800 s is not. A marker dated in the future does not block either.
  struct Case {
    std::optional<int64_t> age_ns;
    std::string expected;
  } cases[] = {
      {int64_t(1799) * 1000000000, busy},
      {int64_t(1799900) * 1000000, busy},
      {int64_t(0), busy},
      {int64_t(1800) * 1000000000, through},
      {int64_t(-5) * 1000000000, through},  // modified in the future
      {std::nullopt, through},
  };
  for (const auto& c : cases) {
    ::unlink((state + "/running").c_str());
    // The marker left by the previous case was unlinked just before, so the nullopt case really
    // runs without one.
    if (c.age_ns) marker(*c.age_ns);
    EXPECT_EQ(text_of(run()), c.expected) << (c.age_ns ? std::to_string(*c.age_ns) : "no marker");
    json b = board_json();
    // The board's running flag has to follow the same age rule as the refusal to start, so both
    // are checked against the same marker.
    EXPECT_EQ(b["running"], c.expected == busy);
  }
}

TEST_F(Board, AgentScriptAndStateFolderProblems) {
  // Without HOME the script is looked for at the root.
  EXPECT_EQ(text_of(run("", {{"HOME", std::nullopt}})), "error: 找不到Vesk总管 agent:/VeskShots/agents/vesk_manager/run.py");
  // With the script in place the start gets beyond the "not found" error and reaches the state
  // folder and the log, whose failures are tested next.
  fake_agent();
  // A regular file where a parent folder belongs makes creating the state folder fail with EEXIST,
  // whoever runs the tests, which a permission trick would not do for root.
  home.write(".veskshots/agents", "a file where the folder should be");
  EXPECT_EQ(text_of(run()), "error: 建状态目录失败:File exists (os error 17)");
  ASSERT_EQ(::unlink((home.path() + "/.veskshots/agents").c_str()), 0);
  // A directory named run.log lets the state folder succeed and makes opening the log fail with
  // EISDIR.
  ASSERT_TRUE(fsx::create_dirs(state + "/run.log"));
  EXPECT_EQ(text_of(run()), "error: 开日志失败:Is a directory (os error 21)");
  // Neither failure may leave an agent behind, so no record of a first run exists.
  EXPECT_FALSE(home.exists("seen-1.json"));
  // A wrongly typed flag is refused before anything starts.
  ToolRun bad = run(R"({"rebuild":"yes"})");
  // The message has to name the offending flag, so the caller can tell which argument was refused.
  EXPECT_EQ(bad.rc, 1);
  EXPECT_NE(bad.err.find("rebuild"), std::string::npos) << bad.err;
}

TEST_F(Board, StartsTheAgentDetachedWithItsSearchPathAndLog) {
  fake_agent();
  // The agent fails at once; the command has answered before that.
  EXPECT_EQ(text_of(run()), "null");
  // The wait happens here and not in the command, which has already answered "null" even though
  // this agent goes on to exit with 3.
  const json first = seen(1);
  EXPECT_EQ(first["executable"], video_inbox::py3());
  // Python puts the script path in argv[0], so a one-element array means that no flag was passed.
  EXPECT_EQ(first["argv"], json::array({script()}));
  // The search path is a fixed list headed by the home's own .local/bin, not a copy of the PATH
  // the starter had. Other variables, such as the mark below, do pass through.
  EXPECT_EQ(first["path"], home.path() + "/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(first["home"], home.path());
  EXPECT_EQ(first["mark"], "kept");
  EXPECT_EQ(first["cwd"], std::string(::getcwd(nullptr, 0)));  // the starter's own folder

  // Absent, false and null all mean a plain run; only true adds --rebuild. Each seen(n) waits for
  // its run before the next start, which keeps the numbers and the log in order.
  EXPECT_EQ(text_of(run(R"({"rebuild":false})")), "null");
  EXPECT_EQ(seen(2)["argv"], json::array({script()}));
  EXPECT_EQ(text_of(run(R"({"rebuild":true})")), "null");
  EXPECT_EQ(seen(3)["argv"], json::array({script(), "--rebuild"}));
  EXPECT_EQ(text_of(run(R"({"rebuild":null})")), "null");
  EXPECT_EQ(seen(4)["argv"], json::array({script()}));

  // Every run's output is appended to the one log, in order.
  const std::string log_rel = ".veskshots/agents/vesk_manager/run.log";
  // Four runs of 12 bytes each make 48. The size is polled first, and the comparison below then
  // checks content and order, with both output streams going to the same file.
  EXPECT_TRUE(eventually([&] { return home.read(log_rel).size() == std::string("out 1\nerr 1\n").size() * 4; }));
  EXPECT_EQ(home.read(log_rel), "out 1\nerr 1\nout 2\nerr 2\nout 3\nerr 3\nout 4\nerr 4\n");
  // Folder and log are open to their owner alone: 0700 for the folder, 0600 for the file.
  EXPECT_EQ(testing_support::file_mode(state), 0700u);
  EXPECT_EQ(testing_support::file_mode(state + "/run.log"), 0600u);
}

namespace {

// Builds the front matter of a video card with no body. The values go in unquoted, so they must be
// plain YAML scalars; an empty caption leaves the key without a value.
std::string seed_card(const std::string& status, const std::string& caption, const std::string& saved_at) {
  return "---\ntype: video-seed\nstatus: " + status + "\ncaption: " + caption + "\nsaved_at: " + saved_at + "\n---\n";
}

}  // namespace

TEST_F(Board, FreshBoardWithoutTheAgentsFile) {
  home.write(".veskshots/manual_todos.json",
             R"([{"uuid":"t1","caption":"交房租 · 周五前"},{"uuid":"t2","caption":"  写周报  "},)"
             R"({"uuid":"t3","caption":"已完成","done":true},{"uuid":"t4","caption":" \u3000 "}])");
  home.write(".veskshots/classifications.json", R"({"i1":{"category":"inspiration","caption":"配色参考"}})");
  const json b = board_json();
  EXPECT_EQ(b, json::parse(R"({"updated_at":null,"groups":[{"name":"新来的","topics":[{"id":"fresh","name":"还没归类的",
    "why":"上次整理之后新进来的,点「现在整理」会把它们挂到对应话题里","items":[
    {"id":"T:t1","kind":"todo","src":"待办","title":"交房租","note":"周五前","thumb_path":null,"ref_id":"t1","projects":[],"done":false},
    {"id":"T:t2","kind":"todo","src":"待办","title":"写周报","note":"","thumb_path":null,"ref_id":"t2","projects":[],"done":false},
    {"id":"S:i1","kind":"shot","src":"灵感截图","title":"配色参考","note":"","thumb_path":null,"ref_id":"i1","projects":[],"done":false}]}]}],
    "projects":[],"fresh":3,"run":null,"running":false,"error":null})"))
      << b.dump(1);
  // Nothing open and no board: no group at all.
  home.write(".veskshots/manual_todos.json", "[]");
  home.write(".veskshots/classifications.json", "{}");
  // Comparing the compact text instead of parsed values pins the order of the keys as well.
  EXPECT_EQ(jsonx::compact(board_json()),
            R"({"updated_at":null,"groups":[],"projects":[],"fresh":0,"run":null,"running":false,"error":null})");
}

TEST_F(Board, MergesTheAgentsBoardWithTheOpenItems) {
  home.write(".veskshots/manual_todos.json",
             R"([{"uuid":"t1","caption":"交房租 · 周五前"},{"uuid":"t9","caption":"新待办"}])");
  // Custom categories reach the board through their label, matched exactly: "Stitchly" counts,
  // "Stitchly 旧" does not. The entry with the numeric id must do no harm.
  home.write(".veskshots/taxonomy.json",
             R"({"custom":[{"id":"c-st","label":"Stitchly"},{"id":"c-old","label":"Stitchly 旧"},)"
             R"({"id":5,"label":"Stitchly"},{"id":"c-pj","label":"文具和手帐"}]})");
  // Sensitive s3, blank s6, "so" with its near-miss label and m1 from media never show. s2 is
  // listened to, so it appears as done where the agent placed it and is not offered as fresh.
  home.write(".veskshots/classifications.json", R"({
    "s1":{"category":"inspiration","caption":" 海报 "},
    "s2":{"category":"inspiration","caption":"听过了","listened":true},
    "s3":{"category":"inspiration","caption":"私密","is_sensitive":true},
    "s4":{"category":"inspiration","caption":"软删","listened":"yes"},
    "s5":{"category":"inspiration","caption":"归档删"},
    "s6":{"category":"inspiration","caption":"   "},
    "st":{"category":"c-st","caption":"针法"},
    "so":{"category":"c-old","caption":"别的标签"},
    "pj":{"category":"c-pj","caption":"手帐"},
    "r1":{"category":"tool","caption":"待研究的工具"},
    "r2":{"category":"tool","caption":"研究过的工具"},
    "m1":{"category":"media","caption":"不上板"}})");
  // The two actions differ: delete_soft takes s4 off the board, while delete_archive leaves s5
  // open, and it turns up among the fresh items.
  home.write(".veskshots/processed.json",
             R"({"s4":{"action":"delete_soft"},"s5":{"action":"delete_archive"}})");
  // Listing r2 in uuid_list closes that tool shot; r1 has no such document and stays open as R:r1.
  home.write("vault/wiki/Research/r2.md", "---\ntitle: 工具\nuuid_list: [r2]\n---\n正文\n");
  home.write("vault/attachments/s1.png", "png");
  home.write("vault/attachments/s2.jpg", "jpg");
  // A file name of just date and time offers no title, so the caption becomes the title. In the
  // next card the name supplies "做 个 播客", dashes turned to spaces, and the caption becomes the
  // note. The skipped card stays off the board.
  home.write("vault/Videos/2025-05-01-0930.md", seed_card("ready", "讲 RAG 的视频", "2025-05-01 09:30"));
  home.write("vault/Videos/2025-05-02-做-个-播客.md", seed_card("ready", "播客心得", "2025-05-02 09:30"));
  home.write("vault/Videos/2025-05-03-无标题视频.md", seed_card("ready", "", "2025-05-03 09:30"));
  home.write("vault/Videos/2025-05-04-跳过的.md", seed_card("skipped", "x", "2025-05-04 09:30"));
  // The last run is passed through as it stands, including the key x that nothing else uses.
  home.write(".veskshots/agents/vesk_manager/last_run.json", R"({"at":"2025-06-01 08:00","status":"error","x":[1]})");
  // An item belongs to the first topic that lists it, so topic b, all repeats, ends up empty and
  // is dropped, as is d; a group stays even with no topics. Open items show their current text:
  // T:t1 is "交房租", not the stored "旧 · 标题". Items no longer open fall back on the stored record
  // and count as done. Ids with neither, and values of the wrong type, vanish.
  home.write(".veskshots/agents/vesk_manager/board.json", R"({
    "updated_at":"2025-06-01 08:00","projects":["Vesk",7,"做饭"],
    "groups":[
      {"name":"AI 知识库","topics":[
        {"id":"a","name":"检索","why":"先看「海报」","items":["S:s1","T:t1","S:s2","V:2025-05-01-0930.md","gone",5,"R:r1"]},
        {"id":"b","name":"重复","items":["S:s1","T:t1"]},
        {"id":"c","name":"做完的","why":"","items":["V:old.md","T:done-todo","plain"]}]},
      {"name":"空组","topics":[{"id":"d","name":"全没了","items":["gone2"]}]},
      {"topics":"not a list"}],
    "items":{
      "S:s1":{"kind":"shot","text":"海报","projects":["Vesk",3]},
      "S:s2":{"text":"听过了","src":"灵感截图","projects":["做饭"]},
      "T:t1":{"kind":"todo","text":"旧 · 标题"},
      "V:old.md":{"kind":"video","text":"旧视频 · 备注","src":"视频"},
      "T:done-todo":{"kind":"todo","text":"做完了 · 上周","src":"待办"},
      "plain":{"kind":"","text":"a · b"}}})");

  const json b = board_json();
  const std::string s1 = vault + "/attachments/s1.png", s2 = vault + "/attachments/s2.jpg";
  const json expected = json::parse(R"({"updated_at":"2025-06-01 08:00","groups":[
    {"name":"AI 知识库","topics":[
      {"id":"a","name":"检索","why":"先看「海报」","items":[
        {"id":"S:s1","kind":"shot","src":"灵感截图","title":"海报","note":"","thumb_path":")" + s1 + R"(","ref_id":"s1","projects":["Vesk"],"done":false},
        {"id":"T:t1","kind":"todo","src":"待办","title":"交房租","note":"周五前","thumb_path":null,"ref_id":"t1","projects":[],"done":false},
        {"id":"S:s2","kind":"shot","src":"灵感截图","title":"听过了","note":"","thumb_path":")" + s2 + R"(","ref_id":"s2","projects":["做饭"],"done":true},
        {"id":"V:2025-05-01-0930.md","kind":"video","src":"视频","title":"讲 RAG 的视频","note":"","thumb_path":null,"ref_id":")" + vault + R"(/Videos/2025-05-01-0930.md","projects":[],"done":false},
        {"id":"R:r1","kind":"shot","src":"待研究","title":"待研究的工具","note":"","thumb_path":null,"ref_id":"r1","projects":[],"done":false}]},
      {"id":"c","name":"做完的","why":"","items":[
        {"id":"V:old.md","kind":"video","src":"视频","title":"旧视频","note":"备注","thumb_path":null,"ref_id":")" + vault + R"(/Videos/old.md","projects":[],"done":true},
        {"id":"T:done-todo","kind":"todo","src":"待办","title":"做完了","note":"上周","thumb_path":null,"ref_id":"done-todo","projects":[],"done":true},
        {"id":"plain","kind":"","src":"","title":"a","note":"b","thumb_path":null,"ref_id":"plain","projects":[],"done":true}]}]},
    {"name":"空组","topics":[]},
    {"name":"","topics":[]},
    {"name":"新来的","topics":[{"id":"fresh","name":"还没归类的","why":"上次整理之后新进来的,点「现在整理」会把它们挂到对应话题里","items":[
      {"id":"S:st","kind":"shot","src":"Stitchly截图","title":"针法","note":"","thumb_path":null,"ref_id":"st","projects":[],"done":false},
      {"id":"T:t9","kind":"todo","src":"待办","title":"新待办","note":"","thumb_path":null,"ref_id":"t9","projects":[],"done":false},
      {"id":"S:pj","kind":"shot","src":"手帐截图","title":"手帐","note":"","thumb_path":null,"ref_id":"pj","projects":[],"done":false},
      {"id":"S:s5","kind":"shot","src":"灵感截图","title":"归档删","note":"","thumb_path":null,"ref_id":"s5","projects":[],"done":false},
      {"id":"V:2025-05-02-做-个-播客.md","kind":"video","src":"视频","title":"做 个 播客","note":"播客心得","thumb_path":null,"ref_id":")" + vault + R"(/Videos/2025-05-02-做-个-播客.md","projects":[],"done":false},
      {"id":"V:2025-05-03-无标题视频.md","kind":"video","src":"视频","title":"无标题视频","note":"","thumb_path":null,"ref_id":")" + vault + R"(/Videos/2025-05-03-无标题视频.md","projects":[],"done":false}]}]}],
    "projects":["Vesk","做饭"],"fresh":6,
    "run":{"at":"2025-06-01 08:00","status":"error","x":[1]},"running":false,"error":null})");
  EXPECT_EQ(b, expected) << b.dump(1);
}

TEST_F(Board, BrokenAgentFiles) {
  // A broken last_run.json is tolerated and reported as a null run, as the second check shows,
  // whereas a broken board.json fails the whole command.
  home.write(".veskshots/agents/vesk_manager/last_run.json", "{half");
  // The text is 11 characters long and stops inside the list, hence "column 11" in the message.
  home.write(".veskshots/agents/vesk_manager/board.json", R"({"groups":[)");
  EXPECT_EQ(text_of(board()), "error: board.json 坏了:EOF while parsing a list at line 1 column 11");
  // Valid JSON that is not an object is treated as an empty board, not as an error.
  home.write(".veskshots/agents/vesk_manager/board.json", R"(["an array"])");
  EXPECT_EQ(text_of(board()),
            R"({"updated_at":null,"groups":[],"projects":[],"fresh":0,"run":null,"running":false,"error":null})");
  ASSERT_EQ(::unlink((state + "/board.json").c_str()), 0);
  // A missing board.json is normal, but one that exists and cannot be read must be reported. A
  // directory of that name forces the read error.
  ASSERT_TRUE(fsx::create_dirs(state + "/board.json"));
  EXPECT_EQ(text_of(board()), "error: 读 board.json 失败:Is a directory (os error 21)");
}

// The open screenshots a board is made from are kept between calls in one
// process; every change of what they come from shows in the next call: a
// new image, a screenshot marked listened, a soft deletion, a research
// document for a tool shot.
TEST_F(Board, OpenScreenshotsFollowEveryChange) {
  // vesk::pending() is called directly in this process, so configuration held from an earlier test
  // is dropped before this home is used.
  config::reset_for_tests();
  // Rewrites the entire file with s00 to s59 as inspiration and s60 to s69 as tool shots, so two
  // calls differ only in which one is listened to. An empty argument matches no id.
  auto shots = [&](const std::string& listened) {
    json cache = json::object();
    for (int i = 0; i < 70; ++i) {
      char id[8];
      std::snprintf(id, sizeof id, "s%02d", i);
      cache[id] = {{"category", i < 60 ? "inspiration" : "tool"}, {"caption", "c"}, {"listened", id == listened}};
    }
    home.write(".veskshots/classifications.json", cache.dump());
  };
  shots("");
  // Reduces the open items to id and thumbnail path, which is enough to see an item leave or gain
  // an image.
  auto open = [] {
    std::map<std::string, std::optional<std::string>> got;
    for (const auto& [id, item] : vesk::pending()) got[id] = item.thumb_path;
    return got;
  };
  const auto first = open();
  ASSERT_EQ(first.size(), 70u);
  EXPECT_EQ(first.at("S:s05"), std::nullopt);
  // A second call with nothing changed must give the same answer as the first.
  EXPECT_EQ(open(), first);

  struct Change {
    const char* name;
    std::function<void()> make;
    std::function<void(const std::map<std::string, std::optional<std::string>>&)> check;
  };
  // The changes pile up, since no step undoes the one before. Each touches a different source and
  // looks at its own id, so the checks do not depend on one another. The last also makes sure that
  // the neighbour s66 stays when s65 goes.
  const Change changes[] = {
      {"an image", [&] { home.write("vault/attachments/s05.png", "img"); },
       [&](const auto& o) { EXPECT_EQ(o.at("S:s05"), vault + "/attachments/s05.png"); }},
      {"listened", [&] { shots("s06"); }, [](const auto& o) { EXPECT_FALSE(o.count("S:s06")); }},
      {"soft deletion",
       [&] { home.write(".veskshots/processed.json", R"({"s07":{"action":"delete_soft","ts":"2026-01-01"}})"); },
       [](const auto& o) { EXPECT_FALSE(o.count("S:s07")); }},
      {"research document",
       [&] { home.write("vault/wiki/Research/r.md", "---\nuuid_list: [s65]\n---\n"); },
       [](const auto& o) { EXPECT_FALSE(o.count("R:s65")); EXPECT_TRUE(o.count("R:s66")); }},
  };
  for (const auto& c : changes) {
    // The check follows the write at once, with no pause, so a kept result must not outlive a
    // change even briefly.
    c.make();
    c.check(open());
  }
}
