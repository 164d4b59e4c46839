#pragma once
// Internal to the TLS layer: one TLS connection as a state machine without I/O of its own. The
// driver (AsyncTLSStream, or a test) hands it the ciphertext that arrived, in place, and an
// output buffer to which it appends the ciphertext to send; the engine never blocks and never
// allocates per record. One engine per connection; not thread-safe (the driver serialises all
// calls).
//
// Input: the bytes given to provideInput are read where they are and must stay valid and
// unchanged until inputRemaining() is 0; OpenSSL asks for more only after it has taken every
// given byte, so the driver needs just one read buffer. Output: records are appended to the
// buffer set with setOutput; a write stops early once kOutputBatchBytes are waiting, so the
// driver sends many records with one system call.

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/ICertificate.h"

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;
struct bio_method_st;
struct x509_store_ctx_st;

namespace quarn::secureio {

class AllowedPublicKeySet;
class TLSContext;

class TLSEngine {
 public:
  enum class Result {
    kDone,        // the operation finished (a read delivered at least one byte)
    kWantInput,   // more ciphertext is needed (send the pending output first)
    kWantOutput,  // the output buffer is full: send it, then call again
    kClosed,      // the peer sent close_notify: no more data will come
    kFailed,      // fatal; error() tells why; send the pending output (an alert), then close
  };

  // The largest plaintext of one record.
  static constexpr std::size_t kRecordSize = 16384;
  // Ciphertext gathered before a write returns kWantOutput. Larger batches save system calls
  // but cost more than they save: the kernel copies a batch that no longer sits in the cache,
  // and delivers to the peer inside one long send. A gigabyte sent over loopback took the
  // sender about 1.18 s of CPU with 128 KiB, 1.0 s with 64 KiB and 0.86 s with 32 KiB.
  static constexpr std::size_t kOutputBatchBytes = 32 * 1024;
  // A write whose rest is no longer than this when the batch fills ends in that batch: left
  // over, the rest would make a small record sent by a system call of its own (and wake the
  // peer once more), as the header that follows a framed block's whole records would.
  static constexpr std::size_t kJoinedTailBytes = 1024;
  // What OpenSSL's record buffer holds at most: one record with its header and overhead.
  static constexpr std::size_t kHeldCiphertextBytes = kRecordSize + 2048;

  // `allowedKeys` is used by key-based server contexts (null admits nobody); `hostName` by
  // clients (checked against the server certificate; sent as SNI unless an address). An empty
  // host name in a client raises IllegalArgumentException unless its context is chain-only.
  // Raises CryptoException when OpenSSL cannot create the connection.
  TLSEngine(std::shared_ptr<const TLSContext> context,
            std::shared_ptr<const AllowedPublicKeySet> allowedKeys, const std::string& hostName);
  ~TLSEngine();
  TLSEngine(const TLSEngine&) = delete;
  TLSEngine& operator=(const TLSEngine&) = delete;

  void provideInput(const unsigned char* data, std::size_t size);
  std::size_t inputRemaining() const { return inputSize_ - inputPosition_; }
  // The connection below ended: once the given input is used up, OpenSSL sees end of input.
  void setInputEnded() { inputEnded_ = true; }

  // Where ciphertext goes (appended); must be set before the first operation and stay valid
  // while set. Ciphertext is not secret, so a plain vector does.
  void setOutput(std::vector<unsigned char>* output) { output_ = output; }

  Result handshake();
  // Decrypts into `data`: as many bytes as the given input yields, at most `size`.
  Result read(unsigned char* data, std::size_t size, std::size_t& bytesRead);
  // Encrypts in whole records while the output buffer has room.
  Result write(const unsigned char* data, std::size_t size, std::size_t& bytesWritten);
  // Gives OpenSSL's record buffers back unless they hold data; the driver calls it when it is
  // about to wait for the peer. Reads keep the read buffer between records until then.
  void releaseIdleBuffers();
  // Appends close_notify (once; nothing after a failure).
  void shutdown();

  // Why the last operation returned kFailed.
  const boost::system::error_code& error() const { return error_; }
  bool isHandshakeComplete() const;
  // Decrypted bytes or unread ciphertext are waiting.
  bool hasBufferedInput() const;
  // At most how many plaintext bytes the ciphertext given so far can still yield: the input not
  // yet taken, and one record buffer for what OpenSSL holds (reading ahead stops at its size,
  // and a record's plaintext is never longer than its ciphertext).
  std::size_t plaintextBound() const;
  // The peer's leaf certificate, once the handshake has succeeded; null before, after a failed
  // handshake and when the peer presented none.
  std::shared_ptr<core::ICertificate> peerCertificate() const;
  // OpenSSL's own names, which live as long as the library ("" before the handshake).
  std::string_view protocolVersion() const;
  std::string_view cipherName() const;

  // Used by TLSContext when it builds a context.
  static void installClientKeyCheck(ssl_ctx_st* context);
  static bio_method_st* createBioMethod();

 private:
  struct SslDeleter {
    void operator()(ssl_st* ssl) const noexcept;
  };

  static int checkClientKey(x509_store_ctx_st* store, void* argument);
  static int bioRead(bio_st* bio, char* data, int size);
  static int bioWrite(bio_st* bio, const char* data, int size);
  static long bioControl(bio_st* bio, int command, long number, void* pointer);
  static int bioCreate(bio_st* bio);
  static int bioDestroy(bio_st* bio);

  // Turns the result of an OpenSSL call into a Result, recording the error.
  Result classify(int returnCode);

  // Fixed after construction.
  std::shared_ptr<const TLSContext> context_;
  std::shared_ptr<const AllowedPublicKeySet> allowedKeys_;
  std::unique_ptr<ssl_st, SslDeleter> ssl_;

  const unsigned char* input_ = nullptr;
  std::size_t inputSize_ = 0;
  std::size_t inputPosition_ = 0;
  bool inputEnded_ = false;
  std::vector<unsigned char>* output_ = nullptr;
  bool shutdownSent_ = false;
  bool failed_ = false;
  // OpenSSL reports a connection in its error state as "in handshake" again.
  bool handshakeDone_ = false;
  // Set by the key check: a refused key fails the handshake with kClientKeyNotAdmitted.
  bool keyRejected_ = false;
  boost::system::error_code error_;
};

}  // namespace quarn::secureio
