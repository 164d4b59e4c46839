/*
 * Converts bytes to and from Base64 text in two variants, chosen by an int type: padded standard
 * and unpadded URL-safe. Encoding turns each three input bytes into four alphabet characters, then
 * writes a one- or two-byte tail. Decoding looks up each character in a 256-entry table built at
 * compile time and shifts the 6-bit values into an accumulator. emitBytes writes each finished
 * group into a buffer sized up front, which is then trimmed to the bytes actually written. Every
 * fault raises IllegalArgumentException, and its message never quotes the input.
 */
#include "quarn/io/Base64Util.h"

#include <array>
#include <cstdint>

#include "quarn/exception/Exceptions.h"

namespace quarn::io {

namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Decoding table entries besides the 6-bit values 0..63.
constexpr std::uint8_t kInvalid = 0xff;
constexpr std::uint8_t kSkip = 0xfe;
constexpr std::uint8_t kPad = 0xfd;

using DecodeTable = std::array<std::uint8_t, 256>;

// Every byte value starts as invalid, then the 64 alphabet characters get their positions. Only
// the standard table marks white space as skipped and '=' as padding, so the URL decoder rejects
// both.
constexpr DecodeTable makeTable(const char* alphabet, bool standard) {
  DecodeTable table{};
  for (auto& entry : table) entry = kInvalid;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  if (standard) {
    table['\r'] = kSkip;
    table['\n'] = kSkip;
    table[' '] = kSkip;
    table['\t'] = kSkip;
    table['='] = kPad;
  }
  return table;
}

constexpr DecodeTable kStandardTable = makeTable(kStandardAlphabet, true);
constexpr DecodeTable kUrlTable = makeTable(kUrlAlphabet, false);

[[noreturn]] void reject(const char* why) {
  // The text may be a secret: the message describes the fault, never the characters.
  throw exception::IllegalArgumentException(std::string("Invalid Base64 text: ") + why);
}

[[noreturn]] void rejectType(int type) {
  throw exception::IllegalArgumentException("Unknown Base64 encoding type " + std::to_string(type));
}

// Writes the bytes held by `symbols` (2 to 4) accumulated 6-bit values; returns the new end.
inline unsigned char* emitBytes(std::uint32_t acc, int symbols, unsigned char* o) {
  // The value sits in the low 6×symbols bits of acc. Worked example: 'TWE=' gives acc = 19<<12 |
  // 22<<6 | 4 = 79236 with three symbols. acc>>10 is 77 ('M'), the low byte of acc>>2 is 97 ('a'),
  // and the 2 spare bits are dropped.
  switch (symbols) {
    case 4:
      o[0] = static_cast<unsigned char>(acc >> 16);
      o[1] = static_cast<unsigned char>(acc >> 8);
      o[2] = static_cast<unsigned char>(acc);
      return o + 3;
    case 3:
      o[0] = static_cast<unsigned char>(acc >> 10);
      o[1] = static_cast<unsigned char>(acc >> 2);
      return o + 2;
    default:
      o[0] = static_cast<unsigned char>(acc >> 4);
      return o + 1;
  }
}

base::SecureBytes decodeStandard(std::string_view text) {
  base::SecureBytes out;
  // This is an upper bound: each emitted group uses four characters of text, and skipped
  // characters only make the bound looser.
  out.resize(text.size() / 4 * 3 + 3);
  unsigned char* o = out.data();
  std::uint32_t acc = 0;
  int count = 0;        // symbols in the current group, pads included
  int dataInGroup = 0;  // data symbols of the group that ends in padding
  bool finished = false;
  for (const char ch : text) {
    const std::uint8_t v = kStandardTable[static_cast<unsigned char>(ch)];
    if (v < 64) {
      // Any data symbol after a padding character is an error, whether or not the padded group is
      // complete.
      if (finished || dataInGroup > 0) reject("data after padding");
      acc = (acc << 6) | v;
      if (++count == 4) {
        o = emitBytes(acc, 4, o);
        acc = 0;
        count = 0;
      }
    } else if (v == kSkip) {
      continue;
    } else if (v == kPad) {
      if (finished) reject("misplaced padding");
      if (dataInGroup == 0) {
        // Padding may start only after two or three data symbols, because one symbol cannot carry
        // a whole byte. dataInGroup records that count for emitBytes.
        if (count < 2) reject("misplaced padding");
        dataInGroup = count;
      }
      if (++count == 4) {
        o = emitBytes(acc, dataInGroup, o);
        finished = true;
        count = 0;
      }
    } else {
      reject("character outside the alphabet");
    }
  }
  // Catches a group left open by missing padding, or by input that stops inside a padded group.
  // Empty or all-white-space text passes and yields no bytes.
  if (count != 0) reject("truncated final group");
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

base::SecureBytes decodeUrl(std::string_view text) {
  // A length of 1 modulo 4 leaves a lone symbol that carries no whole byte. After this check the
  // final group can hold only 0, 2 or 3 symbols.
  if (text.size() % 4 == 1) reject("truncated final group");
  base::SecureBytes out;
  out.resize(text.size() / 4 * 3 + 2);
  unsigned char* o = out.data();
  std::uint32_t acc = 0;
  int count = 0;
  for (const char ch : text) {
    const std::uint8_t v = kUrlTable[static_cast<unsigned char>(ch)];
    if (v >= 64) reject("character outside the URL-safe alphabet");
    acc = (acc << 6) | v;
    if (++count == 4) {
      o = emitBytes(acc, 4, o);
      acc = 0;
      count = 0;
    }
  }
  if (count >= 2) {
    // Two symbols carry one byte and 4 spare bits, three carry two bytes and 2 spare bits.
    const std::uint32_t spareBits = count == 2 ? 0xf : 0x3;
    if ((acc & spareBits) != 0) reject("non-zero trailing bits");
    o = emitBytes(acc, count, o);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace

std::string Base64Util::encode(const unsigned char* data, std::size_t size, int type) {
  if (type != kStandard && type != kUrlNoPadding) rejectType(type);
  const bool pad = type == kStandard;
  const char* alphabet = pad ? kStandardAlphabet : kUrlAlphabet;
  const std::size_t whole = size / 3;
  const std::size_t rest = size % 3;
  std::size_t length = whole * 4;
  // Padded output always rounds up to four characters, while unpadded output needs rest+1. For
  // example, 5 bytes give 8 padded or 7 unpadded characters.
  if (rest > 0) length += pad ? 4 : rest + 1;
  std::string text(length, '\0');
  char* t = text.data();
  for (std::size_t i = 0; i < whole; ++i, data += 3, t += 4) {
    const std::uint32_t v =
        (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
    t[0] = alphabet[v >> 18];
    t[1] = alphabet[(v >> 12) & 0x3f];
    t[2] = alphabet[(v >> 6) & 0x3f];
    t[3] = alphabet[v & 0x3f];
  }
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{data[0]} << 16;
    t[0] = alphabet[v >> 18];
    t[1] = alphabet[(v >> 12) & 0x3f];
    if (pad) t[2] = t[3] = '=';
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8);
    t[0] = alphabet[v >> 18];
    t[1] = alphabet[(v >> 12) & 0x3f];
    t[2] = alphabet[(v >> 6) & 0x3f];
    if (pad) t[3] = '=';
  }
  return text;
}

base::SecureBytes Base64Util::decode(std::string_view text, int type) {
  if (type == kStandard) return decodeStandard(text);
  if (type == kUrlNoPadding) return decodeUrl(text);
  // rejectType never returns, so the function needs no return after it.
  rejectType(type);
}

}  // namespace quarn::io
