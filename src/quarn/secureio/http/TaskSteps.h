/*
 * Each step adapts one I/O handler interface to a stored `std::function`. A step is made per
 * operation and passed to the I/O layer, and its handler callback forwards the result to that
 * function. The function's captures, and any buffer the step owns, stay alive as long as the step
 * does.
 */
#pragma once
// Layer-internal: handlers that forward the end of one asynchronous operation to a function, so
// that a client task can chain its steps. Each holds what its function captured (the task)
// until the operation ends.

#include <functional>
#include <memory>

#include "quarn/io/net/IAsyncReadHandler.h"
#include "quarn/io/net/IAsyncSocketConnectionHandler.h"
#include "quarn/io/net/IAsyncWriteHandler.h"
#include "quarn/secureio/tls/IAsyncHandshakeHandler.h"

namespace quarn::secureio::http {

class ConnectStep : public io::IAsyncSocketConnectionHandler {
 public:
  using Done = std::function<void(const io::ErrorCode&, std::shared_ptr<io::IAsyncTimeoutStream>)>;
  explicit ConnectStep(Done done) : done_(std::move(done)) {}
  void socketConnected(const io::ErrorCode& error,
                       std::shared_ptr<io::IAsyncTimeoutStream> stream) override {
    // The stream is moved into the callback, so the step keeps no reference to the connection
    // after it reports.
    done_(error, std::move(stream));
  }

 private:
  Done done_;
};

class HandshakeStep : public IAsyncHandshakeHandler {
 public:
  using Done = std::function<void(const io::ErrorCode&)>;
  explicit HandshakeStep(Done done) : done_(std::move(done)) {}
  // The TLS result is forwarded unchanged. Whether it is an error is judged by the receiving
  // function.
  void handshakeCompleted(const io::ErrorCode& error) override { done_(error); }

 private:
  Done done_;
};

class WriteStep : public io::IAsyncWriteHandler {
 public:
  using Done = std::function<void(const io::ErrorCode&)>;
  // The step owns the bytes to write, so the buffer that getBuffer returns stays valid while the
  // write runs, whatever the caller does with its own copy.
  WriteStep(base::SecureBytes bytes, Done done) : bytes_(std::move(bytes)), done_(std::move(done)) {}
  void writeCompleted(const io::ErrorCode& error) override { done_(error); }
  base::SecureBytes& getBuffer() override { return bytes_; }

 private:
  base::SecureBytes bytes_;
  Done done_;
};

class ReadStep : public io::IAsyncReadHandler {
 public:
  using Done = std::function<void(const io::ErrorCode&, const base::SecureBytes&)>;
  explicit ReadStep(Done done) : done_(std::move(done)) {}
  // The read fills this step's own buffer through getBuffer, and the function sees it only by
  // reference. A callee that needs the bytes later must copy them.
  void readCompleted(const io::ErrorCode& error) override { done_(error, buffer_); }
  base::SecureBytes& getBuffer() override { return buffer_; }

 private:
  base::SecureBytes buffer_;
  Done done_;
};

}  // namespace quarn::secureio::http
