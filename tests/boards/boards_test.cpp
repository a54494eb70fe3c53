// The research agents' files as the blogger-daily window and the research
// board card read them, through the headless command tool.
#include <gtest/gtest.h>

#include "boards/boards.hpp"
#include "lib/fsx.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

using testing_support::invoke_tool;
using testing_support::TempHome;
using testing_support::ToolRun;

namespace {

// Fixture that gives each test a home folder of its own, with the agents' files laid out beneath
// it. A test writes files with doc or home.write, runs a command through answer, and compares one
// string, so results and failures share the same tables. The members are built in the order they
// are declared, and vault and data read home.path(), so home has to stay first.
struct Agents : ::testing::Test {
  TempHome home;
  std::string vault = home.path() + "/vault";
  std::string data = home.path() + "/.veskshots";
  // The config has to be there before the first command runs, because it tells the tool where the
  // vault is. The path goes into the JSON unescaped, so it must hold no quote or backslash.
  void SetUp() override { home.write(".veskshots/config.json", R"({"vault_dir":")" + vault + R"("})"); }
  std::string column(const std::string& title) const { return vault + "/Projects/投研/" + title; }
  // Takes the folder relative to the home, while column gives the absolute path of the same folder
  // for expected texts. The two spellings have to change together.
  void doc(const std::string& title, const std::string& name, const std::string& text) const {
    home.write("vault/Projects/投研/" + title + "/" + name, text);
  }
  ToolRun call(const std::string& cmd, const std::string& args = "") const {
    return invoke_tool(home.path(), cmd, args);
  }
  // The answer, or the error text (the tool's standard error without its line end).
  std::string answer(const std::string& cmd, const std::string& args = "") const {
    // Both branches cut off all line ends at the tail. For empty output find_last_not_of gives
    // npos, and npos + 1 wraps to 0, so the result is an empty string and not an exception.
    ToolRun r = call(cmd, args);
    if (r.rc == 0) return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
    return "error: " + r.err.substr(0, r.err.find_last_not_of('\n') + 1);
  }
};

}  // namespace

TEST(DailyNames, OnlyFixedWidthDatesCount) {
  // The check is on shape, not on the calendar: 9999-99-99 passes. Several refused names have the
  // right length of 13 bytes, such as 2025--3-02.md with a dash where a digit belongs. The last
  // row is also 13 bytes long, and its byte 0xE9 is negative where char is signed, so the digit
  // test must cope with that.
  const std::pair<const char*, bool> cases[] = {
      {"2025-03-02.md", true},   {"2025-02-30.md", true},   {"9999-99-99.md", true},  {"2025-3-3.md", false},
      {"2025-03-02.MD", false},  {"2025-03-02.mdx", false}, {"2025_03_02.md", false}, {"2025--3-02.md", false},
      {"x025-03-02.md", false},  {"notes.md", false},       {"", false},
      {"２025-03-02.md", false},  // a full-width digit
      {"2025-03-0\xe9.md", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(boards::is_daily_name(name), ok) << name;
}

TEST_F(Agents, NewestDailyDocumentOfEachColumn) {
  doc("博主日报", "2025-03-01.md", "old");
  doc("博主日报", "2025-03-02.md", "---\nfan_scan: 2025-03-01\n---\n> **今天一句话**:稳\n");
  doc("博主日报", "notes.md", "x");
  doc("博主日报", "2025-3-3.md", "x");
  doc("博主日报", "2025-02-30.md", "x");
  doc("扇形转折", "2025-03-05.md", "fan");
  doc("研报评分", "2025-13-40.md", "month 13 counts");
  // Compared as text, so the key order date, path, markdown is checked too, and the front matter
  // must come back inside markdown untouched.
  const std::string blogger = jsonx::compact(json{{"date", "2025-03-02"},
                                                  {"path", column("博主日报") + "/2025-03-02.md"},
                                                  {"markdown", "---\nfan_scan: 2025-03-01\n---\n> **今天一句话**:稳\n"}});
  // No arguments, a null kind and "blogger" mean the same column. An empty string does not count
  // as missing, and the match is case-sensitive, so "Fan" is refused with the key repeated in the
  // error.
  struct Case {
    std::string args, expected;
  } cases[] = {
      {"", blogger},
      {R"({"kind":null})", blogger},
      {R"({"kind":"blogger"})", blogger},
      {R"({"kind":"fan"})", jsonx::compact(json{{"date", "2025-03-05"},
                                                {"path", column("扇形转折") + "/2025-03-05.md"},
                                                {"markdown", "fan"}})},
      {R"({"kind":"reports"})", jsonx::compact(json{{"date", "2025-13-40"},
                                                    {"path", column("研报评分") + "/2025-13-40.md"},
                                                    {"markdown", "month 13 counts"}})},
      {R"({"kind":"macro"})", "error: 不认识的投研栏目:macro"},
      {R"({"kind":"ledger"})", "error: 不认识的投研栏目:ledger"},
      {R"({"kind":"Fan"})", "error: 不认识的投研栏目:Fan"},
      {R"({"kind":""})", "error: 不认识的投研栏目:"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer("get_blogger_daily", c.args), c.expected) << c.args;
}

TEST_F(Agents, ColumnFolderProblems) {
  const std::string folder = column("博主日报");
  // Nothing has created the vault yet, so the missing folder is reported as a read error, which
  // differs from the answer for a folder without daily files.
  EXPECT_EQ(answer("get_blogger_daily"),
            "error: 读不到博主日报目录 " + folder + ":No such file or directory (os error 2)");
  ASSERT_TRUE(fsx::create_dirs(folder));
  const std::string none = "error: " + folder + " 里还没有博主日报(文件名应为 YYYY-MM-DD.md)";
  EXPECT_EQ(answer("get_blogger_daily"), none);
  doc("博主日报", "readme.md", "x");
  EXPECT_EQ(answer("get_blogger_daily"), none);
  // A folder named like the newest day wins and then cannot be read.
  doc("博主日报", "2025-03-01.md", "x");
  // The choice goes by name alone, without asking whether the entry is a file. When the read
  // fails, the error is returned; there is no falling back to the readable 2025-03-01.md.
  ASSERT_TRUE(fsx::create_dirs(folder + "/2099-01-01.md"));
  EXPECT_EQ(answer("get_blogger_daily"),
            "error: 读 " + folder + "/2099-01-01.md 失败:Is a directory (os error 21)");
}

TEST_F(Agents, RunRecords) {
  const std::string path = data + "/agents/fan_turn/last_run.json";
  // An agent that has not run yet is a normal state and answers null, while an empty file, tried
  // below, is an error.
  EXPECT_EQ(answer("get_blogger_daily_run", R"({"kind":"fan"})"), "null");
  // The record is rebuilt, not passed through: unknown keys such as extra are dropped, the order
  // is fixed, and a missing note or problems becomes null or []. Columns in the errors count
  // characters read: {"at":"x"} is 10 long, and in {"at":1 the offending 1 is the 7th.
  struct Case {
    std::string file, expected;
  } cases[] = {
      {R"({"status":"partial","problems":["抓取","汇总"],"at":"2025-03-02 22:01","note":"限流","extra":1})",
       R"({"at":"2025-03-02 22:01","status":"partial","note":"限流","problems":["抓取","汇总"]})"},
      {R"({"at":"2025-03-02 22:01","status":"ok"})", R"({"at":"2025-03-02 22:01","status":"ok","note":null,"problems":[]})"},
      {R"({"at":"x","status":"ok","note":null})", R"({"at":"x","status":"ok","note":null,"problems":[]})"},
      {"", "error: " + path + " 格式不对:EOF while parsing a value at line 1 column 0"},
      {R"({"at":"x"})", "error: " + path + " 格式不对:missing field `status` at line 1 column 10"},
      {R"({"at":1,"status":"ok"})",
       "error: " + path + " 格式不对:invalid type: integer `1`, expected a string at line 1 column 7"},
  };
  for (const auto& c : cases) {
    home.write(".veskshots/agents/fan_turn/last_run.json", c.file);
    EXPECT_EQ(answer("get_blogger_daily_run", R"({"kind":"fan"})"), c.expected) << c.file;
  }
  // Each column has its own agent folder; a wrong key never reaches a file.
  home.write(".veskshots/agents/report_score/last_run.json", R"({"at":"r","status":"skipped"})");
  EXPECT_EQ(answer("get_blogger_daily_run", R"({"kind":"reports"})"),
            R"({"at":"r","status":"skipped","note":null,"problems":[]})");
  // Only the fan and reports records exist here, so null shows that the default column does not
  // borrow either of them.
  EXPECT_EQ(answer("get_blogger_daily_run"), "null");
  EXPECT_EQ(answer("get_blogger_daily_run", R"({"kind":"home"})"), "error: 不认识的投研栏目:home");
}

TEST_F(Agents, IndexSeriesBoardAndSnapshot) {
  const std::string series = data + "/agents/fan_turn/index_series.json";
  const std::string snapshot = home.path() + "/Quorrex/apps/research-board/board_snapshot.html";
  // Missing files: a fixed hint for the series, the read error with a hint
  // for the board, the path for the snapshot.
  EXPECT_EQ(answer("get_index_series"), "error: 指数走势还没生成:扇形转折那条线(交易日 22:00)跑一次就有");
  EXPECT_EQ(answer("get_research_board"),
            "error: 读 research_board.json 失败:No such file or directory (os error 2)(先在 Quorrex 跑 "
            "scripts/build_board.py)");
  EXPECT_EQ(answer("get_board_snapshot"),
            "error: 读不到 QX 看板快照 " + snapshot + ":No such file or directory (os error 2)");

  // Cut-off JSON is reported at the last character read: {"series": is 10 characters long and [1,
  // is 3, which gives the columns in the two errors.
  home.write(".veskshots/agents/fan_turn/index_series.json", "{\"series\":");
  home.write(".veskshots/research_board.json", "[1,");
  EXPECT_EQ(answer("get_index_series"), "error: " + series + " 格式不对:EOF while parsing a value at line 1 column 10");
  EXPECT_EQ(answer("get_research_board"), "error: research_board.json 解析失败:EOF while parsing a value at line 1 column 3");

  // Passed through as stored, key order included.
  const std::string stored_series = R"({"series":{"上证指数":[{"d":"2025-03-03","c":3300.5,"p":-0.4,"amt":"4,100"}]},"generated_at":"03-03 22:00"})";
  // In both stored texts the keys are out of alphabetical order, so a parser that sorted them
  // would fail the comparison below.
  const std::string stored_board = R"({"market_radar":{"flow":{"d1_yi":-12.5,"d5_yi":null}},"global_canary":{"asof":"2025-03-03"}})";
  home.write(".veskshots/agents/fan_turn/index_series.json", stored_series);
  home.write(".veskshots/research_board.json", stored_board);
  home.write("Quorrex/apps/research-board/board_snapshot.html", "<html><head></head><body>台账</body></html>");
  EXPECT_EQ(answer("get_index_series"), stored_series);
  EXPECT_EQ(answer("get_research_board"), stored_board);
  // The page is returned as one JSON string, hence the quotes around the markup.
  EXPECT_EQ(answer("get_board_snapshot"), R"("<html><head></head><body>台账</body></html>")");
}
