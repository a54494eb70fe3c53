// `open` on Linux: hands one file or address to the desktop's default
// application, as the macOS tool does for its one-argument form.
//
//   open FILE-OR-URL
//
// An argument with a scheme ("https:", "mailto:", ...) is an address; anything
// else is a file path (relative to the current folder). Errors go to standard
// error with exit status 1.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

int fail(const std::string& msg) {
  std::fprintf(stderr, "%s\n", msg.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') return fail("usage: open FILE-OR-URL");
  const std::string arg = argv[1];
  std::string uri;
  if (gchar* scheme = g_uri_parse_scheme(arg.c_str())) {
    g_free(scheme);
    uri = arg;
  } else {
    GFile* f = g_file_new_for_commandline_arg(arg.c_str());
    gchar* path = g_file_get_path(f);
    std::string abs = path ? path : arg;
    g_free(path);
    if (!g_file_query_exists(f, nullptr)) {
      g_object_unref(f);
      return fail("The file " + abs + " does not exist.");
    }
    gchar* u = g_file_get_uri(f);
    uri = u;
    g_free(u);
    g_object_unref(f);
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "no application could open it";
    if (err) g_error_free(err);
    return fail("open " + arg + ": " + msg);
  }
  return 0;
}
