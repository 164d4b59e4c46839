/*
 * Logs a gateway's main settings, then the ACL cached in its server storage. dumpConfiguration
 * logs the settings first, so they appear even when no storage exists yet. It then opens the
 * storage read-only with the storage password, loads the cached ACL and logs each company through
 * logCompany. logCompany numbers a company's rules and lists each access entry by the numbers of
 * the rules it grants. Only a storage that the password does not open is reported as a failed
 * outcome.
 */
#include "inspect/ConfigurationReport.h"

#include <cinttypes>
#include <map>
#include <memory>

#include "quarn/core/HashUtil.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/CorvathAccessRule.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "shared/acl/ACLCache.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::inspect {

namespace {

using quarn::logging::Logger;

void logSettings(const vyt::config::VYTServerConfig& config) {
  const auto& kvr = config.getKVRClientConfig();
  // Optional paths are logged only when set; a missing one leaves no line.
  if (config.getPrivateKeyPath()) {
    Logger::logFormattedMessage(Logger::kInfo, "private key path: %s",
                                config.getPrivateKeyPath()->c_str());
  }
  if (config.getTrustedRootCAsPath()) {
    Logger::logFormattedMessage(Logger::kInfo, "root ca file: %s",
                                config.getTrustedRootCAsPath()->c_str());
  }
  Logger::logFormattedMessage(Logger::kInfo, "kvr url: %s", kvr.getKvrUrl().c_str());
  // Exactly one key line is logged: the path when one is configured, otherwise the signature key
  // encoded inline.
  if (kvr.getPublicKeyPath()) {
    Logger::logFormattedMessage(Logger::kInfo, "kvr pubkey path: %s",
                                kvr.getPublicKeyPath()->c_str());
  } else {
    Logger::logFormattedMessage(
        Logger::kInfo, "kvr pubkey inline: %s",
        io::QuarnUtil::encodePublicKey(kvr.getSignaturePublicKey()).c_str());
  }
  Logger::logFormattedMessage(Logger::kInfo, "client port: %u",
                              static_cast<unsigned>(config.getPort()));
  Logger::logFormattedMessage(Logger::kInfo, "ACL pull interval (seconds): %ld",
                              static_cast<long>(kvr.getUpdateInterval()));
  Logger::logFormattedMessage(Logger::kInfo, "log capacity (lines): %u",
                              static_cast<unsigned>(kvr.getLogCapacity()));
  Logger::logFormattedMessage(Logger::kInfo, "IO log capacity (lines): %u",
                              static_cast<unsigned>(config.getIOLogCapacity()));
  Logger::logFormattedMessage(Logger::kInfo, "IO status print interval (seconds): %u",
                              static_cast<unsigned>(config.getIOStatusPrintInterval()));
  Logger::logFormattedMessage(Logger::kInfo, "IO worker thread count: %u",
                              static_cast<unsigned>(config.getIOWorkerThreads()));
  Logger::logFormattedMessage(Logger::kInfo,
                              "read/write timeout for client connections (milliseconds): %u",
                              static_cast<unsigned>(config.getReadWriteTimeout()));
  // With no total cap configured, the log names the open-file limit in place of a number.
  if (const auto& total = config.getMaximumClientConnectionsOptional()) {
    Logger::logFormattedMessage(Logger::kInfo, "client connection cap in total: %" PRIu64, *total);
  } else {
    Logger::logMessage(Logger::kInfo, "client connection cap in total: by the open-file limit");
  }
  // The PRIu64 format requires these getters to yield std::uint64_t.
  Logger::logFormattedMessage(Logger::kInfo, "client connection cap per user: %" PRIu64,
                              config.getMaximumClientConnectionsPerUser());
  Logger::logFormattedMessage(Logger::kInfo, "portal connection cap in total: %" PRIu64,
                              config.getMaximumPortalConnections());
  Logger::logFormattedMessage(Logger::kInfo, "portal connection cap per source: %" PRIu64,
                              config.getMaximumPortalConnectionsPerSource());
}

void logCompany(const std::string& name, const acl::CompanyACL& company) {
  Logger::logMessage(Logger::kInfo, "");
  Logger::logFormattedMessage(Logger::kInfo, "company: %s", name.c_str());
  Logger::logFormattedMessage(Logger::kInfo,
                              "  %ld rules:", static_cast<long>(company.getRules().size()));
  // Rule name -> the number it was listed under; names the company lacks print as 0.
  std::map<std::string, std::uint32_t> numbers;
  std::uint32_t number = 0;
  // Numbers run from 1 in the order getRules iterates. For rules db and web listed in that order,
  // an entry granting web and mail prints "#2 #0 ".
  for (const auto& [ruleName, rule] : company.getRules()) {
    numbers[ruleName] = ++number;
    Logger::logFormattedMessage(Logger::kInfo, "    #%lu - %s: %s, ports: %s",
                                static_cast<unsigned long>(number), ruleName.c_str(),
                                rule->getHost().c_str(), formatPorts(rule->getPorts()).c_str());
  }
  Logger::logFormattedMessage(
      Logger::kInfo, "  %ld access rule(s):", static_cast<long>(company.getAccessList().size()));
  for (const auto& entry : company.getAccessList()) {
    std::string granted;
    for (const std::string& ruleName : entry->getRuleNames()) {
      const auto found = numbers.find(ruleName);
      granted += '#';
      granted += std::to_string(found == numbers.end() ? 0 : found->second);
      granted += ' ';
    }
    const auto& key = entry->getPublicKey();
    // The user column is the short key id. The fingerprint uses kPublicKeyFingerprintAlgorithm,
    // converted to the hash enum.
    Logger::logFormattedMessage(
        Logger::kInfo, "    user [%s], fingerprint '%s': %s",
        io::QuarnUtil::shortKeyId(key).c_str(),
        key->getFingerprint(static_cast<quarn::core::HashUtil::HashAlgorithm>(
                                io::QuarnUtil::kPublicKeyFingerprintAlgorithm))
            .c_str(),
        granted.c_str());
  }
}

}  // namespace

std::string formatPorts(const std::vector<std::uint16_t>& ports) {
  // A single port 0 means every port. The list [0, 80] yields "0 80 ", and an empty list yields an
  // empty string.
  if (ports.size() == 1 && ports.front() == 0) return "all";
  std::string text;
  for (const std::uint16_t port : ports) {
    text += std::to_string(port);
    text += ' ';
  }
  return text;
}

ReportOutcome dumpConfiguration(const vyt::config::VYTServerConfig& config) {
  using quarn::secureio::SecurityContextFactory;
  logSettings(config);

  const std::string& storagePath = config.getStoragePath();
  // Without a security context in the storage directory, the report ends after the settings and
  // still counts as complete; nothing is created here.
  if (!SecurityContextFactory::checkContainsDirectorySecurityContext(storagePath)) {
    Logger::logFormattedMessage(Logger::kInfo, "context not yet created at %s",
                                storagePath.c_str());
    return ReportOutcome::kComplete;
  }
  Logger::logFormattedMessage(Logger::kInfo, "ctx path: %s", storagePath.c_str());

  // The daemon opens its storage with the storage password, not the token password.
  const auto context = SecurityContextFactory::loadDirectorySecurityContextReadOnly(storagePath);
  // A wrong password is the only case returned as kStorageNotOpened. Load and read failures are
  // not caught here and reach the caller as exceptions.
  if (!context->open(config.getSecurityContextPassword().bytes())) {
    Logger::logMessage(Logger::kError, "Opening server storage failed, password changed?");
    return ReportOutcome::kStorageNotOpened;
  }

  const std::shared_ptr<acl::ACL> acl = acl::loadCachedACL(context);
  if (!acl) {
    // A storage the daemon made but into which no ACL was ever saved.
    Logger::logMessage(Logger::kInfo, "no cached ACL in the server storage");
    return ReportOutcome::kComplete;
  }
  // Each company begins with a blank line from logCompany. The closing note follows only when at
  // least one company was logged.
  for (const auto& [name, company] : acl->getAccessMap()) logCompany(name, *company);
  if (!acl->getAccessMap().empty()) {
    Logger::logMessage(Logger::kInfo, "");
    Logger::logMessage(Logger::kInfo,
                       "NOTE: key fingerprints are of keys in _normalized_ form - referencing "
                       "used curves by OID, not by including curve parameters");
  }
  return ReportOutcome::kComplete;
}

}  // namespace zrb::inspect
