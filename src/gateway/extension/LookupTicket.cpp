#include "gateway/extension/LookupTicket.h"

#include <utility>

namespace zrb::core {

LookupTicket::~LookupTicket() {
  if (withdraw_) withdraw_();
}

void LookupTicket::bind(std::function<void()> withdraw) { withdraw_ = std::move(withdraw); }

}  // namespace zrb::core
