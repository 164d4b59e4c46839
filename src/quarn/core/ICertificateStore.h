#pragma once
// Certificates imported into a security context (intermediate CA certificates that complete
// peers' chains), kept as objects in the context's storage. They are never trusted by being
// here: trust comes only from the context's trusted roots. Owned by the context; thread-safe.

#include <memory>
#include <vector>

#include "quarn/core/ICertificate.h"

namespace quarn::core {

class ICertificateStore {
 public:
  virtual ~ICertificateStore() = default;

  // Reads every stored certificate into memory, so that chain building needs no storage access
  // and a damaged certificate shows at once (IOException). Other operations work without it.
  // Raises IllegalStateException while the context is not open.
  virtual void initialize() = 0;

  // Adds a certificate; one that is stored already is left as it is. Raises
  // IllegalArgumentException for a null certificate, IOException when writing fails.
  virtual void importCertificate(const std::shared_ptr<ICertificate>& certificate) = 0;

  // Every stored certificate, in the order of import.
  virtual std::vector<std::shared_ptr<ICertificate>> getCertificates() = 0;
};

}  // namespace quarn::core
