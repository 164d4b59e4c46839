/*
 * Implements the test server: the Acceptor makes one Connection per accepted stream, and that
 * Connection reads the request through a request parser, answers once and closes. Connection
 * serves as its own read handler and as the parser's delegate, so parser callbacks write the
 * answer and the read loop decides when to read more or stop. A Connection is kept alive by the
 * pending read, by the parser (through an aliasing shared_ptr) and by the Writer of its answer,
 * until finish() or the end of the write releases it.
 */
#include "RequestReadingServer.h"

#include "quarn/io/net/IAsyncClientConnectionHandler.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/io/proto/HTTPSerializer.h"

namespace quarn::io::proto::testing {

namespace {

class Connection : public IAsyncReadHandler,
                   public IHTTPRequestParserDelegate,
                   public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(std::shared_ptr<IAsyncTimeoutStream> stream) : stream_(std::move(stream)) {}

  void start() {
    parser_ = HTTPFactory::requestParser(
        std::shared_ptr<IHTTPRequestParserDelegate>(shared_from_this(), this));
    // shared_from_this needs the Connection to be owned by a shared_ptr already, which is why the
    // Acceptor calls start() after make_shared and not from the constructor.
    stream_->read(RequestReadingServer::kFirstRead, shared_from_this());
  }

  base::SecureBytes& getBuffer() override { return buffer_; }

  void readCompleted(const ErrorCode& error) override {
    // A read error, which includes the peer closing, gives the parser its end of input so that an
    // incomplete request is reported before the stream is closed.
    if (error) {
      parser_->endOfInput();
      finish();
      return;
    }
    total_ += buffer_.size();
    // Bytes are counted before they are parsed, so the read that first pushes the total past 65536
    // closes the connection without an answer; 65536 bytes in all is still allowed.
    if (total_ > RequestReadingServer::kMaxRequestBytes) {
      finish();
      return;
    }
    parser_->parse(base::BytesView::fromBytes(buffer_));
    // Once complete, a delegate callback has already written the answer; no further read is made,
    // so pipelined bytes are left unread.
    if (parser_->isComplete()) return;
    stream_->read(parser_->getBytesWanted(), shared_from_this());
  }

  void parsingFailed(const std::string& error) override {
    answer(400, "parsing failed: " + error);
  }
  // Body pieces are appended in the order they arrive; requestCompleted reports their total size
  // and then the body itself.
  void bodyDataReceived(base::BytesView bytes) override { body_.append(bytes.asText()); }
  void requestCompleted(const std::shared_ptr<IHTTPRequest>& request) override {
    answer(200, request->getMethod() + " " + request->getTarget() + " " +
                    std::to_string(body_.size()) + "\n" + body_);
  }

 private:
  class Writer : public IAsyncWriteHandler {
   public:
    Writer(base::SecureBytes bytes, std::shared_ptr<Connection> connection)
        : bytes_(std::move(bytes)), connection_(std::move(connection)) {}
    base::SecureBytes& getBuffer() override { return bytes_; }
    // The Writer holds the Connection until the write ends, then closes it whatever the error.
    void writeCompleted(const ErrorCode&) override { connection_->finish(); }

   private:
    base::SecureBytes bytes_;
    std::shared_ptr<Connection> connection_;
  };

  void answer(std::uint16_t status, const std::string& text) {
    // A response is created from a request, so a placeholder POST is made only for that.
    auto response = HTTPFactory::createResponse(
        HTTPFactory::createRequest(HTTPMethod::kPost, HTTPFactory::parseURL("http://x/")));
    response->setStatusCode(status);
    response->setBody(base::BytesView::fromString(text));
    stream_->write(std::make_shared<Writer>(HTTPSerializer::serialize(*response),
                                            shared_from_this()));
  }

  void finish() {
    stream_->close();
    parser_.reset();  // breaks the parser -> delegate (this) cycle
  }

  std::shared_ptr<IAsyncTimeoutStream> stream_;
  std::shared_ptr<IHTTPParser> parser_;
  base::SecureBytes buffer_;
  std::size_t total_ = 0;
  std::string body_;
};

class Acceptor : public IAsyncClientConnectionHandler {
 public:
  void handleClientConnection(std::shared_ptr<IAsyncTimeoutStream> stream) override {
    std::make_shared<Connection>(std::move(stream))->start();
  }
};

}  // namespace

RequestReadingServer::RequestReadingServer()
    : context_(IOContextFactory::createIOContext(2, 4)),
      server_(SocketFactory::createAsyncSocketServer(
          context_, std::make_shared<Acceptor>(), {"127.0.0.2"}, 0,
          SocketOptions::withReadWriteTimeoutInMillis(30000, 30000))) {
  server_->start();
}

RequestReadingServer::~RequestReadingServer() {
  server_->stop();
  context_->stop();
}

}  // namespace quarn::io::proto::testing
