#pragma once
// Shared pieces of the configuration tests (also included by the gateway configuration tests):
// a log capture, a temporary directory, fixture files with placeholders, and the token, trusted
// root and portal key that a configuration names, made once per test program with the key and
// token utilities.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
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
#include "quarn/core/IToken.h"
#include "quarn/io/TestDirectory.h"
#include "quarn/logging/ILogSink.h"
#include "quarn/logging/LogRegistry.h"
#include "shared/config/KVRClientConfigData.h"
#include "shared/config/ServerConfigData.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::config::testing {

// One logged line: its level and its text without the time, level and category prefix.
struct LogLine {
  int level;
  std::string text;

  bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* os) {
  *os << "{" << line.level << ", \"" << line.text << "\"}";
}

// Collects the lines logged while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    quarn::logging::LogRegistry::registerLogSink(sink_);
  }
  ~LogCapture() { quarn::logging::LogRegistry::unregisterLogSink(sink_->getName()); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const LogLine& line : lines()) result.push_back(line.text);
    return result;
  }
  // True when any line contains `part`.
  bool contains(std::string_view part) const {
    for (const LogLine& line : lines()) {
      if (line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->lines.clear();
  }

 private:
  struct Sink : quarn::logging::ILogSink {
    const std::string& getName() const override { return name; }
    void write(int level, std::string_view, std::string_view line) override {
      // "<time> <LEVEL> [<category>] <text>"
      const std::size_t start = line.find("] ");
      std::lock_guard lock(mutex);
      lines.push_back(
          {level, std::string(start == std::string_view::npos ? line : line.substr(start + 2))});
    }
    // Unique, so that captures may nest.
    const std::string name = "config-test-capture-" + std::to_string(nextId()++);
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
  };
  static int& nextId() {
    static int id = 0;
    return id;
  }
  std::shared_ptr<Sink> sink_;
};

// A fresh directory under the test temporary directory, removed with everything in it.
using TempDir = quarn::io::testing::TestDirectory;

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string sharedFixturePath(std::string_view name) {
  return std::string(ZRB_SOURCE_DIR) + "/tests/shared/config/fixtures/" + std::string(name);
}

// Replaces every "@NAME@" of `text` by its value.
inline std::string substitute(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string placeholder = "@" + name + "@";
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

// Base64 of a certificate's encoding, as a single line.
inline std::string certificateBase64(const std::shared_ptr<quarn::core::ICertificate>& c) {
  return zrb::io::QuarnUtil::certificateToBase64(c);
}

// What the configurations of the tests name: a gateway token (file and inline form), a trusted
// root (the token's own certificate, as a PEM file and inline) and a portal key (file and
// inline). Made once per program: token serialisation is deliberately slow.
struct ConfigMaterial {
  static constexpr const char* kPassword = "token-password-1";

  TempDir dir;
  std::shared_ptr<quarn::core::IToken> token;
  std::string tokenPath;
  std::string tokenBase64;
  std::shared_ptr<quarn::core::ICertificate> root;
  std::string rootPath;
  std::string rootPEM;
  std::string rootBase64;
  std::shared_ptr<quarn::core::IAsymmetricPublicKey> portalKey;
  std::string portalKeyPath;
  std::string portalKeyBase64;

  static const ConfigMaterial& get() {
    static const ConfigMaterial material;
    return material;
  }

  // The placeholders that fixture files use.
  std::map<std::string, std::string> placeholders() const {
    return {
        {"PASSWORD", kPassword},
        {"TOKEN_PATH", tokenPath},
        {"TOKEN_INLINE", tokenBase64},
        {"ROOTS_PATH", rootPath},
        {"ROOT_INLINE", rootBase64},
        {"KEY_PATH", portalKeyPath},
        {"KEY_INLINE", portalKeyBase64},
        {"INTERMEDIATE_INLINE", readBase64Certificate(sharedFixturePath("intermediate-ca.pem"))},
        {"SECOND_INTERMEDIATE_INLINE",
         readBase64Certificate(sharedFixturePath("second-intermediate-ca.pem"))},
        {"ROOT_CA_INLINE", readBase64Certificate(sharedFixturePath("root-ca.pem"))}};
  }

  static std::string readBase64Certificate(const std::string& pemPath) {
    return certificateBase64(zrb::io::QuarnUtil::certificateFromPEMText(readText(pemPath)));
  }

 private:
  ConfigMaterial() {
    using zrb::io::QuarnUtil;
    token = QuarnUtil::createGatewayToken(kPassword);
    tokenPath = dir.file("gateway.p12");
    QuarnUtil::saveToken(tokenPath, kPassword, token);
    tokenBase64 = QuarnUtil::tokenToBase64(token, kPassword);
    root = token->getCertificate();
    rootPEM = root->toPEM();
    rootPath = dir.file("roots.pem");
    writeText(rootPath, rootPEM);
    rootBase64 = certificateBase64(root);
    portalKey = QuarnUtil::createGatewayToken("portal-password")->getPublicKey();
    portalKeyPath = dir.file("kvr.pub");
    QuarnUtil::savePublicKey(portalKey, portalKeyPath);
    portalKeyBase64 = QuarnUtil::encodePublicKey(portalKey);
  }
};

// A server record that passes its checks: token and trusted roots by path.
inline ServerConfigData pathServerRecord() {
  const ConfigMaterial& m = ConfigMaterial::get();
  ServerConfigData data;
  data.port = 8443;
  data.storagePath = "data";
  data.privateKeyPassword = ConfigMaterial::kPassword;
  data.privateKeyPath = m.tokenPath;
  data.securityContextPassword = "storage-password";
  data.trustedRootCAsPath = m.rootPath;
  return data;
}

// A portal-client record that passes its checks: the key inline.
inline KVRClientConfigData inlineKVRRecord() {
  KVRClientConfigData data;
  data.kvrUrl = "https://kvr.example/";
  data.publicKeyInline = ConfigMaterial::get().portalKeyBase64;
  data.aclExpirationInterval = 600;
  return data;
}

}  // namespace zrb::config::testing
