#pragma once
// A request parser delegate that records what the parser reports.

#include <string>

#include "quarn/io/proto/IHTTPRequestParserDelegate.h"

namespace quarn::io::proto::testing {

struct RequestRecorder : IHTTPRequestParserDelegate {
  void headersReceived(const std::shared_ptr<IHTTPRequest>&) override { ++headers; }
  void parsingFailed(const std::string& error) override {
    failure = error;
    ++outcomes;
  }
  void bodyDataReceived(base::BytesView bytes) override {
    body.append(bytes.asText());
    ++pieces;
  }
  void requestCompleted(const std::shared_ptr<IHTTPRequest>& completed) override {
    request = completed;
    ++outcomes;
  }
  void unparsedDataReceived(std::size_t size) override { unparsed += size; }

  std::shared_ptr<IHTTPRequest> request;
  std::string failure;
  std::string body;
  int headers = 0;
  int pieces = 0;
  int outcomes = 0;
  std::size_t unparsed = 0;
};

}  // namespace quarn::io::proto::testing
