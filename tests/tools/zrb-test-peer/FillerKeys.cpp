#include "FillerKeys.h"

// The platform's key generation costs about a third of a millisecond per key and gains nothing
// from more threads (its encoder and decoder look-ups share one lock): minutes of CPU for an ACL
// of realistic size. So it makes only two keys, a start point P and a step Q, and the filler is
// P + Q, P + 2Q, ..., one affine point addition each. These are distinct while i stays below the
// group order, and their private keys are unknown once those of P and Q are dropped. Nothing
// here is secret or needs constant time: the points only have to be valid and distinct.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/IKeyPair.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/exception/Exceptions.h"

namespace zrb::testpeer {
namespace {

// A 256-bit number as little-endian 64-bit limbs.
using Limbs = std::array<std::uint64_t, 4>;
using Wide = unsigned __int128;

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1, the P-256 field prime.
constexpr Limbs kPrime = {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0x0000000000000000ull,
                          0xFFFFFFFF00000001ull};
// DER SubjectPublicKeyInfo of an uncompressed P-256 point: 26 bytes of structure, the 0x04
// form byte, then X and Y of 32 bytes each.
constexpr std::size_t kPointOffset = 27;
constexpr std::size_t kCoordinateBytes = 32;
constexpr std::size_t kEncodingBytes = kPointOffset + 2 * kCoordinateBytes;
constexpr unsigned char kUncompressedForm = 0x04;

bool lessThan(const Limbs& a, const Limbs& b) {
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// (a - b) mod 2^256, and whether it borrowed.
std::pair<Limbs, bool> subtractWrapping(const Limbs& a, const Limbs& b) {
  Limbs difference{};
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Wide wide = static_cast<Wide>(a[i]) - b[i] - borrow;
    difference[i] = static_cast<std::uint64_t>(wide);
    borrow = static_cast<std::uint64_t>(wide >> 64) != 0 ? 1 : 0;
  }
  return {difference, borrow != 0};
}

// (a + b) mod 2^256, and whether it carried.
std::pair<Limbs, bool> addWrapping(const Limbs& a, const Limbs& b) {
  Limbs sum{};
  Wide carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    carry += static_cast<Wide>(a[i]) + b[i];
    sum[i] = static_cast<std::uint64_t>(carry);
    carry >>= 64;
  }
  return {sum, carry != 0};
}

// Arithmetic modulo p on numbers below p, multiplication in Montgomery form (R = 2^256).
class PrimeField {
 public:
  PrimeField() {
    // Newton's iteration for 1/p mod 2^64: an odd number is its own inverse to 3 bits, and
    // each step doubles the correct bits.
    std::uint64_t inverse = kPrime[0];
    for (int i = 0; i < 5; ++i) inverse *= 2 - kPrime[0] * inverse;
    minusInversePrime_ = 0 - inverse;
    one_ = subtractWrapping(Limbs{}, kPrime).first;  // 2^256 - p = R mod p
    rSquared_ = one_;
    for (int i = 0; i < 256; ++i) rSquared_ = add(rSquared_, rSquared_);
  }

  Limbs add(const Limbs& a, const Limbs& b) const {
    auto [sum, carried] = addWrapping(a, b);
    if (carried || !lessThan(sum, kPrime)) sum = subtractWrapping(sum, kPrime).first;
    return sum;
  }

  Limbs subtract(const Limbs& a, const Limbs& b) const {
    auto [difference, borrowed] = subtractWrapping(a, b);
    if (borrowed) difference = addWrapping(difference, kPrime).first;
    return difference;
  }

  // a * b / R mod p (coarsely integrated operand scanning).
  Limbs multiply(const Limbs& a, const Limbs& b) const {
    std::array<std::uint64_t, 6> t{};
    for (std::size_t i = 0; i < 4; ++i) {
      Wide carry = 0;
      for (std::size_t j = 0; j < 4; ++j) {
        carry += static_cast<Wide>(a[j]) * b[i] + t[j];
        t[j] = static_cast<std::uint64_t>(carry);
        carry >>= 64;
      }
      carry += t[4];
      t[4] = static_cast<std::uint64_t>(carry);
      t[5] = static_cast<std::uint64_t>(carry >> 64);

      const std::uint64_t m = t[0] * minusInversePrime_;
      carry = (static_cast<Wide>(m) * kPrime[0] + t[0]) >> 64;
      for (std::size_t j = 1; j < 4; ++j) {
        carry += static_cast<Wide>(m) * kPrime[j] + t[j];
        t[j - 1] = static_cast<std::uint64_t>(carry);
        carry >>= 64;
      }
      carry += t[4];
      t[3] = static_cast<std::uint64_t>(carry);
      t[4] = t[5] + static_cast<std::uint64_t>(carry >> 64);
    }
    Limbs result = {t[0], t[1], t[2], t[3]};
    if (t[4] != 0 || !lessThan(result, kPrime)) result = subtractWrapping(result, kPrime).first;
    return result;
  }

  Limbs toMontgomery(const Limbs& a) const { return multiply(a, rSquared_); }
  Limbs fromMontgomery(const Limbs& a) const { return multiply(a, Limbs{1, 0, 0, 0}); }

  // 1/a in Montgomery form, as a^(p-2); a must not be zero.
  Limbs invert(const Limbs& a) const {
    const Limbs exponent = subtractWrapping(kPrime, Limbs{2, 0, 0, 0}).first;
    Limbs result = one_;
    for (std::size_t bit = 256; bit-- > 0;) {
      result = multiply(result, result);
      if ((exponent[bit / 64] >> (bit % 64)) & 1) result = multiply(result, a);
    }
    return result;
  }

 private:
  std::uint64_t minusInversePrime_ = 0;
  Limbs one_{};
  Limbs rSquared_{};
};

struct Point {
  Limbs x;
  Limbs y;
};

Limbs readCoordinate(const unsigned char* bytes) {
  Limbs limbs{};
  for (std::size_t i = 0; i < kCoordinateBytes; ++i) {
    limbs[(kCoordinateBytes - 1 - i) / 8] = (limbs[(kCoordinateBytes - 1 - i) / 8] << 8) | bytes[i];
  }
  return limbs;
}

void writeCoordinate(const Limbs& limbs, unsigned char* bytes) {
  for (std::size_t i = 0; i < kCoordinateBytes; ++i) {
    const std::size_t bit = 8 * (kCoordinateBytes - 1 - i);
    bytes[i] = static_cast<unsigned char>(limbs[bit / 64] >> (bit % 64));
  }
}

// A fresh key's encoding, which also serves as the template for the filler's encodings.
std::vector<unsigned char> generateEncoding() {
  std::vector<unsigned char> encoding =
      quarn::core::KeyFactory::generateKeyPair(quarn::core::KeyFactory::kECP256)
          ->getPublicKey()
          ->getEncoded();
  if (encoding.size() != kEncodingBytes || encoding[kPointOffset - 1] != kUncompressedForm) {
    throw quarn::exception::IllegalStateException(
        "generated P-256 key is not an uncompressed point");
  }
  return encoding;
}

Point readPoint(const PrimeField& field, const std::vector<unsigned char>& encoding) {
  return {field.toMontgomery(readCoordinate(encoding.data() + kPointOffset)),
          field.toMontgomery(readCoordinate(encoding.data() + kPointOffset + kCoordinateBytes))};
}

Point addPoints(const PrimeField& field, const Point& a, const Point& b) {
  const Limbs dx = field.subtract(b.x, a.x);
  // Equal x means a = b or a = -b, which a chain from random points meets with probability
  // about 2^-256; the chord formula has no answer there.
  if (dx == Limbs{}) throw quarn::exception::IllegalStateException("filler key chain degenerated");
  const Limbs slope = field.multiply(field.subtract(b.y, a.y), field.invert(dx));
  const Limbs x = field.subtract(field.subtract(field.multiply(slope, slope), a.x), b.x);
  const Limbs y = field.subtract(field.multiply(slope, field.subtract(a.x, x)), a.y);
  return {x, y};
}

}  // namespace

std::vector<std::vector<unsigned char>> generateFillerKeyEncodings(std::size_t count) {
  std::vector<std::vector<unsigned char>> encodings;
  if (count == 0) return encodings;
  const PrimeField field;
  const std::vector<unsigned char> start = generateEncoding();
  const std::vector<unsigned char> stepEncoding = generateEncoding();
  if (!std::equal(start.begin(), start.begin() + kPointOffset, stepEncoding.begin())) {
    throw quarn::exception::IllegalStateException("generated P-256 keys differ in structure");
  }
  const Point step = readPoint(field, stepEncoding);

  encodings.reserve(count);
  Point point = readPoint(field, start);
  for (std::size_t i = 0; i < count; ++i) {
    point = addPoints(field, point, step);
    std::vector<unsigned char> encoding(start.begin(), start.begin() + kPointOffset);
    encoding.resize(kEncodingBytes);
    writeCoordinate(field.fromMontgomery(point.x), encoding.data() + kPointOffset);
    writeCoordinate(field.fromMontgomery(point.y),
                    encoding.data() + kPointOffset + kCoordinateBytes);
    encodings.push_back(std::move(encoding));
  }

  // A fault in the arithmetic would put the chain off the curve from that step on, so the
  // platform's full check of the last key vouches for the chain; a repeat could only come from
  // such a fault too. Both are cheap next to the keys' use.
  try {
    quarn::core::KeyFactory::parseAsymmetricPublicKey(encodings.back());
  } catch (const quarn::exception::QuarnException&) {
    throw quarn::exception::IllegalStateException("derived filler key is not on the curve");
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(count);
  for (const std::vector<unsigned char>& encoding : encodings) {
    if (!seen.insert({reinterpret_cast<const char*>(encoding.data()), encoding.size()}).second) {
      throw quarn::exception::IllegalStateException("derived filler keys repeat");
    }
  }
  return encodings;
}

}  // namespace zrb::testpeer
