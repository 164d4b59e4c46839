// The daemon's own figures, measured on the built zrb-gatewayd as a process:
//   start-up time with a cached ACL of many users (from the start of the process until it
//   handles SIGUSR1 and SIGUSR2, which it does once both endpoints listen), median of several
//   starts; the first start, which also imports the ACL file, is printed apart;
//   resident memory with many idle extensions (each with its target connection open), and the
//   growth per extension.
// Everything runs on loopback: the echo target on 127.0.0.2, the gateway on a free port; the
// portal URL names a port where nothing listens.
//
//   zrb_daemon_bench --daemon PATH [--users 50000] [--extensions 2000] [--runs 5]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FillerKeys.h"
#include "PemIdentity.h"
#include "TestClient.h"
#include "support/FreePortPair.h"
#include "quarn/core/ICertificate.h"
#include "quarn/io/Base64Util.h"
#include "quarn/io/net/IMultiplexExtension.h"
#include "quarn/io/net/IOContextFactory.h"
#include "shared/io/QuarnUtil.h"

// Declared here so that Daemon can copy the benchmark's own environment into each spawned gateway
// before adding its one extra variable.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Raised, not exited, so that a daemon already started is stopped on the way out.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Any nonzero status from std::system, including a shell that could not start, is raised through
// fail, so the temporary directory and any running daemon are still cleaned up.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) fail("failed: " + command);
}

// The file is truncated and written first, and only then given mode 0600 by the chmod below.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  ::chmod(path.c_str(), 0600);
}

// A TCP echo server on 127.0.0.2 on one epoll thread: many idle connections cost it nothing.
class EchoTarget {
 public:
  // The listener is bound with sin_port left at zero, so the kernel picks the port; it is
  // non-blocking so that the accept loop can drain every pending connection and then stop.
  EchoTarget() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    // The backlog of 4096 lets thousands of extensions open their target connections in a burst
    // without refusals.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4096) != 0) {
      fail("echo target cannot listen on 127.0.0.2");
    }
    // getsockname recovers the port the kernel chose, which the ACL rule and every extension then
    // name.
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Writing a byte into the pipe wakes epoll_wait so that the loop can end; this is how the
    // destructor stops the thread.
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    ::pipe2(wake_, O_CLOEXEC);
    add(listener_);
    add(wake_[0]);
    // The thread starts only after the listener and the wake pipe are both registered, so it never
    // waits on an incomplete set.
    thread_ = std::thread([this] { loop(); });
  }
  // Joining before closing the descriptors keeps the loop from touching a closed epoll or
  // listener.
  ~EchoTarget() {
    ::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(epoll_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  std::uint16_t port() const { return port_; }

 private:
  // Level-triggered EPOLLIN: unread data or unaccepted connections are reported again on the next
  // wait, so a partial pass loses nothing.
  void add(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  }
  // Only this thread touches connections and the 64 KiB buffer, so neither needs a lock.
  void loop() {
    std::vector<int> connections;
    epoll_event events[256];
    char buffer[65536];
    for (;;) {
      const int n = ::epoll_wait(epoll_, events, 256, -1);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        // The wake pipe ends the loop at once, closing every accepted connection, even if later
        // events in the same batch are still unhandled.
        if (fd == wake_[0]) {
          for (int c : connections) ::close(c);
          return;
        }
        if (fd == listener_) {
          int accepted;
          // accept4 returns -1 once the non-blocking listener is empty; the accepted sockets have
          // no SOCK_NONBLOCK, so the writes below block until there is buffer space.
          while ((accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
            add(accepted);
            connections.push_back(accepted);
          }
          continue;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read of 0 (the peer closed) or an error removes the socket from epoll and from the
        // list before closing it, so it is never closed twice on wake-up.
        if (got <= 0) {
          ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
          ::close(fd);
          connections.erase(std::remove(connections.begin(), connections.end(), fd),
                            connections.end());
          continue;
        }
        // Echoes back everything that was read, looping over partial writes; a failed write gives
        // up on the rest of that chunk.
        for (ssize_t sent = 0; sent < got;) {
          const ssize_t wrote = ::write(fd, buffer + sent, static_cast<std::size_t>(got - sent));
          if (wrote <= 0) break;
          sent += wrote;
        }
      }
    }
  }

  int listener_ = -1;
  int epoll_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A free port and its successor (the portal-facing endpoint).
std::uint16_t freePortPair() {
  // The returned port becomes the configuration's "port"; an empty result means no adjacent free
  // pair was found.
  const auto port = zrb::testing::findFreePortPair();
  if (!port) fail("no free pair of ports");
  return *port;
}

// One run of the daemon in `dir`, its log in dir/gateway.log.
class Daemon {
 public:
  // The configuration file name is relative because the child changes into `dir`; an empty aclFile
  // starts the daemon on its cached ACL only.
  Daemon(const std::string& program, const std::string& dir, const std::string& aclFile) {
    std::vector<std::string> args = {program, "zrb-server-config.json"};
    if (!aclFile.empty()) args.push_back(aclFile);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    envText.emplace_back("ZRB_GATEWAY_REACHABLE_LOOPBACK=127.0.0.2");
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string log = dir + "/gateway.log";
    // O_APPEND makes every start in the same directory add to one gateway.log instead of
    // overwriting it.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // The clock is read before posix_spawn, so the start-up time includes creating the process.
    started_ = Clock::now();
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      fail("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // SIGKILL applies only while pid_ is still set, i.e. after a failure; stop() and a reaped exit
  // both clear pid_, so a reaped process is never signalled.
  ~Daemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Milliseconds from the start until both signal handlers are installed.
  double waitUntilRunning() {
    // Polls /proc every 200 us for up to a minute. SigCgt is a hex mask where signal n is bit n-1:
    // on Linux x86, SIGUSR1 (10) is 0x200 and SIGUSR2 (12) is 0x800, so both are caught when mask
    // & 0xA00 equals 0xA00.
    const auto deadline = started_ + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
          // stoull skips the whitespace after "SigCgt:" and reads the hex digits.
          const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
          if ((mask >> (SIGUSR1 - 1) & 1) && (mask >> (SIGUSR2 - 1) & 1)) {
            return std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
          }
        }
      }
      // WNOHANG reaps an early exit without blocking; pid_ is cleared first so the destructor does
      // not signal a process that is gone.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        fail("zrb-gatewayd ended during start-up (see its log)");
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    fail("zrb-gatewayd did not start within a minute");
  }
  // A line such as "VmRSS:   12345 kB" yields 12345, because stol skips the leading spaces and
  // stops at " kB"; a missing line gives 0.
  long rssKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
  }
  // SIGUSR1 asks the daemon to end. pid_ is cleared before the status check so that a throw from
  // fail does not lead to a kill.
  void stop() {
    ::kill(pid_, SIGUSR1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("zrb-gatewayd did not exit with 0");
  }

 private:
  pid_t pid_ = -1;
  Clock::time_point started_;
};

}  // namespace

int measure(int argc, char** argv) {
  std::map<std::string, std::string> options = {
      {"users", "50000"}, {"extensions", "2000"}, {"runs", "5"}};
  // Reads "--name value" pairs by dropping the first two characters of each name, e.g. "--users
  // 1000" sets options["users"] to "1000"; a trailing argument without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) options[std::string(argv[i]).substr(2)] = argv[i + 1];
  if (!options.count("daemon"))
    fail(
        "usage: zrb_daemon_bench --daemon PATH [--users N] "
        "[--extensions N] [--runs N]");
  // Unbuffered output shows each figure at once, even if a later step fails.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Made absolute because the daemon is spawned with `dir` as its working directory.
  const std::string program = std::filesystem::absolute(options["daemon"]).string();
  const std::size_t users = std::stoul(options["users"]);
  const std::size_t extensions = std::stoul(options["extensions"]);
  const int runs = std::stoi(options["runs"]);

  char pattern[] = "/tmp/zrb_daemon_bench_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail("mkdtemp");
  const std::string dir = pattern;
  // Removed however the run ends.
  const std::unique_ptr<const std::string, void (*)(const std::string*)> removeDir(
      &dir, [](const std::string* path) { std::filesystem::remove_all(*path); });
  const auto path = [&](const std::string& name) { return dir + "/" + name; };
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      path("gateway.key") + " -out " + path("gateway.pem") + " 2>/dev/null");
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=user -keyout " +
      path("user.key") + " -out " + path("user.pem") + " 2>/dev/null");
  const auto gateway = zrb::testpeer::loadPemToken(path("gateway.key"), path("gateway.pem"));
  const auto user = zrb::testpeer::loadPemToken(path("user.key"), path("user.pem"));
  // The token password here must equal privateKeyPassword in the configuration written below.
  zrb::io::QuarnUtil::saveToken(path("gateway.p12"), "token-password", gateway);
  // The gateway's own certificate is the only trusted root, the same one the client is given as
  // serverRoot.
  writeFile(path("roots.pem"), gateway->getCertificate()->toPEM());
  zrb::io::QuarnUtil::savePublicKey(
      zrb::io::QuarnUtil::createGatewayToken("portal")->getPublicKey(), path("kvr.pub"));

  // Started before the ACL is written, because the "echo" rule needs the target's port.
  EchoTarget target;
  std::ostringstream acl;
  acl << R"({"aclResponse": {"version": 3, "success": true, "message": "OK", "acls": {"bench": {)"
      << R"("rules": {"echo": {"host": "127.0.0.2", "port": [)" << target.port() << "]}}, "
      << R"("access": {")" << zrb::io::QuarnUtil::encodePublicKey(user->getPublicKey())
      << R"(": ["echo"])";
  // The real user plus users-1 filler keys: 50,000 users give 49,999 fillers, and 0 users give
  // none, all allowed the "echo" rule.
  for (const auto& key : zrb::testpeer::generateFillerKeyEncodings(users > 0 ? users - 1 : 0)) {
    acl << ", \"" << quarn::io::Base64Util::encode(key.data(), key.size()) << "\": [\"echo\"]";
  }
  // Closes access, bench, acls, aclResponse and the document: five braces.
  acl << "}}}}}\n";
  writeFile(path("acl.json"), acl.str());
  const std::uint16_t port = freePortPair();
  writeFile(path("zrb-server-config.json"),
            "{\"serverConfiguration\": {\"version\": 2, \"port\": " + std::to_string(port) +
                ", \"storagePath\": \"data\", \"privateKeyPassword\": \"token-password\", "
                "\"privateKeyPath\": \"gateway.p12\", \"securityContextPassword\": "
                "\"storage-password\", \"trustedRootCAsPath\": \"roots.pem\", \"KVRUrl\": "
                "\"https://127.0.0.3:9/\", \"KVRPublicKeyPath\": \"kvr.pub\", "
                "\"ACLExpirationIntervalInSeconds\": 3600, "
                "\"ioStatusPrintIntervalInSeconds\": 0}}");

  std::printf("users in the ACL: %zu (ACL file %zu bytes)\n", users, acl.str().size());
  {
    // Only this first start gets the ACL file; the scope ends it before the timed runs, which rely
    // on the storage this start created.
    Daemon first(program, dir, "acl.json");
    std::printf("first start (creates the storage, imports the ACL file): %.1f ms\n",
                first.waitUntilRunning());
    first.stop();
  }
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    Daemon daemon(program, dir, "");
    times.push_back(daemon.waitUntilRunning());
    daemon.stop();
  }
  // The median is sorted[size / 2]: index 2 of 5 runs, or the upper of the two middle values for
  // an even count.
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  std::printf("start-up with the cached ACL: median %.1f ms (runs:", sorted[sorted.size() / 2]);
  for (double t : times) std::printf(" %.1f", t);
  std::printf(")\n");

  if (extensions > 0) {
    Daemon daemon(program, dir, "");
    daemon.waitUntilRunning();
    auto context = quarn::io::IOContextFactory::createIOContext(2, 0);
    zrb::testclient::TestClientOptions clientOptions;
    clientOptions.port = port;
    clientOptions.token = user;
    clientOptions.serverRoot = gateway->getCertificate();
    // A session carries at most 1024 extensions: as many sessions as needed, each with one
    // extension first, so that the sessions' own memory is not counted per extension. All are
    // the one user's, whom the daemon allows 2,048 target connections.
    const std::size_t perSession = 1000;
    // A rounded-up division: 2000 extensions give 2 sessions, and 2500 give 3.
    const std::size_t sessions = (extensions + perSession - 1) / perSession;
    std::vector<std::unique_ptr<zrb::testclient::TestClient>> clients;
    std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> open;
    // The one-byte round trip proves that the gateway opened its target connection; keeping the
    // extension in `open` holds it open for the measurement.
    const auto openOne = [&](zrb::testclient::TestClient& client) {
      auto extension = client.openExtension("127.0.0.2:" + std::to_string(target.port()));
      auto stream = extension->getStream();
      if (client.writeAll(*stream, quarn::base::SecureBytes{'x'}) ||
          client.readExactly(*stream, 1).bytes.size() != 1) {
        fail("an extension did not echo");
      }
      open.push_back(extension);
    };
    for (std::size_t i = 0; i < sessions; ++i) {
      clients.push_back(std::make_unique<zrb::testclient::TestClient>(context, clientOptions));
      if (!clients.back()->isConnected()) {
        fail("client not admitted: " + clients.back()->getError().message());
      }
      openOne(*clients.back());
    }
    // The baseline is taken with exactly one extension per session, so session overhead cancels
    // out of the per-extension figure.
    const long before = daemon.rssKiB();
    std::size_t added = 0;
    for (std::size_t i = 0; i < sessions; ++i) {
      // Fills each session up to 1000 until the total reaches `extensions`: for 2000 on 2
      // sessions, each session gets 999 more, so added is 1998 and 2000 are open.
      for (std::size_t j = 1; j < perSession && added + sessions < extensions; ++j, ++added) {
        openOne(*clients[i]);
      }
    }
    // The pause lets the daemon finish its work for the last extensions before its memory is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = daemon.rssKiB();
    // Growth per extension is (after - before) * 1024 / added; for example, 20,000 KiB over 1998
    // extensions is about 10,250 bytes.
    std::printf(
        "resident memory with %zu idle extensions on %zu sessions: %ld KiB (%ld KiB with "
        "one per session); %.0f bytes per idle extension\n",
        open.size(), sessions, after, before,
        static_cast<double>(after - before) * 1024.0 / static_cast<double>(added));
    for (auto& client : clients) client->close();
    daemon.stop();
  }
  return 0;
}

// Exceptions raised by fail end up here after the stack unwinds, so any daemon has been killed and
// the directory removed before the message is printed.
int main(int argc, char** argv) {
  try {
    return measure(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "zrb_daemon_bench: " << e.what() << "\n";
    return 1;
  }
}
