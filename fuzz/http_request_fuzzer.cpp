// Feeds arbitrary bytes to the request reading, split into pieces as a connection would deliver
// them (the first byte picks the piece size). Any input must end in at most one outcome, never
// both; body bytes never exceed the body limit; a request reported complete has announced its
// headers first; nothing is taken after the outcome. Build with -fsanitize=fuzzer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/io/proto/HTTPRequestParser.h"

namespace {

using quarn::io::proto::HTTPRequestParser;
using quarn::io::proto::IHTTPRequest;

struct Checker : quarn::io::proto::IHTTPRequestParserDelegate {
  void headersReceived(const std::shared_ptr<IHTTPRequest>& request) override {
    if (request == nullptr || headers++ != 0 || outcomes != 0) std::abort();
  }
  void parsingFailed(const std::string& error) override {
    if (error.empty() || outcomes++ != 0) std::abort();
  }
  void bodyDataReceived(quarn::base::BytesView bytes) override {
    if (outcomes != 0 || headers != 1 || bytes.empty()) std::abort();
    body += bytes.size();
    if (body > HTTPRequestParser::kDefaultBodyLimit) std::abort();
  }
  void requestCompleted(const std::shared_ptr<IHTTPRequest>& request) override {
    if (request == nullptr || headers != 1 || outcomes++ != 0) std::abort();
  }
  int headers = 0;
  int outcomes = 0;
  std::size_t body = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  auto checker = std::make_shared<Checker>();
  auto parser = quarn::io::proto::HTTPFactory::requestParser(checker);
  for (std::size_t i = 1; i < size; i += piece) {
    const std::size_t n = std::min(piece, size - i);
    parser->parse(quarn::base::BytesView(data + i, n));
    if (parser->isComplete() && checker->outcomes != 1) std::abort();
  }
  parser->endOfInput();
  if (checker->outcomes != 1 || !parser->isComplete()) std::abort();
  return 0;
}
