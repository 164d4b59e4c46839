// Feeds arbitrary text to the configuration file parser: parsing with the reader's options, the
// lenient record readers, the migration of version 1 and the document's own checks. Any input
// must end in a record or in ConfigError. A record must print as raw text that reads back, and
// printing what was read back must reach a fixed point after one more round. Nothing here opens
// a file named by the input. Build with -fsanitize=fuzzer and link zrb_shared.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quarn/logging/Logger.h"
#include "shared/config/ConfigCheck.h"
#include "shared/exception/ConfigError.h"
#include "vyt/config/VYTConfigCheck.h"
#include "vyt/config/VYTConfigurationJSON.h"

namespace {

using vyt::config::VYTConfigurationData;

VYTConfigurationData readBack(const std::string& text) {
  try {
    return vyt::config::parseConfigurationText(text);
  } catch (const zrb::config::exception::ConfigError&) {
    // The writer produced text that its own parser refuses.
    std::abort();
  }
}

void runDocumentChecks(const VYTConfigurationData& data) {
  zrb::config::ConfigCheckList checks = vyt::config::validateVYTConfigurationData(data);
  if (data.vytServerConfig) vyt::config::validateVYTServerConfigData(*data.vytServerConfig, checks);
  if (data.serverConfig && data.serverConfig->proxyConfiguration) {
    zrb::config::validateProxyConfigData(*data.serverConfig->proxyConfiguration, checks);
  }
  for (const auto& result : checks) {
    (void)zrb::config::isValidCheck(result);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    quarn::logging::Logger::setStandardErrorEnabled(false);
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  VYTConfigurationData record;
  try {
    record = vyt::config::parseConfigurationText(text);
  } catch (const zrb::config::exception::ConfigError&) {
    return 0;
  }
  runDocumentChecks(record);

  const std::string first = vyt::config::toJSONString(record);
  const std::string second = vyt::config::toJSONString(readBack(first));
  const std::string third = vyt::config::toJSONString(readBack(second));
  if (third != second) std::abort();
  return 0;
}
