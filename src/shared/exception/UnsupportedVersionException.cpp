/*
 * Constructs the version exception: the message goes to the base unchanged and the rejected
 * version is kept beside it, so handlers can read getVersion without parsing the text.
 */
#include "shared/exception/UnsupportedVersionException.h"

namespace zrb::exception {

UnsupportedVersionException::UnsupportedVersionException(std::uint64_t version,
                                                         const std::string& message)
    : QuarnGatewayException(message), version(version) {}

UnsupportedVersionException::~UnsupportedVersionException() = default;

std::string UnsupportedVersionException::getName() const { return "UnsupportedVersionException"; }

std::uint64_t UnsupportedVersionException::getVersion() const { return version; }

}  // namespace zrb::exception
