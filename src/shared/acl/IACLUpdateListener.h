#pragma once
// Told of every ACL that the ACL retriever accepts, on the thread that handled the portal's
// answer (the retriever's own thread or a portal I/O thread).

#include <memory>

#include "shared/acl/IACL.h"

namespace zrb::acl {

class IACLUpdateListener {
 public:
  virtual ~IACLUpdateListener() = default;
  virtual void onACLUpdate(const std::shared_ptr<IACL>& acl) = 0;
};

}  // namespace zrb::acl
