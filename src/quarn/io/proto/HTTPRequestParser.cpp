/*
 * Feeds connection bytes to a Beast request parser held in a private State and turns its progress
 * into delegate notifications. parse appends the bytes to `pending` and calls run, which
 * repeatedly puts them to Beast. run announces the header once, building an HTTPRequest and
 * checking the field count, and passes each decoded body piece to the delegate. When Beast reports
 * done, any leftover bytes are counted as unparsed and requestCompleted fires. Every error goes
 * through fail, after which the parser counts further input as unparsed.
 */
#include "quarn/io/proto/HTTPRequestParser.h"

#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <iterator>
#include <string>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/proto/BeastFeeding.h"
#include "quarn/io/proto/HTTPRequest.h"

namespace quarn::io::proto {

namespace http = boost::beast::http;

// `request` stays null until the header is announced, which is how run announces it only once.
struct HTTPRequestParser::State {
  using Body = http::vector_body<unsigned char, base::SafeByteAllocator<unsigned char>>;

  std::shared_ptr<IHTTPRequestParserDelegate> delegate;
  http::request_parser<Body> parser;
  // Bytes handed over but not yet taken by Beast (it takes a header only once it is whole).
  base::SecureBytes pending;
  std::shared_ptr<HTTPRequest> request;
  bool failed = false;

  // parse, endOfInput and getBytesWanted treat a failure and a finished message alike.
  bool finished() const { return failed || parser.is_done(); }

  // Clearing pending drops the bytes Beast never took, so they are not later reported as unparsed.
  void fail(const std::string& error) {
    failed = true;
    pending.clear();
    delegate->parsingFailed(error);
  }

  // False (after failing) when the request has more header fields than allowed.
  bool announceHeaders() {
    const auto& header = parser.get();
    // Counts the fields: with the limit of 100, a request of 101 fields fails here before any
    // headersReceived.
    if (static_cast<std::size_t>(std::distance(header.begin(), header.end())) >
        kMaximumHeaderFields) {
      fail("HTTP request parsing failed: more than " + std::to_string(kMaximumHeaderFields) +
           " header fields");
      return false;
    }
    // An IllegalArgumentException raised while building the request is caught in run and becomes a
    // failure.
    request = std::make_shared<HTTPRequest>(std::string(header.method_string()),
                                            std::string(header.target()));
    for (const auto& field : header) {
      request->addReceivedHeader(HTTPHeader(std::string(field.name_string()),
                                            std::string(field.value())));
    }
    delegate->headersReceived(request);
    return true;
  }

  // Clearing after each handover means the delegate sees every piece once and the body vector
  // holds only what the latest put decoded.
  void deliverBody() {
    auto& body = parser.get().body();
    if (body.empty()) return;
    delegate->bodyDataReceived(base::BytesView::fromBytes(body));
    body.clear();
  }

  void run() {
    std::size_t offset = 0;
    // Consumed bytes are tracked by offset and erased once after the loop, rather than shifting
    // pending after every put.
    while (!finished() && readyToFeed(parser, pending.size() - offset)) {
      boost::system::error_code error;
      const std::size_t used = parser.put(
          boost::asio::const_buffer(pending.data() + offset, pending.size() - offset), error);
      offset += used;
      // Beast took what it could use. For a header split across two reads the rest stays in
      // pending for the next parse.
      if (error == http::error::need_more) break;
      if (error) {
        fail("HTTP request parsing failed: " + error.message());
        return;
      }
      if (request == nullptr && parser.is_header_done()) {
        try {
          if (!announceHeaders()) return;
        } catch (const exception::IllegalArgumentException& e) {
          fail(std::string("HTTP request parsing failed: ") + e.what());
          return;
        }
      }
      deliverBody();
    }
    // Drops exactly the prefix Beast consumed. Bytes it did not take wait here.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
    if (parser.is_done()) complete();
  }

  void complete() {
    // Bytes past the request's end, such as a pipelined second request, are reported by count only
    // and then dropped.
    if (!pending.empty()) {
      delegate->unparsedDataReceived(pending.size());
      pending.clear();
    }
    delegate->requestCompleted(request);
  }
};

HTTPRequestParser::HTTPRequestParser(std::shared_ptr<IHTTPRequestParserDelegate> delegate,
                                     std::size_t headerLimit, std::size_t bodyLimit)
    : state_(std::make_unique<State>()) {
  if (delegate == nullptr) {
    throw exception::IllegalArgumentException("HTTP request parser delegate cannot be null");
  }
  state_->delegate = std::move(delegate);
  state_->parser.header_limit(static_cast<std::uint32_t>(headerLimit));
  state_->parser.body_limit(bodyLimit);
  // Eager mode lets one put run past a header or chunk boundary through all the bytes given,
  // instead of stopping after each element.
  state_->parser.eager(true);
}

HTTPRequestParser::~HTTPRequestParser() = default;

void HTTPRequestParser::parse(base::BytesView bytes) {
  if (bytes.empty()) return;
  // Once finished, bytes are not parsed, only counted.
  if (state_->finished()) {
    state_->delegate->unparsedDataReceived(bytes.size());
    return;
  }
  state_->pending.insert(state_->pending.end(), bytes.data(), bytes.data() + bytes.size());
  state_->run();
}

bool HTTPRequestParser::isComplete() const { return state_->finished(); }

bool HTTPRequestParser::hasFailed() const { return state_->failed; }

void HTTPRequestParser::endOfInput() {
  if (state_->finished()) return;
  boost::system::error_code error;
  // With no bytes at all the request fails outright. Otherwise Beast decides whether the message
  // may end at the close.
  if (state_->parser.got_some()) state_->parser.put_eof(error);
  if (!state_->parser.got_some() || error || !state_->parser.is_done()) {
    state_->fail("HTTP request parsing failed: the connection ended before the request was "
                 "complete");
    return;
  }
  // Delivers the body bytes the final put_eof produced before the completion.
  state_->deliverBody();
  state_->complete();
}

std::size_t HTTPRequestParser::getBytesWanted() const {
  if (state_->finished()) return 0;
  if (state_->parser.is_header_done()) {
    // For example, a Content-Length of 1000 with 400 body bytes parsed gives 600. Chunked bodies
    // and a remaining count of zero fall back to 8192.
    const auto remaining = state_->parser.content_length_remaining();
    if (remaining && *remaining > 0) return static_cast<std::size_t>(*remaining);
  }
  return kDefaultReadSize;
}

}  // namespace quarn::io::proto
