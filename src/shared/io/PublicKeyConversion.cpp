/*
 * Converts public keys to and from JSON strings that hold QuarnUtil's Base64 encoding. The
 * "publicKeySubset" reader and writer go element by element through publicKeyFromJSON and
 * publicKeyToJSON, which decode without the validity check. The tag_invoke overloads in
 * quarn::core connect conversions to boost::json::value_from and value_to: the two-argument pair
 * uses its own encoding and decoding with the validity check, and the pair that takes the tag
 * forwards to the functions above.
 */
#include "shared/io/PublicKeyConversion.h"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/system/system_error.hpp>
#include <string_view>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/JSONValidators.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::io {
namespace {

constexpr std::string_view kPublicKeySubsetKey = "publicKeySubset";

}  // namespace

boost::json::value publicKeyToJSON(const PublicKeyPtr& key, without_validity_check_t) {
  if (!key) {
    throw exception::IllegalArgumentException("Public key cannot be null");
  }
  // The text is QuarnUtil::encodePublicKey's Base64 of key->getEncoded().
  return boost::json::string(QuarnUtil::encodePublicKey(key));
}

PublicKeyPtr publicKeyFromJSON(const boost::json::value& value, without_validity_check_t) {
  const boost::json::string* text = value.if_string();
  if (text == nullptr) {
    throwValidationError("public key subset item", "value is not a string");
  }
  return QuarnUtil::decodePublicKeyWithoutValidityCheck(std::string(*text));
}

std::optional<PublicKeyList> readPublicKeySubset(const boost::json::object& mainObject) {
  const boost::json::value* member = mainObject.if_contains(kPublicKeySubsetKey);
  if (member == nullptr) {
    return std::nullopt;
  }
  const boost::json::array* elements = member->if_array();
  if (elements == nullptr) {
    // An absent member gives nullopt, but a member that is present and not an array is an error
    // rather than nullopt.
    throw boost::system::system_error(boost::json::error::not_array);
  }
  PublicKeyList keys;
  keys.reserve(elements->size());
  for (const boost::json::value& element : *elements) {
    // If any element fails, the exception propagates and no partial list is returned.
    keys.push_back(publicKeyFromJSON(element, without_validity_check));
  }
  return keys;
}

void writePublicKeyList(boost::json::object& mainObject, const PublicKeyList& keys) {
  boost::json::array texts;
  texts.reserve(keys.size());
  for (const PublicKeyPtr& key : keys) {
    texts.push_back(publicKeyToJSON(key, without_validity_check));
  }
  // Any existing member is replaced. An empty list writes an empty array, which
  // readPublicKeySubset reads back as an empty list, not nullopt.
  mainObject[kPublicKeySubsetKey] = std::move(texts);
}

}  // namespace zrb::io

namespace quarn::core {

void tag_invoke(const boost::json::value_from_tag&, boost::json::value& json,
                const std::shared_ptr<IAsymmetricPublicKey>& key) {
  if (!key) {
    // On reading, JSON null is refused with not_string; only an empty string reads back as a null
    // pointer.
    json = nullptr;
    return;
  }
  json = zrb::io::QuarnUtil::encodePublicKey(key);
}

std::shared_ptr<IAsymmetricPublicKey> tag_invoke(
    const boost::json::value_to_tag<std::shared_ptr<IAsymmetricPublicKey>>&,
    const boost::json::value& json) {
  // Anything but a string is refused with the library's own conversion error.
  const boost::json::string* text = json.if_string();
  if (text == nullptr) {
    throw boost::system::system_error(boost::json::error::not_string);
  }
  // The empty string stands for no key.
  if (text->empty()) {
    return nullptr;
  }
  return zrb::io::QuarnUtil::decodePublicKey(std::string(*text));
}

void tag_invoke(const boost::json::value_from_tag&, boost::json::value& json,
                const std::shared_ptr<IAsymmetricPublicKey>& key,
                const zrb::io::without_validity_check_t& tag) {
  // This overload takes the tag, so a null key throws here instead of becoming JSON null.
  json = zrb::io::publicKeyToJSON(key, tag);
}

std::shared_ptr<IAsymmetricPublicKey> tag_invoke(
    const boost::json::value_to_tag<std::shared_ptr<IAsymmetricPublicKey>>&,
    const boost::json::value& json, const zrb::io::without_validity_check_t& tag) {
  return zrb::io::publicKeyFromJSON(json, tag);
}

}  // namespace quarn::core
