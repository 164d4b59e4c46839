#include "shared/io/JSONPrinter.h"

#include <array>
#include <boost/json/serializer.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cstring>
#include <locale>
#include <ostream>
#include <string_view>

namespace zrb::io {
namespace {

constexpr std::string_view kIndentUnit = "    ";
// Output is gathered in a block of this size and handed to the stream whole, so that a large
// document costs the stream a few dozen calls instead of one per token.
constexpr std::size_t kBlockBytes = 16384;
// Enough for any 64-bit integer and for any double in %g form with six digits.
constexpr std::size_t kNumberBytes = 32;

class PrettyPrinter {
 public:
  PrettyPrinter(std::ostream& os, std::string& indent)
      : os(os), indent(indent), plainNumbers(hasDefaultNumberFormat(os)) {}

  PrettyPrinter(const PrettyPrinter&) = delete;
  PrettyPrinter& operator=(const PrettyPrinter&) = delete;

  void print(const boost::json::value& value) {
    switch (value.kind()) {
      case boost::json::kind::null:
        append("null");
        break;
      case boost::json::kind::bool_:
        append(value.get_bool() ? std::string_view("true") : std::string_view("false"));
        break;
      case boost::json::kind::int64:
        number(value.get_int64());
        break;
      case boost::json::kind::uint64:
        number(value.get_uint64());
        break;
      case boost::json::kind::double_:
        number(value.get_double());
        break;
      case boost::json::kind::string:
        quoted(value.get_string());
        break;
      case boost::json::kind::array:
        array(value.get_array());
        break;
      case boost::json::kind::object:
        object(value.get_object());
        break;
    }
    if (indent.empty()) {
      put('\n');
    }
  }

  void flush() {
    if (used != 0) {
      os.write(block.data(), static_cast<std::streamsize>(used));
      used = 0;
    }
  }

 private:
  // The fast number path gives the stream's own text only while the stream formats numbers as a
  // fresh one does; anything else (another locale, flags, precision) goes through the stream.
  static bool hasDefaultNumberFormat(const std::ostream& os) {
    return os.flags() == (std::ios_base::dec | std::ios_base::skipws) && os.precision() == 6 &&
           os.width() == 0 && os.getloc() == std::locale::classic();
  }

  void array(const boost::json::array& elements) {
    append("[\n");
    indent.append(kIndentUnit);
    for (auto it = elements.begin(); it != elements.end(); ++it) {
      if (it != elements.begin()) {
        append(",\n");
      }
      append(indent);
      print(*it);
    }
    put('\n');
    indent.resize(indent.size() - kIndentUnit.size());
    append(indent);
    put(']');
  }

  void object(const boost::json::object& members) {
    append("{\n");
    indent.append(kIndentUnit);
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (it != members.begin()) {
        append(",\n");
      }
      append(indent);
      quoted(it->key());
      append(" : ");
      print(it->value());
    }
    put('\n');
    indent.resize(indent.size() - kIndentUnit.size());
    append(indent);
    put('}');
  }

  template <typename Number>
  void number(Number number) {
    if (!plainNumbers) {
      flush();
      os << number;
      return;
    }
    std::array<char, kNumberBytes> text;
    std::to_chars_result result;
    if constexpr (std::is_floating_point_v<Number>) {
      result = std::to_chars(text.data(), text.data() + text.size(), number,
                             std::chars_format::general, 6);
    } else {
      result = std::to_chars(text.data(), text.data() + text.size(), number);
    }
    append(std::string_view(text.data(), static_cast<std::size_t>(result.ptr - text.data())));
  }

  // Strings and keys in the JSON library's own escaped form, produced straight into the block.
  void quoted(std::string_view text) {
    serializer.reset(text);
    while (!serializer.done()) {
      if (used == block.size()) {
        flush();
      }
      used += serializer.read(block.data() + used, block.size() - used).size();
    }
  }

  void put(char c) {
    if (used == block.size()) {
      flush();
    }
    block[used++] = c;
  }

  void append(std::string_view text) {
    if (text.size() > block.size() - used) {
      flush();
      if (text.size() > block.size()) {
        os.write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
      }
    }
    std::memcpy(block.data() + used, text.data(), text.size());
    used += text.size();
  }

  std::ostream& os;
  std::string& indent;
  const bool plainNumbers;
  boost::json::serializer serializer;
  std::array<char, kBlockBytes> block;
  std::size_t used = 0;
};

}  // namespace

void printPrettyJSON(std::ostream& os, const boost::json::value& value, std::string& indent) {
  const std::size_t callerIndent = indent.size();
  try {
    PrettyPrinter printer(os, indent);
    printer.print(value);
    printer.flush();
  } catch (...) {
    indent.resize(callerIndent);
    throw;
  }
}

}  // namespace zrb::io
