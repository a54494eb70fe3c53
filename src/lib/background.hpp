#pragma once
// Background work a command leaves running after it has answered (automatic
// filing, quick scan, the iCloud fill, automatic research). Each job runs on
// a thread of its own; the registry counts them so the headless tool can wait
// for them before it exits and a test can wait before it tears down.
#include <functional>
#include <string>

#include "lib/result.hpp"

namespace bg {

// Starts `job` on a new thread. Error: the reason the thread could not start
// (then `job` never runs).
Status start(const std::string& tag, std::function<void()> job);

// Blocks until no job started through `start` is running (jobs started by a
// running job are waited for too).
void wait_idle();

// Jobs running now.
int running();

}  // namespace bg
