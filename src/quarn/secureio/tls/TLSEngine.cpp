#include "quarn/secureio/tls/TLSEngine.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cstring>
#include <string_view>

#include "quarn/core/OpenSSLError.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/secureio/tls/AllowedPublicKeySet.h"
#include "quarn/secureio/tls/TLSContext.h"
#include "quarn/secureio/tls/TLSError.h"

namespace quarn::secureio {
namespace {

// A type number of our own for the transport BIO (BIO_get_new_index hands out few numbers per
// process, and the type only names the BIO).
constexpr int kTransportBioType = 0x7a | BIO_TYPE_SOURCE_SINK;

// What a record adds to its plaintext at most (header, content type, padding, tag).
constexpr std::size_t kRecordSlack = 256 + 64;

// The longest SubjectPublicKeyInfo encoded on the stack (P-521 takes 158 bytes).
constexpr int kMaxStackKeyEncoding = 512;

bool isAddressLiteral(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

TLSEngine* engineOf(BIO* bio) { return static_cast<TLSEngine*>(BIO_get_data(bio)); }

}  // namespace

void TLSEngine::SslDeleter::operator()(ssl_st* ssl) const noexcept { SSL_free(ssl); }

TLSEngine::TLSEngine(std::shared_ptr<const TLSContext> context,
                     std::shared_ptr<const AllowedPublicKeySet> allowedKeys,
                     const std::string& hostName)
    : context_(std::move(context)), allowedKeys_(std::move(allowedKeys)) {
  ssl_.reset(SSL_new(context_->handle()));
  if (!ssl_) {
    core::detail::throwOpenSSLFailure<exception::CryptoException>("cannot create a TLS session");
  }
  SSL* ssl = ssl_.get();
  SSL_set_app_data(ssl, this);
  BIO* bio = BIO_new(context_->bioMethod());
  if (bio == nullptr) {
    core::detail::throwOpenSSLFailure<exception::CryptoException>("cannot create a TLS session");
  }
  BIO_set_data(bio, this);
  // The session takes the one reference for both directions.
  SSL_set_bio(ssl, bio, bio);

  if (context_->role() == TLSContextConfig::Role::kClient) {
    SSL_set_connect_state(ssl);
    if (hostName.empty() && !context_->isChainOnly()) {
      // Without a name any server under a trusted root would pass.
      throw exception::IllegalArgumentException(
          "a TLS client needs the server's host name (or the chain-only check chosen)");
    }
    if (!hostName.empty()) {
      bool ok = true;
      if (isAddressLiteral(hostName)) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), hostName.c_str()) == 1;
      } else {
        ok = SSL_set1_host(ssl, hostName.c_str()) == 1 &&
             SSL_set_tlsext_host_name(ssl, hostName.c_str()) == 1;
      }
      if (!ok) {
        core::detail::clearOpenSSLErrors();
        throw exception::IllegalArgumentException("host name not usable for TLS: " + hostName);
      }
    }
  } else {
    SSL_set_accept_state(ssl);
  }
}

TLSEngine::~TLSEngine() = default;

void TLSEngine::provideInput(const unsigned char* data, std::size_t size) {
  input_ = data;
  inputSize_ = size;
  inputPosition_ = 0;
}

TLSEngine::Result TLSEngine::classify(int returnCode) {
  const int reason = SSL_get_error(ssl_.get(), returnCode);
  switch (reason) {
    case SSL_ERROR_NONE:
      return Result::kDone;
    case SSL_ERROR_WANT_READ:
      if (inputEnded_ && inputRemaining() == 0) break;
      return Result::kWantInput;
    case SSL_ERROR_WANT_WRITE:
      return Result::kWantOutput;
    case SSL_ERROR_ZERO_RETURN:
      core::detail::clearOpenSSLErrors();
      return Result::kClosed;
    default:
      break;
  }
  failed_ = true;
  if (keyRejected_) {
    error_ = makeErrorCode(TLSError::kClientKeyNotAdmitted);
  } else if (context_->role() == TLSContextConfig::Role::kClient &&
             SSL_get_verify_result(ssl_.get()) != X509_V_OK) {
    error_ = boost::system::error_code(static_cast<int>(SSL_get_verify_result(ssl_.get())),
                                       tlsVerifyErrorCategory());
  } else if (inputEnded_ && inputRemaining() == 0 &&
             (reason == SSL_ERROR_SYSCALL ||
              ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
    // The connection ended without close_notify.
    error_ = isHandshakeComplete()
                 ? boost::system::error_code(boost::asio::ssl::error::stream_truncated)
                 : boost::system::error_code(boost::asio::error::eof);
  } else {
    const unsigned long code = ERR_peek_last_error();
    if (code != 0) {
      error_ =
          boost::system::error_code(static_cast<int>(code), boost::asio::error::get_ssl_category());
    } else {
      error_ = boost::asio::ssl::error::unspecified_system_error;
    }
  }
  // The queue is per thread and the next connection on this thread must not see these.
  core::detail::clearOpenSSLErrors();
  return Result::kFailed;
}

TLSEngine::Result TLSEngine::handshake() {
  if (failed_) return Result::kFailed;
  const Result result = classify(SSL_do_handshake(ssl_.get()));
  if (result == Result::kDone) handshakeDone_ = true;
  return result;
}

TLSEngine::Result TLSEngine::read(unsigned char* data, std::size_t size, std::size_t& bytesRead) {
  bytesRead = 0;
  if (failed_) return Result::kFailed;
  // The context lets OpenSSL free its record buffer whenever it has read a record out, so that
  // an idle connection holds none; while records keep coming it is kept (else every record
  // would allocate and free it), and releaseIdleBuffers gives it back once the driver waits.
  SSL_clear_mode(ssl_.get(), SSL_MODE_RELEASE_BUFFERS);
  while (bytesRead < size) {
    std::size_t got = 0;
    const int rc = SSL_read_ex(ssl_.get(), data + bytesRead, size - bytesRead, &got);
    if (rc == 1) {
      bytesRead += got;
      continue;
    }
    const Result result = classify(rc);
    // Bytes already decrypted are delivered first; the end or the failure shows on the next
    // call (a failure is remembered, close_notify is reported by OpenSSL again).
    return bytesRead > 0 ? Result::kDone : result;
  }
  return Result::kDone;
}

TLSEngine::Result TLSEngine::write(const unsigned char* data, std::size_t size,
                                   std::size_t& bytesWritten) {
  bytesWritten = 0;
  if (failed_) return Result::kFailed;
  SSL* ssl = ssl_.get();
  while (bytesWritten < size) {
    const std::size_t left = size - bytesWritten;
    if (output_->size() >= kOutputBatchBytes && left > kJoinedTailBytes) {
      // The records made so far wait for the socket; the record buffer is not needed until
      // the driver calls again.
      SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
      return Result::kWantOutput;
    }
    const std::size_t chunk = std::min(kRecordSize, left);
    // The context lets OpenSSL free its record buffer after each write, so that an idle
    // connection holds none; within a run of records it is kept, and freed after the last one
    // (else every record would allocate and free it).
    const bool last = chunk == left ||
                      (output_->size() + chunk + kRecordSlack >= kOutputBatchBytes &&
                       left - chunk > kJoinedTailBytes);
    if (last) {
      SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
    } else {
      SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
    }
    std::size_t written = 0;
    const int rc = SSL_write_ex(ssl, data + bytesWritten, chunk, &written);
    if (rc != 1) {
      SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
      return classify(rc);
    }
    bytesWritten += written;
  }
  return Result::kDone;
}

void TLSEngine::releaseIdleBuffers() {
  // The handshake runs with the mode set; reads only come after it.
  if (!handshakeDone_ || failed_) return;
  SSL* ssl = ssl_.get();
  SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
  // Refused (and harmless) while part of a record or unread plaintext is held: those are
  // freed as soon as they have been read out, since the mode is set again.
  if (SSL_free_buffers(ssl) != 1) core::detail::clearOpenSSLErrors();
}

void TLSEngine::shutdown() {
  if (shutdownSent_ || failed_ || !isHandshakeComplete()) return;
  shutdownSent_ = true;
  SSL_shutdown(ssl_.get());
  core::detail::clearOpenSSLErrors();
}

bool TLSEngine::isHandshakeComplete() const { return handshakeDone_; }

bool TLSEngine::hasBufferedInput() const {
  return inputRemaining() > 0 || SSL_has_pending(ssl_.get()) == 1;
}

std::size_t TLSEngine::plaintextBound() const {
  return inputRemaining() + (SSL_has_pending(ssl_.get()) == 1 ? kHeldCiphertextBytes : 0);
}

std::shared_ptr<core::ICertificate> TLSEngine::peerCertificate() const {
  // Before the handshake has succeeded a certificate is only offered: its holder has not proven
  // the key, or it failed its check.
  if (!handshakeDone_) return nullptr;
  X509* peer = SSL_get0_peer_certificate(ssl_.get());
  if (peer == nullptr) return nullptr;
  return core::certificateFromHandle(peer);
}

std::string_view TLSEngine::protocolVersion() const {
  return isHandshakeComplete() ? SSL_get_version(ssl_.get()) : "";
}

std::string_view TLSEngine::cipherName() const {
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_.get());
  return cipher != nullptr ? SSL_CIPHER_get_name(cipher) : "";
}

// ---- OpenSSL callbacks ----

void TLSEngine::installClientKeyCheck(ssl_ctx_st* context) {
  SSL_CTX_set_cert_verify_callback(context, &TLSEngine::checkClientKey, nullptr);
}

int TLSEngine::checkClientKey(x509_store_ctx_st* store, void*) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* engine = ssl != nullptr ? static_cast<TLSEngine*>(SSL_get_app_data(ssl)) : nullptr;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (engine == nullptr || leaf == nullptr) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  const X509_PUBKEY* key = X509_get_X509_PUBKEY(leaf);
  const int length = key != nullptr ? i2d_X509_PUBKEY(key, nullptr) : -1;
  bool admitted = false;
  if (length > 0 && engine->allowedKeys_ && !engine->allowedKeys_->empty()) {
    unsigned char stackBuffer[kMaxStackKeyEncoding];
    std::unique_ptr<unsigned char[]> heapBuffer;
    unsigned char* encoding = stackBuffer;
    if (length > kMaxStackKeyEncoding) {
      heapBuffer.reset(new unsigned char[static_cast<std::size_t>(length)]);
      encoding = heapBuffer.get();
    }
    unsigned char* cursor = encoding;
    if (i2d_X509_PUBKEY(key, &cursor) == length) {
      admitted = engine->allowedKeys_->contains(
          std::string_view(reinterpret_cast<const char*>(encoding), length));
    }
  }
  if (!admitted) {
    engine->keyRejected_ = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

bio_method_st* TLSEngine::createBioMethod() {
  BIO_METHOD* method = BIO_meth_new(kTransportBioType, "quarn TLS transport");
  if (method == nullptr) return nullptr;
  if (BIO_meth_set_read(method, &TLSEngine::bioRead) != 1 ||
      BIO_meth_set_write(method, &TLSEngine::bioWrite) != 1 ||
      BIO_meth_set_ctrl(method, &TLSEngine::bioControl) != 1 ||
      BIO_meth_set_create(method, &TLSEngine::bioCreate) != 1 ||
      BIO_meth_set_destroy(method, &TLSEngine::bioDestroy) != 1) {
    BIO_meth_free(method);
    return nullptr;
  }
  return method;
}

int TLSEngine::bioRead(bio_st* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  TLSEngine* engine = engineOf(bio);
  const std::size_t available = engine->inputRemaining();
  if (available == 0) {
    if (engine->inputEnded_) return 0;
    BIO_set_retry_read(bio);
    return -1;
  }
  const std::size_t count = std::min(available, static_cast<std::size_t>(size));
  std::memcpy(data, engine->input_ + engine->inputPosition_, count);
  engine->inputPosition_ += count;
  return static_cast<int>(count);
}

int TLSEngine::bioWrite(bio_st* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  TLSEngine* engine = engineOf(bio);
  if (engine->output_ == nullptr) return -1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  engine->output_->insert(engine->output_->end(), bytes, bytes + size);
  return size;
}

long TLSEngine::bioControl(bio_st* bio, int command, long, void*) {
  TLSEngine* engine = engineOf(bio);
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_PENDING:
      return static_cast<long>(engine->inputRemaining());
    case BIO_CTRL_WPENDING:
      return 0;
    case BIO_CTRL_EOF:
      return engine->inputEnded_ && engine->inputRemaining() == 0 ? 1 : 0;
    default:
      return 0;
  }
}

int TLSEngine::bioCreate(bio_st* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int TLSEngine::bioDestroy(bio_st* bio) {
  BIO_set_data(bio, nullptr);
  return 1;
}

}  // namespace quarn::secureio
