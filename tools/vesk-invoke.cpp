// Runs one command of the real command table headless:
//   vesk-invoke COMMAND ['JSON-ARGS']
// Prints the answer as compact JSON on stdout and exits 0, or the error text
// on stderr and exits 1. Channel messages of a streaming command are printed
// as one JSON line each, before the answer. Background work the command
// started (filing, scans, research) is waited for before the tool exits.
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>

#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "library/switch.hpp"
#include "providers/providers.hpp"
#include "lib/background.hpp"
#include "lib/json.hpp"
#include "lib/record.hpp"

namespace {

std::mutex g_out_mu;

class PrintChannel : public cmd::ChannelSender {
 public:
  void send(const json& msg) override {
    std::lock_guard<std::mutex> g(g_out_mu);
    std::cout << jsonx::compact(msg) << "\n" << std::flush;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: vesk-invoke COMMAND ['JSON-ARGS']\n";
    return 2;
  }
  // As at the app's start-up, the settings are loaded before any command
  // runs (so a broken settings file is reported by get_config_error).
  (void)config::cfg();
  library::finish_interrupted_switch();
  // As the app does at its start: what killed writes left goes first.
  (void)config::remove_interrupted_writes();
  providers::use_standin_tools();
  cmd::Call call;
  call.name = argv[1];
  if (argc == 3) {
    auto args = rec::from_text<json>(argv[2]);
    if (!args) {
      std::cerr << "invalid JSON arguments: " << args.error() << "\n";
      return 2;
    }
    call.args = std::move(*args);
  }
  call.channels = [](const std::string& ref) -> std::shared_ptr<cmd::ChannelSender> {
    // Any text names a channel here: messages go to stdout.
    (void)ref;
    return std::make_shared<PrintChannel>();
  };
  std::promise<std::pair<bool, json>> done;
  auto fut = done.get_future();
  call.respond = [&done](bool ok, const json& v) { done.set_value({ok, v}); };
  // An answer already written as JSON text is written out as it is.
  std::shared_ptr<const std::string> text;
  call.respond_text = [&done, &text](std::shared_ptr<const std::string> t) {
    text = std::move(t);
    done.set_value({true, json()});
  };
  if (!cmd::dispatch(std::move(call))) {
    std::cerr << cmd::not_found_error(argv[1]) << "\n";
    return 1;
  }
  auto [ok, value] = fut.get();
  // A headless run finishes what the command started (the filing after a
  // classification run, a quick scan, automatic research) before it ends.
  bg::wait_idle();
  std::lock_guard<std::mutex> g(g_out_mu);
  if (ok && value.is_binary()) {  // a raw-bytes answer goes out as it is
    const auto& bytes = value.get_binary();
    std::cout.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::cout << std::flush;
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (ok) {
    if (text) std::cout.write(text->data(), static_cast<std::streamsize>(text->size()));
    else std::cout << jsonx::compact(value);
    std::cout << "\n" << std::flush;
    std::fflush(stdout);
    std::_Exit(0);
  }
  std::cerr << (value.is_string() ? value.get<std::string>() : jsonx::compact(value)) << "\n" << std::flush;
  std::_Exit(1);
}
