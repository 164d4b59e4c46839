/*
 * Walks from the given certificate towards a root. At each step it takes the first candidate that
 * could have issued the current certificate and is not yet in the chain. Candidates are gathered
 * once, in preference order: the caller's certificates, then the context's store, then its trusted
 * roots.
 */
#include "quarn/secureio/CertificateChainFactory.h"

#include <openssl/x509v3.h>

#include "quarn/core/OpenSSLError.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/secureio/SecurityContextSettings.h"

namespace quarn::secureio {

namespace {

using CertificatePtr = std::shared_ptr<core::ICertificate>;

bool contains(const std::vector<CertificatePtr>& list, const core::ICertificate& certificate) {
  for (const auto& entry : list) {
    if (entry->equals(certificate)) return true;
  }
  return false;
}

// X509_check_issued compares names, key identifiers and the issuer's key usage, not the
// signature: exactly "could have issued", which is all an unevaluated chain claims.
bool issued(const core::ICertificate& issuer, const core::ICertificate& subject) {
  const bool result = X509_check_issued(core::certificateHandle(issuer),
                                        core::certificateHandle(subject)) == X509_V_OK;
  // Clears the thread's OpenSSL error queue after every check, whatever the result.
  core::detail::clearOpenSSLErrors();
  return result;
}

}  // namespace

std::vector<CertificatePtr> CertificateChainFactory::getUnevaluatedTrustChainForCertificate(
    const std::shared_ptr<core::ISecurityContext>& context, const CertificatePtr& certificate,
    const std::vector<CertificatePtr>& furtherCertificates, int maxLength,
    const std::shared_ptr<TrustChainBuilderConfig>& /*config: nothing is downloaded*/) {
  if (!context) throw exception::IllegalArgumentException("Security context is null");
  if (!certificate) throw exception::IllegalArgumentException("Certificate is null");
  if (maxLength < 1) {
    throw exception::IllegalArgumentException("Maximum chain length must be at least 1");
  }
  // Candidates in order of preference: what the caller gave, what the context stores, the roots.
  std::vector<CertificatePtr> candidates;
  for (const auto& further : furtherCertificates) {
    // Every further certificate is checked before the walk, so a null entry raises even when the
    // chain would never reach it.
    if (!further) throw exception::IllegalArgumentException("Certificate is null");
    candidates.push_back(further);
  }
  for (auto& stored : context->getCertificateStore()->getCertificates()) {
    candidates.push_back(std::move(stored));
  }
  for (const auto& root : *context->getContextSettings().getTrustedRoots()) {
    candidates.push_back(root);
  }

  std::vector<CertificatePtr> chain{certificate};
  // maxLength counts the starting certificate: a maxLength of 1 returns just `certificate`, and 3
  // allows at most two issuers.
  while (static_cast<int>(chain.size()) < maxLength) {
    const core::ICertificate& current = *chain.back();
    // A self-issued certificate ends the chain, even if some other candidate could also have
    // issued it.
    if (issued(current, current)) break;
    CertificatePtr next;
    for (const auto& candidate : candidates) {
      // Skipping certificates already in the chain stops an issuer loop (A issued by B, B issued
      // by A) from repeating until maxLength.
      if (!contains(chain, *candidate) && issued(*candidate, current)) {
        next = candidate;
        break;
      }
    }
    if (!next) break;
    chain.push_back(std::move(next));
  }
  return chain;
}

}  // namespace quarn::secureio
