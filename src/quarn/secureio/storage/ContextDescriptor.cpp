/*
 * Builds, writes, checks and unlocks the description of a security context. create draws a random
 * salt, derives the key with the default scrypt parameters and seals a fixed label with it. toJSON
 * writes those values out, and fromJSON reads them back, sending anything outside the one accepted
 * shape to damaged. unlock derives a key from a password and the stored salt, and accepts it only
 * when the key check opens to the same label. create and unlock must agree on the label and its
 * associated data, or the right password is refused.
 */
#include "quarn/secureio/storage/ContextDescriptor.h"

#include <boost/json.hpp>
#include <cstring>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/Base64Util.h"
#include "quarn/io/RandomUtil.h"
#include "quarn/secureio/storage/ObjectSealer.h"

namespace quarn::secureio::storage {

namespace {

// fromJSON compares the "format" and "algorithm" members exactly with these, and toJSON writes the
// same values, so a written description passes both checks.
constexpr const char* kFormatName = "quarn-security-context";
constexpr const char* kAlgorithmName = "scrypt";
// What the key check seals, and the associated data it is sealed with (which no object
// identifier's encoding can equal: those start with a four-byte length).
constexpr std::string_view kKeyCheckLabel = "quarn security context key check";
constexpr std::string_view kKeyCheckAssociatedData = "context.json";
// context.json is a few hundred bytes; anything much larger is not ours.
constexpr std::size_t kMaxTextBytes = 64 * 1024;
// Leaves room beyond the two levels the format uses, the root and the kdf object; deeper input
// fails in the parser and is reported as not valid JSON.
constexpr std::size_t kMaxDepth = 4;

// Every rejection goes through here, so callers get one IOException naming the source and the
// reason; noreturn lets the helpers below end without a return.
[[noreturn]] void damaged(const std::string& source, const std::string& why) {
  throw exception::IOException("Security context description '" + source +
                               "' is not usable: " + why);
}

const boost::json::value& member(const boost::json::object& object, const char* name,
                                 const std::string& source) {
  // if_contains gives null instead of throwing for an absent key, so a missing member becomes the
  // same IOException as any other damage.
  const auto* value = object.if_contains(name);
  if (value == nullptr) damaged(source, std::string("\"") + name + "\" is missing");
  return *value;
}

std::uint64_t unsignedMember(const boost::json::object& object, const char* name,
                             const std::string& source) {
  const auto& value = member(object, name, source);
  // boost::json stores a non-negative integer that fits int64 as int64, so both kinds are
  // accepted; a negative number or a double such as 1.0 falls through to damaged.
  if (value.is_uint64()) return value.get_uint64();
  if (value.is_int64() && value.get_int64() >= 0)
    return static_cast<std::uint64_t>(value.get_int64());
  damaged(source, std::string("\"") + name + "\" is not a non-negative integer");
}

std::vector<unsigned char> base64Member(const boost::json::object& object, const char* name,
                                        const std::string& source) {
  const auto& value = member(object, name, source);
  if (!value.is_string()) damaged(source, std::string("\"") + name + "\" is not a string");
  try {
    // A decoding failure, reported as IllegalArgumentException, is turned into damage that names
    // the member.
    const auto bytes = io::Base64Util::decode(std::string_view(value.get_string()));
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
  } catch (const exception::IllegalArgumentException&) {
    damaged(source, std::string("\"") + name + "\" is not Base64");
  }
}

// Takes the key by value, so a caller passing a named key keeps its own copy: create hands it back
// through `key`, and unlock returns it.
ObjectSealer keyCheckSealer(base::SecureBytes key) { return ObjectSealer(std::move(key)); }

}  // namespace

ContextDescriptor ContextDescriptor::create(const base::SecureBytes& password,
                                            base::SecureBytes& key) {
  // A fresh salt for each context means the same password yields a different key in each new
  // context.
  const base::SecureBytes salt = io::RandomUtil::generateRandomBytes(KeyDerivation::kSaltBytes);
  std::vector<unsigned char> saltBytes(salt.begin(), salt.end());
  // The length is ObjectSealer::kKeyBytes, so the sealer's length check below passes.
  key = KeyDerivation::deriveKey(password, saltBytes, KeyDerivation::kDefaultParameters,
                                 ObjectSealer::kKeyBytes);
  const ObjectSealer sealer = keyCheckSealer(key);
  // unlock opens this block with the same associated data and compares the result with the same
  // label.
  std::vector<unsigned char> keyCheck = sealer.seal(
      kKeyCheckAssociatedData, reinterpret_cast<const unsigned char*>(kKeyCheckLabel.data()),
      kKeyCheckLabel.size());
  return ContextDescriptor(KeyDerivation::kDefaultParameters, std::move(saltBytes),
                           std::move(keyCheck));
}

std::string ContextDescriptor::toJSON() const {
  boost::json::object kdf;
  kdf["algorithm"] = kAlgorithmName;
  kdf["N"] = parameters_.n;
  kdf["r"] = parameters_.r;
  kdf["p"] = parameters_.p;
  kdf["salt"] = io::Base64Util::encode(salt_);
  // boost::json::object keeps insertion order, so the output lists format, version, kdf and
  // keyCheck in that order and ends with a newline.
  boost::json::object root;
  root["format"] = kFormatName;
  root["version"] = kFormatVersion;
  root["kdf"] = std::move(kdf);
  root["keyCheck"] = io::Base64Util::encode(keyCheck_);
  return boost::json::serialize(root) + "\n";
}

ContextDescriptor ContextDescriptor::fromJSON(const std::string& text, const std::string& source) {
  // Checked before parsing, so oversized input costs no parse time.
  if (text.size() > kMaxTextBytes) damaged(source, "too large");
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::system::error_code error;
  // The error_code overload reports failures instead of throwing, so every parse problem,
  // including too deep nesting, gives one message.
  const boost::json::value parsed = boost::json::parse(text, error, {}, options);
  if (error) damaged(source, "not valid JSON");
  if (!parsed.is_object()) damaged(source, "not a JSON object");
  const auto& root = parsed.get_object();

  const auto& format = member(root, "format", source);
  // A format that is present but not a string is refused like a wrong one.
  if (!format.is_string() || format.get_string() != kFormatName) {
    damaged(source, "unknown format");
  }
  // A negative or non-integer version gets its own message; only kFormatVersion passes.
  const std::uint64_t version = unsignedMember(root, "version", source);
  if (version != kFormatVersion) {
    damaged(source, "unsupported format version " + std::to_string(version));
  }
  const auto& kdfValue = member(root, "kdf", source);
  if (!kdfValue.is_object()) damaged(source, "\"kdf\" is not an object");
  const auto& kdf = kdfValue.get_object();
  const auto& algorithm = member(kdf, "algorithm", source);
  if (!algorithm.is_string() || algorithm.get_string() != kAlgorithmName) {
    damaged(source, "unknown key derivation");
  }
  // Version 1 fixes the parameters: accepting others would let a changed file make every open
  // attempt arbitrarily expensive.
  const ScryptParameters parameters{unsignedMember(kdf, "N", source),
                                    unsignedMember(kdf, "r", source),
                                    unsignedMember(kdf, "p", source)};
  if (parameters != KeyDerivation::kDefaultParameters) {
    damaged(source, "unsupported scrypt parameters");
  }
  std::vector<unsigned char> salt = base64Member(kdf, "salt", source);
  // Example: with kSaltBytes 16, a 24-character padded Base64 salt decodes to 16 bytes and passes;
  // any other decoded length is refused.
  if (salt.size() != KeyDerivation::kSaltBytes) damaged(source, "the salt has the wrong length");
  std::vector<unsigned char> keyCheck = base64Member(root, "keyCheck", source);
  // The key check is the label sealed once, so its length is fixed: 28 bytes of nonce and tag plus
  // the 32-byte label, 60 in all.
  if (keyCheck.size() != ObjectSealer::kOverheadBytes + kKeyCheckLabel.size()) {
    damaged(source, "the key check has the wrong length");
  }
  return ContextDescriptor(parameters, std::move(salt), std::move(keyCheck));
}

std::optional<base::SecureBytes> ContextDescriptor::unlock(
    const base::SecureBytes& password) const {
  // Any password, even an empty one, yields some key; only the key check below tells the right one
  // from a wrong one.
  base::SecureBytes key =
      KeyDerivation::deriveKey(password, salt_, parameters_, ObjectSealer::kKeyBytes);
  const ObjectSealer sealer = keyCheckSealer(key);
  try {
    const base::SecureBytes label =
        sealer.open(kKeyCheckAssociatedData, keyCheck_.data(), keyCheck_.size(), "key check");
    // The opened text must also equal the label, so the key is returned only when both
    // authentication and content match.
    if (label.size() != kKeyCheckLabel.size() ||
        std::memcmp(label.data(), kKeyCheckLabel.data(), label.size()) != 0) {
      return std::nullopt;
    }
  } catch (const exception::IOException&) {
    return std::nullopt;
  }
  // Every failing path above returns nullopt; only here does the derived key leave.
  return key;
}

}  // namespace quarn::secureio::storage
