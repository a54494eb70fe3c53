// Filing at scale: what a batch of actions reads of the classification cache
// is read once, so the cost of filing one more screenshot does not grow with
// the number of entries the cache holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "vault/actions.hpp"

namespace {

constexpr size_t kFew = 4, kMany = 24;

std::string id_of(size_t i) {
  char id[40];
  std::snprintf(id, sizeof id, "%08zX-0A1B-4C2D-8E3F-%012zX", i * 2654435761u % 4294967291u, i);
  return id;
}

// Milliseconds to file `shots` screenshots in one batch, in a fresh home
// whose cache also holds `others` entries of screenshots filed elsewhere.
double file_batch(size_t shots, size_t others) {
  testing_support::TempHome home;
  testing_support::edit_config([&](config::AppConfig& c) {
    c.vault_dir = home.path() + "/Vault";
    c.digest_root = home.path() + "/digest";
  });
  const std::string png = *fsx::read_file(std::string(VESK_SOURCE_DIR) + "/tests/fixtures/images/tiny.png");
  json cache = json::object();
  std::vector<vault::ActionIn> actions;
  for (size_t i = 0; i < shots + others; ++i) {
    const std::string id = id_of(i);
    cache[id] = {{"uuid", id},
                 {"category", "reference"},
                 {"caption", "Screenshot of an invoice " + std::to_string(i)},
                 {"entities", {"Mail", "Invoice " + std::to_string(i % 7)}},
                 {"confidence", "high"},
                 {"priority", "normal"},
                 {"is_sensitive", false},
                 {"error", nullptr}};
    if (i >= shots) continue;
    home.write("digest/inbox/" + id + ".png", png);
    actions.push_back({id, home.path() + "/digest/inbox/" + id + ".png", "accept", std::string("reference"),
                       std::string("caption"), std::nullopt, false});
  }
  home.write(".veskshots/classifications.json", cache.dump());
  const auto start = std::chrono::steady_clock::now();
  const auto out = vault::apply_actions_native(actions);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(out.summary["accepted"], shots);
  return ms;
}

// The cost of one more screenshot in a batch: the slope between a small and
// a large batch, so what a batch pays once (reading the cache) drops out.
double per_shot(size_t others) { return (file_batch(kMany, others) - file_batch(kFew, others)) / (kMany - kFew); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

TEST(FilingAtScale, OneMoreShotCostsTheSameWhateverTheCacheHolds) {
  // In memory where there is such a folder: the disk's flushes would
  // outweigh what is measured.
  std::optional<testing_support::ScopedEnv> tmp;
  if (::access("/dev/shm", W_OK) == 0) tmp.emplace("TMPDIR", "/dev/shm");
  std::vector<double> empty, full;
  for (int round = 0; round < 3; ++round) {
    empty.push_back(per_shot(0));
    full.push_back(per_shot(10000));
  }
  // A generous margin: reading the whole cache for every screenshot made it
  // ten times and more.
  EXPECT_LT(median(full), 3 * median(empty)) << "per shot: empty cache " << median(empty)
                                             << " ms, 10,000 entries " << median(full) << " ms";
}

}  // namespace
