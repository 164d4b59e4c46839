#include "quarn/io/net/HostResolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_category.hpp>
#include <map>
#include <utility>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/ErrorCodeUtil.h"

namespace quarn::io {

namespace {

// One query's wait for a server before it asks again (the next server, or the same one with
// twice the wait), and the number of times each server is asked: a lost datagram costs a
// second, not the whole deadline. The lookup's deadline ends it whatever these allow.
constexpr int kQueryTimeoutMs = 1000;
constexpr int kQueryTries = 3;

class AresErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "c-ares"; }
  std::string message(int status) const override { return ares_strerror(status); }
};

const boost::system::error_category& aresErrorCategory() noexcept {
  static const AresErrorCategory category;
  return category;
}

ErrorCode aresError(int status) { return boost::system::error_code(status, aresErrorCategory()); }

// The library's process-wide set-up, done once before the first channel.
void initialiseLibrary() {
  static const int status = ares_library_init(ARES_LIB_INIT_ALL);
  if (status != ARES_SUCCESS) {
    throw quarn::exception::IOException(std::string("Cannot initialise the resolver library: ") +
                                        ares_strerror(status));
  }
}

std::vector<std::string> addressTexts(const ares_addrinfo* result) {
  std::vector<std::string> texts;
  if (result == nullptr) return texts;
  for (const ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* address = nullptr;
    if (node->ai_family == AF_INET) {
      address = &reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr;
    } else if (node->ai_family == AF_INET6) {
      address = &reinterpret_cast<const sockaddr_in6*>(node->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    if (inet_ntop(node->ai_family, address, text, sizeof text) == nullptr) continue;
    std::string entry(text);
    if (std::find(texts.begin(), texts.end(), entry) == texts.end()) {
      texts.push_back(std::move(entry));
    }
  }
  return texts;
}

// A lookup: its own resolver channel, whose sockets are watched on the lookup's strand. Every
// member is used on that strand only. Held by the pending operations (strand tasks, socket
// waits, timers); the handler is called once, posted to the context.
class AresLookup final : public IHostLookup, public std::enable_shared_from_this<AresLookup> {
 public:
  AresLookup(AsioIOContext& context, std::string host, std::string servers,
             IHostResolver::Handler handler)
      : io_(context.getAsioContext()),
        strand_(context.makeStrand()),
        host_(std::move(host)),
        servers_(std::move(servers)),
        handler_(std::move(handler)),
        deadline_(strand_),
        retry_(strand_) {}

  ~AresLookup() override { closeChannel(); }

  void start(std::chrono::milliseconds deadline) {
    boost::asio::post(strand_, [self = shared_from_this(), deadline] { self->begin(deadline); });
  }

  void cancel() override {
    boost::asio::post(strand_,
                      [self = shared_from_this()] { self->finish(ErrorCodeUtil::canceled(), {}); });
  }

 private:
  struct Watch {
    std::unique_ptr<boost::asio::posix::stream_descriptor> descriptor;
    std::uint64_t generation = 0;
    bool wantRead = false;
    bool wantWrite = false;
    bool readPending = false;
    bool writePending = false;
  };

  void begin(std::chrono::milliseconds deadline) {
    if (done_) return;
    ares_options options{};
    options.sock_state_cb = &AresLookup::socketStateChanged;
    options.sock_state_cb_data = this;
    options.timeout = kQueryTimeoutMs;
    options.tries = kQueryTries;
    int status = ares_init_options(&channel_, &options,
                                   ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
    if (status != ARES_SUCCESS) {
      channel_ = nullptr;
      finish(aresError(status), {});
      return;
    }
    if (!servers_.empty()) {
      status = ares_set_servers_ports_csv(channel_, servers_.c_str());
      if (status != ARES_SUCCESS) {
        finish(aresError(status), {});
        return;
      }
    }
    deadline_.expires_after(deadline);
    deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->finish(ErrorCodeUtil::timedOut(), {});
    });
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    ares_getaddrinfo(channel_, host_.c_str(), nullptr, &hints, &AresLookup::resolved, this);
    afterProcessing();
  }

  static void resolved(void* data, int status, int /*timeouts*/, ares_addrinfo* result) {
    auto* self = static_cast<AresLookup*>(data);
    std::vector<std::string> addresses = addressTexts(result);
    if (result != nullptr) ares_freeaddrinfo(result);
    if (status == ARES_EDESTRUCTION) return;  // the channel goes; the lookup has ended already
    if (status == ARES_SUCCESS && addresses.empty()) status = ARES_ENODATA;
    self->finish(status == ARES_SUCCESS ? ErrorCode() : aresError(status), std::move(addresses));
  }

  static void socketStateChanged(void* data, ares_socket_t socket, int readable, int writable) {
    static_cast<AresLookup*>(data)->watch(socket, readable != 0, writable != 0);
  }

  void watch(ares_socket_t socket, bool read, bool write) {
    if (!read && !write) {
      // The library closes the socket next: the context lets go of it first.
      auto found = watches_.find(socket);
      if (found == watches_.end()) return;
      found->second.descriptor->release();
      watches_.erase(found);
      return;
    }
    auto [at, added] = watches_.try_emplace(socket);
    Watch& entry = at->second;
    if (added) {
      entry.descriptor = std::make_unique<boost::asio::posix::stream_descriptor>(strand_, socket);
      entry.generation = ++generations_;
    }
    entry.wantRead = read;
    entry.wantWrite = write;
  }

  // Arms a wait for every socket direction the library wants and has no wait yet, and the timer
  // of the library's next retry.
  void afterProcessing() {
    if (done_ || channel_ == nullptr) return;
    for (auto& [socket, entry] : watches_) {
      if (entry.wantRead && !entry.readPending) arm(socket, entry, true);
      if (entry.wantWrite && !entry.writePending) arm(socket, entry, false);
    }
    timeval longest{60, 0};
    timeval next{};
    const timeval* wait = ares_timeout(channel_, &longest, &next);
    retry_.expires_after(std::chrono::seconds(wait->tv_sec) +
                         std::chrono::microseconds(wait->tv_usec));
    retry_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (error || self->done_) return;
      ares_process_fd(self->channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      self->afterProcessing();
    });
  }

  void arm(ares_socket_t socket, Watch& entry, bool read) {
    (read ? entry.readPending : entry.writePending) = true;
    const auto direction = read ? boost::asio::posix::stream_descriptor::wait_read
                                : boost::asio::posix::stream_descriptor::wait_write;
    entry.descriptor->async_wait(
        direction, [self = shared_from_this(), socket, generation = entry.generation,
                    read](const boost::system::error_code& error) {
          auto found = self->watches_.find(socket);
          // The socket has gone (and its number may belong to a new one).
          if (found == self->watches_.end() || found->second.generation != generation) return;
          (read ? found->second.readPending : found->second.writePending) = false;
          if (error || self->done_) return;
          ares_process_fd(self->channel_, read ? socket : ARES_SOCKET_BAD,
                          read ? ARES_SOCKET_BAD : socket);
          self->afterProcessing();
        });
  }

  // Hands the outcome over once; the channel is closed from a task of its own, since this may
  // run inside one of the library's callbacks.
  void finish(ErrorCode error, std::vector<std::string> addresses) {
    if (done_) return;
    done_ = true;
    deadline_.cancel();
    retry_.cancel();
    boost::asio::post(io_, [handler = std::move(handler_), error,
                            addresses = std::move(addresses)]() mutable {
      handler(error, std::move(addresses));
    });
    boost::asio::post(strand_, [self = shared_from_this()] { self->closeChannel(); });
  }

  void closeChannel() {
    if (channel_ == nullptr) return;
    // Lets the watches go (through socketStateChanged) and closes the sockets.
    ares_destroy(channel_);
    channel_ = nullptr;
    for (auto& [socket, entry] : watches_) entry.descriptor->release();
    watches_.clear();
  }

  boost::asio::io_context& io_;
  AsioIOContext::Strand strand_;
  const std::string host_;
  const std::string servers_;
  IHostResolver::Handler handler_;
  boost::asio::steady_timer deadline_;
  boost::asio::steady_timer retry_;
  ares_channel channel_ = nullptr;
  std::map<ares_socket_t, Watch> watches_;
  std::uint64_t generations_ = 0;
  bool done_ = false;
};

std::string joinServers(const std::vector<std::string>& servers) {
  std::string joined;
  for (const std::string& server : servers) {
    if (server.empty() || server.find(',') != std::string::npos) {
      throw quarn::exception::IllegalArgumentException("Not a DNS server address: '" + server +
                                                       "'");
    }
    if (!joined.empty()) joined += ',';
    joined += server;
  }
  if (joined.empty()) return joined;
  // The library reads the list only into a channel.
  initialiseLibrary();
  ares_channel channel = nullptr;
  ares_options options{};
  if (ares_init_options(&channel, &options, 0) != ARES_SUCCESS) {
    throw quarn::exception::IOException("Cannot initialise a resolver channel");
  }
  const int status = ares_set_servers_ports_csv(channel, joined.c_str());
  ares_destroy(channel);
  if (status != ARES_SUCCESS) {
    throw quarn::exception::IllegalArgumentException("Not a list of DNS server addresses: '" +
                                                     joined + "'");
  }
  return joined;
}

}  // namespace

HostResolver::HostResolver(std::shared_ptr<IIOContext> context, std::vector<std::string> servers)
    : context_(context), servers_(joinServers(servers)) {
  if (!context) throw quarn::exception::IllegalArgumentException("I/O context cannot be null");
  asioContextOf(*context);  // raises for a context the layer did not make
  initialiseLibrary();
}

std::shared_ptr<IHostLookup> HostResolver::resolve(const std::string& host,
                                                   std::chrono::milliseconds deadline,
                                                   Handler handler) {
  const auto context = context_.lock();
  if (!context) throw quarn::exception::IllegalStateException("The I/O context has gone");
  auto lookup =
      std::make_shared<AresLookup>(asioContextOf(*context), host, servers_, std::move(handler));
  lookup->start(deadline);
  return lookup;
}

}  // namespace quarn::io
