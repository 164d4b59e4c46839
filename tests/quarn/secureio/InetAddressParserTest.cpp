/*
 * Checks that InetAddressParser gives the same validity and the same bytes as the C library:
 * parseIPv4 and parseIPv6 against inet_pton, parseIPv4Loose against inet_aton. Each pair is
 * compared on a fixed list of edge forms and on 200000 random valid addresses changed by Mutator's
 * small edits. Mutator is built from a fixed seed, so every run produces the same inputs. The
 * first fatal mismatch ends a random loop, and SCOPED_TRACE prints the text that caused it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quarn/secureio/InetAddressParser.h"

namespace quarn::secureio {
namespace {

// Random choices, and texts changed by a few random edits so that they sit close to a
// grammar's edges.
class Mutator {
 public:
  // A seeded mt19937 yields the same sequence on every run, so a failing input can be reproduced.
  explicit Mutator(unsigned seed) : random_(seed) {}
  // n must be at least 1, or n - 1 wraps around; each caller here passes a positive count.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  std::string edited(std::string text, const std::string& alphabet) {
    // From 0 to 3 edits, so some inputs remain valid addresses.
    const std::size_t edits = pick(4);
    // Stops once the text is empty, since pick(text.size()) would be given 0.
    for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = pick(text.size());
      // Deletes a character, inserts an alphabet character, or overwrites one, with equal odds.
      switch (pick(3)) {
        case 0:
          text.erase(at, 1);
          break;
        case 1:
          text.insert(at, 1, alphabet[pick(alphabet.size())]);
          break;
        default:
          text[at] = alphabet[pick(alphabet.size())];
      }
    }
    return text;
  }

 private:
  std::mt19937 random_;
};

// The parser promises inet_pton's answer; compare both, bytes included.
void expectSameAsInetPton(const std::string& text) {
  SCOPED_TRACE("text '" + text + "'");
  unsigned char expected4[4] = {};
  unsigned char actual4[4] = {};
  const bool valid4 = ::inet_pton(AF_INET, text.c_str(), expected4) == 1;
  // ASSERT stops the case on a disagreement about validity, before any bytes are compared.
  ASSERT_EQ(InetAddressParser::parseIPv4(text, actual4), valid4);
  // Bytes are compared only when inet_pton accepted the text.
  if (valid4) {
    EXPECT_EQ(std::memcmp(expected4, actual4, 4), 0);
  }

  unsigned char expected6[16] = {};
  unsigned char actual6[16] = {};
  const bool valid6 = ::inet_pton(AF_INET6, text.c_str(), expected6) == 1;
  ASSERT_EQ(InetAddressParser::parseIPv6(text, actual6), valid6);
  if (valid6) {
    EXPECT_EQ(std::memcmp(expected6, actual6, 16), 0);
  }
}

TEST(InetAddressParserTest, AgreesWithInetPtonOnKnownForms) {
  // Covers leading zeros, trailing and doubled separators, "::" placement, eight groups with and
  // without "::", embedded IPv4 tails, zones and brackets.
  for (const std::string text : {"",
                                 "0.0.0.0",
                                 "255.255.255.255",
                                 "256.0.0.1",
                                 "1.2.3",
                                 "1.2.3.4.",
                                 ".1.2.3.4",
                                 "1..2.3",
                                 "01.2.3.4",
                                 "1.2.3.04",
                                 "0.0.0.00",
                                 "1.2.3.4 ",
                                 "0x1.2.3.4",
                                 "127.1",
                                 "::",
                                 ":::",
                                 "::1",
                                 "1::",
                                 "1:::2",
                                 ":1::2",
                                 "1::2:",
                                 "1:2:3:4:5:6:7:8",
                                 "1:2:3:4:5:6:7:8:9",
                                 "1:2:3:4:5:6:7::",
                                 "::2:3:4:5:6:7:8",
                                 "1:2:3:4:5:6:7:8::",
                                 "::1:2:3:4:5:6:7:8",
                                 "1::2::3",
                                 "12345::1",
                                 "ffff::FFFF",
                                 "0000:0000::00001",
                                 "::ffff:1.2.3.4",
                                 "::1.2.3.4",
                                 "1:2:3:4:5:6:1.2.3.4",
                                 "1:2:3:4:5:6:7:1.2.3.4",
                                 "::ffff:1.2.3.4:5",
                                 "::ffff:01.2.3.4",
                                 "::ffff:1.2.3",
                                 "::1234.1.1.1",
                                 "1.2.3.4::",
                                 "fe80::1%eth0",
                                 "[::1]",
                                 "::g",
                                 "1:2:3:4:5:6::1.2.3.4",
                                 "1:2:3:4:5::1.2.3.4",
                                 "::1a.2.3.4"}) {
    expectSameAsInetPton(text);
  }
}

// Valid addresses of both families, then mutated by a few edits each, so that most inputs sit
// close to the grammar's edges.
TEST(InetAddressParserTest, AgreesWithInetPtonOnMutatedAddresses) {
  // The fixed seed makes all 200000 rounds identical from run to run.
  Mutator mutator(20240611);
  // ':' and '.' appear twice, so edits use them more often; 'x' and space test characters that
  // neither grammar accepts.
  const std::string alphabet = "0123456789abcdefABCDEF:.:.x ";
  auto pick = [&](std::size_t n) { return mutator.pick(n); };
  auto makeValid = [&]() {
    char text[INET6_ADDRSTRLEN];
    unsigned char bytes[16];
    // A quarter of the bytes are forced to zero, and pick(256) adds more zeros, so inet_ntop often
    // prints "::" runs.
    for (auto& byte : bytes) byte = static_cast<unsigned char>(pick(4) == 0 ? 0 : pick(256));
    // One in three addresses is printed as IPv4 from the first four bytes.
    if (pick(3) == 0) {
      ::inet_ntop(AF_INET, bytes, text, sizeof text);
    } else {
      // One in four of the IPv6 addresses gets a fixed 12-byte prefix, giving a steady share of
      // inputs in that shape.
      if (pick(4) == 0) std::memcpy(bytes, "\0\0\0\0\0\0\0\0\0\0\xff\xff", 12);
      ::inet_ntop(AF_INET6, bytes, text, sizeof text);
    }
    return std::string(text);
  };
  for (int round = 0; round < 200000; ++round) {
    std::string text = makeValid();
    text = mutator.edited(std::move(text), alphabet);
    expectSameAsInetPton(text);
    // Ends the loop at the first fatal failure instead of repeating it for every later round.
    if (HasFatalFailure()) return;
  }
}

// The loose form promises inet_aton's answer, bytes included.
void expectSameAsInetAton(const std::string& text) {
  SCOPED_TRACE("text '" + text + "'");
  in_addr expected{};
  unsigned char actual[4] = {};
  const bool valid = ::inet_aton(text.c_str(), &expected) == 1;
  ASSERT_EQ(InetAddressParser::parseIPv4Loose(text, actual), valid);
  if (valid) {
    // s_addr holds the address in network byte order, so its bytes can be compared directly with
    // the parser's output.
    EXPECT_EQ(std::memcmp(&expected.s_addr, actual, 4), 0);
  }
}

TEST(InetAddressParserTest, LooseFormAgreesWithInetAtonOnKnownForms) {
  // Numbers sit on each part-count limit: one part takes 32 bits (4294967295 is accepted), three
  // parts leave 16 bits for the last (65535), and two parts leave 24 bits (16777215). Each is
  // paired with its value plus one.
  for (const std::string text :
       {"127.0.0.1", "127.1", "127.0.1", "1", "0", "4294967295", "4294967296", "0xffffffff",
        "0x100000000", "0177.0.0.1", "0x7f.0.0.1", "0X7F.1", "00000000000000000000000127.1",
        "255.255.255.255", "256.1.1.1", "1.256.1.1", "1.1.65535", "1.1.65536", "1.16777215",
        "1.16777216", "08", "09.1", "0x", "0x.1", "0xg", "1..1", ".1", "1.", "1.2.3.4.",
        "1.2.3.4.5", "1 junk", "1\tjunk", "1.2 ", "1.2x", "-1", "+1", " 1", "", "a.1",
        "0x7f.0x0.0x0.0x1", "99999999999999999999", "0x0000000000000000001",
        "18446744073709551616.1"}) {
    expectSameAsInetAton(text);
  }
}

// Addresses in mixed bases and part counts, then mutated by a few edits each.
TEST(InetAddressParserTest, LooseFormAgreesWithInetAtonOnMutatedAddresses) {
  Mutator mutator(20261214);
  const std::string alphabet = "0123456789abcdefxX.. ";
  auto pick = [&](std::size_t n) { return mutator.pick(n); };
  // Prints a part in decimal, octal with a leading 0, or hex with a lowercase or uppercase prefix,
  // picked at random.
  auto part = [&](unsigned long value) {
    char text[32];
    const char* formats[] = {"%lu", "0%lo", "0x%lx", "0X%lX"};
    std::snprintf(text, sizeof text, formats[pick(4)], value);
    return std::string(text);
  };
  for (int round = 0; round < 200000; ++round) {
    // One to four parts.
    const std::size_t parts = 1 + pick(4);
    std::string text;
    // Leading parts run from 0 to 256, so 256 tests a value just over a byte.
    for (std::size_t i = 0; i + 1 < parts; ++i) text += part(pick(257)) + ".";
    // The bound for the last part is 1 << (8 * (5 - parts)), less 1 in the exponent for one part:
    // 4 parts gives 256, 3 gives 65536, 2 gives 16777216 and 1 gives 2147483648. The value always
    // stays below the bound.
    text += part(pick(std::size_t{1} << (8 * (5 - parts) - (parts == 1 ? 1 : 0))));
    text = mutator.edited(std::move(text), alphabet);
    expectSameAsInetAton(text);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quarn::secureio
