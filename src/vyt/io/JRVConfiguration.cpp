/*
 * Holds the pairing-service location document. Construction seeds empty "url" and "publicKey"
 * strings, the factories load a file or text through the base class with comments allowed, and
 * validate accepts version 1 with both members as strings. The getters copy the members straight
 * out of the main object.
 */
#include "vyt/io/JRVConfiguration.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "shared/io/JSONValidators.h"

namespace zrb::io::vyt {

namespace {
constexpr const char* kMainObjectName = "jrvConfiguration";
constexpr std::uint64_t kMaxVersion = 1;
constexpr const char* kUrlKey = "url";
constexpr const char* kPublicKeyKey = "publicKey";
}  // namespace

JRVConfiguration::JRVConfiguration() : JSONVersionableObject(kMainObjectName, kMaxVersion) {
  // Seeding both keys keeps at() in getUrl and getPublicKey from throwing on a fresh object that
  // was never loaded.
  mainObject()[kUrlKey] = "";
  mainObject()[kPublicKeyKey] = "";
}

JRVConfiguration::~JRVConfiguration() = default;

std::shared_ptr<JRVConfiguration> JRVConfiguration::createFromFile(const std::string& path) {
  auto configuration = std::make_shared<JRVConfiguration>();
  configuration->fromFile(path);
  return configuration;
}

std::shared_ptr<JRVConfiguration> JRVConfiguration::createFromText(const std::string& text) {
  auto configuration = std::make_shared<JRVConfiguration>();
  configuration->fromText(text);
  return configuration;
}

bool JRVConfiguration::allowComments() const { return true; }

void JRVConfiguration::validate(const boost::json::object& mainObject) const {
  JSONVersionableObject::validate(mainObject);
  getString(getMainObjectName(), mainObject, kUrlKey);
  getString(getMainObjectName(), mainObject, kPublicKeyKey);
}

void JRVConfiguration::onLoaded() {}

std::string JRVConfiguration::getUrl() const {
  // as_string throws when the member is not a string; on a validated document it always is.
  return std::string(mainObject().at(kUrlKey).as_string());
}

std::string JRVConfiguration::getPublicKey() const {
  return std::string(mainObject().at(kPublicKeyKey).as_string());
}

}  // namespace zrb::io::vyt
