// One request of about 60 KB read by the request parser: 10,000 short header fields (a header
// bomb) against a single field of the same size. The bomb is refused after the field count is
// known, so it should cost about what the plain request costs, not many times more.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "quarn/io/proto/HTTPRequestParser.h"

namespace {

using quarn::io::proto::HTTPRequestParser;

class Discard final : public quarn::io::proto::IHTTPRequestParserDelegate {
 public:
  void headersReceived(const std::shared_ptr<quarn::io::proto::IHTTPRequest>&) override {}
  void parsingFailed(const std::string&) override {}
  void bodyDataReceived(quarn::base::BytesView) override {}
  void requestCompleted(const std::shared_ptr<quarn::io::proto::IHTTPRequest>&) override {}
  void unparsedDataReceived(std::size_t) override {}
};

std::string headerBomb() {
  std::string text = "POST / HTTP/1.1\r\nHost: g\r\n";
  const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 10000; ++i) {
    text += digits[i % 36];
    text += digits[(i / 36) % 36];
    text += digits[i / (36 * 36)];
    text += ":\r\n";
  }
  return text + "Content-Length: 2\r\n\r\n{}";
}

std::string oneField(std::size_t size) {
  std::string text = "POST / HTTP/1.1\r\nHost: g\r\nX-Big: ";
  text += std::string(size - text.size() - 25, 'a');
  return text + "\r\nContent-Length: 2\r\n\r\n{}";
}

void parse(benchmark::State& state, const std::string& text) {
  const auto delegate = std::make_shared<Discard>();
  for (auto _ : state) {
    HTTPRequestParser parser(delegate);
    // In the pieces that the portal endpoint reads: 8192 bytes, then as the parser asks.
    for (std::size_t at = 0; at < text.size(); at += 8192) {
      parser.parse(quarn::base::BytesView::fromString(std::string_view(text).substr(at, 8192)));
      if (parser.isComplete()) break;
    }
    benchmark::DoNotOptimize(parser.hasFailed());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_HeaderBombRequest(benchmark::State& state) { parse(state, headerBomb()); }
BENCHMARK(BM_HeaderBombRequest)->Unit(benchmark::kMillisecond);

void BM_OneFieldRequestOfTheSameSize(benchmark::State& state) {
  parse(state, oneField(headerBomb().size()));
}
BENCHMARK(BM_OneFieldRequestOfTheSameSize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
