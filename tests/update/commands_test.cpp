// The three commands through the real command table: open_app in a fresh
// process with its own application folders, the update commands headless.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "lib/proc.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"
#include "update/fixtures.hpp"

using testing_support::TempDir;
using testing_support::TempHome;
namespace fs = std::filesystem;

namespace {

// A desktop with one installed application whose program leaves a marker file.
struct Desktop {
  // Must stay above marker, whose initializer calls dir.file().
  TempDir dir;
  std::string marker = dir.file("launched");

  // The extra text lands inside the same desktop entry group, so it has to be whole key lines that
  // end in a newline.
  void install(const std::string& id, const std::string& name, const std::string& exec,
               const std::string& extra = "") const {
    dir.write("share/applications/" + id + ".desktop",
              "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra);
  }
  // The script appends, so a second launch would leave two lines and no longer equal the single
  // line wait_for_marker() expects.
  std::string marker_program() const {
    dir.write("bin/mark", "#!/bin/sh\necho launched >> " + marker + "\n", 0755);
    return dir.file("bin/mark");
  }
  // Runs the command in a child process so that the changed environment reaches it alone. The XDG
  // variables limit the application search to the folders of this test, and without a session bus
  // or display the launch cannot lean on the desktop of the machine running it.
  proc::Output open_app(const std::string& name, const std::optional<std::string>& path = std::nullopt) const {
    json args = {{"name", name}};
    // The key is left out altogether when no path is given, instead of being sent as null.
    if (path) args["path"] = *path;
    proc::Options o;
    o.env_set = {{"HOME", dir.path()},
                 {"XDG_DATA_HOME", dir.file("home-share")},
                 {"XDG_DATA_DIRS", dir.file("share")},
                 {"XDG_CONFIG_HOME", dir.file("config")}};
    o.env_unset = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"};
    o.timeout = std::chrono::seconds(20);
    return proc::run({std::string(VESK_BUILD_DIR) + "/vesk-invoke", "open_app", args.dump()}, o);
  }
  // An image viewer that writes the file it was given into the marker, the
  // desktop's default for PNG images.
  void install_default_viewer() const {
    dir.write("bin/view", "#!/bin/sh\necho \"$1\" >> " + marker + "\n", 0755);
    // In a desktop entry %f stands for a single file path, which the script receives as its first
    // argument.
    install("org.example.viewer", "Picture Viewer", dir.file("bin/view") + " %f", "MimeType=image/png;\n");
    dir.write("config/mimeapps.list", "[Default Applications]\nimage/png=org.example.viewer.desktop\n");
  }
  // The launched program runs on its own after the command has returned, so the marker is polled,
  // up to 200 times 25 ms or about 5 seconds. The full text is compared because the file can exist
  // before its line has been written.
  bool wait_for_marker(const std::string& text = "launched\n") const {
    for (int i = 0; i < 200; ++i) {
      if (fs::exists(marker) && update_test::read_text(marker) == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

TEST(UpdateOpenApp, LaunchesTheApplicationWithThatName) {
  Desktop d;
  const std::string name = "Marker \"Quoted\" App's View";
  d.install("org.example.marker", name, d.marker_program());
  // A decoy whose name is the first word of the wanted one. It writes no marker, so launching it
  // by mistake makes the wait fail.
  d.install("org.example.other", "Marker", "/bin/true");
  // The three spellings cover the exact name, a different letter case and the desktop id.
  for (const std::string& asked : {name, std::string("marker \"QUOTED\" app's view"), std::string("org.example.marker")}) {
    SCOPED_TRACE(asked);
    // The previous round's line would otherwise satisfy the wait at once, or turn the text into
    // two lines.
    fs::remove(d.marker);
    auto out = d.open_app(asked);
    ASSERT_TRUE(out.ok()) << out.err;
    // A successful command prints its empty result as JSON null.
    EXPECT_EQ(trimmed(out.out), "null");
    EXPECT_TRUE(d.wait_for_marker());
  }
}

TEST(UpdateOpenApp, UnknownOrBrokenApplicationsFailWithTheirName) {
  Desktop d;
  d.install("org.example.marker", "Marker View", d.marker_program());
  // Its working folder is missing, so the launch itself fails.
  d.install("org.example.broken", "Broken App", d.marker_program(), "Path=" + d.dir.file("missing") + "\n");
  // Just the beginning of the message is compared, since what follows, such as the reason for a
  // failed folder change, is left open.
  struct Case {
    std::string name;
    std::string error_start;
  };
  const Case cases[] = {
      {"No Such App", "open -a No Such App failed: Unable to find application named 'No Such App'"},
      {"Marker", "open -a Marker failed: Unable to find application named 'Marker'"},  // no partial matches
      {"Marker View; touch x", "open -a Marker View; touch x failed: Unable to find application named"},
      {"Broken App", "open -a Broken App failed: Failed to change to directory"},
  };
  for (const auto& c : cases) {
    auto out = d.open_app(c.name);
    EXPECT_EQ(out.exit_code, 1) << c.name;
    EXPECT_EQ(trimmed(out.err).rfind(c.error_start, 0), 0u) << c.name << " -> " << out.err;
  }
  // Broken App uses the same marker program, so an absent marker shows that neither it nor Marker
  // View was started by any of the cases.
  EXPECT_FALSE(fs::exists(d.marker));
}

TEST(UpdateOpenApp, PreviewOpensTheImageInTheDefaultViewer) {
  Desktop d;
  d.install_default_viewer();
  // The space and the non-ASCII characters check that the path survives JSON, the launcher and the
  // script as one argument.
  const std::string shot = d.dir.file("shots/一张 截图.png");
  // The length 16 is given explicitly because the bytes contain zeros: 8 of PNG signature, 4 of
  // chunk length and 4 of chunk type. Without it the string would end at the first zero.
  d.dir.write("shots/一张 截图.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  // No installed application is called Preview; the name together with a path selects the default
  // viewer for the image.
  auto out = d.open_app("Preview", shot);
  ASSERT_TRUE(out.ok()) << out.err;
  EXPECT_TRUE(d.wait_for_marker(shot + "\n"));
}

TEST(UpdateOpenApp, PreviewRefusesWhatIsNoImageAndFailsWithoutAViewer) {
  Desktop d;
  d.dir.write("notes.txt", "#!/bin/sh\necho hi\n", 0755);
  d.dir.write("shot.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  struct Case {
    bool viewer;
    std::string path;
    std::string error;
  };
  // The first three cases have a viewer installed, so their failure comes from the path alone. A
  // directory is reported like a missing file. The last has a proper image but no viewer, which
  // gives the same error as an unknown application.
  const Case cases[] = {
      {true, d.dir.file("notes.txt"), "open -a Preview failed: not an image: " + d.dir.file("notes.txt")},
      {true, d.dir.file("gone.png"), "open -a Preview failed: no such file: " + d.dir.file("gone.png")},
      {true, d.dir.path(), "open -a Preview failed: no such file: " + d.dir.path()},
      {false, d.dir.file("shot.png"), "open -a Preview failed: Unable to find application named 'Preview'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.viewer) {
      d.install_default_viewer();
    } else {
      // Both folders go: one holds the application entries, the other the default for PNG images.
      fs::remove_all(d.dir.file("share"));
      fs::remove_all(d.dir.file("config"));
    }
    auto out = d.open_app("Preview", c.path);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(trimmed(out.err), c.error);
  }
  EXPECT_FALSE(fs::exists(d.marker));
}

TEST(UpdateCommands, HeadlessBehaviour) {
  TempHome home;
  ::setenv("VESKOS_ENDPOINT_UPDATE_FEED", "http://127.0.0.1:1/latest.json", 1);
  // Runs inside the test process, unlike open_app() above, so the variable is set here and removed
  // before the assertions, where a fatal failure would leave the function early.
  auto check = testing_support::invoke("check_for_update");
  ::unsetenv("VESKOS_ENDPOINT_UPDATE_FEED");
  ASSERT_FALSE(check.ok);
  // The message names the scheme and not a failed connection, so the address is rejected before it
  // is contacted.
  EXPECT_EQ(check.error(), "the update endpoint must use HTTPS: http://127.0.0.1:1/latest.json");

  // Installing needs the window to restart: it fails before anything is fetched.
  auto install = testing_support::invoke("install_update");
  ASSERT_FALSE(install.ok);
  EXPECT_EQ(install.error(), "命令 install_update 需要应用窗口,无窗口运行时不可用");
}
