// Our verifier against signatures made by the real minisign tool.
#include <gtest/gtest.h>

#include "update/fixtures.hpp"
#include "update/minisign.hpp"

using namespace update_test;
using update::verify_minisign;

// Minisign signs either a hash of the data or, with -l, the data itself; the verifier has to tell
// the two apart from the signature, as it is given no flag.
TEST(UpdateMinisign, AcceptsPrehashedAndLegacySignatures) {
  const std::string data = "package bytes \x01\x02\x03";
  for (bool legacy : {false, true}) {
    auto st = verify_minisign(data, release_key().sign(data, legacy), release_key().public_b64());
    EXPECT_TRUE(st) << (legacy ? "legacy: " : "prehashed: ") << st.error();
  }
}

TEST(UpdateMinisign, RefusesWhatDoesNotVerify) {
  const std::string data = "the real package";
  const std::string good = release_key().sign(data);
  const std::string legacy = release_key().sign(data, true);
  struct Case {
    const char* name;
    std::string data, signature, key, error_part;
  };
  const Case cases[] = {
      {"changed data", "the real packagE", good, release_key().public_b64(), "does not verify"},
      {"changed data, legacy", "the real packagE", legacy, release_key().public_b64(), "does not verify"},
      {"other key", data, stranger_key().sign(data), release_key().public_b64(), "not with the trusted key"},
      {"tampered trusted comment", data, with_line(good, 2, "trusted comment: version 9.9.9"), release_key().public_b64(),
       "trusted comment"},
      {"signature not Base64", data, "%%%", release_key().public_b64(), "not valid Base64"},
      {"signature not a minisign file", data, "aGVsbG8K", release_key().public_b64(), "not a minisign signature"},
      {"key not Base64", data, good, "***", "not valid Base64"},
      {"key not a minisign file", data, good, "aGVsbG8K", "not a minisign public-key"},
  };
  for (const auto& c : cases) {
    auto st = verify_minisign(c.data, c.signature, c.key);
    ASSERT_FALSE(st) << c.name;
    // The text is compared too, so a case cannot pass by failing for another reason.
    EXPECT_NE(st.error().find(c.error_part), std::string::npos) << c.name << " -> " << st.error();
  }
}
