#pragma once
// Shared pieces of the gateway tests: a log capture, targets on 127.0.0.2 (echo, a target that
// accepts and never reads, one that never answers a connect), a resolver whose answers the test
// chooses (no DNS query leaves the machine), and a running gateway: the real client connection
// handler on a socket server on 127.0.0.1, with users whose keys and certificates are made at
// test start, and test clients for them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestClient.h"
#include "gateway/admission/ZRBClientConnectionHandlerVYT.h"
#include "gateway/extension/ProhibitedAddressManager.h"
#include "gateway/extension/TargetConnectionLimit.h"
#include "quarn/io/net/IAsyncSocketServer.h"
#include "quarn/io/net/IAsyncTimeoutStream.h"
#include "quarn/io/net/IHostResolver.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/logging/ILogSink.h"
#include "quarn/secureio/tls/TlsTestSupport.h"
#include "shared/acl/IACL.h"
#include "support/UnansweringListener.h"

namespace zrb::core::testing {

using namespace std::chrono_literals;
using quarn::secureio::testing::Identity;
using quarn::secureio::testing::TempDir;

inline constexpr std::chrono::milliseconds kWait = 30s;
inline constexpr const char* kTargetAddress = "127.0.0.2";
// A second address the gateway may reach, for targets whose name gives several addresses.
inline constexpr const char* kOtherTargetAddress = "127.0.0.12";

// Every log line written while it lives, as the logger formats it ("... [category] text").
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  // Lines that contain `text`.
  std::size_t count(const std::string& text) const;
  // Waits until `count(text) >= times`.
  bool waitFor(const std::string& text, std::size_t times = 1,
               std::chrono::milliseconds timeout = kWait) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

// A TCP server on 127.0.0.2 that accepts and holds every connection without reading from it,
// or with `closeAtOnce` closes each connection as soon as it is accepted.
class SilentTarget {
 public:
  explicit SilentTarget(const std::shared_ptr<quarn::io::IIOContext>& context,
                        bool closeAtOnce = false);
  ~SilentTarget();
  std::uint16_t port() const { return server_->getPort(); }
  std::size_t accepted() const;

 private:
  class Handler;
  std::shared_ptr<Handler> handler_;
  std::shared_ptr<quarn::io::IAsyncSocketServer> server_;
};

// A TCP server on 127.0.0.2 whose connections have a tiny receive buffer and are never read:
// bytes sent to it pile up at the sender almost at once. Tells how many connections it accepted
// and how many bytes wait unread.
class StalledTarget {
 public:
  StalledTarget();
  ~StalledTarget();
  std::uint16_t port() const { return port_; }
  std::size_t accepted() const;
  std::size_t unreadBytes() const;

 private:
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;  // guards accepted_
  std::vector<int> accepted_;
  std::thread acceptor_;
};

// The descriptors of this process that are sockets connected to 127.0.0.2:`port` (the
// gateway's target sockets to a target of the test).
std::size_t socketsConnectedTo(std::uint16_t port);

// A listening socket on 127.0.0.2 whose accept queue is full, so that a further connect gets no
// answer at all (its SYN is dropped).
class UnansweringTarget : public zrb::testing::UnansweringListener {
 public:
  UnansweringTarget() : UnansweringListener(kTargetAddress) {}
};

// A resolver for the prohibited-address check whose answers the test sets, posted to its I/O
// context. A name not set fails as an unknown name ("unknown host"); a lookup of a name marked
// as hanging gets its answer only at release() (or its cancellation), whatever its deadline.
class FakeResolver final : public quarn::io::IHostResolver,
                           public std::enable_shared_from_this<FakeResolver> {
 public:
  explicit FakeResolver(std::shared_ptr<quarn::io::IIOContext> context);

  void set(const std::string& name, std::vector<std::string> addresses);
  void hang(const std::string& name);
  // Answers the hanging lookups, and from now on every lookup at once.
  void release();
  // Hanging lookups not yet answered or cancelled.
  std::size_t waiting() const;
  // How often `name` was asked for.
  std::size_t calls(const std::string& name) const;

  std::shared_ptr<quarn::io::IHostLookup> resolve(const std::string& host,
                                                  std::chrono::milliseconds deadline,
                                                  Handler handler) override;

 private:
  class Lookup;
  struct Hanging {
    const Lookup* lookup;
    std::string name;
    Handler handler;
  };
  void cancel(const Lookup* lookup);
  // Posts the answer for `name` (or `error`) to the context.
  void answer(const std::string& name, Handler handler, quarn::io::ErrorCode error = {});

  // Not owned, as the platform's resolver does not own its context.
  const std::weak_ptr<quarn::io::IIOContext> context_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> answers_;
  std::vector<std::string> hangingNames_;
  std::vector<Hanging> hanging_;
  std::map<std::string, std::size_t> calls_;
  bool released_ = false;
};

// One user's rights in an ACL: rule name -> (host pattern, ports).
struct UserRules {
  const Identity* user;
  std::map<std::string, std::pair<std::string, std::vector<std::uint16_t>>> rules;
};
// An ACL of one company that lists each user with its own rules.
std::shared_ptr<acl::IACL> makeACL(const std::vector<UserRules>& users);

// The gateway under test: three users (0 and 1 may be listed; 2 never is), the client handler
// on a socket server, echo targets on 127.0.0.2 (two ports), and contexts of their own for the
// gateway, the targets and the clients. Names are looked up by the fake resolver, or, when
// `dnsServers` are given, by the platform's resolver asking those servers.
class Gateway {
 public:
  explicit Gateway(std::shared_ptr<acl::IACL> acl = nullptr,
                   TargetConnectionLimit::Limits targetLimits = {},
                   std::vector<std::string> dnsServers = {});
  ~Gateway();

  std::uint16_t port() const { return server_->getPort(); }
  const Identity& user(std::size_t n) const { return users_.at(n); }
  std::uint16_t echoPort(std::size_t n) const { return echoTargets_.at(n)->getPort(); }
  vyt::ZRBClientConnectionHandlerVYT& handler() { return *handler_; }
  FakeResolver& resolver() { return *resolver_; }
  const ProhibitedAddressManager& prohibited() const { return *prohibited_; }
  const std::shared_ptr<quarn::io::IIOContext>& gatewayContext() const { return gatewayContext_; }
  const std::shared_ptr<quarn::io::IIOContext>& targetContext() const { return targetContext_; }
  const TempDir& tempDir() const { return *dir_; }
  const Identity& gatewayIdentity() const { return gatewayIdentity_; }

  // A client of user `n` (`withCertificate` false: it presents none).
  std::unique_ptr<testclient::TestClient> connect(std::size_t n, bool withCertificate = true);

  // The "<user> <target>" rights every ACL of these tests gives: both echo ports for user 0,
  // the first for user 1.
  std::shared_ptr<acl::IACL> defaultACL() const;

  // Waits until the gateway holds no exchange (after purging) and its context no stream,
  // exchange or extension.
  bool waitUntilIdle(std::chrono::milliseconds timeout = kWait);
  // Waits until `count` registered exchanges have ended (without purging them).
  bool waitForEndedExchanges(std::size_t count, std::chrono::milliseconds timeout = kWait);

 private:
  std::unique_ptr<TempDir> dir_;
  Identity gatewayIdentity_;
  std::vector<Identity> users_;
  std::shared_ptr<quarn::io::IIOContext> gatewayContext_;
  std::shared_ptr<quarn::io::IIOContext> targetContext_;
  std::shared_ptr<quarn::io::IIOContext> clientContext_;
  std::shared_ptr<FakeResolver> resolver_;
  std::shared_ptr<ProhibitedAddressManager> prohibited_;
  std::shared_ptr<vyt::ZRBClientConnectionHandlerVYT> handler_;
  std::shared_ptr<quarn::io::IAsyncSocketServer> server_;
  std::vector<std::shared_ptr<quarn::io::IAsyncSocketServer>> echoTargets_;
};

// Checks `condition` every few milliseconds until it holds; false when it did not within
// `timeout`.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWait);

// The first message that names host:port.
inline std::string target(const std::string& host, std::uint16_t port) {
  return host + ":" + std::to_string(port);
}

}  // namespace zrb::core::testing

namespace zrb::core::testing {

// Sends `size` pattern bytes on the extension and checks that the same bytes come back.
void expectEcho(testclient::TestClient& client, quarn::io::IMultiplexExtension& extension,
                std::size_t size, unsigned seed);

// Reads the extension to its end: true when the gateway ended it (FIN or reset) without
// sending anything.
bool endsWithoutData(testclient::TestClient& client, quarn::io::IMultiplexExtension& extension);

}  // namespace zrb::core::testing
