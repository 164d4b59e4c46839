/*
 * Stores tokens as objects named by fingerprint, plus an index object that lists those
 * fingerprints. addToken serialises an unlocked token to PKCS#12 under a fresh random password,
 * stores the password in front of it, and then lists the fingerprint. readTokenLocked reverses
 * these steps and checks that the fingerprint still matches. The cached index and tokens are
 * guarded by mutex_, and the helpers ending in Locked expect that mutex to be held. initialize
 * reads every listed token up front; otherwise a token is read on its first lookup.
 */
#include "quarn/secureio/storage/TokenStore.h"

#include <algorithm>

#include "quarn/base/StringUtil.h"
#include "quarn/core/HashUtil.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/core/TokenFactory.h"
#include "quarn/core/TokenSerializer.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/RandomUtil.h"
#include "quarn/io/ReaderFactory.h"
#include "quarn/io/WriterFactory.h"
#include "quarn/secureio/storage/StoreIndex.h"

namespace quarn::secureio::storage {

namespace {

constexpr std::string_view kMagic = "QTK1";
constexpr const char* kCategory = "quarn.tokens";
constexpr const char* kIndexName = "index";
// 128 random bits, written as hexadecimal: PKCS#12 passwords are texts without NUL bytes.
constexpr std::size_t kInnerPasswordRandomBytes = 16;
// The inner password is random, so iterations add little; this keeps reading a token cheap.
constexpr int kInnerIterations = core::kDefaultOpenSSLIterations;

io::StorageObjectIdentifier tokenIdentifier(const std::string& fingerprint) {
  return io::StorageObjectIdentifier(kCategory, fingerprint);
}

io::StorageObjectIdentifier indexIdentifier() {
  return io::StorageObjectIdentifier(kCategory, kIndexName);
}

// Each random byte becomes two hex digits, so 0x3c gives "3c", and 16 bytes give a 32-character
// password.
base::SecureBytes randomPassword() {
  const base::SecureBytes random = io::RandomUtil::generateRandomBytes(kInnerPasswordRandomBytes);
  static constexpr char kHex[] = "0123456789abcdef";
  base::SecureBytes password;
  password.reserve(random.size() * 2);
  for (const unsigned char byte : random) {
    password.push_back(static_cast<unsigned char>(kHex[byte >> 4]));
    password.push_back(static_cast<unsigned char>(kHex[byte & 0xf]));
  }
  return password;
}

[[noreturn]] void damaged(const std::string& fingerprint) {
  throw exception::IOException("Stored token " + fingerprint + " is damaged");
}

}  // namespace

// The index is loaded on first use and then served from the cache. If load throws, index_ stays
// empty and the next call tries again.
const std::vector<std::string>& TokenStore::indexLocked() {
  if (!index_) index_ = StoreIndex::load(*objects_, indexIdentifier());
  return *index_;
}

void TokenStore::initialize() {
  std::lock_guard lock(mutex_);
  // initialize always rereads the index and replaces any cached copy.
  index_ = StoreIndex::load(*objects_, indexIdentifier());
  for (const auto& fingerprint : *index_) {
    // Tokens already cached are not read again. A listed token that is missing or damaged makes
    // initialize throw, and the tokens read before it stay cached.
    if (tokens_.count(fingerprint) == 0) tokens_[fingerprint] = readTokenLocked(fingerprint);
  }
}

void TokenStore::addToken(const std::shared_ptr<core::IToken>& token,
                          const base::SecureBytes& password) {
  if (!token) throw exception::IllegalArgumentException("Token is null");
  // The password is used only for a locked token. An unlocked token ignores it.
  if (!token->isUnlocked()) token->unlock(password);
  addToken(token);
}

void TokenStore::addToken(const std::shared_ptr<core::IToken>& token) {
  if (!token) throw exception::IllegalArgumentException("Token is null");
  if (!token->isUnlocked()) {
    throw exception::IllegalStateException("A token must be unlocked to be stored");
  }
  // The fingerprint names the object and is checked again on reading, so both places must use
  // kFingerprintAlgorithm.
  const std::string fingerprint = token->getFingerprint(kFingerprintAlgorithm);
  // Serialisation runs before mutex_ is taken, so the PKCS#12 work does not block other callers.
  const base::SecureBytes innerPassword = randomPassword();
  const auto writer = io::WriterFactory::createMemoryWriter();
  core::TokenSerializer(token, writer)
      .serializeToken(innerPassword, core::PasswordPolicy(0), core::TokenSerializer::kPKCS12,
                      kInnerIterations);
  const base::SecureBytes& p12 = writer->getBytes();

  base::SecureBytes object(kMagic.begin(), kMagic.end());
  // The length byte is 32 here. The object is 4 marker bytes, 1 length byte, 32 password bytes,
  // then the PKCS#12 bytes.
  object.push_back(static_cast<unsigned char>(innerPassword.size()));
  object.insert(object.end(), innerPassword.begin(), innerPassword.end());
  object.insert(object.end(), p12.begin(), p12.end());

  std::lock_guard lock(mutex_);
  // The token first, then the index: a crash in between leaves an unlisted object, which is
  // still found by fingerprint and listed when it is added again.
  objects_->store(tokenIdentifier(fingerprint),
                  io::ReaderFactory::createMemoryReader(std::move(object)));
  // Adding a token again replaces the cached instance under the same fingerprint.
  tokens_[fingerprint] = token;
  const auto& index = indexLocked();
  // A fingerprint is never listed twice; adding a token again only rewrites its object.
  if (std::find(index.begin(), index.end(), fingerprint) == index.end()) {
    std::vector<std::string> updated = index;
    updated.push_back(fingerprint);
    StoreIndex::save(*objects_, indexIdentifier(), updated);
    // The cache is updated only after save returns, so a failed save leaves the cache matching the
    // stored index.
    index_ = std::move(updated);
  }
}

std::shared_ptr<core::IToken> TokenStore::readTokenLocked(const std::string& fingerprint) {
  const auto reader = objects_->open(tokenIdentifier(fingerprint));
  // A missing object means an unknown fingerprint, which is reported as a TokenException rather
  // than damage.
  if (!reader) {
    throw exception::TokenException("No token with fingerprint " + fingerprint +
                                    " in the token store");
  }
  const base::SecureBytes object = reader->readAll();
  const std::size_t header = kMagic.size() + 1;
  if (object.size() < header || !std::equal(kMagic.begin(), kMagic.end(), object.begin())) {
    damaged(fingerprint);
  }
  const std::size_t passwordSize = object[kMagic.size()];
  // The declared password length must fit inside the object. Everything after the password is
  // taken as the PKCS#12 bytes.
  if (object.size() < header + passwordSize) damaged(fingerprint);
  const auto passwordBegin = object.begin() + static_cast<std::ptrdiff_t>(header);
  const auto passwordEnd = passwordBegin + static_cast<std::ptrdiff_t>(passwordSize);
  const base::SecureBytes innerPassword(passwordBegin, passwordEnd);
  std::shared_ptr<core::IToken> token;
  try {
    token = core::TokenFactory::parseTokenFromReader(
        io::ReaderFactory::createMemoryReader(base::SecureBytes(passwordEnd, object.end())),
        innerPassword);
    token->unlock(innerPassword);
  } catch (const exception::IOException&) {
    throw;
  } catch (const exception::QuarnException&) {
    damaged(fingerprint);
  }
  // This rejects an object whose content belongs to a different token than its name says.
  if (token->getFingerprint(kFingerprintAlgorithm) != fingerprint) damaged(fingerprint);
  return token;
}

std::shared_ptr<core::IToken> TokenStore::findTokenByFingerprint(const std::string& fingerprint) {
  // Lookup ignores case. Text that is not a fingerprint gets the same TokenException as an unknown
  // one, without touching storage.
  const std::string key = base::StringUtil::toLower(fingerprint);
  if (!StoreIndex::isFingerprint(key)) {
    throw exception::TokenException("No token with that fingerprint in the token store");
  }
  std::lock_guard lock(mutex_);
  const auto found = tokens_.find(key);
  if (found != tokens_.end()) return found->second;
  // A cache miss reads the token from storage and caches it. A failed read throws and caches
  // nothing.
  auto token = readTokenLocked(key);
  tokens_[key] = token;
  return token;
}

std::vector<std::string> TokenStore::getTokenFingerprints() {
  std::lock_guard lock(mutex_);
  // The index is returned as a copy, so callers can iterate it without holding mutex_.
  return indexLocked();
}

}  // namespace quarn::secureio::storage
