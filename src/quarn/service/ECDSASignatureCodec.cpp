/*
 * Converts between OpenSSL's DER ECDSA-Sig-Value and the fixed r||s form. toFixed parses the DER
 * with d2i_ECDSA_SIG and pads each number to coordinateSize bytes. toDER reads both halves back
 * into BIGNUMs, hands them to an ECDSA_SIG and lets i2d_ECDSA_SIG encode it. OpenSSL objects are
 * held in unique_ptrs with OpenSSL deleters.
 */
#include "quarn/service/ECDSASignatureCodec.h"

#include <limits>
#include <memory>

#include "quarn/core/OpenSSLError.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::service {
namespace {

using core::BignumPtr;
using SigPtr = std::unique_ptr<ECDSA_SIG, core::OpenSSLDeleter<ECDSA_SIG_free>>;

}  // namespace

std::vector<unsigned char> ECDSASignatureCodec::toFixed(const std::vector<unsigned char>& der,
                                                        std::size_t coordinateSize) {
  // d2i takes the length as a long and BN_bn2binpad takes the width as an int, hence the two
  // limits.
  if (der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max()) ||
      coordinateSize > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw exception::CryptoException("ECDSA signature is too long");
  }
  const unsigned char* cursor = der.data();
  const SigPtr sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  // Bytes left after the SEQUENCE are refused, so data appended to a valid signature is not
  // ignored.
  if (!sig || cursor != der.data() + der.size()) {
    // Clears the parse errors so they do not stay on OpenSSL's error queue.
    core::detail::clearOpenSSLErrors();
    throw exception::CryptoException("ECDSA signature is not a DER ECDSA-Sig-Value");
  }
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  const int width = static_cast<int>(coordinateSize);
  // For P-256 coordinateSize is 32: r fills bytes 0 to 31 and s bytes 32 to 63, each left-padded
  // with zeros, so a 31-byte r gets one leading zero byte.
  std::vector<unsigned char> fixed(2 * coordinateSize);
  // BN_bn2binpad fails (-1) when the number does not fit, which a valid signature never does.
  if (BN_bn2binpad(r, fixed.data(), width) != width ||
      BN_bn2binpad(s, fixed.data() + coordinateSize, width) != width) {
    throw exception::CryptoException("ECDSA signature coordinate is longer than the curve order");
  }
  return fixed;
}

std::vector<unsigned char> ECDSASignatureCodec::toDER(const unsigned char* fixed, std::size_t size,
                                                      std::size_t coordinateSize) {
  // A zero size is refused; the empty input would otherwise decode to r = s = 0.
  if (coordinateSize == 0 || size != 2 * coordinateSize ||
      coordinateSize > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw exception::CryptoException("The signature has the wrong length for the algorithm");
  }
  const int width = static_cast<int>(coordinateSize);
  // BN_bin2bn reads each half as an unsigned big-endian number, so leading zero bytes drop away.
  BignumPtr r(BN_bin2bn(fixed, width, nullptr));
  BignumPtr s(BN_bin2bn(fixed + coordinateSize, width, nullptr));
  SigPtr sig(ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes ownership only when it succeeds; on failure r and s still own the numbers
  // and free them.
  if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
    core::detail::throwOpenSSLFailure<exception::CryptoException>(
        "Cannot build an ECDSA signature");
  }
  // The signature owns both numbers now.
  r.release();
  s.release();
  // With a null output this i2d call only measures the encoding; the second call writes into a
  // buffer of that length.
  const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (length <= 0) {
    core::detail::throwOpenSSLFailure<exception::CryptoException>(
        "Cannot encode an ECDSA signature");
  }
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_ECDSA_SIG(sig.get(), &out) != length) {
    core::detail::throwOpenSSLFailure<exception::CryptoException>(
        "Cannot encode an ECDSA signature");
  }
  return der;
}

}  // namespace quarn::service
