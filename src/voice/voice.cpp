/*
 * Records the microphone with an ffmpeg child process, then has a Python script turn the recording
 * into a subscription record. At most one recorder sits in g_slot, guarded by g_slot_mu.
 * voice_start fills the slot; voice_stop_and_extract and voice_cancel empty it, and whoever takes
 * the recorder out must close its pipe and reap the process. Stopping asks ffmpeg to finish and
 * waits a bounded time before killing it, whereas cancelling kills at once and deletes the file.
 */
#include "voice/voice.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/proc.hpp"
#include "lib/utext.hpp"
#include "subs/subscription.hpp"

extern char** environ;

namespace voice {
namespace {

bool path_exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// A running ffmpeg: its process (leading a group of its own) and the write end of its input.
struct Recorder {
  pid_t pid = -1;
  int in_fd = -1;
};

std::mutex g_slot_mu;
std::optional<Recorder> g_slot;

// The negative pid signals the whole group, which spawn_recorder made the child lead, so processes
// it started in that group die too. The wait then collects the child so that no zombie stays, and
// is repeated when a signal interrupts it.
void kill_and_reap(const Recorder& r) {
  ::kill(-r.pid, SIGKILL);
  int st = 0;
  while (::waitpid(r.pid, &st, 0) < 0 && errno == EINTR) {
  }
}

// Writes everything, with SIGPIPE held back for this thread so a recorder
// that already quit cannot end the app.
void write_quietly(int fd, std::string_view bytes) {
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  // A SIGPIPE pending before the write is not ours, so it is remembered here and left in place
  // below.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  sigpending(&pending);
  // Writing to a recorder that has quit leaves SIGPIPE pending. It must be consumed before the old
  // mask returns, or it would be delivered at that moment; the zero timeout keeps this from
  // blocking.
  if (!was_pending && sigismember(&pending, SIGPIPE) == 1) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

// Starts the recorder with a pipe for its input and its output discarded; answers errno on failure.
int spawn_recorder(const std::string& exe, const std::vector<std::string>& args, Recorder& out) {
  int p[2];
  // Both ends are close-on-exec, so another child started meanwhile does not inherit the write end
  // and hold the recorder's input open after we close it.
  if (::pipe2(p, O_CLOEXEC) != 0) return errno;
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull < 0) {
    const int e = errno;
    ::close(p[0]);
    ::close(p[1]);
    return e;
  }
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 lose the close-on-exec flag, so 0, 1 and 2 survive the exec while the
  // originals close.
  posix_spawn_file_actions_adddup2(&fa, p[0], 0);
  posix_spawn_file_actions_adddup2(&fa, devnull, 1);
  posix_spawn_file_actions_adddup2(&fa, devnull, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The new group is what kill_and_reap aims at. The signal mask and the SIGPIPE default are set
  // because blocked and ignored signals would otherwise carry over into ffmpeg.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, deflt;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so rc rather than errno is passed on.
  const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(p[0]);
  ::close(devnull);
  if (rc != 0) {
    ::close(p[1]);
    return rc;
  }
  out.pid = pid;
  out.in_fd = p[1];
  return 0;
}

// The recording holds the user's voice and lives in a shared temporary
// folder: it is created fresh by us, private, and never through a link
// someone else planted; ffmpeg then writes into this file.
Status prepare_recording_file(const std::string& wav) {
  ::unlink(wav.c_str());
  const int fd = ::open(wav.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err("录音文件无法创建: " + wav + ": " + fsx::os_error(errno));
  ::close(fd);
  return {};
}

std::string script_path() { return config::cfg().scripts_dir + "/voice_extract_subscription.py"; }

}  // namespace

Tuning& tuning() {
  static Tuning t;
  return t;
}

json VoiceAvailability::to_json() const {
  json j = json::object();
  j["ok"] = ok;
  j["reason"] = reason;
  j["fix"] = fix;
  return j;
}

std::optional<std::string> find_ffmpeg() {
  for (const auto& p : tuning().fixed_ffmpeg)
    if (path_exists(p)) return p;
  const char* path = std::getenv("PATH");
  if (!path || !fsx::valid_utf8(path)) return std::nullopt;
  std::string_view rest(path);
  // A PATH of "/a:/b" tries /a/ffmpeg, then /b/ffmpeg; the entry after the last colon is tried
  // before the loop ends.
  while (true) {
    const size_t at = rest.find(':');
    const std::string cand = std::string(rest.substr(0, at)) + "/ffmpeg";
    if (path_exists(cand)) return cand;
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return std::nullopt;
}

// The -y is needed because prepare_recording_file has already created the file, and ffmpeg would
// otherwise ask before overwriting it. The sound is recorded as one channel at 16 kHz.
std::vector<std::string> recorder_args(const std::string& wav) {
#ifdef __APPLE__
  return {"-y", "-f", "avfoundation", "-i", ":0", "-ac", "1", "-ar", "16000", wav};
#else
  // The default input of the sound server (PulseAudio or PipeWire).
  return {"-y", "-f", "pulse", "-i", "default", "-ac", "1", "-ar", "16000", wav};
#endif
}

// Looks only at whether files exist; neither the microphone nor the script is tried, so a start
// can still fail after a yes.
VoiceAvailability voice_available() {
  if (!find_ffmpeg())
    return {false, "没找到 ffmpeg(语音录入用它采集麦克风)", "装一个:终端执行 brew install ffmpeg;或改用「截图录入」/「手动添加」"};
  if (path_exists(script_path()) && path_exists(config::py_bin())) return {true, "", ""};
  return {false, "语音转写组件未安装(需要本机 Python 环境 + faster-whisper)",
          "这项还没随包分发。请改用「截图录入」——把订阅页截图拖进来即可,能力一样。"};
}

Status voice_start() {
  // Held from the check of the slot until it is filled, so two starts at once cannot both launch a
  // recorder.
  std::lock_guard<std::mutex> g(g_slot_mu);
  if (g_slot) return Err("已在录音中");
  const auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) return Err("没找到 ffmpeg —— 语音录入需要它采集麦克风。可以 brew install ffmpeg,或改用截图录入");
  const std::string wav = tuning().wav;
  if (auto st = prepare_recording_file(wav); !st) return st;
  Recorder r;
  if (const int rc = spawn_recorder(*ffmpeg, recorder_args(wav), r); rc != 0)
    return Err("spawn ffmpeg(麦克风权限?): " + fsx::os_error(rc));
  g_slot = r;
  debug_log("[voice_start] recording…");
  return {};
}

Result<json> voice_stop_and_extract() {
  std::optional<Recorder> taken;
  {
    std::lock_guard<std::mutex> g(g_slot_mu);
    // The swap empties the slot while locked, so a second stop or a cancel finds nothing and the
    // recorder has one owner. The waiting below happens without the lock.
    taken.swap(g_slot);
  }
  if (!taken) return Err("当前没有在录音");

  // "q" makes ffmpeg finish the file and quit; one that does not is killed.
  write_quietly(taken->in_fd, "q\n");
  ::close(taken->in_fd);
  const Tuning& tu = tuning();
  bool ended = false;
  // With the default tuning, 41 checks have 40 sleeps of 100 ms between them, so ffmpeg gets about
  // 4 seconds; the last check is not followed by a sleep.
  for (int check = 0; check < tu.stop_checks; ++check) {
    int st = 0;
    const pid_t w = ::waitpid(taken->pid, &st, WNOHANG);
    if (w == taken->pid) {
      ended = true;
      break;
    }
    if (w < 0 && errno != EINTR) break;
    if (check + 1 < tu.stop_checks) std::this_thread::sleep_for(tu.stop_interval);
  }
  // Once the loop has reaped the child its pid may be reused, so the kill must be skipped then.
  if (!ended) kill_and_reap(*taken);

  // We create the file before recording, so an empty one means nothing was recorded.
  struct stat st;
  if (::stat(tu.wav.c_str(), &st) != 0 || st.st_size == 0) return Err("没录到音频(检查麦克风权限)");

  const std::string script = script_path();
  json input = json::object();
  input["audio_path"] = tu.wav;
  proc::Options opts;
  opts.input = jsonx::compact(input);
  const proc::Output out = proc::run({config::py_bin(), script}, opts);
  if (!out.started)
    return Err("语音转写组件起不来(" + out.start_error + ")—— 这条链依赖不随包的 python 脚本(" + script +
               ")。改用「截图录入」或「手动添加」,或先在设置里把脚本目录指对");
  if (out.exit_code != 0) return Err("语音识别失败: " + utext::utf8_lossy(out.err));
  const std::string text = utext::trim(utext::utf8_lossy(out.out));
  auto rec = rec::from_text<subs::Subscription>(text);
  if (!rec) return Err("解析失败: " + rec.error() + " / 原文: " + text);
  // Dumping the name as JSON escapes line breaks, and the replace handler keeps invalid UTF-8 from
  // throwing.
  debug_log("[voice_stop_and_extract] -> name=" +
            json(rec->name).dump(-1, ' ', false, json::error_handler_t::replace));
  return rec->to_json();
}

// The recording is thrown away, so ffmpeg gets no chance to finish it. The file is removed even
// when nobody was recording.
void voice_cancel() {
  std::optional<Recorder> taken;
  {
    std::lock_guard<std::mutex> g(g_slot_mu);
    taken.swap(g_slot);
  }
  if (taken) {
    ::close(taken->in_fd);
    kill_and_reap(*taken);
  }
  ::unlink(tuning().wav.c_str());
}

}  // namespace voice
