#pragma once
// Caps on the connections of a server that are not yet finished: accepted, but not yet through
// what the program does first with them (a TLS server: the handshake). Such connections cost a
// descriptor and memory while they give nothing, so a peer that opens many and leaves them
// unfinished could otherwise crowd out everyone else until the time limits end them.
//
// Two caps: overall and per source. A source is an IPv4 address, or an IPv6 /64 (the block one
// site or host usually gets, so that one host cannot become many sources); an IPv4-mapped IPv6
// address is its IPv4 address. A new connection always gets a turn: when the caps leave no
// room, the oldest unfinished connection of the same source is closed, or, when that source is
// within its cap, the oldest unfinished connection of the source that holds the most. A flood
// therefore closes its own connections first, never a client that has one or two in handshake
// while others hold more. The socket server admits each connection it accepts
// (IAsyncSocketServer::limitUnfinishedConnections); the program says when one has finished.
// Closed connections drop out by themselves. Any thread.

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "quarn/io/net/IAsyncStream.h"

namespace quarn::io {

class UnfinishedConnectionLimit {
 public:
  // Caps of 0 are taken as 1.
  UnfinishedConnectionLimit(std::size_t maxUnfinished, std::size_t maxUnfinishedPerSource);

  // Counts `stream`, from the address `source` (text), as unfinished, after closing the
  // unfinished connections that the caps leave no room for.
  void admit(const std::shared_ptr<IAsyncStream>& stream, const std::string& source);
  // `stream` (as admitted) has finished and no longer counts; unknown streams are ignored.
  void finished(const IAsyncStream* stream);
  // The source that `stream` (as admitted, not yet finished) was counted for; empty when unknown.
  std::string sourceOf(const IAsyncStream* stream) const;

  // Unfinished connections that are still open.
  std::size_t unfinishedCount() const;

  // The source that an address text counts for: an IPv4 address as it is, an IPv4-mapped IPv6
  // address as its IPv4 address, any other IPv6 address as its /64 ("2001:db8::/64", whatever
  // interface it names); a text that is no address stands for itself.
  static std::string sourceOf(const std::string& address);

 private:
  struct Entry {
    const IAsyncStream* key;
    std::weak_ptr<IAsyncStream> stream;
    std::string source;
  };
  using Entries = std::list<Entry>;

  // mutex_ held.
  void pruneClosedLocked();
  Entries::iterator eraseLocked(Entries::iterator entry);

  const std::size_t maxUnfinished_;
  const std::size_t maxPerSource_;
  mutable std::mutex mutex_;
  Entries entries_;                               // oldest first; guarded by mutex_
  std::map<std::string, std::size_t> perSource_;  // guarded by mutex_
};

}  // namespace quarn::io
