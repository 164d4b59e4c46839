#pragma once
// The certificate store of a security context. Each certificate is one object of the category
// "quarn.certificates" named by its SHA-256 fingerprint and holding its DER encoding; an index
// object ("quarn.certificates", "index") lists the fingerprints in the order of import. Once
// read, the certificates stay in memory.
//
// Thread-safe: one mutex serialises the store's reads and writes of its objects.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quarn/core/ICertificateStore.h"
#include "quarn/core/IObjectStorage.h"

namespace quarn::secureio::storage {

class CertificateStore final : public core::ICertificateStore {
 public:
  explicit CertificateStore(std::shared_ptr<core::IObjectStorage> objects)
      : objects_(std::move(objects)) {}

  void initialize() override;
  void importCertificate(const std::shared_ptr<core::ICertificate>& certificate) override;
  std::vector<std::shared_ptr<core::ICertificate>> getCertificates() override;

 private:
  struct Entry {
    std::string fingerprint;
    std::shared_ptr<core::ICertificate> certificate;
  };

  // Expects mutex_ held.
  std::vector<Entry> readAllLocked();
  const std::vector<Entry>& entriesLocked();

  // Shared with the context's storage and the other stores.
  const std::shared_ptr<core::IObjectStorage> objects_;

  std::mutex mutex_;
  // Guarded by mutex_: every stored certificate, once read.
  std::optional<std::vector<Entry>> entries_;
};

}  // namespace quarn::secureio::storage
