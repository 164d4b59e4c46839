/*
 * Implements the flattened JWS serialisation with ECDSA keys. sign base64url-encodes the header
 * and payload, signs "header.payload" with the digest JWSAlgorithm picks for the key's curve,
 * turns OpenSSL's DER signature into r||s with ECDSASignatureCodec, and serialises the three
 * members. parse runs BoundedJSONParser, admits only an object whose members are protected,
 * payload and signature, decodes them, and rebuilds the signing input from their encoded text.
 * verifySignature takes the Parts that parse produces, converts r||s back to DER and checks it
 * over that input.
 */
#include "quarn/service/FlattenedJWS.h"

#include <boost/json.hpp>

#include "quarn/core/OpenSSLError.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/Base64Util.h"
#include "quarn/service/BoundedJSONParser.h"
#include "quarn/service/ECDSASignatureCodec.h"
#include "quarn/service/JWSAlgorithm.h"

namespace quarn::service {
namespace {

using exception::CryptoException;

// The three member names of the flattened form; parse rejects every other name.
constexpr std::string_view kProtectedMember = "protected";
constexpr std::string_view kPayloadMember = "payload";
constexpr std::string_view kSignatureMember = "signature";

// base64url without padding, the only form decodeMember accepts.
std::string encode(std::string_view bytes) {
  return io::Base64Util::encode(bytes, io::Base64Util::kUrlNoPadding);
}

// Decodes one member; a wrong type or encoding names the member, never its content.
base::SecureBytes decodeMember(const boost::json::object& envelope, std::string_view name) {
  const boost::json::value* member = envelope.if_contains(name);
  if (member == nullptr) {
    throw CryptoException("The signed JSON envelope has no \"" + std::string(name) + "\" member");
  }
  if (!member->is_string()) {
    throw CryptoException("The signed JSON envelope's \"" + std::string(name) +
                          "\" member is not a string");
  }
  // Base64Util reports bad input as IllegalArgumentException; it is rethrown as CryptoException so
  // a bad encoding surfaces like the other envelope faults.
  try {
    return io::Base64Util::decode(member->get_string(), io::Base64Util::kUrlNoPadding);
  } catch (const exception::IllegalArgumentException&) {
    throw CryptoException("The signed JSON envelope's \"" + std::string(name) +
                          "\" member is not base64url without padding");
  }
}

}  // namespace

// Both overloads find the algorithm from the key's OpenSSL handle; forKey raises CryptoException
// for a curve outside its table.
std::string_view FlattenedJWS::algorithmFor(const core::IKeyPair& keyPair) {
  return JWSAlgorithm::forKey(core::privateKeyHandle(keyPair)).name();
}

std::string_view FlattenedJWS::algorithmFor(const core::IAsymmetricPublicKey& key) {
  return JWSAlgorithm::forKey(core::publicKeyHandle(key)).name();
}

std::string FlattenedJWS::sign(const core::IKeyPair& keyPair, std::string_view protectedHeader,
                               std::string_view payload) {
  EVP_PKEY* const key = core::privateKeyHandle(keyPair);
  // Looked up before any encoding, so a key on an unsupported curve fails before anything is
  // signed.
  const JWSAlgorithm& algorithm = JWSAlgorithm::forKey(key);
  std::string encodedHeader = encode(protectedHeader);
  std::string encodedPayload = encode(payload);
  // The RFC 7515 signing input: for example, header "{}" and payload "a" give "e30.YQ".
  const std::string signingInput = encodedHeader + "." + encodedPayload;

  const core::EvpMdCtxPtr context(EVP_MD_CTX_new());
  std::size_t length = 0;
  if (!context ||
      EVP_DigestSignInit_ex(context.get(), nullptr, algorithm.digestName(), nullptr, nullptr, key,
                            nullptr) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(signingInput.data()),
                     signingInput.size()) != 1) {
    core::detail::throwOpenSSLFailure<CryptoException>("Cannot start an ECDSA signature");
  }
  // The first EVP_DigestSign, with a null buffer, only reported the largest DER length for the
  // key; this call signs into a buffer of that size and writes back the actual length.
  std::vector<unsigned char> der(length);
  if (EVP_DigestSign(context.get(), der.data(), &length,
                     reinterpret_cast<const unsigned char*>(signingInput.data()),
                     signingInput.size()) != 1) {
    core::detail::throwOpenSSLFailure<CryptoException>("Cannot make an ECDSA signature");
  }
  // A DER ECDSA signature can be shorter than the reported maximum, so the vector is cut to what
  // was written.
  der.resize(length);
  // JWS carries r||s of fixed length: an ES256 signature becomes 64 bytes, which is 86 base64url
  // characters.
  const std::vector<unsigned char> signature =
      ECDSASignatureCodec::toFixed(der, algorithm.coordinateSize());

  // Member order as RFC 7515 7.2.1 lists them; boost::json::object keeps insertion order.
  const boost::json::object envelope{
      {kProtectedMember, std::move(encodedHeader)},
      {kPayloadMember, std::move(encodedPayload)},
      {kSignatureMember, io::Base64Util::encode(signature, io::Base64Util::kUrlNoPadding)},
  };
  return boost::json::serialize(envelope);
}

FlattenedJWS::Parts FlattenedJWS::parse(std::string_view envelope) {
  boost::system::error_code error;
  const boost::json::value document = BoundedJSONParser::parse(envelope, error);
  // Tested before the generic check, because a duplicate also sets a non-zero error.
  if (error == BoundedJSONParser::duplicateMemberError()) {
    throw CryptoException("The signed JSON envelope names a member twice");
  }
  if (error) {
    throw CryptoException("The signed JSON envelope is not valid JSON");
  }
  const boost::json::object* members = document.if_object();
  if (members == nullptr) {
    throw CryptoException("The signed JSON envelope is not a JSON object");
  }
  // An unprotected "header" (or anything else) would be unsigned data beside the signed parts;
  // our envelopes never carry one.
  for (const auto& member : *members) {
    // Any other name fails the whole envelope wherever it appears; the parser has already refused
    // repeats, so each of the three can occur at most once.
    const std::string_view name = member.key();
    if (name != kProtectedMember && name != kPayloadMember && name != kSignatureMember) {
      throw CryptoException("The signed JSON envelope has an unexpected member");
    }
  }
  // decodeMember throws for a missing, non-string or badly encoded member, so past these lines all
  // three are present and valid.
  const base::SecureBytes header = decodeMember(*members, kProtectedMember);
  const base::SecureBytes payload = decodeMember(*members, kPayloadMember);
  const base::SecureBytes signature = decodeMember(*members, kSignatureMember);

  Parts parts;
  // The decoded bytes are copied into the plain strings and vector of Parts.
  parts.protectedHeader.assign(header.begin(), header.end());
  parts.payload.assign(payload.begin(), payload.end());
  parts.signature.assign(signature.begin(), signature.end());
  // The members decoded strictly, so they are plain base64url text: the signing input is them.
  const std::string_view encodedHeader = members->at(kProtectedMember).get_string();
  const std::string_view encodedPayload = members->at(kPayloadMember).get_string();
  // The signing input is the envelope's own text, not a re-encoding of the decoded bytes, so the
  // signature is checked over exactly what the signer sent; the 1 reserves room for the dot.
  parts.signingInput.reserve(encodedHeader.size() + 1 + encodedPayload.size());
  parts.signingInput.append(encodedHeader).append(1, '.').append(encodedPayload);
  return parts;
}

void FlattenedJWS::verifySignature(const core::IAsymmetricPublicKey& key, const Parts& parts) {
  EVP_PKEY* const handle = core::publicKeyHandle(key);
  const JWSAlgorithm& algorithm = JWSAlgorithm::forKey(handle);
  // toDER raises CryptoException unless the signature is twice the curve's coordinate size: for
  // ES384 anything but 96 bytes is refused.
  const std::vector<unsigned char> der = ECDSASignatureCodec::toDER(
      parts.signature.data(), parts.signature.size(), algorithm.coordinateSize());

  const core::EvpMdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit_ex(context.get(), nullptr, algorithm.digestName(), nullptr,
                                          nullptr, handle, nullptr) != 1) {
    core::detail::throwOpenSSLFailure<CryptoException>("Cannot start an ECDSA verification");
  }
  const int verified = EVP_DigestVerify(
      context.get(), der.data(), der.size(),
      reinterpret_cast<const unsigned char*>(parts.signingInput.data()), parts.signingInput.size());
  // EVP_DigestVerify returns 1 for a match, 0 for a mismatch and a negative value for other
  // failures; every result except 1 ends in the same exception.
  if (verified != 1) {
    // A bad signature is an expected outcome, not an OpenSSL fault worth reporting.
    core::detail::clearOpenSSLErrors();
    throw CryptoException("The signed JSON envelope's signature does not verify");
  }
}

}  // namespace quarn::service
