#pragma once
// An HTTPS server on 127.0.0.1 for client tests, whose certificate is made
// at test time with a chosen fault: issued by the test authority (trusted
// through its CA file), self-signed, for another host name, or expired.
#include <httplib.h>

#include <ctime>
#include <string>
#include <thread>

namespace tls_test {

enum class Cert { Good, SelfSigned, OtherHost, Expired };

// The test authority's certificate as a PEM file, made once per program.
const std::string& ca_file();

class TlsServer {
 public:
  explicit TlsServer(Cert cert);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;
  std::string url() const;  // https://127.0.0.1:PORT
  // The expired certificate's last valid day, "YYYY-MM-DD" (UTC).
  static std::string expired_on();

 private:
  httplib::SSLServer* server_ = nullptr;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tls_test
