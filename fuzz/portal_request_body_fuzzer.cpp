// Feeds arbitrary bytes as the body of a request to the portal endpoint, which anyone who
// reaches the endpoint can send before anything is verified: the endpoint's request delegate
// reads the body's signed main-object name, checks the signature and its freshness, and answers.
// Any input must end in an answer without escaping, and, since no input can carry a signature of
// the portal key (its private half is dropped at start), never reach the trigger or the system
// information handler. Build with -fsanitize=fuzzer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "gateway/endpoint/KVRRequestParserDelegate.h"
#include "gateway/endpoint/PortalReplayGuard.h"
#include "gateway/portal/KVRHTTPFactory.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/io/proto/HTTPHeader.h"
#include "quarn/logging/Logger.h"
#include "shared/io/HTTPFactoryBase.h"

namespace {

struct Endpoint {
  Endpoint() {
    quarn::logging::Logger::setStandardErrorEnabled(false);
    using quarn::core::KeyFactory;
    const auto gatewayKeys = KeyFactory::generateKeyPair(KeyFactory::kECP256);
    const auto portalKey = KeyFactory::generateKeyPair(KeyFactory::kECP256)->getPublicKey();
    const auto url = quarn::io::proto::HTTPFactory::parseURL("https://127.0.0.2:8444/portal");
    factory = std::make_shared<zrb::io::KVRHTTPFactory>(url, gatewayKeys, portalKey, "1.54.0");
    request = quarn::io::proto::HTTPFactory::createRequest(quarn::io::proto::HTTPMethod::kPost,
                                                            url);
    request->addHeader(quarn::io::proto::HTTPHeader(zrb::io::HTTPFactoryBase::kContentTypeHeader,
                                                    zrb::io::HTTPFactoryBase::kJSONMediaType));
  }
  std::shared_ptr<zrb::io::KVRHTTPFactory> factory;
  std::shared_ptr<quarn::io::proto::IHTTPRequest> request;
  std::shared_ptr<zrb::core::PortalReplayGuard> replayGuard =
      std::make_shared<zrb::core::PortalReplayGuard>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Endpoint endpoint;
  auto delegate = std::make_shared<zrb::core::KVRRequestParserDelegate>(
      std::weak_ptr<quarn::io::IAsyncStream>(), endpoint.factory,
      [](const auto&) -> zrb::core::RequestResult { std::abort(); },
      [](const auto&) -> std::shared_ptr<zrb::io::ZRBSystemInformation> { std::abort(); },
      endpoint.replayGuard);
  // In pieces, as the parser hands the body over.
  constexpr std::size_t kPiece = 4096;
  for (std::size_t offset = 0; offset < size; offset += kPiece) {
    const std::size_t n = size - offset < kPiece ? size - offset : kPiece;
    delegate->bodyDataReceived(quarn::base::BytesView(data + offset, n));
  }
  delegate->requestCompleted(endpoint.request);
  return 0;
}
