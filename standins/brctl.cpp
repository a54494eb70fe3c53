// `brctl` on Linux: there is no iCloud Drive to ask for a newer copy, so
// "brctl download PATH" accepts the request and does nothing; the caller
// then reads whatever copy is on disk. Other forms are usage errors.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "download") == 0) return 0;
  std::fprintf(stderr, "usage: brctl download PATH\n");
  return 64;
}
