/*
 * Keeps a security context's certificates in the shared object storage and caches them, in index
 * order, once read. Reads and imports all run under one mutex. The first access, or initialize,
 * loads every listed certificate, and imports then update storage and cache together.
 */
#include "quarn/secureio/storage/CertificateStore.h"

#include <algorithm>

#include "quarn/core/CertificateManager.h"
#include "quarn/core/HashUtil.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/ReaderFactory.h"
#include "quarn/secureio/storage/StoreIndex.h"

namespace quarn::secureio::storage {

namespace {

constexpr const char* kCategory = "quarn.certificates";
constexpr const char* kIndexName = "index";

io::StorageObjectIdentifier certificateIdentifier(const std::string& fingerprint) {
  return io::StorageObjectIdentifier(kCategory, fingerprint);
}

io::StorageObjectIdentifier indexIdentifier() {
  return io::StorageObjectIdentifier(kCategory, kIndexName);
}

}  // namespace

std::vector<CertificateStore::Entry> CertificateStore::readAllLocked() {
  std::vector<Entry> entries;
  // Certificates are read in the order the index lists them, which is the order of import.
  for (auto& fingerprint : StoreIndex::load(*objects_, indexIdentifier())) {
    const auto reader = objects_->open(certificateIdentifier(fingerprint));
    // A fingerprint that the index lists but storage lacks fails the whole load rather than being
    // skipped.
    if (!reader) {
      throw exception::IOException("Stored certificate " + fingerprint + " is missing");
    }
    const base::SecureBytes der = reader->readAll();
    std::shared_ptr<core::ICertificate> certificate;
    try {
      certificate = core::CertificateManager::parseCertificate(der.data(), der.size());
    } catch (const exception::QuarnException&) {
      throw exception::IOException("Stored certificate " + fingerprint + " is damaged");
    }
    // Re-hashing the parsed DER and comparing it with the object's name catches an object whose
    // content does not belong under that fingerprint.
    if (certificate->getFingerprint(core::HashUtil::kSHA256) != fingerprint) {
      throw exception::IOException("Stored certificate " + fingerprint + " is damaged");
    }
    entries.push_back(Entry{std::move(fingerprint), std::move(certificate)});
  }
  return entries;
}

const std::vector<CertificateStore::Entry>& CertificateStore::entriesLocked() {
  // The cache fills on first use. If the load throws, entries_ stays empty and the next call tries
  // again.
  if (!entries_) entries_ = readAllLocked();
  return *entries_;
}

void CertificateStore::initialize() {
  std::lock_guard lock(mutex_);
  // The load happens unconditionally, so a second initialize reloads from storage and replaces the
  // cache.
  entries_ = readAllLocked();
}

void CertificateStore::importCertificate(const std::shared_ptr<core::ICertificate>& certificate) {
  if (!certificate) throw exception::IllegalArgumentException("Certificate is null");
  const std::string fingerprint = certificate->getFingerprint(core::HashUtil::kSHA256);
  std::lock_guard lock(mutex_);
  const auto& entries = entriesLocked();
  const bool known = std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
    return entry.fingerprint == fingerprint;
  });
  // A certificate already listed is ignored, so importing it twice stores and lists it once.
  if (known) return;
  const auto& der = certificate->getEncoded();
  // The certificate first, then the index: a crash in between leaves an unlisted object, which
  // the next import of the same certificate lists.
  objects_->store(certificateIdentifier(fingerprint),
                  io::ReaderFactory::createMemoryReader(base::SecureBytes(der.begin(), der.end())));
  // The index is rewritten whole: every cached fingerprint in order, then the new one.
  std::vector<std::string> fingerprints;
  fingerprints.reserve(entries.size() + 1);
  for (const auto& entry : entries) fingerprints.push_back(entry.fingerprint);
  fingerprints.push_back(fingerprint);
  StoreIndex::save(*objects_, indexIdentifier(), fingerprints);
  // The cache is updated only after both writes succeed. If store or save throws, the cache still
  // matches the index as last loaded.
  entries_->push_back(Entry{fingerprint, certificate});
}

std::vector<std::shared_ptr<core::ICertificate>> CertificateStore::getCertificates() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<core::ICertificate>> certificates;
  for (const auto& entry : entriesLocked()) certificates.push_back(entry.certificate);
  return certificates;
}

}  // namespace quarn::secureio::storage
