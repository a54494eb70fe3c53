#pragma once
// Shared by the classification-run tests: a channel that records what it
// gets, a home with a cache and settings, and the Messages answer of a model.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "classify/cache.hpp"
#include "classify/records.hpp"
#include "commands/dispatcher.hpp"
#include "lib/json.hpp"
#include "support/temp_home.hpp"
#include "support/wire.hpp"
#include "vault/actions.hpp"

namespace runtest {

class RecordingSender : public cmd::ChannelSender {
 public:
  void send(const json& msg) override {
    std::lock_guard<std::mutex> g(mu_);
    msgs_.push_back(msg);
  }
  std::vector<json> messages() const {
    std::lock_guard<std::mutex> g(mu_);
    return msgs_;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& m : messages()) out.push_back(m["kind"].get<std::string>());
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<json> msgs_;
};

// A home whose data folder exists, so debug.log is written and can be read.
// A run hands its results to a filing thread; the home outlives it.
struct RunHome {
  testing_support::TempHome home;
  RunHome() { std::filesystem::create_directories(home.data_dir()); }
  ~RunHome() { vault::wait_auto_accept_idle(); }
  void write_cache(const json& cache) const { home.write(".veskshots/classifications.json", cache.dump()); }
  json cache() const { return classify::load_classify_cache(); }
  std::string log() const {
    return home.exists(".veskshots/debug.log") ? home.read(".veskshots/debug.log") : std::string();
  }
};

inline std::vector<classify::ClassifyItemIn> items_of(const std::vector<std::pair<std::string, std::string>>& v) {
  std::vector<classify::ClassifyItemIn> out;
  for (const auto& [u, p] : v) out.push_back(classify::ClassifyItemIn{u, p});
  return out;
}

// A copy of the fixture inside the current home: filing moves its source.
inline std::string image() {
  const std::string dest = std::string(std::getenv("HOME")) + "/shots/tiny.png";
  std::filesystem::create_directories(std::filesystem::path(dest).parent_path());
  if (!std::filesystem::exists(dest))
    std::filesystem::copy_file(std::string(VESK_SOURCE_DIR) + "/tests/fixtures/images/tiny.png", dest);
  return dest;
}

// A Messages API reply whose text is the model's one-line classification.
inline std::string messages_reply(const std::string& category, const std::string& caption) {
  json answer = {{"category", category}, {"caption", caption}, {"entities", json::array()},
                 {"confidence", 0.9}, {"priority", "low"}, {"is_sensitive", false}};
  return wire::message(json::array({wire::text_block(answer.dump())}), "end_turn", wire::messages_usage(10, 5))
      .dump();
}

}  // namespace runtest
