/*
 * Encodes a category and name pair as two length-prefixed strings, so distinct pairs never share a
 * byte form.
 */
#include "quarn/io/StorageObjectIdentifier.h"

#include <cstdint>
#include <limits>

#include "quarn/exception/Exceptions.h"

namespace quarn::io {

namespace {

void appendWithLength(std::string& out, const std::string& part) {
  // The prefix is four bytes, so a part longer than 2^32-1 bytes cannot be encoded.
  if (part.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw exception::IllegalArgumentException("Storage object identifier part is too long");
  }
  const auto size = static_cast<std::uint32_t>(part.size());
  out.push_back(static_cast<char>((size >> 24) & 0xff));
  out.push_back(static_cast<char>((size >> 16) & 0xff));
  out.push_back(static_cast<char>((size >> 8) & 0xff));
  out.push_back(static_cast<char>(size & 0xff));
  out += part;
}

}  // namespace

std::string StorageObjectIdentifier::encode() const {
  std::string out;
  // Two four-byte prefixes plus both strings; e.g. ("cfg", "ab") encodes to 00000003 cfg 00000002
  // ab, 13 bytes.
  out.reserve(8 + category_.size() + name_.size());
  appendWithLength(out, category_);
  appendWithLength(out, name_);
  return out;
}

}  // namespace quarn::io
