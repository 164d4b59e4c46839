#include "configurator/ProxyOption.h"

#include <boost/regex.hpp>
#include <cstdint>

#include "shared/exception/IllegalArgumentException.h"

namespace zrb::configurator {

namespace {
// Host names of letters, digits, underscore, dot and hyphen; at most five port digits, so the
// range check below sees no overflow.
const boost::regex kProxyPattern(R"(^(tls:)?([\w\.-]+):(\d{1,5})$)", boost::regex::perl);
constexpr unsigned long kMaxPort = 65535;
}  // namespace

std::shared_ptr<quarn::secureio::ProxyConfig> parseProxyOption(
    const ConfiguratorArguments& arguments) {
  if (arguments.proxy.empty()) return nullptr;
  boost::smatch match;
  if (!boost::regex_match(arguments.proxy, match, kProxyPattern)) {
    throw exception::IllegalArgumentException("Incorrect proxy configuration");
  }
  const unsigned long port = std::stoul(match[3].str());
  if (port > kMaxPort) {
    throw exception::IllegalArgumentException("Incorrect proxy configuration: port is invalid");
  }
  return quarn::secureio::ProxyConfig::createProxyConfig(
      nullptr, match[2].str(), static_cast<std::uint16_t>(port), arguments.proxyExceptions,
      match[1].matched);
}

}  // namespace zrb::configurator
