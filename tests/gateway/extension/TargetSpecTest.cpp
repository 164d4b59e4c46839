// The first message of an extension: host, port and time limits, and the errors of bad ones.

#include <gtest/gtest.h>

#include <stdexcept>

#include "GatewayTestSupport.h"
#include "gateway/extension/TargetSpec.h"
#include "shared/exception/IllegalStateException.h"

namespace zrb::core::testing {
namespace {

// Each row is a message and the spec it must give; the rows show the defaults (port 80 without a
// colon, connect limit 3000 ms, read and write limits 0) and how loosely the numbers are read.
TEST(TargetSpecTest, ParsesHostPortAndLimits) {
  struct Case {
    const char* message;
    const char* host;
    std::uint16_t port;
    std::uint32_t connectMs, readMs, writeMs;
  };
  // Worked cases: an empty field keeps its default ("h:22||7000"), fields past the third are
  // ignored, 99999999999 and -1 both end as 4294967295, a leading space and trailing letters are
  // tolerated, and the port is taken after the last colon, so "::1" gives host ":" and port 1.
  const Case cases[] = {
      {"h:8080", "h", 8080, 3000, 0, 0},
      {"h:8080|5000|0|0", "h", 8080, 5000, 0, 0},
      {"h:22||7000", "h", 22, 3000, 7000, 0},
      {"h:22|1|2|3|4|5", "h", 22, 1, 2, 3},
      {"h:1|99999999999", "h", 1, 4294967295u, 0, 0},
      {"h:1|-1", "h", 1, 4294967295u, 0, 0},
      {"h:1| 42", "h", 1, 42, 0, 0},
      {"h:80x", "h", 80, 3000, 0, 0},
      {"h:65535", "h", 65535, 3000, 0, 0},
      {"h", "h", 80, 3000, 0, 0},
      {"::1:443", "::1", 443, 3000, 0, 0},
      {"::1", ":", 1, 3000, 0, 0},
      {"[::1]:443", "[::1]", 443, 3000, 0, 0},
      {"fe80::1%eth0:22|10", "fe80::1%eth0", 22, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const TargetSpec spec = parseTargetSpec(c.message);
    EXPECT_EQ(c.host, spec.host);
    EXPECT_EQ(c.port, spec.port);
    EXPECT_EQ(c.connectMs, spec.connectTimeoutMs);
    EXPECT_EQ(c.readMs, spec.readTimeoutMs);
    EXPECT_EQ(c.writeMs, spec.writeTimeoutMs);
  }
}

// Port range errors and an empty host raise IllegalStateException with an exact text; unparsable
// numbers surface as the standard conversion exceptions, so each row names which family it
// expects.
TEST(TargetSpecTest, RefusesBadPortsHostsAndLimits) {
  enum Kind { kState, kConversion };
  struct Case {
    const char* message;
    Kind kind;
    const char* text;  // for kState: the exception text
  };
  const Case cases[] = {
      {"h:0", kState, "Target port invalid: 0"},
      {"h:65536", kState, "Target port invalid: 65536"},
      {"h:-1", kState, "Target port invalid: -1"},
      {":80", kState, "Hostname invalid: "},
      {"|100", kState, "Hostname invalid: "},
      {"h:", kConversion, ""},
      {"h:abc", kConversion, ""},
      {"h:99999999999999999999", kConversion, ""},
      // The limits are read first: a bad one fails the message even when the host is bad too.
      {":0|x", kConversion, ""},
      {"h:80|5|y", kConversion, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      parseTargetSpec(c.message);
      ADD_FAILURE() << "accepted";
    } catch (const exception::IllegalStateException& e) {
      EXPECT_EQ(kState, c.kind);
      EXPECT_EQ(std::string(c.text), e.what());
    } catch (const std::invalid_argument&) {
      EXPECT_EQ(kConversion, c.kind);
    } catch (const std::out_of_range&) {
      EXPECT_EQ(kConversion, c.kind);
    }
  }
}

// The warning is logged once for the port-less message and not again for "example:81", which has
// its colon.
TEST(TargetSpecTest, AHostWithoutPortWarnsAndTakesPort80) {
  LogCapture log;
  EXPECT_EQ(80, parseTargetSpec("example").port);
  EXPECT_EQ(1u, log.count("port delimiter not found in target. assuming port 80!"));
  parseTargetSpec("example:81");
  EXPECT_EQ(1u, log.count("assuming port 80"));
}

}  // namespace
}  // namespace zrb::core::testing
