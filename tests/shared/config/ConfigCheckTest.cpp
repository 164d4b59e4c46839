// The configuration checks: forms of check, the pair checks with loading, the list builders'
// order and field names, and how a failed list is logged and raised.

#include <gtest/gtest.h>

#include <limits>

#include "ConfigTestSupport.h"
#include "quarn/logging/Logger.h"
#include "shared/config/ConfigCheck.h"
#include "shared/exception/ConfigError.h"

namespace zrb::config {
namespace {

using quarn::logging::Logger;
using testing::ConfigMaterial;
using testing::LogCapture;
using testing::LogLine;

// The range tests use kUInt32Max + 1 as the first failing value. It does not overflow because the
// arithmetic is 64-bit.
constexpr std::uint64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();

// Every alternative of the result variant carries a fieldName, so one generic lambda reads it.
std::string_view fieldNameOf(const ConfigCheckResult& result) {
  return std::visit([](const auto& r) { return r.fieldName; }, result);
}

// A valid result gives an empty string, so table rows can use "" for a pass. getError is only
// called on a failed result.
std::string errorOf(const ConfigCheckResult& result) {
  return std::visit([](const auto& r) { return r.isValid() ? std::string() : r.getError(); },
                    result);
}

std::vector<std::string> fieldNames(const ConfigCheckList& list) {
  std::vector<std::string> names;
  for (const auto& result : list) names.emplace_back(fieldNameOf(result));
  return names;
}

// The first result of `list` with the field name, or a failure.
const ConfigCheckResult& resultFor(const ConfigCheckList& list, std::string_view field) {
  for (const auto& result : list) {
    if (fieldNameOf(result) == field) return result;
  }
  throw std::runtime_error("no result for " + std::string(field));
}

// An absent optional value passes. An absent required value fails with "Field has no value". Both
// bounds are inclusive (1 and 10 pass, 0 and 11 fail). Every result records its min and max.
TEST(RangeCheckTest, OptionalAndRequiredFormsRecordTheirBounds) {
  struct Case {
    bool required;
    std::optional<std::uint64_t> value;
    std::uint64_t min;
    std::uint64_t max;
    const char* error;  // empty: passes
  };
  const Case cases[] = {
      {false, std::nullopt, 1, 10, ""},
      {true, std::nullopt, 1, 10, "Field has no value"},
      {false, 1, 1, 10, ""},
      {false, 10, 1, 10, ""},
      {false, 0, 1, 10, "Field is not in range"},
      {true, 11, 1, 10, "Field is not in range"},
      {true, 0, 0, kUInt32Max, ""},
      {true, kUInt32Max + 1, 0, kUInt32Max, "Field is not in range"},
  };
  for (const Case& c : cases) {
    // 999999 only labels the absent-value rows in the trace.
    SCOPED_TRACE(std::to_string(c.value.value_or(999999)) + (c.required ? " required" : ""));
    const RangeCheckResult result = c.required ? checkRangeRequired("R.f", c.value, c.min, c.max)
                                               : checkRangeOptional("R.f", c.value, c.min, c.max);
    EXPECT_EQ(result.fieldName, "R.f");
    EXPECT_EQ(result.min, c.min);
    EXPECT_EQ(result.max, c.max);
    EXPECT_EQ(result.isValid(), std::string_view(c.error).empty());
    if (!result.isValid()) {
      EXPECT_EQ(result.getError(), c.error);
    }
  }
}

TEST(RangeCheckTest, PortCheckOrdersItsBoundsAndNamesTheServerPort) {
  for (const auto& [a, b] : {std::pair<std::uint64_t, std::uint64_t>{1024, 65534}, {65534, 1024}}) {
    const RangeCheckResult passed = checkPort(65534, a, b);
    EXPECT_TRUE(passed.isValid());
    EXPECT_EQ(passed.fieldName, "ServerConfigData.port");
    EXPECT_EQ(passed.min, 1024u);
    EXPECT_EQ(passed.max, 65534u);
    EXPECT_FALSE(checkPort(1023, a, b).isValid());
    EXPECT_FALSE(checkPort(65535, a, b).isValid());
    EXPECT_EQ(checkPort(std::nullopt, a, b).getError(), "Field has no value");
  }
}

TEST(CheckLoggingTest, FailedResultsAreLoggedWithTheirFieldAndRangeBounds) {
  const LogCapture log;
  // Only failures are logged, at error level. A range failure adds "value should be from min to
  // max" even when the value is absent. A presence failure adds nothing. The prefix goes before
  // the field name. Valid results, including an absent optional value, log nothing.
  logCheckResult("", checkRangeRequired("ServerConfigData.port", 65535, 1024, 65534));
  logCheckResult("", checkRangeRequired("X.missing", std::nullopt, 0, 7));
  logCheckResult("prefix ",
                 checkPresence("ServerConfigData.storagePath", std::optional<std::string>()));
  logCheckResult("", checkPresence("X.present", std::optional<int>(1)));
  logCheckResult("", checkRangeOptional("X.valid", std::nullopt, 1, 2));
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{
                {Logger::kError,
                 "ServerConfigData.port: Field is not in range, value should be from 1024 to "
                 "65534"},
                {Logger::kError, "X.missing: Field has no value, value should be from 0 to 7"},
                {Logger::kError, "prefix ServerConfigData.storagePath: Field has no value"},
            }));
}

// Every failed result is logged in list order, then a single ConfigError is raised with the given
// message.
TEST(CheckLoggingTest, EvaluationLogsEveryFailureInOrderThenRaisesOnce) {
  ConfigCheckList list;
  list.emplace_back(checkPresence("A.first", std::optional<int>()));
  list.emplace_back(checkPresence("A.ok", std::optional<int>(1)));
  list.emplace_back(checkRangeOptional("A.second", 5, 1, 4));
  const LogCapture log;
  try {
    evaluateCheckList(list, "makeConfiguration: Invalid AData content");
    ADD_FAILURE() << "no exception";
  } catch (const exception::ConfigError& e) {
    EXPECT_STREQ(e.what(), "makeConfiguration: Invalid AData content");
  }
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "A.first: Field has no value",
                             "A.second: Field is not in range, value should be from 1 to 4"}));

  const LogCapture quiet;
  // Removing the two failing entries leaves only A.ok, so the evaluation neither logs nor raises.
  list.erase(list.begin());
  list.pop_back();
  EXPECT_NO_THROW(evaluateCheckList(list, "unused"));
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(ServerChecksTest, ListHasItsFieldsInOrderWithProxyChecksAppended) {
  ServerConfigData data;
  // For a default record the eight server checks come in this order, and no proxy checks are added
  // without proxyConfiguration.
  EXPECT_EQ(fieldNames(validateServerConfigData(data)),
            (std::vector<std::string>{
                "ServerConfigData.storagePath", "ServerConfigData.securityContextPassword",
                "ServerConfigData.trustedRootCAs", "ServerConfigData.privateKey",
                "ServerConfigData.ioLogCapacity", "ServerConfigData.ioStatusPrintInterval",
                "ServerConfigData.ioWorkerThreads", "ServerConfigData.additionalIntermediates"}));
  data.proxyConfiguration = ProxyConfigData{};
  ConfigCheckList list;
  list.emplace_back(checkPresence("Before.first", std::optional<int>(1)));
  // The overload appends to an existing list and keeps earlier entries. The total is 13: 1
  // existing entry + 8 server checks + 4 proxy checks.
  validateServerConfigData(data, list);
  const auto names = fieldNames(list);
  ASSERT_EQ(names.size(), 13u);
  EXPECT_EQ(names.front(), "Before.first");
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
            (std::vector<std::string>{"ProxyConfigData.host", "ProxyConfigData.port",
                                      "ProxyConfigData.exceptions", "ProxyConfigData.useTLS"}));
}

// ioWorkerThreads accepts 1 to 255. ioLogCapacity accepts 0 to the 32-bit maximum.
// ioStatusPrintInterval accepts 0 and rejects one past the 32-bit maximum.
TEST(ServerChecksTest, NumbersAtAndBeyondTheirBounds) {
  struct Case {
    std::optional<std::uint64_t> ServerConfigData::*member;
    const char* field;
    std::uint64_t value;
    bool valid;
  };
  const Case cases[] = {
      {&ServerConfigData::ioWorkerThreads, "ServerConfigData.ioWorkerThreads", 0, false},
      {&ServerConfigData::ioWorkerThreads, "ServerConfigData.ioWorkerThreads", 1, true},
      {&ServerConfigData::ioWorkerThreads, "ServerConfigData.ioWorkerThreads", 255, true},
      {&ServerConfigData::ioWorkerThreads, "ServerConfigData.ioWorkerThreads", 256, false},
      {&ServerConfigData::ioLogCapacity, "ServerConfigData.ioLogCapacity", 0, true},
      {&ServerConfigData::ioLogCapacity, "ServerConfigData.ioLogCapacity", kUInt32Max, true},
      {&ServerConfigData::ioLogCapacity, "ServerConfigData.ioLogCapacity", kUInt32Max + 1, false},
      {&ServerConfigData::ioStatusPrintInterval, "ServerConfigData.ioStatusPrintInterval", 0, true},
      {&ServerConfigData::ioStatusPrintInterval, "ServerConfigData.ioStatusPrintInterval",
       kUInt32Max + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(c.value));
    ServerConfigData data = testing::pathServerRecord();
    // Only the member under test is replaced through the member pointer. The rest of the record
    // comes from pathServerRecord.
    data.*c.member = c.value;
    const ConfigCheckList list = validateServerConfigData(data);
    EXPECT_EQ(isValidCheck(resultFor(list, c.field)), c.valid);
    if (!c.valid) {
      EXPECT_EQ(errorOf(resultFor(list, c.field)), "Field is not in range");
    }
  }
}

// The password is checked first: a missing password is reported even when a path is given. After
// that, exactly one of path and inline text must be present. A loaded token's certificate must
// equal the support root certificate. No case logs anything.
TEST(ServerChecksTest, PrivateKeyPairAndPassword) {
  const ConfigMaterial& m = ConfigMaterial::get();
  struct Case {
    const char* name;
    std::optional<std::string> password;
    std::optional<std::string> path;
    std::optional<std::string> inlineText;
    const char* error;  // empty: passes with the token
  };
  const Case cases[] = {
      {"no password", std::nullopt, std::nullopt, std::nullopt,
       "Missing mandatory field: privateKeyPassword"},
      {"no password, path", std::nullopt, m.tokenPath, std::nullopt,
       "Missing mandatory field: privateKeyPassword"},
      {"both", ConfigMaterial::kPassword, m.tokenPath, m.tokenBase64,
       "Both fields are present: privateKeyPath and privateKeyInline. Use only one."},
      {"neither", ConfigMaterial::kPassword, std::nullopt, std::nullopt,
       "Missing both fields: privateKeyPath and privateKeyInline."},
      {"path", ConfigMaterial::kPassword, m.tokenPath, std::nullopt, ""},
      {"inline", ConfigMaterial::kPassword, std::nullopt, m.tokenBase64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConfigData data;
    data.privateKeyPassword = c.password;
    data.privateKeyPath = c.path;
    data.privateKeyInline = c.inlineText;
    const LogCapture log;
    PrivateKeyCheckResult result = hasPrivateKey(data);
    EXPECT_EQ(result.fieldName, "ServerConfigData.privateKey");
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(result.isValid());
      EXPECT_TRUE(result.getValue()->getCertificate()->equals(*m.root));
    } else {
      ASSERT_FALSE(result.isValid());
      EXPECT_EQ(result.getError(), c.error);
    }
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(ServerChecksTest, LoadFailureOfTheTokenIsLoggedByLoaderAndCheck) {
  ServerConfigData data;
  data.privateKeyPassword = "pw";
  data.privateKeyPath = ConfigMaterial::get().dir.file("no-such-token.p12");
  const LogCapture log;
  const PrivateKeyCheckResult result = hasPrivateKey(data);
  ASSERT_FALSE(result.isValid());
  // The loader's error text becomes the check's error. The loader logs one line and the check logs
  // a second, with its own prefix.
  EXPECT_EQ(result.getError(), "File not found");
  const auto texts = log.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].rfind("parseTokenFromP12File: ", 0), 0u);
  EXPECT_EQ(texts[1], "hasPrivateKey: File not found");
  // The password never reaches the log.
  EXPECT_FALSE(log.contains(": pw"));
}

TEST(ServerChecksTest, TrustedRootsPairAndLoading) {
  const ConfigMaterial& m = ConfigMaterial::get();
  const testing::TempDir dir;
  const std::string empty = dir.file("empty.pem");
  testing::writeText(empty, "");
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::optional<CertificateDataList> inlineList;
    const char* error;  // empty: passes with one certificate
    std::vector<std::string> logged;
  };
  // When both fields are set, the check fails before the file is read, so the missing file causes
  // no log line. An empty inline list and a PEM file with no certificates give the same error. PEM
  // and Base64 inline text are both accepted.
  const Case cases[] = {
      {"both (the file is not read)",
       dir.file("missing.pem"),
       CertificateDataList{},
       "Both fields are present: trustedRootCAsPath and trustedRootCAsInline. Use only one.",
       {}},
      {"neither",
       std::nullopt,
       std::nullopt,
       "Missing both fields: trustedRootCAsPath and trustedRootCAsInline.",
       {}},
      {"empty inline list",
       std::nullopt,
       CertificateDataList{},
       "No trusted root CAs configured. Please make sure it is in PEM format.",
       {}},
      {"file without certificates",
       empty,
       std::nullopt,
       "No trusted root CAs configured. Please make sure it is in PEM format.",
       {}},
      {"path", m.rootPath, std::nullopt, "", {}},
      {"inline PEM", std::nullopt, CertificateDataList{{m.rootPEM}}, "", {}},
      {"inline Base64", std::nullopt, CertificateDataList{{m.rootBase64}}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConfigData data;
    data.trustedRootCAsPath = c.path;
    data.trustedRootCAsInline = c.inlineList;
    const LogCapture log;
    TrustedRootCAsCheckResult result = hasTrustedRootCAs(data);
    EXPECT_EQ(result.fieldName, "ServerConfigData.trustedRootCAs");
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(result.isValid());
      ASSERT_EQ(result.getValue().size(), 1u);
      EXPECT_TRUE(result.getValue()[0]->equals(*m.root));
    } else {
      ASSERT_FALSE(result.isValid());
      EXPECT_EQ(result.getError(), c.error);
    }
    EXPECT_EQ(log.texts(), c.logged);
  }
}

TEST(ServerChecksTest, TrustedRootsLoadFailuresBecomeTheCheckError) {
  ServerConfigData missingFile;
  missingFile.trustedRootCAsPath = ConfigMaterial::get().dir.file("missing.pem");
  {
    const LogCapture log;
    const auto result = hasTrustedRootCAs(missingFile);
    EXPECT_EQ(result.getError(), "File not found");
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "hasTrustedRootCAs: File not found");
  }
  // The inline entry has no text. Reading it raises std::bad_optional_access, which the check
  // turns into its error: the exception's text, logged once after "invalid configuration: ".
  ServerConfigData entryWithoutText;
  entryWithoutText.trustedRootCAsInline = CertificateDataList{{std::nullopt}};
  {
    const LogCapture log;
    const auto result = hasTrustedRootCAs(entryWithoutText);
    ASSERT_FALSE(result.isValid());
    const std::string what = std::bad_optional_access().what();
    EXPECT_EQ(result.getError(), what);
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{"hasTrustedRootCAs: invalid configuration: " + what});
  }
}

TEST(ServerChecksTest, AdditionalIntermediatesCheck) {
  ServerConfigData data;
  {
    // An absent list is valid and yields no certificates.
    CertificateListCheckResult absent = certificatesCheckOptional(data);
    ASSERT_TRUE(absent.isValid());
    EXPECT_TRUE(absent.getValue().empty());
    EXPECT_EQ(absent.fieldName, "ServerConfigData.additionalIntermediates");
  }
  // The first entry is the valid root and the second is not a certificate. The whole check fails
  // with the parser's error, and both the parser and the check log a line.
  data.additionalIntermediates = CertificateDataList{{ConfigMaterial::get().rootBase64}, {"AAAA"}};
  {
    const LogCapture log;
    const auto result = certificatesCheckOptional(data);
    EXPECT_EQ(result.getError(), "Invalid certificate byte content");
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("parseCertificateFromPEMBase64String: ", 0), 0u);
    EXPECT_EQ(texts[1],
              "certificatesCheckOptional: ServerConfigData.additionalIntermediates: Invalid "
              "certificate byte content");
  }
  // An entry without text is no check failure here: it leaves the check.
  data.additionalIntermediates = CertificateDataList{{std::nullopt}};
  EXPECT_THROW(certificatesCheckOptional(data), std::bad_optional_access);
  EXPECT_THROW(validateServerConfigData(data), std::bad_optional_access);
}

TEST(KVRClientChecksTest, PublicKeyPairAndLoading) {
  const ConfigMaterial& m = ConfigMaterial::get();
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::optional<std::string> inlineText;
    const char* error;
    std::size_t loggedLines;  // only the loader logs
  };
  // Both and neither fail without any logging. A bad inline key or a missing file logs one line
  // from the loader, and the check adds none (hasPrivateKey adds its own line).
  const Case cases[] = {
      {"both", m.portalKeyPath, m.portalKeyBase64,
       "Both fields are present: publicKeyPath and publicKeyInline. Use only one.", 0},
      {"neither", std::nullopt, std::nullopt,
       "Missing both fields: publicKeyPath and publicKeyInline.", 0},
      {"bad inline", std::nullopt, "AAAA", "Invalid bytes content", 1},
      {"missing file", m.dir.file("missing.pub"), std::nullopt, "File not found", 1},
      {"path", m.portalKeyPath, std::nullopt, "", 0},
      {"inline", std::nullopt, m.portalKeyBase64, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KVRClientConfigData data;
    data.publicKeyPath = c.path;
    data.publicKeyInline = c.inlineText;
    const LogCapture log;
    PublicKeyCheckResult result = checkPublicKey(data);
    EXPECT_EQ(result.fieldName, "KVRClientConfigData.publicKey");
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(result.isValid());
      EXPECT_TRUE(result.getValue()->equals(*m.portalKey));
    } else {
      ASSERT_FALSE(result.isValid());
      EXPECT_EQ(result.getError(), c.error);
    }
    EXPECT_EQ(log.lines().size(), c.loggedLines);
  }
}

TEST(KVRClientChecksTest, ListOrderAndRanges) {
  // The six KVR client checks come in this order.
  EXPECT_EQ(fieldNames(validateKVRClientConfigData(testing::inlineKVRRecord())),
            (std::vector<std::string>{
                "KVRClientConfigData.kvrUrl", "KVRClientConfigData.publicKey",
                "KVRClientConfigData.aclExpirationInterval", "KVRClientConfigData.updateInterval",
                "KVRClientConfigData.readWriteTimeout", "KVRClientConfigData.logCapacity"}));
  struct Case {
    std::optional<std::uint64_t> KVRClientConfigData::*member;
    const char* field;
    std::optional<std::uint64_t> value;
    const char* error;  // empty: passes
  };
  // aclExpirationInterval is required and accepts 1 to 259200. updateInterval accepts 1 to the
  // 32-bit maximum. readWriteTimeout rejects 0 and accepts 1. logCapacity accepts 0 and rejects
  // one past the 32-bit maximum.
  const Case cases[] = {
      {&KVRClientConfigData::aclExpirationInterval, "KVRClientConfigData.aclExpirationInterval",
       259200, ""},
      {&KVRClientConfigData::aclExpirationInterval, "KVRClientConfigData.aclExpirationInterval",
       259201, "Field is not in range"},
      {&KVRClientConfigData::aclExpirationInterval, "KVRClientConfigData.aclExpirationInterval", 0,
       "Field is not in range"},
      {&KVRClientConfigData::aclExpirationInterval, "KVRClientConfigData.aclExpirationInterval",
       std::nullopt, "Field has no value"},
      {&KVRClientConfigData::updateInterval, "KVRClientConfigData.updateInterval", 0,
       "Field is not in range"},
      {&KVRClientConfigData::updateInterval, "KVRClientConfigData.updateInterval", kUInt32Max, ""},
      {&KVRClientConfigData::updateInterval, "KVRClientConfigData.updateInterval", kUInt32Max + 1,
       "Field is not in range"},
      {&KVRClientConfigData::readWriteTimeout, "KVRClientConfigData.readWriteTimeout", 0,
       "Field is not in range"},
      {&KVRClientConfigData::readWriteTimeout, "KVRClientConfigData.readWriteTimeout", 1, ""},
      {&KVRClientConfigData::logCapacity, "KVRClientConfigData.logCapacity", 0, ""},
      {&KVRClientConfigData::logCapacity, "KVRClientConfigData.logCapacity", kUInt32Max + 1,
       "Field is not in range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " +
                 (c.value ? std::to_string(*c.value) : std::string("absent")));
    KVRClientConfigData data = testing::inlineKVRRecord();
    // Each row starts again from a fresh inline record, so only one member differs from it.
    data.*c.member = c.value;
    const ConfigCheckList list = validateKVRClientConfigData(data);
    EXPECT_EQ(errorOf(resultFor(list, c.field)), c.error);
  }
}

TEST(ProxyChecksTest, AllFourRequiredAndPortRange) {
  const LogCapture log;
  // An empty proxy record fails all four checks. The port check reports its bounds as 1024 to
  // 65535.
  const ConfigCheckList missing = validateProxyConfigData(ProxyConfigData{});
  for (const auto& result : missing) logCheckResult("", result);
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{
                "ProxyConfigData.host: Field has no value",
                "ProxyConfigData.port: Field has no value, value should be from 1024 to 65535",
                "ProxyConfigData.exceptions: Field has no value",
                "ProxyConfigData.useTLS: Field has no value"}));
  for (const auto& [port, valid] :
       {std::pair<std::uint64_t, bool>{1023, false}, {1024, true}, {65535, true}}) {
    SCOPED_TRACE(port);
    const ConfigCheckList list =
        validateProxyConfigData(ProxyConfigData{"proxy", port, std::vector<std::string>{}, false});
    EXPECT_EQ(std::all_of(list.begin(), list.end(), isValidCheck), valid);
  }
}

}  // namespace
}  // namespace zrb::config
