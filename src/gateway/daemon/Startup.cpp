/*
 * Carries the daemon from the two parsed paths to a running controller. runStartup blocks the
 * signals, then runDaemon reads the configuration and checks the trusted roots. It locks and opens
 * or creates the storage directory, configures it, raises the open-file limit, builds the
 * controller and hands it to the main loop. Any std::exception along the way is logged and turned
 * into status 1, as are the two checks that fail without throwing. The storage lock stays held for
 * the whole run, main loop included.
 */
#include "gateway/daemon/Startup.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "gateway/daemon/DaemonSignals.h"
#include "gateway/daemon/MainLoop.h"
#include "gateway/daemon/OpenFileLimit.h"
#include "gateway/daemon/StorageDirectoryLock.h"
#include "gateway/daemon/ZRBMainControllerVYT.h"
#include "gateway/extension/TargetConnectionLimit.h"
#include "gateway/portal/KVRHTTPFactory.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/ProxyConfigurationManager.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/TLSConfigurationManager.h"
#include "quarn/secureio/TrustEvaluatorFactory.h"
#include "shared/acl/ACLCache.h"
#include "shared/io/QuarnUtil.h"
#include "shared/io/Version.h"

namespace zrb::core {

using quarn::logging::Logger;
using quarn::secureio::SecurityContextFactory;

namespace {

std::shared_ptr<quarn::core::ISecurityContext> loadOrCreateStorage(
    const std::string& path, const quarn::base::SecureBytes& password) {
  // Existing storage is loaded without the password, which runDaemon then checks through open; new
  // storage is created with the configured password.
  if (SecurityContextFactory::checkContainsDirectorySecurityContext(path)) {
    Logger::logMessage(Logger::kInfo, "Load existing server state storage");
    return SecurityContextFactory::loadDirectorySecurityContext(path);
  }
  Logger::logMessage(Logger::kInfo, "Creating initial server state storage");
  return SecurityContextFactory::createDirectorySecurityContext(path, password,
                                                                quarn::core::PasswordPolicy(0));
}

int runDaemon(const std::string& configPath, const std::string& aclPath) {
  const auto config = ::vyt::config::VYTServerConfig::fromFile(configPath);
  const std::shared_ptr<quarn::core::IToken> token = config.getToken();
  if (config.getTrustedRootCAs().empty()) {
    Logger::logMessage(Logger::kError,
                       "Invalid configuration of the trusted root CAs. Please make sure it is in "
                       "PEM format.");
    // Returned before the storage lock is taken or the storage touched, so this configuration
    // error changes nothing on disk.
    return 1;
  }
  const auto portalURL =
      quarn::io::proto::HTTPFactory::parseURL(config.getKVRClientConfig().getKvrUrl());
  const auto portalKey = config.getKVRClientConfig().getSignaturePublicKey();
  // The configured password, held in wiped memory like every copy of it.
  const quarn::base::SecureBytes& password = config.getSecurityContextPassword().bytes();

  // Held until the daemon ends: a second daemon on this storage fails here, before it changes
  // anything.
  const StorageDirectoryLock storageLock(config.getStoragePath());
  const auto context = loadOrCreateStorage(config.getStoragePath(), password);
  // A false open ends the start with status 1; the storage lock is released as runDaemon returns.
  if (!context->open(password)) {
    Logger::logMessage(Logger::kError, "Opening server storage failed, password changed?");
    return 1;
  }
  io::QuarnUtil::prepareSecurityContext(context);
  quarn::secureio::TrustEvaluatorFactory::setTrustedRootCAs(context, config.getTrustedRootCAs());
  applyProxyConfiguration(context, config);
  io::QuarnUtil::importCertificates(context, config.getAdditionalIntermediates());
  // The binding holds the configured token in memory: the storage never gets a copy of the
  // gateway's private key, and a token replaced in the configuration leaves nothing behind.
  quarn::secureio::TLSConfigurationManager::setTokenForHost(context, token, portalURL->getHost());

  // An ACL file from the command line is imported into the storage after it is configured and
  // before the controller is built; an empty path skips the import.
  if (!aclPath.empty()) acl::importACLResponseFile(context, aclPath);

  // Once the configuration and the storage are known good, before anything listens.
  const std::uint64_t openFiles = raiseOpenFileLimit();
  // Portal requests are built from the parsed URL, the token's key pair, the configured public key
  // and the daemon's version string.
  const auto factory = std::make_shared<io::KVRHTTPFactory>(portalURL, token->getKeyPair(),
                                                            portalKey, io::getVersionString());
  vyt::ZRBMainControllerVYT::Options options;
  options.reachableLoopbackAddresses = reachableLoopbackFromEnvironment();
  // The target caps are derived from the limit just raised, and the figures logged below are the
  // ones in force.
  options.targetConnectionLimits = TargetConnectionLimit::Limits::forOpenFileLimit(openFiles);
  options.openFileLimit = openFiles;
  Logger::logFormattedMessage(Logger::kInfo, "Target connection limit: %zu per user, %zu in total",
                              options.targetConnectionLimits.maximumPerUser,
                              options.targetConnectionLimits.maximumTotal);
  auto controller = std::make_shared<vyt::ZRBMainControllerVYT>(
      context, token, factory, config, std::vector<std::string>{"127.0.0.1", "::1"},
      std::move(options));

  runMainLoop(controller, static_cast<std::uint16_t>(config.getPort()),
              static_cast<std::uint32_t>(config.getKVRClientConfig().getUpdateInterval()),
              static_cast<std::uint32_t>(config.getIOStatusPrintInterval()));
  // Releases this reference before returning; if it is the last, the controller is destroyed while
  // the storage lock is still held, since the lock is destroyed only as runDaemon returns.
  controller.reset();
  return 0;
}

}  // namespace

int runStartup(const std::string& configPath, const std::string& aclPath) {
  try {
    // Before the first thread: every thread inherits the mask.
    blockDaemonSignals();
    return runDaemon(configPath, aclPath);
  } catch (const std::exception& e) {
    // Configuration, lock, storage and endpoint failures that throw a std::exception all end here
    // with their what() text; exceptions of other types are not caught.
    Logger::logFormattedMessage(Logger::kError, "Exception caught: %s", e.what());
    return 1;
  }
}

void applyProxyConfiguration(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                             const ::vyt::config::VYTServerConfig& config) {
  const auto& proxy = config.getProxy();
  // With no proxy configured, any proxy stored earlier is removed, so the storage always follows
  // the current configuration.
  if (proxy) {
    Logger::logFormattedMessage(Logger::kInfo, "Using proxy: %s:%d", proxy->getProxyHost().c_str(),
                                static_cast<int>(proxy->getProxyPort()));
    quarn::secureio::ProxyConfigurationManager::setProxyConfiguration(context, proxy);
  } else {
    quarn::secureio::ProxyConfigurationManager::removeProxyConfiguration(context);
  }
}

std::vector<std::string> reachableLoopbackFromEnvironment() {
  std::vector<std::string> addresses;
  const char* value = std::getenv(kReachableLoopbackVariable);
  if (value == nullptr) return addresses;
  std::string_view rest(value);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    if (!item.empty()) addresses.emplace_back(item);
    // Without a comma the item was the whole rest and the loop ends; after a trailing comma,
    // substr gives the empty view, which ends it too.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  // The prohibited-address manager says which of them it exempts.
  return addresses;
}

}  // namespace zrb::core
