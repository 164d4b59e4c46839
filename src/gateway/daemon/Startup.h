#pragma once
// The daemon's start-up sequence: configuration, server state storage (created at the first
// start), its security context (trusted roots, proxy, intermediate certificates, the token's
// binding to the portal host), the optional ACL file, the portal HTTP factory and the main
// controller, then the main loop. The one place where a failed start becomes exit status 1.

#include <memory>
#include <string>
#include <vector>

#include "quarn/core/ISecurityContext.h"
#include "vyt/config/VYTServerConfig.h"

namespace zrb::core {

// The environment variable that names loopback addresses (comma-separated) that clients may
// reach as targets, for tests and demonstrations on one machine. Unset in production: every
// loopback address is refused.
inline constexpr const char* kReachableLoopbackVariable = "ZRB_GATEWAY_REACHABLE_LOOPBACK";

// 0 after the orderly shutdown, 1 after any failure (logged). Never raises. An empty ACL file
// path means none.
int runStartup(const std::string& configPath, const std::string& aclPath);

// Sets the configured proxy on the context, or removes any proxy when none is configured.
void applyProxyConfiguration(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                             const ::vyt::config::VYTServerConfig& config);

// The addresses named by the environment variable above; logged as a warning when any.
std::vector<std::string> reachableLoopbackFromEnvironment();

}  // namespace zrb::core
