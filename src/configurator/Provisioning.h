#pragma once
// The provisioning flow of a new gateway: token, pairing, portal configuration, directories and
// the three files (token, portal key "kvr.pub" in the working directory, configuration file
// "zrb-server-config.json" in the current directory). Runs on the main thread; the HTTPS
// exchanges run on worker threads of their own while it waits.
//
// Every file is written owner-only and atomically. A run that fails leaves the files as they
// were before it (see WrittenFiles), so it can simply be repeated; the directories it made stay.

#include <memory>

#include "configurator/ConfiguratorArguments.h"
#include "quarn/core/ISecurityContext.h"
#include "quarn/secureio/ProxyConfig.h"

namespace zrb::configurator {

inline constexpr const char* kConfigurationFileName = "zrb-server-config.json";
inline constexpr const char* kStorageDirectoryName = "data";
inline constexpr const char* kPortalKeyFileName = "kvr.pub";

// 0 after the configuration file was written, 1 after any failure (reported here).
int runConfigurator(const ConfiguratorArguments& arguments);

// With a proxy: logs it and installs it on the context.
void applyProxyConfiguration(const std::shared_ptr<quarn::core::ISecurityContext>& context,
                             const std::shared_ptr<quarn::secureio::ProxyConfig>& proxy);

}  // namespace zrb::configurator
