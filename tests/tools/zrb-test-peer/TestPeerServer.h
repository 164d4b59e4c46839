#pragma once
// A stand-in for the gateway's client endpoint, for tests and the relay benchmark: a TLS server
// (key-based admission, or server authentication only) that runs the multiplexed exchange "zrb"
// on each admitted connection and serves every extension:
//
// - With first messages (the default), the extension's first message (4-byte big-endian length,
//   then at most 4096 bytes) is text: "echo" echoes every later byte; anything else names a
//   target as "host:port" (the last ':' separates the port), which is connected and relayed both
//   ways in blocks of `relayBlockBytes`, as the gateway relays. There is no ACL: tests and
//   benchmarks only point it at their own targets on loopback.
// - Without first messages every byte of every extension is echoed from the start (what an
//   independent yamux client expects in the interoperability tests).
//
// An echo answers the peer's FIN with its own once everything is echoed; a relay closes both
// sides when either ends. The server keeps counters that tests wait on.
//
// Ownership: held by shared_ptr; sessions keep themselves alive while they run. The server does
// not own its I/O context (so that it never releases it on one of the context's threads): the
// caller keeps the context alive while the server is used. Threads: all methods from any
// thread; the work runs on the I/O context's worker threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quarn/core/ISecurityContext.h"
#include "quarn/core/IToken.h"
#include "quarn/io/net/IAsyncSocketServer.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/io/net/IMultiplexExchange.h"
#include "quarn/io/yamux/StreamFactory.h"
#include "quarn/secureio/tls/AllowedPublicKeySet.h"

namespace zrb::testpeer {

struct TestPeerOptions {
  // Unlocked token the server presents.
  std::shared_ptr<quarn::core::IToken> token;
  // Key-based admission with these keys (null or empty admits nobody); false: no client
  // certificate is asked for.
  bool keyBased = true;
  // No TLS at all: the exchange runs on the TCP stream (to tell the TLS layer's share apart).
  bool tls = true;
  std::shared_ptr<const quarn::secureio::AllowedPublicKeySet> allowedKeys;
  std::string listenAddress = "127.0.0.1";
  std::uint16_t port = 0;
  // Time limits of the connection during and after the handshake (0: none).
  std::uint32_t handshakeTimeoutMs = 10000;
  std::uint32_t dataTimeoutMs = 0;
  bool firstMessage = true;
  std::size_t relayBlockBytes = 16384;
  quarn::io::MultiplexSettings multiplex;
};

struct TestPeerCounters {
  std::uint64_t handshakesOk = 0;
  std::uint64_t handshakesFailed = 0;
  std::uint64_t sessionsEnded = 0;
  // Sessions that ended because the peer broke the protocol.
  std::uint64_t sessionsFailedByProtocol = 0;
  std::uint64_t extensions = 0;
  std::uint64_t targetsConnected = 0;
  std::uint64_t targetsFailed = 0;
};

class TestPeerServer : public std::enable_shared_from_this<TestPeerServer> {
 public:
  static std::shared_ptr<TestPeerServer> create(std::shared_ptr<quarn::io::IIOContext> context,
                                                TestPeerOptions options);
  ~TestPeerServer();

  // Raises quarn::exception::IOException when the address cannot be bound.
  void start();
  // Stops accepting and closes every live session.
  void stop();
  std::uint16_t getPort() const;

  TestPeerCounters getCounters() const;
  // The messages of failed handshakes, oldest first.
  std::vector<std::string> getHandshakeErrors() const;
  // Waits until `condition` holds for the counters, or the timeout passes; returns whether it
  // held.
  bool waitFor(const std::function<bool(const TestPeerCounters&)>& condition,
               std::chrono::milliseconds timeout) const;

  // Private to the implementation (public for the connection handlers).
  struct Private {};
  TestPeerServer(Private, std::shared_ptr<quarn::io::IIOContext> context, TestPeerOptions options);
  void onHandshake(bool ok, const std::string& error);
  void onSessionStarted(const std::shared_ptr<quarn::io::IMultiplexExchange>& exchange);
  void onSessionEnded(bool protocolError);
  void count(std::uint64_t TestPeerCounters::*counter);
  const TestPeerOptions& options() const { return options_; }
  // Null once the caller has released the context.
  std::shared_ptr<quarn::io::IIOContext> context() const { return context_.lock(); }
  // The peer's own (volatile) security context: TLS contexts are built once per security
  // context, as the gateway's are.
  const std::shared_ptr<quarn::core::ISecurityContext>& securityContext() const {
    return securityContext_;
  }

 private:
  // Fixed after construction.
  const std::weak_ptr<quarn::io::IIOContext> context_;
  const TestPeerOptions options_;
  const std::shared_ptr<quarn::core::ISecurityContext> securityContext_;

  std::shared_ptr<quarn::io::IAsyncSocketServer> server_;

  mutable std::mutex mutex_;  // guards the three below
  mutable std::condition_variable changed_;
  TestPeerCounters counters_;
  std::vector<std::string> handshakeErrors_;
  std::vector<std::weak_ptr<quarn::io::IMultiplexExchange>> sessions_;
};

}  // namespace zrb::testpeer
