/*
 * Fills the command table by handing one Table to the modules in turn. table() runs this inside
 * the initialiser of its static, so a registration function must not call table() itself: that
 * would re-enter the unfinished initialisation.
 */
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"

namespace cmd {

// Every module registers the commands whose bodies it owns.
void register_all(Table& t) {
  // Entries are stored by name with plain assignment, so if two modules register the same name,
  // the later call here silently replaces the earlier body.
  config::register_commands(t);
  desktop::register_commands(t);
  taxonomy::register_commands(t);
  anthropic::register_commands(t);
  providers::register_commands(t);
  update::register_commands(t);
  photos::register_commands(t);
  dataexport::register_commands(t);
  fingerprint::register_commands(t);
  health::register_commands(t);
  windows::register_commands(t);
  folder_import::register_commands(t);
  intake::register_commands(t);
  quickscan::register_commands(t);
  library::register_commands(t);
  library::register_vault_commands(t);
  classify::register_commands(t);
  vault::register_commands(t);
  notes::register_commands(t);
  classify::register_stream_commands(t);
  harvest::register_commands(t);
  regions::register_commands(t);
  voice_brief::register_commands(t);
  todos::register_commands(t);
  subs::register_commands(t);
  voice::register_commands(t);
  research::register_commands(t);
  video_inbox::register_commands(t);
  books::register_commands(t);
  music::register_commands(t);
  boards::register_commands(t);
  vesk::register_commands(t);
}

}  // namespace cmd
