/*
 * Checks the program's exception family. Each class, thrown through a table of lambdas, must be
 * caught both by the QuarnGatewayException base and by std::exception, with its text, concrete
 * name and extra fields intact. Copies keep name and text, JSONErrorException formats its code
 * into the message, and program classes, the platform's same-named classes and ConfigError never
 * catch each other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quarn/exception/Exceptions.h"
#include "shared/exception/ConfigError.h"
#include "shared/exception/Exceptions.h"
#include "shared/exception/QuarnGatewayException.h"

namespace zrb::exception {
namespace {

// Pairs the name getName must report with a lambda that throws that class carrying the given
// message.
struct Case {
  std::string name;
  std::function<void(const std::string&)> raise;
};

// UnsupportedVersionException also needs a version, given as the first argument; its value is not
// checked by the tests that use this table.
std::vector<Case> everyClass() {
  return {
      {"QuarnGatewayException", [](const std::string& m) { throw QuarnGatewayException(m); }},
      {"IllegalArgumentException", [](const std::string& m) { throw IllegalArgumentException(m); }},
      {"IllegalStateException", [](const std::string& m) { throw IllegalStateException(m); }},
      {"JSONParsingException", [](const std::string& m) { throw JSONParsingException(m); }},
      {"UnsupportedVersionException",
       [](const std::string& m) { throw UnsupportedVersionException(7, m); }},
      {"HTTPCommunicationException",
       [](const std::string& m) { throw HTTPCommunicationException(m); }},
  };
}

TEST(QuarnGatewayExceptionTest, BaseHandlerSeesTextAndConcreteName) {
  for (const Case& c : everyClass()) {
    // Each class is thrown with a typical message and with empty text, and empty text must come
    // back empty.
    for (const std::string& text : {std::string("error validating x json: y"), std::string()}) {
      SCOPED_TRACE(c.name + " with '" + text + "'");
      try {
        c.raise(text);
        // Reached only if raise returned; FAIL ends the test.
        FAIL() << "nothing thrown";
      } catch (const QuarnGatewayException& e) {
        EXPECT_EQ(std::string(e.what()), text);
        EXPECT_EQ(e.getMessage(), text);
        // Through the base reference, getName still reports the concrete class, not the base.
        EXPECT_EQ(e.getName(), c.name);
      }
    }
  }
}

TEST(QuarnGatewayExceptionTest, StandardHandlerSeesText) {
  for (const Case& c : everyClass()) {
    SCOPED_TRACE(c.name);
    try {
      c.raise("some text");
      FAIL() << "nothing thrown";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "some text");
    }
  }
}

// The exception keeps its own copy of the text: reassigning the caller's string afterwards leaves
// what() unchanged, and repeated calls return the same pointer.
TEST(QuarnGatewayExceptionTest, WhatPointsAtStoredTextWhileObjectLives) {
  std::string text = "original";
  const IllegalStateException e(text);
  text = "changed after construction";
  const char* first = e.what();
  EXPECT_EQ(first, e.what());
  EXPECT_STREQ(first, "original");
}

// Copy-constructing from the caught reference yields a heap object that, held by its base pointer,
// still reports the derived name and text after the thrown object is gone.
TEST(QuarnGatewayExceptionTest, CopiedExceptionKeepsNameAndText) {
  std::unique_ptr<QuarnGatewayException> copy;
  try {
    throw JSONParsingException("bad");
  } catch (const JSONParsingException& e) {
    copy = std::make_unique<JSONParsingException>(e);
  }
  EXPECT_EQ(copy->getName(), "JSONParsingException");
  EXPECT_STREQ(copy->what(), "bad");
}

TEST(UnsupportedVersionExceptionTest, CarriesVersion) {
  // The largest 64-bit value shows the version is kept at full width.
  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  try {
    throw UnsupportedVersionException(largest, "unsupported version");
  } catch (const QuarnGatewayException& e) {
    // dynamic_cast from the base reference recovers the concrete type, which is what exposes
    // getVersion.
    const auto* version = dynamic_cast<const UnsupportedVersionException*>(&e);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->getVersion(), largest);
    EXPECT_EQ(e.getMessage(), "unsupported version");
  }
}

// JSONErrorException builds its text as "Error <code>: <peer text>", e.g. 400 with "Unable to
// parse JSON" gives "Error 400: Unable to parse JSON", while getCode and getErrorMessage keep the
// parts apart. Empty peer text still leaves the trailing ": ".
TEST(JSONErrorExceptionTest, MessageIsPrefixedAndPeerTextKept) {
  struct ErrorCase {
    std::uint64_t code;
    std::string peerMessage;
    std::string expected;
  };
  const std::vector<ErrorCase> cases = {
      {0, "", "Error 0: "},
      {400, "Unable to parse JSON", "Error 400: Unable to parse JSON"},
      {std::numeric_limits<std::uint64_t>::max(), "x", "Error 18446744073709551615: x"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.expected);
    const JSONErrorException e(c.code, c.peerMessage);
    EXPECT_STREQ(e.what(), c.expected.c_str());
    EXPECT_EQ(e.getMessage(), c.expected);
    EXPECT_EQ(e.getCode(), c.code);
    EXPECT_EQ(e.getErrorMessage(), c.peerMessage);
    EXPECT_EQ(e.getName(), "JSONErrorException");
  }
}

// The platform has classes with the same short names; a handler must catch only its own.
TEST(QuarnGatewayExceptionTest, ProgramAndPlatformClassesDoNotCatchEachOther) {
  // Each block throws in an inner try whose handler must not match; the outer handler catches the
  // exception so the test keeps going, and the flag records whether the wrong handler ran.
  bool platformCaughtByProgramHandler = false;
  try {
    try {
      throw quarn::exception::IllegalArgumentException("platform");
    } catch (const zrb::exception::IllegalArgumentException&) {
      platformCaughtByProgramHandler = true;
    }
  } catch (const quarn::exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "platform");
  }
  EXPECT_FALSE(platformCaughtByProgramHandler);

  // The program's class must not match the platform's base QuarnException either.
  bool programCaughtByPlatformHandler = false;
  try {
    try {
      throw zrb::exception::IllegalArgumentException("program");
    } catch (const quarn::exception::IllegalArgumentException&) {
      programCaughtByPlatformHandler = true;
    } catch (const quarn::exception::QuarnException&) {
      programCaughtByPlatformHandler = true;
    }
  } catch (const zrb::exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "program");
  }
  EXPECT_FALSE(programCaughtByPlatformHandler);

  // Siblings in the program family do not catch each other.
  bool stateCaughtAsArgument = false;
  try {
    try {
      throw zrb::exception::IllegalStateException("state");
    } catch (const zrb::exception::IllegalArgumentException&) {
      stateCaughtAsArgument = true;
    }
  } catch (const zrb::exception::IllegalStateException&) {
  }
  EXPECT_FALSE(stateCaughtAsArgument);
}

// ConfigError derives from std::runtime_error but not from QuarnGatewayException, so the inner
// base handler must not run and the outer one receives it.
TEST(ConfigErrorTest, IsRuntimeErrorOutsideTheFamily) {
  try {
    try {
      throw zrb::config::exception::ConfigError("port out of range");
    } catch (const QuarnGatewayException&) {
      FAIL() << "ConfigError is not a QuarnGatewayException";
    }
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "port out of range");
  }
}

}  // namespace
}  // namespace zrb::exception
