#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "host/logic/asset_scope.hpp"
#include "lib/url.hpp"
#include "support/temp_home.hpp"

using testing_support::TempDir;

namespace {
std::string asset_url(const std::string& path) { return "asset://localhost/" + url_encode(path); }
}  // namespace

TEST(AssetScope, ServesOnlyRealPathsInsideTheScope) {
  TempDir in, out;
  in.write("shots/a.png", "png");
  in.write("shots/sub/b.jpg", "jpg");
  out.write("secret.txt", "secret");
  in.write("shots-sibling/c.png", "png");
  // Links are judged by where they end: leak.txt and outdir lead out of the root and give 403,
  // alias.png ends inside it and gives 200.
  ASSERT_EQ(::symlink((out.path() + "/secret.txt").c_str(), in.file("shots/leak.txt").c_str()), 0);
  ASSERT_EQ(::symlink(out.path().c_str(), in.file("shots/outdir").c_str()), 0);
  ASSERT_EQ(::symlink(in.file("shots/a.png").c_str(), in.file("shots/alias.png").c_str()), 0);

  assetscope::Scope scope;
  ASSERT_TRUE(scope.allow_dir(in.path() + "/shots/"));
  // A missing file gives 404 only inside the root. Outside it, a file that exists and one that
  // does not both give 403, so the status does not tell which files are there.
  const std::pair<std::string, int> cases[] = {
      {asset_url(in.file("shots/a.png")), 200},
      {asset_url(in.file("shots/sub/b.jpg")) + "?v=1", 200},
      {asset_url(in.file("shots/alias.png")), 200},           // symlink staying inside
      {asset_url(in.file("shots/missing.png")), 404},
      {asset_url(in.file("shots/sub")), 404},                 // a folder is not a file
      {asset_url(out.file("secret.txt")), 403},
      {asset_url(out.file("nothing.txt")), 403},
      {asset_url(in.file("shots/leak.txt")), 403},            // symlink leaving the scope
      {asset_url(in.file("shots/outdir/secret.txt")), 403},
      {asset_url(in.file("shots/../shots/a.png")), 403},      // no ".." at all
      {asset_url(in.file("shots/./a.png")), 403},
      {"asset://localhost/" + in.file("shots/a.png").substr(1), 200},  // unencoded form
      {"asset://localhost/%2Ftmp%00x", 403},
      {"asset://evil/" + url_encode(in.file("shots/a.png")), 403},
      {asset_url(in.file("shots-sibling/c.png")), 403},               // a name that only starts like the root
  };
  for (const auto& [url, status] : cases) {
    auto d = scope.check(url, true);
    EXPECT_EQ(d.status, status) << url << " " << d.reason;
  }
  EXPECT_EQ(scope.check(asset_url(in.file("shots/a.png")), true).real_path, in.file("shots/a.png"));
}

TEST(AssetScope, OnlyTheAppsOwnPagesReadFiles) {
  TempDir in;
  in.write("a.png", "png");
  assetscope::Scope scope;
  ASSERT_TRUE(scope.allow_dir(in.path()));
  EXPECT_EQ(scope.check(asset_url(in.file("a.png")), true).status, 200);
  EXPECT_EQ(scope.check(asset_url(in.file("a.png")), false).status, 403);
}

TEST(AssetScope, ScopeEntries) {
  assetscope::Scope scope;
  EXPECT_FALSE(scope.allow_dir("relative/dir"));
  EXPECT_FALSE(scope.allow_dir(""));
  EXPECT_TRUE(scope.allow_pattern("/tmp/**"));
  // Both spellings reduce to the root /tmp. The second call succeeds without adding it again, and
  // the refused entries leave no root behind.
  EXPECT_TRUE(scope.allow_dir("/tmp/"));  // the same folder once
  EXPECT_FALSE(scope.allow_pattern("/var/*/x"));
  EXPECT_EQ(scope.roots(), std::vector<std::string>{"/tmp"});
}
