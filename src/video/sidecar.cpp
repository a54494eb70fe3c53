/*
 * Processes the video inbox by running a Python script from the user's checkout and waiting for
 * it. The links file goes through brctl_download first; its path and the vault's then reach the
 * script through the environment. A clean exit answers the end of the script's output, while a
 * missing script, a failed start, a timeout or a non-zero exit becomes an error.
 */
#include "video/sidecar.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/proc.hpp"
#include "lib/utext.hpp"
#include "video/chars.hpp"
#include "video/inbox.hpp"
#include "video/py3.hpp"

namespace video_inbox {

Result<std::string> process_with_sidecar(std::optional<uint32_t> limit) {
  const std::string links = links_txt_path();
  brctl_download(links);
  const std::string script = env_home() + "/VeskShots/sidecar/video_inbox/process_inbox.py";
  if (!examinable(script)) return Err("转译管线不在 " + script + " —— 这条链目前需要把源码仓克隆到 ~/VeskShots");
  std::vector<std::string> argv{py3(), script};
  // A limit of 0 counts as no limit, so the flag is left out.
  if (limit && *limit != 0) {
    argv.push_back("--limit");
    argv.push_back(std::to_string(*limit));
  }
  proc::Options opts;
  opts.input = std::string();
  opts.env_set = {{"VESKSHOTS_VAULT_DIR", config::cfg().vault_dir}, {"VESKSHOTS_LINKS_FILE", links}};
  const auto run = proc::run(argv, opts);
  if (!run.started) return Err("spawn: " + run.start_error);
  const std::string out = utext::utf8_lossy(run.out);
  const std::string err = utext::utf8_lossy(run.err);
  debug_log("[video_inbox] process: " + utext::trim(out));
  if (!run.timed_out && run.exit_code == 0) {
    const auto lines = video_text::split_lines(out, true);
    // Eight lines start at index 3; five or fewer start at 0, which keeps the unsigned subtraction
    // from wrapping.
    const size_t from = lines.size() > 5 ? lines.size() - 5 : 0;
    std::string tail;
    for (size_t i = from; i < lines.size(); ++i) {
      if (i > from) tail += "\n";
      tail += lines[i];
    }
    return tail;
  }
  return Err("管道退出异常: " + video_text::take_chars(err, 400));
}

}  // namespace video_inbox
