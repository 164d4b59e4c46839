#pragma once
// The handler of the client endpoint. Every accepted connection is admitted by a TLS handshake
// in which the client proves a key that the current ACL lists; the key then names the user,
// whose ACL entry serves the multiplexed exchange "zrb" started on the stream, unless the user,
// or all users together, already hold as many live connections as the caps allow: then the new
// connection is closed after its handshake. Live exchanges and streams in handshake are kept in
// the registry. A new ACL (setACL) changes the admitted
// keys for later connections and is applied to the live exchanges: extensions whose target it
// withdraws close, and so does the whole exchange of a user it no longer lists.
//
// Ownership: held by shared_ptr (the socket server, the controller). Holds the client I/O
// context weakly: the server that holds this handler lives on that context. Threads: connection
// callbacks on client I/O threads, many at a time; setACL from the thread of the ACL update;
// counts from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "gateway/admission/MultiplexRegistry.h"
#include "gateway/common/LiveConnectionLimit.h"
#include "gateway/extension/ProhibitedAddressManager.h"
#include "gateway/extension/TargetConnectionLimit.h"
#include "quarn/core/ICertificate.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/core/IToken.h"
#include "quarn/io/net/IAsyncClientConnectionHandler.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/io/net/UnfinishedConnectionLimit.h"
#include "quarn/secureio/TrustChainBuilderConfig.h"
#include "quarn/secureio/tls/AllowedPublicKeySet.h"
#include "quarn/secureio/tls/ITLSStream.h"
#include "shared/acl/IACL.h"

namespace zrb::core::vyt {

class ZRBClientConnectionHandlerVYT
    : public quarn::io::IAsyncClientConnectionHandler,
      public std::enable_shared_from_this<ZRBClientConnectionHandlerVYT> {
 public:
  static constexpr std::uint32_t kDefaultConnectionReadWriteTimeoutMs = 60000;
  static constexpr std::uint32_t kDefaultReadWriteTimeoutMs = 600000;
  // Connections that have not finished their TLS handshake, overall and from one address. Each
  // holds a descriptor until the handshake limit ends it; past a cap the oldest of them is closed,
  // so that idle connections from one host cannot use up the descriptors and a new client always
  // gets a turn. Well above what clients that reconnect together after an outage need.
  static constexpr std::size_t kMaximumUnfinishedConnections = 512;
  static constexpr std::size_t kMaximumUnfinishedPerSource = 64;

  // `acl` may be empty (no ACL yet: every connection is refused until one arrives).
  // `targetLimits` caps the target connections of every exchange this handler starts.
  ZRBClientConnectionHandlerVYT(
      std::shared_ptr<quarn::core::ISecurityContext> serverContext,
      const std::shared_ptr<quarn::io::IIOContext>& clientContext,
      std::shared_ptr<quarn::core::IToken> token, std::shared_ptr<acl::IACL> acl,
      std::shared_ptr<ProhibitedAddressManager> prohibited,
      const std::shared_ptr<quarn::secureio::IResourceRetriever>& resourceRetriever,
      TargetConnectionLimit::Limits targetLimits = {});
  ~ZRBClientConnectionHandlerVYT() override;

  // Never raises.
  void handleClientConnection(std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) override;

  // The limit that the server admits connections to: a finished handshake, admitted or not,
  // leaves it. Set before the server starts.
  void setUnfinishedConnectionLimit(std::shared_ptr<quarn::io::UnfinishedConnectionLimit> limit) {
    unfinishedLimit_ = std::move(limit);
  }

  // The caps on live client connections (past their handshake), per user and in total. Set
  // before the server starts; until then the defaults for an unknown open-file limit hold.
  void setClientConnectionLimits(const LiveConnectionLimit::Limits& limits) {
    clientLimit_ = std::make_shared<LiveConnectionLimit>(limits);
  }
  const LiveConnectionLimit& getClientConnectionLimit() const { return *clientLimit_; }

  void setConnectionReadWriteTimeout(std::uint32_t milliseconds);
  void setReadWriteTimeout(std::uint32_t milliseconds);
  std::uint32_t getConnectionReadWriteTimeout() const;
  std::uint32_t getReadWriteTimeout() const;

  std::shared_ptr<acl::IACL> getACL() const;
  const TargetConnectionLimit& getTargetConnectionLimit() const { return *targetLimit_; }

  // How the admission handshakes build certificate chains.
  const std::shared_ptr<quarn::secureio::TrustChainBuilderConfig>& getTrustChainConfig() const {
    return trustChainConfig_;
  }
  // Raises zrb::exception::IllegalArgumentException "New ACL cannot be null" for an empty one.
  // Returns once every live exchange has applied it (the withdrawn extensions closed, the
  // exchanges of removed users closing): it waits for their strands, all at once, so it must
  // not run on a worker of the client I/O context.
  void setACL(std::shared_ptr<acl::IACL> acl);

  // The live exchanges, after purging the ended ones.
  std::size_t getConnectionCount();
  std::size_t getPendingHandshakeCount() const { return registry_.getPendingStreamCount(); }
  // The registered exchanges as they are, ended ones included (nothing is purged).
  std::vector<MultiplexEntry> getEntries() const { return registry_.snapshot(); }

  // Internal steps (public for the handshake callback).
  void onHandshakeCompleted(const quarn::io::ErrorCode& error,
                            const std::shared_ptr<quarn::secureio::ITLSStream>& stream);

 private:
  // The ACL with what is derived from it once per ACL, replaced as a whole.
  struct ACLState {
    std::shared_ptr<acl::IACL> acl;
    // Built once per ACL and shared by every handshake: admission cost does not grow with the
    // number of users.
    std::shared_ptr<const quarn::secureio::AllowedPublicKeySet> allowedKeys;
    // Counts the ACLs set, so that an exchange started while one was applied can tell.
    std::uint64_t generation = 0;
  };

  void doHandle(const std::shared_ptr<quarn::io::IAsyncTimeoutStream>& stream);
  void startMultiplex(const std::shared_ptr<quarn::secureio::ITLSStream>& stream,
                      const std::shared_ptr<quarn::core::ICertificate>& certificate,
                      const std::shared_ptr<const ACLState>& state);
  std::shared_ptr<const ACLState> currentState() const;
  // Counts the stream as a live connection of the user; false (reported) when a cap refuses it.
  bool admitLive(const std::shared_ptr<quarn::secureio::ITLSStream>& stream,
                 const std::shared_ptr<quarn::core::ICertificate>& certificate);
  // Hands the user's entry of `acl` (numbered `generation`) to the entry's exchange and starts,
  // on the exchange's strand, the closing of the extensions it withdraws, or of the whole
  // exchange when it no longer lists the user or when anything in this fails (logged).
  // `ticket` goes when that work is done or dropped. Never raises, so that one entry cannot keep
  // the others from the new ACL.
  void applyToEntry(const MultiplexEntry& entry, const acl::IACL& acl, std::uint64_t generation,
                    std::shared_ptr<void> ticket) noexcept;

  // Fixed after construction.
  const std::shared_ptr<quarn::core::ISecurityContext> serverContext_;
  const std::weak_ptr<quarn::io::IIOContext> clientContext_;
  const std::shared_ptr<quarn::core::IToken> token_;
  // Shared with the controller and every extension handler.
  const std::shared_ptr<ProhibitedAddressManager> prohibited_;
  const std::shared_ptr<quarn::secureio::TrustChainBuilderConfig> trustChainConfig_;
  // Shared with every extension handler and held by every open target connection's slot.
  const std::shared_ptr<TargetConnectionLimit> targetLimit_;

  std::atomic<std::uint32_t> connectionReadWriteTimeoutMs_{kDefaultConnectionReadWriteTimeoutMs};
  std::atomic<std::uint32_t> readWriteTimeoutMs_{kDefaultReadWriteTimeoutMs};

  mutable std::shared_mutex aclMutex_;  // guards state_
  std::shared_ptr<const ACLState> state_;

  // Serialises setACL's application of ACLs to live exchanges, so that an older ACL never lands
  // after a newer one: each setACL hands its ACL to every exchange and waits until all have
  // applied it before the next may start. Never taken on a connection's strand: setACL waits for
  // strands while it holds it (an admission applies a newer ACL to its own exchange by
  // generation instead).
  std::mutex applyMutex_;

  MultiplexRegistry registry_;
  std::shared_ptr<quarn::io::UnfinishedConnectionLimit> unfinishedLimit_;
  std::shared_ptr<LiveConnectionLimit> clientLimit_;
};

}  // namespace zrb::core::vyt
