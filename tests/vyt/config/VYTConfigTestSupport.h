/*
 * Fixture files are read from the source tree, and their placeholders are replaced with the paths
 * and inline texts of the shared test material. A patched variant parses that text, changes
 * members of "serverConfiguration" and serializes it again. The comparison goes through the
 * getters of two loaded configurations. It compares certificates by their base64 encoding, and it
 * expects both configurations to hold a token and a portal signature key.
 */
#pragma once
// Fixture documents of the gateway configuration tests, with their placeholders filled in, and a
// comparison of two configurations getter by getter.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "shared/config/ConfigTestSupport.h"
#include "vyt/config/VYTServerConfig.h"

namespace vyt::config::testing {

using zrb::config::testing::ConfigMaterial;

// ZRB_SOURCE_DIR anchors fixture paths to the source tree, so they resolve whatever the working
// directory of the test run.
inline std::string fixturePath(std::string_view name) {
  return std::string(ZRB_SOURCE_DIR) + "/tests/vyt/config/fixtures/" + std::string(name);
}

// The fixture's text with the paths and inline texts of the test material.
inline std::string fixtureText(std::string_view name) {
  // Each call reads the file again and substitutes the material's placeholders, so every test
  // starts from fresh text.
  return zrb::config::testing::substitute(zrb::config::testing::readText(fixturePath(name)),
                                          ConfigMaterial::get().placeholders());
}

// The fixture with members of "serverConfiguration" set (value given as JSON text) or, for a
// null `json`, removed.
inline std::string patchedFixture(
    std::string_view name, std::initializer_list<std::pair<const char*, const char*>> patch) {
  // Comments are allowed so that fixtures containing them still parse; Boost.JSON's default
  // options reject comments.
  boost::json::parse_options options;
  options.allow_comments = true;
  boost::json::value document = boost::json::parse(fixtureText(name), {}, options);
  // Throws when the fixture has no "serverConfiguration" object, so a patch can only ever touch
  // that inner object.
  boost::json::object& inner = document.at("serverConfiguration").as_object();
  for (const auto& [key, json] : patch) {
    if (json == nullptr) {
      // Erasing a key that is not present changes nothing.
      inner.erase(key);
    } else {
      // A new key is appended at the end of the object, while an existing key keeps its place and
      // takes the new value.
      inner[key] = boost::json::parse(json);
    }
  }
  // Produces compact text without the fixture's comments, not the writer's layout, so a patched
  // fixture serves only as input to the reader and is never compared byte for byte.
  return boost::json::serialize(document);
}

// Certificates are held by shared pointer, so configurations are compared by the encoding of each
// certificate rather than by pointer.
inline std::string encodingOf(const std::shared_ptr<quarn::core::ICertificate>& certificate) {
  return zrb::io::QuarnUtil::certificateToBase64(certificate);
}

inline std::vector<std::string> encodingsOf(const zrb::config::CertificateList& certificates) {
  std::vector<std::string> encodings;
  for (const auto& certificate : certificates) encodings.push_back(encodingOf(certificate));
  return encodings;
}

// Equal settings, equal loaded objects (by their encodings), equal paths as read.
inline void expectSameConfiguration(const VYTServerConfig& a, const VYTServerConfig& b) {
  EXPECT_EQ(a.getPort(), b.getPort());
  EXPECT_EQ(a.getStoragePath(), b.getStoragePath());
  EXPECT_EQ(a.getPrivateKeyPassword(), b.getPrivateKeyPassword());
  EXPECT_EQ(a.getPrivateKeyPath(), b.getPrivateKeyPath());
  EXPECT_EQ(a.getSecurityContextPassword(), b.getSecurityContextPassword());
  // getToken() and, further down, getSignaturePublicKey() are dereferenced directly, so both
  // configurations must carry a token and a KVR signature key.
  EXPECT_EQ(encodingOf(a.getToken()->getCertificate()), encodingOf(b.getToken()->getCertificate()));
  EXPECT_TRUE(a.getToken()->getPublicKey()->equals(*b.getToken()->getPublicKey()));
  EXPECT_EQ(encodingsOf(a.getTrustedRootCAs()), encodingsOf(b.getTrustedRootCAs()));
  EXPECT_EQ(a.getTrustedRootCAsPath(), b.getTrustedRootCAsPath());
  EXPECT_EQ(a.getIOLogCapacityOptional(), b.getIOLogCapacityOptional());
  EXPECT_EQ(a.getIOStatusPrintIntervalOptional(), b.getIOStatusPrintIntervalOptional());
  EXPECT_EQ(a.getIOWorkerThreadsOptional(), b.getIOWorkerThreadsOptional());
  EXPECT_EQ(encodingsOf(a.getAdditionalIntermediates()),
            encodingsOf(b.getAdditionalIntermediates()));
  EXPECT_EQ(a.getProxyUsernameOptional(), b.getProxyUsernameOptional());
  EXPECT_EQ(a.getProxyPasswordOptional(), b.getProxyPasswordOptional());
  EXPECT_EQ(a.getSkipRevocationChecks(), b.getSkipRevocationChecks());
  // Stops the comparison when only one side has a proxy, so the dereferences below never meet a
  // null pointer.
  ASSERT_EQ(a.getProxy() == nullptr, b.getProxy() == nullptr);
  if (a.getProxy()) {
    EXPECT_EQ(a.getProxy()->getProxyHost(), b.getProxy()->getProxyHost());
    EXPECT_EQ(a.getProxy()->getProxyPort(), b.getProxy()->getProxyPort());
    EXPECT_EQ(a.getProxy()->getExceptions(), b.getProxy()->getExceptions());
    EXPECT_EQ(a.getProxy()->getUseTLS(), b.getProxy()->getUseTLS());
  }
  const auto& ka = a.getKVRClientConfig();
  const auto& kb = b.getKVRClientConfig();
  EXPECT_EQ(ka.getKvrUrl(), kb.getKvrUrl());
  EXPECT_EQ(ka.getPublicKeyPath(), kb.getPublicKeyPath());
  EXPECT_TRUE(ka.getSignaturePublicKey()->equals(*kb.getSignaturePublicKey()));
  EXPECT_EQ(ka.getACLExpirationInterval(), kb.getACLExpirationInterval());
  EXPECT_EQ(ka.getUpdateIntervalOptional(), kb.getUpdateIntervalOptional());
  EXPECT_EQ(ka.getReadWriteTimeoutOptional(), kb.getReadWriteTimeoutOptional());
  EXPECT_EQ(ka.getLogCapacityOptional(), kb.getLogCapacityOptional());
  EXPECT_EQ(a.getReadWriteTimeoutOptional(), b.getReadWriteTimeoutOptional());
  EXPECT_EQ(a.getConnectionReadWriteTimeoutOptional(), b.getConnectionReadWriteTimeoutOptional());
  EXPECT_EQ(a.getMaximumClientConnectionsOptional(), b.getMaximumClientConnectionsOptional());
  EXPECT_EQ(a.getMaximumClientConnectionsPerUserOptional(),
            b.getMaximumClientConnectionsPerUserOptional());
  EXPECT_EQ(a.getMaximumPortalConnectionsOptional(), b.getMaximumPortalConnectionsOptional());
  EXPECT_EQ(a.getMaximumPortalConnectionsPerSourceOptional(),
            b.getMaximumPortalConnectionsPerSourceOptional());
}

}  // namespace vyt::config::testing
