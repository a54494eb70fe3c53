// Package unpacking: the first path component dropped, and nothing written
// outside the target folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "update/bundle.hpp"
#include "update/fixtures.hpp"

using namespace update_test;
namespace fs = std::filesystem;

// Unpacks two layouts of the same bundle and reads the files back, through their links where there
// are any.
TEST(UpdateUnpack, DropsTheTopFolderAndKeepsLinksInside) {
  testing_support::TempDir dir;
  // Only "./" is dropped here, so VeskOS stays in the path. The link `top` resolves from its own
  // folder: VeskOS/Resources/../bin is VeskOS/bin, still inside.
  const std::string pkg = make_tgz({
      {"./", "", Entry::Dir},
      {"./VeskOS/bin/veskshots-app", "program", Entry::File, 0755},
      {"./VeskOS/Resources/lib/a.so", "lib", Entry::File},
      {"./VeskOS/Resources/lib/current", "a.so", Entry::Symlink},
      {"./VeskOS/Resources/top", "../bin", Entry::Symlink},
      {"./VeskOS/bin/again", "./VeskOS/bin/veskshots-app", Entry::Hardlink},
  });
  // "./" counts as the first component, as the package's own top folder would.
  auto st = update::unpack_package(pkg, dir.path());
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_text(dir.file("VeskOS/bin/veskshots-app")), "program");

  testing_support::TempDir plain;
  // A hard link names a path of the archive, so its target loses the first component as well:
  // VeskOS/bin/veskshots-app becomes bin/veskshots-app. A symlink's target is relative to the link
  // and stays as written.
  const std::string pkg2 = make_tgz({
      {"VeskOS/bin/veskshots-app", "program", Entry::File, 0755},
      {"VeskOS/Resources/lib/a.so", "lib", Entry::File},
      {"VeskOS/Resources/lib/current", "a.so", Entry::Symlink},
      {"VeskOS/Resources/up", "../bin/veskshots-app", Entry::Symlink},
      {"VeskOS/bin/again", "VeskOS/bin/veskshots-app", Entry::Hardlink},
  });
  st = update::unpack_package(pkg2, plain.path());
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_text(plain.file("bin/veskshots-app")), "program");
  // Opening the link follows it, so this reads the content of a.so.
  EXPECT_EQ(read_text(plain.file("Resources/lib/current")), "lib");
  EXPECT_EQ(read_text(plain.file("Resources/up")), "program");
  EXPECT_EQ(read_text(plain.file("bin/again")), "program");
  EXPECT_FALSE(fs::exists(plain.file("VeskOS")));
}

TEST(UpdateUnpack, RefusesEntriesLeavingTheTarget) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* error_part;
  };
  // Links are judged by where they land after the top folder is dropped: a/up with target ../../x
  // climbs one level above the target, although VeskOS/a/../../x would not leave the archive's
  // root. In the last row the link points inside, but writing a file through it is refused all the
  // same.
  const Case cases[] = {
      {"absolute path", {{"/tmp/vesk-escape-abs", "x"}}, "absolute path"},
      {"dot-dot", {{"VeskOS/../../vesk-escape", "x"}}, "\"..\""},
      {"dot-dot first", {{"../vesk-escape/x", "x"}}, "\"..\""},
      {"absolute symlink", {{"VeskOS/etc", "/etc", Entry::Symlink}}, "link leaving"},
      {"climbing symlink", {{"VeskOS/a/up", "../../x", Entry::Symlink}}, "link leaving"},
      {"hard link outside", {{"VeskOS/h", "/etc/hostname", Entry::Hardlink}}, "link leaving"},
      {"hard link climbing", {{"VeskOS/h", "VeskOS/../../x", Entry::Hardlink}}, "link leaving"},
      {"write through a link",
       {{"VeskOS/lib", "sub", Entry::Symlink}, {"VeskOS/sub/", "", Entry::Dir}, {"VeskOS/lib/x", "x"}},
       "unpack"},
  };
  for (const auto& c : cases) {
    testing_support::TempDir outer;
    // Unpacking goes one level down, so an entry that climbs out by one level lands in `outer`,
    // where the count below finds it beside "dest".
    fs::create_directories(outer.file("dest"));
    auto st = update::unpack_package(make_tgz(c.entries), outer.file("dest"));
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().find(c.error_part), std::string::npos) << c.name << " -> " << st.error();
    EXPECT_EQ(std::distance(fs::directory_iterator(outer.path()), fs::directory_iterator()), 1) << c.name;
    // This path lies outside `outer`, so the count cannot see it.
    EXPECT_FALSE(fs::exists("/tmp/vesk-escape-abs")) << c.name;
  }
}

TEST(UpdateUnpack, TruncatedOrForeignArchivesFail) {
  const std::string pkg = bundle_package("0.41.0");
  // make_tgz adds no padding at the end, so half of the package is missing real data.
  for (const std::string& bad : {pkg.substr(0, pkg.size() / 2), std::string("not an archive at all")}) {
    testing_support::TempDir dir;
    auto st = update::unpack_package(bad, dir.path());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().rfind("unpack", 0), 0u) << st.error();
  }
}
