/*
 * Runs commands for tests in one of two ways. Inside the process, a call goes to cmd::dispatch and
 * its reply comes back through a promise as an Answer; otherwise vesk-invoke runs as a child, and
 * its exit code and output land in a ToolRun.
 */
#include "support/invoke.hpp"

#include <future>

#include "lib/proc.hpp"

namespace testing_support {

Answer invoke(const std::string& name, const json& args) {
  cmd::Call call;
  call.name = name;
  call.args = args;
  std::promise<Answer> p;
  auto f = p.get_future();
  // The callbacks refer to the local promise, so the blocking get() below must keep it alive until
  // the reply. A promise takes one value: a second reply would throw.
  call.respond = [&p](bool ok, const json& v) { p.set_value(Answer{ok, v}); };
  // An answer written as JSON text is read back, as the page would.
  call.respond_text = [&p](std::shared_ptr<const std::string> text) { p.set_value(Answer{true, json::parse(*text)}); };
  if (!cmd::dispatch(std::move(call))) return Answer{false, json(cmd::not_found_error(name))};
  return f.get();
}

json ToolRun::value() const {
  auto v = jsonx::parse(out);
  return rc == 0 && v ? *v : json(nullptr);
}

ToolRun invoke_tool(const std::string& home, const std::string& name, const std::string& args_json,
                    const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  std::vector<std::string> argv = {std::string(VESK_BUILD_DIR) + "/vesk-invoke", name};
  if (!args_json.empty()) argv.push_back(args_json);
  proc::Options o;
  o.env_set["HOME"] = home;
  for (const auto& [k, v] : env) {
    if (v) o.env_set[k] = *v;
    else {
      // HOME is already in env_set, so {"HOME", nullopt} must drop that entry too.
      o.env_set.erase(k);
      o.env_unset.push_back(k);
    }
  }
  o.timeout = std::chrono::seconds(120);
  proc::Output r = proc::run(argv, o);
  return ToolRun{r.started ? r.exit_code : -1, r.out, r.started ? r.err : r.start_error};
}

}  // namespace testing_support
