// Voice entry against a fake ffmpeg and a fake extraction script.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "lib/fsx.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "voice/voice.hpp"

using testing_support::edit_config;
using testing_support::invoke;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

// Records its arguments, writes a few bytes into the output file and quits on "q".
const char* kFfmpeg = R"(#!/bin/sh
printf '%s\n' "$@" > "$(dirname "$0")/args"
for last; do :; done
printf 'RIFF' > "$last"
while read -r line; do [ "$line" = q ] && exit 0; done
exit 0
)";
// Ignores "q" (and its input closing) until it is killed.
const char* kStubbornFfmpeg = R"(#!/bin/sh
for last; do :; done
printf 'RIFF' > "$last"
exec sleep 30
)";
// Starts but records nothing.
const char* kSilentFfmpeg = "#!/bin/sh\ncat >/dev/null\n";

std::string slurp(const std::string& p) {
  auto r = fsx::read_file(p);
  return r ? *r : std::string();
}

class Voice : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = voice::tuning();
    voice::tuning().fixed_ffmpeg = {};
    voice::tuning().wav = tmp_.file("voice.wav");
    // A recorder that quits on "q" ends the wait at once; the long bound only
    // matters on a busy machine, where the fake may not have started yet.
    voice::tuning().stop_checks = 500;
    voice::tuning().stop_interval = std::chrono::milliseconds(20);
    edit_config([&](config::AppConfig& c) {
      c.scripts_dir = scripts_.path();
      c.py_bin = "/bin/sh";
    });
  }
  void TearDown() override {
    voice::voice_cancel();
    voice::tuning() = saved_;
  }
  // Waits until the fake recorder has written into the recording file.
  void wait_recording() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (slurp(tmp_.file("voice.wav")).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // ffmpeg found on PATH in a folder of its own.
  void ffmpeg(const char* body) { bin_.write("ffmpeg", body, 0755); }
  // The extraction "script" run by /bin/sh: keeps its input, then `body`.
  void script(const std::string& body) {
    scripts_.write("voice_extract_subscription.py", "cat > \"" + tmp_.file("input") + "\"\n" + body);
  }

  TempHome home_;
  TempDir tmp_, bin_, scripts_;
  ScopedEnv path_{"PATH", bin_.path() + ":/usr/bin:/bin"};
  voice::Tuning saved_;
};

TEST_F(Voice, RecordsThenExtractsTheScriptsRecord) {
  ffmpeg(kFfmpeg);
  script("printf '{\"name\":\"Netflix\",\"price\":68,\"cycle\":\"monthly\"}\\n'\n");
  auto a = invoke("voice_start");
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_TRUE(a.value.is_null());
  auto again = invoke("voice_start");
  EXPECT_EQ(again.error(), "已在录音中");

  auto r = invoke("voice_stop_and_extract");
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(jsonx::compact(r.value),
            R"({"uuid":"","name":"Netflix","account":null,"plan":null,"price":68.0,"currency":"CNY",)"
            R"("cycle":"monthly","cycle_days":null,"first_billed":null,"billing_day":null,"category":null,)"
            R"("status":"active","payment_method":null,"note":null,"added_at":null,"source":null,)"
            R"("trial_end":null,"renew_price":null})");
  EXPECT_EQ(slurp(tmp_.file("input")), R"({"audio_path":")" + tmp_.file("voice.wav") + R"("})");
  EXPECT_EQ(slurp(bin_.file("args")), "-y\n-f\npulse\n-i\ndefault\n-ac\n1\n-ar\n16000\n" + tmp_.file("voice.wav") + "\n");
  // The recording is private and stays until the next start or a cancel.
  EXPECT_EQ(testing_support::file_mode(tmp_.file("voice.wav")), 0600u);
  EXPECT_EQ(invoke("voice_stop_and_extract").error(), "当前没有在录音");
}

TEST_F(Voice, StopFailures) {
  struct Case {
    const char* what;
    const char* ffmpeg;
    std::string script;
    std::string error;
  } cases[] = {
      {"script fails silently", kFfmpeg, "exit 1\n", "语音识别失败: "},
      {"script fails with a reason", kFfmpeg, "echo 'no model' >&2\nexit 3\n", "语音识别失败: no model\n"},
      {"plain text output", kFfmpeg, "echo 'transcription failed'\n",
       "解析失败: expected value at line 1 column 1 / 原文: transcription failed"},
      {"nothing recorded", kSilentFfmpeg, "exit 0\n", "没录到音频(检查麦克风权限)"},
  };
  for (const auto& c : cases) {
    ffmpeg(c.ffmpeg);
    script(c.script);
    ASSERT_TRUE(invoke("voice_start").ok) << c.what;
    auto r = invoke("voice_stop_and_extract");
    EXPECT_FALSE(r.ok) << c.what;
    if (std::string(c.what) == "plain text output") {
      EXPECT_EQ(r.error().rfind("解析失败: ", 0), 0u) << r.error();
      EXPECT_NE(r.error().find(" / 原文: transcription failed"), std::string::npos) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // A failed stop leaves nothing recording.
    EXPECT_EQ(invoke("voice_stop_and_extract").error(), "当前没有在录音") << c.what;
  }
}

TEST_F(Voice, RecorderIgnoringQuitIsKilledAndExtractionGoesOn) {
  ffmpeg(kStubbornFfmpeg);
  script("echo '{\"name\":\"iCloud+\"}'\n");
  ASSERT_TRUE(invoke("voice_start").ok);
  wait_recording();
  voice::tuning().stop_checks = 5;  // then it is killed after a short wait
  const auto t0 = std::chrono::steady_clock::now();
  auto r = invoke("voice_stop_and_extract");
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["name"], "iCloud+");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(Voice, ScriptThatCannotStart) {
  ffmpeg(kFfmpeg);
  edit_config([&](config::AppConfig& c) { c.py_bin = tmp_.file("no-python"); });
  ASSERT_TRUE(invoke("voice_start").ok);
  auto r = invoke("voice_stop_and_extract");
  EXPECT_EQ(r.error().rfind("语音转写组件起不来(", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("python 脚本(" + scripts_.path() + "/voice_extract_subscription.py)"), std::string::npos);
}

TEST_F(Voice, CancelStopsAndDeletesTheRecording) {
  ffmpeg(kStubbornFfmpeg);
  ASSERT_TRUE(invoke("voice_start").ok);
  auto c = invoke("voice_cancel");
  EXPECT_TRUE(c.ok && c.value.is_null());
  EXPECT_FALSE(fsx::exists(tmp_.file("voice.wav")));
  EXPECT_EQ(invoke("voice_stop_and_extract").error(), "当前没有在录音");
  // With nothing recorded it still removes a leftover file.
  tmp_.write("voice.wav", "old");
  EXPECT_TRUE(invoke("voice_cancel").ok);
  EXPECT_FALSE(fsx::exists(tmp_.file("voice.wav")));
}

TEST_F(Voice, StartRefusesAPlantedLink) {
  ffmpeg(kFfmpeg);
  tmp_.write("victim", "keep me");
  // A link in place of the recording is removed, never written through.
  ASSERT_EQ(::symlink(tmp_.file("victim").c_str(), tmp_.file("voice.wav").c_str()), 0);
  ASSERT_TRUE(invoke("voice_start").ok);
  EXPECT_EQ(slurp(tmp_.file("victim")), "keep me");
}

TEST_F(Voice, StartWithoutFfmpeg) {
  ScopedEnv path("PATH", tmp_.path());
  EXPECT_EQ(invoke("voice_start").error(),
            "没找到 ffmpeg —— 语音录入需要它采集麦克风。可以 brew install ffmpeg,或改用截图录入");
}

TEST_F(Voice, Availability) {
  ffmpeg(kFfmpeg);
  EXPECT_EQ(jsonx::compact(invoke("voice_available").value),
            R"x({"ok":false,"reason":"语音转写组件未安装(需要本机 Python 环境 + faster-whisper)","fix":"这项还没随包分发。请改用「截图录入」——把订阅页截图拖进来即可,能力一样。"})x");
  script("exit 0\n");
  EXPECT_EQ(jsonx::compact(invoke("voice_available").value), R"({"ok":true,"reason":"","fix":""})");
  ScopedEnv path("PATH", tmp_.path());
  EXPECT_EQ(jsonx::compact(invoke("voice_available").value),
            R"x({"ok":false,"reason":"没找到 ffmpeg(语音录入用它采集麦克风)","fix":"装一个:终端执行 brew install ffmpeg;或改用「截图录入」/「手动添加」"})x");
}

TEST(FindFfmpeg, SearchOrder) {
  voice::Tuning saved = voice::tuning();
  TempDir fixed, a, b, dirs;
  a.write("ffmpeg", "x");
  b.write("ffmpeg", "x");
  fixed.write("ffmpeg", "x");
  ::mkdir(dirs.file("ffmpeg").c_str(), 0755);
  voice::tuning().fixed_ffmpeg = {fixed.file("missing"), fixed.file("ffmpeg")};
  {
    ScopedEnv path("PATH", a.path());
    EXPECT_EQ(voice::find_ffmpeg(), fixed.file("ffmpeg"));  // fixed places come first
  }
  voice::tuning().fixed_ffmpeg = {fixed.file("missing")};
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> want;
  } cases[] = {
      {"/nonexistent:" + b.path() + ":" + a.path(), b.file("ffmpeg")},
      {dirs.path(), dirs.file("ffmpeg")},  // a directory counts
      {std::nullopt, std::nullopt},
      {"/nonexistent::/also-not", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(voice::find_ffmpeg(), c.want) << c.path.value_or("(unset)");
  }
  voice::tuning() = saved;
}

}  // namespace
