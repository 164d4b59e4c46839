#pragma once
// Collects one portal request, routes it by the main-object name of its verified body (trigger or
// system information), answers with a signed response or error document and starts writing the
// answer, all from within the parser's call. Texts that may quote the request (the parser's
// errors, exceptions about its content type or document) are logged as client texts are: escaped
// and cut (ClientTextForLog.h). One per connection; one thread at a time.

#include <memory>
#include <string>

#include "gateway/endpoint/KVRCallbacks.h"
#include "gateway/endpoint/PortalReplayGuard.h"
#include "gateway/portal/KVRHTTPFactory.h"
#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/proto/IHTTPRequest.h"
#include "quarn/io/proto/IHTTPRequestParserDelegate.h"
#include "quarn/io/proto/IHTTPResponse.h"

namespace zrb::core {

class KVRRequestParserDelegate : public quarn::io::proto::IHTTPRequestParserDelegate {
 public:
  using RequestPtr = std::shared_ptr<quarn::io::proto::IHTTPRequest>;
  using ResponsePtr = std::shared_ptr<quarn::io::proto::IHTTPResponse>;

  static constexpr std::uint64_t kErrorCode = 401;

  KVRRequestParserDelegate(const std::weak_ptr<quarn::io::IAsyncStream>& stream,
                           std::shared_ptr<zrb::io::KVRHTTPFactory> factory,
                           TriggerCallback triggerCallback,
                           SystemInformationProvider systemInformationProvider,
                           std::shared_ptr<PortalReplayGuard> replayGuard);
  ~KVRRequestParserDelegate() override;

  void parsingFailed(const std::string& error) override;
  void bodyDataReceived(quarn::base::BytesView bytes) override;
  void requestCompleted(const RequestPtr& request) override;

  ResponsePtr handleTriggerRequest(const RequestPtr& request);
  ResponsePtr handleSystemInformationRequest(const RequestPtr& request);
  ResponsePtr createErrorResponse(const RequestPtr& request, std::uint64_t code,
                                  const std::string& message);
  void sendResponse(const ResponsePtr& response);

 private:
  // The body's signature time is near our clock and its signed content is new; else raises.
  void checkFresh();

  const std::weak_ptr<quarn::io::IAsyncStream> stream;
  quarn::base::SecureBytes body;
  const std::shared_ptr<zrb::io::KVRHTTPFactory> factory;
  const TriggerCallback triggerCallback;
  const SystemInformationProvider systemInformationProvider;
  const std::shared_ptr<PortalReplayGuard> replayGuard;
};

}  // namespace zrb::core
