/*
 * Reads and writes a store's fingerprint list as one object of newline-terminated lines. load
 * parses the object and checks every line. save writes the lines back in the given order.
 * isFingerprint is the key rule that both the index and the stores' lookups apply.
 */
#include "quarn/secureio/storage/StoreIndex.h"

#include "quarn/exception/Exceptions.h"
#include "quarn/io/ReaderFactory.h"

namespace quarn::secureio::storage {

namespace {
// SHA-512 in hexadecimal; no fingerprint is longer.
constexpr std::size_t kMaxFingerprintDigits = 128;
}  // namespace

bool StoreIndex::isFingerprint(const std::string& text) {
  // Upper-case digits are rejected, so callers lower-case their input first.
  if (text.empty() || text.size() > kMaxFingerprintDigits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::vector<std::string> StoreIndex::load(core::IObjectStorage& storage,
                                          const io::StorageObjectIdentifier& identifier) {
  std::vector<std::string> fingerprints;
  const auto reader = storage.open(identifier);
  if (!reader) return fingerprints;
  const base::SecureBytes bytes = reader->readAll();
  std::string line;
  for (const unsigned char byte : bytes) {
    if (byte != '\n') {
      line.push_back(static_cast<char>(byte));
      continue;
    }
    // A bad line makes the whole index damaged, and it is not skipped. This includes an empty line
    // from two newlines in a row.
    if (!isFingerprint(line)) {
      throw exception::IOException("Store index '" + identifier.getCategory() + "' is damaged");
    }
    fingerprints.push_back(std::move(line));
    line.clear();
  }
  // Each line must end in '\n'. Trailing bytes without one, as in "ab\ncd", are treated as damage.
  if (!line.empty()) {
    throw exception::IOException("Store index '" + identifier.getCategory() + "' is damaged");
  }
  return fingerprints;
}

void StoreIndex::save(core::IObjectStorage& storage, const io::StorageObjectIdentifier& identifier,
                      const std::vector<std::string>& fingerprints) {
  base::SecureBytes bytes;
  for (const auto& fingerprint : fingerprints) {
    bytes.insert(bytes.end(), fingerprint.begin(), fingerprint.end());
    bytes.push_back('\n');
  }
  // This replaces the whole index object. An empty list writes an empty object, which load reads
  // back as no fingerprints.
  storage.store(identifier, io::ReaderFactory::createMemoryReader(std::move(bytes)));
}

}  // namespace quarn::secureio::storage
