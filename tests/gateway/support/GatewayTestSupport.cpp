/*
 * Implements the fixtures that the gateway tests share. LogCapture keeps every formatted log line
 * in a registered sink. SilentTarget and StalledTarget are TCP servers on kTargetAddress that
 * accept connections and never read from them, and socketsConnectedTo counts this process's
 * sockets connected to such a target. FakeResolver answers lookups from a table the test fills,
 * and it always delivers those answers through a post to the gateway context. Gateway builds a
 * running gateway in a fixed order: identities, contexts, echo targets, resolver,
 * prohibited-address manager, connection handler and socket server. Its destructor tears these
 * down, starting with the server and the parked lookups.
 */
#include "GatewayTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "quarn/io/net/IAsyncClientConnectionHandler.h"
#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/io/net/HostResolver.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/io/RandomUtil.h"
#include "quarn/logging/LogRegistry.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "shared/acl/ACL.h"
#include "quarn/secureio/CorvathAccessRule.h"
#include "shared/acl/ACLKeyRules.h"
#include "shared/acl/CompanyACL.h"

namespace zrb::core::testing {

// ---- LogCapture ----------------------------------------------------------------------------

class LogCapture::Sink final : public quarn::logging::ILogSink {
 public:
  const std::string& getName() const override { return name_; }
  // The level and category are ignored, and the line is stored as the logger formatted it. The
  // notify wakes every waitFor so that each one re-checks its count.
  void write(int, std::string_view, std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    changed_.notify_all();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The caller must already hold mutex_. count takes the lock itself, and waitFor's predicate runs
  // while its unique_lock is held. A line that contains `text` twice still counts once.
  std::size_t countLocked(const std::string& text) const {
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  std::size_t count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return countLocked(text);
  }
  // wait_for checks the predicate before it first blocks, so this returns true at once when enough
  // matching lines already exist. It returns false if the timeout passes with fewer than `times`
  // matches.
  bool waitFor(const std::string& text, std::size_t times, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return countLocked(text) >= times; });
  }

 private:
  // The destructor unregisters the sink by this name.
  const std::string name_ = "gateway-test-capture";
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The sink is registered during construction, so only lines written after the capture exists are
// kept.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  quarn::logging::LogRegistry::registerLogSink(sink_);
}
LogCapture::~LogCapture() { quarn::logging::LogRegistry::unregisterLogSink(sink_->getName()); }
std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }
std::size_t LogCapture::count(const std::string& text) const { return sink_->count(text); }
bool LogCapture::waitFor(const std::string& text, std::size_t times,
                         std::chrono::milliseconds timeout) const {
  return sink_->waitFor(text, times, timeout);
}

// ---- SilentTarget ----------------------------------------------------------------------------

class SilentTarget::Handler final : public quarn::io::IAsyncClientConnectionHandler {
 public:
  explicit Handler(bool closeAtOnce) : closeAtOnce_(closeAtOnce) {}
  // With closeAtOnce, the stream is closed but is still stored, so accepted() counts it as well.
  void handleClientConnection(std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) override {
    if (closeAtOnce_) stream->close();
    std::lock_guard lock(mutex_);
    streams_.push_back(std::move(stream));
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
  }
  // The destructor calls this after the server has stopped, so no stream can arrive once the list
  // has been emptied.
  void closeAll() {
    std::lock_guard lock(mutex_);
    for (auto& stream : streams_) stream->close();
    streams_.clear();
  }

 private:
  const bool closeAtOnce_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<quarn::io::IAsyncTimeoutStream>> streams_;
};

// Port 0 lets the system pick a free port, which port() reads back from the server. handler_ is
// initialised before server_ because the server is given the handler.
SilentTarget::SilentTarget(const std::shared_ptr<quarn::io::IIOContext>& context, bool closeAtOnce)
    : handler_(std::make_shared<Handler>(closeAtOnce)),
      server_(quarn::io::SocketFactory::createAsyncSocketServer(context, handler_, {kTargetAddress},
                                                                0, quarn::io::SocketOptions())) {
  server_->start();
}

SilentTarget::~SilentTarget() {
  // The server stops first so that it hands the handler no new stream after closeAll has cleared
  // the list.
  server_->stop();
  handler_->closeAll();
}

std::size_t SilentTarget::accepted() const { return handler_->count(); }

// ---- StalledTarget -----------------------------------------------------------------------------

StalledTarget::StalledTarget() {
  // The port stays 0 so that bind picks a free port, which getsockname reads back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, kTargetAddress, &address.sin_addr);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int tiny = 4096;  // inherited by the accepted sockets; turns off receive autotuning
  ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
  // If the socket, the pipe, bind or listen fails, the test is marked failed but keeps running. In
  // that case port_ stays 0, and because acceptor_ never starts, the destructor skips the join.
  if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 512) != 0) {
    ADD_FAILURE() << "cannot listen on " << kTargetAddress;
    return;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread blocks in poll on both the listener and the pipe's read end. Any event on the pipe,
  // which the destructor writes, or any poll error ends the loop.
  acceptor_ = std::thread([this] {
    while (true) {
      pollfd events[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(events, 2, -1) < 0 || events[1].revents != 0) return;
      // A failed accept is dropped silently. Accepted descriptors are only stored and never read.
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const std::lock_guard lock(mutex_);
      if (connection >= 0) accepted_.push_back(connection);
    }
  });
}

std::size_t StalledTarget::accepted() const {
  const std::lock_guard lock(mutex_);
  return accepted_.size();
}

// FIONREAD reports the bytes waiting in each accepted socket's receive buffer. Descriptors where
// the ioctl fails or that have nothing queued add nothing to the total.
std::size_t StalledTarget::unreadBytes() const {
  const std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const int fd : accepted_) {
    int bytes = 0;
    if (::ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0) total += static_cast<std::size_t>(bytes);
  }
  return total;
}

// The one byte written to the pipe wakes the blocked poll so that the join can return. The
// accepted descriptors are closed after the join, once the thread can no longer append to
// accepted_.
StalledTarget::~StalledTarget() {
  if (acceptor_.joinable()) {
    ::write(wake_[1], "x", 1);
    acceptor_.join();
  }
  for (const int fd : accepted_) ::close(fd);
  // Descriptors still at -1, left by a failed constructor, are skipped.
  for (const int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

// This walks this process's own descriptor table. If the directory cannot be opened, the error
// overload yields an empty range and the result is 0.
std::size_t socketsConnectedTo(std::uint16_t port) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    try {
      // Entries whose names are not numbers are skipped.
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // getpeername fails on descriptors that are not connected sockets, such as files, pipes and
    // listeners, so those are skipped.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    // Only IPv4 peers on the given port are converted to text and compared with kTargetAddress.
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) continue;
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    if (std::string(text) == kTargetAddress) ++count;
  }
  return count;
}

// ---- FakeResolver ------------------------------------------------------------------------------

namespace {

// message() ignores the code, so every error in this category reads "unknown host".
class FakeResolverErrors final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "fake resolver"; }
  std::string message(int) const override { return "unknown host"; }
};

quarn::io::ErrorCode unknownHost() {
  // The category is a function-local static, so every error this returns has the same category
  // object. Its value 1 is non-zero, so the error code tests as true.
  static const FakeResolverErrors category;
  return boost::system::error_code(1, category);
}

}  // namespace

class FakeResolver::Lookup final : public quarn::io::IHostLookup {
 public:
  // The weak pointer makes cancel a no-op once the resolver is gone.
  explicit Lookup(std::weak_ptr<FakeResolver> resolver) : resolver_(std::move(resolver)) {}
  void cancel() override {
    // Only a hanging lookup can be cancelled. A lookup that was answered at once finds nothing in
    // hanging_.
    if (auto resolver = resolver_.lock()) resolver->cancel(this);
  }

 private:
  const std::weak_ptr<FakeResolver> resolver_;
};

FakeResolver::FakeResolver(std::shared_ptr<quarn::io::IIOContext> context)
    : context_(std::move(context)) {}

void FakeResolver::set(const std::string& name, std::vector<std::string> addresses) {
  std::lock_guard lock(mutex_);
  // A later call replaces the earlier answer. An empty vector is a successful answer with no
  // addresses.
  answers_[name] = std::move(addresses);
}

void FakeResolver::hang(const std::string& name) {
  std::lock_guard lock(mutex_);
  // This affects only lookups that start after the call and before release().
  hangingNames_.push_back(name);
}

// The hanging list is swapped out while the lock is held, and the lookups are answered after the
// lock is dropped. answer() takes the same non-recursive mutex_ itself.
void FakeResolver::release() {
  std::vector<Hanging> released;
  {
    std::lock_guard lock(mutex_);
    // Once released_ is set, lookups of hanging names are answered at once.
    released_ = true;
    released.swap(hanging_);
  }
  for (Hanging& entry : released) answer(entry.name, std::move(entry.handler));
}

std::size_t FakeResolver::waiting() const {
  std::lock_guard lock(mutex_);
  return hanging_.size();
}

std::size_t FakeResolver::calls(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = calls_.find(name);
  return it == calls_.end() ? 0 : it->second;
}

// The deadline is ignored. Every call is counted, including the ones that hang. For example, after
// hang("a") and two calls to resolve("a"), both calls("a") and waiting() return 2.
std::shared_ptr<quarn::io::IHostLookup> FakeResolver::resolve(const std::string& host,
                                                              std::chrono::milliseconds,
                                                              Handler handler) {
  // The lookup's raw pointer is the key that cancel() searches hanging_ for.
  auto lookup = std::make_shared<Lookup>(weak_from_this());
  {
    std::lock_guard lock(mutex_);
    ++calls_[host];
    if (!released_ &&
        std::find(hangingNames_.begin(), hangingNames_.end(), host) != hangingNames_.end()) {
      hanging_.push_back({lookup.get(), host, std::move(handler)});
      return lookup;
    }
  }
  // answer() is called outside the block because it locks mutex_ itself.
  answer(host, std::move(handler));
  return lookup;
}

// The handler is taken out of hanging_ while the lock is held, so a lookup that release() has
// already answered finds no entry, and each handler runs at most once.
void FakeResolver::cancel(const Lookup* lookup) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    const auto at = std::find_if(hanging_.begin(), hanging_.end(),
                                 [lookup](const Hanging& entry) { return entry.lookup == lookup; });
    if (at == hanging_.end()) return;
    handler = std::move(at->handler);
    hanging_.erase(at);
  }
  // The name is empty because an error that is already set skips the table lookup in answer().
  answer({}, std::move(handler), quarn::io::ErrorCodeUtil::canceled());
}

// With no error, an unknown name becomes unknownHost() and a known name copies its addresses. With
// an error, the address list stays empty.
void FakeResolver::answer(const std::string& name, Handler handler, quarn::io::ErrorCode error) {
  std::vector<std::string> addresses;
  if (!error) {
    std::lock_guard lock(mutex_);
    const auto it = answers_.find(name);
    if (it == answers_.end()) {
      error = unknownHost();
    } else {
      addresses = it->second;
    }
  }
  const auto context = context_.lock();
  // If the context is gone, the handler is dropped without being called.
  if (!context) return;
  // The handler always runs on the context, never inline inside resolve, release or cancel. The
  // lambda is mutable so that the addresses can be moved into the handler.
  context->post([handler = std::move(handler), error, addresses = std::move(addresses)]() mutable {
    handler(error, std::move(addresses));
  });
}

// ---- ACLs --------------------------------------------------------------------------------------

std::shared_ptr<acl::IACL> makeACL(const std::vector<UserRules>& users) {
  // All users share one rule map, so if two users use the same rule name, the later user's host
  // and ports win.
  acl::RuleMap rules;
  acl::AccessList accessList;
  for (const UserRules& user : users) {
    std::vector<std::string> names;
    for (const auto& [name, rule] : user.rules) {
      rules[name] =
          quarn::secureio::CorvathAccessRule::createCorvathAccessRule(rule.first, rule.second);
      names.push_back(name);
    }
    // Each user is keyed by its certificate's public key and lists only the names of its own
    // rules.
    accessList.push_back(
        std::make_shared<acl::ACLKeyRules>(user.user->certificate->getPublicKey(), names));
  }
  acl::ACLAccessMap map;
  // Every user sits under the single "company" entry.
  map["company"] = std::make_shared<acl::CompanyACL>(rules, accessList);
  return std::make_shared<acl::ACL>(map);
}

// ---- Gateway -----------------------------------------------------------------------------------

Gateway::Gateway(std::shared_ptr<acl::IACL> acl, TargetConnectionLimit::Limits targetLimits,
                 std::vector<std::string> dnsServers)
    : dir_(std::make_unique<TempDir>()),
      gatewayIdentity_(quarn::secureio::testing::makeIdentity(*dir_, "gateway", "prime256v1",
                                                              "IP:127.0.0.1")),
      gatewayContext_(quarn::io::IOContextFactory::createIOContext(4, 0)),
      targetContext_(quarn::io::IOContextFactory::createIOContext(2, 0)),
      clientContext_(quarn::io::IOContextFactory::createIOContext(2, 0)),
      resolver_(std::make_shared<FakeResolver>(gatewayContext_)) {
  // The order fixes the indexes: 0 alice, 1 bob, 2 mallory. connect(n), user(n) and defaultACL
  // rely on these indexes.
  for (const char* name : {"alice", "bob", "mallory"}) {
    users_.push_back(quarn::secureio::testing::makeIdentity(*dir_, name));
  }
  // echoPort(0) and echoPort(1) read these two servers.
  for (int i = 0; i < 2; ++i) {
    echoTargets_.push_back(
        quarn::secureio::testing::startEchoTarget(targetContext_, kTargetAddress));
  }
  ProhibitedAddressManager::Options options;
  // resolver_ is built even when DNS servers are given, so resolver() and the release in the
  // destructor always have an object to work on.
  if (dnsServers.empty()) {
    options.resolver = resolver_;
  } else {
    options.resolver =
        std::make_shared<quarn::io::HostResolver>(gatewayContext_, std::move(dnsServers));
  }
  options.reachableLoopbackAddresses = {kTargetAddress, kOtherTargetAddress};
  prohibited_ = std::make_shared<ProhibitedAddressManager>(
      gatewayContext_, std::vector<std::string>{"127.0.0.1", "::1"}, options);
  auto securityContext = quarn::secureio::SecurityContextFactory::createVolatileSecurityContext(
      quarn::io::RandomUtil::generateRandomBytes(32), quarn::core::PasswordPolicy(0));
  handler_ = std::make_shared<vyt::ZRBClientConnectionHandlerVYT>(
      securityContext, gatewayContext_, gatewayIdentity_.token, std::move(acl), prohibited_,
      nullptr, targetLimits);
  server_ = quarn::io::SocketFactory::createAsyncSocketServer(
      gatewayContext_, handler_, {"127.0.0.1"}, 0,
      quarn::io::SocketOptions().setEnableTcpNoDelay(quarn::io::SocketOptions::kEnabled));
  server_->start();
}

Gateway::~Gateway() {
  // The server stops first so that no new client arrives. release() then answers the parked
  // lookups, so none of them stay in hanging_, before the targets and the three contexts are
  // stopped.
  server_->stop();
  resolver_->release();
  for (auto& target : echoTargets_) target->stop();
  clientContext_->stop();
  gatewayContext_->stop();
  targetContext_->stop();
}

std::unique_ptr<testclient::TestClient> Gateway::connect(std::size_t n, bool withCertificate) {
  testclient::TestClientOptions options;
  options.port = port();
  // at() throws for an index outside 0 to 2, even when no certificate is wanted. A null token
  // means the client presents no certificate.
  options.token = withCertificate ? users_.at(n).token : nullptr;
  // The client checks the gateway's certificate against the gateway's own identity.
  options.serverRoot = gatewayIdentity_.certificate;
  return std::make_unique<testclient::TestClient>(clientContext_, options);
}

std::shared_ptr<acl::IACL> Gateway::defaultACL() const {
  // User 0 gets rules echo0 and echo1, user 1 gets only echo0, and user 2 is not listed.
  return makeACL({
      {&users_[0], {{"echo0", {kTargetAddress, {echoPort(0)}}}, {"echo1", {kTargetAddress, {echoPort(1)}}}}},
      {&users_[1], {{"echo0", {kTargetAddress, {echoPort(0)}}}}},
  });
}

// Nothing signals these states: they are polled, within the deadline.
bool Gateway::waitUntilIdle(std::chrono::milliseconds timeout) {
  // The state is polled every 10 ms. The text must contain exactly one socket server, the
  // gateway's own, and zero streams, exchanges and extensions.
  const auto until = std::chrono::steady_clock::now() + timeout;
  const std::string idle = "TCP streams: 0, socket servers: 1, multiplexed exchanges: 0, extensions: 0";
  while (std::chrono::steady_clock::now() < until) {
    if (handler_->getConnectionCount() == 0 &&
        gatewayContext_->getStateText().find(idle) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  // On timeout, the context's current state text is attached to the failure.
  ADD_FAILURE() << "gateway not idle: " << gatewayContext_->getStateText();
  return false;
}

// This counts registered entries whose exchange is no longer alive. With count 0 it succeeds at
// the first check, as long as the timeout is positive.
bool Gateway::waitForEndedExchanges(std::size_t count, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::size_t ended = 0;
  while (std::chrono::steady_clock::now() < until) {
    const auto entries = handler_->getEntries();
    ended = static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(), [](const MultiplexEntry& e) { return !e.exchange->isAlive(); }));
    if (ended >= count) return true;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "ended exchanges: " << ended << ", expected " << count;
  return false;
}

}  // namespace zrb::core::testing

namespace zrb::core::testing {

void expectEcho(testclient::TestClient& client, quarn::io::IMultiplexExtension& extension,
                std::size_t size, unsigned seed) {
  const auto sent = testclient::patternBytes(size, seed);
  auto stream = extension.getStream();
  // writeAll returns an error code, and a false code means every byte was written. A failing
  // ASSERT returns from this helper only, not from the calling test.
  ASSERT_FALSE(client.writeAll(*stream, sent));
  const auto echoed = client.readExactly(*stream, size);
  ASSERT_FALSE(echoed.error) << echoed.error.message();
  EXPECT_TRUE(echoed.bytes == sent);
}

// The condition is checked before the deadline, so it is always evaluated at least once, even with
// a zero timeout. It is then re-checked every 5 ms.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool endsWithoutData(testclient::TestClient& client, quarn::io::IMultiplexExtension& extension) {
  const auto result = client.readToEnd(*extension.getStream());
  // This needs both no data and a connection-closed error. Any data received, or any other error,
  // gives false.
  return result.bytes.empty() && quarn::io::ErrorCodeUtil::isConnectionClosedError(result.error);
}

}  // namespace zrb::core::testing
