/*
 * Hashes the bytes in one pass with Nettle, then spells each digest byte as two digits, high half
 * first: 0xa7 becomes "a7".
 */
#include "lib/digest.hpp"

#include <nettle/sha2.h>

namespace digest {

std::string sha256_hex(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  uint8_t md[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof md, md);
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof md);
  for (uint8_t b : md) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

}  // namespace digest
