#pragma once
// The configurator's two signed exchanges: pairing with the pairing service, then asking the
// portal for the gateway's configuration. Each blocks the caller for at most kResponseWaitMs
// while the HTTP client context runs the task.
//
// Both return null when no answer came in time (after an error line), raise what reading the
// answer raised (after a warning line), and return a refusal ("success" false) after logging its
// message: the caller decides.

#include <cstdint>
#include <memory>
#include <string>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/secureio/http/IHTTPClientContext.h"
#include "quarn/secureio/http/IHTTPClientDelegate.h"
#include "vyt/io/ConfigJSONResponseVYT.h"
#include "vyt/io/JRVHTTPFactory.h"
#include "vyt/io/KVRConfigHTTPFactoryVYT.h"
#include "vyt/io/PairingJSONResponseVYT.h"

namespace zrb::configurator {

// How long a service may take to answer.
inline constexpr std::uint32_t kResponseWaitMs = 60000;

// Null contexts or factory raise zrb::exception::IllegalArgumentException. The setup key goes
// into the signed request only; it is never logged.
std::shared_ptr<io::vyt::PairingJSONResponseVYT> sendPairingRequest(
    const std::shared_ptr<quarn::core::ISecurityContext>& securityContext,
    const std::shared_ptr<quarn::io::IIOContext>& ioContext,
    const std::shared_ptr<quarn::secureio::IHTTPClientContext>& httpContext,
    const std::shared_ptr<io::vyt::JRVHTTPFactory>& factory, const std::string& setupKey,
    const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& gatewayPublicKey,
    const std::shared_ptr<quarn::secureio::IHTTPClientDelegate>& delegate);

std::shared_ptr<io::vyt::ConfigJSONResponseVYT> sendConfigRequest(
    const std::shared_ptr<quarn::core::ISecurityContext>& securityContext,
    const std::shared_ptr<quarn::io::IIOContext>& ioContext,
    const std::shared_ptr<quarn::secureio::IHTTPClientContext>& httpContext,
    const std::shared_ptr<io::vyt::KVRConfigHTTPFactoryVYT>& factory,
    const std::shared_ptr<quarn::secureio::IHTTPClientDelegate>& delegate);

}  // namespace zrb::configurator
