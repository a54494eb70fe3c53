// Filing screenshots into a library that already holds many, against filing
// them into an empty one: the cost per filed screenshot should not grow with
// what was filed before (goal: at most 2 times with 10,000 filed).
//
// Each run makes a fresh home whose state is written in the formats the app
// writes (the classification cache with entities, processed.json, the
// attachments, the processed folder, the drawer notes and the entity notes
// of the screenshots filed before), then files new screenshots through the
// native applier, in batches, and times that alone. Runs of the empty and the
// full library alternate, so both meet the same machine.
//   filing-bench [--filed N] [--shots K] [--batch B] [--runs R] [--dir D]
// (--dir /dev/shm leaves out the disk's flushes, which on a busy disk
// outweigh everything else.)
// Exits 1 when the goal is missed.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "lib/json.hpp"
#include "taxonomy/taxonomy.hpp"
#include "vault/actions.hpp"

namespace fs = std::filesystem;

namespace {

// A PNG of one pixel, so a check of the image's first bytes passes.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
    0x00, 0x00, 0x0B, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00,
    0x01, 0x7A, 0x5E, 0xAB, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

std::string uuid_of(size_t i) {
  char id[48];
  std::snprintf(id, sizeof id, "%08zX-0A1B-4C2D-8E3F-%012zX", i * 2654435761u % 4294967291u, i);
  return id;
}

void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

const std::string& png() {
  static const std::string bytes(reinterpret_cast<const char*>(kPng), sizeof kPng);
  return bytes;
}

struct Cluster {
  std::string id, drawer;
};

// The clusters with a drawer note, every cluster switched on.
std::vector<Cluster> drawer_clusters() {
  std::vector<Cluster> out;
  for (const auto& c : taxonomy::all_clusters())
    if (auto rel = taxonomy::drawer_rel(c.id)) out.push_back({c.id, *rel});
  return out;
}

std::vector<std::string> entities_of(size_t i, size_t vocabulary) {
  std::vector<std::string> out;
  for (size_t k = 0; k < 3; ++k) out.push_back("Entity " + std::to_string((i * 7 + k * 131) % vocabulary));
  return out;
}

// A fresh home holding `filed` screenshots filed before and `shots` new ones
// classified, waiting in the pipeline's inbox. Answers the new ones' actions.
std::vector<vault::ActionIn> make_home(const std::string& home, size_t filed, size_t shots) {
  ::setenv("HOME", home.c_str(), 1);
  config::reset_for_tests();
  put(home + "/.veskshots/taxonomy.json", R"({"overrides":{},"custom":[],"disabled":[]})");
  config::AppConfig c = config::cfg();
  c.vault_dir = home + "/Vault";
  c.digest_root = home + "/digest";
  (void)config::save_cfg(c);
  const auto clusters = drawer_clusters();
  const size_t vocabulary = std::max<size_t>(50, filed / 4);
  const std::string today = "2026-03-04";

  json cache = json::object();
  json processed = json::object();
  std::vector<std::string> drawers(clusters.size());
  std::vector<std::string> entity_lines(vocabulary);
  for (size_t i = 0; i < filed + shots; ++i) {
    const std::string id = uuid_of(i);
    const Cluster& cl = clusters[i % clusters.size()];
    const std::string caption =
        "Screenshot of an invoice " + std::to_string(i) + " in Mail,第" + std::to_string(i) + "张截图";
    const auto names = entities_of(i, vocabulary);
    cache[id] = {{"uuid", id},         {"category", cl.id},        {"caption", caption}, {"entities", names},
                 {"confidence", "high"}, {"priority", "normal"},   {"is_sensitive", false},
                 {"music_title", nullptr}, {"music_artist", nullptr}, {"error", nullptr},
                 {"added_at", "2024-05-01T09:30:00Z"}};
    if (i >= filed) continue;
    const std::string file = id + ".png";
    put(home + "/Vault/attachments/" + file, png());
    put(home + "/digest/processed/" + file, png());
    drawers[i % clusters.size()] += "- " + caption + "\n  ![[" + file + "|240]]\n";
    for (const auto& n : names)
      entity_lines[std::stoul(n.substr(7))] += "- " + today + ": " + caption + " ![[" + file + "|160]]\n";
    processed[id] = {{"action", "accept"},
                     {"category", cl.id},
                     {"ts", today},
                     {"note_ref", {{"vault_file", cl.drawer}, {"vault_dir", c.vault_dir}, {"section", "s"}}}};
  }
  for (size_t k = 0; k < clusters.size(); ++k)
    if (!drawers[k].empty())
      put(home + "/Vault/" + clusters[k].drawer, "---\ntype: drawer\nfor: " + clusters[k].id +
                                                    "\ncreated: 2026-06-01\n---\n# 画布对话补录 · " + clusters[k].id +
                                                    "\n\n## 画布对话补录\n\n" + drawers[k]);
  for (size_t v = 0; v < vocabulary; ++v)
    if (!entity_lines[v].empty())
      put(home + "/Vault/staging/entities/Entity " + std::to_string(v) + ".md",
          "---\ntype: entity\nentities: [\"Entity " + std::to_string(v) + "\"]\ntags: [tool]\nfirst_seen: " + today +
              "\nlast_updated: " + today + "\n---\n\n# Entity " + std::to_string(v) + "\n\n## 事件日志(自动 append)\n" +
              entity_lines[v]);
  put(home + "/.veskshots/classifications.json", cache.dump());
  if (filed) put(home + "/.veskshots/processed.json", processed.dump(2));

  std::vector<vault::ActionIn> actions;
  for (size_t i = filed; i < filed + shots; ++i) {
    const std::string id = uuid_of(i);
    vault::ActionIn a;
    a.uuid = id;
    a.path = home + "/digest/inbox/" + id + ".png";
    a.type = "accept";
    a.category = cache[id]["category"].get<std::string>();
    a.caption = cache[id]["caption"].get<std::string>();
    put(a.path, png());
    actions.push_back(a);
  }
  return actions;
}

// Milliseconds per filed screenshot, filing `actions` in batches of `batch`.
double file_all(const std::vector<vault::ActionIn>& actions, size_t batch) {
  const auto start = std::chrono::steady_clock::now();
  size_t ok = 0;
  for (size_t i = 0; i < actions.size(); i += batch) {
    std::vector<vault::ActionIn> part(actions.begin() + i, actions.begin() + std::min(actions.size(), i + batch));
    for (const auto& r : vault::apply_actions_native(part).results) ok += r.ok;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (ok != actions.size()) std::fprintf(stderr, "only %zu of %zu filed\n", ok, actions.size());
  return ms / actions.size();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t filed = 10000, shots = 40, batch = 40, runs = 5;
  std::string dir = "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    const size_t v = std::strtoul(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--filed")) filed = v;
    else if (!std::strcmp(argv[i], "--shots")) shots = v;
    else if (!std::strcmp(argv[i], "--batch")) batch = std::max<size_t>(1, v);
    else if (!std::strcmp(argv[i], "--runs")) runs = std::max<size_t>(1, v);
  }
  std::vector<double> empty, full, empty_again, full_again;
  for (size_t r = 0; r < runs; ++r) {
    for (int which = 0; which < 2; ++which) {
      // Alternate which library goes first.
      const bool is_full = (which == 0) == (r % 2 == 1);
      std::string tmpl = dir + "/filing-bench-XXXXXX";
      const std::string home = ::mkdtemp(tmpl.data());
      const auto actions = make_home(home, is_full ? filed : 0, shots);
      const double per_shot = file_all(actions, batch);
      // Filed again, as the review files its whole cluster when it is left.
      const double again = file_all(actions, batch);
      (is_full ? full : empty).push_back(per_shot);
      (is_full ? full_again : empty_again).push_back(again);
      std::printf("run %zu %-5s %.2f ms per shot, filed again %.2f ms\n", r + 1, is_full ? "full" : "empty", per_shot,
                  again);
      std::error_code ec;
      fs::remove_all(home, ec);
    }
  }
  const double ratio = median(full) / median(empty);
  const double again_ratio = median(full_again) / median(empty_again);
  std::printf("filing %zu shots in batches of %zu: empty library %.2f ms per shot, %zu filed %.2f ms (%.2fx; "
              "goal <= 2x)\n",
              shots, batch, median(empty), filed, median(full), ratio);
  std::printf("filing them again: empty library %.2f ms per shot, %zu filed %.2f ms (%.2fx)\n", median(empty_again),
              filed, median(full_again), again_ratio);
  return ratio <= 2.0 ? 0 : 1;
}
