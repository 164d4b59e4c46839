// The lenient readers of the configuration records: number, string, bool and list rules, the
// warnings for keys that do not convert, and the records that stay present with absent members.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value_to.hpp>

#include "ConfigTestSupport.h"
#include "quarn/logging/Logger.h"
#include "shared/config/CertificateJSON.h"
#include "shared/config/ConfigMemberReader.h"
#include "shared/config/KVRClientConfigJSON.h"
#include "shared/config/ProxyConfigJSON.h"
#include "shared/config/ServerConfigJSON.h"
#include "shared/exception/ConfigError.h"

namespace zrb::config {
namespace {

using quarn::logging::Logger;
using testing::LogCapture;
using testing::LogLine;

// boost::json::parse throws on malformed text, so every test text here must be valid JSON, even
// where the record reader is expected to refuse the value it holds.
boost::json::value json(std::string_view text) { return boost::json::parse(text); }

// Converts through boost::json::value_to, so each test runs whatever conversion the record type
// provides, exactly as production reading does.
template <typename Record>
Record read(std::string_view text) {
  return boost::json::value_to<Record>(json(text));
}

// Table-driven check of toUnsigned against a bound: whole-valued doubles pass (8443.0 gives 8443,
// 1e3 gives 1000), while fractions, negatives, non-numbers and anything above the bound give an
// empty result. With k16, 65535 and 65535.0 pass but 65536 fails.
TEST(UnsignedNumberRuleTest, AcceptsWholeNumbersWithinTheBoundAndNothingElse) {
  constexpr std::uint64_t k64 = ConfigMemberReader::kUInt64Max;
  constexpr std::uint64_t k16 = ConfigMemberReader::kUInt16Max;
  struct Case {
    const char* json;
    std::uint64_t max;
    std::optional<std::uint64_t> expected;  // empty: conversion failure
  };
  // 18446744073709551616 does not fit an unsigned 64-bit integer, so the parser yields a double,
  // and that double exceeds kUInt64Max; 9007199254740993 stays an integer and so stays exact.
  const Case cases[] = {
      {"0", k64, 0},
      {"18446744073709551615", k64, k64},
      {"8443", k64, 8443},
      {"8443.0", k64, 8443},
      {"1e3", k64, 1000},
      {"9007199254740993", k64, 9007199254740993ULL},  // beyond double precision, still exact
      {"-1", k64, std::nullopt},
      {"-0.5", k64, std::nullopt},
      {"8443.5", k64, std::nullopt},
      {"18446744073709551616", k64, std::nullopt},  // parsed as the double 2^64
      {"1e30", k64, std::nullopt},
      {"\"8443\"", k64, std::nullopt},
      {"true", k64, std::nullopt},
      {"null", k64, std::nullopt},
      {"[1]", k64, std::nullopt},
      {"{}", k64, std::nullopt},
      {"65535", k16, 65535},
      {"65535.0", k16, 65535},
      {"65536", k16, std::nullopt},
      {"65536.0", k16, std::nullopt},
      {"70000", k16, std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace names both the input and the bound, because the same text can pass under k64 and
    // fail under k16.
    SCOPED_TRACE(std::string(c.json) + " max " + std::to_string(c.max));
    const auto result = ConfigMemberReader::toUnsigned(json(c.json), c.max);
    // ASSERT_EQ returns from the whole test on a mismatch, so the dereference below never runs on
    // an empty result.
    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(*result, *c.expected);
    }
  }
}

// Every known key with a well-typed value lands in its member, and unknown keys ("version",
// "unknownKey", the proxy's "other") are skipped without a log line. Several JSON names differ
// from member names, e.g. ioWorkerThreadsCount fills ioWorkerThreads.
TEST(ServerConfigReaderTest, ReadsEveryKeyOfAFlatObject) {
  const LogCapture log;
  const auto data = read<ServerConfigData>(R"({
      "version": 2, "unknownKey": [1, 2],
      "port": 8443, "storagePath": "data", "privateKeyPassword": "pw",
      "privateKeyInline": "AAAA", "privateKeyPath": "gw.p12", "securityContextPassword": "scp",
      "trustedRootCAsInline": [{"certificate": "CERT"}], "trustedRootCAsPath": "roots.pem",
      "ioLogCapacityInLines": 0, "ioStatusPrintIntervalInSeconds": 60,
      "ioWorkerThreadsCount": 4, "additionalIntermediates": [],
      "proxyUsername": "user", "proxyPassword": "secret",
      "proxyConfiguration": {"host": "proxy", "port": 3128, "exceptions": ["a", "b"],
                             "useTLS": true, "other": 1},
      "skipRevocationChecks": false})");
  // Members not set here stay absent, so the equality also proves the reader filled nothing extra.
  ServerConfigData expected;
  expected.port = 8443;
  expected.storagePath = "data";
  expected.privateKeyPassword = "pw";
  expected.privateKeyInline = "AAAA";
  expected.privateKeyPath = "gw.p12";
  expected.securityContextPassword = "scp";
  expected.trustedRootCAsInline = CertificateDataList{{"CERT"}};
  expected.trustedRootCAsPath = "roots.pem";
  expected.ioLogCapacity = 0;
  expected.ioStatusPrintInterval = 60;
  expected.ioWorkerThreads = 4;
  // An empty array gives a present, empty list, not an absent member.
  expected.additionalIntermediates = CertificateDataList{};
  expected.proxyUsername = "user";
  expected.proxyPassword = "secret";
  // Built in member order host, port, exceptions, useTLS, matching the proxy object in the text.
  expected.proxyConfiguration = ProxyConfigData{"proxy", 3128, {{"a", "b"}}, true};
  expected.skipRevocationChecks = false;
  EXPECT_EQ(data, expected);
  // No log line at all, so unknown keys are ignored silently rather than warned about.
  EXPECT_TRUE(log.lines().empty());
}

// A key whose value has the wrong type (a quoted number, null for a string, -4 or 8443.5 for a
// count, an object instead of a list) stays absent and gets one warning. Only
// securityContextPassword converts, so it alone is present.
TEST(ServerConfigReaderTest, KeysThatDoNotConvertAreWarnedAboutInTableOrderAndLeftAbsent) {
  const LogCapture log;
  const auto data = read<ServerConfigData>(R"({
      "skipRevocationChecks": "true", "port": "8443", "storagePath": 5,
      "privateKeyPassword": null, "securityContextPassword": "kept",
      "ioWorkerThreadsCount": -4, "ioLogCapacityInLines": 8443.5,
      "trustedRootCAsInline": {"certificate": "x"}, "proxyUsername": true})");
  ServerConfigData expected;
  expected.securityContextPassword = "kept";
  EXPECT_EQ(data, expected);

  // Warnings follow the reader's own key order, not the text's: skipRevocationChecks is first in
  // the document but warned last.
  const std::vector<std::string> keys = {"port",
                                         "storagePath",
                                         "privateKeyPassword",
                                         "trustedRootCAsInline",
                                         "ioLogCapacityInLines",
                                         "ioWorkerThreadsCount",
                                         "proxyUsername",
                                         "skipRevocationChecks"};
  const auto lines = log.lines();
  // Asserting the count first keeps the indexing below within bounds.
  ASSERT_EQ(lines.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(lines[i].level, Logger::kWarning);
    // rfind(prefix, 0) == 0 is a starts-with test; only the "warning parsing json: <key>: " prefix
    // is fixed, and the reason text after it is not checked.
    EXPECT_EQ(lines[i].text.rfind("warning parsing json: " + keys[i] + ": ", 0), 0u)
        << lines[i].text;
  }
  // The values themselves never reach the log.
  EXPECT_FALSE(log.contains("8443"));
  // "kept" is a value that converted, so successful reads must not log their values either.
  EXPECT_FALSE(log.contains("kept"));
}

// Any non-object gives a default record with every member absent and exactly one error line naming
// the record type.
TEST(ServerConfigReaderTest, NonObjectGivesAnAllAbsentRecordAndAnError) {
  for (const char* text : {"[]", "\"text\"", "null", "7"}) {
    SCOPED_TRACE(text);
    // The capture is made inside the loop so each input sees only its own lines.
    const LogCapture log;
    EXPECT_EQ(read<ServerConfigData>(text), ServerConfigData{});
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{
                  {Logger::kError, "ServerConfigData: deserialization expects JSON object"}}));
  }
}

// Presence of the key alone makes proxyConfiguration present: null still yields a ProxyConfigData
// with all members absent, plus that type's error line, unlike other keys whose bad values leave
// the member absent.
TEST(ServerConfigReaderTest, ProxyConfigurationOfAnyKindMakesThePresentRecord) {
  const LogCapture log;
  const auto data = read<ServerConfigData>(R"({"proxyConfiguration": null})");
  ASSERT_TRUE(data.proxyConfiguration.has_value());
  EXPECT_EQ(*data.proxyConfiguration, ProxyConfigData{});
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{
                {Logger::kError, "ProxyConfigData: deserialization expects JSON object"}}));
}

// 65536 is one above the 16-bit bound, a list with one non-string element is dropped whole rather
// than filtered, and "yes" is not a bool, so only host survives, with one warning per key in the
// order port, exceptions, useTLS.
TEST(ProxyConfigReaderTest, PortAbove16BitsAndMixedExceptionsAreLeftAbsent) {
  const LogCapture log;
  const auto data = read<ProxyConfigData>(
      R"({"host": "proxy", "port": 65536, "exceptions": ["a", 5], "useTLS": "yes"})");
  EXPECT_EQ(data, (ProxyConfigData{"proxy", std::nullopt, std::nullopt, std::nullopt}));
  const auto texts = log.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].rfind("warning parsing json: port: ", 0), 0u);
  EXPECT_EQ(texts[1].rfind("warning parsing json: exceptions: ", 0), 0u);
  EXPECT_EQ(texts[2].rfind("warning parsing json: useTLS: ", 0), 0u);
}

// Contrast with a list holding a bad element: an empty list is present.
TEST(ProxyConfigReaderTest, EmptyExceptionListIsPresent) {
  const auto data = read<ProxyConfigData>(R"({"exceptions": []})");
  ASSERT_TRUE(data.exceptions.has_value());
  EXPECT_TRUE(data.exceptions->empty());
}

// A bad element neither drops the list nor shifts later elements. 5 becomes an element with an
// absent certificate and the CertificateData error; {} becomes the same with no log line;
// {"certificate": 7} becomes the same with a warning.
TEST(CertificateListReaderTest, EveryArrayElementKeepsItsPlace) {
  const LogCapture log;
  const auto data = read<ServerConfigData>(
      R"({"trustedRootCAsInline": [{"certificate": "ONE"}, 5, {}, {"certificate": 7}]})");
  ASSERT_TRUE(data.trustedRootCAsInline.has_value());
  EXPECT_EQ(*data.trustedRootCAsInline,
            (CertificateDataList{{"ONE"}, {std::nullopt}, {std::nullopt}, {std::nullopt}}));
  const auto lines = log.lines();
  // Two lines, not three: the element {} lacks the key, and a missing key is not warned about.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            (LogLine{Logger::kError, "CertificateData: deserialization expects JSON object"}));
  EXPECT_EQ(lines[1].level, Logger::kWarning);
  EXPECT_EQ(lines[1].text.rfind("warning parsing json: certificate: ", 0), 0u);
}

// Only this record's keys are read: port is not among its members, and matching is case-sensitive,
// so "kvrurl" is ignored silently. 60.0 is accepted as the whole number 60.
TEST(KVRClientConfigReaderTest, ReadsItsKeysAndIgnoresTheOthers) {
  const LogCapture log;
  const auto data = read<KVRClientConfigData>(R"({
      "port": 8443, "KVRUrl": "https://kvr.example/", "KVRPublicKeyInline": "KEY",
      "KVRPublicKeyPath": "kvr.pub", "ACLExpirationIntervalInSeconds": 60.0,
      "KVRUpdateIntervalInSeconds": 120, "KVRReadWriteTimeoutInMilliseconds": 5000,
      "logCapacityInLines": 0, "kvrurl": "ignored"})");
  // Aggregate order: URL, inline key, key path, then the four numbers 60, 120, 5000 and 0.
  const KVRClientConfigData expected{"https://kvr.example/", "KEY", "kvr.pub", 60, 120, 5000, 0};
  EXPECT_EQ(data, expected);
  EXPECT_TRUE(log.lines().empty());
}

// Each record type names itself in its non-object error.
TEST(KVRClientConfigReaderTest, NonObjectGivesItsOwnError) {
  const LogCapture log;
  EXPECT_EQ(read<KVRClientConfigData>("[]"), KVRClientConfigData{});
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{
                {Logger::kError, "KVRClientConfigData: deserialization expects JSON object"}}));
}

// The strict reader converts straight into the platform's ProxyConfig; 3128.0 is accepted as port
// 3128, and no security context is set.
TEST(StrictProxyReaderTest, ReadsAllFourKeysIntoThePlatformProxy) {
  const auto proxy = boost::json::value_to<std::shared_ptr<quarn::secureio::ProxyConfig>>(
      json(R"({"host": "proxy.example", "port": 3128.0, "exceptions": ["intra"],
               "useTLS": true})"));
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->getProxyHost(), "proxy.example");
  EXPECT_EQ(proxy->getProxyPort(), 3128);
  EXPECT_EQ(proxy->getExceptions(), std::vector<std::string>{"intra"});
  EXPECT_TRUE(proxy->getUseTLS());
  EXPECT_EQ(proxy->getSecurityContext(), nullptr);
}

// Unlike the lenient readers, the strict one stops at the first missing or bad key, logs one
// "error parsing json: <key>: " line and throws ConfigError. With {} every key is missing and
// useTLS is named, so it is read first; a non-object is named "proxy configuration".
TEST(StrictProxyReaderTest, FirstMissingOrBadKeyIsLoggedAndRaisesTheSchemaError) {
  struct Case {
    const char* json;
    const char* failingKey;  // the name in the log line
  };
  const Case cases[] = {
      {"[]", "proxy configuration"},
      {"{}", "useTLS"},  // read first
      {R"({"useTLS": true, "exceptions": ["a", 1], "port": 1, "host": "h"})", "exceptions"},
      {R"({"useTLS": true, "exceptions": [], "port": 65536, "host": "h"})", "port"},
      {R"({"useTLS": true, "exceptions": [], "port": 80})", "host"},
      {R"({"useTLS": 1, "exceptions": [], "port": 80, "host": "h"})", "useTLS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const LogCapture log;
    try {
      boost::json::value_to<std::shared_ptr<quarn::secureio::ProxyConfig>>(json(c.json));
      // ADD_FAILURE is non-fatal, so the log checks below still run for this case.
      ADD_FAILURE() << "no exception";
    } catch (const exception::ConfigError& e) {
      EXPECT_STREQ(e.what(), "Invalid json configuration schema");
    }
    const auto lines = log.lines();
    // Exactly one line, since reading stops at the first failure.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Logger::kError);
    EXPECT_EQ(lines[0].text.rfind("error parsing json: " + std::string(c.failingKey) + ": ", 0), 0u)
        << lines[0].text;
  }
}

}  // namespace
}  // namespace zrb::config
