/*
 * Provides blocking test helpers over asynchronous and external machinery. It spawns child
 * processes on pipes whose reads and waits end at deadlines, and uses them to run openssl and make
 * EC keys with self-signed certificates. For stream, connect and handshake calls, each helper
 * makes a handler that owns a promise, passes the shared handler to the asynchronous call, then
 * waits on the future for at most kWait; on timeout it records a gtest failure and returns a
 * timed_out error. ChildProcess keeps unread output in pending_, shared by readLine and wait, and
 * ended_ marks the end of that output.
 */
#include "TlsTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>

#include "PemIdentity.h"
#include "quarn/io/net/IAsyncClientConnectionHandler.h"
#include "quarn/io/net/IAsyncSocketConnectionHandler.h"
#include "quarn/io/net/SocketFactory.h"

// Passed to posix_spawnp so the child inherits the test process's environment.
extern char** environ;

namespace quarn::secureio::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Returned in place of a real result whenever a future is not ready within kWait.
const boost::system::error_code kTimedOut =
    boost::system::errc::make_error_code(boost::system::errc::timed_out);

// Clamped at 0 because poll treats a negative timeout as waiting forever; a deadline that passed 5
// ms ago gives -5, so 0 is returned and poll only checks.
int remainingMillis(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads what is available within the deadline; false at end of output or deadline.
// False when nothing came by the deadline, or the output ended (then `ended` is set, if given).
bool readMore(int fd, std::string& into, Clock::time_point deadline, bool* ended = nullptr) {
  // One poll; a result of 0 (timeout) or -1 (error) returns false without setting `ended`, so a
  // later call may still read.
  pollfd entry{fd, POLLIN, 0};
  const int ready = ::poll(&entry, 1, remainingMillis(deadline));
  if (ready <= 0) return false;
  char buffer[4096];
  // One read of at most 4096 bytes; 0 means the writer side of the pipe closed, and a negative
  // result is treated as the end as well.
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got <= 0) {
    if (ended) *ended = true;
    return false;
  }
  into.append(buffer, static_cast<std::size_t>(got));
  return true;
}

template <typename T>
bool await(std::future<T>& future) {
  // Only waits; the caller calls get() itself, and only after this returned true.
  return future.wait_for(kWait) == std::future_status::ready;
}

// Serves one read: the stream fills `buffer` through getBuffer, and the completion hands the error
// and the buffer's contents to the promise.
class PromiseReadHandler final : public io::IAsyncReadHandler {
 public:
  void readCompleted(const io::ErrorCode& error) override {
    promise.set_value(ReadResult{error, buffer});
  }
  base::SecureBytes& getBuffer() override { return buffer; }
  base::SecureBytes buffer;
  std::promise<ReadResult> promise;
};

class PromiseWriteHandler final : public io::IAsyncWriteHandler {
 public:
  // Owns the bytes to send, which the stream takes through getBuffer, so the caller's buffer may
  // go away during the write.
  explicit PromiseWriteHandler(base::SecureBytes bytes) : buffer(std::move(bytes)) {}
  void writeCompleted(const io::ErrorCode& error) override { promise.set_value(error); }
  base::SecureBytes& getBuffer() override { return buffer; }
  base::SecureBytes buffer;
  std::promise<io::ErrorCode> promise;
};

class PromiseConnectHandler final : public io::IAsyncSocketConnectionHandler {
 public:
  void socketConnected(const io::ErrorCode& error,
                       std::shared_ptr<io::IAsyncTimeoutStream> stream) override {
    // `owner` stays null here; connectTcp fills it after the future is ready.
    promise.set_value(Connection{error, std::move(stream), nullptr});
  }
  std::promise<Connection> promise;
};

class PromiseHandshakeHandler final : public IAsyncHandshakeHandler {
 public:
  void handshakeCompleted(const io::ErrorCode& error) override { promise.set_value(error); }
  std::promise<io::ErrorCode> promise;
};

// Hands out the first connection a listener accepts; later ones are dropped.
class PromiseAcceptHandler final : public io::IAsyncClientConnectionHandler {
 public:
  // The mutex guards `taken_` against connections arriving on several context threads; set_value
  // runs once, and streams arriving later are dropped when this call returns.
  void handleClientConnection(std::shared_ptr<io::IAsyncTimeoutStream> stream) override {
    std::lock_guard lock(mutex_);
    if (taken_) return;
    taken_ = true;
    promise.set_value(std::move(stream));
  }
  std::promise<std::shared_ptr<io::IAsyncTimeoutStream>> promise;

 private:
  std::mutex mutex_;
  bool taken_ = false;
};

// Echoes one connection: read, write back, read again; closes at the end.
class EchoPump final : public io::IAsyncReadHandler,
                       public io::IAsyncWriteHandler,
                       public std::enable_shared_from_this<EchoPump> {
 public:
  // The pump is its own read and write handler: a read fills buffer_, and the write sends the same
  // buffer_ back, so nothing is copied between the two.
  explicit EchoPump(std::shared_ptr<io::IAsyncStream> stream) : stream_(std::move(stream)) {}
  // Needs an owning shared_ptr already, so it must be called after make_shared and never from the
  // constructor.
  void start() { stream_->read(65536, shared_from_this()); }
  void readCompleted(const io::ErrorCode& error) override {
    if (error) {
      stream_->close();
      return;
    }
    stream_->write(shared_from_this());
  }
  void writeCompleted(const io::ErrorCode& error) override {
    if (error) {
      stream_->close();
      return;
    }
    stream_->read(65536, shared_from_this());
  }
  base::SecureBytes& getBuffer() override { return buffer_; }

 private:
  const std::shared_ptr<io::IAsyncStream> stream_;
  base::SecureBytes buffer_;
};

class EchoHandler final : public io::IAsyncClientConnectionHandler {
 public:
  void handleClientConnection(std::shared_ptr<io::IAsyncTimeoutStream> stream) override {
    // The temporary shared_ptr goes away here; from then on the pump lives by the references
    // handed to the stream's read and write.
    std::make_shared<EchoPump>(std::move(stream))->start();
  }
};

}  // namespace

TempDir::TempDir() {
  std::string pattern = ::testing::TempDir();
  // Adds a slash only when gtest's directory lacks one, so "/tmp" and "/tmp/" both give
  // "/tmp/quarn_tls_XXXXXX".
  if (!pattern.empty() && pattern.back() != '/') pattern.push_back('/');
  pattern += "quarn_tls_XXXXXX";
  // mkdtemp replaces the six X characters in place, which is why it gets the string's writable
  // buffer.
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed: " << pattern;
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

Identity makeIdentity(const TempDir& dir, const std::string& name, const std::string& curve,
                      const std::string& subjectAltName) {
  Identity identity;
  identity.keyPath = dir.file(name + ".key");
  identity.certificatePath = dir.file(name + ".crt");
  // "-nodes" leaves the key unencrypted, so loadPemToken can read it without a passphrase.
  std::vector<std::string> argv = {"openssl",
                                   "req",
                                   "-x509",
                                   "-newkey",
                                   "ec",
                                   "-pkeyopt",
                                   "ec_paramgen_curve:" + curve,
                                   "-nodes",
                                   "-keyout",
                                   identity.keyPath,
                                   "-out",
                                   identity.certificatePath,
                                   "-days",
                                   "2",
                                   "-subj",
                                   "/CN=" + name};
  if (!subjectAltName.empty()) {
    argv.push_back("-addext");
    argv.push_back("subjectAltName=" + subjectAltName);
  }
  std::string output;
  const int status = runProgram(argv, &output);
  // On failure the paths are set but token, certificate and publicKey stay empty.
  if (status != 0) {
    ADD_FAILURE() << "openssl req failed (" << status << "): " << output;
    return identity;
  }
  identity.token = zrb::testpeer::loadPemToken(identity.keyPath, identity.certificatePath);
  identity.certificate = identity.token->getCertificate();
  // The public key is taken from the loaded certificate, as DER.
  identity.publicKey = identity.certificate->getPublicKey()->getEncoded();
  return identity;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool mergeErrors) {
  int in[2], out[2];
  // O_CLOEXEC on all four ends keeps them out of this and other children; only the copies that
  // dup2 makes on 0, 1 and 2 survive exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (mergeErrors) posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  std::vector<char*> args;
  // posix_spawnp takes char* const[]; the pointers point into `argv`, which outlives the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The child leads a process group of its own. A peer that a test stops with SIGSTOP would
  // otherwise share the group of whoever launched the tests; when that group is orphaned (the
  // launching shell ends while the tests run on), the kernel sends SIGHUP and SIGCONT to every
  // member, which kills the stopped peer or lets it read again in the middle of a test.
  // The test program, in another group of the same session, keeps this one from being orphaned.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Process group 0 makes the child the leader of a new group whose id is its own pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  // rc is an error number returned directly, not errno; spawnp looks up args[0] on PATH.
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  pid_ = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The parent keeps the write end of the child's input and the read end of its output; with the
  // child's ends closed above, reads see end of file once the child side closes its output.
  input_ = in[1];
  output_ = out[0];
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << rc;
    // With pid_ at -1, signal does nothing and wait returns -1 at once; the descriptors are still
    // closed by the destructor.
    pid_ = -1;
  }
}

ChildProcess::~ChildProcess() {
  // Kill and reap so no zombie is left; after a completed wait pid_ is -1 and this is skipped.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Lines already in pending_ come first; a partial line stays there across calls, so "a\nb"
    // gives "a" and keeps "b".
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    // Only the end of the output is final; a wait that ran out may be followed by another.
    if (ended_ || output_ < 0 || !readMore(output_, pending_, deadline, &ended_)) {
      return std::nullopt;
    }
  }
}

void ChildProcess::writeLine(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  // Loops because write may send only part of the text; EINTR retries the same offset.
  while (input_ >= 0 && done < text.size()) {
    const ssize_t written = ::write(input_, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ADD_FAILURE() << "cannot write to the child's input";
      return;
    }
    done += static_cast<std::size_t>(written);
  }
}

void ChildProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  // Set to -1 so the destructor does not close it again and writeLine stops writing.
  input_ = -1;
}

void ChildProcess::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

int ChildProcess::wait(std::string* output, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + timeout;
  // Output is appended to pending_, so `output` also holds any lines earlier readLine calls left
  // unread.
  while (!ended_ && output_ >= 0 && readMore(output_, pending_, deadline)) {
  }
  if (output != nullptr) *output = pending_;
  // The output has ended; wait for the exit itself through a process descriptor.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_.load(), 0));
  if (pidfd >= 0) {
    pollfd entry{pidfd, POLLIN, 0};
    ::poll(&entry, 1, remainingMillis(deadline));
    ::close(pidfd);
  }
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  // 0 means still running when the deadline passed: the child is killed and reaped, and -1 is
  // returned.
  if (done == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Exit code 3 gives 3; death by signal 15 gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int runProgram(const std::vector<std::string>& argv, std::string* output,
               std::chrono::milliseconds timeout) {
  ChildProcess child(argv, true);
  // Input is closed at once, so a program that reads its standard input sees end of file instead
  // of waiting.
  child.closeInput();
  return child.wait(output, timeout);
}

std::future<ReadResult> startRead(io::IAsyncStream& stream, std::size_t maxBytes) {
  auto handler = std::make_shared<PromiseReadHandler>();
  auto future = handler->promise.get_future();
  // The future is returned unwaited; the handler stays reachable only through the reference the
  // stream was given.
  stream.read(maxBytes, handler);
  return future;
}

ReadResult readSome(io::IAsyncStream& stream, std::size_t maxBytes) {
  auto future = startRead(stream, maxBytes);
  if (!await(future)) {
    ADD_FAILURE() << "read did not end in time";
    // On timeout the read is still outstanding; the result has the timed_out error and no bytes.
    return {kTimedOut, {}};
  }
  return future.get();
}

io::ErrorCode writeAll(io::IAsyncStream& stream, const base::SecureBytes& bytes) {
  auto handler = std::make_shared<PromiseWriteHandler>(bytes);
  auto future = handler->promise.get_future();
  stream.write(handler);
  if (!await(future)) {
    ADD_FAILURE() << "write did not end in time";
    return kTimedOut;
  }
  return future.get();
}

ReadResult readExactly(io::IAsyncStream& stream, std::size_t count) {
  ReadResult all;
  while (all.bytes.size() < count) {
    // Asks only for the remainder: for count 1000, a first read of 600 makes the next one ask for
    // 400. On error the bytes read so far are kept.
    ReadResult part = readSome(stream, count - all.bytes.size());
    if (part.error) {
      all.error = part.error;
      break;
    }
    all.bytes.insert(all.bytes.end(), part.bytes.begin(), part.bytes.end());
  }
  return all;
}

Connection connectTcp(const std::shared_ptr<io::IIOContext>& context, const std::string& host,
                      std::uint16_t port) {
  auto handler = std::make_shared<PromiseConnectHandler>();
  auto future = handler->promise.get_future();
  auto connection = io::SocketFactory::createAsyncSocketConnection(
      context, host, port, handler, io::SocketOptions::withConnectTimeoutInMillis(10000));
  if (!await(future)) {
    ADD_FAILURE() << "connect did not end in time";
    return {kTimedOut, nullptr, nullptr};
  }
  Connection result = future.get();
  // Keeps the connection object alive as long as the caller keeps the Connection.
  result.owner = connection;
  return result;
}

OneConnectionListener::OneConnectionListener(const std::shared_ptr<io::IIOContext>& context) {
  auto handler = std::make_shared<PromiseAcceptHandler>();
  // The future is taken before the server starts, so no early connection can find the promise
  // without a reader.
  future_ = handler->promise.get_future();
  // Port 0 lets the system pick a free port; port() reads back the one chosen.
  server_ = io::SocketFactory::createAsyncSocketServer(context, handler, {"127.0.0.1"}, 0,
                                                       io::SocketOptions());
  server_->start();
}

OneConnectionListener::~OneConnectionListener() { server_->stop(); }

std::uint16_t OneConnectionListener::port() const { return server_->getPort(); }

std::shared_ptr<io::IAsyncTimeoutStream> OneConnectionListener::accepted() {
  if (!await(future_)) {
    ADD_FAILURE() << "accept did not end in time";
    return nullptr;
  }
  return future_.get();
}

TcpPair connectTcpPair(const std::shared_ptr<io::IIOContext>& context) {
  OneConnectionListener listener(context);
  TcpPair pair;
  pair.client = connectTcp(context, "127.0.0.1", listener.port());
  // accepted() is only called after a successful connect, which spares a full kWait when nothing
  // can arrive.
  if (!pair.client.error) pair.server = listener.accepted();
  // The listener is stopped on return, but the accepted stream in `pair.server` stays open.
  return pair;
}

io::ErrorCode handshake(ITLSStream& stream) {
  auto handler = std::make_shared<PromiseHandshakeHandler>();
  auto future = handler->promise.get_future();
  stream.handshake(handler);
  if (!await(future)) {
    ADD_FAILURE() << "handshake did not end in time";
    return kTimedOut;
  }
  return future.get();
}

std::shared_ptr<io::IAsyncSocketServer> startEchoTarget(
    const std::shared_ptr<io::IIOContext>& context, const std::string& address) {
  // Each accepted connection gets its own EchoPump, which echoes until a read or write fails.
  auto server = io::SocketFactory::createAsyncSocketServer(context, std::make_shared<EchoHandler>(),
                                                           {address}, 0, io::SocketOptions());
  server->start();
  return server;
}

base::SecureBytes patternBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  base::SecureBytes bytes(size);
  // Same size and seed give the same bytes, so a test can make the data again to compare; each
  // byte is the low 8 bits of an mt19937 output.
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

}  // namespace quarn::secureio::testing
