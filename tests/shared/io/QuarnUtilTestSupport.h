#pragma once
// Shared pieces of the key, token and certificate utility tests: a scratch directory, a log
// capture, the openssl command line, and small in-memory fakes of the platform's key, name and
// certificate interfaces.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/ICertificate.h"
#include "quarn/core/IDistinguishedName.h"
#include "quarn/io/TestDirectory.h"
#include "quarn/logging/ILogSink.h"
#include "quarn/logging/LogRegistry.h"
#include "quarn/logging/Logger.h"

namespace zrb::io::test_support {

// A fresh directory per test, removed with everything in it afterwards.
using ScratchDirectory = quarn::io::testing::TestDirectory;
using quarn::io::testing::permissionsOf;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs a shell command; only for test-made arguments (no outside text).
inline CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, count);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Collects every line that the logger writes while it lives, with every threshold opened up, so
// that nothing a test provokes can slip past unseen.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    quarn::logging::Logger::setLogThreshold(1000);
    quarn::logging::LogRegistry::registerLogSink(sink_);
  }
  ~LogCapture() {
    quarn::logging::LogRegistry::unregisterLogSink(sink_->getName());
    quarn::logging::Logger::resetLogThresholds();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(sink_->mutex);
    return sink_->lines;
  }

 private:
  struct Sink : quarn::logging::ILogSink {
    const std::string& getName() const override { return name; }
    void write(int, std::string_view, std::string_view line) override {
      std::lock_guard<std::mutex> lock(mutex);
      lines.emplace_back(line);
    }
    const std::string name = "quarnutil-test-capture";
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> sink_;
};

// A key that is nothing but the bytes it is given.
class FakePublicKey : public quarn::core::IAsymmetricPublicKey {
 public:
  explicit FakePublicKey(std::string_view encoded) : encoded_(encoded.begin(), encoded.end()) {}
  const std::vector<unsigned char>& getEncoded() const override { return encoded_; }
  // Names the algorithm, so a test sees which one was asked for.
  std::string getFingerprint(quarn::core::HashUtil::HashAlgorithm algorithm) const override {
    return "fake-fingerprint-" + std::to_string(static_cast<int>(algorithm));
  }
  std::string getCurveName() const override { return {}; }
  std::string toPEM() const override { return "not a key"; }
  bool equals(const quarn::core::IAsymmetricPublicKey& other) const override {
    return other.getEncoded() == encoded_;
  }

 private:
  std::vector<unsigned char> encoded_;
};

class FakeDistinguishedName : public quarn::core::IDistinguishedName {
 public:
  FakeDistinguishedName(std::string text, std::map<std::string, std::vector<std::string>> values)
      : text_(std::move(text)), values_(std::move(values)) {}
  std::vector<std::string> getAttributeValues(const std::string& attribute) const override {
    const auto found = values_.find(attribute);
    return found == values_.end() ? std::vector<std::string>() : found->second;
  }
  std::string toString() const override { return text_; }

 private:
  std::string text_;
  std::map<std::string, std::vector<std::string>> values_;
};

// A certificate that has only a subject and a serial number.
class FakeCertificate : public quarn::core::ICertificate {
 public:
  FakeCertificate(std::shared_ptr<quarn::core::IDistinguishedName> subject, std::string serial)
      : subject_(std::move(subject)), serial_(std::move(serial)) {}
  const std::vector<unsigned char>& getEncoded() const override { return encoded_; }
  std::string toPEM() const override { return {}; }
  std::shared_ptr<quarn::core::IAsymmetricPublicKey> getPublicKey() const override {
    return nullptr;
  }
  std::shared_ptr<quarn::core::IDistinguishedName> getSubject() const override { return subject_; }
  std::shared_ptr<quarn::core::IDistinguishedName> getIssuer() const override { return subject_; }
  std::string getSerialNumber() const override { return serial_; }
  quarn::base::TimeStamp getNotBefore() const override { return {}; }
  quarn::base::TimeStamp getNotAfter() const override { return {}; }
  std::string getFingerprint(quarn::core::HashUtil::HashAlgorithm) const override { return {}; }
  bool equals(const quarn::core::ICertificate& other) const override { return &other == this; }

 private:
  std::shared_ptr<quarn::core::IDistinguishedName> subject_;
  std::string serial_;
  std::vector<unsigned char> encoded_;
};

}  // namespace zrb::io::test_support
