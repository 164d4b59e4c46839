#pragma once
// Public keys in JSON: the Base64 text of the key's encoding. Conversions for Boost.JSON's
// value_from / value_to, and the readers and writers of "publicKeySubset" lists that the trigger
// and ACL documents share. Stateless; any thread.
//
// Two flavours of reading: the plain value_to applies the platform's key validity check; lists of
// user keys are read "without validity check" (`without_validity_check_t`), because a user key
// only has to be recognisable, and checking thousands of points on every ACL would be slow.
// The Boost.JSON of this build has no conversion contexts, so that flavour is reached through
// publicKeyFromJSON / publicKeyToJSON below; the four-argument tag_invoke overloads have the
// shape that context-aware Boost versions look for.

#include <boost/json/fwd.hpp>
#include <memory>
#include <optional>
#include <vector>

namespace quarn::core {
class IAsymmetricPublicKey;
}  // namespace quarn::core

namespace zrb::io {

// Tag: read keys without the platform's validity check; refuse null keys when writing.
struct without_validity_check_t {
  explicit without_validity_check_t() = default;
};
inline constexpr without_validity_check_t without_validity_check{};

using PublicKeyPtr = std::shared_ptr<quarn::core::IAsymmetricPublicKey>;
using PublicKeyList = std::vector<PublicKeyPtr>;

// A null key throws zrb::exception::IllegalArgumentException "Public key cannot be null".
boost::json::value publicKeyToJSON(const PublicKeyPtr& key, without_validity_check_t);
// A JSON string decoded without the validity check; anything else is logged and thrown as
// zrb::exception::JSONParsingException "error validating public key subset item json: value is
// not a string". Decoding failures are the platform's exceptions.
PublicKeyPtr publicKeyFromJSON(const boost::json::value& value, without_validity_check_t);

// The main object's "publicKeySubset": empty when absent; a member that is no array raises
// boost::system::system_error; elements are read by publicKeyFromJSON.
std::optional<PublicKeyList> readPublicKeySubset(const boost::json::object& mainObject);
// Makes "publicKeySubset" the array of the keys' Base64 texts, in list order. A null key throws
// (see publicKeyToJSON) and leaves the object unchanged.
void writePublicKeyList(boost::json::object& mainObject, const PublicKeyList& keys);

}  // namespace zrb::io

namespace quarn::core {

// Found by argument-dependent lookup through the key type. Null pointer <-> JSON null (writing)
// and empty text -> null pointer (reading); otherwise the key text, read with the validity check.
void tag_invoke(const boost::json::value_from_tag&, boost::json::value& json,
                const std::shared_ptr<IAsymmetricPublicKey>& key);
std::shared_ptr<IAsymmetricPublicKey> tag_invoke(
    const boost::json::value_to_tag<std::shared_ptr<IAsymmetricPublicKey>>&,
    const boost::json::value& json);

void tag_invoke(const boost::json::value_from_tag&, boost::json::value& json,
                const std::shared_ptr<IAsymmetricPublicKey>& key,
                const zrb::io::without_validity_check_t&);
std::shared_ptr<IAsymmetricPublicKey> tag_invoke(
    const boost::json::value_to_tag<std::shared_ptr<IAsymmetricPublicKey>>&,
    const boost::json::value& json, const zrb::io::without_validity_check_t&);

}  // namespace quarn::core
