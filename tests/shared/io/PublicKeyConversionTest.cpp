/*
 * Covers the boost::json customisation for PublicKeyPtr and the explicit helpers next to it.
 * value_from writes a key as its QuarnUtil encoding and a null pointer as JSON null, and value_to
 * reverses both. The without_validity_check overloads refuse null keys and non-string values. The
 * subset helpers write and read a "publicKeySubset" array inside a main object.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/logging/Logger.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/io/PublicKeyConversion.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::io {
namespace {

PublicKeyPtr newKey() { return quarn::core::KeyFactory::generateKeyPair(4)->getPublicKey(); }

TEST(PublicKeyConversionTest, PlainConversions) {
  const PublicKeyPtr key = newKey();
  const boost::json::value json = boost::json::value_from(key);
  EXPECT_EQ(json, boost::json::value(QuarnUtil::encodePublicKey(key)));
  const auto back = boost::json::value_to<PublicKeyPtr>(json);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->equals(*key));

  EXPECT_TRUE(boost::json::value_from(PublicKeyPtr()).is_null());
  // An empty string converts to a null pointer instead of throwing. A non-string value and
  // undecodable text throw, but the exception type is left open.
  EXPECT_EQ(boost::json::value_to<PublicKeyPtr>(boost::json::value("")), nullptr);
  EXPECT_ANY_THROW(boost::json::value_to<PublicKeyPtr>(boost::json::value(5)));
  EXPECT_ANY_THROW(boost::json::value_to<PublicKeyPtr>(boost::json::value("AAAA")));

  // Lists convert element by element through the same customisation.
  const std::vector<PublicKeyPtr> keys = {key, nullptr};
  // A null entry in a vector becomes JSON null in the array.
  EXPECT_EQ(boost::json::value_from(keys),
            (boost::json::array{boost::json::string(QuarnUtil::encodePublicKey(key)), nullptr}));
}

TEST(PublicKeyConversionTest, WithoutValidityCheck) {
  const PublicKeyPtr key = newKey();
  const boost::json::value json = publicKeyToJSON(key, without_validity_check);
  EXPECT_EQ(json, boost::json::value(QuarnUtil::encodePublicKey(key)));
  EXPECT_TRUE(publicKeyFromJSON(json, without_validity_check)->equals(*key));

  try {
    // Unlike value_from, the tagged writer refuses a null key.
    publicKeyToJSON(nullptr, without_validity_check);
    ADD_FAILURE() << "accepted";
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "Public key cannot be null");
  }

  zrb::testing::LogCapture log;
  // The detail names the value as a "public key subset item", and the same text is logged at error
  // level.
  const std::string message = "error validating public key subset item json: value is not a string";
  for (const boost::json::value& wrong : {boost::json::value(nullptr), boost::json::value(1),
                                          boost::json::value(boost::json::array{})}) {
    SCOPED_TRACE(boost::json::serialize(wrong));
    try {
      publicKeyFromJSON(wrong, without_validity_check);
      ADD_FAILURE() << "accepted";
    } catch (const exception::JSONParsingException& e) {
      EXPECT_EQ(e.what(), message);
      EXPECT_TRUE(log.loggedOnce(quarn::logging::Logger::kError, message));
    }
  }
}

TEST(PublicKeyConversionTest, SubsetListInMainObject) {
  boost::json::object main{{"version", 3}};
  // An absent member yields an empty optional, which is different from the empty list returned
  // after writing {}.
  EXPECT_FALSE(readPublicKeySubset(main).has_value());

  const std::vector<PublicKeyPtr> keys = {newKey(), newKey()};
  writePublicKeyList(main, keys);
  const auto back = readPublicKeySubset(main);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 2u);
  EXPECT_TRUE((*back)[0]->equals(*keys[0]));
  EXPECT_TRUE((*back)[1]->equals(*keys[1]));
  EXPECT_EQ(main.at("publicKeySubset").as_array().at(1).as_string(),
            QuarnUtil::encodePublicKey(keys[1]));

  // A null key leaves the member as it was.
  const boost::json::value before = main.at("publicKeySubset");
  // The throw happens before the member is replaced, so the earlier array stays intact.
  EXPECT_THROW(writePublicKeyList(main, {keys[0], nullptr}), exception::IllegalArgumentException);
  EXPECT_EQ(main.at("publicKeySubset"), before);

  writePublicKeyList(main, {});
  EXPECT_TRUE(readPublicKeySubset(main)->empty());

  main["publicKeySubset"] = "not an array";
  // A non-array member makes the read throw boost::system::system_error, not JSONParsingException.
  EXPECT_THROW(readPublicKeySubset(main), boost::system::system_error);
  // Capture starts here because the non-string element below logs an error line. Capturing keeps
  // that line off standard error.
  zrb::testing::LogCapture log;
  main["publicKeySubset"] = boost::json::array{1};
  EXPECT_THROW(readPublicKeySubset(main), exception::JSONParsingException);
}

}  // namespace
}  // namespace zrb::io
