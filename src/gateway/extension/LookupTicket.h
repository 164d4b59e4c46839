#pragma once
// Ties a host name lookup to the extension that asked for it: the extension's data holds the
// ticket, and when the extension goes (reset by the client, or its session ended) the ticket is
// released and withdraws the lookup at once, waiting or in flight, so that it holds no place of
// the lookup queue any longer. It also keeps the lookup's requester alive for the extension,
// which the lookup's callback holds only weakly (the requester holds the lookup manager, which
// holds the pending lookups).
//
// Ownership: made by the target message handler, held by the extension's data; the lookup manager
// binds it (on the handler's thread, before anything else uses it) and keeps nothing of it.
// Threads: any.

#include <functional>
#include <memory>

namespace zrb::core {

class LookupTicket {
 public:
  explicit LookupTicket(std::shared_ptr<const void> requester = nullptr);
  ~LookupTicket();
  LookupTicket(const LookupTicket&) = delete;
  LookupTicket& operator=(const LookupTicket&) = delete;

  // What withdraws the lookup; it must hold nothing of the extension strongly. A ticket binds
  // one lookup.
  void bind(std::function<void()> withdraw);

 private:
  std::function<void()> withdraw_;
  const std::shared_ptr<const void> requester_;
};

}  // namespace zrb::core
