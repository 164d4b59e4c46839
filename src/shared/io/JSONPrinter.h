#pragma once
// The indented JSON text writer of every signed document and of the written configuration file.
// Its output is what peers receive and what signatures cover, so the layout is fixed to the byte:
// four-blank indentation, " : " between key and value, brackets of empty containers on lines of
// their own, and exactly one newline after a top-level value. Stateless; any thread, as long as
// each call has its own stream and indentation string.

#include <boost/json/fwd.hpp>
#include <iosfwd>
#include <string>

namespace zrb::io {

// Writes `value` to `os`. `indent` is the current indentation: callers pass an empty string,
// which marks the value as the top-level one; it is lengthened while nested values are written
// and holds its original text again when the call returns. Numbers are written as the stream
// writes them in its default state (decimal integers, floating point as printf's %g).
void printPrettyJSON(std::ostream& os, const boost::json::value& value, std::string& indent);

}  // namespace zrb::io
