#pragma once
// Shared by the signed JSON envelope tests: the curves with their JWS names, and taking an
// envelope apart and putting it back together without going through the code under test.

#include <boost/json.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "quarn/core/KeyFactory.h"
#include "quarn/io/Base64Util.h"

namespace quarn::service::jwstest {

struct Curve {
  int keyType;
  const char* algorithm;
  std::size_t signatureSize;  // bytes of r||s
};

inline constexpr Curve kCurves[] = {
    {core::KeyFactory::kECP256, "ES256", 64},
    {core::KeyFactory::kECP384, "ES384", 96},
    {core::KeyFactory::kECP521, "ES512", 132},
    {core::KeyFactory::kECBrainpoolP256, "BP256R1", 64},
    {core::KeyFactory::kECBrainpoolP384, "BP384R1", 96},
    {core::KeyFactory::kECBrainpoolP512, "BP512R1", 128},
};

inline std::string encodeUrl(std::string_view bytes) {
  return io::Base64Util::encode(bytes, io::Base64Util::kUrlNoPadding);
}

inline std::string decodeUrl(std::string_view text) {
  const base::SecureBytes bytes = io::Base64Util::decode(text, io::Base64Util::kUrlNoPadding);
  return std::string(bytes.begin(), bytes.end());
}

// The three members of an envelope, still base64url-encoded.
struct EncodedParts {
  std::string protectedHeader;
  std::string payload;
  std::string signature;
};

inline EncodedParts splitEnvelope(std::string_view envelope) {
  const boost::json::object members = boost::json::parse(envelope).as_object();
  return EncodedParts{std::string(members.at("protected").as_string()),
                      std::string(members.at("payload").as_string()),
                      std::string(members.at("signature").as_string())};
}

inline std::string joinEnvelope(const EncodedParts& parts) {
  return R"({"protected":")" + parts.protectedHeader + R"(","payload":")" + parts.payload +
         R"(","signature":")" + parts.signature + R"("})";
}

}  // namespace quarn::service::jwstest
