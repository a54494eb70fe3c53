// The video inbox's outside programs: the legacy sidecar script and the
// hand-off to the coding agent (deep links through `open`, else a terminal
// window through `osascript`). Fakes first on PATH record what they were
// started with.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "video/handoff.hpp"
#include "video/inbox.hpp"
#include "video/py3.hpp"
#include "video/sidecar.hpp"

using testing_support::invoke;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::TempHome;
namespace fs = std::filesystem;

namespace {

// A missing file reads as empty text, so a comparison fails with a plain difference instead of
// dereferencing an empty result.
std::string read(const std::string& path) { return fsx::read_file(path).value_or(""); }

// Polls for at most 2000 x 10 ms, about 20 seconds, and then reads whatever is there. It reads as
// soon as the name exists, so the writer must make the finished file appear in one step.
std::string wait_for_file(const std::string& path) {
  for (int i = 0; i < 2000 && !fsx::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return read(path);
}

// ---- the sidecar -----------------------------------------------------------

struct Sidecar {
  // The home and the folder of fakes come first because the paths below are built from them.
  TempHome home;
  TempDir bin;
  std::unique_ptr<ScopedEnv> path;
  std::string script = home.path() + "/VeskShots/sidecar/video_inbox/process_inbox.py";
  std::string record = home.path() + "/record.json";
  Sidecar() {
    // brctl is a fake of ours too: it notes the request.
    bin.write("brctl", "#!/bin/sh\necho \"$@\" >> '" + bin.file("brctl.log") + "'\n", 0755);
    // The system folders stay on PATH behind the fakes, so that a real Python can still be found
    // to run the script.
    path = std::make_unique<ScopedEnv>("PATH", bin.path() + ":/usr/bin:/bin");
    testing_support::edit_config([&](config::AppConfig& c) {
      c.vault_dir = "/v/vault";
      c.video_links_file = home.path() + "/links.txt";
    });
  }
  // The script records its interpreter, arguments and the two variables,
  // then prints `out` and `err` and ends with `code`.
  void script_does(const std::string& out, const std::string& err, int code) const {
    // The outputs are inserted as JSON strings, which Python reads as string literals with the
    // same escapes. That carries quotes, CR and LF into the script unharmed.
    home.write("VeskShots/sidecar/video_inbox/process_inbox.py",
               "import json, os, sys\n"
               "json.dump({'exe': sys.executable, 'argv': sys.argv, 'vault': os.environ.get('VESKSHOTS_VAULT_DIR'),\n"
               "           'links': os.environ.get('VESKSHOTS_LINKS_FILE'), 'home': os.environ.get('HOME'),\n"
               "           'cwd': os.getcwd()}, open('" + record + "', 'w'))\n"
               "sys.stdout.write(" + json(out).dump() + ")\n"
               "sys.stderr.write(" + json(err).dump() + ")\n"
               "sys.exit(" + std::to_string(code) + ")\n");
  }
  // Each run overwrites the record, so this must be read before the next one starts.
  json recorded() const { return json::parse(read(record)); }
};

}  // namespace

TEST(Sidecar, ArgumentsEnvironmentAndTheLastFiveLines) {
  Sidecar s;
  s.script_does("1\n2\n3\n4\n5\n6\n7\n", "", 0);
  struct Case {
    json args;
    std::vector<std::string> after_script;
  };
  // A missing limit, null and 0 all mean no limit, and the option is then left out altogether
  // rather than passed as 0.
  const std::vector<Case> cases = {
      {json::object(), {}},
      {{{"limit", nullptr}}, {}},
      {{{"limit", 0}}, {}},
      {{{"limit", 3}}, {"--limit", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto a = invoke("video_inbox_process", c.args);
    ASSERT_TRUE(a.ok) << a.error();
    // Seven lines went out and the last five come back, without the final line feed.
    EXPECT_EQ(a.value, "3\n4\n5\n6\n7");
    const json r = s.recorded();
    std::vector<std::string> argv{s.script};
    argv.insert(argv.end(), c.after_script.begin(), c.after_script.end());
    // Python puts the script path first in argv, so the expected list starts with it.
    EXPECT_EQ(r["argv"], argv);
    EXPECT_EQ(r["exe"], video_inbox::py3());
    EXPECT_EQ(r["vault"], "/v/vault");
    EXPECT_EQ(r["links"], s.home.path() + "/links.txt");
    EXPECT_EQ(r["home"], s.home.path());  // the rest of the environment is inherited
    EXPECT_EQ(r["cwd"], fs::current_path().string());
  }
  std::string downloads;
  // Each of the four runs asks once for a fresh copy of the links file, whatever its limit.
  for (size_t i = 0; i < cases.size(); ++i) downloads += "download " + s.home.path() + "/links.txt\n";
  EXPECT_EQ(read(s.bin.file("brctl.log")), downloads);
  // The log line holds the whole output, trimmed.
  EXPECT_NE(read(s.home.data_dir() + "/debug.log").find("[video_inbox] process: 1\n2\n3\n4\n5\n6\n7\n"),
            std::string::npos);
}

TEST(Sidecar, OutputsAndFailures) {
  Sidecar s;
  struct Case {
    std::string out, err;
    int code;
    bool ok;
    std::string answer;
  };
  const std::string long_err = std::string(350, 'e') + std::string(100, 'x');
  // On exit 0 the answer comes from stdout, with CRLF turned into LF and any warning on stderr
  // left out. On failure it comes from stderr alone, cut to 400 characters (350 e and 50 x here)
  // and not trimmed, as the spaces in the last case show.
  const std::vector<Case> cases = {
      {"", "", 0, true, ""},
      {"a\r\nb\r\n", "", 0, true, "a\nb"},
      {"only\n", "warn", 0, true, "only"},
      {"out", long_err, 2, false, "管道退出异常: " + long_err.substr(0, 400)},
      {"", "  失败\n", 1, false, "管道退出异常:   失败\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out + "|" + c.err);
    s.script_does(c.out, c.err, c.code);
    auto a = invoke("video_inbox_process", {{"limit", nullptr}});
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(c.ok ? a.value.get<std::string>() : a.error(), c.answer);
  }
  // A missing script is reported with the full path that was tried.
  fs::remove(s.script);
  EXPECT_EQ(invoke("video_inbox_process").error(),
            "转译管线不在 " + s.script + " —— 这条链目前需要把源码仓克隆到 ~/VeskShots");
  // Without HOME the prefix is empty and the path begins at the root, but the call still ends in
  // the same readable error.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(video_inbox::process_with_sidecar(std::nullopt).error(),
            "转译管线不在 /VeskShots/sidecar/video_inbox/process_inbox.py —— 这条链目前需要把源码仓克隆到 ~/VeskShots");
}

// ---- the hand-off ------------------------------------------------------------

namespace {

// `open` and `osascript` fakes: each notes its arguments (one file per
// argument) and ends as the test says.
struct HandOff {
  // As above, the order of members counts: prompt_file is built from home.
  TempHome home;
  TempDir bin;
  TempDir apps;
  std::unique_ptr<ScopedEnv> path;
  std::string folder;
  std::string prompt_file = home.data_dir() + "/tmp-video-prompt.txt";

  HandOff() {
    // Each fake numbers its calls by counting the files already in its .d folder, so the first is
    // call0. It copies the .err file to stderr if there is one and takes its exit code from the
    // .rc file, or 0 without one.
    for (const std::string tool : {"open", "osascript"}) {
      bin.write(tool,
                "#!/bin/sh\nd='" + bin.file(tool) + ".d'\nmkdir -p \"$d\"\nn=$(ls \"$d\" | wc -l)\n"
                "printf '%s\\n' \"$@\" > \"$d/call$n\"\n"
                "[ -f \"$d.err\" ] && cat \"$d.err\" >&2\n"
                "exit $(cat \"$d.rc\" 2>/dev/null || echo 0)\n",
                0755);
    }
    path = std::make_unique<ScopedEnv>("PATH", bin.path() + ":/usr/bin:/bin");
    // Points the check for the desktop app at a path that does not exist yet. A test that wants
    // the app creates a folder there; otherwise that road is closed, even on a machine that has
    // the real app.
    video_inbox::set_desktop_app_for_tests(apps.file("Claude.app"));
    fs::create_directories(home.data_dir());
    // Double quotes, a backslash and single quotes together, since each means something to the
    // shell or to AppleScript.
    folder = home.path() + "/p \"q\" \\r 's'";
    fs::create_directories(folder);
    projects(json{{"proj", folder}, {"_default", home.path()}, {"num", 3}}.dump());
  }
  // The app path is shared by the whole process and would otherwise leak into later tests.
  ~HandOff() { video_inbox::set_desktop_app_for_tests("/Applications/Claude.app"); }
  void projects(const std::string& text) const { home.write("VeskShots/sidecar/video_inbox/projects.json", text); }
  // The settings hold for all later calls of that tool. Leaving err empty does not remove an
  // earlier error text.
  void ends(const std::string& tool, int rc, const std::string& err = "") const {
    bin.write(tool + ".d.rc", std::to_string(rc));
    if (!err.empty()) bin.write(tool + ".d.err", err);
  }
  // Reads call0, call1 and so on until a number is missing, so the result is in the order of the
  // calls.
  std::vector<std::string> calls(const std::string& tool) const {
    std::vector<std::string> out;
    for (int i = 0; fsx::exists(bin.file(tool + ".d/call" + std::to_string(i))); ++i) {
      out.push_back(read(bin.file(tool + ".d/call" + std::to_string(i))));
    }
    return out;
  }
  std::string log() const { return read(home.data_dir() + "/debug.log"); }
};

// Holds characters that would split or end a URL query (&, =, #), along with quotes, a backslash,
// a line feed and non-ASCII text.
const std::string kMessage = "聊聊 a&b=c #d \"引号\" \\ 结尾\n";
// The same message encoded as a written-out constant, not by pct_encode, so the links are checked
// independently of the function that builds them. 聊, for example, is the three bytes E8 81 8A.
const std::string kMessageQ = "%E8%81%8A%E8%81%8A%20a%26b%3Dc%20%23d%20%22%E5%BC%95%E5%8F%B7%22%20%5C%20%E7%BB%93%E5%B0%BE%0A";

}  // namespace

TEST(HandOff, TheDesktopAppsLinkWhenItIsTaken) {
  HandOff h;
  fs::create_directories(h.apps.file("Claude.app"));
  auto a = invoke("video_inbox_go", {{"projectName", "proj"}, {"message", kMessage}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value, json());
  // A link that is taken ends the hand-off: one call of open, no terminal, and no prompt file left
  // on disk.
  EXPECT_EQ(h.calls("open"),
            std::vector<std::string>{"claude://code/new?folder=" + video_inbox::pct_encode(h.folder) + "&q=" + kMessageQ + "\n"});
  EXPECT_TRUE(h.calls("osascript").empty());
  EXPECT_FALSE(fsx::exists(h.prompt_file));
}

TEST(HandOff, RejectedLinksFallBackInTurnToTheTerminal) {
  HandOff h;
  fs::create_directories(h.apps.file("Claude.app"));
  // The presence of this handler under the home folder is what opens the second road.
  fs::create_directories(h.home.path() + "/Applications/Claude Code URL Handler.app");
  h.ends("open", 1);
  ASSERT_TRUE(video_inbox::go("proj", kMessage));
  const std::string f = video_inbox::pct_encode(h.folder);
  // Both links carry the same folder and message, but under different names: "folder" for the
  // desktop app and "cwd" for the command-line handler. The desktop app is tried first.
  EXPECT_EQ(h.calls("open"), (std::vector<std::string>{"claude://code/new?folder=" + f + "&q=" + kMessageQ + "\n",
                                                       "claude-cli://open?cwd=" + f + "&q=" + kMessageQ + "\n"}));
  EXPECT_NE(h.log().find("[video_inbox] 桌面 deep link 失败,试 CLI handler\n"), std::string::npos);
  EXPECT_NE(h.log().find("[video_inbox] CLI deep link 失败,回落 Terminal\n"), std::string::npos);
  // The message goes to the terminal through a file, unchanged, so the command line need not quote
  // it.
  EXPECT_EQ(read(h.prompt_file), kMessage);
  // The folder p "q" \r 's': shell-quoted, then made an AppleScript string.
  const std::string line =
      "cd '" + h.home.path() + "/p \\\"q\\\" \\\\r '\\\\''s'\\\\''' && claude \\\"$(cat '" + h.prompt_file + "')\\\"";
  EXPECT_EQ(h.calls("osascript"),
            std::vector<std::string>{"-e\ntell application \"Terminal\"\nactivate\ndo script \"" + line + "\"\nend tell\n"});
  // The shell layer alone, before AppleScript quoting. Cutting three characters removes the final
  // 's', which is then written in its quoted form: each single quote closes the string, adds an
  // escaped quote and opens it again, and the last one closes the argument of cd.
  EXPECT_EQ(video_inbox::terminal_line(h.folder, h.prompt_file),
            "cd '" + h.folder.substr(0, h.folder.size() - 3) + "'\\''s'\\''' && claude \"$(cat '" + h.prompt_file + "')\"");
}

TEST(HandOff, FoldersAndFailures) {
  HandOff h;
  // No desktop app, no handler: straight to the terminal.
  struct Case {
    std::string projects, name, error;
  };
  // A missing file and a broken one give the same error. Valid JSON without a usable entry leads
  // to the Screenshots Vault folder in the home, which does not exist here, while a path that is
  // given but absent is reported itself.
  const std::vector<Case> cases = {
      {"", "proj", "projects.json 不可读"},
      {"{not json", "proj", "projects.json 不可读"},
      {json{{"proj", 1}}.dump(), "proj", "工作目录不存在: " + h.home.path() + "/Screenshots Vault"},
      {"[1]", "proj", "工作目录不存在: " + h.home.path() + "/Screenshots Vault"},
      {json{{"proj", "/no/such/folder"}}.dump(), "proj", "工作目录不存在: /no/such/folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.projects);
    if (c.projects.empty()) fs::remove(h.home.path() + "/VeskShots/sidecar/video_inbox/projects.json");
    else h.projects(c.projects);
    EXPECT_EQ(video_inbox::go(c.name, "m").error(), c.error);
  }
  // The folder is checked before anything is started, so none of the five cases may have reached
  // the terminal.
  EXPECT_TRUE(h.calls("osascript").empty());

  // A number under the project's name falls to "_default".
  h.projects(json{{"proj", 3}, {"_default", h.folder}}.dump());
  ASSERT_TRUE(video_inbox::go("proj", "m"));
  // The fallback folder appears in the script, so the number was passed over rather than reported.
  EXPECT_NE(h.calls("osascript").at(0).find("do script \"cd '" + h.home.path() + "/p "), std::string::npos);

  h.ends("osascript", 1, std::string(150, 'x') + "终端没接" + std::string(100, 'y'));
  // The error text is cut by characters, not bytes: 150 x, 4 Chinese characters and 46 y make 200.
  // Those four take 12 bytes, so a cut by bytes would end elsewhere and could split one of them.
  EXPECT_EQ(video_inbox::go("proj", "m").error(), "启动会话失败: " + std::string(150, 'x') + "终端没接" + std::string(46, 'y'));

  // `open` that cannot be started ends the command at once.
  fs::create_directories(h.apps.file("Claude.app"));
  {
    ScopedEnv only_fakes("PATH", h.bin.path());
    // With the fake gone and no system folder on PATH, open cannot be started at all. Unlike a
    // link that is refused with exit 1, this does not move on to the next road.
    fs::remove(h.bin.file("open"));
    EXPECT_EQ(video_inbox::go("proj", "m").error(), "open: No such file or directory (os error 2)");
  }
  fs::remove_all(h.home.data_dir());
  // The app must go as well, because the prompt file is written only on the terminal road.
  fs::remove_all(h.apps.file("Claude.app"));
  EXPECT_EQ(video_inbox::go("proj", "m").error().rfind("write prompt: ", 0), 0u);
}

// The whole road on Linux: the command tool, our `osascript` stand-in, the
// desktop's terminal emulator (a fake that runs what it is given) and
// `claude` (a fake that notes where it runs and what it got).
TEST(HandOff, TheTerminalRunsClaudeInTheFolderWithTheMessage) {
  // The command runs in a process of its own, which the test setting for the app path does not
  // reach.
  if (fs::exists("/Applications/Claude.app")) GTEST_SKIP() << "/Applications/Claude.app exists here";
  TempHome home;
  TempDir bin;
  fs::create_directories(home.data_dir());
  // Notes its arguments, drops the leading -e and runs the rest. SHELL=/bin/true makes the shell
  // that should keep the window open end at once.
  bin.write("x-terminal-emulator",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + bin.file("terminal.args") + "'\nshift\nSHELL=/bin/true exec \"$@\"\n",
            0755);
  // The argument is written first and the folder last, through a rename. Once .cwd can be seen it
  // is complete, and so is .arg.
  bin.write("claude",
            "#!/bin/sh\nprintf '%s' \"$1\" > \"$REC.arg\"\npwd > \"$REC.tmp\" && mv \"$REC.tmp\" \"$REC.cwd\"\n", 0755);
  // $HOME and the backticks must arrive as plain text, which shows that the shell does not expand
  // the message a second time.
  const std::string message = "第一行 \"引\" \\ $HOME `echo x` 'q'\n\n";
  const std::vector<std::string> names = {"plain", "with space", "it's", "say \"hi\"", "back\\slash", "all 'a' \"b\" \\c $X `y` ;&|"};
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string folder = home.path() + "/" + names[i];
    fs::create_directories(folder);
    home.write("VeskShots/sidecar/video_inbox/projects.json", json{{"p", folder}}.dump());
    // Each folder gets a record of its own, so the wait below cannot be met by a file from an
    // earlier round.
    const std::string rec = bin.file("rec" + std::to_string(i));
    proc::Options o;
    o.env_set = {{"HOME", home.path()}, {"PATH", bin.path() + ":/usr/bin:/bin"}, {"REC", rec}};
    o.timeout = std::chrono::seconds(60);
    auto r = proc::run({std::string(VESK_BUILD_DIR) + "/vesk-invoke", "video_inbox_go",
                        json{{"projectName", "p"}, {"message", message}}.dump()},
                       o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    // Waits because claude runs at the far end of several started programs and may finish after
    // the command has returned.
    EXPECT_EQ(wait_for_file(rec + ".cwd"), folder + "\n");
    EXPECT_EQ(read(rec + ".arg"), "第一行 \"引\" \\ $HOME `echo x` 'q'");  // trailing line feeds dropped by the shell
    const std::string prompt_file = home.data_dir() + "/tmp-video-prompt.txt";
    // After the hand-off line the window goes on with the user's shell, or /bin/sh if none is set,
    // so it stays open when claude ends.
    EXPECT_EQ(read(bin.file("terminal.args")), "-e\n/bin/sh\n-c\n" + video_inbox::terminal_line(folder, prompt_file) +
                                                   "\nexec \"${SHELL:-/bin/sh}\"\n");
  }
}
