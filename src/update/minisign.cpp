/*
 * Checks data against a minisign signature and public key, each handed over as Base64 of a whole
 * text file. Decoding has two layers: from_base64 gives the file's text, lines_of splits it, and
 * the key or signature line is Base64 again, holding two algorithm bytes, the key id and then the
 * key or signature itself. verify_minisign compares the key ids, verifies the data and last the
 * trusted comment. The first step that fails returns its own error, and success needs them all.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <optional>
#include <vector>

namespace update {

namespace {

constexpr size_t kKeyIdBytes = 8;

// The algorithm bytes are not kept, since read_public_key accepts only "Ed".
struct PublicKey {
  unsigned char key_id[kKeyIdBytes];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

// `sig` covers the data or its hash; `global_sig` covers `sig` followed by `trusted_comment`.
struct Signature {
  char algorithm[2];
  unsigned char key_id[kKeyIdBytes];
  unsigned char sig[crypto_sign_BYTES];
  std::string trusted_comment;
  unsigned char global_sig[crypto_sign_BYTES];
};

std::optional<std::string> from_base64(std::string_view text) {
  // Decoded Base64 is never longer than its text, so this buffer is large enough and is cut to the
  // real length afterwards.
  std::string out(text.size(), '\0');
  size_t len = 0;
  // With null for both the ignored characters and the end pointer, decoding is strict: a space, a
  // line break or trailing text makes it fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// Lines of a minisign file; a final line ending is optional, CR LF accepted.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Blank lines count: "a\nb\n" gives two lines but "a\n\nb" gives three, which the exact line
  // counts in the readers below then reject.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string key_id_hex(const unsigned char* id) {
  // minisign shows the id as the little-endian number in upper-case hex.
  std::string s;
  char buf[3];
  // Runs from the last byte to the first, so an id stored as 01 02 03 04 05 06 07 08 prints as
  // 0807060504030201.
  for (size_t i = kKeyIdBytes; i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%02X", id[i]);
    s += buf;
  }
  return s;
}

Result<PublicKey> read_public_key(const std::string& b64) {
  auto text = from_base64(b64);
  if (!text) return Err("the public key is not valid Base64");
  auto lines = lines_of(*text);
  if (lines.size() != 2 || lines[0].rfind("untrusted comment:", 0) != 0)
    return Err("the public key is not a minisign public-key file");
  auto raw = from_base64(lines[1]);
  // The exact size, 2 + 8 + 32 = 42 bytes, is what keeps the copies below within both the text and
  // the arrays.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES)
    return Err("the public key is not a minisign public-key file");
  if (raw->compare(0, 2, "Ed") != 0) return Err("the public key uses an unsupported algorithm");
  PublicKey k;
  std::copy(raw->begin() + 2, raw->begin() + 2 + kKeyIdBytes, k.key_id);
  std::copy(raw->begin() + 2 + kKeyIdBytes, raw->end(), k.key);
  return k;
}

Result<Signature> read_signature(const std::string& b64) {
  auto text = from_base64(b64);
  if (!text) return Err("the signature is not valid Base64");
  auto lines = lines_of(*text);
  static const std::string kTrusted = "trusted comment: ";
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
    return Err("the signature is not a minisign signature file");
  auto raw = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return Err("the signature is not a minisign signature file");
  Signature s;
  std::copy(raw->begin(), raw->begin() + 2, s.algorithm);
  std::copy(raw->begin() + 2, raw->begin() + 2 + kKeyIdBytes, s.key_id);
  std::copy(raw->begin() + 2 + kKeyIdBytes, raw->end(), s.sig);
  // The prefix is dropped because the global signature covers only the text after it.
  s.trusted_comment = lines[2].substr(kTrusted.size());
  std::copy(global->begin(), global->end(), s.global_sig);
  return s;
}

}  // namespace

Status verify_minisign(std::string_view data, const std::string& signature_b64, const std::string& public_key_b64) {
  // A repeated call returns 1, which is no failure; only a negative result is.
  if (sodium_init() < 0) return Err("the signature library could not be initialised");
  auto key = read_public_key(public_key_b64);
  if (!key) return Err(key.error());
  auto sig = read_signature(signature_b64);
  if (!sig) return Err(sig.error());

  bool prehashed;
  if (sig->algorithm[0] == 'E' && sig->algorithm[1] == 'D') prehashed = true;
  else if (sig->algorithm[0] == 'E' && sig->algorithm[1] == 'd') prehashed = false;
  else return Err("the signature uses an unsupported algorithm");

  // The id only says which key was meant, so a match proves nothing yet. Testing it first gives a
  // clearer error than a failed verification would.
  if (sodium_memcmp(sig->key_id, key->key_id, kKeyIdBytes) != 0)
    return Err("the signature was made with key " + key_id_hex(sig->key_id) + ", not with the trusted key " +
               key_id_hex(key->key_id));

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int rc;
  if (prehashed) {
    // The maximum is 64 bytes, the full BLAKE2b-512 length. The length and the absence of a hash
    // key must match what the signer used, or no signature would verify.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig->sig, digest, sizeof digest, key->key);
  } else {
    rc = crypto_sign_verify_detached(sig->sig, bytes, data.size(), key->key);
  }
  if (rc != 0) return Err("the package's signature does not verify with the trusted key");

  // The signed message is the 64 raw signature bytes and then the comment, without the algorithm
  // bytes, key id or line ending. This ties the comment to this one signature.
  std::string global_msg(reinterpret_cast<const char*>(sig->sig), crypto_sign_BYTES);
  global_msg += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_sig, reinterpret_cast<const unsigned char*>(global_msg.data()),
                                  global_msg.size(), key->key) != 0)
    return Err("the signature's trusted comment does not verify with the trusted key");
  return {};
}

}  // namespace update
