/*
 * Registers the key status query; the handler asks for the status when called, not at
 * registration.
 */
#include "anthropic/anthropic.hpp"
#include "commands/dispatcher.hpp"
#include "commands/modules.hpp"

namespace anthropic {

void register_commands(cmd::Table& t) {
  t.immediate("anthropic_key_status", []() -> json { return anthropic_key_status().to_json(); });
}

}  // namespace anthropic
