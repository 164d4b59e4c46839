// A signed HTTP response built (signed envelope, JSON content headers, serialised) and read back
// (status, content type, verification, error-document check, document parsing), against the
// bare envelope sign + verify of the same document text: the HTTP layer should add less than
// 20 % to the signature cost. Compare also with signed_json_bench.

#include <benchmark/benchmark.h>

#include "quarn/core/KeyFactory.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/io/proto/HTTPSerializer.h"
#include "quarn/service/SignedJSONService.h"
#include "shared/io/HTTPFactoryBase.h"
#include "shared/io/TriggerJSONResponse.h"

namespace {

using quarn::io::proto::HTTPFactory;
using quarn::io::proto::HTTPMethod;
using quarn::service::SignedJSONService;

class Factory : public zrb::io::HTTPFactoryBase {
 public:
  using HTTPFactoryBase::HTTPFactoryBase;
  using HTTPFactoryBase::buildSignedResponse;
  using HTTPFactoryBase::readSignedResponse;
};

// A response document of about 1 KiB of text, like the envelope benchmark's.
std::shared_ptr<zrb::io::TriggerJSONResponse> document() {
  auto response = std::make_shared<zrb::io::TriggerJSONResponse>();
  response->setMessage(std::string(960, 'm'));
  return response;
}

void BM_EnvelopeSignAndVerify(benchmark::State& state) {
  const auto keyPair = quarn::core::KeyFactory::generateKeyPair(quarn::core::KeyFactory::kECP256);
  const auto publicKey = keyPair->getPublicKey();
  const auto doc = document();
  for (auto _ : state) {
    const std::string envelope = SignedJSONService::signJSON(keyPair, doc->toText());
    benchmark::DoNotOptimize(SignedJSONService::verifySignedJSON(publicKey, envelope));
  }
  state.counters["round/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnvelopeSignAndVerify);

void BM_SignedResponseBuildAndRead(benchmark::State& state) {
  const auto keyPair = quarn::core::KeyFactory::generateKeyPair(quarn::core::KeyFactory::kECP256);
  const Factory factory(keyPair, keyPair->getPublicKey(), "1.54.0-f96461e8", 0);
  const auto request = HTTPFactory::createRequest(
      HTTPMethod::kPost, HTTPFactory::parseURL("https://kvr.example/service/corvath/v1/acl"));
  const auto doc = document();
  for (auto _ : state) {
    const auto response = factory.buildSignedResponse(request, doc);
    benchmark::DoNotOptimize(quarn::io::proto::HTTPSerializer::serialize(*response));
    benchmark::DoNotOptimize(
        factory.readSignedResponse<zrb::io::TriggerJSONResponse>(response, response->getBody()));
  }
  state.counters["round/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SignedResponseBuildAndRead);

}  // namespace

BENCHMARK_MAIN();
