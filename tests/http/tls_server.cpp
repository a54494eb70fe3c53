#include "tls_server.hpp"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "support/temp_home.hpp"

namespace tls_test {

namespace {

constexpr long kDay = 24 * 60 * 60;

struct Issued {
  X509* cert;
  EVP_PKEY* key;
};

void need(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  need(ext && X509_add_ext(cert, ext, -1), "extension");
  X509_EXTENSION_free(ext);
}

// A certificate valid from `from` to `until` seconds from now, for the names
// in `alt_names` ("IP:..." / "DNS:..."), signed by `issuer` (itself when null).
Issued issue(const char* common_name, const char* alt_names, const Issued* issuer, long from, long until, bool ca) {
  Issued out{X509_new(), EVP_EC_gen("P-256")};
  need(out.cert && out.key, "key");
  static long serial = 1;
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(out.cert), from);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), until);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer->cert : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(signer));
  if (ca) {
    add_ext(out.cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(out.cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(out.cert, signer, NID_basic_constraints, "CA:FALSE");
    add_ext(out.cert, signer, NID_ext_key_usage, "serverAuth");
    add_ext(out.cert, signer, NID_subject_alt_name, alt_names);
  }
  need(X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256()) > 0, "signature");
  return out;
}

// The authority, made once; never freed (servers of later tests use it).
const Issued& authority() {
  static const Issued ca = issue("VeskOS test CA", nullptr, nullptr, -kDay, 2 * kDay, true);
  return ca;
}

// GIO loads its TLS module, unloads it and loads it again when first used;
// the thread sanitizer, which was told to ignore that library, cannot bear
// it going. Kept loaded from the start instead.
[[maybe_unused]] const bool kTlsModuleKept =
    ::dlopen(VESK_GIO_MODULE_DIR "/libgiognutls.so", RTLD_NOW | RTLD_NODELETE) != nullptr;

}  // namespace

const std::string& ca_file() {
  static testing_support::TempDir dir;
  static const std::string path = [] {
    const std::string p = dir.file("ca.pem");
    FILE* f = std::fopen(p.c_str(), "w");
    need(f && PEM_write_X509(f, authority().cert), "CA file");
    std::fclose(f);
    return p;
  }();
  return path;
}

std::string TlsServer::expired_on() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - kDay;
  char day[16];
  std::strftime(day, sizeof day, "%F", std::gmtime(&t));
  return day;
}

TlsServer::TlsServer(Cert kind) {
  Issued leaf{};
  switch (kind) {
    case Cert::Good: leaf = issue("127.0.0.1", "IP:127.0.0.1", &authority(), -kDay, kDay, false); break;
    case Cert::SelfSigned: leaf = issue("127.0.0.1", "IP:127.0.0.1", nullptr, -kDay, kDay, false); break;
    case Cert::OtherHost: leaf = issue("other.example", "DNS:other.example", &authority(), -kDay, kDay, false); break;
    case Cert::Expired: leaf = issue("127.0.0.1", "IP:127.0.0.1", &authority(), -2 * kDay, -kDay, false); break;
  }
  server_ = new httplib::SSLServer(leaf.cert, leaf.key);
  X509_free(leaf.cert);
  EVP_PKEY_free(leaf.key);
  // One request per connection: a connection the client keeps would hold the server's stop.
  server_->set_keep_alive_max_count(1);
  server_->Get("/.*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TlsServer::~TlsServer() {
  server_->stop();
  thread_.join();
  delete server_;
}

std::string TlsServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace tls_test
