#pragma once
// Shared pieces of the TLS tests: a temporary directory, key pairs and self-signed certificates
// made at test start with the openssl command, child processes (the Go yamux peer, openssl
// s_client, zrb-test-peer) with deadlines on every wait, a blocking face over asynchronous
// streams, and a TCP echo target.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/ICertificate.h"
#include "quarn/core/IToken.h"
#include "quarn/io/net/ErrorCode.h"
#include "quarn/io/net/IAsyncSocketServer.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IAsyncTimeoutStream.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/secureio/tls/ITLSStream.h"

namespace quarn::secureio::testing {

using namespace std::chrono_literals;

// Every wait in these tests ends by this deadline at the latest.
inline constexpr std::chrono::milliseconds kWait = 30s;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A key pair (PKCS#8 PEM) and its self-signed certificate, made by `openssl req`.
struct Identity {
  std::string keyPath;
  std::string certificatePath;
  std::shared_ptr<core::IToken> token;
  std::shared_ptr<core::ICertificate> certificate;
  std::vector<unsigned char> publicKey;  // DER SubjectPublicKeyInfo
};
// `subjectAltName` (e.g. "DNS:localhost,IP:127.0.0.1") is added when given.
Identity makeIdentity(const TempDir& dir, const std::string& name,
                      const std::string& curve = "prime256v1",
                      const std::string& subjectAltName = "");

// A child process with its standard input and output connected to pipes (standard error is
// passed through, or merged into the output). Killed when destroyed.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, bool mergeErrors = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output without its newline; empty when the deadline passed (a
  // later call may still read on) or the output ended.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = kWait);
  // Writes `line` and a newline to the child's standard input.
  void writeLine(const std::string& line);
  // Closes standard input (the child sees end of file).
  void closeInput();
  // Sends a signal (SIGSTOP makes a peer that stops reading, SIGCONT lets it go on).
  void signal(int number);
  // Everything the child still writes until it exits, then its exit status (-1 when it had to
  // be killed at the deadline, 128 + signal when a signal ended it).
  int wait(std::string* output = nullptr, std::chrono::milliseconds timeout = kWait);

 private:
  // Atomic: a test may signal the child while another thread waits for its end.
  std::atomic<pid_t> pid_{-1};
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  bool ended_ = false;
};

// Runs a command line (argv) to its end; returns its status and output (errors included).
int runProgram(const std::vector<std::string>& argv, std::string* output,
               std::chrono::milliseconds timeout = kWait);

// Blocking calls on an asynchronous stream, each with the kWait deadline.
struct ReadResult {
  io::ErrorCode error;
  base::SecureBytes bytes;
};
ReadResult readSome(io::IAsyncStream& stream, std::size_t maxBytes);
// Starts a read without waiting for it.
std::future<ReadResult> startRead(io::IAsyncStream& stream, std::size_t maxBytes);
io::ErrorCode writeAll(io::IAsyncStream& stream, const base::SecureBytes& bytes);
// Reads until `count` bytes arrived or an error (eof included) ended the stream.
ReadResult readExactly(io::IAsyncStream& stream, std::size_t count);

// A connected TCP stream to host:port on `context`, or the failure.
struct Connection {
  io::ErrorCode error;
  std::shared_ptr<io::IAsyncTimeoutStream> stream;
  std::shared_ptr<void> owner;  // keeps the connection object alive
};
Connection connectTcp(const std::shared_ptr<io::IIOContext>& context, const std::string& host,
                      std::uint16_t port);

// A listener on 127.0.0.1 (port 0) for one connection that someone else makes, such as an
// openssl child process; stopped when destroyed.
class OneConnectionListener {
 public:
  explicit OneConnectionListener(const std::shared_ptr<io::IIOContext>& context);
  ~OneConnectionListener();
  OneConnectionListener(const OneConnectionListener&) = delete;
  OneConnectionListener& operator=(const OneConnectionListener&) = delete;

  std::uint16_t port() const;
  // The accepted connection; null (the failure recorded) when none came within kWait.
  std::shared_ptr<io::IAsyncTimeoutStream> accepted();

 private:
  std::future<std::shared_ptr<io::IAsyncTimeoutStream>> future_;
  std::shared_ptr<io::IAsyncSocketServer> server_;
};

// Both ends of one loopback TCP connection (the listener is gone again), for tests that drive
// the client and the server side themselves. `server` is null when no connection came about
// (the failure is recorded).
struct TcpPair {
  Connection client;
  std::shared_ptr<io::IAsyncTimeoutStream> server;
};
TcpPair connectTcpPair(const std::shared_ptr<io::IIOContext>& context);

// Runs the handshake of `stream` and waits for its end.
io::ErrorCode handshake(ITLSStream& stream);

// A TCP server on `address` that echoes every connection (what the relay tests connect to).
std::shared_ptr<io::IAsyncSocketServer> startEchoTarget(
    const std::shared_ptr<io::IIOContext>& context, const std::string& address);

base::SecureBytes patternBytes(std::size_t size, unsigned seed);

}  // namespace quarn::secureio::testing
