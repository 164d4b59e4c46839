// The gateway's ACL request document.

#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "shared/acl/ACLTestSupport.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/exception/UnsupportedVersionException.h"
#include "shared/io/LogCapture.h"
#include "shared/io/QuarnUtil.h"
#include "shared/io/acl/ACLJSONRequest.h"

namespace zrb::io {
namespace {

using acl::testing::userKey;

TEST(ACLJSONRequestTest, WhatTheDaemonSends) {
  EXPECT_EQ(ACLJSONRequest::mainObjectName(), "aclRequest");
  EXPECT_EQ(ACLJSONRequest::supportedVersion(), 3u);
  ACLJSONRequest request;
  EXPECT_EQ(request.toText(), "{\n    \"aclRequest\" : {\n        \"version\" : 3\n    }\n}\n");
  request.setVersion(2);
  // Exactly one member: the version.
  EXPECT_EQ(request.toText(), "{\n    \"aclRequest\" : {\n        \"version\" : 2\n    }\n}\n");
}

TEST(ACLJSONRequestTest, AcceptsVersionsOneToThree) {
  for (const int version : {1, 2, 3}) {
    SCOPED_TRACE(version);
    ACLJSONRequest request;
    request.fromText(R"({"aclRequest": {"version": )" + std::to_string(version) + "}}");
    EXPECT_EQ(request.getVersion(), static_cast<std::uint64_t>(version));
  }
  for (const int version : {0, 4}) {
    SCOPED_TRACE(version);
    ACLJSONRequest request;
    try {
      request.fromText(R"({"aclRequest": {"version": )" + std::to_string(version) + "}}");
      ADD_FAILURE() << "accepted";
    } catch (const exception::UnsupportedVersionException& e) {
      EXPECT_EQ(e.getVersion(), static_cast<std::uint64_t>(version));
      EXPECT_EQ(e.getMessage(),
                "error validating aclRequest json: unsupported version " + std::to_string(version));
    }
    EXPECT_THROW(request.setVersion(version), exception::UnsupportedVersionException);
    EXPECT_EQ(request.getVersion(), 3u);
  }
}

TEST(ACLJSONRequestTest, PublicKeySubsetRoundTrip) {
  ACLJSONRequest request;
  EXPECT_FALSE(request.getPublicKeySubset().has_value());
  request.setPublicKeySubset({userKey(0), userKey(1)});
  EXPECT_EQ(request.mainObject().at("publicKeySubset"),
            (boost::json::array{boost::json::string(QuarnUtil::encodePublicKey(userKey(0))),
                                boost::json::string(QuarnUtil::encodePublicKey(userKey(1)))}));

  ACLJSONRequest read;
  read.fromText(request.toText());
  const auto subset = read.getPublicKeySubset();
  ASSERT_TRUE(subset.has_value());
  ASSERT_EQ(subset->size(), 2u);
  EXPECT_TRUE((*subset)[0]->equals(*userKey(0)));
  EXPECT_TRUE((*subset)[1]->equals(*userKey(1)));

  try {
    request.setPublicKeySubset({userKey(2), nullptr});
    ADD_FAILURE() << "accepted a null key";
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "Public key cannot be null");
  }
  // Unchanged by the refused call.
  EXPECT_EQ(request.mainObject().at("publicKeySubset").as_array().size(), 2u);
}

TEST(ACLJSONRequestTest, SubsetElementThatIsNoStringIsRefused) {
  ACLJSONRequest request;
  request.fromText(R"({"aclRequest": {"version": 2, "publicKeySubset": [5]}})");
  zrb::testing::LogCapture log;
  try {
    request.getPublicKeySubset();
    ADD_FAILURE() << "accepted";
  } catch (const exception::JSONParsingException& e) {
    EXPECT_STREQ(e.what(), "error validating public key subset item json: value is not a string");
  }
  EXPECT_TRUE(log.loggedOnce(10,
                             "error validating public key subset item json: value is not a "
                             "string"));
}

}  // namespace
}  // namespace zrb::io
