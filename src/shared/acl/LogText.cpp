/*
 * Escapes outside text for one log line, and cuts long text before escaping it.
 */
#include "shared/acl/LogText.h"

namespace zrb::acl {

std::string printableLogText(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string printable;
  printable.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20, DEL and every byte from 0x80 up become a backslash, an x and two lowercase
    // hex digits. For example, a newline (0x0a) has high nibble 0 and low nibble 10, so it gives
    // \x0a.
    if (byte < 0x20 || byte >= 0x7f) {
      printable += "\\x";
      printable += kDigits[byte >> 4];
      printable += kDigits[byte & 0x0f];
    } else {
      printable += c;
    }
  }
  return printable;
}

std::string printableLogText(std::string_view text, std::size_t maxBytes) {
  // maxBytes counts input bytes; since one escaped byte takes four characters, the output can be
  // up to four times longer.
  if (text.size() <= maxBytes) return printableLogText(text);
  return printableLogText(text.substr(0, maxBytes)) + "...[cut, " + std::to_string(text.size()) +
         " bytes]";
}

}  // namespace zrb::acl
