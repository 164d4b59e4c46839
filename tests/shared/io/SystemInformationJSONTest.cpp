// The system-information request and response documents.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DocumentTestSupport.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/exception/UnsupportedVersionException.h"
#include "shared/io/SystemInformationJSONRequest.h"
#include "shared/io/SystemInformationJSONResponse.h"

namespace zrb::io {
namespace {

std::vector<std::string> keysOf(const boost::json::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

const std::vector<std::string> kAllInOrder = {
    "LOG",
    "CURRENT_USER_COUNT",
    "ZRB_VERSION",
    "IO_LOG",
    "ACL_EXPIRATION_TIMEOUT_IN_SECONDS",
    "ACL_UPDATE_PERIOD_IN_SECONDS",
    "TOLBE_SIGNING_CERT_EXPIRATION_TIMESTAMP_SECONDS",
    "KVR_API_LISTENER_CERTIFICATE_EXPIRATION_TIMESTAMP_SECONDS",
};

using SystemInformationJSONTest = zrb::testing::DocumentTest;

TEST_F(SystemInformationJSONTest, RequestDefaults) {
  EXPECT_EQ(SystemInformationJSONRequest::mainObjectName(), "systemInformationRequest");
  EXPECT_EQ(SystemInformationJSONRequest::supportedVersion(), 1u);
  EXPECT_EQ(SystemInformationJSONRequest().toText(),
            "{\n"
            "    \"systemInformationRequest\" : {\n"
            "        \"version\" : 1,\n"
            "        \"content\" : [\n"
            "\n"
            "        ]\n"
            "    }\n"
            "}\n");
}

TEST_F(SystemInformationJSONTest, RequestedInformation) {
  SystemInformationJSONRequest request;
  request.fromText(R"({"systemInformationRequest": {"version": 1,
                       "content": ["LOG", "IO_LOG", "NO_SUCH_ITEM", "LOG", "log"]}})");
  EXPECT_EQ(request.getRequestedInformation(), 9u);

  request.setRequestedInformation(255);
  std::vector<std::string> names;
  for (const auto& name : request.mainObject().at("content").as_array()) {
    names.emplace_back(name.as_string());
  }
  EXPECT_EQ(names, kAllInOrder);
  SystemInformationJSONRequest read;
  read.fromText(request.toText());
  EXPECT_EQ(read.getRequestedInformation(), 255u);

  request.setRequestedInformation(0xffffff00u | 4u | 1u);
  EXPECT_EQ(request.mainObject().at("content"), (boost::json::array{"LOG", "CURRENT_USER_COUNT"}));
  request.setRequestedInformation(0);
  EXPECT_TRUE(request.mainObject().at("content").as_array().empty());
  EXPECT_EQ(keysOf(request.mainObject()), (std::vector<std::string>{"version", "content"}));
}

TEST_F(SystemInformationJSONTest, RequestChecks) {
  const std::string prefix = "error validating systemInformationRequest json: ";
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"systemInformationRequest": {"version": 1, "content": ["LOG", 5]}})",
       prefix + "entry 'content' is invalid or missing"},
      {R"({"systemInformationRequest": {"version": 1, "content": "LOG"}})",
       prefix + "entry 'content' is invalid or missing"},
      {R"({"systemInformationRequest": {"version": 1}})",
       prefix + "entry 'content' is invalid or missing"},
      {R"({"systemInformationRequest": {"content": []}})",
       prefix + "entry 'version' is invalid or missing"},
      {R"({"systemInformationResponse": {"version": 1, "content": []}})",
       prefix + "wrong main object name"},
  };
  for (const Case& c : cases) {
    SystemInformationJSONRequest request;
    expectParsingFailure(request, c.text, c.message);
  }
  SystemInformationJSONRequest request;
  try {
    request.fromText(R"({"systemInformationRequest": {"version": 2, "content": []}})");
    ADD_FAILURE() << "accepted";
  } catch (const exception::UnsupportedVersionException& e) {
    EXPECT_EQ(e.getVersion(), 2u);
    EXPECT_EQ(e.getMessage(), prefix + "unsupported version 2");
  }
  // Extra members are carried.
  request.fromText(R"({"systemInformationRequest": {"version": 1, "content": [], "x": {}}})");
  EXPECT_TRUE(request.mainObject().contains("x"));
}

std::shared_ptr<ZRBSystemInformation> filledRecord(std::uint32_t flags) {
  auto information = std::make_shared<ZRBSystemInformation>();
  information->setFlags(flags);
  information->setLog("bG9n");
  information->setCurrentUserCount(12);
  information->setVersion("1.54.0-f96461e8");
  information->setIoLog("aW8=");
  information->setAclExpirationTimeoutSeconds(86400);
  information->setAclUpdatePeriodSeconds(3600);
  information->setSigningCertExpiration(quarn::base::TimeStamp::fromMilliseconds(1700000000999));
  information->setKvrApiListenerCertExpiration(quarn::base::TimeStamp::fromSeconds(253402300799));
  return information;
}

TEST_F(SystemInformationJSONTest, ResponseDefaults) {
  EXPECT_EQ(SystemInformationJSONResponse::mainObjectName(), "systemInformationResponse");
  EXPECT_EQ(SystemInformationJSONResponse::supportedVersion(), 2u);
  EXPECT_EQ(SystemInformationJSONResponse().toText(),
            "{\n"
            "    \"systemInformationResponse\" : {\n"
            "        \"version\" : 2,\n"
            "        \"success\" : true,\n"
            "        \"message\" : \"OK\",\n"
            "        \"systemInformation\" : {\n"
            "\n"
            "        }\n"
            "    }\n"
            "}\n");
}

TEST_F(SystemInformationJSONTest, ResponseWritesOnlyFlaggedItemsInOrder) {
  SystemInformationJSONResponse response;
  response.setSystemInformation(filledRecord(6));
  const boost::json::object& items = response.mainObject().at("systemInformation").as_object();
  EXPECT_EQ(keysOf(items), (std::vector<std::string>{"CURRENT_USER_COUNT", "ZRB_VERSION"}));
  EXPECT_EQ(items.at("CURRENT_USER_COUNT"), 12);
  EXPECT_EQ(items.at("ZRB_VERSION"), "1.54.0-f96461e8");

  response.setFailure("partial");
  response.setSystemInformation(filledRecord(0xffffffffu));
  EXPECT_EQ(keysOf(response.mainObject().at("systemInformation").as_object()), kAllInOrder);
  EXPECT_FALSE(response.isSuccessful()) << "success and message are not touched";
  EXPECT_EQ(response.getMessage(), "partial");
  const boost::json::object& all = response.mainObject().at("systemInformation").as_object();
  EXPECT_EQ(all.at("TOLBE_SIGNING_CERT_EXPIRATION_TIMESTAMP_SECONDS"), 1700000000);
  EXPECT_EQ(all.at("KVR_API_LISTENER_CERTIFICATE_EXPIRATION_TIMESTAMP_SECONDS"), 253402300799);

  response.setSystemInformation(filledRecord(0));
  EXPECT_TRUE(response.mainObject().at("systemInformation").as_object().empty());
  EXPECT_EQ(keysOf(response.mainObject()),
            (std::vector<std::string>{"version", "success", "message", "systemInformation"}));

  try {
    response.setSystemInformation(nullptr);
    ADD_FAILURE() << "accepted";
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(),
                 "cannot set null ZRBSystemInformation to system information json response");
  }
}

TEST_F(SystemInformationJSONTest, ResponseRoundTrip) {
  SystemInformationJSONResponse response;
  response.setSystemInformation(filledRecord(255));
  SystemInformationJSONResponse read;
  read.fromText(response.toText());
  EXPECT_EQ(read.toText(), response.toText());
  const auto information = read.getSystemInformation();
  EXPECT_EQ(information->getFlags(), 255u);
  EXPECT_EQ(information->getLog(), "bG9n");
  EXPECT_EQ(information->getCurrentUserCount(), 12u);
  EXPECT_EQ(information->getVersion(), "1.54.0-f96461e8");
  EXPECT_EQ(information->getIoLog(), "aW8=");
  EXPECT_EQ(information->getAclExpirationTimeoutSeconds(), 86400u);
  EXPECT_EQ(information->getAclUpdatePeriodSeconds(), 3600u);
  EXPECT_EQ(information->getSigningCertExpiration().getRawValue(), 1700000000000);
  EXPECT_EQ(information->getKvrApiListenerCertExpiration().getRawValue(), 253402300799000);

  read.fromText(R"({"systemInformationResponse": {"version": 1, "success": true, "message": "",
                    "systemInformation": {"IO_LOG": "", "UNKNOWN": [1]}}})");
  EXPECT_EQ(read.getSystemInformation()->getFlags(), 8u);
}

TEST_F(SystemInformationJSONTest, ResponseItemChecks) {
  const std::string prefix = "error validating systemInformationResponse json: ";
  const std::string periodRange = "' is out of range, should be from 1 to 4294967295";
  const std::string stampRange = "' is out of range, should be from 0 to 253402300799";
  struct Case {
    std::string items;
    std::string detail;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {R"("ACL_UPDATE_PERIOD_IN_SECONDS": 0)", "entry 'ACL_UPDATE_PERIOD_IN_SECONDS" + periodRange},
      {R"("ACL_UPDATE_PERIOD_IN_SECONDS": 4294967296)",
       "entry 'ACL_UPDATE_PERIOD_IN_SECONDS" + periodRange},
      {R"("ACL_UPDATE_PERIOD_IN_SECONDS": 4294967295)", ""},
      {R"("ACL_EXPIRATION_TIMEOUT_IN_SECONDS": 0)",
       "entry 'ACL_EXPIRATION_TIMEOUT_IN_SECONDS" + periodRange},
      {R"("ACL_EXPIRATION_TIMEOUT_IN_SECONDS": 1)", ""},
      {R"("TOLBE_SIGNING_CERT_EXPIRATION_TIMESTAMP_SECONDS": 253402300800)",
       "entry 'TOLBE_SIGNING_CERT_EXPIRATION_TIMESTAMP_SECONDS" + stampRange},
      {R"("KVR_API_LISTENER_CERTIFICATE_EXPIRATION_TIMESTAMP_SECONDS": 253402300800)",
       "entry 'KVR_API_LISTENER_CERTIFICATE_EXPIRATION_TIMESTAMP_SECONDS" + stampRange},
      {R"("TOLBE_SIGNING_CERT_EXPIRATION_TIMESTAMP_SECONDS": 0)", ""},
      {R"("TOLBE_SIGNING_CERT_EXPIRATION_TIMESTAMP_SECONDS": -1)",
       "entry 'TOLBE_SIGNING_CERT_EXPIRATION_TIMESTAMP_SECONDS' is invalid or missing"},
      {R"("CURRENT_USER_COUNT": -1)", "entry 'CURRENT_USER_COUNT' is invalid or missing"},
      {R"("CURRENT_USER_COUNT": "3")", "entry 'CURRENT_USER_COUNT' is invalid or missing"},
      {R"("CURRENT_USER_COUNT": 0)", ""},
      {R"("LOG": 1)", "entry 'LOG' is invalid or missing"},
      {R"("ZRB_VERSION": null)", "entry 'ZRB_VERSION' is invalid or missing"},
      {R"("IO_LOG": {})", "entry 'IO_LOG' is invalid or missing"},
      {R"("log": 1, "OTHER": null)", ""},
      // Items are tested in the documents' order, not in the text's.
      {R"("ACL_UPDATE_PERIOD_IN_SECONDS": 0, "LOG": 1)", "entry 'LOG' is invalid or missing"},
  };
  for (const Case& c : cases) {
    SystemInformationJSONResponse response;
    const std::string text =
        R"({"systemInformationResponse": {"version": 2, "success": true, "message": "OK",
            "systemInformation": {)" +
        c.items + "}}}";
    if (c.detail.empty()) {
      SCOPED_TRACE(text);
      response.fromText(text);
    } else {
      expectParsingFailure(response, text, prefix + c.detail);
    }
  }
  SystemInformationJSONResponse response;
  expectParsingFailure(
      response,
      R"({"systemInformationResponse": {"version": 2, "success": true, "message": "OK",
          "systemInformation": []}})",
      prefix + "entry 'systemInformation' is invalid or missing");
  expectParsingFailure(
      response,
      R"({"systemInformationResponse": {"version": 2, "success": true, "message": "OK"}})",
      prefix + "entry 'systemInformation' is invalid or missing");
  EXPECT_THROW(response.fromText(R"({"systemInformationResponse": {"version": 3, "success": true,
                                     "message": "OK", "systemInformation": {}}})"),
               exception::UnsupportedVersionException);
}

TEST_F(SystemInformationJSONTest, GetSystemInformationRaisesLibraryErrorsOnUncheckedValues) {
  SystemInformationJSONResponse response;
  response.mainObject()["systemInformation"] = boost::json::object{{"LOG", 5}};
  EXPECT_THROW(response.getSystemInformation(), boost::system::system_error);
  response.mainObject()["systemInformation"] =
      boost::json::object{{"ACL_UPDATE_PERIOD_IN_SECONDS", 4294967296}};
  EXPECT_THROW(response.getSystemInformation(), boost::system::system_error);
}

}  // namespace
}  // namespace zrb::io
