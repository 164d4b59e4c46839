/*
 * Serializes a whole Beast message into SecureBytes. It calls serializer.next() until is_done,
 * copies each batch of buffers that Beast offers, and consumes exactly what it copied. Any
 * serializer error becomes an IllegalStateException.
 */
#pragma once
// Layer-internal (includes Beast; never include it from a header that program code sees): writes
// one Beast message into a wiped byte vector.

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::io::proto {

template <bool isRequest, typename Body, typename Fields>
base::SecureBytes serializeBeastMessage(
    boost::beast::http::message<isRequest, Body, Fields>& message, std::size_t sizeHint = 0) {
  base::SecureBytes out;
  // sizeHint only reserves capacity; with 0 nothing is reserved and the vector grows as bytes
  // arrive.
  out.reserve(sizeHint);
  boost::beast::http::serializer<isRequest, Body, Fields> serializer(message);
  boost::system::error_code error;
  do {
    serializer.next(error, [&](boost::system::error_code&, const auto& buffers) {
      std::size_t used = 0;
      for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
        const auto* data = static_cast<const unsigned char*>(buffer.data());
        out.insert(out.end(), data, data + buffer.size());
        used += buffer.size();
      }
      // Consuming the full count tells the serializer that every offered byte was taken, so the
      // next call moves on to the rest of the message.
      serializer.consume(used);
    });
    if (error) {
      throw exception::IllegalStateException("HTTP serialisation failed: " + error.message());
    }
  } while (!serializer.is_done());
  return out;
}

}  // namespace quarn::io::proto
