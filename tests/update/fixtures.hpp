#pragma once
// Fixtures of the update tests: a loopback HTTPS feed trusted through a test
// CA made at test time, minisign key pairs and signatures made by the real
// minisign tool, and gzip tar packages built in memory.
#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"

namespace update_test {

// CA and server certificate for 127.0.0.1, made once per test program.
struct TestPki {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
  static const TestPki& get();
};

struct SeenRequest {
  std::string path;
  std::string accept;
  std::string user_agent;
};

// HTTPS server on 127.0.0.1 with per-path handlers; records what it was asked.
class HttpsFeed {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  HttpsFeed();
  ~HttpsFeed();
  void on(const std::string& path, Handler h);
  void serve(const std::string& path, const std::string& body, const std::string& type = "application/json",
             int status = 200);
  std::string url(const std::string& path) const;  // https://127.0.0.1:PORT/path
  std::vector<SeenRequest> seen() const;

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// A minisign key pair made with `minisign -G`.
class MinisignKey {
 public:
  MinisignKey();
  std::string public_b64() const;  // Base64 of the public-key file
  // Base64 of the signature file for `data`, prehashed or legacy (-l).
  std::string sign(const std::string& data, bool legacy = false, const std::string& comment = "test release") const;

 private:
  testing_support::TempDir dir_;
};

// Key pairs made once per test program: the one releases are signed with, and another.
const MinisignKey& release_key();
const MinisignKey& stranger_key();

struct Entry {
  std::string path;
  std::string content;  // file content, or the link target
  enum Kind { File, Dir, Symlink, Hardlink } kind = File;
  unsigned mode = 0644;
};
std::string make_tgz(const std::vector<Entry>& entries);

// A package holding the bundle "VeskOS" with the program and a version file.
std::string bundle_package(const std::string& version);

// Base64 of a signature file with one line changed (0-based).
std::string with_line(const std::string& signature_b64, size_t line, const std::string& text);

std::string read_text(const std::string& path);

}  // namespace update_test
