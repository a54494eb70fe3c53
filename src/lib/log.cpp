/*
 * Each message goes to standard error first, then to a file whose path comes from a function held
 * in one atomic pointer, so a failed open loses only the file copy.
 */
#include "lib/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {
std::atomic<LogPathFn> g_path{nullptr};
}

void set_debug_log_path(LogPathFn path) { g_path.store(path, std::memory_order_release); }

void debug_log(std::string_view msg) {
  std::string line(msg);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  const LogPathFn path_of = g_path.load(std::memory_order_acquire);
  if (!path_of) return;
  const std::string path = path_of();
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // One write call per line so lines from several threads never interleave.
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}
