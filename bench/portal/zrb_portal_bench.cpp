// The portal link's two figures, on loopback with the fake portal (Node's https and jose):
//
//   zrb_portal_bench triggers [--users 10000] [--triggers 30]
//     Signed triggers sent one after another to the portal-facing endpoint, each answered after
//     the retriever fetched, verified, applied and cached a fresh ACL of that many users. The
//     portal signs its answers before the run and reports the time it spent serving them, which
//     is taken out: the rate left is the gateway's.
//
//   zrb_portal_bench close [--extensions 10000] [--clients 10] [--rounds 10] [--bulk 0]
//     That many live extensions (spread over several clients of one user, through the real
//     client connection handler to an echo target in a process of its own) lose their rule to a
//     triggered ACL; per round, the time from the portal's answer (its signature time) to the
//     last extension seen closed at the client. Prints each round and the median, p99 and
//     maximum over the rounds after a first one that warms up and is not counted.
//     With --bulk 1, every second client also runs a bulk transfer (writes and reads back as
//     fast as it can) on one more extension, to a target the new ACL keeps; it pauses while a
//     round's extensions open and moves again before the update: its connection's strand is busy
//     with bulk data when the ACL arrives.

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GatewayTestSupport.h"
#include "PortalTestSupport.h"
#include "gateway/common/LiveConnectionLimit.h"
#include "gateway/endpoint/KVRServerListener.h"
#include "gateway/retriever/ACLRetriever.h"
#include "quarn/io/net/IAsyncReadHandler.h"
#include "quarn/io/net/IAsyncWriteHandler.h"
#include "quarn/io/net/IMultiplexExtension.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/net/SocketOptions.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"
#include "quarn/secureio/http/HTTPClientTaskOptions.h"
#include "quarn/secureio/http/HttpTestSupport.h"
#include "quarn/secureio/http/IHTTPClientTask.h"
#include "shared/io/KVRHTTPClientDelegate.h"
#include "shared/io/Version.h"

namespace {

using namespace zrb::core::testing;
using Clock = std::chrono::steady_clock;

std::map<std::string, long> options(int argc, char** argv, std::map<std::string, long> values) {
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || !values.count(name.substr(2))) {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      std::exit(2);
    }
    values[name.substr(2)] = std::stol(argv[i + 1]);
  }
  return values;
}

std::int64_t wallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The portal's side of a trigger: a signed trigger request sent to the endpoint over a client
// task of its own, the signed answer verified with the gateway's key.
class TriggerSender : public zrb::io::HTTPFactoryBase {
 public:
  TriggerSender(const PortalIdentities& ids, std::uint16_t port)
      : HTTPFactoryBase(ids.portalSigning.token->getKeyPair(),
                        ids.gateway.certificate->getPublicKey(), zrb::io::getVersionString(), 0),
        url(quarn::io::proto::HTTPFactory::parseURL("https://127.0.0.1:" + std::to_string(port) +
                                                    "/")),
        context(quarn::secureio::testing::makeContext({ids.gateway.certificate})),
        io(quarn::io::IOContextFactory::createIOContext(1, 0)),
        client(quarn::secureio::HTTPClientTaskManager::createHTTPClientContext(1)),
        delegate(std::make_shared<zrb::core::KVRHTTPClientDelegate>("", "")) {}

  // True when the gateway answered that it applied a new ACL.
  bool trigger() {
    // Two identical triggers signed within one millisecond would be one request to the gateway.
    while (wallMillis() == lastSigned) std::this_thread::yield();
    lastSigned = wallMillis();
    const auto request =
        createSignedRequest(url, std::make_shared<zrb::io::TriggerJSONRequest>());
    const auto task = quarn::secureio::HTTPClientTaskManager::createAsyncHTTPClientTask(
        context, io, request, delegate);
    task->setTaskOptions(quarn::secureio::HTTPClientTaskOptions().setReuseConnection(false));
    task->setSocketOptions(quarn::io::SocketOptions::withReadWriteTimeoutInMillis(120000, 120000)
                               .setEnableTcpNoDelay(quarn::io::SocketOptions::kEnabled));
    client->startTask(task);
    const auto response = task->waitForResponse(120000);
    if (!response) return false;
    const auto answer =
        readSignedResponse<zrb::io::TriggerJSONResponse>(response, response->getBody());
    if (!answer.first->isSuccessful()) {
      std::fprintf(stderr, "trigger failed: %s\n", answer.first->getMessage().c_str());
    }
    return answer.first->isSuccessful();
  }

 private:
  const URLPtr url;
  const std::shared_ptr<quarn::core::ISecurityContext> context;
  const std::shared_ptr<quarn::io::IIOContext> io;
  const std::shared_ptr<quarn::secureio::IHTTPClientContext> client;
  const std::shared_ptr<zrb::core::KVRHTTPClientDelegate> delegate;
  std::int64_t lastSigned = 0;
};

std::shared_ptr<zrb::io::ZRBSystemInformation> noInformation(
    const std::shared_ptr<zrb::io::SystemInformationJSONRequest>&) {
  return std::make_shared<zrb::io::ZRBSystemInformation>();
}

int runTriggers(long users, long triggers) {
  TempDir dir;
  PortalIdentities ids(dir);
  FakePortal portal(dir, ids);
  PortalLink link(ids, portal.url());
  const auto retriever = std::make_shared<zrb::core::ACLRetriever>(
      *link.configuration, nullptr, nullptr, "", "", std::nullopt);
  zrb::core::KVRServerListener listener(ids.gateway.token, *link.configuration, retriever,
                                        noInformation, 0);
  TriggerSender sender(ids, listener.getPort());
  constexpr long kWarmUp = 2;
  portal.answer(R"({"aclsUsers":)" + std::to_string(users) + R"(,"presign":)" +
                std::to_string(triggers + kWarmUp) + R"(,"quiet":true})");
  for (long i = 0; i < kWarmUp; ++i) {
    if (!sender.trigger()) return 1;
  }
  const auto before = portal.stats();
  const auto start = Clock::now();
  for (long i = 0; i < triggers; ++i) {
    if (!sender.trigger()) return 1;
  }
  const double totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const auto after = portal.stats();
  const double portalMs = after.second - before.second;
  const double gatewayMs = totalMs - portalMs;
  const auto acl = retriever->getACL();
  std::size_t listed = 0;
  for (const auto& [name, company] : acl->getAccessMap()) listed += company->getAccessList().size();
  std::printf("triggers: %ld, users per ACL: %zu, total %.1f ms, portal answers %.1f ms (%zu), "
              "gateway %.1f ms\n",
              triggers, listed, totalMs, portalMs, after.first - before.first, gatewayMs);
  std::printf("triggers/s, portal answer time excluded: %.1f (included: %.1f); %.2f ms per "
              "trigger\n",
              triggers * 1000.0 / gatewayMs, triggers * 1000.0 / totalMs, gatewayMs / triggers);
  return listed == static_cast<std::size_t>(users) ? 0 : 1;
}

// Counts echoes and ends over many extensions; the time of the last end. The waiting thread is
// woken only when the count it waits for is reached: a wake-up per end would put ten thousand
// context switches on the clients' workers, inside the time measured.
class Tally {
 public:
  void echoed() {
    const std::lock_guard<std::mutex> lock(mutex);
    ++echoes;
    if (!forEnds && echoes == awaited) changed.notify_all();
  }
  void ended(std::int64_t at) {
    const std::lock_guard<std::mutex> lock(mutex);
    ++ends;
    lastEnd = std::max(lastEnd, at);
    if (forEnds && ends == awaited) changed.notify_all();
  }
  bool waitFor(std::size_t count, bool countEnds) {
    std::unique_lock<std::mutex> lock(mutex);
    awaited = count;
    forEnds = countEnds;
    return changed.wait_for(lock, std::chrono::seconds(120),
                            [&] { return (forEnds ? ends : echoes) >= count; });
  }
  void reset() {
    const std::lock_guard<std::mutex> lock(mutex);
    echoes = ends = 0;
    lastEnd = 0;
  }
  std::int64_t lastEndTime() {
    const std::lock_guard<std::mutex> lock(mutex);
    return lastEnd;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t echoes = 0;
  std::size_t ends = 0;
  std::size_t awaited = 0;
  bool forEnds = false;
  std::int64_t lastEnd = 0;
};

// Reads an extension: its echo first, then its end, which it records with the wall clock.
class Watcher : public quarn::io::IAsyncReadHandler,
                public std::enable_shared_from_this<Watcher> {
 public:
  Watcher(const std::shared_ptr<quarn::io::IAsyncStream>& stream, Tally& tally)
      : stream(stream), tally(tally) {}
  void start() {
    if (const auto locked = stream.lock()) locked->read(64, shared_from_this());
  }
  void readCompleted(const quarn::io::ErrorCode& error) override {
    if (error) {
      tally.ended(wallMillis());
      return;
    }
    if (!echoed) {
      echoed = true;
      tally.echoed();
    }
    start();
  }
  quarn::base::SecureBytes& getBuffer() override { return buffer; }

 private:
  const std::weak_ptr<quarn::io::IAsyncStream> stream;
  Tally& tally;
  quarn::base::SecureBytes buffer;
  bool echoed = false;
};

// A bulk transfer on one extension: writes blocks back to back and reads what comes back, until
// stopped or the extension ends. Counts the bytes read. Its writes can be paused: a small write
// on the same connection (an extension's first message) waits behind the bulk bytes queued in
// the kernel, so opening thousands of extensions one blocking write after another beside a
// running transfer takes minutes.
class BulkTransfer : public std::enable_shared_from_this<BulkTransfer> {
 public:
  explicit BulkTransfer(std::shared_ptr<quarn::io::IAsyncStream> stream)
      : stream(std::move(stream)) {}
  void start() {
    auto self = shared_from_this();
    writer = std::make_shared<Writer>(self);
    writer->next();
    std::make_shared<Reader>(self)->next();
  }
  void stop() {
    const std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  // No new block is written until resume(); the reader goes on draining what comes back.
  void pause() {
    const std::lock_guard<std::mutex> lock(mutex);
    paused = true;
  }
  void resume() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      paused = false;
      if (!writerIdle || stopped) return;
      writerIdle = false;
    }
    writer->write();
  }
  std::uint64_t bytesRead() const { return received.load(); }

 private:
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  struct Writer : quarn::io::IAsyncWriteHandler, std::enable_shared_from_this<Writer> {
    explicit Writer(const std::shared_ptr<BulkTransfer>& owner) : owner(owner) {}
    void next() {
      if (const auto transfer = owner.lock()) {
        {
          const std::lock_guard<std::mutex> lock(transfer->mutex);
          if (transfer->stopped || transfer->paused) {
            transfer->writerIdle = true;
            return;
          }
        }
        write();
      }
    }
    void write() {
      if (const auto transfer = owner.lock()) {
        buffer.assign(kBlockBytes, 'b');
        transfer->stream->write(shared_from_this());
      }
    }
    void writeCompleted(const quarn::io::ErrorCode& error) override {
      if (!error) next();
    }
    quarn::base::SecureBytes& getBuffer() override { return buffer; }
    // Weak: the transfer holds its writer to resume it.
    const std::weak_ptr<BulkTransfer> owner;
    quarn::base::SecureBytes buffer;
  };
  struct Reader : quarn::io::IAsyncReadHandler, std::enable_shared_from_this<Reader> {
    explicit Reader(std::shared_ptr<BulkTransfer> owner) : owner(std::move(owner)) {}
    void next() {
      {
        const std::lock_guard<std::mutex> lock(owner->mutex);
        if (owner->stopped) return;
      }
      owner->stream->read(kBlockBytes, shared_from_this());
    }
    void readCompleted(const quarn::io::ErrorCode& error) override {
      if (error) return;
      owner->received += buffer.size();
      buffer.clear();
      next();
    }
    quarn::base::SecureBytes& getBuffer() override { return buffer; }
    const std::shared_ptr<BulkTransfer> owner;
    quarn::base::SecureBytes buffer;
  };

  const std::shared_ptr<quarn::io::IAsyncStream> stream;
  std::shared_ptr<Writer> writer;
  std::mutex mutex;
  bool stopped = false;
  bool paused = false;
  bool writerIdle = false;
  std::atomic<std::uint64_t> received{0};
};

// What a bulk transfer reads back before its connection counts as busy again: one stream window.
constexpr std::uint64_t kBulkMovingBytes = 256 * 1024;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t index =
      static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

int runClose(long extensions, long clients, long rounds, bool bulk) {
  // Every extension, the bulk transfers' included, is the one user's: lift the daemon's per-user
  // cap on target connections.
  zrb::core::TargetConnectionLimit::Limits targetLimits;
  targetLimits.maximumPerUser = targetLimits.maximumTotal =
      static_cast<std::size_t>(extensions + clients);
  Gateway gateway(nullptr, targetLimits);
  // All the clients are the one user's: lift the per-user cap on live connections too.
  zrb::core::LiveConnectionLimit::Limits clientLimits;
  clientLimits.maximumPerKey = clientLimits.maximumTotal = static_cast<std::size_t>(clients);
  gateway.handler().setClientConnectionLimits(clientLimits);
  const TempDir& dir = gateway.tempDir();
  ChildProcess echoTarget(
      {"python3", std::string(ZRB_SOURCE_DIR) + "/bench/portal/echo_target.py"});
  const auto ready = echoTarget.readLine();
  if (!ready || ready->rfind("READY ", 0) != 0) {
    std::fprintf(stderr, "the echo target did not start\n");
    return 1;
  }
  const std::string port = ready->substr(6);
  PortalIdentities ids(dir);
  FakePortal portal(dir, ids);
  PortalLink link(ids, portal.url());
  const auto retriever = std::make_shared<zrb::core::ACLRetriever>(
      *link.configuration, nullptr, nullptr, "", "", std::nullopt,
      gateway.handler().weak_from_this());
  zrb::core::KVRServerListener listener(ids.gateway.token, *link.configuration, retriever,
                                        noInformation, 0);
  TriggerSender sender(ids, listener.getPort());

  // "bulk", the bulk transfers' target, stays granted throughout.
  const std::string rules = R"({"target":{"host":"127.0.0.2","port":[)" + port +
                            R"(]},"other":{"host":"127.0.0.2","port":[1]},)" +
                            R"("bulk":{"host":"127.0.0.2","port":[)" +
                            std::to_string(gateway.echoPort(0)) + "]}}";
  const std::string user = userKey(gateway.user(0));
  const auto grant = [&](const char* rule) {
    return R"({"quiet":true,"acls":{"company":{"rules":)" + rules + R"(,"access":{")" + user +
           R"(":[")" + rule + R"(","bulk"]}}}})";
  };
  portal.answer(grant("target"));
  if (!sender.trigger()) return 1;
  std::vector<std::unique_ptr<zrb::testclient::TestClient>> users;
  for (long i = 0; i < clients; ++i) {
    users.push_back(gateway.connect(0));
    if (!users.back()->isConnected()) return 1;
  }

  std::vector<std::shared_ptr<BulkTransfer>> transfers;
  std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> bulkExtensions;
  if (bulk) {
    const std::string bulkMessage = target(kTargetAddress, gateway.echoPort(0));
    for (long i = 1; i < clients; i += 2) {
      auto extension = users[static_cast<std::size_t>(i)]->openExtension(bulkMessage);
      transfers.push_back(std::make_shared<BulkTransfer>(extension->getStream()));
      transfers.back()->start();
      bulkExtensions.push_back(std::move(extension));
    }
  }
  const auto bulkBytes = [&] {
    std::uint64_t total = 0;
    for (const auto& transfer : transfers) total += transfer->bytesRead();
    return total;
  };
  const std::uint64_t bulkBefore = bulkBytes();

  Tally tally;
  std::vector<double> lastClosed;
  // A connect limit of a minute: on a loaded machine the echo target may take longer than the
  // default to accept thousands of connections at once.
  const std::string firstMessage =
      target(kTargetAddress, static_cast<std::uint16_t>(std::stoi(port))) + "|60000";
  // A first round, not counted, warms the gateway up (its allocations, the echo target's), as
  // the triggers mode does; the figures are those of the rounds after it.
  constexpr long kWarmUp = 1;
  for (long round = 0; round < kWarmUp + rounds; ++round) {
    if (round > 0) {
      portal.answer(grant("target"));
      if (!sender.trigger()) return 1;
    }
    tally.reset();
    for (const auto& transfer : transfers) transfer->pause();
    std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> open;
    for (long i = 0; i < extensions; ++i) {
      auto& client = *users[static_cast<std::size_t>(i % clients)];
      auto extension = client.openExtension(firstMessage);
      client.send(*extension->getStream(), quarn::base::SecureBytes{'x'});
      std::make_shared<Watcher>(extension->getStream(), tally)->start();
      open.push_back(std::move(extension));
    }
    if (!tally.waitFor(static_cast<std::size_t>(extensions), false)) {
      std::fprintf(stderr, "not every extension echoed\n");
      return 1;
    }
    // The update must find the bulk connections busy: each transfer has read back a full window
    // since it resumed.
    for (const auto& transfer : transfers) {
      const std::uint64_t from = transfer->bytesRead();
      transfer->resume();
      const auto deadline = Clock::now() + std::chrono::seconds(120);
      while (transfer->bytesRead() < from + kBulkMovingBytes) {
        if (Clock::now() > deadline) {
          std::fprintf(stderr, "a bulk transfer did not resume\n");
          return 1;
        }
        std::this_thread::yield();
      }
    }
    portal.answer(grant("other"));
    if (!sender.trigger()) return 1;
    const std::int64_t answeredAt = retriever->getACL()->getTimestamp()->getRawValue();
    if (!tally.waitFor(static_cast<std::size_t>(extensions), true)) {
      std::fprintf(stderr, "not every extension was closed\n");
      return 1;
    }
    const double closedAfter = static_cast<double>(tally.lastEndTime() - answeredAt);
    // Our side too, so that the exchanges forget the extensions: after the time taken, since the
    // clients, which would each run on a machine of their own, share two threads here.
    for (const auto& extension : open) extension->getStream()->close();
    if (round >= kWarmUp) lastClosed.push_back(closedAfter);
    std::printf("round %ld%s: %.0f ms\n", round - kWarmUp + 1, round < kWarmUp ? " (warm-up)" : "",
                closedAfter);
  }
  const std::uint64_t bulkMoved = bulkBytes() - bulkBefore;
  for (const auto& transfer : transfers) transfer->stop();
  for (const auto& client : users) {
    if (!client->exchange()->isAlive()) {
      std::fprintf(stderr, "an exchange ended with its extensions\n");
      return 1;
    }
  }
  std::printf("extensions: %ld over %ld clients, rounds: %ld\n", extensions, clients, rounds);
  if (bulk) {
    std::printf("bulk transfers: %zu, paused while the extensions open, moving when each update "
                "arrives; %.0f MiB read back in all\n",
                transfers.size(), static_cast<double>(bulkMoved) / (1 << 20));
    if (bulkMoved == 0) {
      std::fprintf(stderr, "the bulk transfers did not move\n");
      return 1;
    }
  }
  std::printf("portal answer -> last extension closed: median %.0f ms, p99 %.0f ms, max %.0f ms "
              "(target p99 <= 50 ms, median <= 30 ms)\n",
              percentile(lastClosed, 50), percentile(lastClosed, 99),
              *std::max_element(lastClosed.begin(), lastClosed.end()));
  echoTarget.closeInput();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  quarn::logging::Logger::setLogThreshold(quarn::logging::Logger::kError);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "triggers") {
    auto values = options(argc, argv, {{"users", 10000}, {"triggers", 30}});
    return runTriggers(values["users"], values["triggers"]);
  }
  if (mode == "close") {
    auto values = options(
        argc, argv, {{"extensions", 10000}, {"clients", 10}, {"rounds", 10}, {"bulk", 0}});
    return runClose(values["extensions"], values["clients"], values["rounds"],
                    values["bulk"] != 0);
  }
  std::fprintf(stderr, "usage: zrb_portal_bench triggers|close [options]\n");
  return 2;
}
