// The client side of the HTTP round-trip benchmark (bench/http/run.sh): sends `count` signed
// requests one after another, each a new client task, to an echo URL, and reads every answer back
// as a signed response (status, content type, verification, document). "kept" lets the tasks
// reuse one kept-alive connection, "fresh" makes a new connection and TLS handshake for each.
// Prints "requests <n> seconds <s> per_second <r>".
//
//   zrb_http_client <url> <trusted-root-pem> <count> kept|fresh

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "quarn/core/KeyFactory.h"
#include "quarn/core/CertificateManager.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/TrustEvaluatorFactory.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"
#include "shared/io/HTTPFactoryBase.h"
#include "shared/io/KVRHTTPClientDelegate.h"
#include "shared/io/TriggerJSONRequest.h"

namespace {

class Factory : public zrb::io::HTTPFactoryBase {
 public:
  using HTTPFactoryBase::HTTPFactoryBase;
  using HTTPFactoryBase::createSignedRequest;
  using HTTPFactoryBase::readSignedResponse;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <url> <trusted-root-pem> <count> kept|fresh\n", argv[0]);
    return 2;
  }
  const bool reuse = std::string(argv[4]) == "kept";
  std::ifstream in(argv[2], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const long count = std::strtol(argv[3], nullptr, 10);

  const quarn::base::SecureBytes password{'b'};
  auto context = quarn::secureio::SecurityContextFactory::createVolatileSecurityContext(
      password, quarn::core::PasswordPolicy(0));
  context->open(password);
  quarn::secureio::TrustEvaluatorFactory::setTrustedRootCAs(
      context, {quarn::core::CertificateManager::parseCertificateFromBytes(pem)});
  auto client = quarn::secureio::HTTPClientTaskManager::createHTTPClientContext();
  auto delegate = std::make_shared<zrb::core::KVRHTTPClientDelegate>("", "");
  // The echo server sends our own envelope back: verify it with our own key.
  const auto keyPair = quarn::core::KeyFactory::generateKeyPair(quarn::core::KeyFactory::kECP256);
  const Factory factory(keyPair, keyPair->getPublicKey(), "1.54.0-f96461e8", 0);
  const auto url = quarn::io::proto::HTTPFactory::parseURL(argv[1]);
  const auto document = std::make_shared<zrb::io::TriggerJSONRequest>();

  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    auto task = quarn::secureio::HTTPClientTaskManager::createAsyncHTTPClientTask(
        context, nullptr, factory.createSignedRequest(url, document), delegate);
    task->setTaskOptions(quarn::secureio::HTTPClientTaskOptions().setReuseConnection(reuse));
    client->startTask(task);
    const auto response = task->waitForResponse(30000);
    if (response == nullptr) {
      std::fprintf(stderr, "request %ld failed\n", i);
      return 1;
    }
    factory.readSignedResponse<zrb::io::TriggerJSONRequest>(response, response->getBody());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("requests %ld seconds %.3f per_second %.1f\n", count, seconds, count / seconds);
  return 0;
}
