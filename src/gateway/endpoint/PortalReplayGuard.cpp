/*
 * Remembers the signed portal requests accepted within the time window by a SHA-256 hex digest of
 * each one's signature time and body, so that the same signed request is refused a second time.
 * seen and bySignatureTime hold the same entries: the first answers membership, the second orders
 * entries by signature time so that accept can drop expired ones from the front. With an object
 * storage, the whole record is rewritten after each acceptance and read back in the constructor,
 * so recent requests stay refused across a restart. accept changes the record only under the
 * mutex; load runs only from the constructor.
 */
#include "gateway/endpoint/PortalReplayGuard.h"

#include <charconv>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "quarn/core/HashUtil.h"
#include "quarn/io/ReaderFactory.h"
#include "quarn/logging/Logger.h"
#include "shared/exception/IllegalStateException.h"

namespace zrb::core {

using quarn::logging::Logger;

namespace {

constexpr std::size_t kDigestLength = 64;  // SHA-256 in hex

// Accepts exactly 64 characters from 0-9 and a-f; uppercase hex counts as malformed.
bool isDigest(std::string_view text) {
  if (text.size() != kDigestLength) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// A function-local static builds the identifier once, on first use.
const quarn::io::StorageObjectIdentifier& PortalReplayGuard::recordIdentifier() {
  static const quarn::io::StorageObjectIdentifier identifier("cfg",
                                                             "zrb_gw_accepted_portal_requests");
  return identifier;
}

PortalReplayGuard::PortalReplayGuard(std::shared_ptr<quarn::core::IObjectStorage> storage)
    : storage(std::move(storage)) {
  // Without storage nothing is loaded, and accept stores nothing.
  if (this->storage) load();
}

// One line per accepted request: its signature time (milliseconds) and its digest.
void PortalReplayGuard::load() {
  // A single malformed line discards the whole record, not just that line, and the guard starts
  // empty. Expired entries loaded here are dropped by the next accept.
  try {
    const auto reader = storage->open(recordIdentifier());
    // No stored object means an empty record.
    if (!reader) return;
    const quarn::base::SecureBytes bytes = reader->readAll();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::multimap<quarn::base::TimeStamp, std::string> loaded;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      // Each line, the last one included, must end in a newline, as recordText writes it; a
      // missing final newline is treated as a cut-off write.
      if (end == std::string_view::npos) throw std::runtime_error("the last line is cut off");
      const std::string_view line = text.substr(start, end - start);
      start = end + 1;
      const std::size_t space = line.find(' ');
      if (space == std::string_view::npos) throw std::runtime_error("malformed line");
      std::int64_t milliseconds = 0;
      // The number must fill everything before the first space. "12345 <digest>" parses, but in
      // "12a <digest>" parsing stops at 'a', short of the space, so the line is rejected.
      const auto parsed = std::from_chars(line.data(), line.data() + space, milliseconds);
      if (parsed.ec != std::errc() || parsed.ptr != line.data() + space ||
          !isDigest(line.substr(space + 1))) {
        throw std::runtime_error("malformed line");
      }
      // Lines are gathered in a local map first, so a throw partway through adds nothing to the
      // guard's own sets.
      loaded.emplace(quarn::base::TimeStamp::fromMilliseconds(milliseconds),
                     std::string(line.substr(space + 1)));
    }
    // The multimap iterates in time order and insert refuses repeats, so a duplicated digest keeps
    // only its earliest signature time.
    for (auto& [time, digest] : loaded) {
      if (seen.insert(digest).second) bySignatureTime.emplace(time, std::move(digest));
    }
  } catch (const std::exception& e) {
    seen.clear();
    bySignatureTime.clear();
    Logger::logFormattedMessage(Logger::kError,
                                "Cannot read the portal requests accepted before, starting with "
                                "none: %s",
                                e.what());
  }
}

// The inverse of load: one "<milliseconds> <digest>" line, newline-terminated, per entry in
// signature-time order. The reserve allows 16 characters per line for the number, space and
// newline.
std::string PortalReplayGuard::recordText() const {
  std::string text;
  text.reserve(bySignatureTime.size() * (kDigestLength + 16));
  for (const auto& [time, digest] : bySignatureTime) {
    text += std::to_string(time.getRawValue());
    text += ' ';
    text += digest;
    text += '\n';
  }
  return text;
}

void PortalReplayGuard::accept(const quarn::service::SignedJSONVerificationResult& verified,
                               const quarn::base::TimeStamp& now) {
  const quarn::base::TimeStamp signatureTime = verified.getSignatureTimeStamp();
  // skew is positive for a signature in the past, and both directions are limited to the window.
  // This check reads no shared state, so it runs before the lock.
  const std::int64_t skew = now - signatureTime;
  if (skew > kWindowMilliseconds || skew < -kWindowMilliseconds) {
    throw exception::IllegalStateException("signature time " + signatureTime.toString() +
                                           " is more than 5 minutes from the gateway's clock");
  }
  // The digest covers the signature time as well as the body, so the same body signed at two
  // different times counts as two requests.
  const std::string content =
      std::to_string(signatureTime.getRawValue()) + "\n" + verified.getBodyAsString();
  std::string digest = quarn::core::HashUtil::hexHash(
      quarn::core::HashUtil::kSHA256, reinterpret_cast<const unsigned char*>(content.data()),
      content.size());

  const std::lock_guard<std::mutex> lock(mutex);
  // Entries signed more than the window before now are dropped first. At the same now, a repeat of
  // such a request already fails the skew check above.
  while (!bySignatureTime.empty() &&
         now - bySignatureTime.begin()->first > kWindowMilliseconds) {
    seen.erase(bySignatureTime.begin()->second);
    bySignatureTime.erase(bySignatureTime.begin());
  }
  if (seen.contains(digest)) {
    throw exception::IllegalStateException("signed request was already accepted");
  }
  // The cap counts only entries still inside the window, because the expired ones were dropped
  // just above.
  if (seen.size() >= kMaximumRecords) {
    throw exception::IllegalStateException("too many signed requests accepted within 5 minutes");
  }
  seen.insert(digest);
  // The entry is added before storing so that recordText includes it. Its iterator is kept so that
  // exactly this insertion can be undone, since the multimap may hold other entries with the same
  // time.
  const auto entry = bySignatureTime.emplace(signatureTime, digest);
  if (!storage) return;
  try {
    const std::string text = recordText();
    storage->store(recordIdentifier(), quarn::io::ReaderFactory::createMemoryReader(
                                           quarn::base::SecureBytes(text.begin(), text.end())));
  } catch (const std::exception& e) {
    // A failed store undoes the acceptance in memory and refuses the request. The request is
    // therefore accepted only once storing it has succeeded, and the delegate turns the throw into
    // an error response.
    seen.erase(digest);
    bySignatureTime.erase(entry);
    throw exception::IllegalStateException(std::string("cannot record the signed request: ") +
                                           e.what());
  }
}

}  // namespace zrb::core
