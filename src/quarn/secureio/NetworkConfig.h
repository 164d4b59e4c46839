#pragma once
// Network limits for the downloads a trust chain builder may make (issuer certificates named in
// a certificate). Immutable; shared between threads. Trust evaluation in this layer never
// downloads (TrustChainBuilderConfig::kNoDownload), so today only the values are carried.

#include <cstdint>
#include <memory>

namespace quarn::secureio {

class NetworkConfig {
 public:
  static constexpr std::uint32_t kDefaultConnectTimeoutInMillis = 10000;
  static constexpr std::uint32_t kDefaultReadTimeoutInMillis = 30000;

  static std::shared_ptr<NetworkConfig> createDefaultNetworkConfig() {
    return std::make_shared<NetworkConfig>(kDefaultConnectTimeoutInMillis,
                                           kDefaultReadTimeoutInMillis);
  }

  NetworkConfig(std::uint32_t connectTimeoutInMillis, std::uint32_t readTimeoutInMillis)
      : connectTimeoutInMillis_(connectTimeoutInMillis),
        readTimeoutInMillis_(readTimeoutInMillis) {}

  std::uint32_t getConnectTimeoutInMillis() const { return connectTimeoutInMillis_; }
  std::uint32_t getReadTimeoutInMillis() const { return readTimeoutInMillis_; }

 private:
  const std::uint32_t connectTimeoutInMillis_;
  const std::uint32_t readTimeoutInMillis_;
};

}  // namespace quarn::secureio
