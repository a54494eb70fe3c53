/*
 * Declares the functions through which modules put their command bodies into the command table.
 * Each takes the table by reference and returns nothing, so a module can only add entries to the
 * table it is handed. register_all calls them while the table is first built. A function declared
 * here but not called there compiles, yet its commands stay out of the table and dispatch returns
 * false for their names.
 */
#pragma once
// One registration function per module that owns command bodies.
namespace cmd {
// A forward declaration is enough because the table is only passed by reference here. Code that
// calls task or immediate on it needs the full class from commands/dispatcher.hpp.
class Table;
}

namespace config {
void register_commands(cmd::Table& t);
}
namespace desktop {
void register_commands(cmd::Table& t);
}
namespace taxonomy { void register_commands(cmd::Table& t); }
namespace anthropic { void register_commands(cmd::Table& t); }
namespace providers { void register_commands(cmd::Table& t); }
namespace update {
void register_commands(cmd::Table& t);
}
namespace photos { void register_commands(cmd::Table& t); }
namespace dataexport { void register_commands(cmd::Table& t); }
namespace fingerprint { void register_commands(cmd::Table& t); }
namespace health { void register_commands(cmd::Table& t); }
namespace windows { void register_commands(cmd::Table& t); }
namespace folder_import { void register_commands(cmd::Table& t); }
namespace intake { void register_commands(cmd::Table& t); }
namespace quickscan { void register_commands(cmd::Table& t); }
namespace library { void register_commands(cmd::Table& t); }
namespace library { void register_vault_commands(cmd::Table& t); }
namespace classify { void register_commands(cmd::Table& t); }
namespace vault { void register_commands(cmd::Table& t); }
namespace notes { void register_commands(cmd::Table& t); }
namespace classify { void register_stream_commands(cmd::Table& t); }
namespace harvest { void register_commands(cmd::Table& t); }
namespace regions { void register_commands(cmd::Table& t); }
namespace voice_brief { void register_commands(cmd::Table& t); }
namespace todos { void register_commands(cmd::Table& t); }
namespace subs { void register_commands(cmd::Table& t); }
namespace voice { void register_commands(cmd::Table& t); }
namespace research { void register_commands(cmd::Table& t); }
namespace video_inbox { void register_commands(cmd::Table& t); }
namespace books { void register_commands(cmd::Table& t); }
namespace music { void register_commands(cmd::Table& t); }
namespace boards { void register_commands(cmd::Table& t); }
namespace vesk { void register_commands(cmd::Table& t); }
