/*
 * Runs the configurator's provisioning: preconditions on the arguments, then a pairing exchange
 * with JRV, a config exchange with the portal that JRV names, and then the gateway's files.
 * provision generates the token and storage passwords, loads the trusted roots, and creates the
 * working and storage directories. It builds one volatile security context, I/O context and HTTP
 * client context, which both requests share. Every file about to be written is first registered
 * with WrittenFiles, and keep is called only when provision returns 0. A refusal returns 1, and
 * any std::exception is logged and also returns 1.
 */
#include "configurator/Provisioning.h"

#include <exception>

#include "configurator/ProxyOption.h"
#include "configurator/ServiceRequests.h"
#include "configurator/WrittenFiles.h"
#include "quarn/base/StringUtil.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/io/Base64Util.h"
#include "quarn/io/FilesystemUtil.h"
#include "quarn/io/RandomUtil.h"
#include "quarn/io/WriterFactory.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/ProxyConfigurationManager.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/TrustEvaluatorFactory.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"
#include "shared/config/SecretText.h"
#include "shared/io/KVRHTTPClientDelegate.h"
#include "shared/io/QuarnUtil.h"
#include "vyt/config/VYTConfigurationJSON.h"
#include "vyt/io/BuiltInJRVConfiguration.h"
#include "vyt/io/JRVConfiguration.h"
#include "vyt/io/JRVEnvironment.h"

namespace zrb::configurator {

namespace {

using quarn::logging::Logger;
using zrb::config::SecretText;

// Random bytes per generated password; the password is their Base64 text (44 characters).
constexpr std::size_t kPasswordRandomBytes = 32;
// Worker threads of the provisioning I/O context, and the value every I/O context gets as its
// second argument.
constexpr std::uint8_t kIOThreads = 2;
constexpr std::uint8_t kIOContextReserved = 4;

// Values the configurator puts into every new configuration.
constexpr std::uint64_t kConfigurationVersion = 2;
constexpr std::uint64_t kIOLogCapacityLines = 1000;
// The intervals are in seconds: one hour here, one day for ACL expiration and eight hours between
// updates.
constexpr std::uint64_t kIOStatusPrintIntervalSeconds = 3600;
constexpr std::uint64_t kIOWorkerThreads = 8;
constexpr std::uint64_t kACLExpirationIntervalSeconds = 86400;
constexpr std::uint64_t kUpdateIntervalSeconds = 28800;

// The Base64 text is wiped only after the SecretText has been built from it; wiping earlier would
// hand the SecretText the wiped bytes.
SecretText generatePassword() {
  const quarn::base::SecureBytes random =
      quarn::io::RandomUtil::generateRandomBytes(kPasswordRandomBytes);
  std::string text =
      quarn::io::Base64Util::encode(random.data(), random.size(), io::QuarnUtil::kBase64Type);
  SecretText password(text);
  quarn::base::secureWipe(text.data(), text.size());
  return password;
}

std::shared_ptr<io::vyt::JRVConfiguration> loadJRVConfiguration(const std::string& path) {
  // An empty path, meaning no --jrv option, selects the built-in JRV configuration;
  // runConfigurator has already checked that a non-empty path exists.
  if (path.empty()) {
    return io::vyt::JRVConfiguration::createFromText(io::vyt::builtInJRVConfigurationText());
  }
  return io::vyt::JRVConfiguration::createFromFile(path);
}

// The portal key as PEM, owner-only and atomically like every file of the run.
void savePortalKey(const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key,
                   const std::string& path) {
  const std::string pem = key->toPEM();
  const auto writer = quarn::io::WriterFactory::createFileWriter(
      path, quarn::io::WriterFactory::FileMode::kOwnerOnly);
  writer->write(reinterpret_cast<const unsigned char*>(pem.data()), pem.size());
  writer->close();
}

// Assembles the configuration the gateway daemon reads. The storage path and portal key path are
// the same joins provision used to create the directory and save the key. The token and storage
// passwords are the ones the token and the security context were created with.
vyt::config::VYTConfigurationData configurationData(
    const ConfiguratorArguments& arguments, std::uint16_t port, const SecretText& tokenPassword,
    const SecretText& storagePassword, const std::shared_ptr<quarn::secureio::ProxyConfig>& proxy,
    const std::string& portalUrl) {
  zrb::config::ServerConfigData server;
  server.port = port;
  server.storagePath =
      quarn::io::FilesystemUtil::joinPath(arguments.workingDirectory, kStorageDirectoryName);
  server.privateKeyPassword = tokenPassword;
  server.privateKeyPath = arguments.tokenFile;
  server.securityContextPassword = storagePassword;
  server.trustedRootCAsPath = arguments.trustedRootCAsFile;
  server.ioLogCapacity = kIOLogCapacityLines;
  server.ioStatusPrintInterval = kIOStatusPrintIntervalSeconds;
  server.ioWorkerThreads = kIOWorkerThreads;
  server.proxyUsername = arguments.proxyAuthUser;
  // The proxy credentials are stored even when no proxy was given; the proxy section itself is
  // filled only when parseProxyOption returned a configuration.
  server.proxyPassword = SecretText(arguments.proxyAuthPassword);
  if (proxy) {
    zrb::config::ProxyConfigData proxyData;
    proxyData.host = proxy->getProxyHost();
    proxyData.port = proxy->getProxyPort();
    proxyData.exceptions = proxy->getExceptions();
    proxyData.useTLS = proxy->getUseTLS();
    server.proxyConfiguration = proxyData;
  }

  zrb::config::KVRClientConfigData kvr;
  kvr.kvrUrl = portalUrl;
  kvr.publicKeyPath =
      quarn::io::FilesystemUtil::joinPath(arguments.workingDirectory, kPortalKeyFileName);
  kvr.aclExpirationInterval = kACLExpirationIntervalSeconds;
  kvr.updateInterval = kUpdateIntervalSeconds;

  vyt::config::VYTConfigurationData data;
  data.version = kConfigurationVersion;
  data.serverConfig = std::move(server);
  data.kvrClientConfig = std::move(kvr);
  data.vytServerConfig = vyt::config::VYTServerConfigData{};
  return data;
}

// Steps from the pairing-service configuration on; raises what fails, returns 1 after a refusal.
int provision(const ConfiguratorArguments& arguments, const std::string& setupKey,
              WrittenFiles& writtenFiles) {
  const auto jrvConfiguration = loadJRVConfiguration(arguments.jrvConfigFile);
  const auto proxy = parseProxyOption(arguments);

  const SecretText tokenPassword = generatePassword();
  const SecretText storagePassword = generatePassword();
  // The token is created under tokenPassword; the configuration later stores the same password as
  // privateKeyPassword for the token file.
  const auto token = io::QuarnUtil::createGatewayToken(tokenPassword.bytes());

  const auto roots = io::QuarnUtil::loadPEMCertificates(arguments.trustedRootCAsFile);
  // An empty result rejects the roots file before any directory is created or any request is sent.
  if (roots.empty()) {
    Logger::logFormattedMessage(
        Logger::kError,
        "Invalid file with the trusted root CAs: %s. Please make sure it is in PEM format.",
        arguments.trustedRootCAsFile.c_str());
    return 1;
  }

  Logger::logFormattedMessage(Logger::kInfo, "Creating gateway working directory: %s",
                              arguments.workingDirectory.c_str());
  io::QuarnUtil::ensureDirectory(arguments.workingDirectory);
  const std::string storagePath =
      quarn::io::FilesystemUtil::joinPath(arguments.workingDirectory, kStorageDirectoryName);
  Logger::logFormattedMessage(Logger::kInfo, "Creating gateway storage directory: %s",
                              storagePath.c_str());
  io::QuarnUtil::ensureDirectory(storagePath);

  // Every HTTPS exchange of the run trusts only the given roots.
  const auto context = quarn::secureio::SecurityContextFactory::createVolatileSecurityContext(
      storagePassword.bytes(), quarn::core::PasswordPolicy(io::QuarnUtil::kPasswordPolicy));
  context->open(storagePassword.bytes());
  // The context is opened with the storage password and the token joins its token store under the
  // token password; both passwords end up in the configuration.
  context->getTokenStore()->addToken(token, tokenPassword.bytes());
  quarn::secureio::TrustEvaluatorFactory::setTrustedRootCAs(context, roots);
  applyProxyConfiguration(context, proxy);

  // One I/O context and one HTTP client context serve both the pairing request and the config
  // request. The delegate for both is built from the proxy credentials.
  const auto httpContext = quarn::secureio::HTTPClientTaskManager::createHTTPClientContext();
  const auto ioContext =
      quarn::io::IOContextFactory::createIOContext(kIOThreads, kIOContextReserved);
  const auto delegate = std::make_shared<core::KVRHTTPClientDelegate>(
      arguments.proxyAuthUser, SecretText(arguments.proxyAuthPassword));

  const auto environment = std::make_shared<io::vyt::JRVEnvironment>(jrvConfiguration);
  const auto jrvFactory =
      std::make_shared<io::vyt::JRVHTTPFactory>(token->getKeyPair(), environment);
  const auto gatewayPublicKey = token->getCertificate()->getPublicKey();

  const auto pairing = sendPairingRequest(context, ioContext, httpContext, jrvFactory, setupKey,
                                          gatewayPublicKey, delegate);
  // A missing or unsuccessful pairing response ends the run with 1 before any file is written.
  if (!pairing || !pairing->isSuccessful()) {
    Logger::logMessage(Logger::kError, "Bad JRV pairing response, exiting");
    return 1;
  }
  const std::string portalUrl = pairing->getPortalUrl();
  Logger::logFormattedMessage(Logger::kInfo, "Received portal url: %s", portalUrl.c_str());
  const auto portalKey = pairing->getPortalPublicKey();
  const std::string portalKeyPath =
      quarn::io::FilesystemUtil::joinPath(arguments.workingDirectory, kPortalKeyFileName);
  Logger::logFormattedMessage(Logger::kInfo, "Saving portal public key to %s",
                              portalKeyPath.c_str());
  // The portal key is written before the config request, so a refused config response returns 1
  // with this file already registered and not kept.
  writtenFiles.aboutToWrite(portalKeyPath);
  savePortalKey(portalKey, portalKeyPath);

  const auto configFactory = std::make_shared<io::vyt::KVRConfigHTTPFactoryVYT>(
      quarn::io::proto::HTTPFactory::parseURL(portalUrl), token->getKeyPair(), portalKey);
  // The config factory targets the portal URL from pairing and receives the gateway's key pair and
  // the portal key obtained there.
  const auto configResponse =
      sendConfigRequest(context, ioContext, httpContext, configFactory, delegate);
  if (!configResponse || !configResponse->isSuccessful()) {
    Logger::logMessage(Logger::kError, "Bad portal config response, exiting");
    return 1;
  }
  const std::uint16_t port = configResponse->getPort();
  Logger::logFormattedMessage(Logger::kInfo, "Received port: %u", static_cast<unsigned>(port));

  Logger::logFormattedMessage(Logger::kInfo, "Saving gateway key to %s",
                              arguments.tokenFile.c_str());
  // The token is saved only after the portal has answered with a port, at a path that
  // runConfigurator checked did not exist.
  writtenFiles.aboutToWrite(arguments.tokenFile);
  io::QuarnUtil::saveToken(arguments.tokenFile, tokenPassword.bytes(), token);

  auto data = configurationData(arguments, port, tokenPassword, storagePassword, proxy, portalUrl);
  Logger::logFormattedMessage(Logger::kInfo, "Saving (validated) gateway configuration to %s",
                              kConfigurationFileName);
  // The daemon's own checks, on the files just written: token, roots and portal key must load.
  const auto configuration = vyt::config::VYTServerConfig::makeConfiguration(std::move(data));
  // Replaces an old file only as a whole and only when everything is written: a failure leaves
  // a configuration of an earlier run as it was.
  vyt::config::saveConfigurationFile(configuration, kConfigurationFileName);
  return 0;
}

}  // namespace

void applyProxyConfiguration(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                             const std::shared_ptr<quarn::secureio::ProxyConfig>& proxy) {
  // Without a proxy, nothing is set on the context and nothing is logged.
  if (!proxy) return;
  Logger::logFormattedMessage(Logger::kInfo, "Using proxy: %s:%d", proxy->getProxyHost().c_str(),
                              static_cast<int>(proxy->getProxyPort()));
  quarn::secureio::ProxyConfigurationManager::setProxyConfiguration(context, proxy);
}

int runConfigurator(const ConfiguratorArguments& arguments) {
  WrittenFiles writtenFiles;
  try {
    // The key is upper-cased first, so a key typed in lower case reaches provisioning exactly as
    // one in upper case; the empty check applies to the result.
    const std::string setupKey = quarn::base::StringUtil::toUpper(arguments.setupKey);
    if (setupKey.empty()) {
      Logger::logMessage(Logger::kError, "Setup key cannot be empty");
      return 1;
    }
    // Refusing an existing token file keeps a run from overwriting a gateway's token.
    if (quarn::io::FilesystemUtil::exists(arguments.tokenFile)) {
      Logger::logMessage(Logger::kError, "Token may not already exist");
      return 1;
    }
    if (!arguments.jrvConfigFile.empty() &&
        !quarn::io::FilesystemUtil::exists(arguments.jrvConfigFile)) {
      Logger::logFormattedMessage(Logger::kError, "JRV configuration file does not exist: %s",
                                  arguments.jrvConfigFile.c_str());
      return 1;
    }
    if (provision(arguments, setupKey, writtenFiles) != 0) return 1;
    // Reached only when provision returned 0; every early return and every exception skips keep.
    writtenFiles.keep();
    return 0;
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError, "Exception caught: %s", e.what());
    return 1;
  }
}

}  // namespace zrb::configurator
