// No password, token text or private key reaches a log line or an exception text, whatever the
// token operations run into.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QuarnUtilTestSupport.h"
#include "quarn/logging/Logger.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::io {
namespace {

// Distinctive texts that cannot turn up in a log or message by chance, so any match is a leak.
constexpr const char* kPassword = "Zq7-distinctive-SECRET-5f1e9c";
constexpr const char* kWrongPassword = "Wr0ng-distinctive-GUESS-77ab";

// Pieces of a secret that a leak would carry: the whole text for short ones, and overlapping
// slices of long ones, so that a partial or re-wrapped copy is caught too.
std::vector<std::string> secretPieces(const std::string& secret) {
  // Slices of 24 start every 12 characters and overlap by half; a 60-character secret gives slices
  // at 0, 12, 24 and 36, and a secret of 24 characters or fewer is searched for whole.
  constexpr std::size_t kSlice = 24;
  if (secret.size() <= kSlice) return {secret};
  std::vector<std::string> pieces;
  for (std::size_t offset = 0; offset + kSlice <= secret.size(); offset += kSlice / 2) {
    pieces.push_back(secret.substr(offset, kSlice));
  }
  return pieces;
}

// The Base64 lines of every PEM block with the given label.
std::vector<std::string> pemBodyLines(const std::string& text, const std::string& label) {
  std::vector<std::string> lines;
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  std::size_t start = text.find(begin);
  while (start != std::string::npos) {
    const std::size_t stop = text.find(end, start);
    // The first body line starts just after the newline that ends the BEGIN line.
    std::size_t lineStart = text.find('\n', start) + 1;
    while (lineStart < stop) {
      const std::size_t lineEnd = text.find('\n', lineStart);
      const std::string line = text.substr(lineStart, lineEnd - lineStart);
      // Lines under 16 characters, such as a short last line of a block, are not searched for, so
      // a chance match of a few Base64 characters does not count.
      if (line.size() >= 16) lines.push_back(line);
      lineStart = lineEnd + 1;
    }
    // Searching on from the END marker finds any further block with the same label.
    start = text.find(begin, stop);
  }
  return lines;
}

TEST(QuarnUtilSecretTest, NoSecretInLogsOrExceptions) {
  const test_support::ScratchDirectory dir;
  const test_support::LogCapture log;
  // This message is checked below to prove the capture receives lines, so an empty log cannot pass
  // the leak check unseen.
  quarn::logging::Logger::logMessage(quarn::logging::Logger::kError, "capture works");

  std::vector<std::string> exceptionTexts;
  // Records each exception text under its name; anything not derived from std::exception escapes
  // and fails the test.
  const auto attempt = [&](const char* name, const std::function<void()>& operation) {
    try {
      operation();
    } catch (const std::exception& e) {
      exceptionTexts.push_back(std::string(name) + ": " + e.what());
    }
  };

  const std::string tokenPath = dir.file("gateway.p12");
  const std::string keyPath = dir.file("gateway.key");
  const auto token = QuarnUtil::createGatewayToken(kPassword);
  QuarnUtil::saveToken(tokenPath, kPassword, token);
  const std::string tokenText = QuarnUtil::tokenToBase64(token, kPassword);
  std::string damagedText = tokenText;
  // '!' is not a Base64 character, so this copy fails at decoding, while the flipped copy below
  // stays valid Base64 and reaches the token parsing with altered bytes.
  damagedText[damagedText.size() / 2] = '!';
  std::string corruptedText = tokenText;
  char& flipped = corruptedText[corruptedText.size() / 2];
  flipped = flipped == 'A' ? 'B' : 'A';

  // openssl exports the private key encrypted under the same password for loadKeyPairFile, then
  // prints it unencrypted so its Base64 lines can be searched for as secrets.
  const auto exported = test_support::runCommand(
      "openssl pkcs12 -in '" + tokenPath + "' -passin 'pass:" + kPassword +
      "' -nocerts -passout 'pass:" + kPassword + "' -out '" + keyPath + "'");
  ASSERT_EQ(exported.exitCode, 0) << exported.output;
  const auto plainKey = test_support::runCommand(
      "openssl pkcs12 -in '" + tokenPath + "' -passin 'pass:" + kPassword + "' -nocerts -nodes");
  ASSERT_EQ(plainKey.exitCode, 0) << plainKey.output;
  const auto privateKeyLines = pemBodyLines(plainKey.output, "PRIVATE KEY");
  ASSERT_FALSE(privateKeyLines.empty());

  attempt("load", [&] { QuarnUtil::loadTokenFile(tokenPath, kPassword); });
  attempt("load, wrong password", [&] { QuarnUtil::loadTokenFile(tokenPath, kWrongPassword); });
  attempt("Base64", [&] { QuarnUtil::tokenFromBase64(tokenText, kPassword); });
  attempt("Base64, wrong password", [&] { QuarnUtil::tokenFromBase64(tokenText, kWrongPassword); });
  attempt("Base64, damaged", [&] { QuarnUtil::tokenFromBase64(damagedText, kPassword); });
  attempt("Base64, corrupted", [&] { QuarnUtil::tokenFromBase64(corruptedText, kPassword); });
  attempt("password as Base64", [&] { QuarnUtil::tokenFromBase64(kPassword, kPassword); });
  attempt("save, missing directory",
          [&] { QuarnUtil::saveToken(dir.file("missing/x.p12"), kPassword, token); });
  attempt("save, empty password", [&] { QuarnUtil::saveToken(tokenPath, "", token); });
  attempt("key pair", [&] { QuarnUtil::loadKeyPairFile(keyPath, kPassword); });
  attempt("key pair, wrong password", [&] { QuarnUtil::loadKeyPairFile(keyPath, kWrongPassword); });
  attempt("password as key text", [&] { QuarnUtil::decodePublicKey(kPassword); });
  attempt("password as certificate", [&] { QuarnUtil::certificateFromPEMText(kPassword); });
  attempt("create, empty password", [&] { QuarnUtil::createGatewayToken(""); });
  // The failures above must have happened, or the test proves nothing about their texts.
  EXPECT_GE(exceptionTexts.size(), 9u);

  // The secrets are both passwords whole, plus slices of the token text and of each private-key
  // line.
  std::vector<std::string> secrets = {kPassword, kWrongPassword};
  for (const auto& piece : secretPieces(tokenText)) secrets.push_back(piece);
  for (const auto& line : privateKeyLines) {
    for (const auto& piece : secretPieces(line)) secrets.push_back(piece);
  }

  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("capture works"), std::string::npos);
  std::vector<std::string> texts = lines;
  texts.insert(texts.end(), exceptionTexts.begin(), exceptionTexts.end());
  // The log lines and the exception texts are searched alike, so a secret is caught whichever way
  // it surfaced.
  for (const std::string& text : texts) {
    for (const std::string& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "leaked in: " << text;
    }
  }
}

}  // namespace
}  // namespace zrb::io
