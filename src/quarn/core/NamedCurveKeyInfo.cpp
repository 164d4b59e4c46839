#include "quarn/core/NamedCurveKeyInfo.h"

#include <algorithm>
#include <array>

namespace quarn::core::detail {

namespace {

constexpr unsigned char kSequenceTag = 0x30;
constexpr unsigned char kOidTag = 0x06;
constexpr unsigned char kBitStringTag = 0x03;

// Content bytes of id-ecPublicKey, 1.2.840.10045.2.1.
constexpr std::array<unsigned char, 7> kEcPublicKeyOid = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};

struct NamedCurve {
  // Content bytes of the curve's OID; `oidLength` of them are used.
  std::array<unsigned char, 9> oid;
  std::size_t oidLength;
  NamedCurveKeyInfo info;
};

constexpr NamedCurve kNamedCurves[] = {
    // 1.2.840.10045.3.1.7
    {{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07}, 8, {"prime256v1", 32}},
    // 1.3.132.0.34
    {{0x2b, 0x81, 0x04, 0x00, 0x22}, 5, {"secp384r1", 48}},
    // 1.3.132.0.35
    {{0x2b, 0x81, 0x04, 0x00, 0x23}, 5, {"secp521r1", 66}},
    // 1.3.36.3.3.2.8.1.1.7
    {{0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07}, 9, {"brainpoolP256r1", 32}},
    // 1.3.36.3.3.2.8.1.1.11
    {{0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0b}, 9, {"brainpoolP384r1", 48}},
    // 1.3.36.3.3.2.8.1.1.13
    {{0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0d}, 9, {"brainpoolP512r1", 64}},
};

// A cursor over DER bytes that reads one element at a time and fails for good on the first
// violation, so that the caller checks only at the end of a group of reads.
class DerReader {
 public:
  DerReader(const unsigned char* data, std::size_t size) : cursor_(data), end_(data + size) {}

  // The content of the next element, which must carry `tag` and fit in what is left.
  DerReader element(unsigned char tag) {
    if (!ok_ || cursor_ == end_ || *cursor_ != tag) return fail();
    ++cursor_;
    const std::optional<std::size_t> length = readLength();
    if (!length || *length > static_cast<std::size_t>(end_ - cursor_)) return fail();
    const unsigned char* content = cursor_;
    cursor_ += *length;
    return DerReader(content, *length);
  }

  bool ok() const { return ok_; }
  bool atEnd() const { return ok_ && cursor_ == end_; }
  const unsigned char* data() const { return cursor_; }
  std::size_t size() const { return ok_ ? static_cast<std::size_t>(end_ - cursor_) : 0; }

  bool equals(const unsigned char* bytes, std::size_t count) const {
    return ok_ && size() == count && std::equal(bytes, bytes + count, cursor_);
  }

 private:
  DerReader() : cursor_(nullptr), end_(nullptr), ok_(false) {}

  DerReader fail() {
    ok_ = false;
    return DerReader();
  }

  // DER lengths: the short form below 128, otherwise the fewest bytes without a leading zero.
  // Keys here stay far below 64 KiB, so longer length fields are refused outright.
  std::optional<std::size_t> readLength() {
    if (cursor_ == end_) return std::nullopt;
    const unsigned char first = *cursor_++;
    if (first < 0x80) return first;
    const std::size_t count = first & 0x7f;
    if (count == 0 || count > 2 || static_cast<std::size_t>(end_ - cursor_) < count) {
      return std::nullopt;
    }
    if (cursor_[0] == 0) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | *cursor_++;
    if (length < 0x80) return std::nullopt;
    return length;
  }

  const unsigned char* cursor_;
  const unsigned char* end_;
  bool ok_ = true;
};

const NamedCurve* curveOf(const DerReader& oid) {
  for (const NamedCurve& curve : kNamedCurves) {
    if (oid.equals(curve.oid.data(), curve.oidLength)) return &curve;
  }
  return nullptr;
}

bool isPointFor(const DerReader& bitString, std::size_t fieldSize) {
  // The first content byte of a BIT STRING counts the unused bits of its last byte.
  if (bitString.size() < 2 || bitString.data()[0] != 0) return false;
  const unsigned char form = bitString.data()[1];
  const std::size_t pointSize = bitString.size() - 1;
  if (form == 0x04) return pointSize == 1 + 2 * fieldSize;
  if (form == 0x02 || form == 0x03) return pointSize == 1 + fieldSize;
  return false;
}

}  // namespace

std::optional<NamedCurveKeyInfo> readNamedCurveKeyInfo(const unsigned char* data,
                                                       std::size_t size) {
  if (data == nullptr) return std::nullopt;
  DerReader whole(data, size);
  DerReader keyInfo = whole.element(kSequenceTag);
  if (!whole.atEnd()) return std::nullopt;

  DerReader algorithm = keyInfo.element(kSequenceTag);
  const DerReader bitString = keyInfo.element(kBitStringTag);
  if (!keyInfo.atEnd()) return std::nullopt;

  const DerReader algorithmOid = algorithm.element(kOidTag);
  const DerReader curveOid = algorithm.element(kOidTag);
  if (!algorithm.atEnd()) return std::nullopt;
  if (!algorithmOid.equals(kEcPublicKeyOid.data(), kEcPublicKeyOid.size())) return std::nullopt;

  const NamedCurve* curve = curveOf(curveOid);
  if (curve == nullptr || !isPointFor(bitString, curve->info.fieldSize)) return std::nullopt;
  return curve->info;
}

}  // namespace quarn::core::detail
