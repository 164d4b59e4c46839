#pragma once
// One user's rights: which targets (host and port) the user may reach. Handed out by an IACL as a
// shared pointer; a holder may keep using it after the ACL it came from has been replaced.
// Implementations are immutable, so any thread may ask at any time.

#include <cstdint>
#include <string>

namespace zrb::acl {

class IUserACL {
 public:
  virtual ~IUserACL();

  // The host text and the port go to the rules unchanged; nothing here interprets them.
  virtual bool isAccessAllowed(const std::string& host, std::uint16_t port) const = 0;
};

}  // namespace zrb::acl
