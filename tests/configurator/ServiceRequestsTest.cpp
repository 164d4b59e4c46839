// The request routines refuse to run without their contexts or factory, in a fixed order, before
// anything is sent.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "configurator/ServiceRequests.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/KVRHTTPClientDelegate.h"

namespace zrb::configurator {
namespace {

TEST(ServiceRequests, MissingArgumentsAreRefusedInOrder) {
  const auto keys = quarn::core::KeyFactory::generateKeyPair(quarn::core::KeyFactory::kECP256);
  const auto url = quarn::io::proto::HTTPFactory::parseURL("https://127.0.0.2:1/");
  const auto jrv = std::make_shared<io::vyt::JRVHTTPFactory>(url, keys, keys->getPublicKey());
  const auto kvr =
      std::make_shared<io::vyt::KVRConfigHTTPFactoryVYT>(url, keys, keys->getPublicKey());
  const auto io = quarn::io::IOContextFactory::createIOContext(1, 4);
  const auto http = quarn::secureio::HTTPClientTaskManager::createHTTPClientContext(1);
  const auto delegate = std::make_shared<core::KVRHTTPClientDelegate>("", "");
  const auto pairing = [&](auto ioContext, auto httpContext, auto factory) {
    sendPairingRequest(nullptr, ioContext, httpContext, factory, "KEY", keys->getPublicKey(),
                       delegate);
  };
  const auto config = [&](auto ioContext, auto httpContext, auto factory) {
    sendConfigRequest(nullptr, ioContext, httpContext, factory, delegate);
  };
  struct Case {
    std::function<void()> action;
    const char* message;
  };
  const std::vector<Case> cases = {
      {[&] { pairing(nullptr, nullptr, nullptr); },
       "Cannot send pairing request as IO context was not specified"},
      {[&] { pairing(nullptr, http, jrv); },
       "Cannot send pairing request as IO context was not specified"},
      {[&] { pairing(io, nullptr, jrv); },
       "Cannot send pairing request as HTTP context was not specified"},
      {[&] { pairing(io, http, std::shared_ptr<io::vyt::JRVHTTPFactory>()); },
       "Cannot send pairing request as JRV factory was not specified"},
      {[&] { config(nullptr, http, kvr); },
       "Cannot send config request as IO context was not specified"},
      {[&] { config(io, nullptr, kvr); },
       "Cannot send config request as HTTP context was not specified"},
      {[&] { config(io, http, std::shared_ptr<io::vyt::KVRConfigHTTPFactoryVYT>()); },
       "Cannot send config request as KVR factory was not specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.action();
      ADD_FAILURE() << "nothing raised";
    } catch (const exception::IllegalArgumentException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace zrb::configurator
