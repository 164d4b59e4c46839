#pragma once
// One entry of a certificate list in the configuration file ("trustedRootCAsInline",
// "additionalIntermediates"): the certificate as PEM text or as Base64 of its encoding. An entry
// that could not be read keeps its place in the list without text. Plain value type.

#include <optional>
#include <string>
#include <vector>

namespace zrb::config {

struct CertificateData {
  std::optional<std::string> certificate;

  bool operator==(const CertificateData&) const = default;
};

using CertificateDataList = std::vector<CertificateData>;

}  // namespace zrb::config
