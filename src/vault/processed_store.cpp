/*
 * Keeps the JSON object of processed screenshots on disk and builds the records meant for it.
 * processed_record only makes a value: it takes no lock and writes nothing, while update_processed
 * does all the file work.
 */
#include "vault/processed_store.hpp"

#include "lib/statefile.hpp"
#include "clock/clock.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "taxonomy/taxonomy.hpp"

namespace vault {

Status update_processed(const std::function<bool(json&)>& change) {
  const std::string path = config::processed_json_path();
  auto lock = fsx::lock_path(path);
  auto loaded = statefile::read_object(path);
  json processed = loaded.state == statefile::State::Ok ? std::move(loaded.value) : json::object();
  // A false answer ends here with success and the disk as it was: no directory made, nothing
  // copied aside, and even a failed read goes unreported.
  if (!change(processed)) return {};
  (void)fsx::create_dirs(config::data_dir(), 0700);
  if (auto kept = statefile::before_replace(loaded.state, path, loaded.error, "processed"); !kept) return kept;
  // What a killed write of this file left behind goes with this one.
  fsx::remove_dead_temps(path, ".tmp-");
  if (auto w = fsx::write_atomic(path, jsonx::pretty(processed), 0600); !w)
    return Err(statefile::describe(w.error()));
  return {};
}

json processed_record(const std::string& action, const std::optional<std::string>& category) {
  json note_ref = nullptr;
  if (category) {
    if (auto rel = taxonomy::drawer_rel(*category)) {
      auto cluster = taxonomy::runtime_by_id(*category);
      note_ref = json::object();
      note_ref["vault_file"] = *rel;
      note_ref["vault_dir"] = config::cfg().vault_dir;
      // A drawer path without a runtime cluster still gives a note_ref, with an empty section.
      note_ref["section"] = cluster ? cluster->drawer_heading : std::string();
    }
  }
  json r = json::object();
  r["action"] = action;
  r["category"] = category ? json(*category) : json(nullptr);
  r["ts"] = vesk::clock::today_local();
  r["note_ref"] = std::move(note_ref);
  return r;
}

}  // namespace vault
