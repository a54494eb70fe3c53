#pragma once
// Verification of minisign signatures: Ed25519 over the BLAKE2b-512 hash of
// the data ("ED", the default) or over the data itself ("Ed", legacy), plus
// the global signature that covers the trusted comment.
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace update {

// `signature_b64`: Base64 of the signature file's text (four lines).
// `public_key_b64`: Base64 of the public-key file's text (comment line, key line).
// Fails on malformed Base64 or file form, a key id that differs from the
// signature's, a signature that does not verify, or a trusted comment that
// the global signature does not cover.
Status verify_minisign(std::string_view data, const std::string& signature_b64, const std::string& public_key_b64);

}  // namespace update
