/*
 * Builds what the update tests give the updater: a TLS server on loopback, signed data and gzip
 * tar packages. Keys, certificates and signatures come from the openssl and minisign programs,
 * started through run_tool, which throws when one fails. Package bytes come from make_tgz or
 * bundle_package, MinisignKey::sign turns them into a Base64 signature, and HttpsFeed hands both
 * out. The HttpsFeed constructor calls TestPki::get, so the certificate files exist before the
 * server loads them. The request log is shared by the server's threads and the test, so a mutex
 * guards it.
 */
#include "update/fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/proc.hpp"

namespace update_test {

namespace {

void run_tool(const std::vector<std::string>& argv) {
  proc::Options o;
  o.input = "";
  auto out = proc::run(argv, o);
  if (!out.ok()) throw std::runtime_error(argv[0] + " failed: " + out.start_error + out.err + out.out);
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// tool run next opens it.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string b64(const std::string& bytes) {
  // The macro counts the terminating NUL: 3 bytes give 4 characters plus 1, so 5, and the last is
  // cut off below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string unb64(const std::string& text) {
  // Decoded bytes never outnumber the characters, so the text's length is room enough; `len` then
  // trims the string to what was written.
  std::string out(text.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

}  // namespace

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

const TestPki& TestPki::get() {
  // Constructed before `pki` and so destroyed after it: the files stay on disk as long as the
  // paths to them are handed out.
  static testing_support::TempDir dir;
  static TestPki pki = [] {
    TestPki p;
    const std::string d = dir.path();
    p.ca_file = d + "/ca.pem";
    p.cert_file = d + "/server.pem";
    p.key_file = d + "/server.key";
    // The address has to stand as an IP entry in subjectAltName, because clients match an IP host
    // against that and not against a DNS name.
    write_file(d + "/server.ext",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", d + "/ca.key", "-out", p.ca_file, "-days", "2", "-subj", "/CN=VeskOS test CA", "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run_tool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              p.key_file, "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"});
    // Needs the CA certificate and key of the first run and the request of the second, so the
    // three runs keep this order.
    run_tool({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", p.ca_file, "-CAkey", d + "/ca.key",
              "-CAcreateserial", "-out", p.cert_file, "-days", "2", "-extfile", d + "/server.ext"});
    return p;
  }();
  return pki;
}

HttpsFeed::HttpsFeed() : server_(TestPki::get().cert_file.c_str(), TestPki::get().key_file.c_str()) {
  // One request per connection: a connection the client keeps would hold the server's stop.
  server_.set_keep_alive_max_count(1);
  // Recorded before the answer goes out: a client that has its answer finds its request seen.
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard<std::mutex> g(mu_);
    seen_.push_back({req.path, req.get_header_value("Accept"), req.get_header_value("User-Agent")});
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Bound before the thread starts, so url() has the real port as soon as the constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsFeed::~HttpsFeed() {
  // stop() makes listen_after_bind return and the thread end; destroying a std::thread that was
  // not joined would terminate the program.
  server_.stop();
  thread_.join();
}

void HttpsFeed::on(const std::string& path, Handler h) { server_.Get(path, std::move(h)); }

void HttpsFeed::serve(const std::string& path, const std::string& body, const std::string& type, int status) {
  // Captured by value: the handler runs later on a server thread, when the caller's strings may be
  // gone.
  on(path, [body, type, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (status != 204) res.set_content(body, type);
  });
}

std::string HttpsFeed::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> HttpsFeed::seen() const {
  // The copy is made under the lock, so a test can walk it while the server records more.
  std::lock_guard<std::mutex> g(mu_);
  return seen_;
}

MinisignKey::MinisignKey() {
  // -W makes a key without a password, so signing does not stop to ask for one.
  run_tool({"minisign", "-G", "-W", "-p", dir_.file("key.pub"), "-s", dir_.file("key.sec")});
}

std::string MinisignKey::public_b64() const { return b64(read_text(dir_.file("key.pub"))); }

std::string MinisignKey::sign(const std::string& data, bool legacy, const std::string& comment) const {
  // Calls on one key share these file names, so they must not overlap even though the method is
  // const.
  write_file(dir_.file("data"), data);
  std::vector<std::string> argv = {"minisign", "-S", "-s", dir_.file("key.sec"), "-m", dir_.file("data"),
                                   "-x", dir_.file("data.minisig"), "-t", comment};
  if (legacy) argv.push_back("-l");
  run_tool(argv);
  return b64(read_text(dir_.file("data.minisig")));
}

const MinisignKey& release_key() {
  static MinisignKey k;
  return k;
}

const MinisignKey& stranger_key() {
  static MinisignKey k;
  return k;
}

// A minisign signature file has four lines: 0 the untrusted comment, 1 the signature, 2 the
// trusted comment, 3 the signature that also covers that comment. A line past the end makes at()
// throw.
std::string with_line(const std::string& signature_b64, size_t line, const std::string& text) {
  std::string file = unb64(signature_b64);
  std::vector<std::string> lines;
  std::stringstream ss(file);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  lines.at(line) = text;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return b64(out);
}

std::string make_tgz(const std::vector<Entry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_set_bytes_in_last_block(a, 1);  // no zero padding, so a cut really removes data
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    struct archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.path.c_str());
    archive_entry_set_perm(ae, e.mode);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(ae, AE_IFREG);
        // The tar header holds the size, so it must be known before the header is written.
        archive_entry_set_size(ae, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(ae, AE_IFDIR);
        // Replaces the entry's own mode: the default 0644 would give a folder that cannot be
        // entered.
        archive_entry_set_perm(ae, 0755);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(ae, AE_IFLNK);
        archive_entry_set_symlink(ae, e.content.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_hardlink(ae, e.content.c_str());
        break;
    }
    archive_write_header(a, ae);
    if (e.kind == Entry::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(ae);
  }
  // Closing pushes the last buffered bytes through the callback, so `out` is complete only after
  // it.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The version goes into both the program and version.txt, so a test can tell from either file
// which release is installed.
std::string bundle_package(const std::string& version) {
  return make_tgz({
      {"VeskOS/", "", Entry::Dir},
      {"VeskOS/bin/", "", Entry::Dir},
      {"VeskOS/bin/veskshots-app", "#!/bin/sh\necho " + version + "\n", Entry::File, 0755},
      {"VeskOS/Resources/", "", Entry::Dir},
      {"VeskOS/Resources/version.txt", version, Entry::File},
  });
}

}  // namespace update_test
