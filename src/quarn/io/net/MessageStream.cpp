/*
 * Frames messages over a byte stream with a 4-byte big-endian length prefix. receive() admits one
 * Receive at a time through the receiving_ flag. Receive reads the prefix across as many reads as
 * it takes, then the body, and clears the flag before calling the program's handler. send() wraps
 * the program's handler in a Send, which builds the prefixed copy that the byte stream writes.
 */
#include "quarn/io/net/MessageStream.h"

#include <boost/asio/post.hpp>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/IHandlerStrand.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/io/net/NetError.h"
#include "quarn/io/net/NoThrowHandlerCall.h"

namespace quarn::io {
namespace {

constexpr std::size_t kLengthBytes = 4;

}  // namespace

// One receive: reads the length, then the body straight into the program's buffer.
class MessageStream::Receive final : public IAsyncReadHandler,
                                     public std::enable_shared_from_this<Receive> {
 public:
  Receive(std::shared_ptr<MessageStream> owner,
          std::shared_ptr<IAsyncMessageStreamReceiveHandler> target)
      : owner_(std::move(owner)), target_(std::move(target)) {}

  void start() { readMore(); }

  void readCompleted(const ErrorCode& error) override {
    if (error) {
      finish(error);
      return;
    }
    if (!haveLength_) {
      // Bytes are shifted in across calls, so a prefix split over reads still adds up: 00 00 01 02
      // gives 258.
      for (unsigned char byte : chunk_) length_ = (length_ << 8) | byte;
      lengthRead_ += chunk_.size();
      if (lengthRead_ < kLengthBytes) {
        readMore();
        return;
      }
      haveLength_ = true;
      // An oversized length fails before any body is read.
      if (length_ > owner_->maxMessageSize_) {
        finish(makeErrorCode(NetError::kMessageTooLarge));
        return;
      }
      target_->getBuffer().clear();
      target_->getBuffer().reserve(length_);
    } else {
      auto& message = target_->getBuffer();
      message.insert(message.end(), chunk_.begin(), chunk_.end());
    }
    // A zero length finishes here at once, with no body read.
    if (target_->getBuffer().size() == length_) {
      finish({});
      return;
    }
    readMore();
  }

  quarn::base::SecureBytes& getBuffer() override { return chunk_; }

 private:
  void readMore() {
    // Asks only for what is still missing, so the read never takes bytes of the next message.
    const std::size_t wanted =
        haveLength_ ? length_ - target_->getBuffer().size() : kLengthBytes - lengthRead_;
    owner_->stream_->read(wanted, shared_from_this());
  }

  void finish(const ErrorCode& error) {
    // Cleared before the handler runs, so that the handler can start the next receive without
    // getting kOperationInProgress.
    owner_->receiving_ = false;
    // Moved out so that this Receive no longer holds the handler; the local copy is released after
    // the call.
    auto target = std::move(target_);
    callHandlerLoggingExceptions("a message receive handler",
                                 [&] { target->messageReceived(error); });
  }

  const std::shared_ptr<MessageStream> owner_;
  std::shared_ptr<IAsyncMessageStreamReceiveHandler> target_;
  // Filled by each read of the byte stream; body bytes are appended from it to the program's
  // buffer.
  quarn::base::SecureBytes chunk_;
  std::uint32_t length_ = 0;
  std::size_t lengthRead_ = 0;
  bool haveLength_ = false;
};

// One send: length and body in one buffer, so that the message is one write.
class MessageStream::Send final : public IAsyncWriteHandler {
 public:
  explicit Send(std::shared_ptr<IAsyncWriteHandler> target) : target_(std::move(target)) {
    const auto& body = target_->getBuffer();
    const auto size = static_cast<std::uint32_t>(body.size());
    framed_.reserve(kLengthBytes + body.size());
    // Big-endian: a 258-byte body gets the prefix 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) {
      framed_.push_back(static_cast<unsigned char>(size >> shift));
    }
    framed_.insert(framed_.end(), body.begin(), body.end());
  }

  void writeCompleted(const ErrorCode& error) override {
    auto target = std::move(target_);
    callHandlerLoggingExceptions("a message send handler", [&] { target->writeCompleted(error); });
  }

  quarn::base::SecureBytes& getBuffer() override { return framed_; }

 private:
  std::shared_ptr<IAsyncWriteHandler> target_;
  quarn::base::SecureBytes framed_;
};

MessageStream::MessageStream(std::shared_ptr<IAsyncStream> stream, std::size_t maxMessageSize)
    : stream_(std::move(stream)), maxMessageSize_(maxMessageSize) {}

void MessageStream::receive(std::shared_ptr<IAsyncMessageStreamReceiveHandler> handler) {
  if (!handler) {
    throw quarn::exception::IllegalArgumentException("receive handler cannot be null");
  }
  // Any call made while a receive is pending is refused, and its handler is called later, never
  // inline.
  if (receiving_.exchange(true)) {
    auto refuse = [handler = std::move(handler)] {
      callHandlerLoggingExceptions("a message receive handler", [&] {
        handler->messageReceived(makeErrorCode(NetError::kOperationInProgress));
      });
    };
    // On the stream's strand: the pending receive's handler runs there, and the two must not
    // run at once.
    if (const auto* stranded = dynamic_cast<const IHandlerStrand*>(stream_.get())) {
      boost::asio::post(stranded->getStrand(),
                        ContinuationQueue::bind(stranded->getStrand(), std::move(refuse)));
    } else {
      stream_->getIOContext().post(std::move(refuse));
    }
    return;
  }
  // The Receive holds this stream through owner_, so the stream lives while the receive is
  // pending.
  std::make_shared<Receive>(shared_from_this(), std::move(handler))->start();
}

void MessageStream::send(std::shared_ptr<IAsyncWriteHandler> handler) {
  if (!handler) throw quarn::exception::IllegalArgumentException("write handler cannot be null");
  // Checked here so that the 32-bit cast in Send cannot cut the size short.
  if (handler->getBuffer().size() > 0xffffffffu) {
    throw quarn::exception::IllegalArgumentException("message too large to send");
  }
  stream_->write(std::make_shared<Send>(std::move(handler)));
}

}  // namespace quarn::io
