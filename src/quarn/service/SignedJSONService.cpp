/*
 * Signs and verifies JSON text as a flattened JWS whose protected header holds the algorithm
 * ("alg") and the signing time ("sigt", read back as milliseconds). signJSON builds that header
 * from the key and the current UTC time and passes it to FlattenedJWS::sign. verifySignedJSON
 * parses the envelope and then its header, requires the algorithm that the key's curve implies,
 * and only then checks the signature, returning the payload with the signing time. The overload
 * without a key always throws.
 */
#include "quarn/service/SignedJSONService.h"

#include <boost/json.hpp>
#include <cstdint>
#include <limits>

#include "quarn/base/TimeUtil.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/service/BoundedJSONParser.h"
#include "quarn/service/FlattenedJWS.h"

namespace quarn::service {
namespace {

using exception::CryptoException;

constexpr std::string_view kAlgorithmMember = "alg";
constexpr std::string_view kSigningTimeMember = "sigt";
// RFC 7515 4.1.11: a recipient must understand every extension "crit" lists; we know none.
constexpr std::string_view kCriticalMember = "crit";

// The two header values verification uses; other members are ignored, except "crit", which is
// refused.
struct ProtectedHeader {
  std::string algorithm;
  base::TimeStamp signingTime;
};

// Accepts any integer in int64 range, whether Boost.JSON stored it as int64 or uint64: 1500
// arrives as int64, while 9223372036854775808 arrives as uint64 and is refused.
std::int64_t signingTimeOf(const boost::json::value& value) {
  if (value.is_int64()) {
    return value.get_int64();
  }
  if (value.is_uint64() &&
      value.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get_uint64());
  }
  // A fraction, an exponent form that Boost.JSON reads as a double, or a value beyond 64 bits.
  throw CryptoException("The signed JSON envelope's \"sigt\" is not a 64-bit integer");
}

// Uses the same bounded parser as the envelope, so a header that names "alg" twice cannot be read
// two ways.
ProtectedHeader parseProtectedHeader(std::string_view text) {
  boost::system::error_code error;
  const boost::json::value document = BoundedJSONParser::parse(text, error);
  if (error == BoundedJSONParser::duplicateMemberError()) {
    throw CryptoException("The signed JSON envelope's protected header names a member twice");
  }
  if (error) {
    throw CryptoException("The signed JSON envelope's protected header is not valid JSON");
  }
  const boost::json::object* members = document.if_object();
  if (members == nullptr) {
    throw CryptoException("The signed JSON envelope's protected header is not a JSON object");
  }
  // Refused whatever its value, even an empty list.
  if (members->contains(kCriticalMember)) {
    throw CryptoException(
        "The signed JSON envelope's protected header lists critical extensions (\"crit\"), "
        "which are not supported");
  }
  const boost::json::value* algorithm = members->if_contains(kAlgorithmMember);
  if (algorithm == nullptr || !algorithm->is_string()) {
    throw CryptoException("The signed JSON envelope's protected header has no \"alg\" string");
  }
  const boost::json::value* signingTime = members->if_contains(kSigningTimeMember);
  if (signingTime == nullptr) {
    throw CryptoException("The signed JSON envelope's protected header has no \"sigt\"");
  }
  // Here "alg" only has to be a string; verifySignedJSON then compares it with the key's
  // algorithm.
  return ProtectedHeader{std::string(algorithm->get_string()),
                         base::TimeStamp::fromMilliseconds(signingTimeOf(*signingTime))};
}

}  // namespace

std::string SignedJSONService::signJSON(const std::shared_ptr<core::IKeyPair>& keyPair,
                                        std::string_view text) {
  if (!keyPair) {
    throw exception::IllegalArgumentException("No key pair to sign the JSON envelope with");
  }
  // Resolved first, so a key on an unsupported curve fails before the clock is read or anything is
  // signed.
  const std::string_view algorithm = FlattenedJWS::algorithmFor(*keyPair);
  // "alg" first, then "sigt": the order the envelope format documents.
  const boost::json::object header{
      {kAlgorithmMember, algorithm},
      {kSigningTimeMember, base::TimeUtil::getCurrentUTCTime().getRawValue()},
  };
  // FlattenedJWS encodes exactly this serialised text, and verification later parses that same
  // text.
  return FlattenedJWS::sign(*keyPair, boost::json::serialize(header), text);
}

SignedJSONVerificationResult SignedJSONService::verifySignedJSON(
    const std::shared_ptr<core::IAsymmetricPublicKey>& key, std::string_view envelope) {
  if (!key) {
    throw exception::IllegalArgumentException("No key to verify the JSON envelope with");
  }
  // Taken from the key before the envelope is read, so an unsupported key fails without parsing
  // outside input.
  const std::string_view expectedAlgorithm = FlattenedJWS::algorithmFor(*key);
  FlattenedJWS::Parts parts = FlattenedJWS::parse(envelope);
  const ProtectedHeader header = parseProtectedHeader(parts.protectedHeader);
  // The key decides the algorithm, never the envelope: an envelope may not pick a weaker digest or
  // "none" (RFC 8725 3.1).
  if (header.algorithm != expectedAlgorithm) {
    throw CryptoException(
        "The signed JSON envelope's algorithm does not match the verification key's curve");
  }
  // Runs only after the header passed, so a malformed header or wrong "alg" fails with its own
  // message rather than as a bad signature.
  FlattenedJWS::verifySignature(*key, parts);
  // The payload is moved out, since parts is not used after this.
  return SignedJSONVerificationResult(std::move(parts.payload), header.signingTime);
}

// Always throws IllegalStateException; an envelope can be verified only through the overload that
// takes a key.
SignedJSONVerificationResult SignedJSONService::verifySignedJSON(std::string_view /*envelope*/) {
  throw exception::IllegalStateException("A signed JSON envelope cannot be verified without a key");
}

}  // namespace quarn::service
