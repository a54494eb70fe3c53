// The `open` stand-in: files and addresses go to the desktop's default
// handler (here a program of the test that notes what it was given).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/fsx.hpp"
#include "lib/proc.hpp"
#include "support/temp_home.hpp"

using testing_support::TempDir;

// Builds a small desktop setup in a temporary folder, with one program registered for HTML files
// and https addresses, and runs the built `open` against it.
TEST(OpenStandin, HandsFilesAndAddressesToTheDefaultHandler) {
  TempDir dir;
  const std::string marker = dir.file("opened");
  // Appends its first argument as a line, so a second start would add a second line.
  dir.write("bin/mark", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + marker + "'\n", 0755);
  dir.write("share/applications/mark.desktop",
            "[Desktop Entry]\nType=Application\nName=Mark\nExec=" + dir.file("bin/mark") +
                " %u\nMimeType=text/html;x-scheme-handler/https;\n");
  dir.write("config/mimeapps.list",
            "[Default Applications]\ntext/html=mark.desktop\nx-scheme-handler/https=mark.desktop\n");
  // The space in the name shows that the path arrives as one argument.
  dir.write("work/board snapshot.html", "<!doctype html><title>x</title>");

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err, opened;
  } cases[] = {
      {{"https://chef.example/?q=1"}, 0, "", "https://chef.example/?q=1"},
      // A local file reaches the handler as its path.
      {{"board snapshot.html"}, 0, "", dir.file("work/board snapshot.html")},
      {{"missing.html"}, 1, "The file " + dir.file("work/missing.html") + " does not exist.\n", ""},
      {{}, 1, "usage: open FILE-OR-URL\n", ""},
  };
  for (const auto& c : cases) {
    // Clears the last case's note, which would otherwise be read as this one's.
    std::remove(marker.c_str());
    std::vector<std::string> argv{std::string(VESK_BUILD_DIR) + "/standins/open"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    proc::Options o;
    o.cwd = dir.file("work");
    // The settings come from the temporary folder, so the user's own default programs play no
    // part; /usr/share stays reachable for the system's shared data.
    o.env_set = {{"HOME", dir.path()},
                 {"XDG_DATA_HOME", dir.file("home-share")},
                 {"XDG_DATA_DIRS", dir.file("share") + ":/usr/share"},
                 {"XDG_CONFIG_HOME", dir.file("config")},
                 {"XDG_CONFIG_DIRS", dir.file("config")}};
    o.env_unset = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"};
    o.timeout = std::chrono::seconds(20);
    auto out = proc::run(argv, o);
    EXPECT_EQ(out.exit_code, c.code) << out.err;
    EXPECT_EQ(out.err, c.err);
    if (c.opened.empty()) continue;
    // The handler is started, not waited for.
    std::string seen;
    // Polls up to 200 times with 25 ms between, about five seconds, and stops at the first text
    // seen.
    for (int i = 0; i < 200 && seen.empty(); ++i) {
      seen = fsx::read_file(marker).value_or("");
      if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(seen, c.opened + "\n");
  }
}
