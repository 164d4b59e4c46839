/*
 * Checks HashUtil's digests against known answers for each supported algorithm, the empty-input
 * digest, rejection of algorithm values that name no algorithm, and the hex format of toHex.
 */
#include <gtest/gtest.h>

#include <string>

#include "quarn/core/HashUtil.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::core {
namespace {

TEST(HashUtilTest, KnownAnswersForEveryAlgorithm) {
  struct Case {
    HashUtil::HashAlgorithm algorithm;
    const char* digestOfAbc;  // `printf abc | openssl dgst -<name>`
  };
  const Case cases[] = {
      {HashUtil::kSHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashUtil::kSHA224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {HashUtil::kSHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashUtil::kSHA384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134"
       "c825a7"},
      {HashUtil::kSHA512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3"
       "feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  const std::string abc = "abc";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algorithm);
    const auto* data = reinterpret_cast<const unsigned char*>(abc.data());
    // hexHash and toHex of the raw hash must both give the expected text, so the two paths cannot
    // drift apart.
    EXPECT_EQ(HashUtil::hexHash(c.algorithm, data, abc.size()), c.digestOfAbc);
    const std::vector<unsigned char> raw = HashUtil::hash(c.algorithm, data, abc.size());
    EXPECT_EQ(HashUtil::toHex(raw.data(), raw.size()), c.digestOfAbc);
  }
}

TEST(HashUtilTest, EmptyInputHasTheEmptyDigest) {
  // A null pointer with length zero is accepted and yields the well-known SHA-256 digest of empty
  // input.
  EXPECT_EQ(HashUtil::hexHash(HashUtil::kSHA256, nullptr, 0),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashUtilTest, UnknownAlgorithmIsRejected) {
  const unsigned char byte = 0;
  // Integers cast into the enum that name no algorithm must throw rather than fall back to some
  // default.
  for (const int algorithm : {-1, 5, 99}) {
    SCOPED_TRACE(algorithm);
    EXPECT_THROW(HashUtil::hash(static_cast<HashUtil::HashAlgorithm>(algorithm), &byte, 1),
                 exception::IllegalArgumentException);
  }
}

TEST(HashUtilTest, HexIsLowerCaseWithLeadingZeros) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // Each byte becomes two lowercase digits, keeping the leading zero of 0x00 and 0x0f; a length of
  // zero gives an empty string.
  EXPECT_EQ(HashUtil::toHex(bytes, sizeof bytes), "000fa0ff");
  EXPECT_EQ(HashUtil::toHex(bytes, 0), "");
}

}  // namespace
}  // namespace quarn::core
