// The trigger request and response documents.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "quarn/core/KeyFactory.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/exception/UnsupportedVersionException.h"
#include "shared/io/QuarnUtil.h"
#include "shared/io/TriggerJSONRequest.h"
#include "shared/io/TriggerJSONResponse.h"

namespace zrb::io {
namespace {

PublicKeyPtr newKey() { return quarn::core::KeyFactory::generateKeyPair(4)->getPublicKey(); }

TEST(TriggerJSONTest, Defaults) {
  EXPECT_EQ(TriggerJSONRequest::mainObjectName(), "triggerRequest");
  EXPECT_EQ(TriggerJSONRequest::supportedVersion(), 3u);
  EXPECT_EQ(TriggerJSONRequest().toText(),
            "{\n    \"triggerRequest\" : {\n        \"version\" : 3\n    }\n}\n");
  EXPECT_EQ(TriggerJSONResponse::mainObjectName(), "triggerResponse");
  EXPECT_EQ(TriggerJSONResponse::supportedVersion(), 2u);
  EXPECT_EQ(TriggerJSONResponse().toText(),
            "{\n"
            "    \"triggerResponse\" : {\n"
            "        \"version\" : 2,\n"
            "        \"success\" : true,\n"
            "        \"message\" : \"OK\"\n"
            "    }\n"
            "}\n");
}

TEST(TriggerJSONTest, RequestVersions) {
  for (const int version : {1, 2, 3}) {
    TriggerJSONRequest request;
    request.fromText(R"({"triggerRequest": {"version": )" + std::to_string(version) + "}}");
    EXPECT_EQ(request.getVersion(), static_cast<std::uint64_t>(version));
  }
  for (const int version : {0, 4}) {
    TriggerJSONRequest request;
    try {
      request.fromText(R"({"triggerRequest": {"version": )" + std::to_string(version) + "}}");
      ADD_FAILURE() << "accepted " << version;
    } catch (const exception::UnsupportedVersionException& e) {
      EXPECT_EQ(e.getVersion(), static_cast<std::uint64_t>(version));
      EXPECT_EQ(e.getMessage(), "error validating triggerRequest json: unsupported version " +
                                    std::to_string(version));
    }
    EXPECT_EQ(request.getVersion(), 3u);
  }
}

TEST(TriggerJSONTest, PublicKeySubset) {
  TriggerJSONRequest request;
  EXPECT_FALSE(request.getPublicKeySubset().has_value());
  const std::vector<PublicKeyPtr> keys = {newKey(), newKey()};
  request.setPublicKeySubset(keys);

  TriggerJSONRequest read;
  read.fromText(request.toText());
  const auto subset = read.getPublicKeySubset();
  ASSERT_TRUE(subset.has_value());
  ASSERT_EQ(subset->size(), 2u);
  EXPECT_TRUE((*subset)[0]->equals(*keys[0]));
  EXPECT_TRUE((*subset)[1]->equals(*keys[1]));
  EXPECT_EQ(read.mainObject().at("publicKeySubset"),
            (boost::json::array{boost::json::string(QuarnUtil::encodePublicKey(keys[0])),
                                boost::json::string(QuarnUtil::encodePublicKey(keys[1]))}));

  try {
    request.setPublicKeySubset({keys[0], nullptr});
    ADD_FAILURE() << "accepted";
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "Public key cannot be null");
  }
}

TEST(TriggerJSONTest, SubsetIsNotCheckedWhenRead) {
  TriggerJSONRequest request;
  request.fromText(R"({"triggerRequest": {"version": 3, "publicKeySubset": [5]}})");
  zrb::testing::LogCapture log;
  EXPECT_THROW(request.getPublicKeySubset(), exception::JSONParsingException);
  request.fromText(R"({"triggerRequest": {"version": 3, "publicKeySubset": "x"}})");
  EXPECT_THROW(request.getPublicKeySubset(), boost::system::system_error);
}

TEST(TriggerJSONTest, ResponseChecks) {
  zrb::testing::LogCapture log;
  TriggerJSONResponse response;
  response.setFailure("Rejected connection");
  const std::string failed = response.toText();
  TriggerJSONResponse read;
  read.fromText(failed);
  EXPECT_FALSE(read.isSuccessful());
  EXPECT_EQ(read.getMessage(), "Rejected connection");

  EXPECT_THROW(read.fromText(R"({"triggerResponse": {"version": 3, "success": true,
                                 "message": ""}})"),
               exception::UnsupportedVersionException);
  EXPECT_THROW(read.fromText(R"({"triggerResponse": {"version": 1, "success": "true",
                                 "message": ""}})"),
               exception::JSONParsingException);
  EXPECT_THROW(read.fromText(R"({"triggerRequest": {"version": 1}})"),
               exception::JSONParsingException);
  EXPECT_EQ(read.toText(), failed);
}

}  // namespace
}  // namespace zrb::io
