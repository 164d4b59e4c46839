// Every single-byte change to a real envelope must be caught: substitutions at every position,
// every bit flipped, every byte deleted, and bytes inserted everywhere. A change may only pass
// when it leaves the same JSON value (white space between tokens, say) — then the body must come
// back unchanged. Nothing may crash.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <string>

#include "SignedJSONTestSupport.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/service/SignedJSONService.h"

namespace quarn::service {
namespace {

// Characters that make a change either stay inside the base64url alphabet or break the JSON
// structure in every way a byte can: quotes, brackets, separators, escapes, padding, the
// standard alphabet's extra characters, white space, a control byte, non-ASCII bytes.
constexpr std::string_view kReplacements = "Aa0_-\"{}[]:,\\=+/ \t\n.\x01\x7f\x80\xc3\xff";
// Inserted between every two bytes. White space is the one that can leave the same JSON value.
constexpr std::string_view kInsertions = " A\"\\=";

class SignedJSONEnvelopeMutationTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    keyPair_ = core::KeyFactory::generateKeyPair(GetParam());
    key_ = keyPair_->getPublicKey();
    original_ = SignedJSONService::signJSON(keyPair_, kBody);
    originalValue_ = boost::json::parse(original_);
  }

  // Verifies one changed envelope; counts how it went.
  void check(const std::string& mutated, const std::string& what) {
    try {
      const SignedJSONVerificationResult result =
          SignedJSONService::verifySignedJSON(key_, mutated);
      ++accepted_;
      // Acceptable only as the very same JSON value, with the very same body.
      boost::system::error_code error;
      const boost::json::value value = boost::json::parse(mutated, error);
      EXPECT_TRUE(!error && value == originalValue_) << what << " accepted: " << mutated;
      EXPECT_EQ(result.getBodyAsString(), kBody) << what;
    } catch (const exception::CryptoException&) {
      ++rejected_;
    } catch (const std::exception& error) {
      ADD_FAILURE() << what << " raised something else: " << error.what();
    }
  }

  static constexpr std::string_view kBody = R"({"grant":"read","path":"/a/b"})";
  std::shared_ptr<core::IKeyPair> keyPair_;
  std::shared_ptr<core::IAsymmetricPublicKey> key_;
  std::string original_;
  boost::json::value originalValue_;
  int accepted_ = 0;
  int rejected_ = 0;
};

TEST_P(SignedJSONEnvelopeMutationTest, EverySubstitutedByteIsRejected) {
  for (std::size_t i = 0; i < original_.size(); ++i) {
    for (const char replacement : kReplacements) {
      if (replacement == original_[i]) {
        continue;
      }
      std::string mutated = original_;
      mutated[i] = replacement;
      check(mutated, "byte " + std::to_string(i) + " := " + std::to_string(replacement & 0xff));
    }
  }
  // Our envelopes carry no white space, so no one-byte substitution can keep the JSON value.
  EXPECT_EQ(accepted_, 0);
  EXPECT_GT(rejected_, 0);
}

TEST_P(SignedJSONEnvelopeMutationTest, EveryFlippedBitIsRejected) {
  for (std::size_t i = 0; i < original_.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string mutated = original_;
      mutated[i] = static_cast<char>(mutated[i] ^ (1 << bit));
      check(mutated, "byte " + std::to_string(i) + " bit " + std::to_string(bit));
    }
  }
  EXPECT_EQ(accepted_, 0);
}

TEST_P(SignedJSONEnvelopeMutationTest, EveryDeletedByteIsRejected) {
  for (std::size_t i = 0; i < original_.size(); ++i) {
    std::string mutated = original_;
    mutated.erase(i, 1);
    check(mutated, "byte " + std::to_string(i) + " deleted");
  }
  EXPECT_EQ(accepted_, 0);
}

TEST_P(SignedJSONEnvelopeMutationTest, InsertedBytesAreRejectedUnlessOnlyWhiteSpaceMoved) {
  for (std::size_t i = 0; i <= original_.size(); ++i) {
    for (const char insertion : kInsertions) {
      std::string mutated = original_;
      mutated.insert(i, 1, insertion);
      check(mutated,
            "byte " + std::to_string(insertion & 0xff) + " inserted at " + std::to_string(i));
    }
  }
  // A space in any of the 14 gaps around the envelope's 13 tokens ({ "protected" : "…" , … })
  // is the same JSON value, which check() has proved for each; everything else was rejected.
  EXPECT_EQ(accepted_, 14);
}

INSTANTIATE_TEST_SUITE_P(Curves, SignedJSONEnvelopeMutationTest,
                         ::testing::Values(core::KeyFactory::kECP256, core::KeyFactory::kECP521,
                                           core::KeyFactory::kECBrainpoolP384),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "KeyType" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace quarn::service
