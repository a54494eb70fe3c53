// The update flows against a loopback HTTPS feed: the check's answers, and
// installs into a temporary install folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "update/fixtures.hpp"
#include "update/updater.hpp"

using namespace update_test;
using namespace update;
namespace fs = std::filesystem;

namespace {

// The running version is 0.40.2 for these tests, so 0.41.0 is newer and 0.40.2 is not. Trusting
// the test CA through `ca_file` is what lets the TLS connection to the feed succeed.
UpdaterConfig config_for(const HttpsFeed& feed) {
  UpdaterConfig c;
  c.endpoints = {feed.url("/latest.json")};
  c.public_key = release_key().public_b64();
  c.current_version = "0.40.2";
  c.target = "linux-x86_64";
  c.ca_file = TestPki::get().ca_file;
  c.timeout = std::chrono::seconds(10);
  return c;
}

std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const std::string& platform = "linux-x86_64") {
  // A braced list of pairs that begin with a string becomes a JSON object, so `platforms` holds
  // one key, the platform, with its url and signature.
  json m = {{"version", version},
            {"notes", "notes"},
            {"pub_date", "2025-03-01T10:00:00Z"},
            {"platforms", {{platform, {{"url", url}, {"signature", signature}}}}}};
  return m.dump();
}

// Offers `pkg` as release 0.41.0, signed with the release key.
void publish(HttpsFeed& feed, const std::string& pkg) {
  feed.serve("/latest.json", manifest("0.41.0", feed.url("/p.tar.gz"), release_key().sign(pkg)));
  feed.serve("/p.tar.gz", pkg, "application/octet-stream");
}

// The updater gets the target through a function; the lambda holds its own copy, so later changes
// to the caller's target do not reach it.
Result<json> install(const HttpsFeed& feed, const InstallTarget& target, std::function<void()> restart) {
  return install_update(config_for(feed), [target] { return Result<InstallTarget>(target); }, restart);
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

// An installed copy of the running version in a temporary install folder.
struct Installed {
  // Must stay the first member: `parent` and `bundle` are initialised from it, and members are
  // initialised in the order they are declared.
  testing_support::TempDir root;
  std::string parent = root.file("opt");
  std::string bundle = parent + "/VeskOS";
  int restarts = 0;

  Installed() {
    fs::create_directories(bundle + "/bin");
    fs::create_directories(bundle + "/Resources");
    root.write("opt/VeskOS/bin/veskshots-app", "#!/bin/sh\necho 0.40.2\n", 0755);
    root.write("opt/VeskOS/Resources/version.txt", "0.40.2");
  }
  InstallTarget target() const { return InstallTarget{bundle, "bin/veskshots-app", nullptr, nullptr}; }
  std::function<void()> restart() {
    // Holds a pointer to this object, so the object has to outlive the install. The counter has no
    // lock: read it only after the install has returned.
    return [this] { ++restarts; };
  }
  std::string version() const { return read_text(bundle + "/Resources/version.txt"); }
  // The old version untouched, nothing left beside it.
  void expect_unchanged() const {
    EXPECT_EQ(version(), "0.40.2");
    EXPECT_EQ(read_text(bundle + "/bin/veskshots-app"), "#!/bin/sh\necho 0.40.2\n");
    // The parent folder is listed as well, so a staging folder or a backup left beside the bundle
    // is noticed.
    EXPECT_EQ(names_in(parent), std::vector<std::string>{"VeskOS"});
    EXPECT_EQ(restarts, 0);
  }
};

}  // namespace

// Being up to date is a success with a null value, not an error.
TEST(UpdateCheck, NothingNewerIsNull) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  // 0.40.2+7 equals 0.40.2 in order, so it is not newer. In the last row the manifest has no entry
  // for linux-x86_64, which would be an error for a newer version; the version must therefore be
  // compared before the entry is looked up.
  const Case cases[] = {
      {"204", 204, ""},
      {"same version", 200, manifest("0.40.2", "https://h/p", "s")},
      {"same version with v", 200, manifest("v0.40.2", "https://h/p", "s")},
      {"lower version", 200, manifest("0.39.9", "https://h/p", "s")},
      {"newer build metadata only", 200, manifest("0.40.2+7", "https://h/p", "s")},
      {"no entry needed when not newer", 200, manifest("0.40.1", "https://h/p", "s", "darwin-x86_64")},
  };
  for (const auto& c : cases) {
    HttpsFeed feed;
    feed.serve("/latest.json", c.body, "application/json", c.status);
    auto r = check_for_update(config_for(feed));
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_TRUE(r->is_null()) << c.name << ": " << r->dump();
  }
}

TEST(UpdateCheck, NewerReleaseAnswersItsVersionWithoutV) {
  HttpsFeed feed;
  // The feed's fixed address redirects to the release's own copy, as release downloads do.
  feed.on("/latest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/download/v0.41.0/latest.json", 302);
  });
  // "s" is no signature and /p.tar.gz is not served, so the check must answer from the manifest
  // alone.
  feed.serve("/download/v0.41.0/latest.json", manifest("v0.41.0", feed.url("/p.tar.gz"), "s"));
  auto r = check_for_update(config_for(feed));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json("0.41.0"));
  auto seen = feed.seen();
  // One request for the fixed address and one for the redirect's target; both have to carry the
  // updater's headers.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.accept, "application/json");
    EXPECT_EQ(s.user_agent, "veskos-updater/0.40.2");
  }
}

TEST(UpdateCheck, FailuresNameTheirCause) {
  struct Case {
    const char* name;
    // Runs once the feed is up and the config is made, so a row can change what is served, what is
    // asked for, or both.
    std::function<void(HttpsFeed&, UpdaterConfig&)> setup;
    const char* error_part;
  };
  const Case cases[] = {
      {"no entry for this platform",
       [](HttpsFeed& f, UpdaterConfig&) {
         // The version is newer here, so the missing entry counts and is reported under the
         // platform that was looked for.
         f.serve("/latest.json", manifest("0.41.0", "https://h/p", "s", "darwin-x86_64"));
       },
       "linux-x86_64"},
      {"not a manifest", [](HttpsFeed& f, UpdaterConfig&) { f.serve("/latest.json", "<html>", "text/html"); },
       "release manifest is invalid"},
      {"bad pub_date",
       [](HttpsFeed& f, UpdaterConfig&) {
         f.serve("/latest.json", R"({"version":"0.41.0","pub_date":"yesterday","url":"https://h/p","signature":"s"})");
       },
       "pub_date"},
      {"status outside 2xx", [](HttpsFeed& f, UpdaterConfig&) { f.serve("/latest.json", "gone", "text/plain", 503); },
       "503 Service Unavailable"},
      {"unreachable", [](HttpsFeed&, UpdaterConfig& c) { c.endpoints = {"https://127.0.0.1:1/latest.json"}; },
       "127.0.0.1 port 1"},
      {"certificate not trusted",
       [](HttpsFeed& f, UpdaterConfig& c) {
         // The manifest is good, so only the certificate can make this row fail.
         f.serve("/latest.json", manifest("0.41.0", "https://h/p", "s"));
         // Without the file the test CA is unknown to the client, and the server's certificate
         // leads to no trusted root.
         c.ca_file.clear();
       },
       "certificate"},
      {"plain HTTP endpoint", [](HttpsFeed&, UpdaterConfig& c) { c.endpoints = {"http://127.0.0.1:1/latest.json"}; },
       "must use HTTPS"},
      {"no endpoint", [](HttpsFeed&, UpdaterConfig& c) { c.endpoints.clear(); }, "no endpoint"},
  };
  for (const auto& c : cases) {
    HttpsFeed feed;
    UpdaterConfig cfg = config_for(feed);
    c.setup(feed, cfg);
    auto r = check_for_update(cfg);
    ASSERT_FALSE(r) << c.name << ": " << r->dump();
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << " -> " << r.error();
  }
}

// A proxy that refuses the tunnel is named with its answer; its 403 is not
// the feed's.
TEST(UpdateCheck, AProxysRefusalIsTheProxys) {
  HttpsFeed feed;
  feed.serve("/latest.json", manifest("0.41.0", "https://h/p", "s"));
  fake::FakeServer proxy;
  // A client reaches an https address through an HTTP proxy by asking it with CONNECT for a tunnel
  // to host and port; refusing that ends the attempt before TLS starts.
  proxy.on("CONNECT", "", [](const fake::RawRequest&) { return fake::Reply::text("blocked", "text/plain", 403); });
  testing_support::ScopedEnv via("https_proxy", proxy.url());
  auto r = check_for_update(config_for(feed));
  ASSERT_FALSE(r);
  const std::string feed_at = feed.url("").substr(std::string("https://").size());
  EXPECT_EQ(r.error(), "could not fetch a valid release manifest from the update feed: " + feed.url("/latest.json") +
                           ": the proxy " + proxy.url().substr(7) + " refused the tunnel to " + feed_at +
                           ": 403 Forbidden");
  EXPECT_EQ(proxy.requests().at(0).target, feed_at);
  // The feed would have answered with a good manifest, so an empty log shows that the client did
  // not go round the proxy.
  EXPECT_TRUE(feed.seen().empty());
}

TEST(UpdateInstall, SignedPackageReplacesTheInstalledVersion) {
  Installed app;
  HttpsFeed feed;
  publish(feed, bundle_package("0.41.0"));
  InstallTarget t = app.target();
  // std::filesystem takes the parent of "opt/VeskOS/" to be "opt/VeskOS", not "opt", so a path
  // used as given would put the work folders inside the bundle.
  t.bundle += "/";  // a trailing separator names the same folder

  auto r = install(feed, t, app.restart());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(app.version(), "0.41.0");
  EXPECT_EQ(read_text(app.bundle + "/bin/veskshots-app"), "#!/bin/sh\necho 0.41.0\n");
  // The mode has to survive packing and unpacking, or the new program could not be started.
  EXPECT_TRUE(fs::status(app.bundle + "/bin/veskshots-app").permissions() == fs::perms(0755));
  EXPECT_EQ(names_in(app.parent), std::vector<std::string>{"VeskOS"});  // the old version is gone
  EXPECT_EQ(app.restarts, 1);
  auto seen = feed.seen();
  // The manifest comes first and the package second, each asked for once and with its own Accept
  // header.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].accept, "application/octet-stream");
}

TEST(UpdateInstall, NothingNewerDownloadsAndRestartsNothing) {
  Installed app;
  HttpsFeed feed;
  // The signature is not a real one, which does not matter as long as no package is fetched.
  feed.serve("/latest.json", manifest("0.40.2", feed.url("/p.tar.gz"), "s"));
  auto r = install(feed, app.target(), app.restart());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  // The single request is the one for the manifest.
  EXPECT_EQ(feed.seen().size(), 1u);
  app.expect_unchanged();
}

// The rows fail at different stages, from the download to the check of the unpacked content, and
// all must end with the old version in place, nothing beside it and no restart.
TEST(UpdateInstall, EveryFailureLeavesTheOldVersionWorking) {
  const std::string pkg = bundle_package("0.41.0");
  const std::string good = release_key().sign(pkg);
  // Made once: an archive made twice can differ in its time stamps.
  const std::string no_program = make_tgz({{"VeskOS/Resources/version.txt", "0.41.0"}});
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    const char* error_part;
    // Null means the package is served as it is; a function takes over the route to spoil the
    // download.
    std::function<void(HttpsFeed&, const std::string&)> serve_package = nullptr;
    std::function<bool(const std::string&)> writable = nullptr;
  };
  // `good` signs the 0.41.0 package, so it does not fit the bytes of 0.41.1. The package without
  // the program is signed correctly, so it passes the signature check and is refused for its
  // content.
  const Case cases[] = {
      {"package changed after signing", bundle_package("0.41.1"), good, "does not verify"},
      {"signed by another key", pkg, stranger_key().sign(pkg), "not with the trusted key"},
      {"trusted comment tampered", pkg, with_line(good, 2, "trusted comment: anything"), "trusted comment"},
      {"truncated download", pkg, good, "download failed",
       [](HttpsFeed& f, const std::string& p) {
         f.on("/p.tar.gz", [p](const httplib::Request&, httplib::Response& res) {
           // Announces the full length, sends half and returns false to break off, so the client
           // sees a body shorter than promised. `p` is captured by value because the answer is
           // produced after this function has returned.
           res.set_content_provider(p.size(), "application/octet-stream",
                                    [p](size_t, size_t, httplib::DataSink& sink) {
                                      sink.write(p.data(), p.size() / 2);
                                      return false;
                                    });
         });
       }},
      {"download status", pkg, good, "status 404 Not Found",
       [](HttpsFeed& f, const std::string&) { f.serve("/p.tar.gz", "no", "text/plain", 404); }},
      {"package without the program", no_program, release_key().sign(no_program), "holds no bin/veskshots-app"},
      {"install folder not writable", pkg, good, "is not writable", nullptr,
       [](const std::string& dir) { return dir.find("/opt") == std::string::npos; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new install and feed for each row, so one failure cannot affect the next.
    Installed app;
    HttpsFeed feed;
    feed.serve("/latest.json", manifest("0.41.0", feed.url("/p.tar.gz"), c.signature));
    if (c.serve_package) c.serve_package(feed, c.package);
    else feed.serve("/p.tar.gz", c.package, "application/octet-stream");
    InstallTarget t = app.target();
    // A null function leaves the target as Installed::target made it.
    t.writable = c.writable;
    auto r = install(feed, t, app.restart());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    app.expect_unchanged();
  }
}

// A redirect to plain HTTP is refused, for the feed and for the package,
// before anything is asked of the plain address; even a correctly signed
// package served there is never installed.
TEST(UpdateInstall, RedirectsLeadOnlyToHttps) {
  const std::string pkg = bundle_package("0.41.0");
  fake::FakeServer plain;
  // Both answers would be usable if the redirect were followed: a newer manifest, or the package
  // that `release_key` signed. The install can therefore fail only because the redirect is
  // refused.
  plain.on("GET", "/", [&pkg](const fake::RawRequest& r) {
    if (r.path == "/latest.json") return fake::Reply::json(manifest("0.41.0", "https://127.0.0.1:1/p", "s"));
    return fake::Reply::text(pkg, "application/octet-stream");
  });
  // With true the manifest request is redirected; with false the manifest is served normally and
  // the package request is redirected.
  for (const bool feed_redirects : {true, false}) {
    SCOPED_TRACE(feed_redirects ? "feed" : "package");
    Installed app;
    HttpsFeed feed;
    const std::string away = plain.url() + (feed_redirects ? "/latest.json" : "/p.tar.gz");
    auto to_plain = [away](const httplib::Request&, httplib::Response& res) { res.set_redirect(away, 302); };
    if (feed_redirects) feed.on("/latest.json", to_plain);
    else feed.serve("/latest.json", manifest("0.41.0", feed.url("/p.tar.gz"), release_key().sign(pkg)));
    feed.on("/p.tar.gz", to_plain);
    auto r = install(feed, app.target(), app.restart());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("refused redirect to a non-HTTPS address \"" + away + "\""), std::string::npos)
        << r.error();
    // The plain server lives across both rounds, so zero after the second covers the first as
    // well.
    EXPECT_EQ(plain.request_count(), 0u);
    app.expect_unchanged();
  }
}

TEST(UpdateInstall, FailedMoveInPutsTheOldVersionBack) {
  const std::string pkg = bundle_package("0.41.0");
  for (bool move_back_fails : {false, true}) {
    SCOPED_TRACE(move_back_fails ? "moving back fails too" : "moving back works");
    Installed app;
    HttpsFeed feed;
    publish(feed, pkg);
    InstallTarget t = app.target();
    // Stands in for the rename and reports like it: 0 for success, otherwise an errno value.
    t.move = [&](const std::string& from, const std::string& to) {
      // Two moves end at the bundle's path: the new version going in and the old one coming back.
      // The source tells them apart, as the new version comes from a folder named "new". Moving
      // the old version out has another destination, so it is a real rename in both rounds.
      bool into_place = to == app.bundle;
      // The length is tested first because size() - 4 would wrap around for a shorter path and
      // compare() would throw.
      bool is_new = from.size() > 4 && from.compare(from.size() - 4, 4, "/new") == 0;
      // The new version fails to go in both times; the way back is blocked only in the second
      // round.
      if (into_place && (is_new || move_back_fails)) return EXDEV;
      return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    auto r = install(feed, t, app.restart());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("move the new version into " + app.bundle), std::string::npos) << r.error();
    EXPECT_EQ(app.restarts, 0);
    if (!move_back_fails) {
      EXPECT_NE(r.error().find("the previous version was put back"), std::string::npos) << r.error();
      app.expect_unchanged();
    } else {
      // The only working copy is never deleted: the error says where it is.
      auto at = r.error().find("it is kept at ");
      ASSERT_NE(at, std::string::npos) << r.error();
      // "it is kept at " is 14 characters long, and the rest of the message is taken as the path,
      // so the message must end with it.
      std::string kept = r.error().substr(at + 14);
      EXPECT_EQ(read_text(kept + "/Resources/version.txt"), "0.40.2");
    }
  }
}

TEST(UpdateInstall, SecondInstallWhileOneRunsIsRefused) {
  Installed app;
  HttpsFeed feed;
  const std::string pkg = bundle_package("0.41.0");
  feed.serve("/latest.json", manifest("0.41.0", feed.url("/p.tar.gz"), release_key().sign(pkg)));
  // The first promise tells the test that the download has begun, the second lets it go on.
  // Between the two, the first install is held in the middle of its work.
  std::promise<void> download_started, release_download;
  // A shared future can be waited on more than once, which the handler needs because the third
  // install downloads again.
  auto release = release_download.get_future().share();
  std::once_flag started_once;
  feed.on("/p.tar.gz", [&, release](const httplib::Request&, httplib::Response& res) {
    // Setting a promise twice throws, so only the first download reports its start.
    std::call_once(started_once, [&] { download_started.set_value(); });
    // Blocks until the test releases it; for the third install the future is already ready and
    // this returns at once.
    release.wait();
    res.set_content(pkg, "application/octet-stream");
  });
  auto first = std::async(std::launch::async, [&] { return install(feed, app.target(), app.restart()); });
  // Waiting for the download proves that the first install is under way before the second is
  // tried.
  ASSERT_EQ(download_started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Runs on this thread while the first is held, so it has to be refused at once: waiting for its
  // turn would hang, since the release comes only afterwards.
  auto second = install(feed, app.target(), app.restart());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "an update is already being installed");

  release_download.set_value();
  // get() waits for the other thread to finish, so the files and the restart count can be read
  // after it.
  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(app.version(), "0.41.0");
  EXPECT_EQ(app.restarts, 1);
  // Once the first is over, the next install is let through.
  auto third = install(feed, app.target(), app.restart());
  EXPECT_TRUE(third) << third.error();
}

TEST(UpdateInstall, WithoutARestartNothingIsInstalled) {
  Installed app;
  HttpsFeed feed;
  publish(feed, bundle_package("0.41.0"));
  // nullptr becomes an empty std::function, which the updater has to notice before it starts.
  auto r = install(feed, app.target(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("needs the application window"), std::string::npos);
  // A good release is on offer, but not even the manifest was asked for, so the refusal comes
  // before the check.
  EXPECT_TRUE(feed.seen().empty());
  app.expect_unchanged();
}

// A package is a file: it may be larger than a service's answer, up to the
// updater's own limit.
TEST(UpdateInstall, PackageLimitIsTheUpdatersOwn) {
  std::string noise(33u << 20, '\0');
  // A fixed start value gives the same bytes on each run. It must not be zero: shifts and xors of
  // zero stay zero, and the data would compress to almost nothing.
  uint64_t x = 88172645463325252ull;
  for (auto& c : noise) {  // incompressible, so the package stays past 32 MiB
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  const std::string pkg = make_tgz({
      {"VeskOS/", "", Entry::Dir},
      {"VeskOS/bin/", "", Entry::Dir},
      {"VeskOS/bin/veskshots-app", "#!/bin/sh\necho 0.41.0\n", Entry::File, 0755},
      {"VeskOS/Resources/", "", Entry::Dir},
      {"VeskOS/Resources/version.txt", "0.41.0", Entry::File},
      {"VeskOS/Resources/data.bin", noise, Entry::File},
  });
  noise.clear();
  // Checks the premise of the test: if the noise had compressed, the package would no longer be
  // past the size in question.
  ASSERT_GT(pkg.size(), 33u << 20);
  {
    Installed app;
    HttpsFeed feed;
    publish(feed, pkg);
    // config_for leaves `max_package` alone, so this round runs under the updater's default limit.
    auto r = install(feed, app.target(), app.restart());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(app.version(), "0.41.0");
  }
  Installed app;
  HttpsFeed feed;
  publish(feed, pkg);
  UpdaterConfig cfg = config_for(feed);
  // 1 << 20 is 1048576 bytes, the "1 MiB" of the message below, and the package is more than 33
  // times as large.
  cfg.max_package = 1u << 20;
  // Called directly because the install helper builds its own config and would lose the lowered
  // limit.
  auto r = install_update(cfg, [&] { return Result<InstallTarget>(app.target()); }, app.restart());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "download failed: " + feed.url("/p.tar.gz") + ": answer larger than 1 MiB");
  app.expect_unchanged();
}

