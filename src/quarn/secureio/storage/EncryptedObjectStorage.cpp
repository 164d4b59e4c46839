/*
 * Maps object identifiers to sealed blocks in the backend. store reads the whole reader, seals it
 * under the holder's current sealer with the magic and the identifier's encoding as associated
 * data, puts the magic in front and writes the result under the SHA-256 name. open reverses these
 * steps and returns the plain bytes as a memory reader. Both calls fetch the sealer from the
 * shared key holder each time.
 */
#include "quarn/secureio/storage/EncryptedObjectStorage.h"

#include <algorithm>

#include "quarn/core/HashUtil.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/ReaderFactory.h"

namespace quarn::secureio::storage {

namespace {

constexpr std::string_view kMagic = "QSO1";

// Putting the magic in the associated data ties a block to this format as well as to its
// identifier.
std::string associatedData(const std::string& encodedIdentifier) {
  std::string data(kMagic);
  data += encodedIdentifier;
  return data;
}

// Names the object in messages; identifiers are the programs' own constants, not outside text.
std::string describe(const io::StorageObjectIdentifier& identifier) {
  return "'" + identifier.getCategory() + "/" + identifier.getName() + "'";
}

}  // namespace

EncryptedObjectStorage::EncryptedObjectStorage(std::shared_ptr<IObjectBackend> backend,
                                               std::shared_ptr<const StorageKeyHolder> key)
    : backend_(std::move(backend)), key_(std::move(key)) {}

// Hashing the encoding gives a fixed-length name made only of hexadecimal digits, whatever
// characters the identifier holds.
std::string EncryptedObjectStorage::objectName(const io::StorageObjectIdentifier& identifier) {
  const std::string encoded = identifier.encode();
  return core::HashUtil::hexHash(core::HashUtil::kSHA256,
                                 reinterpret_cast<const unsigned char*>(encoded.data()),
                                 encoded.size());
}

void EncryptedObjectStorage::store(const io::StorageObjectIdentifier& identifier,
                                   const std::shared_ptr<io::IReader>& reader) {
  if (!reader) throw exception::IllegalArgumentException("Reader of a storage object is null");
  const auto sealer = key_->get();
  const base::SecureBytes plain = reader->readAll();
  const std::string encoded = identifier.encode();
  const std::vector<unsigned char> sealed =
      sealer->seal(associatedData(encoded), plain.data(), plain.size());
  // Example: 10 plain bytes become 4 + 12 + 10 + 16 = 42 stored bytes.
  std::vector<unsigned char> stored(kMagic.size() + sealed.size());
  std::copy(kMagic.begin(), kMagic.end(), stored.begin());
  std::copy(sealed.begin(), sealed.end(),
            stored.begin() + static_cast<std::ptrdiff_t>(kMagic.size()));
  backend_->write(objectName(identifier), stored);
}

std::shared_ptr<io::IReader> EncryptedObjectStorage::open(
    const io::StorageObjectIdentifier& identifier) {
  const auto sealer = key_->get();
  const auto stored = backend_->read(objectName(identifier));
  // A missing object is reported as null, not as an error.
  if (!stored) return nullptr;
  // A block shorter than the magic, or with another prefix, is refused before any decryption; the
  // sealer checks the length of the rest.
  if (stored->size() < kMagic.size() ||
      !std::equal(kMagic.begin(), kMagic.end(), stored->begin())) {
    throw exception::IOException("Storage object " + describe(identifier) +
                                 " is damaged or of an unknown format");
  }
  base::SecureBytes plain =
      sealer->open(associatedData(identifier.encode()), stored->data() + kMagic.size(),
                   stored->size() - kMagic.size(), describe(identifier));
  return io::ReaderFactory::createMemoryReader(std::move(plain));
}

}  // namespace quarn::secureio::storage
