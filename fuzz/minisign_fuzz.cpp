// The minisign signature and key readers on arbitrary files: the first byte
// picks what the rest is (a signature file, a key file, or the Base64 text of
// either as the feed sends it); the answer is a verdict, never a crash, and
// a refusal always says why.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common.hpp"
#include "update/minisign.hpp"

namespace {

std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The key of the seed signatures (fuzz/corpus/minisign), so that a
// signature file reaches the signature check itself.
const char* const kKeyFile =
    "untrusted comment: minisign public key F1875027EE3C1FE1\n"
    "RWThHzzuJ1CH8UczcBLYXRwrc3GUn3ePN6tKm13brBCkZah2QWE5F3sn\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::private_home();
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string payload = "package bytes";
  Status st;
  switch (data[0] % 4) {
    case 0: st = update::verify_minisign(payload, b64(rest), b64(kKeyFile)); break;
    case 1: st = update::verify_minisign(payload, b64("untrusted comment: x\nRUQ=\ntrusted comment: y\nAA==\n"), b64(rest)); break;
    case 2: st = update::verify_minisign(payload, std::string(rest), b64(kKeyFile)); break;
    default: st = update::verify_minisign(payload, b64(rest), std::string(rest)); break;
  }
  if (!st && st.error().empty()) fuzz::broken("a refusal without a reason");
  return 0;
}
