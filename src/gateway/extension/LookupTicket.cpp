/*
 * Runs the bound withdrawal when the ticket is destroyed; a ticket that was never bound withdraws
 * nothing.
 */
#include "gateway/extension/LookupTicket.h"

#include <utility>

namespace zrb::core {

LookupTicket::LookupTicket(std::shared_ptr<const void> requester)
    : requester_(std::move(requester)) {}

LookupTicket::~LookupTicket() {
  if (withdraw_) withdraw_();
}

void LookupTicket::bind(std::function<void()> withdraw) { withdraw_ = std::move(withdraw); }

}  // namespace zrb::core
