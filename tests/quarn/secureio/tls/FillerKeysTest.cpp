// The test peer's filler keys, which make an allowed key set as large as a real ACL: they must be
// exactly as many as asked, pairwise distinct, and each a valid P-256 key, or a measurement
// "with N keys" would measure something else.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FillerKeys.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/secureio/tls/AllowedPublicKeySet.h"

namespace zrb::testpeer {
namespace {

std::string text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(FillerKeysTest, GivesExactlyTheCountOfDistinctValidP256Keys) {
  struct Case {
    std::size_t count;
  };
  // 300 additions from a random start drive the field arithmetic through enough carries and
  // borrows that a slip would put some key off the curve.
  for (const Case& c : {Case{0}, Case{1}, Case{2}, Case{300}}) {
    SCOPED_TRACE(c.count);
    const std::vector<std::vector<unsigned char>> keys = generateFillerKeyEncodings(c.count);
    ASSERT_EQ(keys.size(), c.count);
    std::set<std::string> distinct;
    for (const std::vector<unsigned char>& key : keys) {
      distinct.insert(text(key));
      // The full check: structure, curve and point on the curve.
      const auto parsed = quarn::core::KeyFactory::parseAsymmetricPublicKey(key);
      EXPECT_EQ(parsed->getCurveName(), "prime256v1");
      EXPECT_EQ(parsed->getEncoded(), key);
    }
    EXPECT_EQ(distinct.size(), c.count);
  }
}

TEST(FillerKeysTest, NeverMatchesAnotherKeyOrAnEarlierFiller) {
  const auto client =
      quarn::core::KeyFactory::generateKeyPair(quarn::core::KeyFactory::kECP256)->getPublicKey();
  std::vector<std::vector<unsigned char>> encodings = generateFillerKeyEncodings(2000);
  const std::vector<std::vector<unsigned char>> second = generateFillerKeyEncodings(2000);
  const auto fillerOnly = quarn::secureio::AllowedPublicKeySet::createFromEncodings(encodings);
  EXPECT_FALSE(fillerOnly->contains(text(client->getEncoded())));

  // Each run starts from fresh random points, so two sets of filler never overlap and a peer
  // that adds filler to its listed keys admits exactly those plus nobody else.
  encodings.insert(encodings.end(), second.begin(), second.end());
  encodings.push_back(client->getEncoded());
  const auto allowed = quarn::secureio::AllowedPublicKeySet::createFromEncodings(encodings);
  EXPECT_EQ(allowed->size(), 4001u);
  EXPECT_TRUE(allowed->contains(text(client->getEncoded())));
}

}  // namespace
}  // namespace zrb::testpeer
