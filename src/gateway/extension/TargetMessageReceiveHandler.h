#pragma once
// Reads an extension's first message (the target), decides access and starts the target
// connect. The decision takes the prohibited-address check first (a host name is resolved by
// the manager's asynchronous lookups, never on this client I/O thread; the work then comes back
// here), then the user's ACL entry as it is when the decision is made. A host name is resolved
// only when the user's entry allows it: one that the entry refuses is denied for the ACL before
// any lookup; a lookup whose extension goes is withdrawn at once (the extension's data holds its
// ticket), and one whose extension was closed here when its turn came is dropped. The target is
// recorded on the extension before that entry is read, so a new ACL applied meanwhile either is the
// entry read or finds the target to close. A connect takes a slot of the target connection
// limit first; past a cap the extension is refused as a failed connect is.
//
// Ownership: held by the pending receive, then by the extension's data (through the lookup
// ticket) while a lookup may be pending; the lookup itself holds it weakly, so that no pending
// lookup keeps the prohibited-address manager alive. Holds the extension and the I/O context
// weakly. Runs on client I/O threads.

#include <memory>
#include <string>

#include "gateway/extension/ProhibitedAddressManager.h"
#include "gateway/extension/TargetConnectionLimit.h"
#include "gateway/extension/TargetSpec.h"
#include "gateway/extension/UserACLHolder.h"
#include "quarn/io/net/IAsyncMessageStream.h"
#include "quarn/io/net/IAsyncMessageStreamReceiveHandler.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/io/net/IMultiplexExtension.h"

namespace zrb::core {

class TargetConnection;

class TargetMessageReceiveHandler final
    : public quarn::io::IAsyncMessageStreamReceiveHandler,
      public std::enable_shared_from_this<TargetMessageReceiveHandler> {
 public:
  TargetMessageReceiveHandler(std::weak_ptr<quarn::io::IIOContext> context,
                              std::weak_ptr<quarn::io::IMultiplexExtension> extension,
                              std::shared_ptr<quarn::io::IAsyncMessageStream> messages,
                              std::shared_ptr<const UserACLHolder> userACL, std::string userId,
                              std::shared_ptr<const ProhibitedAddressManager> prohibited,
                              std::shared_ptr<TargetConnectionLimit> targetLimit);

  void messageReceived(const quarn::io::ErrorCode& error) override;
  quarn::base::SecureBytes& getBuffer() override { return buffer_; }

 private:
  // The client I/O context has ended (the gateway is stopping): nothing could serve the
  // extension, which is closed rather than left open with nothing reading it, and says so.
  void endForEndedContext() const;
  // Back on a client I/O thread with the outcome of the prohibited-address check.
  void decide(const TargetSpec& spec, const std::shared_ptr<TargetConnection>& connection,
              const TargetScreening& screening);
  // Logs the denial and closes the extension.
  void deny(const TargetSpec& spec, const char* reason);
  // The access line of a denial by `reason`.
  void logDenied(const TargetSpec& spec, const char* reason) const;
  // The access decision for `spec`'s host and port: a statically prohibited host is denied
  // without the ACL being asked, else the user's ACL entry decides. Writes the access line;
  // on a denial `reason` names what denied it ("prohibited statically" or "ACL").
  bool isTargetAccessAllowed(const TargetSpec& spec, const TargetScreening& screening,
                             std::string& reason) const;
  // Starts the connect of an allowed target on `connection` (made when the message arrived and
  // held by the extension's data, so that the target was recorded on the extension before the
  // ACL entry was read). Starts nothing when the host has no address or a cap of the target
  // connection limit is reached (the extension's stream is closed), or when the stream was
  // closed meanwhile.
  void connectToTarget(const TargetSpec& spec, const std::shared_ptr<TargetConnection>& connection,
                       const TargetScreening& screening,
                       const std::shared_ptr<quarn::io::IMultiplexExtension>& extension);

  const std::weak_ptr<quarn::io::IIOContext> context_;
  const std::weak_ptr<quarn::io::IMultiplexExtension> extension_;
  // Kept until the message has been received: nothing else holds the message stream then.
  std::shared_ptr<quarn::io::IAsyncMessageStream> messages_;
  const std::shared_ptr<const UserACLHolder> userACL_;
  const std::string userId_;
  const std::shared_ptr<const ProhibitedAddressManager> prohibited_;
  // Shared by every extension of the gateway.
  const std::shared_ptr<TargetConnectionLimit> targetLimit_;
  quarn::base::SecureBytes buffer_;
};

}  // namespace zrb::core
