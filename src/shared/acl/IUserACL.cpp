#include "shared/acl/IUserACL.h"

namespace zrb::acl {

// The virtual destructor is defined out of line, in this one translation unit.
IUserACL::~IUserACL() = default;

}  // namespace zrb::acl
