// zrb_load_client: the load side of the relay benchmark (bench/relay/run.sh), built on the
// platform layer. It measures relays - the test peer (TLS, the exchange "zrb", relay) or
// HAProxy (mutual TLS in TCP mode) - and prints one line per figure:
//   RESULT <name> <value> <unit>
// The same program also serves the targets the relays forward to:
//
//   zrb_load_client targets --address 127.0.0.2
//       prints "TARGETS <echo port> <source port> <sink port>" and serves until SIGTERM:
//       echo echoes; source reads an 8-byte big-endian count and sends that many bytes; sink
//       reads the count, takes that many bytes and answers one byte.
//   zrb_load_client measure --relay peer|haproxy --port P --cert C --key K --ca CA
//       --targets E,S,K [--target-host 127.0.0.2] [--bytes N] [--iterations N] [--seconds S]
//       [--idle N] [--server-pid PID] [--tests bulk,multi,rtt,open,admit,memory]
//   zrb_load_client echo --relays NAME=peer|haproxy:PORT:PID[,...] --cert C --key K --ca CA
//       --targets E,S,K [--target-host 127.0.0.2] [--iterations N] [--blocks B]
//       the echo round trips of --tests rtt through every relay listed, in B blocks taken in
//       turn (default 100); prints NAME.echo_rtt_p50, _p99 and _server_cpu for each
//
// Through the peer each channel is an extension whose first message names the target; through
// HAProxy each channel is its own TLS connection (HAProxy's backend is fixed, so run.sh starts
// one HAProxy frontend per target: ports P (echo), P+1 (source), P+2 (sink)).

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "PemIdentity.h"
#include "quarn/core/CertificateManager.h"
#include "quarn/io/net/IAsyncClientConnectionHandler.h"
#include "quarn/io/net/IAsyncSocketConnectionHandler.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/io/yamux/StreamFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/io/RandomUtil.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/tls/SecureIOFactory.h"

namespace {

using quarn::base::SecureBytes;
using quarn::io::ErrorCode;
using quarn::io::IAsyncStream;
using Clock = std::chrono::steady_clock;

// Blocks moved by the targets and the bulk transfers.
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr auto kWait = std::chrono::seconds(120);

[[noreturn]] void die(const std::string& message) {
  std::cerr << "zrb_load_client: " << message << "\n";
  std::exit(1);
}

SecureBytes countHeader(std::uint64_t count) {
  SecureBytes header(8);
  for (int i = 0; i < 8; ++i) header[i] = static_cast<unsigned char>(count >> (56 - 8 * i));
  return header;
}

// ---- callback helpers ----------------------------------------------------------------------

class ReadOp final : public quarn::io::IAsyncReadHandler {
 public:
  explicit ReadOp(std::function<void(const ErrorCode&, SecureBytes&)> done)
      : done_(std::move(done)) {}
  void readCompleted(const ErrorCode& error) override { done_(error, buffer_); }
  SecureBytes& getBuffer() override { return buffer_; }

 private:
  std::function<void(const ErrorCode&, SecureBytes&)> done_;
  SecureBytes buffer_;
};

class WriteOp final : public quarn::io::IAsyncWriteHandler {
 public:
  WriteOp(SecureBytes bytes, std::function<void(const ErrorCode&)> done)
      : buffer_(std::move(bytes)),
        done_([done = std::move(done)](const ErrorCode& error, SecureBytes&) { done(error); }) {}
  // `done` receives the written bytes back, to write them again.
  WriteOp(SecureBytes bytes, std::function<void(const ErrorCode&, SecureBytes&)> done)
      : buffer_(std::move(bytes)), done_(std::move(done)) {}
  void writeCompleted(const ErrorCode& error) override { done_(error, buffer_); }
  SecureBytes& getBuffer() override { return buffer_; }

 private:
  SecureBytes buffer_;
  std::function<void(const ErrorCode&, SecureBytes&)> done_;
};

// Waits, with a deadline, for the value of an operation.
template <typename T>
T await(std::future<T> future, const char* what) {
  if (future.wait_for(kWait) != std::future_status::ready) die(std::string(what) + " timed out");
  return future.get();
}

ErrorCode writeAll(IAsyncStream& stream, SecureBytes bytes) {
  auto promise = std::make_shared<std::promise<ErrorCode>>();
  auto future = promise->get_future();
  stream.write(std::make_shared<WriteOp>(std::move(bytes),
                                         [promise](const ErrorCode& e) { promise->set_value(e); }));
  return await(std::move(future), "write");
}

// Reads one byte (the echo of a probe) and waits for it.
ErrorCode readOneByte(IAsyncStream& stream) {
  auto promise = std::make_shared<std::promise<ErrorCode>>();
  auto future = promise->get_future();
  stream.read(1, std::make_shared<ReadOp>(
                     [promise](const ErrorCode& e, SecureBytes&) { promise->set_value(e); }));
  return await(std::move(future), "echo");
}

// Reads exactly `count` bytes, discarding them; calls `done` with the first error or success.
void drain(const std::shared_ptr<IAsyncStream>& stream, std::uint64_t count,
           std::function<void(const ErrorCode&)> done) {
  struct State {
    std::shared_ptr<IAsyncStream> stream;
    std::uint64_t left;
    std::function<void(const ErrorCode&)> done;
    std::shared_ptr<ReadOp> op;
  };
  auto state = std::make_shared<State>(State{stream, count, std::move(done), nullptr});
  state->op = std::make_shared<ReadOp>([state](const ErrorCode& error, SecureBytes& bytes) {
    if (error) {
      auto done = std::move(state->done);
      state->op.reset();
      done(error);
      return;
    }
    state->left -= std::min<std::uint64_t>(state->left, bytes.size());
    if (state->left == 0) {
      auto done = std::move(state->done);
      state->op.reset();
      done({});
      return;
    }
    state->stream->read(std::min<std::uint64_t>(state->left, 256 * 1024), state->op);
  });
  if (count == 0) {
    auto finish = std::move(state->done);
    state->op.reset();
    finish({});
    return;
  }
  stream->read(std::min<std::uint64_t>(count, 256 * 1024), state->op);
}

// Writes `count` bytes in blocks; one write in flight at a time. Every block is the same
// allocation, handed back by the write that finished: a fresh block per write would fill and
// wipe 64 KiB each time, load-generator work that showed in the measured transfer rates.
void pour(const std::shared_ptr<IAsyncStream>& stream, std::uint64_t count,
          std::function<void(const ErrorCode&)> done) {
  struct State {
    std::shared_ptr<IAsyncStream> stream;
    std::uint64_t left;
    std::function<void(const ErrorCode&)> done;
    std::function<void(SecureBytes)> next;
  };
  auto state = std::make_shared<State>(State{stream, count, std::move(done), nullptr});
  state->next = [state](SecureBytes block) {
    if (state->left == 0) {
      auto done = std::move(state->done);
      state->next = nullptr;
      done({});
      return;
    }
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(state->left, kBlockBytes));
    state->left -= size;
    // Only the last block is shorter; the content never changes.
    block.resize(size, 0x5a);
    state->stream->write(std::make_shared<WriteOp>(
        std::move(block), [state](const ErrorCode& e, SecureBytes& written) {
          if (e) {
            auto done = std::move(state->done);
            state->next = nullptr;
            done(e);
            return;
          }
          state->next(std::move(written));
        }));
  };
  state->next(SecureBytes(kBlockBytes, 0x5a));
}

// ---- targets -------------------------------------------------------------------------------

enum class TargetKind { kEcho, kSource, kSink };

void serveTarget(std::shared_ptr<IAsyncStream> stream, TargetKind kind);

class TargetHandler final : public quarn::io::IAsyncClientConnectionHandler {
 public:
  explicit TargetHandler(TargetKind kind) : kind_(kind) {}
  void handleClientConnection(std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) override {
    serveTarget(std::move(stream), kind_);
  }

 private:
  const TargetKind kind_;
};

void echoLoop(const std::shared_ptr<IAsyncStream>& stream) {
  auto op = std::make_shared<std::shared_ptr<ReadOp>>();
  *op = std::make_shared<ReadOp>([stream, op](const ErrorCode& error, SecureBytes& bytes) {
    if (error) {
      stream->close();
      op->reset();
      return;
    }
    stream->write(std::make_shared<WriteOp>(bytes, [stream, op](const ErrorCode& e) {
      if (e) {
        stream->close();
        op->reset();
        return;
      }
      stream->read(kBlockBytes, *op);
    }));
  });
  stream->read(kBlockBytes, *op);
}

// Reads the 8-byte count (it may arrive in pieces), then calls `then` with it.
void readCount(const std::shared_ptr<IAsyncStream>& stream,
               std::function<void(std::uint64_t)> then) {
  auto header = std::make_shared<SecureBytes>();
  auto op = std::make_shared<std::shared_ptr<ReadOp>>();
  *op = std::make_shared<ReadOp>(
      [stream, header, op, then](const ErrorCode& error, SecureBytes& bytes) {
        if (error) {
          stream->close();
          op->reset();
          return;
        }
        header->insert(header->end(), bytes.begin(), bytes.end());
        if (header->size() < 8) {
          stream->read(8 - header->size(), *op);
          return;
        }
        std::uint64_t count = 0;
        for (int i = 0; i < 8; ++i) count = (count << 8) | (*header)[i];
        op->reset();
        then(count);
      });
  stream->read(8, *op);
}

void serveTarget(std::shared_ptr<IAsyncStream> stream, TargetKind kind) {
  switch (kind) {
    case TargetKind::kEcho:
      echoLoop(stream);
      return;
    case TargetKind::kSource:
      readCount(stream, [stream](std::uint64_t count) {
        pour(stream, count, [stream](const ErrorCode&) {
          drain(stream, ~0ull, [stream](const ErrorCode&) { stream->close(); });
        });
      });
      return;
    case TargetKind::kSink:
      readCount(stream, [stream](std::uint64_t count) {
        drain(stream, count, [stream](const ErrorCode& error) {
          if (error) {
            stream->close();
            return;
          }
          stream->write(std::make_shared<WriteOp>(SecureBytes{'K'}, [stream](const ErrorCode&) {
            drain(stream, ~0ull, [stream](const ErrorCode&) { stream->close(); });
          }));
        });
      });
      return;
  }
}

int runTargets(const std::string& address) {
  auto context = quarn::io::IOContextFactory::createIOContext(2, 0);
  std::vector<std::shared_ptr<quarn::io::IAsyncSocketServer>> servers;
  for (TargetKind kind : {TargetKind::kEcho, TargetKind::kSource, TargetKind::kSink}) {
    servers.push_back(quarn::io::SocketFactory::createAsyncSocketServer(
        context, std::make_shared<TargetHandler>(kind), {address}, 0,
        quarn::io::SocketOptions().setEnableTcpNoDelay(quarn::io::SocketOptions::kEnabled)));
    servers.back()->start();
  }
  std::cout << "TARGETS " << servers[0]->getPort() << " " << servers[1]->getPort() << " "
            << servers[2]->getPort() << std::endl;
  // Serves until SIGTERM or SIGINT (blocked in main before any thread started).
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  int received = 0;
  sigwait(&stopSignals, &received);
  for (auto& server : servers) server->stop();
  context->stop();
  return 0;
}

// ---- channels to the targets ---------------------------------------------------------------

struct Config {
  std::string relay;  // "peer" or "haproxy"
  std::string relayHost = "127.0.0.1";
  std::uint16_t port = 0;
  std::string targetHost = "127.0.0.2";
  std::uint16_t targets[3] = {0, 0, 0};
  std::shared_ptr<quarn::core::IToken> token;
  std::shared_ptr<quarn::core::ICertificate> ca;
  // One for the client's whole run, so its TLS context is built once.
  std::shared_ptr<quarn::core::ISecurityContext> securityContext;
  std::uint64_t bytes = 1ull << 30;
  int iterations = 20000;
  double seconds = 3;
  int idle = 2000;
  int serverPid = 0;
  std::vector<std::string> tests;
};

class ConnectOp final : public quarn::io::IAsyncSocketConnectionHandler {
 public:
  void socketConnected(const ErrorCode& error,
                       std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) override {
    promise.set_value({error, std::move(stream)});
  }
  std::promise<std::pair<ErrorCode, std::shared_ptr<quarn::io::IAsyncTimeoutStream>>> promise;
};

class HandshakeOp final : public quarn::secureio::IAsyncHandshakeHandler {
 public:
  void handshakeCompleted(const ErrorCode& error) override { promise.set_value(error); }
  std::promise<ErrorCode> promise;
};

// One TLS connection to the relay, its connection object kept with it.
struct Session {
  std::shared_ptr<quarn::io::IAsyncSocketConnection> connection;
  std::shared_ptr<quarn::secureio::ITLSStream> tls;
  std::shared_ptr<quarn::io::IMultiplexExchange> exchange;  // peer only
};

Session openSession(const Config& config, const std::shared_ptr<quarn::io::IIOContext>& context,
                    std::uint16_t port) {
  auto connect = std::make_shared<ConnectOp>();
  auto connectFuture = connect->promise.get_future();
  Session session;
  session.connection = quarn::io::SocketFactory::createAsyncSocketConnection(
      context, config.relayHost, port, connect,
      quarn::io::SocketOptions::withConnectTimeoutInMillis(10000).setEnableTcpNoDelay(
          quarn::io::SocketOptions::kEnabled));
  auto [error, tcp] = await(std::move(connectFuture), "connect");
  if (error) die("connect: " + error.message());
  auto settings = quarn::secureio::TLSClientContextSettings::createSettings();
  settings->setHostName(config.relayHost);
  settings->setTrustedRootCertificates({config.ca});
  settings->setAuthenticationToken(config.token);
  session.tls =
      quarn::secureio::SecureIOFactory::createAsyncTLSClientStream(config.securityContext, context,
                                                                       tcp, settings);
  auto handshake = std::make_shared<HandshakeOp>();
  auto handshakeFuture = handshake->promise.get_future();
  session.tls->handshake(handshake);
  const ErrorCode handshakeError = await(std::move(handshakeFuture), "handshake");
  if (handshakeError) die("handshake: " + handshakeError.message());
  if (config.relay == "peer") {
    session.exchange = quarn::io::StreamFactory::createMultiplexClientExchange(
        context, "zrb", quarn::io::StreamFactory::messageStream(session.tls));
    session.exchange->start();
  }
  return session;
}

// A channel to target `kind`: an extension of `session` (peer) or a new TLS connection
// (HAProxy, whose frontend port selects the target).
struct Channel {
  Session owned;  // HAProxy: the connection itself
  std::shared_ptr<quarn::io::IMultiplexExtension> extension;
  std::shared_ptr<IAsyncStream> stream;
};

Channel openChannel(const Config& config, const std::shared_ptr<quarn::io::IIOContext>& context,
                    Session* session, int kind) {
  Channel channel;
  if (config.relay == "haproxy") {
    channel.owned = openSession(config, context, static_cast<std::uint16_t>(config.port + kind));
    channel.stream = channel.owned.tls;
    return channel;
  }
  channel.extension = session->exchange->openExtension();
  channel.stream = channel.extension->getStream();
  const std::string target = config.targetHost + ":" + std::to_string(config.targets[kind]);
  SecureBytes first = countHeader(0);
  first.erase(first.begin(), first.begin() + 4);
  const auto size = static_cast<std::uint32_t>(target.size());
  for (int i = 0; i < 4; ++i) first[i] = static_cast<unsigned char>(size >> (24 - 8 * i));
  first.insert(first.end(), target.begin(), target.end());
  if (writeAll(*channel.stream, std::move(first))) die("first message not sent");
  return channel;
}

void closeChannel(Channel& channel) {
  if (channel.extension) channel.extension->close();
  if (channel.owned.tls) channel.owned.tls->close();
}

void closeSession(Session& session) {
  if (session.exchange) session.exchange->close();
  if (session.tls) session.tls->close();
}

// Stops the context once the closes started on it have gone out.
void stopAfterCloses(const std::shared_ptr<quarn::io::IIOContext>& context) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  context->stop();
}

void result(const std::string& name, double value, const char* unit) {
  std::printf("RESULT %s %.3f %s\n", name.c_str(), value, unit);
  std::fflush(stdout);
}

// A process's CPU time so far (user and system), in seconds; negative when it cannot be read.
double cpuSeconds(int pid) {
  if (pid <= 0) return -1;
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  // The fields after the command name, which ends with the last ')': state first, then
  // utime and stime as the 12th and 13th.
  const auto end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 1));
  std::string field;
  long long ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stoll(field);
  }
  if (!fields) return -1;
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A transfer's rate and the CPU time it cost the server and this client per GiB moved (negative
// when unknown): what a busy machine's noise moves far less than the rate.
struct TransferFigures {
  double gbitPerSecond = 0;
  double serverCpuPerGiB = -1;
  double clientCpuPerGiB = -1;
};

// Downloads (source) or uploads (sink) config.bytes on each of `count` channels at once.
TransferFigures transfer(const Config& config, const std::shared_ptr<quarn::io::IIOContext>& context,
                Session* session, int count, bool download) {
  std::vector<Channel> channels;
  for (int i = 0; i < count; ++i)
    channels.push_back(openChannel(config, context, session, download ? 1 : 2));
  const std::uint64_t each = config.bytes / static_cast<std::uint64_t>(count);
  std::atomic<int> left{count};
  std::promise<void> allDone;
  std::atomic<bool> failed{false};
  const double serverBefore = cpuSeconds(config.serverPid);
  const double clientBefore = cpuSeconds(getpid());
  const auto start = Clock::now();
  for (auto& channel : channels) {
    auto stream = channel.stream;
    auto finish = [&](const ErrorCode& e) {
      if (e) failed = true;
      if (--left == 0) allDone.set_value();
    };
    if (writeAll(*stream, countHeader(each))) die("count not sent");
    if (download) {
      drain(stream, each, finish);
    } else {
      pour(stream, each, [stream, finish](const ErrorCode& e) {
        if (e) return finish(e);
        drain(stream, 1, finish);
      });
    }
  }
  await(allDone.get_future(), "transfer");
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double serverAfter = cpuSeconds(config.serverPid);
  const double clientAfter = cpuSeconds(getpid());
  if (failed) die("transfer failed");
  for (auto& channel : channels) closeChannel(channel);
  const double bytes = static_cast<double>(each) * count;
  const double gib = bytes / (1024.0 * 1024.0 * 1024.0);
  TransferFigures figures;
  figures.gbitPerSecond = bytes * 8 / elapsed / 1e9;
  if (serverBefore >= 0 && serverAfter >= 0) {
    figures.serverCpuPerGiB = (serverAfter - serverBefore) / gib;
  }
  if (clientBefore >= 0 && clientAfter >= 0) {
    figures.clientCpuPerGiB = (clientAfter - clientBefore) / gib;
  }
  return figures;
}

void transferResults(const std::string& name, const TransferFigures& figures) {
  result(name, figures.gbitPerSecond, "Gbit/s");
  if (figures.serverCpuPerGiB >= 0) result(name + "_server_cpu", figures.serverCpuPerGiB, "s/GiB");
  if (figures.clientCpuPerGiB >= 0) result(name + "_client_cpu", figures.clientCpuPerGiB, "s/GiB");
}

// {p50, p99} of round-trip samples in microseconds.
std::pair<double, double> percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Round trips of one byte on open channels of one relay, gathered over one or more runs.
struct EchoSamples {
  std::vector<double> micros;  // one per counted round trip
  int probes = 0;              // round trips sent, warm-up included
  // The server's CPU time over those probes; negative once it could not be read.
  double serverCpuSeconds = 0;
};

struct EchoFigures {
  double p50 = 0;
  double p99 = 0;
  // The server's CPU time per round trip (warm-up included); negative when unknown. Set beside
  // the round trip, it tells the relay's own work from the time the machine takes to wake it.
  double serverCpuMicros = -1;
};

EchoFigures echoFigures(EchoSamples samples) {
  EchoFigures figures;
  if (samples.serverCpuSeconds >= 0 && samples.probes > 0) {
    figures.serverCpuMicros = samples.serverCpuSeconds * 1e6 / static_cast<double>(samples.probes);
  }
  std::tie(figures.p50, figures.p99) = percentiles(std::move(samples.micros));
  return figures;
}

void echoResults(const std::string& name, const EchoFigures& figures) {
  result(name + ".echo_rtt_p50", figures.p50, "us");
  result(name + ".echo_rtt_p99", figures.p99, "us");
  if (figures.serverCpuMicros >= 0) {
    result(name + ".echo_rtt_server_cpu", figures.serverCpuMicros, "us");
  }
}

// Round trips of one byte on an open channel to `config`'s relay, added to `into`. Each probe
// is sent by the handler that takes the echo of the one before, on the worker that received it,
// so that no thread of this program has to be woken between an echo and the next probe. Sent
// and awaited from a program thread, every probe would add two hand-offs between threads of
// this client (to a worker and back), whose cost depends on where the kernel places the waiting
// thread rather than on the relay or the client's stream.
void echoRoundTrips(const Config& config, const std::shared_ptr<IAsyncStream>& stream,
                    int iterations, EchoSamples& into) {
  struct Loop {
    std::shared_ptr<IAsyncStream> stream;
    int left = 0;
    int warmUp = 0;  // the first tenth is not counted
    Clock::time_point start;
    std::vector<double>* samples = nullptr;
    std::promise<ErrorCode> finished;
    std::shared_ptr<ReadOp> read;  // holds the loop: released once the loop has finished

    void probe() {
      start = Clock::now();
      // The write is not waited for: the round trip ends when the echo is back.
      stream->write(std::make_shared<WriteOp>(SecureBytes{'x'}, [](const ErrorCode&) {}));
      stream->read(1, read);
    }
    void finish(const ErrorCode& error) { finished.set_value(error); }
  };
  auto loop = std::make_shared<Loop>();
  loop->stream = stream;
  loop->warmUp = iterations / 10;
  loop->left = iterations + loop->warmUp;
  loop->samples = &into.micros;
  into.micros.reserve(into.micros.size() + static_cast<std::size_t>(iterations));
  loop->read = std::make_shared<ReadOp>([loop](const ErrorCode& error, SecureBytes&) {
    const auto end = Clock::now();
    if (error) return loop->finish(error);
    if (loop->warmUp > 0) {
      --loop->warmUp;
    } else {
      loop->samples->push_back(
          std::chrono::duration<double, std::micro>(end - loop->start).count());
    }
    if (--loop->left == 0) return loop->finish({});
    loop->probe();
  });
  const int probes = loop->left;
  auto finished = loop->finished.get_future();
  const double cpuBefore = cpuSeconds(config.serverPid);
  loop->probe();
  if (await(std::move(finished), "echo")) die("echo failed");
  const double cpuAfter = cpuSeconds(config.serverPid);
  loop->read.reset();
  into.probes += probes;
  if (cpuBefore < 0 || cpuAfter < 0 || into.serverCpuSeconds < 0) {
    into.serverCpuSeconds = -1;
  } else {
    into.serverCpuSeconds += cpuAfter - cpuBefore;
  }
}

// Opening a channel and one round trip of one byte on it, from this thread: {p50, p99} in
// microseconds.
std::pair<double, double> openAndEchoRoundTrips(
    const Config& config, const std::shared_ptr<quarn::io::IIOContext>& context, Session* session,
    int iterations) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(iterations));
  for (int i = 0; i < iterations + iterations / 10; ++i) {
    const auto start = Clock::now();
    Channel channel = openChannel(config, context, session, 0);
    // The write is not waited for: the round trip ends when the echo is back.
    channel.stream->write(std::make_shared<WriteOp>(SecureBytes{'x'}, [](const ErrorCode&) {}));
    if (readOneByte(*channel.stream)) die("echo failed");
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    closeChannel(channel);
    if (i >= iterations / 10) samples.push_back(micros);  // the first tenth warms up
  }
  return percentiles(std::move(samples));
}

struct AdmissionFigures {
  double perSecond = 0;
  // The server's CPU time per admission; negative when unknown. Unlike the rate it does not
  // depend on whether the server or this client is the bottleneck.
  double serverCpuMicros = -1;
};

// New admitted sessions per second, each proven by a one-byte echo through it.
AdmissionFigures admissions(const Config& config,
                            const std::shared_ptr<quarn::io::IIOContext>& context) {
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  const double cpuBefore = cpuSeconds(config.serverPid);
  const auto start = Clock::now();
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      while (!stop) {
        const bool peer = config.relay == "peer";
        Session session;
        if (peer) session = openSession(config, context, config.port);
        Channel channel = openChannel(config, context, peer ? &session : nullptr, 0);
        if (writeAll(*channel.stream, SecureBytes{'x'})) die("echo failed");
        if (readOneByte(*channel.stream)) die("echo failed");
        if (peer) {
          session.exchange->close();
        } else {
          closeChannel(channel);
        }
        ++done;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(config.seconds));
  stop = true;
  for (auto& worker : workers) worker.join();
  AdmissionFigures figures;
  figures.perSecond =
      static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
  const double cpuAfter = cpuSeconds(config.serverPid);
  if (cpuBefore >= 0 && cpuAfter >= 0 && done > 0) {
    figures.serverCpuMicros = (cpuAfter - cpuBefore) * 1e6 / static_cast<double>(done);
  }
  return figures;
}

long residentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Waits until the server's resident size stops moving (its threads finish the work in flight).
long settledKiB(int pid) {
  long last = residentKiB(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long now = residentKiB(pid);
    if (now == last) return now;
    last = now;
  }
  return last;
}

// A new session of the relay, proven kept: through the peer one ping must come back. A relay may
// close a session that it refuses (a cap on one user's connections) after the client's side of
// the handshake has finished; counted as open, it would make the memory figures measure nothing.
Session keptSession(const Config& config, const std::shared_ptr<quarn::io::IIOContext>& context,
                    int index, int count) {
  Session session = openSession(config, context, config.port);
  if (!session.exchange) return session;
  auto promise = std::make_shared<std::promise<ErrorCode>>();
  auto future = promise->get_future();
  session.exchange->ping([promise](const ErrorCode& error) { promise->set_value(error); });
  if (const ErrorCode error = await(std::move(future), "ping")) {
    die("session " + std::to_string(index + 1) + " of " + std::to_string(count) +
        " was not kept by the relay (" + error.message() + ")");
  }
  return session;
}

void memory(const Config& config, const std::shared_ptr<quarn::io::IIOContext>& context) {
  if (config.serverPid <= 0) return;
  // Idle TLS sessions (with the exchange running, for the peer). Counted over the second half
  // only: the first sessions take the memory that earlier measurements freed (how much varies
  // from run to run), and the server's resident size grows by less than they hold.
  std::vector<Session> sessions;
  const int sessionCount = std::max(2, config.idle / 4);
  const int firstHalf = sessionCount / 2;
  for (int i = 0; i < firstHalf; ++i) {
    sessions.push_back(keptSession(config, context, i, sessionCount));
  }
  const long before = settledKiB(config.serverPid);
  for (int i = firstHalf; i < sessionCount; ++i) {
    sessions.push_back(keptSession(config, context, i, sessionCount));
  }
  const long withSessions = settledKiB(config.serverPid);
  result(config.relay + ".memory_per_idle_session",
         double(withSessions - before) * 1024 / (sessionCount - firstHalf), "B");
  // Idle relayed channels: extensions of one session (peer) or connections (HAProxy), each with
  // its target connection, proven open by one echo.
  // At most kChannelsPerSession on one session: an exchange caps its open streams.
  constexpr int kChannelsPerSession = 1000;
  std::vector<Channel> channels;
  for (int i = 0; i < config.idle; ++i) {
    Session* session = nullptr;
    if (config.relay == "peer") {
      session = &sessions[static_cast<std::size_t>(i / kChannelsPerSession) % sessions.size()];
    }
    try {
      channels.push_back(openChannel(config, context, session, 0));
    } catch (const std::exception& e) {
      die("idle channel " + std::to_string(i) + " of " + std::to_string(config.idle) + ": " +
          e.what() + " (" + std::to_string(session ? session->exchange->getExtensionCount() : 0) +
          " open)");
    }
    if (writeAll(*channels.back().stream, SecureBytes{'x'})) die("echo failed");
    auto promise = std::make_shared<std::promise<ErrorCode>>();
    auto future = promise->get_future();
    channels.back().stream->read(
        1, std::make_shared<ReadOp>(
               [promise](const ErrorCode& e, SecureBytes&) { promise->set_value(e); }));
    if (await(std::move(future), "echo")) die("echo failed");
  }
  const long withChannels = settledKiB(config.serverPid);
  result(config.relay + ".memory_per_idle_channel",
         double(withChannels - withSessions) * 1024 / config.idle, "B");
  for (auto& channel : channels) closeChannel(channel);
  for (auto& s : sessions) closeSession(s);
}

int runMeasure(const Config& config) {
  auto context = quarn::io::IOContextFactory::createIOContext(4, 0);
  Session shared;
  if (config.relay == "peer") shared = openSession(config, context, config.port);
  Session* session = config.relay == "peer" ? &shared : nullptr;
  auto wants = [&](const std::string& name) {
    return std::find(config.tests.begin(), config.tests.end(), name) != config.tests.end();
  };
  const std::string& r = config.relay;
  if (wants("bulk")) {
    transferResults(r + ".bulk_download_1", transfer(config, context, session, 1, true));
    transferResults(r + ".bulk_upload_1", transfer(config, context, session, 1, false));
  }
  if (wants("multi")) {
    transferResults(r + ".bulk_download_64", transfer(config, context, session, 64, true));
  }
  if (wants("rtt")) {
    Channel channel = openChannel(config, context, session, 0);
    EchoSamples samples;
    echoRoundTrips(config, channel.stream, config.iterations, samples);
    closeChannel(channel);
    echoResults(r, echoFigures(std::move(samples)));
  }
  if (wants("open")) {
    const auto [p50, p99] =
        openAndEchoRoundTrips(config, context, session, std::max(10, config.iterations / 10));
    result(r + ".open_and_echo_p50", p50, "us");
    result(r + ".open_and_echo_p99", p99, "us");
  }
  if (wants("admit")) {
    const AdmissionFigures figures = admissions(config, context);
    result(r + ".admissions", figures.perSecond, "1/s");
    if (figures.serverCpuMicros >= 0) result(r + ".admission_cpu", figures.serverCpuMicros, "us");
  }
  if (wants("memory")) memory(config, context);
  closeSession(shared);
  stopAfterCloses(context);
  return 0;
}

// Echo round trips through several relays at once, in short blocks taken in turn on one open
// channel per relay: a change in the machine's speed while they run (common on shared machines,
// and what decides a p99 measured a minute apart) falls on every relay alike, and so do the
// stalls of a tenth of a second that make a few hundred round trips in a row slow. The relay
// that goes first moves with every block.
struct EchoRelay {
  std::string name;
  Config config;
  Session session;  // peer only
  Channel channel;
  EchoSamples samples;
};

int runEcho(const Config& config, const std::string& relays, int blocks) {
  // One worker: the round trips are sequential, and with more workers each echo would wake a
  // second thread of this client to take over the reactor before the next probe goes out,
  // adding to every relay's tail alike.
  auto context = quarn::io::IOContextFactory::createIOContext(1, 0);
  std::vector<EchoRelay> all;
  std::istringstream list(relays);
  std::string entry;
  while (std::getline(list, entry, ',')) {
    // NAME=KIND:PORT:PID
    const auto equals = entry.find('=');
    const auto first = entry.find(':', equals);
    const auto second = entry.find(':', first == std::string::npos ? first : first + 1);
    if (equals == std::string::npos || first == std::string::npos || second == std::string::npos) {
      die("--relays NAME=peer|haproxy:PORT:PID,...: bad entry '" + entry + "'");
    }
    EchoRelay relay{entry.substr(0, equals), config, {}, {}, {}};
    relay.config.relay = entry.substr(equals + 1, first - equals - 1);
    if (relay.config.relay != "peer" && relay.config.relay != "haproxy") {
      die("--relays: kind '" + relay.config.relay + "' is not peer or haproxy");
    }
    relay.config.port =
        static_cast<std::uint16_t>(std::stoul(entry.substr(first + 1, second - first - 1)));
    relay.config.serverPid = std::stoi(entry.substr(second + 1));
    all.push_back(std::move(relay));
  }
  if (all.empty()) die("--relays names no relay");
  for (auto& relay : all) {
    Session* session = nullptr;
    if (relay.config.relay == "peer") {
      relay.session = openSession(relay.config, context, relay.config.port);
      session = &relay.session;
    }
    relay.channel = openChannel(relay.config, context, session, 0);
  }
  const int perBlock = std::max(1, config.iterations / blocks);
  for (int block = 0; block < blocks; ++block) {
    for (std::size_t k = 0; k < all.size(); ++k) {
      EchoRelay& relay = all[(static_cast<std::size_t>(block) + k) % all.size()];
      echoRoundTrips(relay.config, relay.channel.stream, perBlock, relay.samples);
    }
  }
  for (auto& relay : all) {
    echoResults(relay.name, echoFigures(std::move(relay.samples)));
    closeChannel(relay.channel);
    closeSession(relay.session);
  }
  stopAfterCloses(context);
  return 0;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: zrb_load_client targets|measure [options]");
  quarn::logging::Logger::setLogThreshold(quarn::logging::Logger::kWarning);
  std::signal(SIGPIPE, SIG_IGN);
  // The idle measurements hold thousands of connections.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  const std::string mode = argv[1];
  if (mode == "targets") {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  }
  std::map<std::string, std::string> options;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key.rfind("--", 0) != 0) die("bad option " + key);
    options[key.substr(2)] = argv[i + 1];
  }
  auto option = [&](const std::string& key, const std::string& fallback = "") {
    auto found = options.find(key);
    return found == options.end() ? fallback : found->second;
  };
  try {
    if (mode == "targets") return runTargets(option("address", "127.0.0.2"));
    if (mode != "measure" && mode != "echo") die("unknown mode " + mode);
    Config config;
    config.targetHost = option("target-host", "127.0.0.2");
    std::istringstream ports(option("targets"));
    std::string port;
    for (int i = 0; i < 3 && std::getline(ports, port, ','); ++i) {
      config.targets[i] = static_cast<std::uint16_t>(std::stoul(port));
    }
    config.token = zrb::testpeer::loadPemToken(option("key"), option("cert"));
    config.securityContext = quarn::secureio::SecurityContextFactory::createVolatileSecurityContext(
        quarn::io::RandomUtil::generateRandomBytes(32), quarn::core::PasswordPolicy(0));
    config.ca = quarn::core::CertificateManager::parseCertificateFromBytes(readFile(option("ca")));
    config.iterations = std::stoi(option("iterations", "20000"));
    if (mode == "echo") {
      const int blocks = std::stoi(option("blocks", "100"));
      if (blocks < 1 || config.iterations < 1) die("--blocks and --iterations must be positive");
      return runEcho(config, option("relays"), blocks);
    }
    config.relay = option("relay");
    if (config.relay != "peer" && config.relay != "haproxy") die("--relay peer|haproxy");
    config.port = static_cast<std::uint16_t>(std::stoul(option("port", "0")));
    config.bytes = std::stoull(option("bytes", std::to_string(config.bytes)));
    config.seconds = std::stod(option("seconds", "3"));
    config.idle = std::stoi(option("idle", "2000"));
    config.serverPid = std::stoi(option("server-pid", "0"));
    std::istringstream tests(option("tests", "bulk,multi,rtt,open,admit,memory"));
    std::string test;
    while (std::getline(tests, test, ',')) config.tests.push_back(test);
    return runMeasure(config);
  } catch (const std::exception& e) {
    die(e.what());
  }
}
