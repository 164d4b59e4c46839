/*
 * Runs one OpenSSL chain verification per call. A fresh X509_STORE holds the context's trusted
 * roots, an untrusted stack holds the caller's further certificates and then the context store's
 * certificates, and the verification parameters take the evaluator's chain length, security level
 * and strict-check policy. The OpenSSL result code is mapped onto ITrustEvaluationResult's types,
 * and on success the verified chain is copied out. Every OpenSSL object lives only for the call
 * and is freed by its unique pointer.
 */
#include "quarn/secureio/OpenSSLTrustEvaluator.h"

#include <openssl/x509_vfy.h>

#include "quarn/core/OpenSSLError.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/secureio/SecurityContextSettings.h"
#include "quarn/secureio/TrustEvaluationResult.h"

namespace quarn::secureio {

namespace {

using X509StorePtr = std::unique_ptr<X509_STORE, core::OpenSSLDeleter<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, core::OpenSSLDeleter<X509_STORE_CTX_free>>;

// Several OpenSSL codes fold into each result type; any code not listed, X509_V_ERR_UNSPECIFIED
// included, becomes kInvalidCertificate.
ITrustEvaluationResult::ResultType resultTypeOf(int error) {
  switch (error) {
    case X509_V_OK:
      return ITrustEvaluationResult::kTrusted;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return ITrustEvaluationResult::kUntrustedRoot;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return ITrustEvaluationResult::kExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return ITrustEvaluationResult::kNotYetValid;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return ITrustEvaluationResult::kInvalidSignature;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
      return ITrustEvaluationResult::kInsufficientSecurityLevel;
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return ITrustEvaluationResult::kChainTooLong;
    default:
      return ITrustEvaluationResult::kInvalidCertificate;
  }
}

// A reference of the stack's own to each certificate.
void pushAll(STACK_OF(X509) * stack, const std::vector<std::shared_ptr<core::ICertificate>>& list) {
  for (const auto& certificate : list) {
    if (!certificate) throw exception::IllegalArgumentException("Certificate is null");
    X509* handle = core::certificateHandle(*certificate);
    // The reference is taken only after the push succeeds, so a failed push leaves the
    // certificate's count as it was.
    if (!sk_X509_push(stack, handle)) {
      throw exception::CryptoException("Out of memory while collecting certificates");
    }
    X509_up_ref(handle);
  }
}

}  // namespace

std::shared_ptr<ITrustEvaluationResult> OpenSSLTrustEvaluator::evaluate(
    const std::shared_ptr<core::ICertificate>& certificate,
    const std::vector<std::shared_ptr<core::ICertificate>>& furtherCertificates) const {
  if (!certificate) throw exception::IllegalArgumentException("Certificate is null");
  const auto roots = context_->getContextSettings().getTrustedRoots();
  const auto stored = context_->getCertificateStore()->getCertificates();

  const X509StorePtr store(X509_STORE_new());
  const core::StackOfX509Ptr untrusted(sk_X509_new_null());
  const X509StoreCtxPtr verification(X509_STORE_CTX_new());
  if (!store || !untrusted || !verification) {
    throw exception::CryptoException("Out of memory while evaluating trust");
  }
  // A root that cannot be added is skipped after OpenSSL's error queue is cleared, so the stale
  // error does not surface in a later failure message.
  for (const auto& root : *roots) {
    if (X509_STORE_add_cert(store.get(), core::certificateHandle(*root)) != 1) {
      // The same root given twice is no failure.
      core::detail::clearOpenSSLErrors();
    }
  }
  pushAll(untrusted.get(), furtherCertificates);
  pushAll(untrusted.get(), stored);

  if (X509_STORE_CTX_init(verification.get(), store.get(), core::certificateHandle(*certificate),
                          untrusted.get()) != 1) {
    core::detail::throwOpenSSLFailure<exception::CryptoException>("Cannot start trust evaluation");
  }
  // Worked depth: maxChainLength_ 5 gives depth 3, which allows a leaf, three intermediates and a
  // root; a value of 2 or less gives depth 0, a leaf issued directly by a root. A longer chain
  // maps to kChainTooLong.
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(verification.get());
  // OpenSSL's depth counts the certificates between the leaf and the trust anchor.
  X509_VERIFY_PARAM_set_depth(parameters, maxChainLength_ > 2 ? maxChainLength_ - 2 : 0);
  // Key-size and digest failures against this level come back through the mapping above as
  // kInsufficientSecurityLevel.
  X509_VERIFY_PARAM_set_auth_level(parameters, securityLevel_);
  // With no config, or any other policy, the strict X.509 checks stay off.
  if (config_ && config_->getCertificateCheckPolicy() == TrustChainBuilderConfig::kStrictChecks) {
    X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_X509_STRICT);
  }

  // Success needs both the return value and the context's error code; the code is read before the
  // queue is cleared.
  const int verified = X509_verify_cert(verification.get());
  const int error = X509_STORE_CTX_get_error(verification.get());
  core::detail::clearOpenSSLErrors();
  if (verified == 1 && error == X509_V_OK) {
    std::vector<std::shared_ptr<core::ICertificate>> chain;
    STACK_OF(X509)* verifiedChain = X509_STORE_CTX_get0_chain(verification.get());
    // The chain belongs to the verification context, so each certificate is wrapped before the
    // context is freed on return; index 0 is the leaf and the last entry is the trust anchor.
    for (int i = 0; verifiedChain != nullptr && i < sk_X509_num(verifiedChain); ++i) {
      chain.push_back(core::certificateFromHandle(sk_X509_value(verifiedChain, i)));
    }
    return std::make_shared<TrustEvaluationResult>(ITrustEvaluationResult::kTrusted, "ok",
                                                   std::move(chain));
  }
  // A failure without an error code would be OpenSSL's own fault; it is no trust.
  const int reported = error == X509_V_OK ? X509_V_ERR_UNSPECIFIED : error;
  // Details are OpenSSL's fixed text for the code, not the error queue, and the chain is empty for
  // every failure.
  return std::make_shared<TrustEvaluationResult>(
      resultTypeOf(reported), X509_verify_cert_error_string(reported),
      std::vector<std::shared_ptr<core::ICertificate>>());
}

}  // namespace quarn::secureio
