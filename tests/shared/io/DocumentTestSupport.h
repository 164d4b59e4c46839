#pragma once
// Shared check of the document tests: a refused text leaves a trace in the log and nothing in the
// document.

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "quarn/logging/Logger.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/io/JSONObjectBase.h"

namespace zrb::testing {

// Fixture whose tests read documents with the log captured.
class DocumentTest : public ::testing::Test {
 protected:
  // Reading `text` must fail with exactly `message`, logged once at error level, and leave the
  // document printing what it printed before.
  void expectParsingFailure(zrb::io::JSONObjectBase& document, const std::string& text,
                            const std::string& message) {
    SCOPED_TRACE(text);
    const std::string before = document.toText();
    log.take();
    try {
      document.fromText(text);
      ADD_FAILURE() << "accepted";
    } catch (const zrb::exception::JSONParsingException& e) {
      EXPECT_EQ(e.what(), message);
      EXPECT_TRUE(log.loggedOnce(quarn::logging::Logger::kError, message));
    }
    EXPECT_EQ(document.toText(), before);
  }

  LogCapture log;
};

}  // namespace zrb::testing
