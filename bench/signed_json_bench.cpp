// Signing and verifying a signed JSON envelope (ES256, P-256) around a ~1 KiB text, the size of a
// typical grant document. Almost all of the time should be the two ECDSA operations; compare the
// rates with `openssl speed ecdsap256` on the same machine (its "sign/s" and "verify/s") to see
// what the envelope around them (JSON, base64url, DER to r||s) costs.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "quarn/core/KeyFactory.h"
#include "quarn/service/SignedJSONService.h"

namespace {

using quarn::service::SignedJSONService;

constexpr std::size_t kTextBytes = 1024;

std::string makeText() {
  std::string text = R"({"user":"u1","grants":[)";
  while (text.size() < kTextBytes - 40) {
    text += R"({"host":"*.example.com","ports":[443]},)";
  }
  text.back() = ']';
  text += "}";
  return text;
}

void BM_SignP256(benchmark::State& state) {
  const auto keyPair = quarn::core::KeyFactory::generateKeyPair(quarn::core::KeyFactory::kECP256);
  const std::string text = makeText();
  for (auto _ : state) {
    benchmark::DoNotOptimize(SignedJSONService::signJSON(keyPair, text));
  }
  state.counters["signs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SignP256);

void BM_VerifyP256(benchmark::State& state) {
  const auto keyPair = quarn::core::KeyFactory::generateKeyPair(quarn::core::KeyFactory::kECP256);
  const auto publicKey = keyPair->getPublicKey();
  const std::string text = makeText();
  const std::string envelope = SignedJSONService::signJSON(keyPair, text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(SignedJSONService::verifySignedJSON(publicKey, envelope));
  }
  state.counters["verifies/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VerifyP256);

}  // namespace

BENCHMARK_MAIN();
