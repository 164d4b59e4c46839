#pragma once
// Layer-internal (includes Asio): how the work of one connection is spread over threads, for the
// TCP stream, the TLS stream layered on it, the multiplexed session over either and the streams
// of that session; and runOnStrand, the plain way to hand work to a connection.
//
// One strand per connection. The strand of a connection's TCP stream runs everything of that
// connection: the socket's I/O and time limits, the TLS engine, the multiplexed session (its
// yamux engine, the streams' protocol state, the byte stream's reads and writes) and every
// handler of the connection's streams, and the target sockets an extension serves join it (a
// session over a byte stream without a strand makes one of its own). State
// that only the strand touches needs no lock and no atomic, and has neither.
//
// Who may touch what:
// - Program calls (IAsyncStream, IMultiplexExchange, IMultiplexExtension) come from any thread;
//   each hands itself to the strand, at once when the caller is on it.
// - Everything else of a connection's objects runs on its strand only (headers say "strand").
// - A few answers are published from the strand for other threads as single values, read without
//   ordering against anything else: isOpen, isReadable, the session's figures. The one value
//   other threads also write, a stream's extension data, sits under that handle's mutex.
//
// The ways to hand work over (there are no others):
// 1. runOnStrand (below): at once when the caller is on the strand, else posted to it.
// 2. ContinuationQueue::defer: what the current event causes (a completion, the next hop) runs
//    after the current handler, on the same worker when it can. Handlers never run inside the
//    call that started their operation; this is how they are kept out of it.
// 3. The blocking rendezvous (StrandedEngine::runAndWait): a program thread that needs an
//    answer synchronously (opening an extension, closing extensions by a predicate) waits until
//    the strand has run its call. Never from the context's only worker.
//
// Every call and event of a multiplexed session ends in one flush (StrandedEngine::flush): the
// engine's output staged and written, then its events handed on once.

#include <boost/asio/post.hpp>
#include <utility>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/ContinuationQueue.h"

namespace quarn::io {

// Runs `function` on `strand`: at once when the caller is on it, else posted (with a
// ContinuationQueue scope around it, as every callback of the layer has).
template <typename Function>
void runOnStrand(const AsioIOContext::Strand& strand, Function&& function) {
  if (strand.running_in_this_thread()) {
    std::forward<Function>(function)();
    return;
  }
  boost::asio::post(strand, ContinuationQueue::bind(strand, std::forward<Function>(function)));
}

}  // namespace quarn::io
