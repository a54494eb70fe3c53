#pragma once
// What every fuzz target shares: a private home folder, so that code which
// reads settings or the taxonomy sees the same empty state on every run and
// never the developer's own files.
#include <sanitizer/common_interface_defs.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline void private_home() {
  static const bool done = [] {
    char tmpl[] = "/tmp/vesk-fuzz-home-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir) std::abort();
    ::setenv("HOME", dir, 1);
    ::setenv("VESKOS_NOW", "2026-06-01T12:00:00+08:00", 1);
    return true;
  }();
  (void)done;
}

// Fails the run loudly: a property the code promises does not hold. The
// runs discard the targets' own standard error (the code under test logs
// there), so the words go to the sanitizer's report stream as well.
[[noreturn]] inline void broken(const char* what) {
  const std::string line = std::string("property broken: ") + what;
  std::fprintf(stderr, "%s\n", line.c_str());
  __sanitizer_report_error_summary(line.c_str());
  std::abort();
}

}  // namespace fuzz
