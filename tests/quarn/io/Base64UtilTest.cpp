/*
 * Tests Base64Util's encode and decode for the standard alphabet with padding and the URL-safe
 * alphabet without padding. The cases cover known answers, whitespace skipping in the standard
 * decoder, rejection of malformed text and unknown types, the content of error messages, and round
 * trips. asText and asBytes convert between std::string and SecureBytes, so decoded results can be
 * compared with plain strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/Base64Util.h"

namespace quarn::io {
namespace {

using exception::IllegalArgumentException;

std::string asText(const base::SecureBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

base::SecureBytes asBytes(std::string_view text) {
  return base::SecureBytes(text.begin(), text.end());
}

// One plaintext together with its standard and its URL-safe encoding.
struct KnownAnswer {
  std::string plain;
  std::string standard;
  std::string url;
};

// RFC 4648 section 10, plus bytes whose encodings differ between the two alphabets.
const KnownAnswer kKnownAnswers[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "-_8"},
    {"\xfb\xef\xff", "++//", "--__"},
    {std::string("\0\0\0\0", 4), "AAAAAA==", "AAAAAA"},
};

TEST(Base64UtilTest, EncodesKnownAnswers) {
  for (const auto& c : kKnownAnswers) {
    SCOPED_TRACE(c.standard);
    // encode without a type must give the standard form.
    EXPECT_EQ(Base64Util::encode(c.plain), c.standard);
    EXPECT_EQ(Base64Util::encode(c.plain, Base64Util::kStandard), c.standard);
    EXPECT_EQ(Base64Util::encode(c.plain, Base64Util::kUrlNoPadding), c.url);
  }
}

TEST(Base64UtilTest, DecodesKnownAnswers) {
  for (const auto& c : kKnownAnswers) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(asText(Base64Util::decode(c.standard)), c.plain);
    EXPECT_EQ(asText(Base64Util::decode(c.url, Base64Util::kUrlNoPadding)), c.plain);
  }
}

TEST(Base64UtilTest, StandardDecoderSkipsLineBreaksSpacesAndTabs) {
  struct Case {
    std::string text;
    std::string plain;
  };
  // Carriage return, line feed, space and tab are skipped anywhere, even inside the padding, as
  // "Zg= =" shows.
  const Case cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {" Zm 9v\tYg==\n", "foob"},
      {"Zg==\r\n", "f"},
      {"Zg= =", "f"},
      {"\r\n \t", ""},
      // PEM-style 64-column lines.
      {"QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\nQUE=\n",
       std::string(50, 'A')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(asText(Base64Util::decode(c.text)), c.plain);
  }
}

TEST(Base64UtilTest, RejectsMalformedText) {
  struct Case {
    int type;
    std::string text;
    const char* why;
  };
  // The standard decoder needs complete four-character groups with correct padding. The URL
  // decoder refuses any padding or whitespace, and in a final group of two or three symbols the
  // leftover bits must be zero. For example, "Zh" is refused: h has index 33, binary 100001, so
  // the four bits left after one byte are 0001, while for "Zg" g has index 32 and they are 0000.
  const Case cases[] = {
      {Base64Util::kStandard, "Zg", "missing padding"},
      {Base64Util::kStandard, "Zg=", "truncated padding"},
      {Base64Util::kStandard, "Zm9vY", "truncated group"},
      {Base64Util::kStandard, "Z===", "too much padding in a group"},
      {Base64Util::kStandard, "====", "padding only"},
      {Base64Util::kStandard, "=Zg=", "leading padding"},
      {Base64Util::kStandard, "Zg===", "padding after a complete group"},
      {Base64Util::kStandard, "Zm8==", "padding after a complete group"},
      {Base64Util::kStandard, "Zg=x", "data inside the padding"},
      {Base64Util::kStandard, "Zg==Zg==", "data after padding"},
      {Base64Util::kStandard, "Zm9v-_8=", "URL-safe alphabet"},
      {Base64Util::kStandard, "Zm9v*A==", "foreign character"},
      {Base64Util::kStandard, std::string("Zm9v\0AAA", 8), "NUL byte"},
      {Base64Util::kStandard, "Zm9v\fAAAA", "form feed is not skipped"},
      {Base64Util::kStandard, "Zm9v\xc3\xa9", "non-ASCII"},
      {Base64Util::kUrlNoPadding, "Zg==", "padding"},
      {Base64Util::kUrlNoPadding, "Zm8=", "padding"},
      {Base64Util::kUrlNoPadding, "Zm9v Yg", "space"},
      {Base64Util::kUrlNoPadding, "Zm9vYg\n", "line break"},
      {Base64Util::kUrlNoPadding, "Z", "one symbol"},
      {Base64Util::kUrlNoPadding, "Zm9vY", "truncated group"},
      {Base64Util::kUrlNoPadding, "Zh", "non-zero trailing bits after one byte"},
      {Base64Util::kUrlNoPadding, "Zm9", "non-zero trailing bits after two bytes"},
      {Base64Util::kUrlNoPadding, "+/8", "standard alphabet"},
      {Base64Util::kUrlNoPadding, "Zm9v.A", "foreign character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.text);
    EXPECT_THROW(Base64Util::decode(c.text, c.type), IllegalArgumentException);
  }
}

TEST(Base64UtilTest, ErrorMessageDoesNotEchoTheText) {
  // The check looks for the first eight characters of the input in the message.
  const std::string secret = "c2VjcmV0cGFzc3dvcmQ*";
  try {
    Base64Util::decode(secret);
    FAIL() << "decode accepted a foreign character";
  } catch (const IllegalArgumentException& e) {
    EXPECT_EQ(std::string(e.what()).find("c2VjcmV0"), std::string::npos) << e.what();
  }
}

TEST(Base64UtilTest, RejectsUnknownEncodingType) {
  const unsigned char byte = 0x41;
  // Unknown types are refused on encode and on decode, even for empty input, so the type is
  // checked before the length.
  for (const int type : {-1, 2, 42}) {
    SCOPED_TRACE(type);
    EXPECT_THROW(Base64Util::encode(&byte, 1, type), IllegalArgumentException);
    EXPECT_THROW(Base64Util::decode("QQ==", type), IllegalArgumentException);
    EXPECT_THROW(Base64Util::decode("", type), IllegalArgumentException);
  }
}

TEST(Base64UtilTest, RoundTripsEveryByteValueAtEveryTailLength) {
  base::SecureBytes all(256);
  // The bytes run from 255 down to 0, so every byte value occurs.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(255 - i);
  for (const int type : {Base64Util::kStandard, Base64Util::kUrlNoPadding}) {
    // Sizes 0 to 16 one by one, then 77, 138 and 199. 77, 138 and 199 leave remainders 2, 0 and 1
    // when divided by 3, so each tail length also occurs with longer inputs.
    for (std::size_t size = 0; size <= all.size(); size += (size < 16 ? 1 : 61)) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " size " << size);
      const base::SecureBytes plain(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size));
      const std::string text = Base64Util::encode(plain, type);
      if (type == Base64Util::kStandard) {
        EXPECT_EQ(text.size() % 4, 0u);
      } else {
        EXPECT_EQ(text.find('='), std::string::npos);
        // The unpadded length is size times 8 divided by 6, rounded up: size 1 gives 13 / 6 = 2
        // characters, size 2 gives 21 / 6 = 3.
        EXPECT_EQ(text.size(), (size * 8 + 5) / 6);
      }
      EXPECT_EQ(Base64Util::decode(text, type), plain);
    }
  }
}

TEST(Base64UtilTest, EncodesFromPointerAndContainerAlike) {
  const base::SecureBytes bytes = asBytes("fooba");
  EXPECT_EQ(Base64Util::encode(bytes.data(), bytes.size()), Base64Util::encode(bytes));
  // A null pointer with zero length encodes to an empty string.
  EXPECT_EQ(Base64Util::encode(nullptr, 0), "");
}

}  // namespace
}  // namespace quarn::io
